// DumpView: a fixed-width, read-only text window.
#include "DumpView.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

DumpView::DumpView(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmDump"));
    setWindowTitle(QStringLiteral("Buffer"));
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("txtDump"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("cmdClose"));
    // Close only hides the dialog, so the widget and its text survive for the next SetDump.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(close, 0, Qt::AlignRight);
    // Takes the 900 by 480 size from the sizeHint override.
    resize(sizeHint());
}

void DumpView::SetDump(const QString& text) {
    // The dump's rows end in CR LF; the view wants plain line breaks.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_text->setPlainText(shown);
}

// Returns the shown text, whose rows end in plain line breaks rather than the CR LF that SetDump
// received.
QString DumpView::Dump() const {
    return m_text->toPlainText();
}
