// ProgressForm: the small progress window Form1 of long file operations.
#pragma once

#include "core/MainHost.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class Form1;
}

/// Stays in front of every other window while its timer runs.
class ProgressForm : public QWidget, public ProgressWindow {
    Q_OBJECT
public:
    /// `keepInFront` tells whether the operation that shows it is still running.
    explicit ProgressForm(std::function<bool()> keepInFront);
    ~ProgressForm() override;

    void SetMaximum(int max) override;
    int Maximum() const override;
    void SetValue(int value) override;
    int Value() const override;
    void SetCaption(const QString& caption) override { setWindowTitle(caption); }
    QString Caption() const override { return windowTitle(); }
    void Show() override;
    void Hide() override { hide(); }
    bool IsShown() const override { return isVisible(); }

protected:
    bool event(QEvent* e) override;

private:
    std::unique_ptr<Ui::Form1> m_ui;
    std::function<bool()> m_keepInFront;
};
