// SmallDialogs: behaviour of the model, transfer-mode, About and log dialogs.
#include "SmallDialogs.h"

#include "platform/SessionLog.h"
#include "ui_frmAbout.h"
#include "ui_frmSelect.h"
#include "ui_frmSelect1.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

ModelDialog::ModelDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmSelect1>()) {
    m_ui->setupUi(this);
    connect(m_ui->cmdOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}
ModelDialog::~ModelDialog() = default;

// Returns an index: 0 for Op1_0, 1 for Op1_1, and 2 when neither is checked.
int ModelDialog::ModelIndex() const {
    if (m_ui->Op1_0->isChecked())
        return 0;
    return m_ui->Op1_1->isChecked() ? 1 : 2;
}

TransferModeDialog::TransferModeDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmSelect>()) {
    m_ui->setupUi(this);
    // Without the close button the title bar offers no way out; OK accepts.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    connect(m_ui->cmdOk, &QPushButton::clicked, this, &QDialog::accept);
}
TransferModeDialog::~TransferModeDialog() = default;

int TransferModeDialog::TransferMode() const {
    // Op1_0 gives mode 1; any other state gives 2.
    return m_ui->Op1_0->isChecked() ? 1 : 2;
}

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmAbout>()) {
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("About "));
    // A standard style icon, drawn at 48 by 48 pixels, serves as the dialog's picture.
    m_ui->picIcon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(48, 48));
    QFont title = m_ui->lblTitle->font();
    title.setBold(true);
    // The title is bold and 1.4 times the label's point size, so 10 pt becomes 14 pt.
    title.setPointSizeF(title.pointSizeF() * 1.4);
    m_ui->lblTitle->setFont(title);
    connect(m_ui->cmdClose, &QPushButton::clicked, this, &QDialog::accept);
}
AboutDialog::~AboutDialog() = default;

LogWindow::LogWindow(SessionLog& log, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmLog"));
    setWindowTitle(QStringLiteral("Session Log - ") + log.FilePath());
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("txtLog"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Shows the log's lines so far, one per text line; the connection below appends each later
    // line as it is added.
    m_text->setPlainText(log.Lines().join(QLatin1Char('\n')));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    setMinimumSize(560, 260);
    resize(760, 420);
    // Because m_text is the receiver, the connection ends when the text edit is destroyed.
    connect(&log, &SessionLog::LineAdded, m_text, &QPlainTextEdit::appendPlainText);
}
