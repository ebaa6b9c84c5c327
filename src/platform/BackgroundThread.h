#pragma once

#include <functional>

namespace platform {

// Lets the calling thread give way to the polling thread whenever both want a
// core: a thread that reads a large spool or answers Modbus clients flat out
// would otherwise take turns with it, and a poll or a repaint would wait a
// whole time slice for its turn. On Linux the thread's nice value is raised
// (any user may lower a thread's priority); elsewhere nothing changes. Call it
// on the thread itself.
void yieldToPolling();

// Runs work on a short-lived thread that yields to polling, and waits for it:
// for bulk work (reading or compacting the broker's spool) done by a thread
// whose everyday work (a message a weight) should not wait behind every other
// program on the machine, as a whole thread that yields would.
void runBehindPolling(const std::function<void()> &work);

} // namespace platform
