// LinePacer: holds bytes back as long as a serial line at a given baud rate (8N1, ten bits a
// byte) would take to carry them, one direction of the line each.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

class LinePacer {
public:
    /// baud 0 passes bytes on as soon as they are due.
    explicit LinePacer(int baud = 0) : m_byteUs(baud > 0 ? 10'000'000 / baud : 0) {}

    /// Queues a byte that may go no earlier than atUs; it is through the line one byte time
    /// after both that moment and the byte before it.
    void Push(std::uint8_t byte, std::int64_t atUs) {
        atUs = std::max(atUs, m_lastUs);
        if (m_byteUs > 0)
            atUs += m_byteUs;
        m_lastUs = atUs;
        m_queue.emplace_back(byte, atUs);
    }

    bool Empty() const { return m_queue.empty(); }
    /// When the first waiting byte is through; only when not Empty().
    std::int64_t NextUs() const { return m_queue.front().second; }
    bool Due(std::int64_t nowUs) const { return !m_queue.empty() && m_queue.front().second <= nowUs; }
    std::pair<std::uint8_t, std::int64_t> Pop() {
        const auto front = m_queue.front();
        m_queue.pop_front();
        return front;
    }
    void Clear() { m_queue.clear(); }

private:
    std::int64_t m_byteUs;
    std::int64_t m_lastUs = 0;
    std::deque<std::pair<std::uint8_t, std::int64_t>> m_queue;
};
