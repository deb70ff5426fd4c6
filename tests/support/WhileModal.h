// WhileModal: lets a test work on a modal dialog while the dialog's own event loop holds the
// command that opened it.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>

/// Runs `act` on the next modal dialog once it is shown. Make it before the command that opens
/// the dialog and ask Done() after that command:
///
///     WhileModal<AboutDialog> about([&](AboutDialog& d) { ... });
///     window.Command("mnuAbout")->trigger();
///     QVERIFY2(about.Done(), about.Why());
///
/// Nothing is left waiting on a dialog that nobody answers: one that `act` leaves open (a check
/// in it failed, say) is closed after `act`, and so is a modal dialog of another type, which
/// fails Done(). When no modal dialog comes up within `boundMs` (real time: the dialog runs Qt's
/// own loop), Done() is false and Why() says so.
template <typename T = QDialog> class WhileModal {
public:
    explicit WhileModal(std::function<void(T&)> act, int boundMs = 10'000)
        : m_act(std::move(act)), m_boundMs(boundMs), m_deadline(boundMs),
          m_before(QApplication::activeModalWidget()) {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
        m_poll.start(0); // the first look comes as soon as the dialog's loop runs
    }
    WhileModal(const WhileModal&) = delete;
    WhileModal& operator=(const WhileModal&) = delete;

    /// Whether `act` ran on a dialog of type T; waits for one up to the bound.
    [[nodiscard]] bool Done() {
        if (m_state == State::Waiting &&
            !QTest::qWaitFor([this] { return m_state != State::Waiting; },
                             int(m_deadline.remainingTime())))
            GiveUp();
        return m_state == State::Ran;
    }

    /// For a command that must open nothing: runs what is pending, without waiting for more, and
    /// tells whether no modal dialog came up. Stops watching.
    [[nodiscard]] bool NoneShown() {
        QTest::qWait(0);
        if (m_state == State::Waiting)
            GiveUp();
        return !m_seen;
    }

    /// Why Done() is false.
    const char* Why() const { return m_why.constData(); }

private:
    enum class State { Waiting, Ran, Failed };

    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_before) {
            if (m_deadline.hasExpired())
                GiveUp();
            else
                m_poll.setInterval(10);
            return;
        }
        m_poll.stop();
        m_seen = true;
        QPointer<QWidget> shown(modal);
        if (T* dialog = qobject_cast<T*>(modal)) {
            m_act(*dialog);
            m_state = State::Ran;
        } else {
            m_why = QStringLiteral("expected a modal %1, got %2 \"%3\"")
                        .arg(QLatin1String(T::staticMetaObject.className()),
                             QLatin1String(modal->metaObject()->className()), modal->windowTitle())
                        .toUtf8();
            m_state = State::Failed;
        }
        if (shown && shown->isVisible())
            Close(*shown);
    }

    static void Close(QWidget& modal) {
        auto* dialog = qobject_cast<QDialog*>(&modal);
        if (!dialog) {
            modal.close();
            return;
        }
        dialog->reject();
        if (dialog->isVisible()) // a dialog that refuses to be cancelled
            dialog->done(QDialog::Rejected);
    }

    void GiveUp() {
        m_poll.stop();
        m_state = State::Failed;
        m_why = QByteArray("no modal ") + T::staticMetaObject.className() + " came up within " +
                QByteArray::number(m_boundMs) + " ms";
    }

    std::function<void(T&)> m_act;
    int m_boundMs;
    QDeadlineTimer m_deadline;
    QPointer<QWidget> m_before; ///< a modal dialog already up when we started is not ours
    QTimer m_poll;
    State m_state = State::Waiting;
    bool m_seen = false;
    QByteArray m_why;
};
