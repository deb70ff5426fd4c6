// ReceiveHandler: turns the serial port's line events into recorded receptions for the transfers.
#pragma once

#include "core/AppState.h"

#include <QString>

#include <functional>
#include <memory>

#include "platform/Platform.h"

class MainHost;
class Timer;

/// The receive handler of the serial link. Every line event comes here. Received bytes become one
/// recorded reception (`RxCode`, `RxArrived`, `RxFrame`): a reply byte, or a whole data frame (SOH,
/// 132 bytes) or short frame (STX, 9 bytes) assembled across as many notifications as the port
/// delivers. It never waits: a frame in progress is kept here and completed by later events, so
/// a notification that arrives while a frame is collected simply continues it, and a frame is
/// recorded once, only when complete. While a frame is incomplete, each elapsed second counts a
/// retry; when the retries are used up the partial frame is dropped and nothing is recorded.
class ReceiveHandler {
public:
    ReceiveHandler(Services services, SerialPort& port, AppState& app, RxState& rx, MainHost& host);
    ~ReceiveHandler();

    /// The port's line event with its code.
    void OnLineEvent(int code);

    /// True while a frame has begun and is not complete. The transfers stay in their wait while it
    /// is, just as they would under a handler that waited for the rest of the frame itself.
    bool Collecting() const { return m_need > 0; }
    /// Drops what the port holds and any frame in progress: the transfers' "empty the input".
    void DiscardInput();
    /// Drops a frame in progress without recording it.
    void Abandon();

    /// A read transfer runs: the start of each frame restarts the retry clock, so a long read's
    /// frames do not run into the frame time-out. Outside a read a stray SOH must not postpone the
    /// waiting transfer's time-outs.
    void SetFramesExpected(bool expected) { m_framesExpected = expected; }
    /// The latest complete frame was a data frame (SOH), not a short frame (STX).
    bool LastFrameWasData() const { return m_lastFrameWasData; }
    /// How many receptions have been recorded since start: one per reply, one per frame.
    int Recorded() const { return m_recorded; }

    /// Ends the program after a fatal line event; the main window's close.
    std::function<void()> EndProgram;
    /// The operator's attention sound.
    std::function<void()> Beep;

private:
    void Receive();
    void Append(const QByteArray& bytes, qsizetype from);
    void Complete();
    void CheckFrameTime();
    void Fatal(const QString& text);

    Services m_services;
    SerialPort& m_port;
    AppState& m_app;
    RxState& m_rx;
    MainHost& m_host;
    std::unique_ptr<Timer> m_frameTimer;
    int m_index = 0; ///< next RxFrame index of the frame in progress
    int m_need = 0;  ///< RxFrame bytes still missing; 0 when no frame is in progress
    bool m_collectingData = false;
    bool m_lastFrameWasData = false;
    bool m_framesExpected = false;
    bool m_ending = false;
    int m_recorded = 0;
    QString m_errorText;
};
