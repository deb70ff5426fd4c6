// ProgramDialog: behaviour of frmProgram: filling, the Device Start rules, Run and Close.
#include "ProgramDialog.h"

#include "core/JobRecord.h"
#include "image/SentBytes.h"

#include "platform/widgets/Centre.h"

#include "core/AppState.h"
#include "core/MainHost.h"
#include "core/Texts.h"
#include "image/AddressText.h"
#include "platform/Platform.h"
#include "ui_frmProgram.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

namespace {
const QString kWhite = QStringLiteral("QLineEdit { background-color: #FFFFFF; }");
const QString kGrey = QStringLiteral("QLineEdit { background-color: #C0C0C0; }");
} // namespace

bool IsHex(char16_t key) {
    return (key >= u'0' && key <= u'9') || (key >= u'a' && key <= u'f') ||
           (key >= u'A' && key <= u'F');
}

ProgramDialog::ProgramDialog(ImageContext& ctx, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ctx(ctx), m_ui(std::make_unique<Ui::frmProgram>()) {
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("frmProgram"));
    m_ui->Text1->installEventFilter(this);
    connect(m_ui->Text1, &QLineEdit::textEdited, this, [this] { DeviceStartEdited(); });
    connect(m_ui->Command1, &QPushButton::clicked, this, &ProgramDialog::Run);
    connect(m_ui->Command2, &QPushButton::clicked, this, &ProgramDialog::CloseDialog);
    // Ours, not the form's: above the buttons, selectable so it can be copied.
    m_checksum = new QLabel(this);
    m_checksum->setObjectName(QStringLiteral("lblChecksum"));
    m_checksum->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_ui->layout->insertWidget(m_ui->layout->count() - 1, m_checksum);
}

ProgramDialog::~ProgramDialog() = default;

QLineEdit* ProgramDialog::Field(int n) const {
    switch (n) {
    case 1:
        return m_ui->Text1;
    case 2:
        return m_ui->Text2;
    case 3:
        return m_ui->Text3;
    case 4:
        return m_ui->Text4;
    case 5:
        return m_ui->Text5;
    case 6:
        return m_ui->Text6;
    default:
        return nullptr;
    }
}

void ProgramDialog::PrepareFields() {
    // A freshly loaded dialog: the defaults of the memory map.
    m_ui->Text1->setText(QStringLiteral("0A0000"));
    m_ui->Text2->setText(QStringLiteral("1FFFFF"));
    m_ui->Text3->setText(QStringLiteral("000000"));
    m_ui->Text4->setText(QStringLiteral("15FFFF"));
    m_ui->Text5->clear();
    m_ui->Text6->setText(QStringLiteral("000000"));
    m_ui->Frame2->hide();
}

void ProgramDialog::Fill(const ProgramProposal& p) {
    m_textData = !p.editable;
    m_ui->Text5->setText(p.FormatText);
    // Filling is not an edit: the Device Start rule runs only on the operator's changes, so the
    // proposed Device End stands as proposed.
    m_ui->Text1->setText(p.DeviceStart);
    m_ui->Text2->setText(p.DeviceEnd);
    m_ui->Text4->setText(p.BufferEnd);
    m_ui->Text1->setStyleSheet(p.editable ? kWhite : kGrey);
    for (QLineEdit* f : {m_ui->Text1, m_ui->Text2, m_ui->Text3, m_ui->Text4})
        f->setEnabled(p.editable);
}

void ProgramDialog::ShowChecksum() {
    const QByteArray bytes = m_ctx.app.TransportType == Transport::ETHERNET
                                 ? NetworkProgramBytes(m_ctx.buffer)
                                 : SerialProgramBytes(Job(), m_ctx.buffer);
    m_checksum->setText(
        QStringLiteral("SHA-256: %1 (%2 bytes)").arg(Sha256Hex(bytes)).arg(bytes.size()));
}

void ProgramDialog::ShowDialog() {
    ShowChecksum();
    if (!isVisible())
        CentreOnScreen(*this);
    show();
    raise();
    activateWindow();
}

ProgramJob ProgramDialog::Job() const {
    ProgramJob job;
    job.BufferFormat = m_ctx.buffer.BufferFormat;
    job.DeviceStart = m_ui->Text1->text();
    job.DeviceEnd = m_ui->Text2->text();
    job.BufferStart = m_ui->Text3->text();
    job.BufferEnd = m_ui->Text4->text();
    job.FilePath = m_ctx.app.LoadedPathLower;
    job.TransferMode = m_ctx.app.TransferMode;
    job.FastImageKind = m_ctx.buffer.FastImageKind;
    job.ImageNumber = m_ctx.buffer.ImageNumber;
    return job;
}

void ProgramDialog::Run() {
    if (OnRun)
        OnRun(Job());
    m_ctx.host.Timer3().SetEnabled(false);
}

void ProgramDialog::CloseDialog() {
    hide();
    MainHost& host = m_ctx.host;
    host.ShowMainWindow(true);
    m_ctx.app.BusyFlag = false;
    host.SetCommandEnabled(QStringLiteral("SendHexFile"), true);
    host.SetCommandEnabled(QStringLiteral("ClearBuffer"), true);
    host.SetCommandEnabled(QStringLiteral("mnuAbout"), true);
}

void ProgramDialog::closeEvent(QCloseEvent* event) {
    // The close box is the Close button: the main window must come back with its commands.
    if (m_ctx.app.BusyFlag) {
        event->ignore();
        return;
    }
    CloseDialog();
    event->accept();
}

void ProgramDialog::DeviceStartEdited(bool again) {
    if (m_textData)
        return;
    const std::optional<qint64> start = HexValue(m_ui->Text1->text());
    const std::optional<qint64> bufferEnd = HexValue(m_ui->Text4->text());
    const std::optional<qint64> bufferStart = HexValue(m_ui->Text3->text());
    if (!start || !bufferEnd || !bufferStart)
        return; // an empty Device Start has no end yet; Device End keeps its text
    if (const std::optional<qint64> end = DeviceEndFor(*start, *bufferStart, *bufferEnd)) {
        m_ui->Text2->setText(SixHex(*end));
        return;
    }
    if (again)
        return; // the proposed start is itself out of range: say it once, never loop
    m_ctx.services.dialogs.Message(QStringLiteral("Out Range!"), kAppTitle, MsgIcon::Exclamation,
                                   MsgButtons::Ok);
    const ProgrammerBuffer& buffer = m_ctx.buffer;
    m_ui->Text1->setText(buffer.HeaderLength != 0 ? SixHex(buffer.HeaderStart)
                                                  : QStringLiteral("0A0000"));
    DeviceStartEdited(true);
    m_ui->Text1->setSelection(0, 6);
    m_ui->Text1->setFocus();
}

bool ProgramDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->Text1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Only a printable character that is not a hexadecimal figure is held back. Editing and
        // focus keys (Backspace, Delete, Tab, arrows) and shortcuts (Ctrl+A, Ctrl+V) work as in
        // any field, so an address can be corrected without retyping all of it.
        const bool shortcut =
            key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (!shortcut && !text.isEmpty() && text.at(0).isPrint()) {
            const char16_t c = text.at(0).unicode();
            if (!IsHex(c))
                return true;
            if (c >= u'a' && c <= u'f') {
                QKeyEvent upper(QEvent::KeyPress, key->key(), key->modifiers(), text.toUpper());
                QCoreApplication::sendEvent(m_ui->Text1, &upper);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool ProgramDialog::event(QEvent* event) {
    // Until Run or Close the dialog stays in front of the main window, but not of a box it
    // opened itself ("number false!", "Out Range!"): raised over the box it would hide the very
    // message the operator has to answer.
    if (event->type() == QEvent::WindowDeactivate && !m_ctx.app.BusyFlag)
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && !m_ctx.app.BusyFlag && !QApplication::activeModalWidget())
                raise();
        });
    return QWidget::event(event);
}
