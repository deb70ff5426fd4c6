// SlotRecorder: everything the special mode's batch reports, kept per slot; and the batch's usual
// three files.
#pragma once

#include "Patterns.h"
#include "net/SpecialBatch.h"

#include <QList>
#include <QStringList>

#include <array>
#include <functional>

/// The three kinds with their usual start addresses and labels; the main and bitmap images of
/// the sizes asked for.
inline BatchFiles AllThree(int mainSize = 524288, int bitmapSize = 100000) {
    BatchFiles f;
    f.KindSelected = {true, true, true};
    f.MainImage = Pattern(mainSize, 1);
    f.ImageNumber = 1;
    f.MainLabel = QStringLiteral("main.hex");
    f.ConstImage = Pattern(65536, 2);
    f.ConstStartText = QStringLiteral("090000");
    f.ConstLabel = QStringLiteral("set.txb");
    f.BitmapImage = Pattern(bitmapSize, 3);
    f.BitmapStartText = QStringLiteral("0A0000");
    f.BitmapLabel = QStringLiteral("font.bin");
    return f;
}

/// A SlotReport that records every report per slot (index 1 to 10), each round and each connect
/// with the time `now` gives (simulated or real milliseconds).
struct SlotRecorder : SlotReport {
    struct Round {
        bool ok = false;
        QString why;
        qint64 atMs = 0;
    };

    explicit SlotRecorder(std::function<qint64()> now = [] { return qint64(0); })
        : m_now(std::move(now)) {}

    void SlotStatus(int slot, const QString& text) override { statuses[slot] << text; }
    void SlotProgress(int slot, qint64 v, qint64 m) override {
        value[slot] = v;
        maximum[slot] = m;
    }
    void SlotTimes(int slot, const QString& used, const QString& remain,
                   const QString& speed) override {
        times[slot] = QStringList{used, remain, speed};
    }
    void SlotState(int slot, int state) override {
        if (state == SlotStates::Connecting)
            connectsAtMs[slot] << m_now();
    }
    void SlotStored(int slot, const QString& name, qint64 bytes, qint64) override {
        stored[slot] << QStringLiteral("%1 %2").arg(name).arg(bytes);
    }
    void SlotRoundEnded(int slot, bool ok, const QString& why) override {
        rounds[slot] << Round{ok, why, m_now()};
        if (onRound)
            onRound();
    }

    int OkRounds(int slot) const { return Count(slot, true); }
    int FailedRounds(int slot) const { return Count(slot, false); }
    int Connects(int slot) const { return int(connectsAtMs[slot].size()); }
    /// Why the slot's last round ended ("" before its first).
    QString LastWhy(int slot) const {
        return rounds[slot].isEmpty() ? QString() : rounds[slot].last().why;
    }

    std::array<QStringList, 11> statuses;
    std::array<qint64, 11> value{};
    std::array<qint64, 11> maximum{};
    std::array<QStringList, 11> times;
    std::array<QList<qint64>, 11> connectsAtMs;
    std::array<QStringList, 11> stored;
    std::array<QList<Round>, 11> rounds;
    std::function<void()> onRound;

private:
    int Count(int slot, bool ok) const {
        int n = 0;
        for (const Round& r : rounds[slot])
            n += r.ok == ok ? 1 : 0;
        return n;
    }

    std::function<qint64()> m_now;
};
