// The line assembler fed arbitrary bytes in arbitrary pieces: lines come out
// non-empty, without CR or LF, and never longer than the bound.
#include "link/ReplyTable.h"
#include "platform/LineAssembler.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    platform::LineAssembler rx;
    size_t i = 0;
    while (i < size) {
        // The first byte of each piece says how many bytes follow in it.
        const size_t piece = std::min<size_t>(1 + data[i] % 64, size - i - 1);
        ++i;
        for (size_t k = 0; k < piece; ++k, ++i) {
            auto line = rx.push(static_cast<char>(data[i]));
            if (!line)
                continue;
            if (line->isEmpty() || line->size() > platform::LineAssembler::MaxLineLength ||
                line->contains(QLatin1Char('\r')) || line->contains(QLatin1Char('\n')))
                std::abort();
            if (const auto reply = devicelink::parseValueReply(*line);
                reply && reply->shown.isEmpty())
                std::abort();
        }
        if (rx.pending().size() > platform::LineAssembler::MaxLineLength)
            std::abort();
    }
    return 0;
}
