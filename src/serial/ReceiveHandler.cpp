// ReceiveHandler: reply bytes, frames assembled across notifications, line errors.
#include "ReceiveHandler.h"

#include "Packages.h"
#include "core/MainHost.h"
#include "core/Retry.h"
#include "core/Texts.h"
#include "platform/Platform.h"

namespace {
constexpr int kDataFrameBytes = 131; // after the SOH: two sequence bytes, 128 data, checksum
constexpr int kShortFrameBytes = 8;  // after the STX
} // namespace

ReceiveHandler::ReceiveHandler(Services services, SerialPort& port, AppState& app, RxState& rx,
                               MainHost& host)
    : m_services(services), m_port(port), m_app(app), m_rx(rx), m_host(host),
      m_frameTimer(services.loop.CreateTimer(1000)) {
    m_frameTimer->OnTick = [this] { CheckFrameTime(); };
}

ReceiveHandler::~ReceiveHandler() = default;

void ReceiveHandler::OnLineEvent(int code) {
    switch (code) {
    case LineEvent::Receive:
        Receive();
        if (m_need > 0 && m_app.RetryGiveUp) {
            Abandon(); // given up already: the waiting transfer ends with its own failure
            return;
        }
        break;
    case LineEvent::SendThreshold:
    case LineEvent::CtsChange:
    case LineEvent::DsrChange:
    case LineEvent::CdChange:
    case LineEvent::Ring:
    case LineEvent::EofReceived:
    case LineEvent::Break:
    case LineEvent::CtsTimeout:
    case LineEvent::DsrTimeout:
    case LineEvent::Overrun:
    case LineEvent::CdTimeout:
    case LineEvent::RxOverflow:
    case LineEvent::Parity:
    case LineEvent::TxFull:
    case LineEvent::SettingsError:
        break;
    case LineEvent::Framing:
        m_port.Close();
        m_errorText = QStringLiteral("Frame Error.Program will be terminated.");
        break;
    default:
        m_errorText = QStringLiteral("Unknow Error");
        break;
    }
    if (!m_errorText.isEmpty())
        Fatal(m_errorText);
    m_host.Timer2().SetEnabled(true);
}

void ReceiveHandler::Receive() {
    const QByteArray input = m_port.ReadAll();
    if (input.isEmpty())
        return;
    if (m_need > 0) {
        // The rest of the frame in progress; whatever follows its last byte is dropped.
        Append(input, 0);
        return;
    }
    m_rx.RxCode = static_cast<quint8>(input[0]);
    if (m_rx.RxCode == Ctl::SOH || m_rx.RxCode == Ctl::STX) {
        m_collectingData = m_rx.RxCode == Ctl::SOH;
        m_index = 0;
        m_need = m_collectingData ? kDataFrameBytes : kShortFrameBytes;
        // RxCode no longer holds the earlier reception, so that one is gone; until this frame is
        // complete nothing is there to be taken, and a frame given up half-way must not pass for
        // a reception at all.
        m_rx.RxArrived = false;
        if (m_collectingData && m_framesExpected)
            m_app.LastRetryTime = m_services.clock.Seconds();
        Append(input, 1);
        if (m_need > 0) {
            m_frameTimer->SetInterval(m_services.clock.MsToNextSecond());
            m_frameTimer->SetEnabled(true);
        }
        return;
    }
    // A reply byte; any bytes that came with it are dropped.
    m_rx.RxArrived = true;
    ++m_recorded;
}

void ReceiveHandler::Append(const QByteArray& bytes, qsizetype from) {
    const qsizetype take = qMin<qsizetype>(bytes.size() - from, m_need);
    for (qsizetype i = 0; i < take; ++i)
        m_rx.RxFrame[static_cast<size_t>(m_index++)] = static_cast<quint8>(bytes[from + i]);
    m_need -= static_cast<int>(take);
    if (m_need == 0)
        Complete();
}

void ReceiveHandler::Complete() {
    m_frameTimer->SetEnabled(false);
    m_lastFrameWasData = m_collectingData;
    m_rx.RxCode = 1;
    m_rx.RxArrived = true;
    ++m_recorded;
}

void ReceiveHandler::CheckFrameTime() {
    if (m_need == 0) {
        m_frameTimer->SetEnabled(false);
        return;
    }
    if (m_services.clock.Seconds() - m_app.LastRetryTime >= 1)
        NoteRetry(m_app, m_services.clock);
    if (m_app.RetryGiveUp) {
        Abandon();
        return;
    }
    // Look again when the second counter next moves on.
    m_frameTimer->SetInterval(m_services.clock.MsToNextSecond());
}

void ReceiveHandler::Abandon() {
    m_need = 0;
    m_index = 0;
    m_frameTimer->SetEnabled(false);
}

void ReceiveHandler::DiscardInput() {
    m_port.DiscardInput();
    Abandon();
}

void ReceiveHandler::Fatal(const QString& text) {
    // Once is enough: more events may arrive while the box is open or the window closes.
    if (m_ending)
        return;
    m_ending = true;
    Abandon();
    m_host.SetStatus(kStatusPrefix + text);
    if (Beep)
        Beep();
    m_services.dialogs.Message(text, kAppTitle, MsgIcon::Exclamation, MsgButtons::Ok);
    // No transfer survives this: one that waits underneath gives up at its next look.
    m_app.RetryGiveUp = true;
    m_app.BusyFlag = false;
    if (EndProgram)
        EndProgram();
}
