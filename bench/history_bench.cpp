// history_bench: the job store's costs: a record's two writes (what it adds to a transfer), the
// Job History window's open to its first rows over a full store, and forwarding to PostgreSQL.
#include "platform/Dialogs.h"
#include "records/CentralStore.h"
#include "records/JobStore.h"
#include "records/forms/JobHistoryModel.h"
#include "records/forms/JobHistoryWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTextStream>

#include <cstdio>

namespace {

class NoDialogs : public Dialogs {
public:
    MsgAnswer Message(const QString&, const QString&, MsgIcon, MsgButtons) override {
        return MsgAnswer::Ok;
    }
    std::optional<QString> OpenFile(const FileDialogRequest&) override { return {}; }
    std::optional<QString> SaveFile(const FileDialogRequest&) override { return {}; }
};

void Figure(const char* name, double value) {
    std::printf("%s: %.3f\n", name, value);
    std::fflush(stdout);
}

// history_bench fill PATH N: N records, each begun and ended as a transfer does.
int Fill(const QString& path, int count) {
    JobStore store(path);
    if (!store.IsOpen())
        return 1;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        JobRecord r = NewJobRecord(QStringLiteral("program"), QStringLiteral("serial"),
                                   QStringLiteral("TX300"));
        r.device = QStringLiteral("/dev/ttyUSB0");
        r.fileName = QStringLiteral("release-%1.hex").arg(i % 97);
        r.sha256 = Sha256Hex(r.fileName.toUtf8());
        store.Begin(r);
        r.result = i % 13 ? JobResults::Ok : JobResults::Failed;
        r.ended = QDateTime::currentDateTimeUtc();
        store.End(r);
    }
    Figure("record-cost-ms", double(t.nsecsElapsed()) / 1e6 / count);
    return 0;
}

// history_bench open PATH: from nothing to the window showing its first rows.
int Open(const QString& path) {
    QElapsedTimer t;
    t.start();
    JobStore store(path);
    NoDialogs dialogs;
    JobHistoryWindow window(store, dialogs);
    window.show();
    QApplication::processEvents();
    if (window.View()->model()->rowCount() == 0)
        return 1;
    Figure("history-open-ms", double(t.nsecsElapsed()) / 1e6);
    Figure("history-records", window.Model()->MatchCount());
    return 0;
}

// history_bench forward PATH URL: every record of PATH to the central database.
int Forward(const QString& path, const QString& url) {
    JobStore store(path);
    CentralStore central(url);
    if (!central.Init()) {
        std::fprintf(stderr, "%s\n", qPrintable(central.Error()));
        return 1;
    }
    const int pending = store.PendingCount();
    CentralForwarder forwarder(store, url);
    QElapsedTimer t;
    t.start();
    if (!forwarder.ForwardNow()) {
        std::fprintf(stderr, "%s\n", qPrintable(forwarder.LastError()));
        return 1;
    }
    Figure("forward-records-per-second", pending / (double(t.nsecsElapsed()) / 1e9));
    return central.Count() >= pending ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() >= 4 && a[1] == QLatin1String("fill"))
        return Fill(a[2], a[3].toInt());
    if (a.size() >= 3 && a[1] == QLatin1String("open"))
        return Open(a[2]);
    if (a.size() >= 4 && a[1] == QLatin1String("forward"))
        return Forward(a[2], a[3]);
    std::fprintf(stderr, "usage: history_bench fill PATH N | open PATH | forward PATH URL\n");
    return 2;
}
