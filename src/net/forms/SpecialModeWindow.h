// SpecialModeWindow: the special mode window frmSpmode, its file choice and its grid of ten slots.
#pragma once

#include "core/ScaleAddresses.h"
#include "net/SpecialBatch.h"
#include "net/SpecialFiles.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

namespace Ui {
class frmSpmode;
}

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

/// Fixed texts of the Stop question.
namespace SpecialModeText {
inline const QString StopQuestion = QStringLiteral("Stop sending file?");
inline const QString StopTitle = QStringLiteral("Click 'ok' exit,click 'cancel' ignore.");
} // namespace SpecialModeText

/// The special mode window: the operator ticks the kinds to send, chooses their files and runs
/// the batch, whose slots it shows one row each. It only gathers the choice and shows what the
/// batch reports.
class SpecialModeWindow : public QWidget, public SlotReport {
    Q_OBJECT
public:
    SpecialModeWindow(ImageContext& ctx, const TcpSocketFactory& sockets,
                      const ScaleAddresses& addresses, QWidget* parent = nullptr);
    ~SpecialModeWindow() override;

    /// Writes one line of `kind` to the session log; unset: nothing is logged.
    std::function<void(const QString& kind, const QString& text)> Log;
    /// The window closed: the main window comes back.
    std::function<void()> OnClosed;

    /// Start while the button reads "Start", Stop while it reads "Stop" (`Command4`).
    void StartStop();
    /// Open button `kind` (1 to 3).
    void OpenFile(int kind);

    QCheckBox* Check(int kind) const;
    QPushButton* OpenButton(int kind) const;
    QLabel* FileLabel(int kind) const;
    QPushButton* StartButton() const;
    QTableWidget* Grid() const;
    QProgressBar* Bar(int slot) const;
    SpecialBatch& Batch() { return *m_batch; }
    const BatchFiles& Files() const { return m_files; }

    /// `twips` (1/1440 inch) in pixels at `dpi` dots per inch.
    static int TwipsToPixels(int twips, int dpi);

    // SlotReport
    void SlotStatus(int slot, const QString& text) override;
    void SlotProgress(int slot, qint64 value, qint64 maximum) override;
    void SlotTimes(int slot, const QString& used, const QString& remain,
                   const QString& speed) override;
    void SlotThroughput(int slot, const QString& remoteName, const Throughput& t) override;
    void SlotRoundEnded(int slot, bool ok, const QString& why) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void KindTicked(int kind, bool on);
    void ApplyStartRule();
    void ResetGrid();
    void FitGrid(bool onlyWiden);
    void SetCell(int row, int column, const QString& text);
    void LogLine(const QString& text);

    std::unique_ptr<Ui::frmSpmode> m_ui;
    ImageContext& m_ctx;
    ScaleAddresses m_addresses;
    BatchFiles m_files;
    std::unique_ptr<SpecialBatch> m_batch;
    std::array<QProgressBar*, SpecialBatch::kSlots> m_bars{};
    bool m_gridReady = false; ///< every cell made: a change of text may widen its column
};
