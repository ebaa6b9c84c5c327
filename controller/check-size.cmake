# Prints the firmware's size and fails when it outgrows its budget, of the
# 31.5 KB of flash the Uno's bootloader leaves and its 2 KB of RAM. A budget
# well below the chip keeps growth a decision. It was 6 KB until the watchdog,
# the HX711's reset, the rails check and the EEPROM ring took the firmware
# about 270 bytes past it, and 7 KB until divisions, stability, zero tracking,
# the waiting tare and spike rejection took it to about 8.8 KB. Trimming
# brought that to 8,368 bytes, about 1 KB of it the compiler's floating-point
# routines; the weight is now worked in integers (controller/core/Factor.h),
# which with tables for the limits and the commands brought it to 8,018 bytes
# and the static RAM from 397 to 386. The goal of 7 KB was then reached with
# no behaviour changed: the EEPROM bound at compile time on the chip, small
# functions kept out of line where the compiler's copies in main() cost more,
# one settings comparison for every set value, and shorter number and
# stability code took it to 7,166 bytes; the setpoints, now worked out once
# per settings change, took the RAM to 390. The budget is the size rounded up
# to 256 bytes, and the RAM's is the 400 bytes of its goal. bench/run reads
# both from here.
set(flash_budget 7168)
set(ram_budget 400)
execute_process(COMMAND ${SIZE} ${ELF} OUTPUT_VARIABLE berkeley COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" row "${berkeley}")
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
message("${berkeley}kivora-firmware: flash ${flash} of ${flash_budget} bytes, static RAM ${ram} of ${ram_budget} bytes")
if(flash GREATER flash_budget OR ram GREATER ram_budget)
  message(FATAL_ERROR "kivora-firmware is over its size budget")
endif()
