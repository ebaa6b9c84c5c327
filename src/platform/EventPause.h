#pragma once

#include <chrono>

namespace platform {

// Waits for the given time on a monotonic clock while the event loop keeps
// running, sleeping in between rather than spinning. Returns early only when
// the application is quitting.
void pauseProcessingEvents(std::chrono::milliseconds duration);

} // namespace platform
