// ProgramDialog: the program dialog frmProgram, where the operator checks the range and runs.
#pragma once

#include "image/ProgramJob.h"
#include "image/ProgramPreparation.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class frmProgram;
}

class QLabel;
class QLineEdit;

/// Accepts the six hexadecimal figures of an address: 0-9, a-f and A-F.
bool IsHex(char16_t key);

/// The program dialog. It is filled by ProgramPreparation; Run hands its fields as a ProgramJob to
/// `OnRun` (the transfer), Close returns to the main window.
class ProgramDialog : public QWidget, public ProgramDialogView {
    Q_OBJECT
public:
    ProgramDialog(ImageContext& ctx, QWidget* parent = nullptr);
    ~ProgramDialog() override;

    // ProgramDialogView
    void PrepareFields() override;
    void Fill(const ProgramProposal& proposal) override;
    void ShowDialog() override;

    /// The dialog's fields as a transfer takes them.
    ProgramJob Job() const;
    /// Close (`Command2`): hide, main window back, not busy, commands enabled again.
    void CloseDialog();

    QLineEdit* Field(int n) const; ///< `Text1` .. `Text6`
    /// "SHA-256: ... (N bytes)" of what Run would send, to compare with a release note.
    QLabel* Checksum() const { return m_checksum; }

    /// The transfer started by Run; it may hide and show this dialog itself.
    std::function<void(const ProgramJob&)> OnRun;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Run();
    void DeviceStartEdited(bool again = false);
    void ShowChecksum();

    ImageContext& m_ctx;
    std::unique_ptr<Ui::frmProgram> m_ui;
    bool m_textData = false; ///< the loaded data is text (Motorola or Fast): no range edits
    QLabel* m_checksum = nullptr;
};
