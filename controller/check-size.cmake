# Prints the firmware's size and fails when it outgrows its budget: 8.25 KB of
# flash and 512 bytes of static RAM, of the 31.5 KB the Uno's bootloader leaves
# and its 2 KB. A budget well below the chip keeps growth a decision: it was
# 6 KB until the watchdog, the HX711's reset, the rails check and the EEPROM
# ring took the firmware about 270 bytes past it, and 7 KB until divisions,
# stability, zero tracking, the waiting tare and spike rejection took it to
# about 8.8 KB. Trimming brought that back to 8,368 bytes; most of the rest of
# the way to 7 KB is the weight's floating point (about 1 KB of the compiler's
# routines and the calls to them), which stays while the calibration factor
# may be any decimal: the budget is that size rounded up to 256 bytes.
execute_process(COMMAND ${SIZE} ${ELF} OUTPUT_VARIABLE berkeley COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" row "${berkeley}")
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
message("${berkeley}kivora-firmware: flash ${flash} of 8448 bytes, static RAM ${ram} of 512 bytes")
if(flash GREATER 8448 OR ram GREATER 512)
  message(FATAL_ERROR "kivora-firmware is over its size budget")
endif()
