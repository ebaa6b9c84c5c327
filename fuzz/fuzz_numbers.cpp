// The number rule and the conversions on arbitrary text, and real-as-text on
// arbitrary floats: shown text reads back as the same number to 7 digits.
#include "link/NumberRule.h"
#include "link/ReplyTable.h"
#include "text/NumberText.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    const double value = devicelink::readNumber(text);
    if (std::isnan(value) || devicelink::shownValue(value).isEmpty())
        std::abort();
    (void)text::toInteger(text);
    (void)text::toReal(text);

    if (size >= sizeof(float)) {
        float f;
        std::memcpy(&f, data, sizeof f);
        const QString shown = text::realAsPlainText(f);
        if (std::isfinite(f)) {
            const auto back = text::toReal(shown, QLocale::c());
            if (!back || std::fabs(*back - f) > 1e-6f * std::fabs(f) + 1e-44f)
                std::abort();
            const QLocale german(QLocale::German);
            if (text::toReal(text::realAsText(f, german), german) != back)
                std::abort();
        }
    }
    return 0;
}
