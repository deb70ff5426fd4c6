// SmallDialogs: the model dialog, the transfer-mode dialog, the About box and the session log.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class frmSelect1;
class frmSelect;
class frmAbout;
} // namespace Ui

class SessionLog;
class QPlainTextEdit;

/// "Select model:" at start: TX300, KD20 or KD30.
class ModelDialog : public QDialog {
    Q_OBJECT
public:
    explicit ModelDialog(QWidget* parent = nullptr);
    ~ModelDialog() override;
    /// 0 TX300, 1 KD20, 2 KD30: the option chosen.
    int ModelIndex() const;

private:
    std::unique_ptr<Ui::frmSelect1> m_ui;
};

/// Fast or Standard mode for a network load of an S-record file; it has no cancel.
class TransferModeDialog : public QDialog {
    Q_OBJECT
public:
    explicit TransferModeDialog(QWidget* parent = nullptr);
    ~TransferModeDialog() override;
    /// 1 Fast, 2 Standard.
    int TransferMode() const;

protected:
    void reject() override {} // Escape and the close box do not leave without a choice

private:
    std::unique_ptr<Ui::frmSelect> m_ui;
};

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

private:
    std::unique_ptr<Ui::frmAbout> m_ui;
};

/// Shows the session log as it grows; read-only, fixed-width.
class LogWindow : public QDialog {
    Q_OBJECT
public:
    LogWindow(SessionLog& log, QWidget* parent = nullptr);

private:
    QPlainTextEdit* m_text;
};
