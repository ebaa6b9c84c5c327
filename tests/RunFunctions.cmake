# Runs some of a Qt Test program's functions: one of the ctest entries a long
# test program is split into, so that its parts run side by side
# (kivora_test_split in CMakeLists.txt).
#   cmake -DPROGRAM=tst_x -DFUNCTIONS=a,b -P RunFunctions.cmake
#       runs the functions a and b (Qt Test refuses a name it does not have);
#   cmake -DPROGRAM=tst_x -DEXCEPT=a,b,c -P RunFunctions.cmake
#       runs every function but a, b and c, as the program lists them, so a
#       function added later runs without being named anywhere.
# Fails when the program fails or a name in EXCEPT is not one of its functions.
cmake_minimum_required(VERSION 3.21)

if(NOT PROGRAM)
  message(FATAL_ERROR "RunFunctions.cmake: no PROGRAM")
endif()

if(DEFINED FUNCTIONS)
  string(REPLACE "," ";" run "${FUNCTIONS}")
elseif(DEFINED EXCEPT)
  string(REPLACE "," ";" except "${EXCEPT}")
  execute_process(COMMAND "${PROGRAM}" -functions
                  OUTPUT_VARIABLE listed RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} -functions failed (${status})")
  endif()
  # One "name()" a line.
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" listed "${listed}")
  list(TRANSFORM listed REPLACE "\\(\\)$" "")
  foreach(name IN LISTS except)
    if(NOT name IN_LIST listed)
      message(FATAL_ERROR "${PROGRAM} has no function ${name}: "
                          "mend the split in tests/CMakeLists.txt")
    endif()
  endforeach()
  set(run ${listed})
  list(REMOVE_ITEM run ${except})
else()
  message(FATAL_ERROR "RunFunctions.cmake: give FUNCTIONS or EXCEPT")
endif()
# No names would run them all, which the other entries already do.
if(NOT run)
  message(FATAL_ERROR "No function of ${PROGRAM} is left to run")
endif()

execute_process(COMMAND "${PROGRAM}" ${run} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${run}: ${status}")
endif()
