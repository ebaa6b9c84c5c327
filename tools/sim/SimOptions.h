#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// How the virtual controller behaves; every option is off by default.
struct SimOptions {
    QString linkPath;                // symlink to the device, e.g. build/ports/com1
    bool silent = false;             // never answer anything
    int answerAfter = 0;             // ignore everything until this many "AT" probes have come
    int delayMs = 0;                 // wait before each reply
    int chunkSize = 0;               // send replies in pieces of this many bytes...
    int chunkGapMs = 20;             // ...this far apart
    int noiseLinesMs = 0;            // a line of junk text this often
    int noiseBytesMs = 0;            // a burst of random bytes this often
    double unplugAfterS = 0;         // close the line (the cable is pulled) after this long
    double replugAfterS = 0;         // and come back under the same link this long after
    bool crOnly = false;             // end replies with CR rather than CR LF
    bool flood = false;              // send weight lines back to back, unasked
    bool noStatus = false;           // no reply to the status, division or motion band
    std::optional<double> fixedLoad; // a steady load in kg rather than a scale in use
    quint32 seed = 0;                // 0: a different run each time
    QString logPath;                 // every command received and output change, timestamped
    QString loadProfilePath;         // a load over time (see LoadProfile.h)
};

// Parses the command line; on error returns nothing and sets *error.
std::optional<SimOptions> parseSimOptions(const QStringList &arguments, QString *error,
                                          QString *help);
