#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Starting and stopping the programs a test plays the controller with
// (kivora-sim, kivora-avr-emu), which put a link to their pseudo-terminal at a
// path they are given.
namespace childprocess {

// Starts `program` and waits until `linkPath` is a link, for at most
// `timeoutMs` (a loaded machine or a sanitizer build starts slowly); false if
// it did not start, ended first or made no link in the time.
bool startWithLink(QProcess &process, const QString &program, const QStringList &arguments,
                   const QString &linkPath, int timeoutMs = 30000);
// SIGTERM, and SIGKILL if it has not ended within `graceMs`.
void stop(QProcess &process, int graceMs = 5000);

} // namespace childprocess
