// job_writer: writes N job records (begin and end each) into a store, as a second process does
// while the window or another flashkit-cli writes too.
#include "records/JobStore.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    JobStore store(args[1]);
    if (!store.IsOpen())
        return 3;
    const int count = args[2].toInt();
    for (int i = 0; i < count; ++i) {
        JobRecord r = NewJobRecord(QStringLiteral("program"), QStringLiteral("serial"),
                                   QStringLiteral("TX300"));
        r.fileName = QStringLiteral("writer-%1.hex").arg(i);
        store.Begin(r);
        r.result = JobResults::Ok;
        r.ended = QDateTime::currentDateTimeUtc();
        store.End(r);
    }
    // Records that went to the side file would not be rows: say so.
    return QFile::exists(store.SideFilePath()) ? 4 : 0;
}
