// SpecialBatch: the special mode's batch, which sends the chosen files to ten scales over and over.
#pragma once

#include "core/JobRecord.h"
#include "core/Throughput.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

/// The files of one batch, as the special mode's file choice left them.
struct BatchFiles {
    std::array<bool, 3> KindSelected{}; ///< Main, Const, Bitmap
    QByteArray MainImage;               ///< the programmer buffer's DataLength bytes
    int ImageNumber = 1;                ///< from the main file's name record
    QString MainLabel;
    QByteArray ConstImage; ///< 65,536 bytes
    QString ConstStartText;
    QString ConstLabel;
    QByteArray BitmapImage;
    QString BitmapStartText;
    QString BitmapLabel;
    /// The chosen files as the operator named them (main, setting, bitmap), for the job records.
    std::array<QString, 3> Paths{};

    /// The bytes every slot sends in one round: the sum of the ticked images.
    qint64 Total() const;
    /// The name the scale stores file step 1 (main), 2 (setting) or 3 (bitmap) under.
    QString RemoteName(int step) const;
    const QByteArray& Image(int step) const;
    const QString& Label(int step) const;
};

/// The slot states; the numbers are what a slot reports and logs.
namespace SlotStates {
constexpr int Idle = 0;
constexpr int Connecting = 1;
constexpr int AwaitWelcome = 2;
constexpr int SendingUser = 3;
constexpr int AwaitUser = 4;
constexpr int SendingPass = 5;
constexpr int AwaitLogin = 6;
constexpr int SendingPort = 7;
constexpr int AwaitPort = 8;
constexpr int NextFile = 9;
constexpr int SendingStor = 10;
constexpr int AwaitStor = 11;
constexpr int AwaitData = 12;
constexpr int SendingData = 13;
constexpr int AwaitTransfer = 14;
constexpr int SendingQuit = 15;
constexpr int AwaitQuit = 16;
constexpr int Failed = 100;
} // namespace SlotStates

/// Fixed texts of a slot's status column.
namespace SlotTexts {
inline const QString Connecting = QStringLiteral("Connectting... ");
inline const QString Welcome = QStringLiteral("Connected,wait for welcome massage.");
inline const QString User = QStringLiteral("USER");
inline const QString Pass = QStringLiteral("PASS");
inline const QString Port = QStringLiteral("PORT");
inline const QString Downloading = QStringLiteral("Downloading file-");
inline const QString Finish = QStringLiteral("Download finish.");
} // namespace SlotTexts

/// What the batch tells about its slots (numbered 1 to 10); the special mode window shows it in
/// its grid, the command-line front end prints it. Abstract so either can stand behind it.
class SlotReport {
public:
    virtual ~SlotReport() = default;
    /// The status column.
    virtual void SlotStatus(int slot, const QString& text) = 0;
    /// The progress bar: `value` of `maximum` bytes of this round.
    virtual void SlotProgress(int slot, qint64 value, qint64 maximum) = 0;
    /// Used time, remain time and speed columns; all empty when a round begins.
    virtual void SlotTimes(int slot, const QString& used, const QString& remain,
                           const QString& speed) = 0;
    /// The slot entered `state`.
    virtual void SlotState(int slot, int state) {
        Q_UNUSED(slot)
        Q_UNUSED(state)
    }
    /// The scale confirmed a file: `bytes` sent under `remoteName`, `seconds` since the login.
    virtual void SlotStored(int slot, const QString& remoteName, qint64 bytes, qint64 seconds) {
        Q_UNUSED(slot)
        Q_UNUSED(remoteName)
        Q_UNUSED(bytes)
        Q_UNUSED(seconds)
    }
    /// How fast the file just confirmed went, from its first byte handed over to the "226".
    virtual void SlotThroughput(int slot, const QString& remoteName, const Throughput& t) {
        Q_UNUSED(slot)
        Q_UNUSED(remoteName)
        Q_UNUSED(t)
    }
    /// A round ended: `ok` after the scale's "221", false when the scale could not be reached or
    /// the slot failed (`why` says what happened).
    virtual void SlotRoundEnded(int slot, bool ok, const QString& why) {
        Q_UNUSED(slot)
        Q_UNUSED(ok)
        Q_UNUSED(why)
    }
};

/// Ten slots, each a file-transfer dialogue of its own with one scale, driven by one loop on the
/// user-interface thread. A slot logs in, stores every chosen file (main, setting, bitmap, in that
/// order), logs out, and starts again 8 seconds after the logout; a scale that does not take the
/// connection within 2 seconds is tried again 8 seconds after the attempt began. A wrong reply or a
/// lost connection fails the slot until Stop; the other slots go on.
class SpecialBatch {
public:
    static constexpr int kSlots = 10;
    static constexpr int kIdleSeconds = 8;
    static constexpr int kConnectSeconds = 2;

    /// `hosts` are the ten scales in slot order, each served on `port`.
    SpecialBatch(Clock& clock, EventLoop& loop, const TcpSocketFactory& sockets, QStringList hosts,
                 int port, SlotReport& report);
    ~SpecialBatch();
    SpecialBatch(const SpecialBatch&) = delete;
    SpecialBatch& operator=(const SpecialBatch&) = delete;

    /// Runs the batch until RequestStop; returns when the slot in hand is done. The report hears
    /// every change; the loop blocks in the event loop while no slot has anything to do.
    void Run(const BatchFiles& files);
    /// Ends the running loop after the slot in hand.
    void RequestStop() { m_stopRequested = true; }
    bool StopRequested() const { return m_stopRequested; }
    bool Running() const { return m_running; }

    /// A slot made its connection in the current round.
    bool AnyActive() const;
    bool SlotActive(int slot) const;
    int SlotState(int slot) const;
    /// Every slot timer off, every socket closed (a data connection reset), no slot active.
    void CloseAll();

    /// The dialogue of every slot as it goes, one note at a time with its slot (the password
    /// masked); unset: none.
    std::function<void(int slot, const QString& line)> Transcript;
    /// Where each file a slot stores gets its record; null: none is kept.
    JobRecorder* Recorder = nullptr;
    /// The scale model the records name.
    QString RecordModel = QStringLiteral("TX300");

private:
    struct Slot;

    void BindEvents(Slot& s);
    /// One step of a slot by its state; true when it changed something.
    bool Step(Slot& s);
    void StartAttempt(Slot& s);
    void SendPort(Slot& s);
    void ChooseNextFile(Slot& s);
    void Fail(Slot& s, const QString& why);
    void Enter(Slot& s, int state);
    void Tick(Slot& s);
    void Note(const Slot& s, const QString& text) const;
    void BeginJob(Slot& s);
    void EndJob(Slot& s, const QString& result, const QString& cause = {});
    /// How long the loop may block before a slot's time limit falls due.
    int IdleWaitMs() const;

    Clock& m_clock;
    EventLoop& m_loop;
    QStringList m_hosts;
    int m_port;
    SlotReport& m_report;
    std::array<std::unique_ptr<Slot>, kSlots> m_slots;
    const BatchFiles* m_files = nullptr;
    /// Each file step's SHA-256 for the job records, worked out once per Start: ten slots send
    /// the same bytes, round after round.
    std::array<QString, 3> m_sha256;
    qint64 m_total = 0;
    bool m_stopRequested = false;
    bool m_running = false;
};
