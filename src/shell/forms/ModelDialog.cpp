// ModelDialog: the model dialog frmSelect1 ("Select model:") shown at start.
#include "ModelDialog.h"

#include "ui_frmSelect1.h"

#include <QPushButton>

ModelDialog::ModelDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmSelect1>()) {
    m_ui->setupUi(this);
    // OK and Cancel only close the dialog; the caller reads ModelIndex afterwards.
    connect(m_ui->cmdOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}
ModelDialog::~ModelDialog() = default;

// The radio buttons are checked in order: Op1_0 gives TX300, Op1_1 gives KD20, and any other state
// gives KD30.
Model ModelDialog::ModelIndex() const {
    if (m_ui->Op1_0->isChecked())
        return Model::TX300;
    return m_ui->Op1_1->isChecked() ? Model::KD20 : Model::KD30;
}
