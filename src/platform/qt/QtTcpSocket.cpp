// QtTcpSocket: events of QTcpSocket / QTcpServer turned into the program's socket events.
#include "QtTcpSocket.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkInterface>
#include <QNetworkProxy>

namespace {
// Incoming connections wait here, by request id, until a socket accepts them.
QHash<qintptr, QPointer<QTcpSocket>>& Pending() {
    static QHash<qintptr, QPointer<QTcpSocket>> pending;
    return pending;
}
qintptr g_nextRequest = 1;
constexpr int kDataSendBuffer = 128 * 1024;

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
} // namespace

QtTcpSocket::~QtTcpSocket() {
    Close();
}

void QtTcpSocket::Attach(QTcpSocket* socket) {
    m_socket = socket;
    m_queued = m_sent = 0;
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
    Attach(socket);
    // A scale sits on the local network: no proxy, and no asking the system for one (a lookup
    // thread and a parse of the services file before the first byte).
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->connectToHost(host, static_cast<quint16>(port));
}

bool QtTcpSocket::Listen() {
    Close();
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
            if (auto left = Pending().take(id)) {
                left->abort();
                DeleteSoon(left);
            }
        }
    });
    m_server->setProxy(QNetworkProxy::NoProxy);
    return m_server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(m_bindPort));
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

QString QtTcpSocket::LocalAddress() const {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        return m_socket->localAddress().toString();
    return FirstLocalAddress();
}

void QtTcpSocket::Accept(qintptr requestId) {
    QPointer<QTcpSocket> incoming = Pending().take(requestId);
    if (!incoming)
        return;
    Close();
    // A file goes out on an accepted connection. Left to itself the system buffers megabytes, so
    // the whole file counts as sent at once: the progress display would have nothing to show
    // while a slow scale still reads, and the scale's confirmation window would start long
    // before the scale has the data. A small send buffer keeps "sent" close to "taken".
    incoming->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kDataSendBuffer);
    Attach(incoming.data());
}

bool QtTcpSocket::IsClosed() const {
    if (m_server)
        return !m_server->isListening();
    return !m_socket || m_socket->state() == QAbstractSocket::UnconnectedState;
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
    if (m_socket) {
        QTcpSocket* s = m_socket;
        m_socket = nullptr;
        QObject::disconnect(s, nullptr, nullptr, nullptr);
        // Close gracefully: what was queued still goes out (a stored file must arrive whole).
        if (s->state() == QAbstractSocket::UnconnectedState) {
            DeleteSoon(s);
        } else {
            QObject::connect(s, &QAbstractSocket::disconnected, s, [s] { DeleteSoon(s); });
            s->disconnectFromHost();
        }
    }
    if (m_server) {
        QTcpServer* s = m_server;
        m_server = nullptr;
        s->close();
        DeleteSoon(s);
    }
}
