// tst_console: flashkit-cli's console keeps a peer's control characters away from the terminal,
// on its lines and in --json, without changing the text JSON carries.
#include "Console.h"

#include <QJsonDocument>
#include <QtTest>

class ConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void printable_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addRow("plain") << "530 Login incorrect."
                               << "530 Login incorrect.";
        QTest::addRow("colour") << "530 \x1b[31mNo\x1b[0m"
                                << "530 \\x1b[31mNo\\x1b[0m";
        QTest::addRow("title and bell") << "\x1b]0;owned\x07"
                                        << "\\x1b]0;owned\\x07";
        QTest::addRow("carriage return, backspace, NUL")
            << QString("a\rb\bc") + QChar(0) << "a\\x0db\\x08c\\x00";
        QTest::addRow("DEL and C1") << QString("x") + QChar(0x7f) + QChar(0x9b) + "2J"
                                    << "x\\x7f\\x9b2J";
        QTest::addRow("line end and tab kept, Latin-1 kept")
            << QString("a\tb\nc ") + QChar(0xe9) + QChar(0xa0)
            << QString("a\tb\nc ") + QChar(0xe9) + QChar(0xa0);
    }
    void printable() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(Console::Printable(text), shown);
    }

    // The JSON line parses back to the exact text and holds no raw control character.
    void jsonLine_data() { printable_data(); }
    void jsonLine() {
        QFETCH(QString, text);
        const QByteArray line = Console::JsonLine({{QStringLiteral("cause"), text}});
        for (const QChar c : QString::fromUtf8(line))
            QVERIFY2(c.unicode() >= 0x20 && !(c.unicode() >= 0x7f && c.unicode() <= 0x9f),
                     line.constData());
        QJsonParseError error;
        const QJsonDocument back = QJsonDocument::fromJson(line, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(back.object().value(QStringLiteral("cause")).toString(), text);
    }
};

QTEST_GUILESS_MAIN(ConsoleTest)
#include "tst_console.moc"
