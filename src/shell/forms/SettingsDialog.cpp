// SettingsDialog: filling the lists, the mode options, and OK.
#include "SettingsDialog.h"

#include "ui_frmSet.h"

#include "platform/widgets/Centre.h"

namespace {

// Shows `value` in `box`; a value no entry holds (stored by another tool) is added at the end,
// so the dialog shows what is in force and OK keeps it.
void Select(QComboBox* box, const QString& value) {
    if (value.isEmpty())
        return;
    int i = box->findText(value);
    if (i < 0) {
        box->addItem(value);
        i = box->count() - 1;
    }
    box->setCurrentIndex(i);
}

} // namespace

SettingsDialog::SettingsDialog(const SettingsView& view,
                               std::function<bool(const SettingsChoice&)> apply,
                               std::function<QString(int)> deviceFor, const QStringList& devices,
                               QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmSet>()), m_apply(std::move(apply)),
      m_deviceFor(std::move(deviceFor)) {
    m_ui->setupUi(this);

    for (int k = 1; k <= PortEntries().size(); ++k)
        m_ui->cboPort->addItem(PortEntries()[k - 1], k);
    m_ui->cboSpeed->addItems(SpeedEntries());
    m_ui->cboDataBits->addItems(DataBitsEntries());
    m_ui->cboParity->addItems(ParityEntries());
    m_ui->cboStopBits->addItems(StopBitsEntries());
    m_ui->cboDevice->addItems(devices);

    Select(m_ui->cboSpeed, view.baud);
    Select(m_ui->cboParity, view.parity);
    Select(m_ui->cboDataBits, view.dataBits);
    Select(m_ui->cboStopBits, view.stopBits);
    int port = m_ui->cboPort->findData(view.portNumber);
    if (port < 0) {
        m_ui->cboPort->addItem(QStringLiteral("Com%1").arg(view.portNumber), view.portNumber);
        port = m_ui->cboPort->count() - 1;
    }
    m_ui->cboPort->setCurrentIndex(port);
    ShowDevice();

    (view.rs232 ? m_ui->Option1 : m_ui->Option2)->setChecked(true);
    m_ui->cboPort->setEnabled(view.rs232);
    m_ui->cboDevice->setEnabled(view.rs232);
    m_ui->fraMode->setEnabled(view.modeEnabled);

    connect(m_ui->Option1, &QRadioButton::toggled, this, [this](bool rs232) {
        m_ui->cboPort->setEnabled(rs232);
        m_ui->cboDevice->setEnabled(rs232);
    });
    connect(m_ui->cboPort, &QComboBox::currentIndexChanged, this, [this] { ShowDevice(); });
    connect(m_ui->cmdOK, &QPushButton::clicked, this, [this] { Ok(); });
    connect(m_ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    adjustSize();
    CentreOnScreen(*this);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::ShowDevice() {
    m_shownDevice = m_deviceFor ? m_deviceFor(m_ui->cboPort->currentData().toInt()) : QString();
    m_ui->cboDevice->setCurrentText(m_shownDevice);
}

SettingsChoice SettingsDialog::Choice() const {
    SettingsChoice c;
    c.rs232 = m_ui->Option1->isChecked();
    c.baud = m_ui->cboSpeed->currentText();
    c.parity = m_ui->cboParity->currentText();
    c.dataBits = m_ui->cboDataBits->currentText();
    c.stopBits = m_ui->cboStopBits->currentText();
    c.portNumber = m_ui->cboPort->currentData().toInt();
    const QString device = m_ui->cboDevice->currentText().trimmed();
    // Only a device the operator changed is handed on; otherwise the port keeps its own.
    c.device = device == m_shownDevice ? QString() : device;
    return c;
}

void SettingsDialog::Ok() {
    if (m_apply && !m_apply(Choice()))
        return; // the port refused: stay open for another try
    accept();
}
