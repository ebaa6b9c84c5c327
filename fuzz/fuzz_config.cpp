// The settings reader on arbitrary files; whatever it accepts must save and
// read back the same.
#include "config/ConfigFile.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto parsed =
        config::parseConfig(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!parsed)
        return 0;
    const auto back = config::parseConfig(config::formatConfig(*parsed));
    if (!back)
        std::abort();
    auto unquoted = [](QString s) { return s.replace(QLatin1Char('"'), QLatin1Char('\'')); };
    if (back->comPort != parsed->comPort || back->sampleTime != parsed->sampleTime ||
        back->baud != unquoted(parsed->baud))
        std::abort();
    for (int i = 1; i <= 4; ++i) {
        if (back->labels[i] != unquoted(parsed->labels[i]))
            std::abort();
        // Factors are written with 7 significant digits.
        const float a = parsed->factors[i], b = back->factors[i];
        if (std::fabs(a - b) > 1e-6f * std::fabs(a) + 1e-38f)
            std::abort();
    }
    return 0;
}
