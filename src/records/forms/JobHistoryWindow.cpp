// JobHistoryWindow: the filter row, the table, the record view, the export and the live update.
#include "JobHistoryWindow.h"

#include "JobHistoryModel.h"
#include "platform/Dialogs.h"
#include "platform/widgets/GridColumns.h"
#include "records/JobStore.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Other processes (flashkit-cli) write to the same store: the window looks this often.
constexpr int kWatchMs = 2000;

// Builds a date box that starts at its minimum day, which shows the `none` text; ApplyFilter reads
// that minimum as no bound, so that day cannot itself be chosen as a bound.
QDateEdit* DateBox(const QString& name, const QString& none, QWidget* parent) {
    auto* box = new QDateEdit(parent);
    box->setObjectName(name);
    box->setCalendarPopup(true);
    box->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    box->setMinimumDate(QDate(2000, 1, 1));
    box->setSpecialValueText(none); // the minimum stands for "no bound"
    box->setDate(box->minimumDate());
    return box;
}

} // namespace

JobHistoryWindow::JobHistoryWindow(JobStore& store, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), m_store(store), m_dialogs(dialogs) {
    setObjectName(QStringLiteral("frmJobHistory"));
    setWindowTitle(QStringLiteral("Job History"));
    resize(900, 480);

    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("txtFilter"));
    m_text->setPlaceholderText(QStringLiteral("Filter: file, peer, checksum, cause..."));
    m_text->setClearButtonEnabled(true);
    m_result = new QComboBox(this);
    m_result->setObjectName(QStringLiteral("cboResult"));
    // The item data is what ApplyFilter reads: empty for no result filter, "!ok" as a marker it
    // turns into failedOnly, otherwise the result text itself.
    m_result->addItem(QStringLiteral("All results"), QString());
    m_result->addItem(QStringLiteral("Not ok"), QStringLiteral("!ok"));
    for (const QString& r :
         {JobResults::Ok, JobResults::Failed, JobResults::Cancelled, JobResults::Interrupted})
        m_result->addItem(r, r);
    m_since = DateBox(QStringLiteral("dtSince"), QStringLiteral("from any day"), this);
    m_until = DateBox(QStringLiteral("dtUntil"), QStringLiteral("to any day"), this);
    auto* exportButton = new QPushButton(QStringLiteral("Export CSV..."), this);
    exportButton->setObjectName(QStringLiteral("cmdExport"));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lblCount"));

    auto* filters = new QHBoxLayout;
    filters->addWidget(m_text, 1);
    filters->addWidget(m_result);
    filters->addWidget(m_since);
    filters->addWidget(m_until);
    filters->addWidget(exportButton);

    m_model = new JobHistoryModel(m_store, this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    // Sorting uses UserRole, where the model gives UTC text for Time and numbers for Bytes/s; the
    // proxy sorts only the rows fetched so far.
    m_proxy->setSortRole(Qt::UserRole);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setFilterKeyColumn(-1);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("grdJobs"));
    m_view->setModel(m_proxy);
    m_view->setSortingEnabled(true);
    // Starts sorted newest first by Time.
    m_view->sortByColumn(JobHistoryModel::Time, Qt::DescendingOrder);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->setVisible(false);
    m_view->horizontalHeader()->setStretchLastSection(true);
    // One line a record, each column as wide as what it shows: a time or a file name cut in two
    // or elided is no use to compare with a release note.
    m_view->setWordWrap(false);
    // One text line plus 8 pixels per row, which suits the no-wrap setting above.
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 8);
    auto* copy = new QAction(QStringLiteral("Copy SHA-256"), m_view);
    copy->setObjectName(QStringLiteral("mnuCopySha"));
    copy->setShortcut(QKeySequence::Copy);
    // Ctrl+C copies the SHA only while the table has focus, so the filter box keeps its own copy
    // shortcut.
    copy->setShortcutContext(Qt::WidgetShortcut);
    m_view->addAction(copy);
    // Right-click shows the view's actions, here Copy SHA-256, as its menu.
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_count);

    // Each change of a filter control, down to each keystroke in the text box, queries the store
    // afresh through SetFilter.
    connect(m_text, &QLineEdit::textChanged, this, &JobHistoryWindow::ApplyFilter);
    connect(m_result, &QComboBox::currentIndexChanged, this, &JobHistoryWindow::ApplyFilter);
    connect(m_since, &QDateEdit::dateChanged, this, &JobHistoryWindow::ApplyFilter);
    connect(m_until, &QDateEdit::dateChanged, this, &JobHistoryWindow::ApplyFilter);
    connect(exportButton, &QPushButton::clicked, this, &JobHistoryWindow::Export);
    connect(copy, &QAction::triggered, this, &JobHistoryWindow::CopySha);
    // The row is the proxy's; RecordText maps it to the model's row.
    connect(m_view, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { ShowRecord(index.row()); });
    // Jobs that end through this store reload at once, without waiting for the timer.
    connect(&m_store, &JobStore::JobEnded, m_model, &JobHistoryModel::Reload);
    // Both SetFilter and Reload reset the model, so the count and the column widths follow either;
    // rows added by fetchMore do not reset the model and leave them as they are.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_count->setText(QStringLiteral("%1 records").arg(m_model->MatchCount()));
        FitColumns(*m_view, {});
    });
    // The model's first load ran in its constructor, before the connection above, so the label and
    // widths are set here once.
    m_count->setText(QStringLiteral("%1 records").arg(m_model->MatchCount()));
    FitColumns(*m_view, {});

    // Starts from the current version, so the first tick does not reload what the model has just
    // read.
    m_dataVersion = m_store.DataVersion();
    m_watch = new QTimer(this);
    m_watch->setInterval(kWatchMs);
    connect(m_watch, &QTimer::timeout, this, [this] {
        const qint64 version = m_store.DataVersion();
        if (version != m_dataVersion) {
            m_dataVersion = version;
            m_model->Reload();
        }
    });
    m_watch->start();
}

JobHistoryWindow::~JobHistoryWindow() = default;

void JobHistoryWindow::ApplyFilter() {
    JobFilter f;
    f.text = m_text->text().trimmed();
    const QString result = m_result->currentData().toString();
    if (result == QLatin1String("!ok"))
        f.failedOnly = true;
    else
        f.result = result;
    // The days are the operator's, in local time.
    if (m_since->date() != m_since->minimumDate())
        f.since = QDateTime(m_since->date(), QTime(0, 0)).toUTC();
    // The end bound is the midnight after the chosen day, in local time, so records from all of
    // that day fall before it.
    if (m_until->date() != m_until->minimumDate())
        f.until = QDateTime(m_until->date().addDays(1), QTime(0, 0)).toUTC();
    m_model->SetFilter(f);
}

QString JobHistoryWindow::RecordText(int row) const {
    // A row outside the proxy maps to an invalid index with row -1, which gives empty text.
    const int source = m_proxy->mapToSource(m_proxy->index(row, 0)).row();
    if (source < 0)
        return {};
    const QJsonObject o = JobToJson(m_model->Record(source));
    QStringList lines;
    for (const QString& c : JobColumns()) {
        // QJsonValue::toString gives nothing for a number, so numbers are formatted here with 15
        // significant digits, which prints byte counts in full.
        const QJsonValue v = o.value(c);
        lines << c + QStringLiteral(": ") +
                     (v.isDouble() ? QString::number(v.toDouble(), 'g', 15) : v.toString());
    }
    return lines.join(QLatin1Char('\n'));
}

void JobHistoryWindow::ShowRecord(int row) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("frmJobRecord"));
    dialog->setWindowTitle(QStringLiteral("Job Record"));
    // Not modal and deleted on close: each double-click opens a dialog of its own.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* text = new QPlainTextEdit(RecordText(row), dialog);
    text->setObjectName(QStringLiteral("txtRecord"));
    text->setReadOnly(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    layout->addWidget(buttons);
    dialog->resize(640, 560);
    dialog->show();
}

void JobHistoryWindow::CopySha() {
    const QModelIndex current = m_view->currentIndex();
    // Column 0 of the current row is enough: the model answers FullShaRole in any column.
    if (current.isValid())
        QApplication::clipboard()->setText(
            m_proxy->index(current.row(), 0).data(JobHistoryModel::FullShaRole).toString());
}

bool JobHistoryWindow::ExportCsv(const QString& path) {
    // Every record the filter lets through, not only the rows fetched so far.
    QSaveFile file(path);
    // QSaveFile writes to a temporary file, and commit() replaces `path` only when every write
    // succeeded, so a failed export leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.write(JobColumns().join(QLatin1Char(',')).toUtf8() + '\n');
    constexpr int kChunk = 5000;
    for (int offset = 0;; offset += kChunk) {
        // Queries the store with the model's filter in chunks of 5000 until one comes back short;
        // with exactly 10000 matches, a third, empty query ends the loop. The rows follow the
        // store's order, not the view's sort.
        const QList<JobRecord> chunk = m_store.Query(m_model->Filter(), offset, kChunk);
        for (const JobRecord& r : chunk)
            file.write(JobCsvLine(r).toUtf8() + '\n');
        if (chunk.size() < kChunk)
            break;
    }
    return file.commit();
}

void JobHistoryWindow::Export() {
    FileDialogRequest request;
    request.title = QStringLiteral("Export CSV");
    request.filter = QStringLiteral("CSV (*.csv)|*.csv");
    request.initialName = QStringLiteral("jobs.csv");
    request.overwritePrompt = true;
    const std::optional<QString> path = m_dialogs.SaveFile(request);
    // A cancelled dialog or an empty name exports nothing.
    if (!path || path->isEmpty())
        return;
    if (!ExportCsv(*path))
        m_dialogs.Message(QStringLiteral("Cannot write %1.").arg(*path), windowTitle(),
                          MsgIcon::Exclamation, MsgButtons::Ok);
}
