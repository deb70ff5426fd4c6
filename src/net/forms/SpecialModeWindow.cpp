// SpecialModeWindow: ticks, Open buttons, the Start rule, Start/Stop, the grid and the close rule.
#include "SpecialModeWindow.h"

#include "ui_frmSpmode.h"

#include "platform/widgets/GridColumns.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QProgressBar>

namespace {

// One heading row plus one row per slot, so slot i sits in row i and SetCell, the Slot* reports
// and the bars use the slot number as the row with no offset.
constexpr int kRows = SpecialBatch::kSlots + 1;
constexpr int kColumns = 6;
// Column widths and the row height in twips, as the grid was drawn.
constexpr int kColumnTwips[kColumns] = {500, 2500, 1500, 900, 900, 1000};
constexpr int kRowTwips = 300;
const char* const kHeadings[kColumns] = {"Scale",     "Status",      "Progress",
                                         "Used time", "Remain time", "Speed byte/s"};
// This column holds a QProgressBar cell widget per slot; its text cells stay empty and only
// SlotProgress changes the bar.
constexpr int kProgressColumn = 2;

} // namespace

// Rounds to the nearest pixel by adding half of 1440 before the integer division: 2500 twips at 96
// dpi gives (240000 + 720) / 1440 = 167, where plain division would give 166.
int SpecialModeWindow::TwipsToPixels(int twips, int dpi) {
    return (twips * dpi + 720) / 1440;
}

SpecialModeWindow::SpecialModeWindow(ImageContext& ctx, const TcpSocketFactory& sockets,
                                     const ScaleAddresses& addresses, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::frmSpmode>()), m_ctx(ctx),
      m_addresses(addresses) {
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("frmSpmode"));
    // The batch reports to this window as its SlotReport, so its slot calls land in this window's
    // grid rows.
    m_batch =
        std::make_unique<SpecialBatch>(ctx.services.clock, ctx.services.loop, sockets,
                                       m_addresses.BatchHosts, m_addresses.CommandPort, *this);
    // Transcript lines are tagged with their slot and go through LogLine, so they are dropped
    // while Log is unset.
    m_batch->Transcript = [this](int slot, const QString& line) {
        LogLine(QStringLiteral("scale %1: %2").arg(slot).arg(line));
    };

    QTableWidget* grid = m_ui->Grid;
    grid->setRowCount(kRows);
    grid->setColumnCount(kColumns);
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    // The range 0..1 is a placeholder until the first SlotProgress sets the real maximum.
    for (int i = 1; i <= SpecialBatch::kSlots; ++i) {
        auto* bar = new QProgressBar(grid);
        bar->setObjectName(QStringLiteral("PB%1").arg(i));
        bar->setTextVisible(false);
        bar->setRange(0, 1);
        bar->setValue(0);
        grid->setCellWidget(i, kProgressColumn, bar);
        m_bars[i - 1] = bar;
    }
    // ResetGrid resets every bar through m_bars, so the bars must be made first.
    ResetGrid();

    // Open buttons and labels stay disabled until their kind is ticked, and Start stays disabled
    // until StartAllowed holds.
    for (int k = 1; k <= 3; ++k) {
        connect(Check(k), &QCheckBox::toggled, this, [this, k](bool on) { KindTicked(k, on); });
        connect(OpenButton(k), &QPushButton::clicked, this, [this, k] { OpenFile(k); });
        OpenButton(k)->setEnabled(false);
        FileLabel(k)->setEnabled(false);
    }
    connect(m_ui->Command4, &QPushButton::clicked, this, [this] { StartStop(); });
    m_ui->Command4->setEnabled(false);
}

void SpecialModeWindow::FitGrid(bool onlyWiden) {
    // The drawn widths are the floor; a heading or a status longer than its column widens it, so
    // nothing a technician must read is cut. While slots run, columns only grow, so the grid
    // does not twitch as statuses come and go; a reset fits them afresh.
    QTableWidget* grid = m_ui->Grid;
    const int dpi = logicalDpiX();
    QList<int> minimum;
    for (int c = 0; c < kColumns; ++c)
        minimum << qMax(TwipsToPixels(kColumnTwips[c], dpi), onlyWiden ? grid->columnWidth(c) : 0);
    const int width = FitColumns(*grid, minimum);
    const int frame = 2 * grid->frameWidth();
    // The fitted width plus the frame on both sides; the height is kRows rows of kRowTwips.
    grid->setMinimumSize(width + frame, kRows * TwipsToPixels(kRowTwips, logicalDpiY()) + frame);
}

SpecialModeWindow::~SpecialModeWindow() = default;

QCheckBox* SpecialModeWindow::Check(int kind) const {
    return kind == 1 ? m_ui->Check1 : kind == 2 ? m_ui->Check2 : m_ui->Check3;
}
QPushButton* SpecialModeWindow::OpenButton(int kind) const {
    return kind == 1 ? m_ui->Command1 : kind == 2 ? m_ui->Command2 : m_ui->Command3;
}
QLabel* SpecialModeWindow::FileLabel(int kind) const {
    return kind == 1 ? m_ui->Label1 : kind == 2 ? m_ui->Label2 : m_ui->Label3;
}
QPushButton* SpecialModeWindow::StartButton() const {
    return m_ui->Command4;
}
QTableWidget* SpecialModeWindow::Grid() const {
    return m_ui->Grid;
}
// Slots outside 1..kSlots give nullptr, which SlotProgress uses to ignore them.
QProgressBar* SpecialModeWindow::Bar(int slot) const {
    return slot >= 1 && slot <= SpecialBatch::kSlots ? m_bars[slot - 1] : nullptr;
}

void SpecialModeWindow::LogLine(const QString& text) {
    if (Log)
        Log(QStringLiteral("special"), text);
}

// Items are made on first write, and the heading row and column get the button colour.
void SpecialModeWindow::SetCell(int row, int column, const QString& text) {
    QTableWidgetItem* item = m_ui->Grid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The heading row and column look fixed, as headings do.
        if (row == 0 || column == 0)
            item->setBackground(palette().button());
        m_ui->Grid->setItem(row, column, item);
    }
    // An unchanged text returns here, so repeated statuses cause no refit.
    if (item->text() == text)
        return;
    item->setText(text);
    // During ResetGrid m_gridReady is false, so the cells do not refit one by one; the single
    // FitGrid at the end does it.
    if (m_gridReady)
        FitGrid(true);
}

// The fit is redone from the drawn widths (onlyWiden false), so columns widened during a run
// shrink back.
void SpecialModeWindow::ResetGrid() {
    QTableWidget* grid = m_ui->Grid;
    m_gridReady = false;
    for (int c = 0; c < kColumns; ++c)
        SetCell(0, c, QLatin1String(kHeadings[c]));
    for (int r = 0; r < kRows; ++r)
        grid->setRowHeight(r, TwipsToPixels(kRowTwips, logicalDpiY()));
    for (int i = 1; i <= SpecialBatch::kSlots; ++i) {
        SetCell(i, 0, QString::number(i));
        for (int c = 1; c < kColumns; ++c)
            SetCell(i, c, QString());
        m_bars[i - 1]->setValue(0);
        m_bars[i - 1]->show();
    }
    m_gridReady = true;
    FitGrid(false);
}

void SpecialModeWindow::KindTicked(int kind, bool on) {
    m_files.KindSelected[kind - 1] = on;
    OpenButton(kind)->setEnabled(on);
    FileLabel(kind)->setEnabled(on);
    if (on) {
        // The newly ticked kind has no file yet.
        m_ui->Command4->setEnabled(false);
        return;
    }
    // Clearing the kind's label in m_files means a re-ticked kind needs a new Open before
    // StartAllowed passes.
    FileLabel(kind)->clear();
    (kind == 1 ? m_files.MainLabel : kind == 2 ? m_files.ConstLabel : m_files.BitmapLabel).clear();
    ApplyStartRule();
}

void SpecialModeWindow::ApplyStartRule() {
    m_ui->Command4->setEnabled(StartAllowed(m_files));
}

// Only Chosen updates the label and the Start rule; Busy, Cancelled, Refused and Ignored leave
// both as they were.
void SpecialModeWindow::OpenFile(int kind) {
    if (ChooseSpecialFile(m_ctx, kind, m_files) != FileChoice::Chosen)
        return;
    FileLabel(kind)->setText(m_files.Label(kind));
    ApplyStartRule();
}

void SpecialModeWindow::StartStop() {
    QPushButton* button = m_ui->Command4;
    // The button's text is the mode: "Start" starts a run and anything else is treated as Stop.
    if (button->text() == QLatin1String("Start")) {
        button->setText(QStringLiteral("Stop"));
        // Ticks and Open buttons are locked for the run, so m_files cannot change while Run reads
        // it.
        for (int k = 1; k <= 3; ++k) {
            Check(k)->setEnabled(false);
            OpenButton(k)->setEnabled(false);
        }
        LogLine(QStringLiteral("Start: %1 bytes to each scale").arg(m_files.Total()));
        // Runs until Stop, which comes back through this handler while the batch waits.
        m_batch->Run(m_files);
        return;
    }
    // The question comes only while some slot is active; Cancel returns and the run goes on.
    if (m_batch->AnyActive() &&
        m_ctx.services.dialogs.Message(SpecialModeText::StopQuestion, SpecialModeText::StopTitle,
                                       MsgIcon::Question, MsgButtons::OkCancel) != MsgAnswer::Ok)
        return;
    button->setText(QStringLiteral("Start"));
    for (int k = 1; k <= 3; ++k) {
        Check(k)->setEnabled(true);
        // Open is re-enabled only for ticked kinds, matching what KindTicked set.
        OpenButton(k)->setEnabled(Check(k)->isChecked());
    }
    // Connections are closed and the grid is reset before RequestStop lets Run return.
    m_batch->CloseAll();
    ResetGrid();
    m_batch->RequestStop();
    LogLine(QStringLiteral("Stop"));
}

// Closing is refused while a slot is active; otherwise the batch is stopped as Stop would do,
// without the question.
void SpecialModeWindow::closeEvent(QCloseEvent* event) {
    // A slot that made its connection is stopped by Stop only, after its question.
    if (m_batch->AnyActive()) {
        event->ignore();
        return;
    }
    m_batch->CloseAll();
    m_batch->RequestStop();
    // The button still reads Stop when no slot was active, so the idle state is restored here.
    if (m_ui->Command4->text() != QLatin1String("Start")) {
        m_ui->Command4->setText(QStringLiteral("Start"));
        for (int k = 1; k <= 3; ++k) {
            Check(k)->setEnabled(true);
            OpenButton(k)->setEnabled(Check(k)->isChecked());
        }
        ResetGrid();
    }
    event->accept();
    // Called only after the close was accepted.
    if (OnClosed)
        OnClosed();
}

void SpecialModeWindow::SlotStatus(int slot, const QString& text) {
    SetCell(slot, 1, text);
}

void SpecialModeWindow::SlotProgress(int slot, qint64 value, qint64 maximum) {
    QProgressBar* bar = Bar(slot);
    if (!bar)
        return;
    // The maximum is at least 1 and the value at most the maximum: a report of 0 of 0 shows an
    // empty bar with range 0..1.
    bar->setMaximum(static_cast<int>(qMax<qint64>(1, maximum)));
    bar->setValue(static_cast<int>(qMin(value, maximum)));
}

void SpecialModeWindow::SlotTimes(int slot, const QString& used, const QString& remain,
                                  const QString& speed) {
    SetCell(slot, 3, used);
    SetCell(slot, 4, remain);
    SetCell(slot, 5, speed);
}

void SpecialModeWindow::SlotThroughput(int slot, const QString& remoteName, const Throughput& t) {
    if (Log)
        Log(QStringLiteral("throughput"),
            QStringLiteral("slot %1 %2 %3: %4")
                .arg(slot)
                .arg(m_addresses.BatchHosts.value(slot - 1), remoteName, ThroughputText(t)));
}

void SpecialModeWindow::SlotRoundEnded(int slot, bool ok, const QString& why) {
    // A failure is in the transcript already, with its reason.
    Q_UNUSED(why)
    if (ok)
        LogLine(QStringLiteral("scale %1: round complete").arg(slot));
}
