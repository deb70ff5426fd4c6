// CancelSendDialog: the progress dialog frmCancelSend ("Send File") of a programming transfer.
#pragma once

#include "core/MainHost.h"
#include "serial/ProgramOverSerial.h"

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class frmCancelSend;
}

/// Shows what a running transfer does and offers Cancel. While `DialogKeepFlag` is false (a
/// transfer runs) it comes back to the front whenever it loses activation.
class CancelSendDialog : public QDialog, public ProgramReport, public TransferProgressView {
    Q_OBJECT
public:
    explicit CancelSendDialog(QWidget* parent = nullptr);
    ~CancelSendDialog() override;

    /// Cancel was pressed (or the close box used while a transfer runs).
    std::function<void()> OnCancel;
    /// Shows or hides the program dialog, which belongs to the programmer buffer's forms.
    std::function<void(bool)> OnShowProgramDialog;
    /// The dialog is closed: the progress window's timer stops with it.
    std::function<void()> OnUnload;

    bool DialogKeepFlag() const { return m_keep; }
    QString StatusText() const;
    QString Title() const;

    // ProgramReport
    void ShowProgress(const QString& title, int barMaximum) override;
    void SetProgressStatus(const QString& text) override;
    void HideProgress() override;
    void ShowProgramDialog(bool shown) override;
    TransferProgressView* ProgressView() override { return this; }

    // TransferProgressView
    int BarMaximum() const override;
    void SetBarValue(int value) override;
    void SetRemain(const QString& text) override;
    void SetUsed(const QString& text) override;
    void SetAmount(const QString& text) override;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    std::unique_ptr<Ui::frmCancelSend> m_ui;
    bool m_keep = true;
};
