#pragma once

#include <atomic>
#include <cstdint>

namespace publish {

// What the metrics show of the delivery to the broker: kept on the
// publishing thread, read from any.
struct DeliveryCounts {
    std::atomic<std::uint64_t> delivered{0}; // weights the broker acknowledged
    std::atomic<std::int64_t> spoolBytes{0}; // the spool file's size
};

} // namespace publish
