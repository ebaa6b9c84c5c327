# Installs the build into a scratch prefix and checks that what a desktop needs
# is there and that the installed program runs (without a display).
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${result}")
endif()

foreach(file bin/kivora bin/kivora-sim share/icons/hicolor/scalable/apps/kivora.svg
             share/applications/kivora.desktop share/doc/kivora/copyright
             share/man/man1/kivora.1.gz share/man/man1/kivora-sim.1.gz)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(READ "${PREFIX}/share/applications/kivora.desktop" entry)
foreach(line "Type=Application" "Exec=\"${PREFIX}/bin/kivora\"" "Icon=kivora" "Categories=")
  string(FIND "${entry}" "\n${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks ${line}:\n${entry}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/kivora" --version OUTPUT_VARIABLE version
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version MATCHES "^kivora [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "the installed program did not run: ${result} ${version}")
endif()
# The systemd unit names the program installed in the prefix, and systemd's
# own checker accepts it (it also checks that the programs it runs exist).
if(EXISTS "${PREFIX}/lib/systemd/system/kivora@.service")
  file(READ "${PREFIX}/lib/systemd/system/kivora@.service" unit)
  string(FIND "${unit}" "\nExecStart=@${PREFIX}/bin/kivora " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the unit does not start ${PREFIX}/bin/kivora:\n${unit}")
  endif()
  if(SYSTEMD_ANALYZE)
    execute_process(COMMAND "${SYSTEMD_ANALYZE}" verify --man=no
                            "${PREFIX}/lib/systemd/system/kivora@.service"
                    RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(NOT result EQUAL 0 OR NOT said STREQUAL "")
      message(FATAL_ERROR "systemd-analyze verify: ${result}\n${said}")
    endif()
  else()
    message(STATUS "systemd-analyze not found: the unit is not verified")
  endif()
elseif(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR "not installed: lib/systemd/system/kivora@.service")
endif()
file(REMOVE_RECURSE "${PREFIX}")
