#include "session/SettingsInput.h"

#include "platform/SerialControl.h"
#include "text/NumberText.h"

#include <QRegularExpression>
#include <algorithm>

namespace session {

std::optional<config::Config> configFromInput(const SettingsInput &input)
{
    config::Config next;
    const auto port = text::toInteger(input.port);
    const auto sampleTime = text::toInteger(input.sampleTime);
    if (!port || *port < 1 || *port > 255 || !sampleTime)
        return std::nullopt;
    // The baud rate is kept as typed, so it must be a plain number the port
    // takes: anything else would make every later start fall back to defaults.
    static const QRegularExpression wholeNumber(QStringLiteral("^[0-9]+$"));
    if (!wholeNumber.match(input.baud).hasMatch() || !platform::LineSettings::forBaud(input.baud))
        return std::nullopt;
    for (int i = 1; i <= 4; ++i) {
        const auto factor = text::toReal(input.factors[i]);
        if (!factor)
            return std::nullopt;
        next.factors[i] = *factor;
        next.labels[i] = input.labels[i];
    }
    next.comPort = *port;
    next.baud = input.baud;
    next.sampleTime = std::max<std::int16_t>(*sampleTime, 1);
    return next;
}

} // namespace session
