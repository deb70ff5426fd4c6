// AboutDialog: the About box frmAbout.
#include "AboutDialog.h"

#include "ui_frmAbout.h"

#include <QPushButton>
#include <QStyle>

// Fills the designer form, then adds a stock drive icon at 48 by 48 and a bold title at 1.4 times
// its size.
AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmAbout>()) {
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("About "));
    m_ui->picIcon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(48, 48));
    QFont title = m_ui->lblTitle->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.4);
    m_ui->lblTitle->setFont(title);
    // Close accepts the dialog, which ends exec() in AboutCommand.
    connect(m_ui->cmdClose, &QPushButton::clicked, this, &QDialog::accept);
}
AboutDialog::~AboutDialog() = default;
