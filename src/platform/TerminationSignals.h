#pragma once

namespace platform {

// SIGINT and SIGTERM (Ctrl+C, a service manager's stop) end the application's
// event loop, so the program closes its port and exits normally. Call once,
// after the application object exists.
void quitOnTerminationSignals();

} // namespace platform
