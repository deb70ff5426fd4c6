// ProgressForm: a topmost tool window with one progress bar.
#include "ProgressForm.h"

#include "ui_Form1.h"

#include <QEvent>
#include <QTimer>

// With no parent, Qt::Tool and WindowStaysOnTopHint make this a free-floating tool window;
// keepInFront is asked again on each deactivation.
ProgressForm::ProgressForm(std::function<bool()> keepInFront)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), m_ui(std::make_unique<Ui::Form1>()),
      m_keepInFront(std::move(keepInFront)) {
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("   "));
}
ProgressForm::~ProgressForm() = default;

void ProgressForm::SetMaximum(int max) {
    m_ui->PrBar1->setMaximum(max);
}
int ProgressForm::Maximum() const {
    return m_ui->PrBar1->maximum();
}
void ProgressForm::SetValue(int value) {
    // Clamps the value to the bar's range, so with a maximum of 100 a value of 130 shows as 100.
    m_ui->PrBar1->setValue(qBound(m_ui->PrBar1->minimum(), value, m_ui->PrBar1->maximum()));
}
int ProgressForm::Value() const {
    return m_ui->PrBar1->value();
}

void ProgressForm::Show() {
    show();
    raise();
}

bool ProgressForm::event(QEvent* e) {
    if (e->type() == QEvent::WindowDeactivate && m_keepInFront && m_keepInFront())
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                raise();
        });
    return QWidget::event(e);
}
