// Fakes: test doubles of the platform services, each keeping a record of what it was asked.
#pragma once

#include "SimLoop.h"
#include "platform/Dialogs.h"
#include "platform/LineSettings.h"
#include "platform/MapSettingsStore.h"
#include "platform/SerialPort.h"
#include "platform/SettingsStore.h"
#include "platform/TcpSocket.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <optional>

/// In-memory settings store; `writes` records every Set in order.
class MemorySettingsStore : public MapSettingsStore {
public:
    void Set(const QString& app, const QString& section, const QString& key,
             const QString& value) override {
        MapSettingsStore::Set(app, section, key, value);
        writes << Key(app, section, key) + '=' + value;
    }
    QStringList writes;
};

/// One message box as it was shown, with the answer it got.
struct ShownBox {
    QString text;
    QString title;
    MsgIcon icon;
    MsgButtons buttons;
    MsgAnswer answer;
    QString details; ///< the detailed text, empty for a plain box
};

/// Answers message boxes and file dialogs from scripts. An unscripted box gets its first button;
/// an unscripted file dialog is cancelled.
class ScriptedDialogs : public Dialogs {
public:
    MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                      MsgButtons buttons) override;
    MsgAnswer MessageWithDetails(const QString& text, const QString& title, MsgIcon icon,
                                 MsgButtons buttons, const QString& details) override;
    std::optional<QString> OpenFile(const FileDialogRequest& request) override;
    std::optional<QString> SaveFile(const FileDialogRequest& request) override;

    QStringList Texts() const;

    QList<MsgAnswer> answers;
    /// Runs while a box is "open" (before it is answered), for example to let time pass.
    std::function<void(const ShownBox&)> whileShown;
    QList<ShownBox> shown;
    QList<std::optional<QString>> openAnswers, saveAnswers;
    QList<FileDialogRequest> openRequests, saveRequests;
};

/// A serial port on simulated time. Written bytes leave the output queue after `msPerByte` each
/// (0: at the next step of the loop) and are then handed to `onSent`, where a simulated scale can
/// answer with Inject. `stuck` keeps everything in the output queue.
class FakeSerialPort : public SerialPort {
public:
    explicit FakeSerialPort(SimLoop& loop) : m_loop(loop) {}

    void SetPortNumber(int n) override { number = n; }
    int PortNumber() const override { return number; }
    QString DeviceOf(int n) const override {
        return devices.value(n, QStringLiteral("/dev/fake%1").arg(n));
    }
    void SetDeviceFor(int n, const QString& path) override {
        if (path.isEmpty())
            devices.remove(n);
        else
            devices.insert(n, path);
    }
    QString SetSettings(const QString& text) override;
    QString Settings() const override { return settings.ToText(); }
    QString Open() override;
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    void Write(const QByteArray& bytes) override;
    int OutCount() const override { return outCount; }
    int InCount() const override { return static_cast<int>(input.size()); }
    void DiscardInput() override { input.clear(); }
    QByteArray ReadAll() override {
        QByteArray all = input;
        input.clear();
        return all;
    }

    /// Bytes arrive from the line now; a receive event follows from the loop.
    void Inject(const QByteArray& bytes);
    /// A line event with `code` follows from the loop.
    void InjectEvent(int code);
    /// The device goes away, as a pulled USB adapter does: the port closes itself and tells
    /// OnVanished from the loop.
    void Vanish(const QString& error);

    int number = 1;
    QMap<int, QString> devices; ///< devices chosen with SetDeviceFor
    LineSettings settings;
    bool open = false;
    QString openError;             ///< Open fails with this text when set
    QMap<int, QString> openErrors; ///< Open of "Com n" fails with this text
    QStringList refusedSettings;   ///< SetSettings refuses these texts
    /// Line settings ("9600,o,7,2") the device behind "Com n" cannot take, as a real driver
    /// refuses them: only once the port is open, whether they are given then or before.
    QMap<int, QStringList> deviceRefuses;
    int msPerByte = 0;
    bool stuck = false;
    int outCount = 0;
    QByteArray written; ///< every byte written, in order
    QByteArray input;
    QStringList settingsGiven; ///< every text handed to SetSettings
    int openCalls = 0;
    std::function<void(const QByteArray&)> onSent;
    /// The device vanishes (Vanish with `vanishError`) once this many bytes were written.
    int vanishAfterBytes = -1;
    QString vanishError = QStringLiteral("The serial port has gone.");

private:
    SimLoop& m_loop;
};

/// A socket that only knows its local address; network tests use the real one on loopback.
class FakeTcpSocket : public TcpSocket {
public:
    /// `address` is read when asked, so a test can change it after the socket exists.
    explicit FakeTcpSocket(const QString* address, QStringList* calls = nullptr)
        : m_address(address), m_calls(calls) {}
    void Connect(const QString& host, int port) override {
        Note(QStringLiteral("Connect %1:%2").arg(host).arg(port));
    }
    void Bind(int port) override { Note(QStringLiteral("Bind %1").arg(port)); }
    bool Listen() override {
        Note(QStringLiteral("Listen"));
        m_closed = false;
        return true;
    }
    int LocalPort() const override { return 4321; }
    QString LocalAddress() const override { return *m_address; }
    LocalInterfaceList Interfaces() const override {
        return interfaces ? *interfaces : TcpSocket::Interfaces();
    }
    void Accept(qintptr) override { Note(QStringLiteral("Accept")); }
    bool IsClosed() const override { return m_closed; }
    void Send(const QByteArray& bytes) override { sent += bytes; }
    QString Receive() override { return {}; }
    void Close() override {
        Note(QStringLiteral("Close"));
        m_closed = true;
    }
    void BindAddress(const QString&) override {}
    QString PeerAddress() const override { return {}; }
    QString RequestPeerAddress(qintptr) const override { return {}; }
    void Refuse(qintptr) override {}
    QString ListenError() const override { return {}; }
    void FinishSending() override {}
    qint64 UnsentBytes() const override { return 0; }
    void Abort() override {
        Note(QStringLiteral("Abort"));
        m_closed = true;
    }
    QByteArray sent;
    /// The machine's interfaces; unset: one, up, with the address.
    std::optional<LocalInterfaceList> interfaces;

private:
    void Note(const QString& call) {
        if (m_calls)
            *m_calls << call;
    }
    const QString* m_address;
    QStringList* m_calls;
    bool m_closed = true;
};
