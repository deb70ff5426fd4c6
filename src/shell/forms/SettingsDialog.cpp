// SettingsDialog: filling the lists, the mode options, and OK.
#include "SettingsDialog.h"

#include "ui_frmSet.h"

#include "platform/SerialDeviceModel.h"
#include "platform/widgets/Centre.h"

#include <QHeaderView>
#include <QTreeView>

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
                               std::function<QString(int)> deviceFor, SerialDeviceSource& devices,
                               QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmSet>()), m_apply(std::move(apply)),
      m_deviceFor(std::move(deviceFor)), m_devices(new SerialDeviceModel(devices, this)) {
    m_ui->setupUi(this);

    for (int k = 1; k <= PortEntries().size(); ++k)
        m_ui->cboPort->addItem(PortEntries()[k - 1], k);
    m_ui->cboSpeed->addItems(SpeedEntries());
    m_ui->cboDataBits->addItems(DataBitsEntries());
    m_ui->cboParity->addItems(ParityEntries());
    m_ui->cboStopBits->addItems(StopBitsEntries());
    m_ui->lstDevices->setModel(m_devices);
    m_ui->lstDevices->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ui->lstDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ui->lstDevices->header()->setStretchLastSection(false);
    m_devices->Start();
    DevicesChanged();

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
    m_ui->fraDevices->setEnabled(view.rs232);
    m_ui->fraMode->setEnabled(view.modeEnabled);

    connect(m_ui->Option1, &QRadioButton::toggled, this, [this](bool rs232) {
        m_ui->cboPort->setEnabled(rs232);
        m_ui->cboDevice->setEnabled(rs232);
        m_ui->fraDevices->setEnabled(rs232);
    });
    connect(m_devices, &QAbstractItemModel::modelReset, this, [this] { DevicesChanged(); });
    // Picking a listed device stores its stable name, so the same adapter is found again.
    connect(m_ui->lstDevices, &QAbstractItemView::clicked, this, [this](const QModelIndex& i) {
        m_ui->cboDevice->setCurrentText(i.data(SerialDeviceModel::StableNameRole).toString());
    });
    connect(m_ui->cboDevice, &QComboBox::currentTextChanged, this, [this] { MarkListedDevice(); });
    MarkListedDevice();
    connect(m_ui->cboPort, &QComboBox::currentIndexChanged, this, [this] { ShowDevice(); });
    connect(m_ui->cmdOK, &QPushButton::clicked, this, [this] { Ok(); });
    connect(m_ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    adjustSize();
    CentreOnScreen(*this);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::showEvent(QShowEvent* event) {
    m_devices->Start();
    QDialog::showEvent(event);
}

void SettingsDialog::hideEvent(QHideEvent* event) {
    m_devices->Stop();
    QDialog::hideEvent(event);
}

void SettingsDialog::DevicesChanged() {
    // The box offers the stable names; what the operator typed stays.
    const QString typed = m_ui->cboDevice->currentText();
    const QSignalBlocker quiet(m_ui->cboDevice);
    m_ui->cboDevice->clear();
    for (const SerialDevice& d : m_devices->Devices())
        m_ui->cboDevice->addItem(d.StableName());
    m_ui->cboDevice->setCurrentText(typed);
    // Wide enough to read every column of a few adapters without scrolling sideways, up to a
    // width that still fits a small screen; tall enough for four of them.
    QTreeView* list = m_ui->lstDevices;
    int width = 2 * list->frameWidth();
    const int gap = list->fontMetrics().averageCharWidth() * 2;
    for (int c = 0; c < SerialDeviceModel::Columns; ++c) {
        list->resizeColumnToContents(c);
        list->setColumnWidth(c, list->columnWidth(c) + gap);
        width += list->columnWidth(c);
    }
    list->setMinimumWidth(qMin(width, 1100));
    const int row = list->fontMetrics().height() + 8;
    list->setMinimumHeight(list->header()->sizeHint().height() + 4 * row + 2 * list->frameWidth());
    MarkListedDevice();
}

void SettingsDialog::MarkListedDevice() {
    const int row = m_devices->RowOf(m_ui->cboDevice->currentText().trimmed());
    if (row < 0)
        m_ui->lstDevices->clearSelection();
    else
        m_ui->lstDevices->setCurrentIndex(m_devices->index(row, 0));
}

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
