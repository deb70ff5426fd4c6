// AboutDialog: the About box frmAbout.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class frmAbout;
}

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    // Defined in the source file, where Ui::frmAbout is complete, as the unique_ptr's deleter
    // needs.
    ~AboutDialog() override;

private:
    std::unique_ptr<Ui::frmAbout> m_ui;
};
