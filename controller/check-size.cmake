# Prints the firmware's size and fails when it outgrows its budget:
# 6 KB of flash and 512 bytes of static RAM (of the Uno's 32 KB and 2 KB).
execute_process(COMMAND ${SIZE} ${ELF} OUTPUT_VARIABLE berkeley COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" row "${berkeley}")
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
message("${berkeley}kivora-firmware: flash ${flash} of 6144 bytes, static RAM ${ram} of 512 bytes")
if(flash GREATER 6144 OR ram GREATER 512)
  message(FATAL_ERROR "kivora-firmware is over its size budget")
endif()
