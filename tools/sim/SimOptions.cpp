/*
 * Sets up one command-line option for each SimOptions field, parses the arguments, turns each
 * value into a field and checks how the options combine. The help text is filled in before
 * parsing, so the caller can always print it. The result is nothing both on an error and on
 * --help; only an error sets *error, so the caller tells them apart by whether *error is empty.
 */
#include "SimOptions.h"

#include <QCommandLineParser>

std::optional<SimOptions> parseSimOptions(const QStringList &arguments, QString *error,
                                          QString *help)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A virtual load-cell controller on a pseudo-terminal, for trying Kivora "
                       "without hardware."));
    parser.addHelpOption();
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Put a symlink to the device at <path> (e.g. build/ports/com1)."),
        QStringLiteral("path"));
    const QCommandLineOption silent(QStringLiteral("silent"),
                                    QStringLiteral("Never answer: a port with nothing behind it."));
    const QCommandLineOption answerAfter(
        QStringLiteral("answer-after"),
        QStringLiteral("Stay quiet until <n> probes have come (a board still booting)."),
        QStringLiteral("n"));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Wait <ms> before each reply."),
                                   QStringLiteral("ms"));
    const QCommandLineOption chunk(QStringLiteral("chunk"),
                                   QStringLiteral("Send replies in pieces of <n> bytes."),
                                   QStringLiteral("n"));
    const QCommandLineOption chunkGap(QStringLiteral("chunk-gap"),
                                      QStringLiteral("Time between pieces, default 20."),
                                      QStringLiteral("ms"));
    const QCommandLineOption noiseLines(QStringLiteral("noise-lines"),
                                        QStringLiteral("Send a line of junk text every <ms>."),
                                        QStringLiteral("ms"));
    const QCommandLineOption noiseBytes(QStringLiteral("noise-bytes"),
                                        QStringLiteral("Send a burst of random bytes every <ms>."),
                                        QStringLiteral("ms"));
    const QCommandLineOption unplug(QStringLiteral("unplug-after"),
                                    QStringLiteral("Pull the cable after <s> seconds."),
                                    QStringLiteral("s"));
    const QCommandLineOption replug(QStringLiteral("replug-after"),
                                    QStringLiteral("Plug it back <s> seconds after pulling it."),
                                    QStringLiteral("s"));
    const QCommandLineOption crOnly(QStringLiteral("cr-only"),
                                    QStringLiteral("End replies with CR alone instead of CR LF."));
    const QCommandLineOption flood(
        QStringLiteral("flood"),
        QStringLiteral("Send weight lines back to back without being asked."));
    const QCommandLineOption load(
        QStringLiteral("load"), QStringLiteral("A steady load of <kg> instead of a scale in use."),
        QStringLiteral("kg"));
    const QCommandLineOption seed(
        QStringLiteral("seed"), QStringLiteral("Seed for the load and noise, for repeatable runs."),
        QStringLiteral("n"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Append each command received and each change of Out1..Out4, with a "
                       "monotonic timestamp, to <file>."),
        QStringLiteral("file"));
    const QCommandLineOption loadProfile(
        QStringLiteral("load-profile"),
        QStringLiteral("Play the load over time in <file>: lines 'SECONDS KG [NOISE_KG]' (straight "
                       "lines between points, Gaussian noise) or 'SECONDS spike KG' (one sample); "
                       "'#' starts a comment; seconds count from when the device is printed."),
        QStringLiteral("file"));
    const QCommandLineOption noStatus(
        QStringLiteral("no-status"),
        QStringLiteral("Answer as a controller from before the weighing status: nothing to "
                       "\"ST01?\", \"SV07\" or \"SV08\"."));
    parser.addOptions({link, silent, answerAfter, delay, chunk, chunkGap, noiseLines, noiseBytes,
                       unplug, replug, crOnly, flood, load, seed, log, loadProfile, noStatus});
    *help = parser.helpText();

    // Unknown options and options without their value fail here.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error =
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return std::nullopt;
    }
    // This check comes after the positional one, so "--help extra" is reported as an error instead
    // of showing help.
    if (parser.isSet(QStringLiteral("help")))
        return std::nullopt;

    SimOptions o;
    bool ok = true;
    // Returns the fallback when the option is absent, and otherwise reads the value as a double
    // and casts it to the fallback's type: 0 gives int, 0.0 double, quint32(0) quint32. So
    // "--delay 2.7" truncates to 2. A bad value records the error, clears ok and returns the
    // fallback, so reading goes on and the last bad option's message is the one reported.
    auto number = [&](const QCommandLineOption &option, auto fallback) {
        using T = decltype(fallback);
        if (!parser.isSet(option))
            return fallback;
        bool converted = false;
        const double value = parser.value(option).toDouble(&converted);
        if (!converted || value < 0) {
            *error = QStringLiteral("--%1 needs a number of zero or more, not '%2'.")
                         .arg(option.names().first(), parser.value(option));
            ok = false;
            return fallback;
        }
        return static_cast<T>(value);
    };
    o.linkPath = parser.value(link);
    o.silent = parser.isSet(silent);
    o.answerAfter = number(answerAfter, 0);
    o.delayMs = number(delay, 0);
    o.chunkSize = number(chunk, 0);
    o.chunkGapMs = number(chunkGap, 20);
    o.noiseLinesMs = number(noiseLines, 0);
    o.noiseBytesMs = number(noiseBytes, 0);
    o.unplugAfterS = number(unplug, 0.0);
    o.replugAfterS = number(replug, 0.0);
    o.crOnly = parser.isSet(crOnly);
    o.flood = parser.isSet(flood);
    o.noStatus = parser.isSet(noStatus);
    // Set only when given, so fixedLoad stays empty when --load is absent and a scale in use runs.
    if (parser.isSet(load))
        o.fixedLoad = number(load, 0.0);
    o.seed = number(seed, quint32(0));
    o.logPath = parser.value(log);
    o.loadProfilePath = parser.value(loadProfile);
    // Conversion errors stop parsing only after every option has been read.
    if (!ok)
        return std::nullopt;
    // A steady load and a profile cannot both be used, because each supplies the whole load.
    if (o.fixedLoad && !o.loadProfilePath.isEmpty()) {
        *error = QStringLiteral("give either --load or --load-profile, not both.");
        return std::nullopt;
    }
    // Zero counts as not set, so "--unplug-after 0 --replug-after 5" is refused, while unplugging
    // without replugging is allowed.
    if (o.replugAfterS > 0 && o.unplugAfterS <= 0) {
        *error = QStringLiteral("--replug-after needs --unplug-after.");
        return std::nullopt;
    }
    return o;
}
