#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>

// The program's messages on standard error. Run as a service, standard error
// is often a stream into the journal, which reads a "<N>" at the start of a
// line as its priority, so `journalctl -p warning` finds the failures; a
// terminal or a file gets the plain text.
namespace service {

// The journal's (syslog's) priorities that the program uses.
enum class Priority { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// A plain line may begin with the time; the journal stamps its own.
enum class Stamp { None, Time };

// Whether the stream is the journal's: JOURNAL_STREAM, which the service
// manager sets, names its device and inode ("DEV:INODE"). A stream handed on
// elsewhere (standard error redirected by a script) is not, although the
// variable is still set.
bool isJournalStream(std::FILE *stream);

// The bytes of a message: each line with the priority's prefix for the
// journal, or as it is, after the time when asked, otherwise.
QByteArray messageLines(Priority priority, const QString &text, bool journal, Stamp stamp,
                        const QString &time = {});

// Writes a message to the stream (standard error) at once, as the stream
// wants it.
void printMessage(std::FILE *stream, Priority priority, const QString &text,
                  Stamp stamp = Stamp::None);

// Qt's own messages (a warning of Qt's, or a debug message a logging rule
// turned on) go to standard error through printMessage() as well, each with
// its priority, formatted as Qt's default would. Call once, first thing.
void routeQtMessages();

} // namespace service
