// ScaleProtocol: the scale's side of the serial protocol, without any I/O: bytes in, timed writes
// out, a 2 MiB flash image, and the faults a test or a demo asks for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

/// Faults the simulated scale can be told to commit. Package and frame numbers count from 1 within
/// one operation; every fault fires as often as asked over the whole run, not per operation.
struct ScaleFaults {
    std::map<int, int> nakPackage;   ///< package k -> NAK its first n good tries
    int nakEvery = 0;                ///< every package -> NAK its first n good tries
    std::map<int, int> escPackage;   ///< package k -> answer ESC, then NAK after n ms
    int canPackage = 0;              ///< answer package k (or replace frame k) with CAN
    int lineErrorAt = 0;             ///< first byte of the answer to package k / of frame k -> 0x00
    bool silent = false;             ///< never send anything
    int ignoreCommands = 0;          ///< leave the first n command packages unanswered
    int ignoreEots = 0;              ///< leave the first n EOTs of programming unanswered
    std::map<int, int> corruptFrame; ///< frame k -> its first n sends carry a wrong checksum
    int repeatFrame = 0;             ///< send frame k once more after its ACK
    int reorderFrame = 0;            ///< offer frame k+1 where frame k belongs, once
    int shortFrame = 0;              ///< the first send of frame k stops after 100 bytes
    int splitBytes = 0;              ///< write frames in pieces of this many bytes (0: whole)
    int splitGapMs = 50;             ///< pause between the pieces
};

/// One answer the scale is about to give, as a layer over it (a test's script) sees it.
struct ScaleTurn {
    enum class To { Command, Package, Eot, Frame };
    To to;
    /// The command package's code; the number of the package or frame, from 1, within the
    /// operation; for an EOT that ends programming, the number of packages taken.
    int number;
};

/// How the scale goes on when a layer answers one turn in its place.
enum class TurnAnswer {
    /// The scale answers itself, its faults included.
    Own,
    /// The layer answered. The scale acts on what it received as if it had answered itself (the
    /// operation starts, the package is written, programming ends, the frame is on offer) and
    /// sends nothing.
    Take,
    /// The layer answered. The scale leaves what it received as if it had never taken it (no
    /// operation starts, the package is not written, programming goes on). Frames: as Take.
    Refuse,
    /// Frames only: the layer sent the frame before this one again, as if the reader's ACK of it
    /// had been lost. That frame is on offer again, and the reader's ACK of it brings this one.
    RepeatPrevious,
};

class ScaleProtocol {
public:
    static constexpr int kFlashSize = 2 * 1024 * 1024;
    // Times are microseconds of a steady clock: at 38400 baud a byte takes 260 of them, and an
    // answer must not leave before the byte it answers has arrived.
    /// A package that stops arriving for this long is dropped and NAKed.
    static constexpr std::int64_t kPartialTimeoutUs = 500'000;
    /// The scale repeats EOT after a read until the reader acknowledges it, this often and this
    /// many times.
    static constexpr std::int64_t kEotRepeatUs = 3'000'000;
    static constexpr int kEotRepeats = 10;

    /// Bytes to put on the line no earlier than atUs.
    using Writer = std::function<void(const Bytes& bytes, std::int64_t atUs)>;
    using Logger = std::function<void(const std::string& line)>;

    ScaleProtocol(ScaleFaults faults, Writer write, Logger log);

    Bytes& Flash() { return m_flash; }
    const Bytes& Flash() const { return m_flash; }

    /// One byte from the line at nowUs.
    void Feed(std::uint8_t byte, std::int64_t nowUs);
    /// Lets time-outs fire; call when NextDeadline() is due.
    void Tick(std::int64_t nowUs);
    /// When Tick next has work to do; -1 for never.
    std::int64_t NextDeadline() const;

    /// Called after every operation that ends (programming finished or aborted, a read ended,
    /// an erase): the moment to save the flash image.
    std::function<void()> OnOperationEnd;
    /// Called just before a line error is emitted (the program sends a break there).
    std::function<void()> OnLineError;

    /// Every unit the scale takes off the line, before it acts on it: a whole command package, a
    /// whole data package, or one byte between packages. A layer over the scale records them
    /// here, and may change a package in place, keeping its size (a test that wants a shorter
    /// read rewrites the read's command package); a change to a single byte is not seen.
    std::function<void(Bytes& unit)> OnReceived;
    /// Asked before each answer (see ScaleTurn); none set: the scale always answers itself.
    std::function<TurnAnswer(const ScaleTurn& turn)> OnTurn;
    /// The 128 data bytes of every package the scale took, padding included, in order.
    std::function<void(int number, const std::uint8_t* data)> OnPackageTaken;

    /// Frame `number` (from 1) of the read under way, as the scale sends it when nothing is wrong.
    Bytes FrameOf(int number) const { return Frame(number - 1); }
    /// The 132-byte data frame `number` (from 1) carrying the 128 bytes at `data`: SOH, the
    /// sequence byte and its copy, the data, the 7-bit checksum.
    static Bytes DataFrame(int number, const std::uint8_t* data);

private:
    enum class Mode { Idle, Program, Read };

    void OnCommand(std::int64_t nowUs);
    void OnPackage(std::int64_t nowUs);
    void OnReadReply(std::uint8_t byte, std::int64_t nowUs);
    void Send(Bytes bytes, std::int64_t nowUs, bool isFrame = false);
    void SendReply(std::uint8_t byte, std::int64_t nowUs);
    void OfferFrame(int index, std::int64_t nowUs);
    void SendEot(std::int64_t nowUs);
    void EndOperation(const std::string& why);
    Bytes Frame(int index) const;
    int FrameCount() const;
    void Log(const std::string& line) const;
    TurnAnswer AskLayer(ScaleTurn::To to, int number) const;
    void Received(Bytes& unit);

    ScaleFaults m_faults;
    Writer m_write;
    Logger m_log;
    Bytes m_flash;

    Mode m_mode = Mode::Idle;
    Bytes m_collect; // the command package or data package being collected
    std::int64_t m_lastByteUs = 0;
    int m_commandsSeen = 0;

    // Programming.
    int m_code = 0;
    std::uint32_t m_start = 0, m_count = 0;
    int m_next = 1; // number of the package expected next

    // Reading.
    int m_frame = 0;          // 0-based index of the frame on offer
    bool m_offered = false;   // a frame (or EOT) is out and awaits an answer
    bool m_repeating = false; // the frame on offer is the injected repeat
    bool m_eotPhase = false;
    int m_eotSends = 0;
    std::int64_t m_eotDueUs = -1;
};
