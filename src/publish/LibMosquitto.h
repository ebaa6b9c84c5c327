#pragma once

#include <QString>

namespace publish {

// libmosquitto, and the OpenSSL it brings, are loaded when the program first
// publishes, not when it starts: a program that never publishes should not
// carry them. The library's functions that the broker link calls are
// forwarded to the loaded library (LibMosquitto.cpp), so the link is written
// against <mosquitto.h> as usual. Once loaded, it stays loaded.
//
// Loads it, if not done yet; false, with the reason, when it cannot be loaded
// or lacks a function the link calls.
bool loadLibMosquitto(QString *error);

} // namespace publish
