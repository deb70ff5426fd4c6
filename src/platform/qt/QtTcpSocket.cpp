// QtTcpSocket: events of QTcpSocket / QTcpServer turned into the program's socket events.
#include "QtTcpSocket.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QSet>
#include <QTimer>

#include <sys/socket.h>

#include <utility>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace {
// Incoming connections wait here, by request id, until a socket accepts them.
QHash<qintptr, QPointer<QTcpSocket>>& Pending() {
    static QHash<qintptr, QPointer<QTcpSocket>> pending;
    return pending;
}
qintptr g_nextRequest = 1;
constexpr int kDataSendBuffer = 128 * 1024;
// Connections closing in order, kept until their peer ends them. The process may end first: the
// system then closes them, and the set, never freed, keeps them reachable for leak checkers.
QSet<QTcpSocket*>& ClosingInOrder() {
    static auto* closing = new QSet<QTcpSocket*>;
    return *closing;
}

// Deletes a socket or listener we are done with on the next pass of the event loop. deleteLater
// alone would wait until control is back below the loop level it was called at, and a batch runs
// in one long loop of its own (the CLI's, or inside the Start press): every closed connection and
// listener of every round, descriptor included, would be kept until the batch ends. Our handlers
// never run a loop of their own, so the object is off the stack by the time this runs. The
// deleteLater stays as well: whatever the loop has not reached when the process ends is still
// held by its pending event, as before.
void DeleteSoon(QObject* object) {
    object->deleteLater();
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [p = QPointer<QObject>(object)] { delete p.data(); }, Qt::QueuedConnection);
}

// With a linger of zero the system answers the descriptor's close with a reset, dropping what it
// still holds, instead of delivering that and then ending the connection normally.
void SetLingerZero(QTcpSocket* socket) {
    const qintptr fd = socket->socketDescriptor();
    if (fd == -1)
        return;
    const linger reset{1, 0};
    ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

void Reset(QTcpSocket* socket) {
    SetLingerZero(socket);
    socket->abort();
    DeleteSoon(socket);
}

// The end of the data after what is queued, while the descriptor stays open.
void ShutdownWrite(QTcpSocket* socket) {
    const qintptr fd = socket->socketDescriptor();
    if (fd != -1)
        ::shutdown(static_cast<int>(fd), SHUT_WR);
}
} // namespace

QtTcpSocket::~QtTcpSocket() {
    Close();
}

void QtTcpSocket::Attach(QTcpSocket* socket) {
    m_socket = socket;
    m_queued = m_sent = 0;
    m_finishPending = false;
    QObject::connect(socket, &QTcpSocket::connected, socket, [this] {
        if (OnConnected)
            OnConnected();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] {
        if (OnDataArrival && m_socket)
            OnDataArrival(m_socket->bytesAvailable());
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] {
        if (OnClosed)
            OnClosed();
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this](qint64 n) {
        m_sent += n;
        const qint64 remaining = qMax<qint64>(0, m_queued - m_sent);
        if (OnSendProgress)
            OnSendProgress(n, remaining);
        if (m_finishPending && m_socket && m_socket->bytesToWrite() == 0)
            ShutDownSending();
        if (remaining == 0) {
            m_queued = m_sent = 0;
            if (OnSendComplete)
                OnSendComplete();
        }
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                     [this](QAbstractSocket::SocketError e) {
                         if (e == QAbstractSocket::RemoteHostClosedError)
                             return; // reported as closed
                         if (OnError && m_socket)
                             OnError(m_socket->errorString());
                     });
}

void QtTcpSocket::Connect(const QString& host, int port) {
    Close();
    auto* socket = new QTcpSocket();
    // A command is a line that waits for its reply: with Nagle's delay on, one written while the
    // scale has not yet acknowledged the last (its acknowledgement held back in turn) waits for
    // that acknowledgement, tens of milliseconds on every step. Set before anything hears of the
    // connection, which may send at once.
    QObject::connect(socket, &QTcpSocket::connected, socket,
                     [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    Attach(socket);
    // A scale sits on the local network: no proxy, and no asking the system for one (a lookup
    // thread and a parse of the services file before the first byte).
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->connectToHost(host, static_cast<quint16>(port));
}

bool QtTcpSocket::Listen() {
    DropConnection();
    const QHostAddress address =
        m_bindAddress.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(m_bindAddress);
    // Closing a fixed port between files and listening on it again lets any connection made
    // meanwhile take the number: keep the listener instead.
    if (m_server && m_server->isListening() && m_bindPort != 0 &&
        m_server->serverPort() == m_bindPort && m_server->serverAddress() == address)
        return true;
    CloseServer();
    m_listenError.clear();
    m_server = new QTcpServer();
    QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
        while (m_server && m_server->hasPendingConnections()) {
            QTcpSocket* incoming = m_server->nextPendingConnection();
            incoming->setParent(nullptr);
            const qintptr id = g_nextRequest++;
            Pending().insert(id, incoming);
            if (OnConnectionRequest)
                OnConnectionRequest(id);
            // Nobody took it: refuse it rather than leave it open.
            Refuse(id);
        }
    });
    m_server->setProxy(QNetworkProxy::NoProxy);
    if (m_server->listen(address, static_cast<quint16>(m_bindPort)))
        return true;
    m_listenError = m_server->errorString();
    return false;
}

int QtTcpSocket::LocalPort() const {
    if (m_server)
        return m_server->serverPort();
    if (m_socket)
        return m_socket->localPort();
    return 0;
}

QString QtTcpSocket::FirstLocalAddress() {
    for (const QNetworkInterface& itf : QNetworkInterface::allInterfaces()) {
        const auto flags = itf.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : itf.addressEntries()) {
            const QHostAddress a = entry.ip();
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
                return a.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

LocalInterfaceList QtTcpSocket::Interfaces() const {
    LocalInterfaceList list;
    for (const QNetworkInterface& itf : QNetworkInterface::allInterfaces()) {
        const auto flags = itf.flags();
        LocalInterface one;
        one.Name = itf.name();
        one.Up = (flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning);
        one.Loopback = flags & QNetworkInterface::IsLoopBack;
        for (const QNetworkAddressEntry& entry : itf.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                one.Addresses << entry.ip().toString();
        list << one;
    }
    return list;
}

QString QtTcpSocket::LocalAddress() const {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        return m_socket->localAddress().toString();
    return FirstLocalAddress();
}

void QtTcpSocket::Accept(qintptr requestId) {
    QPointer<QTcpSocket> incoming = Pending().take(requestId);
    if (!incoming)
        return;
    DropConnection();
    // A file goes out on an accepted connection. Left to itself the system buffers megabytes, so
    // the whole file counts as sent at once: the progress display would have nothing to show
    // while a slow scale still reads. A small send buffer keeps "sent" close to "taken".
    incoming->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kDataSendBuffer);
    // The file's last segment is mostly a short one: it goes out at once rather than after the
    // acknowledgement of the one before, which the scale may hold back.
    incoming->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A file must never end in order unless it was all handed over: should the process end
    // before it is (a signal, a crash), the system resets the connection rather than send what it
    // holds and end it as if the file were whole.
    SetLingerZero(incoming.data());
    Attach(incoming.data());
}

bool QtTcpSocket::IsClosed() const {
    if (m_socket)
        return m_socket->state() == QAbstractSocket::UnconnectedState;
    return !m_server || !m_server->isListening();
}

void QtTcpSocket::Send(const QByteArray& bytes) {
    if (!m_socket)
        return;
    m_queued += bytes.size();
    m_socket->write(bytes);
    // Hand what the system takes to it now rather than on the next pass of the event loop: a
    // command goes out at once, and a large send starts while the caller begins its wait.
    m_socket->flush();
}

QString QtTcpSocket::Receive() {
    if (!m_socket)
        return {};
    return QString::fromLatin1(m_socket->readAll());
}

void QtTcpSocket::Close() {
    DropConnection();
    CloseServer();
}

void QtTcpSocket::DropConnection() {
    if (!m_socket)
        return;
    QTcpSocket* s = m_socket;
    m_socket = nullptr;
    m_finishPending = false;
    QObject::disconnect(s, nullptr, nullptr, nullptr);
    CloseInOrder(s);
}

void QtTcpSocket::CloseServer() {
    if (!m_server)
        return;
    QTcpServer* s = m_server;
    m_server = nullptr;
    s->close();
    DeleteSoon(s);
}

QString QtTcpSocket::PeerAddress() const {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return {};
    return m_socket->peerAddress().toString();
}

QString QtTcpSocket::RequestPeerAddress(qintptr requestId) const {
    const QPointer<QTcpSocket> incoming = Pending().value(requestId);
    return incoming ? incoming->peerAddress().toString() : QString();
}

void QtTcpSocket::Refuse(qintptr requestId) {
    if (auto incoming = Pending().take(requestId)) {
        incoming->abort();
        DeleteSoon(incoming);
    }
}

void QtTcpSocket::FinishSending() {
    if (!m_socket)
        return;
    m_socket->flush();
    if (m_socket->bytesToWrite() > 0)
        m_finishPending = true; // once Qt has handed the rest to the system
    else
        ShutDownSending();
}

void QtTcpSocket::ShutDownSending() {
    m_finishPending = false;
#ifdef Q_OS_UNIX
    // A half close: the peer reads the end of the file while the descriptor stays ours, so the
    // system's queue for it can still be read.
    if (m_socket->socketDescriptor() != -1)
        ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
#else
    DropConnection();
#endif
}

qint64 QtTcpSocket::UnsentBytes() const {
    if (!m_socket)
        return 0;
    qint64 held = m_socket->bytesToWrite();
#ifdef Q_OS_LINUX
    int queued = 0;
    if (m_socket->socketDescriptor() != -1 &&
        ::ioctl(static_cast<int>(m_socket->socketDescriptor()), SIOCOUTQ, &queued) == 0)
        held += queued;
#endif
    return held;
}

void QtTcpSocket::CloseInOrder(QTcpSocket* s) {
    if (s->state() != QAbstractSocket::ConnectedState) {
        s->abort();
        DeleteSoon(s);
        return;
    }
    // What was queued still goes out (a stored file must arrive whole), then the end. The
    // descriptor stays open until the peer ends the connection too: until then an Abort can still
    // withdraw a file whose tail sits in the system's buffers, which a descriptor already closed
    // would deliver and end normally whatever happened to this process.
    ClosingInOrder().insert(s);
    QObject::connect(s, &QObject::destroyed, [s] { ClosingInOrder().remove(s); });
    QObject::connect(s, &QTcpSocket::disconnected, s, [s] { DeleteSoon(s); });
    QObject::connect(s, &QTcpSocket::errorOccurred, s, [s] { DeleteSoon(s); });
    QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
    // A peer that stopped reading would hold it for ever.
    auto* bound = new QTimer(s);
    bound->setSingleShot(true);
    QObject::connect(bound, &QTimer::timeout, s, [s] { Reset(s); });
    bound->start(m_closeBoundMs);
    if (s->bytesToWrite() == 0) {
        ShutdownWrite(s);
    } else {
        QObject::connect(s, &QTcpSocket::bytesWritten, s, [s] {
            if (s->bytesToWrite() == 0)
                ShutdownWrite(s);
        });
    }
    m_closing.removeAll(nullptr);
    m_closing.append(s);
}

void QtTcpSocket::Abort() {
    for (const QPointer<QTcpSocket>& s : std::exchange(m_closing, {}))
        if (s)
            Reset(s);
    if (m_socket) {
        QTcpSocket* s = m_socket;
        m_socket = nullptr;
        QObject::disconnect(s, nullptr, nullptr, nullptr);
        Reset(s);
    }
    m_finishPending = false;
    CloseServer();
}

int QtTcpSocket::ClosesUnderWay() {
    return int(ClosingInOrder().size());
}
