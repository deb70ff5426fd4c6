// fuzz_replies: libFuzzer target for the reply handling: any bytes, cut into chunks anywhere.
#include "net/FtpChannel.h"
#include "net/FtpLines.h"

#include <cstdlib>
#include <utility>

namespace {

/// A command connection that hands the channel one chunk at a time.
class ChunkSocket : public TcpSocket {
public:
    void Connect(const QString&, int) override {}
    void Bind(int) override {}
    bool Listen() override { return true; }
    int LocalPort() const override { return 0; }
    QString LocalAddress() const override { return QStringLiteral("10.10.10.5"); }
    void Accept(qintptr) override {}
    bool IsClosed() const override { return false; }
    void Send(const QByteArray&) override {}
    QString Receive() override { return std::exchange(pending, {}); }
    void Close() override {}

    void Deliver(const QString& chunk) {
        pending = chunk;
        if (OnDataArrival)
            OnDataArrival(chunk.size());
    }
    QString pending;
};

constexpr FtpLines::Rule kRules[] = {
    FtpLines::Welcome,       FtpLines::UserAccepted, FtpLines::LoggedIn, FtpLines::CommandOk,
    FtpLines::StoreAccepted, FtpLines::Transferred,  FtpLines::LoggedOut};

void Check(bool holds) {
    if (!holds)
        std::abort();
}

} // namespace

// The first byte seeds where the text is cut; the rest is the server's text, which a long or
// repeated input makes long lines and floods of lines from.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    unsigned seed = data[0] | 1u;
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const FtpLines::Replies whole(text);

    ChunkSocket command, dataSocket;
    FtpChannel channel(command, dataSocket);
    qsizetype noted = 0;
    channel.Transcript = [&noted](const QString&) { ++noted; };
    channel.SendLine(QStringLiteral("NOOP"));
    for (qsizetype at = 0; at < text.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = 1 + qsizetype((seed >> 16) % 97);
        command.Deliver(text.mid(at, length));
        at += length;
    }

    const FtpLines::Replies& cut = channel.State().RepliesSinceClear;
    // However it was cut, the channel holds what the whole text gives, within the bounds.
    Check(cut.TooLong() == whole.TooLong());
    Check(cut.OneLine() == whole.OneLine());
    Check(cut.Count() <= FtpLines::Replies::kLineCount + 1);
    for (qsizetype i = 0; i < cut.Count(); ++i)
        Check(!cut.Line(i).isEmpty() && cut.Line(i).size() <= FtpLines::Replies::kLineLimit);
    Check(channel.State().FirstReply.size() <= FtpLines::Replies::kLineLimit);
    for (FtpLines::Rule rule : kRules) {
        const FtpLines::Verdict verdict = channel.Judge(rule);
        Check(text.isEmpty() ? verdict == FtpLines::Verdict::Wait : verdict == rule(whole));
        Check(whole.TooLong() || verdict != FtpLines::Verdict::TooLong);
    }
    // Past the bound nothing more is kept or written to the transcript.
    if (whole.TooLong()) {
        const qsizetype before = noted;
        command.Deliver(QStringLiteral("230 In\r\n"));
        Check(noted == before && channel.State().RepliesSinceClear.TooLong());
    }
    return 0;
}
