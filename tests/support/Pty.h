// Pty: a pseudo-terminal pair, the real serial device of the tests.
#pragma once

#include <QString>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

/// A pseudo-terminal pair in raw mode; the test plays the scale on the master side.
struct Pty {
    int master = -1;
    QString slavePath;
    Pty() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
        slavePath = QString::fromLocal8Bit(name);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (master >= 0)
            ::close(master);
    }
    QByteArray Read() {
        QByteArray out;
        char buf[512];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            out.append(buf, n);
        return out;
    }
    void Write(const QByteArray& b) {
        QVERIFY(::write(master, b.constData(), b.size()) == b.size());
    }
};
