// LineErrorCounters: reading TIOCGICOUNT and turning counter growth into line events.
#include "LineErrorCounters.h"

#include "../SerialPort.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

QList<int> LineEventsBetween(const LineErrorCounts& before, const LineErrorCounts& now) {
    QList<int> events;
    // Each call compares one field through a member pointer, so one lambda serves all five
    // counters; with before.parity 3 and now.parity 7 it appends Parity once.
    const auto grew = [&](quint32 LineErrorCounts::*counter, int code) {
        if (now.*counter > before.*counter)
            events << code;
    };
    grew(&LineErrorCounts::brk, LineEvent::Break);
    grew(&LineErrorCounts::overrun, LineEvent::Overrun);
    grew(&LineErrorCounts::bufOverrun, LineEvent::RxOverflow);
    grew(&LineErrorCounts::parity, LineEvent::Parity);
    grew(&LineErrorCounts::frame, LineEvent::Framing);
    return events;
}

std::optional<LineErrorCounts> ReadLineErrorCounts(int fd) {
    // Zeroed first; a negative fd short-circuits before the ioctl, so a closed port gives nullopt
    // just as a driver without counters does.
    serial_icounter_struct counts{};
    if (fd < 0 || ::ioctl(fd, TIOCGICOUNT, &counts) != 0)
        return std::nullopt;
    LineErrorCounts c;
    // Each driver count is cast to quint32, the type LineEventsBetween compares.
    c.frame = static_cast<quint32>(counts.frame);
    c.parity = static_cast<quint32>(counts.parity);
    c.overrun = static_cast<quint32>(counts.overrun);
    c.brk = static_cast<quint32>(counts.brk);
    c.bufOverrun = static_cast<quint32>(counts.buf_overrun);
    return c;
}
