// tst_job_history: the Job History window offscreen on a real store: paging, the filters, numeric
// and time sorting, the whole record on double-click, the export read back, and a job that ends
// while the window is open.
#include "Fakes.h"
#include "records/JobStore.h"
#include "records/forms/JobHistoryModel.h"
#include "records/forms/JobHistoryWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Large enough that the window shows it in pages: opensNewestFirstWithOnePageFetched expects fewer
// fetched rows than this. A fifth of it, 120 records, is the failed count the filter and export
// tests expect.
constexpr int kRecords = 600;

// Record i: started i hours after the first, every fifth failed (with a cause that needs CSV
// quoting), speeds that sort differently as numbers and as text.
JobRecord Numbered(int i) {
    // Calling it twice with the same i gives the same start, file name, device and checksum, so
    // tests rebuild a stored record to compare with. They compare only those fields and never the
    // id.
    JobRecord r =
        NewJobRecord(QStringLiteral("program"), QStringLiteral("serial"), QStringLiteral("TX300"));
    // For example, i = 30 starts at 2026-01-02 06:00 UTC. The day 2026-01-02 holds i = 24 to 47,
    // which gives the 24 records of the "one day" filter row.
    r.started = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(i) * 3600);
    r.ended = r.started.addSecs(30);
    // Odd i ends in .bin and even i in .txb, so i = 12 gives file12.txb.
    r.fileName = QStringLiteral("file%1.%2")
                     .arg(i)
                     .arg(i % 2 ? QStringLiteral("bin") : QStringLiteral("txb"));
    r.device = QStringLiteral("/dev/ttyUSB%1").arg(i % 3);
    r.sha256 = Sha256Hex(r.fileName.toUtf8());
    // Gives seven speeds from 100 to 2800. i % 7 == 1 gives 550 and i % 7 == 2 gives 1000: as text
    // "1000" sorts before "550", as numbers after.
    r.bytesPerSecond = (i % 7) * 450 + 100;
    r.result = i % 5 == 0 ? JobResults::Failed : JobResults::Ok;
    if (i % 5 == 0)
        r.cause = QStringLiteral("No answer, \"package %1\"\nTry again.").arg(i);
    return r;
}

// RFC 4180 records of `text`: quoted fields may hold commas, quotes and line breaks.
QList<QStringList> ParseCsv(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote; the index skips the second of
            // the pair.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"'))
                field += c, ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                field += c;
        } else if (c == QLatin1Char('"')) {
            // The quote characters that open and close a field are never added to its text.
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\n')) {
            // A line break ends a record only outside quotes; inside a quoted cause it stays in
            // the field.
            rows << (row << field);
            row.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    // Only records closed by a line break are returned; text after the last line break is not.
    return rows;
}

} // namespace

// One store, filled once, serves every slot. Qt Test runs the slots in the order they are
// declared, so aJobThatEndsWhileOpenAppears, which adds a record, comes last and leaves the other
// slots' counts at 600.
class TestJobHistory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The store lives in m_dir for the whole test case and is made only after the directory is
        // known to be valid.
        m_store = std::make_unique<JobStore>(m_dir.filePath(QStringLiteral("jobs.sqlite")));
        for (int i = 0; i < kRecords; ++i) {
            const JobRecord r = Numbered(i);
            // Each record is written twice, once at its start and once at its end, as a real job
            // would be.
            m_store->Begin(r);
            m_store->End(r);
        }
    }

    void opensNewestFirstWithOnePageFetched() {
        JobHistoryWindow window(*m_store, m_dialogs);
        window.show();
        // MatchCount counts every match in the store, while rowCount counts only the rows fetched
        // so far.
        QCOMPARE(window.Model()->MatchCount(), kRecords);
        QVERIFY(window.Model()->rowCount() < kRecords); // paged, not all rows at once
        const JobRecord newest = Numbered(kRecords - 1);
        // Record 599 started last, so it heads a newest-first list.
        QCOMPARE(window.Proxy()->index(0, JobHistoryModel::File).data().toString(),
                 newest.fileName);
        // The column shows the start of the checksum; the tooltip and the copy give it whole.
        const QModelIndex sha = window.Proxy()->index(0, JobHistoryModel::Sha256);
        const QString full = newest.sha256;
        // 12 is the number of leading checksum characters the column shows.
        QCOMPARE(sha.data().toString(), full.left(12));
        QCOMPARE(sha.data(Qt::ToolTipRole).toString(), full);
        // The copy action works on the current index, so the checksum cell is selected first.
        window.View()->setCurrentIndex(sha);
        window.View()->findChild<QAction*>(QStringLiteral("mnuCopySha"))->trigger();
        QCOMPARE(QApplication::clipboard()->text(), full);
        // One line a record, and no time or file name cut: every column (the last, stretched,
        // aside) is as wide as the widest text it shows on the first screen.
        QTableView& view = *window.View();
        QVERIFY(!view.wordWrap());
        const QFontMetrics metrics(view.font());
        // Checks every column except the last, across the first 20 rows.
        for (int c = 0; c + 1 < window.Proxy()->columnCount(); ++c)
            for (int row = 0; row < 20; ++row) {
                const QString text = window.Proxy()->index(row, c).data().toString();
                QVERIFY2(view.columnWidth(c) >= metrics.horizontalAdvance(text),
                         qPrintable(QStringLiteral("column %1 cuts \"%2\"").arg(c).arg(text)));
            }
    }

    void filters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result"); // the combo's item text
        QTest::addColumn<QDate>("since");
        QTest::addColumn<QDate>("until");
        QTest::addColumn<int>("matches");
        // 2000-01-01 is before every record. The rows that pass it for both dates expect counts
        // taken over all 600 records, so it leaves the window's dates unnarrowed.
        const QDate none(2000, 1, 1);
        // Matches file12 and file120 to file129, which makes 11. file112 does not hold "file12".
        QTest::addRow("text in the file name") << "file12"
                                               << "All results" << none << none << 11;
        QTest::addRow("text in the cause") << "package 35\""
                                           << "All results" << none << none << 1;
        // "failed" and "Not ok" both give 120, because Numbered makes only failed and ok records.
        QTest::addRow("failed only") << ""
                                     << "failed" << none << none << kRecords / 5;
        QTest::addRow("not ok") << ""
                                << "Not ok" << none << none << kRecords / 5;
        // The days are local; the test runs in UTC (TZ in CTest's environment or the default).
        QTest::addRow("one day") << ""
                                 << "All results" << QDate(2026, 1, 2) << QDate(2026, 1, 2) << 24;
        // On 2026-01-01 the records are i = 0 to 23. The twelve odd ones are .bin; without the
        // failed i = 5 and 15 that leaves 10.
        QTest::addRow("all together") << ".bin"
                                      << "ok" << QDate(2026, 1, 1) << QDate(2026, 1, 1) << 10;
    }
    void filters() {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QFETCH(QDate, since);
        QFETCH(QDate, until);
        QFETCH(int, matches);
        // Only the rows with real dates depend on the time zone; the rows using none still run
        // elsewhere.
        if (QDateTime::currentDateTime().offsetFromUtc() != 0 && since.year() > 2000)
            QSKIP("the date rows count days in UTC");
        JobHistoryWindow window(*m_store, m_dialogs);
        window.findChild<QLineEdit*>(QStringLiteral("txtFilter"))->setText(text);
        auto* results = window.findChild<QComboBox*>(QStringLiteral("cboResult"));
        // Picks the result by the item's visible text.
        results->setCurrentIndex(results->findText(result));
        window.findChild<QDateEdit*>(QStringLiteral("dtSince"))->setDate(since);
        window.findChild<QDateEdit*>(QStringLiteral("dtUntil"))->setDate(until);
        // The count follows the widgets at once, before any page is fetched.
        QCOMPARE(window.Model()->MatchCount(), matches);
        // Fetches every page so that the proxy holds all matches, not just the first page.
        while (window.Model()->canFetchMore({}))
            window.Model()->fetchMore({});
        QCOMPARE(window.Proxy()->rowCount(), matches);
    }

    void sortsSpeedsAsNumbersAndTimesAsTimes() {
        JobHistoryWindow window(*m_store, m_dialogs);
        // "file5" keeps file5, file50 to file59 and file500 to file599: 111 records that cover all
        // seven speeds.
        window.findChild<QLineEdit*>(QStringLiteral("txtFilter"))->setText(QStringLiteral("file5"));
        window.View()->sortByColumn(JobHistoryModel::BytesPerSecond, Qt::AscendingOrder);
        double last = -1;
        for (int row = 0; row < window.Proxy()->rowCount(); ++row) {
            const double speed =
                window.Proxy()->index(row, JobHistoryModel::BytesPerSecond).data().toDouble();
            // A text sort would put 1000 before 550 and fail here.
            QVERIFY2(speed >= last, "bytes/s sorted as text");
            last = speed;
        }
        window.View()->sortByColumn(JobHistoryModel::Time, Qt::AscendingOrder);
        // The oldest match is i = 5, which is odd, so file5.bin.
        QCOMPARE(window.Proxy()->index(0, JobHistoryModel::File).data().toString(),
                 QStringLiteral("file5.bin"));
    }

    void doubleClickShowsTheWholeRecord() {
        JobHistoryWindow window(*m_store, m_dialogs);
        window.show();
        // Row 0 is the newest record, Numbered(599).
        const QModelIndex first = window.Proxy()->index(0, JobHistoryModel::Result);
        // Emits the view's signal directly instead of simulating a mouse click.
        emit window.View()->doubleClicked(first);
        auto* text = window.findChild<QPlainTextEdit*>(QStringLiteral("txtRecord"));
        QVERIFY(text);
        const JobRecord r = Numbered(kRecords - 1);
        QVERIFY(text->toPlainText().contains(QStringLiteral("sha256: ") + r.sha256));
        QVERIFY(text->toPlainText().contains(QStringLiteral("device: ") + r.device));
    }

    // Every record the filter lets through, fetched or not, read back field by field.
    void exportsTheFilteredRecords() {
        JobHistoryWindow window(*m_store, m_dialogs);
        auto* results = window.findChild<QComboBox*>(QStringLiteral("cboResult"));
        results->setCurrentIndex(results->findText(QStringLiteral("failed")));
        const QString path = m_dir.filePath(QStringLiteral("failed.csv"));
        // The scripted save dialog answers with this path.
        m_dialogs.saveAnswers = {path};
        window.findChild<QPushButton*>(QStringLiteral("cmdExport"))->click();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QStringList> rows = ParseCsv(QString::fromUtf8(file.readAll()));
        // The first row is the header and must equal JobColumns.
        QCOMPARE(rows.first(), JobColumns());
        QCOMPARE(rows.size() - 1, kRecords / 5);
        JobFilter failed;
        failed.result = JobResults::Failed;
        // The same filter asked of the store directly; the loop expects the export in the order
        // Query returns.
        const QList<JobRecord> want = m_store->Query(failed);
        const int causeColumn = int(JobColumns().indexOf(QStringLiteral("cause")));
        const int idColumn = int(JobColumns().indexOf(QStringLiteral("id")));
        for (int i = 0; i < want.size(); ++i) {
            // An equal field count on every row shows that the commas and line breaks in each
            // cause stayed inside their quotes.
            QCOMPARE(rows[i + 1].size(), JobColumns().size());
            QCOMPARE(rows[i + 1][idColumn], want[i].id);
            QCOMPARE(rows[i + 1][causeColumn], want[i].cause);
        }
    }

    void aJobThatEndsWhileOpenAppears() {
        JobHistoryWindow window(*m_store, m_dialogs);
        window.show();
        JobRecord late =
            NewJobRecord(QStringLiteral("read"), QStringLiteral("serial"), QStringLiteral("KD20"));
        // 2027 is later than every numbered record, so this record must head the newest-first
        // list.
        late.started = QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC);
        late.fileName = QStringLiteral("late.hex");
        m_store->Begin(late);
        late.result = JobResults::Ok;
        late.ended = late.started.addSecs(3);
        m_store->End(late);
        // The window picks up the store's new record while it stays open, without reopening.
        QCOMPARE(window.Model()->MatchCount(), kRecords + 1);
        QCOMPARE(window.Proxy()->index(0, JobHistoryModel::File).data().toString(),
                 QStringLiteral("late.hex"));
    }

private:
    // Holds the database file for the whole test case and removes it afterwards.
    QTemporaryDir m_dir;
    std::unique_ptr<JobStore> m_store;
    ScriptedDialogs m_dialogs;
};

QTEST_MAIN(TestJobHistory)
#include "tst_job_history.moc"
