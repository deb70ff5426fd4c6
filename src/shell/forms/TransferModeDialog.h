// TransferModeDialog: the transfer-mode dialog frmSelect: Fast or Standard for a network load.
#pragma once

#include "core/AppState.h"

#include <QDialog>
#include <memory>

namespace Ui {
class frmSelect;
}

/// Fast or Standard mode for a network load of an S-record file; it has no cancel.
class TransferModeDialog : public QDialog {
    Q_OBJECT
public:
    explicit TransferModeDialog(QWidget* parent = nullptr);
    ~TransferModeDialog() override;
    /// Fast or Standard, as chosen.
    SendMode TransferMode() const;

protected:
    void reject() override {} // Escape and the close box do not leave without a choice

private:
    std::unique_ptr<Ui::frmSelect> m_ui;
};
