// CancelSendDialog: fields, Cancel and the keep-in-front rule of the progress dialog.
#include "CancelSendDialog.h"

#include "ui_frmCancelSend.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

CancelSendDialog::CancelSendDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmCancelSend>()) {
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    connect(m_ui->Command1, &QPushButton::clicked, this, [this] {
        if (OnCancel)
            OnCancel();
    });
}

CancelSendDialog::~CancelSendDialog() = default;

QString CancelSendDialog::StatusText() const {
    return m_ui->Text2->text();
}
QString CancelSendDialog::Title() const {
    return m_ui->Label1->text();
}

void CancelSendDialog::ShowProgress(const QString& title, int barMaximum) {
    m_ui->Label1->setText(title);
    m_ui->ProgressBar1->setMaximum(qMax(1, barMaximum));
    m_ui->ProgressBar1->setValue(0);
    m_ui->Text1->clear();
    m_ui->Text4->clear();
    m_ui->Text5->clear();
    m_keep = false;
    show();
    raise();
    activateWindow();
}

void CancelSendDialog::SetProgressStatus(const QString& text) {
    m_ui->Text2->setText(text);
}

void CancelSendDialog::HideProgress() {
    m_keep = true;
    hide();
}

void CancelSendDialog::ShowProgramDialog(bool shown) {
    if (OnShowProgramDialog)
        OnShowProgramDialog(shown);
}

int CancelSendDialog::BarMaximum() const {
    return m_ui->ProgressBar1->maximum();
}
void CancelSendDialog::SetBarValue(int value) {
    m_ui->ProgressBar1->setValue(qBound(0, value, m_ui->ProgressBar1->maximum()));
}
void CancelSendDialog::SetRemain(const QString& text) {
    m_ui->Text1->setText(text);
}
void CancelSendDialog::SetUsed(const QString& text) {
    m_ui->Text4->setText(text);
}
void CancelSendDialog::SetAmount(const QString& text) {
    m_ui->Text5->setText(text);
}

bool CancelSendDialog::event(QEvent* e) {
    if (e->type() == QEvent::WindowDeactivate && !m_keep && isVisible()) {
        // Come back once the activation change is over; raising inside it fights the window
        // manager.
        QTimer::singleShot(0, this, [this] {
            // A message box of the transfer (or of Cancel) stays on top of us.
            if (!m_keep && isVisible() && !QApplication::activeModalWidget()) {
                raise();
                activateWindow();
            }
        });
    }
    return QDialog::event(e);
}

void CancelSendDialog::closeEvent(QCloseEvent* e) {
    if (OnUnload)
        OnUnload();
    if (!m_keep) {
        // Closing the window of a running transfer means Cancel, with its question.
        e->ignore();
        if (OnCancel)
            OnCancel();
        return;
    }
    QDialog::closeEvent(e);
}

void CancelSendDialog::reject() {
    if (!m_keep) { // Escape while a transfer runs: the same as Cancel
        if (OnCancel)
            OnCancel();
        return;
    }
    QDialog::reject();
}
