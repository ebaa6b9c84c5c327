#pragma once

namespace control {

// What the status line's background says. Kept apart from the cycle so the
// window's look can colour a tone without the serial port's headers.
// PollTick keeps the colour as Keep does, for the text of a tick that sends a
// poll: its reply replaces it within a command's pause, so a view need not
// draw it unless the reply is late.
enum class StatusTone { Keep, Wait, Fault, Data, Found, PollTick };

} // namespace control
