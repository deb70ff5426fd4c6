// ModelDialog: the model dialog frmSelect1 ("Select model:") shown at start.
#pragma once

#include "core/AppState.h"

#include <QDialog>
#include <memory>

namespace Ui {
class frmSelect1;
}

/// "Select model:" at start: TX300, KD20 or KD30.
class ModelDialog : public QDialog {
    Q_OBJECT
public:
    explicit ModelDialog(QWidget* parent = nullptr);
    ~ModelDialog() override;
    /// The model chosen.
    Model ModelIndex() const;

private:
    std::unique_ptr<Ui::frmSelect1> m_ui;
};
