// ReadDialog: the read dialog frmRead, where the operator sets the device range to read.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class frmRead;
}
class MainHost;
class QLineEdit;

/// Device Start and Device End with their checks (hexadecimal as typed, range on leaving the
/// field); Run hands both texts on, Close closes. Stays above the other windows while open.
class ReadDialog : public QDialog {
    Q_OBJECT
public:
    ReadDialog(MainHost& host, std::function<void()> beep, QWidget* parent = nullptr);
    ~ReadDialog() override;

    std::function<void(const QString& deviceStart, const QString& deviceEnd)> OnRun;
    std::function<void()> OnClose;

    QLineEdit* Field(int n) const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void CheckNumber(QLineEdit* field);
    void CheckRange(QLineEdit* field);
    void Refuse(QLineEdit* field, const QString& message, bool selectAll = false);

    std::unique_ptr<Ui::frmRead> m_ui;
    MainHost& m_host;
    std::function<void()> m_beep;
    bool m_refocusing = false;
};
