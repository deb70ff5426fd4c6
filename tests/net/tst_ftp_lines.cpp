// The reply rules, the channel's record of socket events and the scale's file names that the
// client of one scale and the special mode's batch share.
#include "FakeFtpScale.h"
#include "net/FtpChannel.h"
#include "net/ScaleFileNames.h"
#include "net/SpecialBatch.h"

#include <QtTest>

using FtpLines::Verdict;

// Registers Verdict with Qt's metatype system so that QTest::addColumn<Verdict> and QFETCH can
// carry it as a column of the data-driven tests below.
Q_DECLARE_METATYPE(Verdict)

namespace {

// Maps the step names used in the data tables to the reply rules, "226" standing for the
// end-of-transfer rule; the same names key every rule column below.
FtpLines::Rule RuleNamed(const QString& name) {
    static const QMap<QString, FtpLines::Rule> rules{
        {"welcome", FtpLines::Welcome},    {"USER", FtpLines::UserAccepted},
        {"PASS", FtpLines::LoggedIn},      {"PORT", FtpLines::CommandOk},
        {"STOR", FtpLines::StoreAccepted}, {"226", FtpLines::Transferred},
        {"QUIT", FtpLines::LoggedOut},
    };
    // An unknown name gets a default-constructed Rule from QMap::value, so a rule column must use
    // one of the seven names above.
    return rules.value(name);
}

// A channel on two simulated sockets sharing one simulated loop: a test plays the peer's side on
// the sockets, then runs the loop so the channel's handlers see those events before the test looks
// at its state.
struct ChannelRig {
    SimLoop loop;
    SimTcpSocket command{loop}, data{loop};
    // Declaration order is construction order, so the loop exists before the sockets that take it,
    // and both sockets exist before the channel that takes them.
    FtpChannel channel{command, data};
    // A reference to the channel's state, bound once after the channel is built, so every later
    // read sees the flags as they stand at that moment.
    const FtpChannelState& seen = channel.State();

    // Gives the loop 10 ms of simulated time to deliver what the sockets queued; the tests call it
    // after each peer event and before looking at the verdict or the flags.
    void Run(qint64 ms = 10) { loop.Advance(ms); }
};

} // namespace

// Checks the reply rules on whole texts, then the same rows through the channel chunk by chunk and
// cut at every point, then the bounds on flooding replies, FirstLineBut, the flags the channel
// keeps across closes and listens, and the remote file names.
class TestFtpLines : public QObject {
    Q_OBJECT
private slots:
    // Every chunk since the command, as the rule sees it: "|" marks where one chunk ended and
    // the next began, which the rules must not care about.
    void verdicts_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("chunks");
        QTest::addColumn<Verdict>("verdict");
        // Short aliases keep each row's expected verdict readable in the table.
        const Verdict ok = Verdict::Ok, wait = Verdict::Wait, no = Verdict::Refused;

        QTest::addRow("nothing yet") << "welcome"
                                     << "" << wait;
        QTest::addRow("220") << "welcome"
                             << "220 Scale ready\r\n"
                             << ok;
        QTest::addRow("220 split") << "welcome"
                                   << "22|0 Scale ready\r\n"
                                   << ok;
        // The code's first piece alone cannot be judged, so the rule waits until all three digits
        // are in.
        QTest::addRow("220 split, first piece only") << "welcome"
                                                     << "22" << wait;
        // A "120" is only a busy notice: the welcome is decided by the reply that follows it.
        QTest::addRow("120 only") << "welcome"
                                  << "120 Busy\r\n"
                                  << wait;
        QTest::addRow("120 then 220") << "welcome"
                                      << "120 Busy\r\n|220 Ready\r\n"
                                      << ok;
        QTest::addRow("120, 120, 220") << "welcome"
                                       << "120 a\r\n120 b\r\n|220 c\r\n"
                                       << ok;
        QTest::addRow("120 then 421") << "welcome"
                                      << "120 Busy\r\n|421 Bye\r\n"
                                      << no;
        QTest::addRow("421") << "welcome"
                             << "421 Too many users\r\n"
                             << no;
        // The code and its space decide the verdict; the line end is not needed before the rule
        // says Ok.
        QTest::addRow("220 without line end") << "welcome"
                                              << "220 Ready" << ok;

        QTest::addRow("331") << "USER"
                             << "331 Password please\r\n"
                             << ok;
        // USER is accepted only with "331": a login that needs no password is treated as a
        // refusal, as the client tests also expect.
        QTest::addRow("230 to USER") << "USER"
                                     << "230 Logged in\r\n"
                                     << no;
        QTest::addRow("530 to USER") << "USER"
                                     << "530 Not allowed\r\n"
                                     << no;

        QTest::addRow("230") << "PASS"
                             << "230 Logged in\r\n"
                             << ok;
        // The character after the code is its mark: a space makes a final line, "-" a
        // continuation, so the cut just before the space still ends Ok once the space arrives.
        QTest::addRow("230 split before its mark") << "PASS"
                                                   << "230| Logged in\r\n"
                                                   << ok;
        // Without its mark the line could still turn out to be a continuation, so the rule waits.
        QTest::addRow("230 without its mark yet") << "PASS"
                                                  << "230" << wait;
        QTest::addRow("230- alone") << "PASS"
                                    << "230-Welcome\r\n"
                                    << wait;
        QTest::addRow("230- to its end in one chunk")
            << "PASS"
            << "230-Welcome\r\n230-to the scale\r\n230 Logged in\r\n"
            << ok;
        QTest::addRow("230- final line split") << "PASS"
                                               << "230-Welcome\r\n23|0 Logged in\r\n"
                                               << ok;
        QTest::addRow("230- final line's first piece") << "PASS"
                                                       << "230-Welcome\r\n23" << wait;
        // "230 " inside a continuation line is text, not the final line.
        QTest::addRow("230- mentioning 230") << "PASS"
                                             << "230-Welcome to 230 club\r\n"
                                             << wait;
        QTest::addRow("530") << "PASS"
                             << "530 Login incorrect\r\n"
                             << no;
        // A line end where the mark should be makes the line neither final nor continuation, and
        // the rule refuses it.
        QTest::addRow("230 without a mark") << "PASS"
                                            << "230\r\n"
                                            << no;

        QTest::addRow("200") << "PORT"
                             << "200 PORT ok\r\n"
                             << ok;
        QTest::addRow("500 to PORT") << "PORT"
                                     << "500 Illegal PORT\r\n"
                                     << no;

        QTest::addRow("150") << "STOR"
                             << "150 Opening data connection\r\n"
                             << ok;
        QTest::addRow("125") << "STOR"
                             << "125 Data connection open\r\n"
                             << ok;
        QTest::addRow("553") << "STOR"
                             << "553 Not allowed\r\n"
                             << no;
        // A "226" before any preliminary reply is not an acceptance of STOR, so it is refused.
        QTest::addRow("226 to STOR") << "STOR"
                                     << "226 Done\r\n"
                                     << no;

        QTest::addRow("226") << "226"
                             << "226 Transfer complete\r\n"
                             << ok;
        // Under the end-of-transfer rule a "125" is skipped and the wait goes on for the final
        // reply.
        QTest::addRow("125 only") << "226"
                                  << "125 Go on\r\n"
                                  << wait;
        QTest::addRow("125 then 226") << "226"
                                      << "125 Go on\r\n|226 Done\r\n"
                                      << ok;
        QTest::addRow("125 and 226 in one chunk") << "226"
                                                  << "125 Go on\r\n226 Done\r\n"
                                                  << ok;
        QTest::addRow("125 then 451") << "226"
                                      << "125 Go on\r\n|451 Aborted\r\n"
                                      << no;
        // The cut falls inside the code of the line after the skipped "125"; the verdict must
        // still be Ok.
        QTest::addRow("226 split") << "226"
                                   << "125 Go on\r\n2|26 Done\r\n"
                                   << ok;

        QTest::addRow("221") << "QUIT"
                             << "221 Bye\r\n"
                             << ok;
        QTest::addRow("500 to QUIT") << "QUIT"
                                     << "500 Unknown\r\n"
                                     << no;
    }
    void verdicts() {
        QFETCH(QString, rule);
        QFETCH(QString, chunks);
        QFETCH(Verdict, verdict);
        // Removing the cut marks hands the rule the whole text at once; how the text arrived
        // matters only in the channel tests below.
        QCOMPARE(RuleNamed(rule)(QString(chunks).remove(QLatin1Char('|'))), verdict);
    }

    // Each chunk as the channel receives it: the verdict is the same however the reply came.
    void channelJudgesEveryChunkSinceTheCommand_data() { verdicts_data(); }
    // NOOP is sent first so the channel's reply starts with this command; each chunk is then
    // delivered on its own with the loop run between, and Judge sees everything received since the
    // command.
    void channelJudgesEveryChunkSinceTheCommand() {
        QFETCH(QString, rule);
        QFETCH(QString, chunks);
        QFETCH(Verdict, verdict);
        ChannelRig r;
        r.channel.Connect("10.10.10.241", 1021);
        r.command.PeerAccepts();
        r.channel.SendLine("NOOP");
        // SkipEmptyParts makes the "nothing yet" row send no chunk at all, so the channel judges
        // an empty reply.
        for (const QString& chunk : chunks.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            r.command.PeerSends(chunk);
            r.Run();
        }
        QCOMPARE(r.channel.Judge(RuleNamed(rule)), verdict);
    }

    // The drivers act on the first verdict that is not Wait: cut anywhere, or a character at a
    // time, the reply gets that verdict as soon as it is decisive and keeps it.
    void verdictDoesNotDependOnTheCut_data() { verdicts_data(); }
    void verdictDoesNotDependOnTheCut() {
        QFETCH(QString, rule);
        QFETCH(QString, chunks);
        QFETCH(Verdict, verdict);
        const QString text = QString(chunks).remove(QLatin1Char('|'));
        QList<QStringList> cuts;
        // Every two-piece cut, from at 0 to at text.size() inclusive: "220 Scale ready\r\n" has 17
        // characters, so 18 cuts, plus one run a character at a time below, 19 runs in all.
        for (qsizetype at = 0; at <= text.size(); ++at)
            cuts << QStringList{text.left(at), text.mid(at)};
        QStringList characters;
        for (QChar c : text)
            characters << QString(c);
        cuts << characters;
        for (const QStringList& pieces : cuts) {
            ChannelRig r;
            r.channel.Connect("10.10.10.241", 1021);
            r.command.PeerAccepts();
            r.channel.SendLine("NOOP");
            // Records the first non-Wait verdict, the one a driver would act on; the check after
            // the loop makes sure later pieces do not change it.
            Verdict first = Verdict::Wait;
            for (const QString& piece : pieces) {
                // The empty half of the cuts at either end is skipped, so no empty send reaches
                // the socket.
                if (piece.isEmpty())
                    continue;
                r.command.PeerSends(piece);
                r.Run();
                if (first == Verdict::Wait)
                    first = r.channel.Judge(RuleNamed(rule));
            }
            const QString where = pieces.join(QLatin1Char('|'));
            QVERIFY2(first == verdict, qPrintable(where));
            QVERIFY2(r.channel.Judge(RuleNamed(rule)) == verdict, qPrintable(where));
        }
    }

    // A server that never stops answering one command: past a line's bound or the count of
    // lines the wait ends, the rest is neither kept nor written to the transcript. A reply
    // within the bounds is judged as ever.
    void repliesAreBounded_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<Verdict>("verdict");
        // The bounds are read from the rules' own constants so that the rows sit just inside or
        // just past them whatever their values.
        const qsizetype limit = FtpLines::Replies::kLineLimit;
        const qsizetype count = FtpLines::Replies::kLineCount;
        const QString more = QStringLiteral("230-more\r\n");
        // A hundred chunks of 1000 characters, none with a line end: 100,000 characters of one
        // line.
        const QStringList endless(100, QString(1000, QLatin1Char('x')));

        QTest::addRow("230- lines, a chunk each")
            << "PASS" << QStringList{"230-Welcome\r\n"} + QStringList(200, more)
            << Verdict::TooLong;
        QTest::addRow("230- lines in one chunk")
            << "PASS" << QStringList{"230-Welcome\r\n" + more.repeated(200)} << Verdict::TooLong;
        QTest::addRow("an endless busy line")
            << "welcome" << QStringList{"120 "} + endless << Verdict::TooLong;
        QTest::addRow("an endless continuation line")
            << "PASS" << QStringList{"230-Welcome\r\n230-"} + endless << Verdict::TooLong;
        // One blank line more than the count of lines a reply may have.
        QTest::addRow("blank lines") << "226" << QStringList(count + 1, "\r\n") << Verdict::TooLong;
        QTest::addRow("125 lines")
            << "226" << QStringList(count + 1, "125 Go on\r\n") << Verdict::TooLong;
        // count - 1 continuation lines plus the final line make exactly count lines, which is
        // still judged Ok.
        QTest::addRow("as many lines as allowed, the last final")
            << "PASS" << QStringList(count - 1, more) + QStringList{"230 In\r\n"} << Verdict::Ok;
        // "230-" is 4 characters, so the line is exactly kLineLimit characters before its line end
        // and is allowed; the next row adds one and is too long.
        QTest::addRow("a line as long as allowed")
            << "PASS" << QStringList{"230-" + QString(limit - 4, 'x') + "\r\n230 In\r\n"}
            << Verdict::Ok;
        QTest::addRow("a line one longer")
            << "PASS" << QStringList{"230-" + QString(limit - 3, 'x') + "\r\n230 In\r\n"}
            << Verdict::TooLong;
        // Once the reply is decided a flood that follows does not change the verdict.
        QTest::addRow("a decided reply, then a flood")
            << "welcome" << QStringList{"220 Ready\r\n" + more.repeated(200)} << Verdict::Ok;
    }
    void repliesAreBounded() {
        QFETCH(QString, rule);
        QFETCH(QStringList, chunks);
        QFETCH(Verdict, verdict);
        ChannelRig r;
        QStringList transcript;
        r.channel.Transcript = [&](const QString& line) { transcript << line; };
        r.channel.Connect("10.10.10.241", 1021);
        r.command.PeerAccepts();
        r.channel.SendLine("NOOP");
        for (const QString& chunk : chunks) {
            r.command.PeerSends(chunk);
            r.Run();
        }
        QCOMPARE(r.channel.Judge(RuleNamed(rule)), verdict);
        // However long the flood, the transcript grows by no more than the count of reply lines
        // plus three more.
        const qsizetype bound = FtpLines::Replies::kLineCount + 3;
        QVERIFY2(transcript.size() <= bound, qPrintable(QString::number(transcript.size())));
        // The text kept for the reply stays within count lines of at most the line limit plus
        // three characters each.
        QVERIFY(r.channel.ReplyText().size() <=
                FtpLines::Replies::kLineCount * (FtpLines::Replies::kLineLimit + 3));
        if (verdict != Verdict::TooLong)
            return;
        // After TooLong further replies to the same command are neither written to the transcript
        // nor able to change the verdict, even decisive ones.
        const qsizetype noted = transcript.size();
        r.command.PeerSends(QStringLiteral("230 In\r\n").repeated(50));
        r.Run();
        QCOMPARE(transcript.size(), noted);
        QCOMPARE(r.channel.Judge(RuleNamed(rule)), Verdict::TooLong);
        // The next command starts afresh.
        r.channel.SendLine("NOOP");
        r.command.PeerSends(QStringLiteral("230 In\r\n"));
        r.Run();
        QCOMPARE(r.channel.Judge(FtpLines::LoggedIn), Verdict::Ok);
    }

    void firstLineBut_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::addRow("none") << ""
                              << "";
        QTest::addRow("only skipped") << "125 a\r\n125 b\r\n"
                                      << "";
        QTest::addRow("after skipped") << "125 a\r\n226 b\r\n"
                                       << "226 b";
        QTest::addRow("first") << "226 b\r\n125 a\r\n"
                               << "226 b";
    }
    void firstLineBut() {
        QFETCH(QString, text);
        QFETCH(QString, line);
        // FirstLineBut returns the first line not starting with the given code, without its line
        // end, and an empty string when every line starts with it or there is none.
        QCOMPARE(FtpLines::FirstLineBut(text, QLatin1String("125")), line);
    }

    // The peer's close ends the connection: a driver that looks later must not take it for one
    // still standing.
    void peerCloseClearsConnected() {
        ChannelRig r;
        r.channel.Connect("10.10.10.241", 1021);
        r.command.PeerAccepts();
        QVERIFY(r.seen.ConnectedFlag);
        r.command.PeerCloses();
        r.Run();
        QVERIFY(!r.seen.ConnectedFlag);
        QVERIFY(r.seen.CommandBroken);
        QCOMPARE(r.seen.BrokenWhy, FtpLines::Failure::ScaleClosed);
        QVERIFY(r.command.IsClosed());
        // A fresh attempt forgets it.
        r.channel.Connect("10.10.10.241", 1021);
        QVERIFY(!r.seen.CommandBroken);
        QVERIFY(r.seen.BrokenWhy.isEmpty());
    }

    // The real socket goes on listening while a data connection stands, so the scale may
    // connect again after the first connection broke: that break says nothing about the new one.
    void acceptResetsTheBrokenDataFlag() {
        ChannelRig r;
        QVERIFY(r.channel.Listen());
        r.data.PeerConnects();
        r.Run();
        QVERIFY(r.seen.DataAcceptedFlag);
        r.data.PeerCloses();
        r.Run();
        QVERIFY(r.seen.DataBroken);
        // A new connection request on the socket that is still listening counts as a fresh
        // acceptance and clears the break of the earlier one.
        r.data.OnConnectionRequest(2);
        QVERIFY(r.seen.DataAcceptedFlag);
        QVERIFY(!r.seen.DataBroken);
        QCOMPARE(r.data.GetState(), SimTcpSocket::State::Connected);
    }

    // A fresh listen forgets what the last data connection did.
    void listenForgetsTheLastDataConnection() {
        ChannelRig r;
        QVERIFY(r.channel.Listen());
        r.data.PeerConnects();
        r.Run();
        // A failure rather than a close also marks the data connection broken.
        r.data.Fails("reset");
        r.Run();
        QVERIFY(r.seen.DataAcceptedFlag);
        QVERIFY(r.seen.DataBroken);
        // A new Listen clears both the acceptance and the break before any connection comes.
        QVERIFY(r.channel.Listen());
        QVERIFY(!r.seen.DataAcceptedFlag);
        QVERIFY(!r.seen.DataBroken);
    }

    // A server may connect back before it answers the STOR: the acceptance made after the
    // listen stands through the command lines that follow.
    void acceptanceCountsFromTheListen() {
        ChannelRig r;
        r.channel.Connect("10.10.10.241", 1021);
        r.command.PeerAccepts();
        QVERIFY(r.channel.Listen(4000));
        QCOMPARE(r.data.GetState(), SimTcpSocket::State::Listening);
        // The PORT line names the listening port: 15 * 256 + 160 = 4000, the port given to Listen
        // above.
        r.channel.SendLine("PORT 10,10,10,5,15,160");
        r.data.PeerConnects();
        r.Run();
        // The acceptance made between PORT and STOR must survive the STOR line being sent.
        r.channel.SendLine("STOR tx300.hex");
        QVERIFY(r.seen.DataAcceptedFlag);
        // With listening made to fail the next Listen returns false, and even that failed listen
        // clears the acceptance.
        r.data.listenWorks = false;
        QVERIFY(!r.channel.Listen());
        QVERIFY(!r.seen.DataAcceptedFlag);
    }

    void sendDataCompletesAtOnceWhenEmpty() {
        ChannelRig r;
        // An empty buffer sets DataSentFlag at once, so a zero-length file does not wait for a
        // write that never takes place.
        r.channel.SendData({});
        QVERIFY(r.seen.DataSentFlag);
    }

    // The one-scale names and the batch's names are the same names.
    void batchNamesAreTheScalesNames_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("imageNumber");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        // Image number 1 puts "?" in place of a digit in the main program's name; numbers 2 and 3
        // put their digit.
        QTest::addRow("main, first image") << 1 << 1 << "/a/m.hex"
                                           << "<tx300>main/program?.hex";
        QTest::addRow("main, image 2") << 1 << 2 << "/a/m.hex"
                                       << "<tx300>main/program2.hex";
        QTest::addRow("main, image 3") << 1 << 3 << "/a/m.hex"
                                       << "<tx300>main/program3.hex";
        QTest::addRow("setting") << 2 << 1 << "/a/c.txb"
                                 << "tx300const_090000.txb";
        QTest::addRow("bitmap") << 3 << 1 << "/a/logo.bin"
                                << "tx300font_0A0000.bin";
    }
    void batchNamesAreTheScalesNames() {
        QFETCH(int, step);
        QFETCH(int, imageNumber);
        QFETCH(QString, path);
        QFETCH(QString, name);
        BatchFiles files;
        files.ImageNumber = imageNumber;
        files.ConstStartText = "090000";
        files.BitmapStartText = "0A0000";
        QCOMPARE(files.RemoteName(step), name);
        // The setting file's name takes the constant area's start text, the others the bitmap's.
        const QString start = step == 2 ? files.ConstStartText : files.BitmapStartText;
        // Both main image kinds must give the same name for the same inputs.
        for (FastImage kind : {FastImage::Main512, FastImage::Main640})
            QCOMPARE(RemoteName(path, SendMode::Fast, kind, imageNumber, start), name);
        // The job overload must derive the same name from the same fields set on a job.
        ProgramJob job;
        job.FilePath = path;
        job.TransferMode = SendMode::Fast;
        job.FastImageKind = FastImage::Main640;
        job.ImageNumber = imageNumber;
        job.DeviceStart = start;
        QCOMPARE(RemoteName(job), name);
    }
};

// Runs the tests with a QCoreApplication and no GUI; the moc include after it is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestFtpLines)
#include "tst_ftp_lines.moc"
