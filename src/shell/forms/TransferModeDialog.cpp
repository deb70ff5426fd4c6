// TransferModeDialog: the transfer-mode dialog frmSelect: Fast or Standard for a network load.
#include "TransferModeDialog.h"

#include "ui_frmSelect.h"

#include <QPushButton>

TransferModeDialog::TransferModeDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmSelect>()) {
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    connect(m_ui->cmdOk, &QPushButton::clicked, this, &QDialog::accept);
}
TransferModeDialog::~TransferModeDialog() = default;

SendMode TransferModeDialog::TransferMode() const {
    return m_ui->Op1_0->isChecked() ? SendMode::Fast : SendMode::Standard;
}
