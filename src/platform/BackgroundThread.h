#pragma once

namespace platform {

// Lets the calling thread give way to the polling thread whenever both want a
// core: a thread that reads a large spool or answers Modbus clients flat out
// would otherwise take turns with it, and a poll or a repaint would wait a
// whole time slice for its turn. On Linux the thread's nice value is raised
// (any user may lower a thread's priority); elsewhere nothing changes. Call it
// on the thread itself.
void yieldToPolling();

} // namespace platform
