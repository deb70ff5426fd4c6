// ReadDialog: defaults, hexadecimal and range checks, Run and Close of the read dialog.
#include "ReadDialog.h"

#include "core/MainHost.h"
#include "core/Texts.h"
#include "image/AddressText.h"
#include "ui_frmRead.h"

#include <QCloseEvent>
#include <QTimer>

ReadDialog::ReadDialog(MainHost& host, std::function<void()> beep, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmRead>()), m_host(host),
      m_beep(std::move(beep)) {
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    for (QLineEdit* field : {m_ui->Text1, m_ui->Text2}) {
        field->installEventFilter(this);
        connect(field, &QLineEdit::textChanged, this, [this, field] { CheckNumber(field); });
    }
    connect(m_ui->Command1, &QPushButton::clicked, this, [this] {
        if (OnRun)
            OnRun(m_ui->Text1->text(), m_ui->Text2->text());
    });
    connect(m_ui->Command2, &QPushButton::clicked, this, [this] {
        if (OnClose)
            OnClose();
    });
}

ReadDialog::~ReadDialog() = default;

QLineEdit* ReadDialog::Field(int n) const {
    QLineEdit* fields[] = {m_ui->Text1, m_ui->Text2, m_ui->Text3,
                           m_ui->Text4, m_ui->Text5, m_ui->Text6};
    return n >= 1 && n <= 6 ? fields[n - 1] : nullptr;
}

void ReadDialog::Refuse(QLineEdit* field, const QString& message, bool selectAll) {
    if (m_beep)
        m_beep();
    m_host.Timer2().Restart();
    m_host.SetStatus(kStatusPrefix + message);
    // Give the focus back once the focus change under way is over; a second field refused on
    // the way must not start a ping-pong.
    m_refocusing = true;
    // Leaving the field clears its selection, so the whole value is selected only once the
    // focus is back.
    QTimer::singleShot(0, this, [this, field, selectAll] {
        field->setFocus();
        if (selectAll)
            field->setSelection(0, 6);
        m_refocusing = false;
    });
}

void ReadDialog::CheckNumber(QLineEdit* field) {
    const QString text = field->text();
    if (!text.isEmpty() && !HexValue(text))
        Refuse(field, QStringLiteral("number false!"));
}

void ReadDialog::CheckRange(QLineEdit* field) {
    field->setText((QStringLiteral("000000") + field->text().toUpper()).right(6));
    const ReadBound bound = field == m_ui->Text1 ? ReadBound::Start : ReadBound::End;
    if (CheckReadBound(bound, field->text()) != ReadBoundFault::None)
        Refuse(field, QStringLiteral("Out Range!"), true);
}

bool ReadDialog::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::FocusOut && !m_refocusing &&
        (watched == m_ui->Text1 || watched == m_ui->Text2))
        CheckRange(static_cast<QLineEdit*>(watched));
    return QDialog::eventFilter(watched, e);
}

void ReadDialog::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (OnClose)
        OnClose();
}

void ReadDialog::reject() {
    if (OnClose)
        OnClose();
}
