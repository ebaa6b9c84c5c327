#pragma once

#include <QMap>
#include <QPair>
#include <cstdint>
#include <mutex>

namespace modbus {

// The requests answered, by function code and exception code (0: none), for
// the metrics. Counted on the servers' thread, read from any.
class RequestCounts {
public:
    using Key = QPair<int, int>; // function, exception

    void add(int function, int exception)
    {
        const std::lock_guard lock(m_mutex);
        ++m_counts[{function, exception}];
    }
    QMap<Key, std::uint64_t> counts() const
    {
        const std::lock_guard lock(m_mutex);
        return m_counts;
    }

private:
    mutable std::mutex m_mutex;
    QMap<Key, std::uint64_t> m_counts;
};

} // namespace modbus
