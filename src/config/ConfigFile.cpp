#include "config/ConfigFile.h"

#include "platform/FileSafety.h"
#include "platform/SystemRules.h"
#include "text/NumberText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace config {

namespace {

constexpr int FieldCount = 11;

bool isLineEnd(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// Splits the text into fields: a comma or a line end ends a field; blanks and
// blank lines before a field are skipped; a quoted field runs to the next quote
// and whatever follows it up to the delimiter is dropped.
QStringList readFields(const QString &text, int wanted)
{
    QStringList fields;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipLineEnd = [&] {
        if (text[i] == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        ++i;
    };
    while (fields.size() < wanted) {
        while (i < n &&
               (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t') || isLineEnd(text[i])))
            ++i;
        if (i >= n)
            break;
        QString field;
        if (text[i] == QLatin1Char('"')) {
            const qsizetype close = text.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0)
                break; // unterminated quote: the field never ends
            field = text.mid(i + 1, close - i - 1);
            i = close + 1;
            while (i < n && text[i] != QLatin1Char(',') && !isLineEnd(text[i]))
                ++i;
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != QLatin1Char(',') && !isLineEnd(text[i]))
                ++i;
            field = text.mid(start, i - start).trimmed();
        }
        fields.append(field);
        if (i < n) {
            if (text[i] == QLatin1Char(','))
                ++i;
            else
                skipLineEnd();
        }
    }
    return fields;
}

// Numbers in the file: optional sign, digits with an optional "." (the digit
// before it may be missing), optional exponent. Nothing else.
std::optional<double> fileNumber(const QString &field)
{
    const QByteArray latin = field.toLatin1();
    std::string_view s(latin.constData(), static_cast<size_t>(latin.size()));
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty() || s.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int16_t> fileInteger(const QString &field)
{
    const auto value = fileNumber(field);
    if (!value)
        return std::nullopt;
    const double rounded = std::nearbyint(*value);
    if (rounded < std::numeric_limits<std::int16_t>::min() ||
        rounded > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    return static_cast<std::int16_t>(rounded);
}

std::optional<float> fileReal(const QString &field)
{
    const auto value = fileNumber(field);
    if (!value || !text::fitsFloat(*value))
        return std::nullopt;
    return static_cast<float>(*value);
}

// UTF-8 as written now; anything else is 8-bit text from an older program.
QString decode(const QByteArray &contents)
{
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8(contents);
    if (!utf8.hasError())
        return text;
    return QStringDecoder(platform::legacyTextEncoding(platform::hostSystem()))(contents);
}

// A double quote would end the field early; a single quote keeps the label
// readable and the rest of the file intact.
QString quoted(QString text)
{
    text.replace(QLatin1Char('"'), QLatin1Char('\''));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

std::optional<Config> parseConfig(const QByteArray &contents)
{
    const QStringList f = readFields(decode(contents), FieldCount);
    if (f.size() < FieldCount)
        return std::nullopt;
    Config c;
    const auto port = fileInteger(f[0]);
    const auto sampleTime = fileInteger(f[2]);
    if (!port || !sampleTime)
        return std::nullopt;
    c.comPort = *port;
    c.baud = f[1];
    c.sampleTime = *sampleTime;
    for (int i = 1; i <= 4; ++i) {
        c.labels[i] = f[2 + i];
        const auto factor = fileReal(f[6 + i]);
        if (!factor)
            return std::nullopt;
        c.factors[i] = *factor;
    }
    return c;
}

QByteArray formatConfig(const Config &c)
{
    QString out;
    out += text::integerAsText(c.comPort) + QLatin1Char(',') + quoted(c.baud) + QLatin1Char(',') +
           text::integerAsText(c.sampleTime) + QLatin1String("\r\n");
    for (int i = 1; i <= 4; ++i)
        out += quoted(c.labels[i]) + (i < 4 ? QLatin1String(",") : QLatin1String("\r\n"));
    for (int i = 1; i <= 4; ++i)
        out += text::realAsPlainText(c.factors[i]) +
               (i < 4 ? QLatin1String(",") : QLatin1String("\r\n"));
    return out.toUtf8();
}

std::optional<Config> readConfigFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the start can hold eleven sensible fields; a huge file is junk anyway.
    constexpr qint64 Limit = 1 << 20;
    return parseConfig(file.read(Limit));
}

bool writeConfigFile(const QString &path, const Config &config, QString *error)
{
    // A settings file that is a link is saved where the link points, so the
    // link stays a link.
    const QFileInfo info(path);
    const QString target = !info.isSymLink() ? path
                           : info.exists()   ? info.canonicalFilePath()
                                             : info.symLinkTarget();
    // The new contents go to "<file>.saving", reach the disk, and then replace
    // the old file in one rename. A save cut short leaves the old file whole
    // and at most that one side file, which the next save reuses.
    const QString temporary = target + QStringLiteral(".saving");
    const QByteArray contents = formatConfig(config);
    // The user's own settings folder is made by the first save; a failure
    // shows in the open below.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(temporary);
    // Unbuffered, so a short or failed write (a full disk) shows here.
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    // The replacement keeps the permissions the user gave the old file.
    if (ok && QFileInfo::exists(target))
        ok = file.setPermissions(QFile::permissions(target));
    ok = ok && file.write(contents) == contents.size();
    QString reason = file.errorString();
    ok = ok && platform::syncFile(file, &reason);
    file.close();
    ok = ok && platform::renameOver(temporary, target, &reason);
    if (!ok) {
        QFile::remove(temporary);
        if (error)
            *error = reason;
    }
    return ok;
}

} // namespace config
