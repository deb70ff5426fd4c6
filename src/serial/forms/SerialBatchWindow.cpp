// SerialBatchWindow: the window's controls, the Start rule, Start/Stop, the rows and the close
// rule.
#include "SerialBatchWindow.h"

#include "image/ImageCommands.h"
#include "image/ProgramPreparation.h"
#include "platform/widgets/GridColumns.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Row 0 of the grid holds these headings as ordinary cells; ShowRow fills columns 1 to 6 of each
// port row by these positions (1 status, 3 used, 4 remain, 5 speed, 6 last cause).
constexpr int kColumns = 7;
const char* const kHeadings[kColumns] = {"Port",        "Status",       "Progress",  "Used time",
                                         "Remain time", "Speed byte/s", "Last cause"};
// This column holds a QProgressBar cell widget instead of text; Bar and Started look the bar up by
// this index.
constexpr int kProgressColumn = 2;
// The bar has no text to measure: it gets the width the special mode's grid gives it.
constexpr int kProgressWidth = 100;

// Maps each port status of the batch to the word shown in column 1; the final empty return covers
// a value outside the listed ones.
QString StatusText(BatchPortState::Status status) {
    switch (status) {
    case BatchPortState::Status::Idle:
        return QStringLiteral("Ready");
    case BatchPortState::Status::Waiting:
        return QStringLiteral("Waiting for the scale");
    case BatchPortState::Status::Running:
        return QStringLiteral("Sending");
    case BatchPortState::Status::Done:
        return QStringLiteral("Done");
    case BatchPortState::Status::Failed:
        return QStringLiteral("Failed");
    case BatchPortState::Status::Stopped:
        return QStringLiteral("Stopped");
    }
    return {};
}

} // namespace

SerialBatchWindow::SerialBatchWindow(ImageContext& ctx, SerialBatchPlatform platform,
                                     QWidget* parent)
    : QWidget(parent, Qt::Window), m_ctx(ctx), m_platform(std::move(platform)) {
    setObjectName(QStringLiteral("frmSerialBatch"));
    setWindowTitle(SerialBatchText::Title);

    m_open = new QPushButton(QStringLiteral("Open..."), this);
    m_open->setObjectName(QStringLiteral("cmdOpen"));
    m_file = new QLabel(this);
    m_file->setObjectName(QStringLiteral("lblFile"));
    m_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The model gets the platform's device source; its ticks are what CheckedNames returns and
    // what Start hands to the batch.
    m_model = new SerialDeviceModel(m_platform.devices, this);
    m_model->SetCheckable(true);
    m_ports = new QTableView(this);
    m_ports->setObjectName(QStringLiteral("lstPorts"));
    m_ports->setModel(m_model);
    m_ports->setSelectionMode(QAbstractItemView::NoSelection);
    m_ports->verticalHeader()->hide();
    m_ports->verticalHeader()->setDefaultSectionSize(m_ports->fontMetrics().height() + 8);
    m_ports->horizontalHeader()->setStretchLastSection(true);
    m_ports->setWordWrap(false);
    m_ports->setMaximumHeight(140);
    m_refresh = new QPushButton(QStringLiteral("Refresh"), this);
    m_refresh->setObjectName(QStringLiteral("cmdRefresh"));
    m_start = new QPushButton(QStringLiteral("Start"), this);
    m_start->setObjectName(QStringLiteral("cmdStart"));
    m_grid = new QTableWidget(this);
    m_grid->setObjectName(QStringLiteral("Grid"));
    m_grid->setColumnCount(kColumns);
    // Headers are hidden, so the heading row is row 0 and a port's row is its batch index plus
    // one.
    m_grid->setRowCount(1);
    m_grid->horizontalHeader()->hide();
    m_grid->verticalHeader()->hide();
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int c = 0; c < kColumns; ++c)
        SetCell(0, c, QLatin1String(kHeadings[c]));
    // The window is not shown yet, so FitGrid only fits the columns here and leaves the window
    // size alone.
    FitGrid(false);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_open);
    fileRow->addWidget(m_file, 1);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(m_ports, 1);
    auto* portButtons = new QVBoxLayout;
    portButtons->addWidget(m_refresh);
    portButtons->addStretch(1);
    portButtons->addWidget(m_start);
    portRow->addLayout(portButtons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fileRow);
    layout->addLayout(portRow);
    layout->addWidget(m_grid, 1);

    connect(m_open, &QPushButton::clicked, this, [this] { OpenFile(); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { RefreshPorts(); });
    connect(m_start, &QPushButton::clicked, this, [this] { StartStop(); });
    // Both a changed tick and a changed device list re-run the Start rule, so the button follows
    // ports that appear or vanish.
    connect(m_model, &SerialDeviceModel::CheckedChanged, this, [this] { ApplyStartRule(); });
    connect(&m_model->Watch(), &SerialDeviceWatch::Changed, this, [this] {
        m_ports->resizeColumnsToContents();
        ApplyStartRule();
    });
    // The device list is read once before the width is measured, so the column widths below come
    // from real rows.
    m_model->Watch().Refresh();
    m_ports->resizeColumnsToContents();
    ShowFile();
    // Wide enough to show every column of the device list, whether a port may be opened
    // included, as far as the screen allows.
    int portsWidth = 2 * m_ports->frameWidth();
    for (int c = 0; c < m_model->columnCount(); ++c)
        portsWidth += m_ports->columnWidth(c);
    const int wanted = portsWidth + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                       m_refresh->sizeHint().width() + 48;
    const QScreen* shown = screen();
    const int room = shown ? shown->availableGeometry().width() - 40 : wanted;
    // The width stays between 720 and the screen's room: wanted 600 with room 1880 gives 720,
    // wanted 1000 with room 900 gives 900, and a room under 720 still gives 720.
    resize(std::clamp(wanted, 720, std::max(720, room)), 420);
}

SerialBatchWindow::~SerialBatchWindow() = default;

// Null for a row with no bar, such as the heading row, since the cast of a missing cell widget is
// null.
QProgressBar* SerialBatchWindow::Bar(int row) const {
    return qobject_cast<QProgressBar*>(m_grid->cellWidget(row, kProgressColumn));
}

void SerialBatchWindow::LogLine(const QString& text) {
    if (Log)
        Log(QStringLiteral("serial-batch"), text);
}

// Items are made on first use, so alignment and background are set once; later calls only change
// the text and tooltip.
void SerialBatchWindow::SetCell(int row, int column, const QString& text) {
    QTableWidgetItem* item = m_grid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The heading row and column look fixed, as headings do.
        if (row == 0 || column == 0)
            item->setBackground(palette().button());
        m_grid->setItem(row, column, item);
    }
    item->setText(text);
    // A long cause may still pass the screen's edge: the whole of it on hover.
    if (row > 0 && column == kColumns - 1)
        item->setToolTip(text);
}

// With onlyGrow the current widths are the minimum; the progress column never falls under
// kProgressWidth.
void SerialBatchWindow::FitGrid(bool onlyGrow) {
    // Every column as wide as its heading or its widest text, so nothing is cut off; while a
    // batch runs the columns only grow, so the grid does not jitter as texts change.
    QList<int> minimum(kColumns, 0);
    for (int c = 0; c < kColumns; ++c)
        minimum[c] = onlyGrow ? m_grid->columnWidth(c) : 0;
    minimum[kProgressColumn] = qMax(minimum[kProgressColumn], kProgressWidth);
    const int columns = ::FitColumns(*m_grid, minimum);
    m_grid->resizeRowsToContents();
    // The window grows with its grid, as far as the screen allows, so that a port's cause can be
    // read without scrolling.
    const int missing = columns + 2 * m_grid->frameWidth() +
                        style()->pixelMetric(QStyle::PM_ScrollBarExtent) - m_grid->width();
    // Example: columns 900, frame 1, scroll bar 16 and grid width 800 give missing 118, so a
    // window 760 wide grows to 878 if the screen has room; the window never shrinks here.
    if (missing > 0 && isVisible()) {
        const QScreen* shown = screen();
        const int room = shown ? shown->availableGeometry().width() - 40 : width();
        const int wanted = std::min(width() + missing, room);
        if (wanted > width())
            resize(wanted, height());
    }
}

void SerialBatchWindow::ShowFile() {
    // The file is shown only when the buffer has data and a path is known; otherwise the
    // NothingLoaded text.
    if (m_ctx.buffer.DataLength > 0 && !m_ctx.app.LoadedPath.isEmpty())
        m_file->setText(QStringLiteral("%1 (%2 bytes)")
                            .arg(QDir::toNativeSeparators(m_ctx.app.LoadedPath))
                            .arg(m_ctx.buffer.DataLength));
    else
        m_file->setText(SerialBatchText::NothingLoaded);
    ApplyStartRule();
}

void SerialBatchWindow::ApplyStartRule() {
    // While the button reads Stop its enabled state is left as StartStop set it; Finished puts the
    // text back first so this rule applies again.
    if (m_start->text() != QLatin1String("Start"))
        return;
    m_start->setEnabled(!m_model->CheckedNames().isEmpty() && m_ctx.buffer.DataLength > 0);
}

void SerialBatchWindow::OpenFile() {
    // The label is refreshed whether or not the load went through, so it always shows the buffer's
    // current state.
    LoadCommand(m_ctx);
    ShowFile();
}

void SerialBatchWindow::RefreshPorts() {
    m_model->Watch().Refresh();
    ApplyStartRule();
}

void SerialBatchWindow::TickPort(const QString& device, bool on) {
    m_model->SetChecked(device, on);
    ApplyStartRule();
}

void SerialBatchWindow::showEvent(QShowEvent* event) {
    // Together with hideEvent, the model follows the device list only while the window is shown.
    m_model->Start(); // follows hot-plug while shown
    QWidget::showEvent(event);
}

void SerialBatchWindow::hideEvent(QHideEvent* event) {
    m_model->Stop();
    QWidget::hideEvent(event);
}

void SerialBatchWindow::StartStop() {
    if (m_start->text() == QLatin1String("Start")) {
        const ProgramProposal p = ClassifyProgram(PreparationInputFor(m_ctx));
        // A refused classification or an empty buffer ends Start with a message; no batch is made.
        if (p.kind == ProgramKind::Refused || m_ctx.buffer.DataLength <= 0) {
            m_ctx.services.dialogs.Message(SerialBatchText::NothingLoaded, SerialBatchText::Title,
                                           MsgIcon::Exclamation, MsgButtons::Ok);
            return;
        }
        // The job is a member because the batch receives a pointer to it, so it must outlive the
        // run.
        m_job = ProgramJob{p.BufferFormat,           p.DeviceStart, p.DeviceEnd,
                           QStringLiteral("000000"), p.BufferEnd,   m_ctx.app.LoadedPathLower};
        m_job.TransferMode = m_ctx.app.TransferMode;
        m_job.FastImageKind = m_ctx.buffer.FastImageKind;
        m_job.ImageNumber = m_ctx.buffer.ImageNumber;
        Started(m_model->CheckedNames());
        return;
    }
    // The question is asked only while the batch is busy; any answer but OK keeps it running.
    if (m_batch && m_batch->Busy() &&
        m_ctx.services.dialogs.Message(SerialBatchText::StopQuestion, SerialBatchText::StopTitle,
                                       MsgIcon::Question, MsgButtons::OkCancel) != MsgAnswer::Ok)
        return;
    LogLine(QStringLiteral("Stop"));
    // Finished re-enables the button through ApplyStartRule once every port has ended.
    m_start->setEnabled(false); // until every port has ended
    if (m_batch)
        m_batch->Stop();
}

void SerialBatchWindow::Started(const QStringList& ports) {
    // The previous batch is kept in m_ended, not destroyed, so that fibers still using it keep a
    // valid object.
    if (m_batch)
        m_ended.push_back(std::move(m_batch));
    m_batch =
        std::make_unique<SerialBatch>(m_ctx.services.clock, m_platform.fibers, m_platform.makePort);
    m_batch->OnEvent = [this](const BatchEvent& e) { Event(e); };
    m_batch->OnChanged = [this](int index) { ShowRow(index); };
    m_batch->OnMessage = [this](int index, const QString& text) {
        // The lambda reads m_batch when called, so it names the port of the current batch.
        LogLine(QStringLiteral("%1: %2").arg(m_batch->States()[size_t(index)].port, text));
    };
    m_batch->OnFinished = [this] { Finished(); };
    m_batch->Recorder = m_ctx.app.Recorder;

    // One row per ticked port plus the heading row; rows past the new count are dropped, and bars
    // of kept rows are reused and reset to 0 of 100.
    m_grid->setRowCount(int(ports.size()) + 1);
    for (int row = 1; row <= ports.size(); ++row) {
        SetCell(row, 0, ports[row - 1]);
        for (int c = 1; c < kColumns; ++c)
            SetCell(row, c, QString());
        auto* bar = qobject_cast<QProgressBar*>(m_grid->cellWidget(row, kProgressColumn));
        if (!bar) {
            bar = new QProgressBar(m_grid);
            bar->setTextVisible(false);
            m_grid->setCellWidget(row, kProgressColumn, bar);
        }
        bar->setObjectName(QStringLiteral("PB%1").arg(row));
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    // A new run fits from the contents, so columns may shrink here, unlike the grow-only fitting
    // while it runs.
    FitGrid(false);
    m_start->setText(QStringLiteral("Stop"));
    m_open->setEnabled(false);
    m_refresh->setEnabled(false);
    m_ports->setEnabled(false);
    LogLine(QStringLiteral("Start: %1 (%2 bytes) to %3")
                .arg(m_ctx.app.LoadedPath)
                .arg(m_ctx.buffer.DataLength)
                .arg(ports.join(QStringLiteral(", "))));
    SerialBatchJob job;
    // The batch gets pointers to m_job and the context's buffer, so both must stay alive while it
    // runs.
    job.program = &m_job;
    job.filePath = m_ctx.app.LoadedPath;
    job.buffer = &m_ctx.buffer;
    m_batch->Start(ports, job);
}

void SerialBatchWindow::ShowRow(int index) {
    if (!m_batch)
        return;
    const BatchPortState& s = m_batch->States()[size_t(index)];
    const int row = index + 1;
    SetCell(row, 1, StatusText(s.status));
    SetCell(row, 3, s.used);
    SetCell(row, 4, s.remain);
    // A speed of 0 leaves the cell blank instead of showing "0".
    SetCell(row, 5, s.BytesPerSecond() > 0 ? QString::number(s.BytesPerSecond()) : QString());
    SetCell(row, 6, s.cause);
    if (QProgressBar* bar = Bar(row))
        bar->setValue(s.percent);
    // Grow only, so the columns do not jitter as the texts change during a run.
    FitGrid(true);
}

void SerialBatchWindow::Event(const BatchEvent& e) {
    ShowRow(e.index);
    // Progress events only refresh the row; every other kind also writes a log line such as
    // "<port> <kind> 1024 bytes 2.500 s: <cause>".
    if (e.kind == BatchEvent::Kind::Progress)
        return;
    QString line = QStringLiteral("%1 %2 %3 bytes %4 s")
                       .arg(e.port, BatchEventName(e.kind))
                       .arg(e.bytes)
                       .arg(e.seconds, 0, 'f', 3);
    if (!e.cause.isEmpty())
        line += QStringLiteral(": ") + e.cause;
    LogLine(line);
}

void SerialBatchWindow::Finished() {
    int ok = 0, failed = 0;
    for (const BatchPortState& s : m_batch->States())
        ++(s.roundsDone > 0 && s.roundsFailed == 0 ? ok : failed);
    LogLine(QStringLiteral("End: %1 ports done, %2 not").arg(ok).arg(failed));
    m_start->setText(QStringLiteral("Start"));
    m_open->setEnabled(true);
    m_refresh->setEnabled(true);
    m_ports->setEnabled(true);
    ApplyStartRule();
}

void SerialBatchWindow::closeEvent(QCloseEvent* event) {
    // A batch that runs is ended by Stop only, after its question.
    if (m_batch && !m_batch->Finished()) {
        event->ignore();
        return;
    }
    event->accept();
    if (OnClosed)
        OnClosed();
}
