// LinePacer: holds bytes back as long as a serial line at a given baud rate (8N1, ten bits a
// byte) would take to carry them, one direction of the line each.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <poll.h>
#include <utility>

class LinePacer {
public:
    /// baud 0 passes bytes on as soon as they are due.
    explicit LinePacer(int baud = 0) : m_byteNs(baud > 0 ? 10'000'000'000LL / baud : 0) {}

    /// Queues a byte that may go no earlier than atUs; it is through the line one byte time
    /// after both that moment and the byte before it.
    void Push(std::uint8_t byte, std::int64_t atUs) {
        // Nanoseconds inside: a byte at 38400 baud is 260.4 us, and rounding that to 260 would
        // make the line faster than it is.
        m_lastNs = std::max(atUs * 1000, m_lastNs) + m_byteNs;
        m_queue.emplace_back(byte, (m_lastNs + 999) / 1000);
    }

    bool Empty() const { return m_queue.empty(); }
    /// When the first waiting byte is through; only when not Empty().
    std::int64_t NextUs() const { return m_queue.front().second; }
    /// When the last waiting byte is through; only when not Empty().
    std::int64_t LastUs() const { return m_queue.back().second; }
    bool Due(std::int64_t nowUs) const {
        return !m_queue.empty() && m_queue.front().second <= nowUs;
    }
    std::pair<std::uint8_t, std::int64_t> Pop() {
        const auto front = m_queue.front();
        m_queue.pop_front();
        return front;
    }
    void Clear() { m_queue.clear(); }

private:
    std::int64_t m_byteNs;
    std::int64_t m_lastNs = 0;
    std::deque<std::pair<std::uint8_t, std::int64_t>> m_queue;
};

/// poll() until wakeUs (-1: no limit) with microsecond precision: a paced line wakes once per
/// byte time, and a millisecond of lateness per wake would cost a few percent of the wire.
inline int PollUntil(pollfd* fds, nfds_t count, std::int64_t wakeUs, std::int64_t nowUs) {
    if (wakeUs < 0)
        return ppoll(fds, count, nullptr, nullptr);
    const std::int64_t waitUs = std::clamp<std::int64_t>(wakeUs - nowUs, 0, 60'000'000);
    const timespec limit{time_t(waitUs / 1'000'000), long(waitUs % 1'000'000) * 1000};
    return ppoll(fds, count, &limit, nullptr);
}
