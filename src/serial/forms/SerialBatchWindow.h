// SerialBatchWindow: the Serial Batch window: file, port ticks, Start/Stop and one row per port.
#pragma once

#include "image/ImageContext.h"
#include "image/ProgramJob.h"
#include "platform/SerialDeviceModel.h"
#include "serial/SerialBatch.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QTableView;
class QProgressBar;
class QPushButton;
class QTableWidget;

/// Fixed texts of the window.
namespace SerialBatchText {
inline const QString Title = QStringLiteral("Serial Batch");
inline const QString StopQuestion = QStringLiteral("Stop sending file?");
inline const QString StopTitle = QStringLiteral("Click 'ok' exit,click 'cancel' ignore.");
inline const QString NothingLoaded = QStringLiteral("No file: Open one, or load one first.");
} // namespace SerialBatchText

/// What the window needs from the platform: fibers for the ports' sessions, port objects, and
/// the device list to tick ports from (hot-plug followed while the window is shown).
struct SerialBatchPlatform {
    Fibers& fibers;
    SerialBatch::PortMaker makePort;
    SerialDeviceSource& devices;
};

/// The Serial Batch window: programs the loaded buffer (or the file opened here, loaded as the
/// main window's Load does) into every ticked port at once, one row per port as the special
/// mode shows its slots. Stop asks first while a port is busy; results go to the session log.
class SerialBatchWindow : public QWidget {
public:
    SerialBatchWindow(ImageContext& ctx, SerialBatchPlatform platform, QWidget* parent = nullptr);
    ~SerialBatchWindow() override;

    /// Writes one line of `kind` to the session log; unset: nothing is logged.
    std::function<void(const QString& kind, const QString& text)> Log;
    /// The window closed: the main window comes back.
    std::function<void()> OnClosed;

    /// The Open button: the main window's Load, with its file dialog and checks.
    void OpenFile();
    /// Reads the device list again; ticks are kept by stable name.
    void RefreshPorts();
    /// Ticks the device whose stable name is `device`.
    void TickPort(const QString& device, bool on = true);
    /// Start while the button reads "Start", Stop while it reads "Stop".
    void StartStop();

    QPushButton* OpenButton() const { return m_open; }
    QPushButton* StartButton() const { return m_start; }
    QLabel* FileLabel() const { return m_file; }
    QTableView* Ports() const { return m_ports; }
    SerialDeviceModel& PortModel() { return *m_model; }
    QTableWidget* Grid() const { return m_grid; }
    QProgressBar* Bar(int row) const;
    /// The batch of the last Start; null before.
    SerialBatch* Batch() const { return m_batch.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowFile();
    void ApplyStartRule();
    void Started(const QStringList& ports);
    void ShowRow(int index);
    void Event(const BatchEvent& e);
    void Finished();
    void FitGrid(bool onlyGrow);
    void SetCell(int row, int column, const QString& text);
    void LogLine(const QString& text);

    ImageContext& m_ctx;
    SerialBatchPlatform m_platform;
    QPushButton* m_open = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_start = nullptr;
    QLabel* m_file = nullptr;
    QTableView* m_ports = nullptr;
    SerialDeviceModel* m_model = nullptr;
    QTableWidget* m_grid = nullptr;
    ProgramJob m_job;
    std::unique_ptr<SerialBatch> m_batch;
    // Batches that were stopped or ended; they stay until their fibers are done with them.
    std::vector<std::unique_ptr<SerialBatch>> m_ended;
};
