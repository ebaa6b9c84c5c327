#pragma once

namespace control {

// What the status line's background says. Kept apart from the cycle so the
// window's look can colour a tone without the serial port's headers.
enum class StatusTone { Keep, Wait, Fault, Data, Found };

} // namespace control
