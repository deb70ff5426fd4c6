// DumpView: the read-only window that shows the buffer's dump after a read.
#pragma once

#include <QDialog>

class QPlainTextEdit;

/// Shows a dump of 16-bit words in a fixed-width font; the operator can read, select and copy it.
class DumpView : public QDialog {
    Q_OBJECT
public:
    explicit DumpView(QWidget* parent = nullptr);
    void SetDump(const QString& text);
    QString Dump() const;
    QSize sizeHint() const override { return {900, 480}; }

private:
    QPlainTextEdit* m_text;
};
