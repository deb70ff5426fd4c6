// The job record's SHA-256 against the published examples and against coreutils' sha256sum, on
// both engines, for lengths around the block and padding edges and for any split into pieces.
#include "core/JobRecord.h"
#include "core/Sha256.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QtTest>

namespace {
// Hashes bytes with the given engine in pieces that end at each offset in cuts, then adds the
// rest; for example, cuts {3, 10} on 12 bytes adds 3, 7 and 2 bytes. It returns the 32-byte digest
// as 64 lowercase hex characters.
QString Digest(Sha256::Engine engine, const QByteArray& bytes, const QList<int>& cuts = {}) {
    Sha256 h(engine);
    qsizetype at = 0;
    for (int cut : cuts) {
        // Each piece runs from the previous cut to this one, so cuts must rise and stay within the
        // array.
        h.Add(bytes.constData() + at, size_t(cut - at));
        at = cut;
    }
    // The tail after the last cut is always added, even when it is empty; with no cuts it is the
    // whole array.
    h.Add(bytes.constData() + at, size_t(bytes.size() - at));
    const std::array<uint8_t, 32> d = h.Finish();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(d.data()), int(d.size())).toHex());
}

// Feeds the bytes to sha256sum on stdin ("-") and keeps the first 64 characters of its output, the
// hex digest before the name column. If the program does not start, the returned message can never
// equal a digest, so the comparison fails and shows it.
QString Sha256Sum(const QByteArray& bytes) {
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {QStringLiteral("-")});
    if (!p.waitForStarted(30000))
        return QStringLiteral("sha256sum did not start");
    p.write(bytes);
    // Closing stdin sends end of file; without it sha256sum keeps waiting until the timeout.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return QString::fromLatin1(p.readAllStandardOutput().left(64));
}

// The same size and seed give the same bytes, so an input can be rebuilt instead of kept.
QByteArray Random(qsizetype size, quint32 seed) {
    QRandomGenerator g(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char& c : b)
        c = char(g.generate());
    return b;
}

// Portable is the reference that the Best engine is held to.
const QList<Sha256::Engine> kEngines = {Sha256::Engine::Best, Sha256::Engine::Portable};
} // namespace

class TstSha256 : public QObject {
    Q_OBJECT
private slots:
    void publishedExamples_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty")
            << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc")
                             << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("two blocks")
            << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
            << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
        QTest::newRow("a million a")
            << QByteArray(1000000, 'a')
            << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    }
    void publishedExamples() {
        QFETCH(QByteArray, message);
        QFETCH(QString, digest);
        for (Sha256::Engine engine : kEngines)
            QCOMPARE(Digest(engine, message), digest);
        QCOMPARE(Sha256Hex(message), digest);
    }

    // Every length from 0 to 200 crosses each padding case (the length fits the last block, or a
    // block of its own follows); then the size of a font image.
    void agreesWithSha256sum() {
        QList<qsizetype> lengths;
        for (qsizetype n = 0; n <= 200; ++n)
            lengths << n;
        // 1023 ends one byte short of a 64-byte block, 4096 ends on a block boundary and 65537
        // runs one byte past one.
        lengths << 1023 << 4096 << 65537 << 1441792;
        QStringList mine, theirs;
        for (qsizetype n : lengths) {
            // The seed n + 7 ties each input to its length, so the sha256sum loop below
            // regenerates identical bytes.
            const QByteArray bytes = Random(n, quint32(n) + 7);
            for (Sha256::Engine engine : kEngines)
                QVERIFY2(Digest(engine, bytes) == Digest(Sha256::Engine::Portable, bytes),
                         qPrintable(QStringLiteral("length %1").arg(n)));
            mine << Digest(Sha256::Engine::Best, bytes);
        }
        for (qsizetype n : lengths)
            theirs << Sha256Sum(Random(n, quint32(n) + 7));
        QCOMPARE(mine, theirs);
    }

    // The same bytes in pieces of any size give the same digest.
    void piecesDoNotMatter() {
        const QByteArray bytes = Random(10000, 42);
        const QString whole = Sha256Sum(bytes);
        // A fixed seed gives the same 200 splits on every run, so a failure reproduces.
        QRandomGenerator g(3);
        for (int round = 0; round < 200; ++round) {
            QList<int> cuts;
            int at = 0;
            // Each step moves 1 to 199 bytes ahead; a cut at or past the end is dropped, so cuts
            // stay strictly rising and inside the array.
            while (at < bytes.size()) {
                at += int(g.bounded(1, 200));
                if (at < bytes.size())
                    cuts << at;
            }
            for (Sha256::Engine engine : kEngines)
                QCOMPARE(Digest(engine, bytes, cuts), whole);
        }
    }

    void fileDigest() {
        const QByteArray bytes = Random(200000, 9);
        QTemporaryFile f;
        QVERIFY(f.open());
        f.write(bytes);
        f.close();
        QCOMPARE(FileSha256Hex(f.fileName()), Sha256Sum(bytes));
        // A file that cannot be opened yields an empty string rather than a digest.
        QCOMPARE(FileSha256Hex(f.fileName() + QStringLiteral(".missing")), QString());
    }
};

QTEST_GUILESS_MAIN(TstSha256)
#include "tst_sha256.moc"
