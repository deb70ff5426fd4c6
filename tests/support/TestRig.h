// TestRig: a whole platform of doubles on simulated time, ready to hand to the program's parts.
#pragma once

#include "Fakes.h"
#include "platform/LoggingDialogs.h"
#include "platform/Platform.h"
#include "platform/SessionLog.h"

/// One platform for a test: simulated loop and clock, in-memory settings, scripted dialogs, a fake
/// serial port, fake sockets reporting `localAddress`, and a session log kept in memory.
struct TestRig {
    explicit TestRig(const QDateTime& start = QDateTime(QDate(2026, 3, 2), QTime(9, 0)))
        : loop(start) {}

    SimLoop loop;
    MemorySettingsStore settings;
    ScriptedDialogs dialogs;
    FakeSerialPort serial{loop};
    SessionLog log{loop, QString()};
    LoggingDialogs loggedDialogs{dialogs, log};
    QString localAddress = QStringLiteral("10.10.10.5");
    QStringList socketCalls;
    Platform platform{
        loop,     loop,
        settings, loggedDialogs,
        serial,   [this] { return std::make_unique<FakeTcpSocket>(&localAddress, &socketCalls); },
        log};

    void Store(const QString& key, const QString& value) {
        settings.values.insert(
            MemorySettingsStore::Key(QStringLiteral("Flashkit"), QStringLiteral("Property"), key),
            value);
    }
};
