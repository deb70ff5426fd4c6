// PosixTcpSocket: non-blocking system sockets whose readiness Qt's event loop watches, turned into
// the program's socket events.
#include "PosixTcpSocket.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <memory>
#include <utility>

/// One descriptor with the notifiers that watch it and the bytes queued for it.
class TcpEndpoint : public QObject {
public:
    explicit TcpEndpoint(int descriptor) : fd(descriptor) {
        read = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        write = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
        read->setEnabled(false);
        write->setEnabled(false);
    }
    ~TcpEndpoint() override { CloseDescriptor(); }

    /// Stops every handler attached to the notifiers.
    void Detach() {
        QObject::disconnect(read, nullptr, nullptr, nullptr);
        QObject::disconnect(write, nullptr, nullptr, nullptr);
    }
    void CloseDescriptor() {
        if (fd < 0)
            return;
        read->setEnabled(false);
        write->setEnabled(false);
        ::close(fd);
        fd = -1;
    }
    /// Closes with a reset: what the system still holds is dropped, the peer learns it got less
    /// than the whole.
    void Reset() {
        if (fd >= 0) {
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        CloseDescriptor();
    }
    qint64 Queued() const { return out.size() - outAt; }
    void Queue(const QByteArray& bytes) {
        if (outAt > 0 && outAt >= out.size() / 2) {
            out.remove(0, outAt);
            outAt = 0;
        }
        if (out.isEmpty())
            out = bytes; // shared, not copied
        else
            out.append(bytes);
    }
    /// Hands queued bytes to the system as far as it takes them; the bytes it took. `error` is
    /// the system's error when the connection failed, else 0.
    qint64 WriteQueued(int& error) {
        error = 0;
        qint64 total = 0;
        while (fd >= 0 && outAt < out.size()) {
            const ssize_t n =
                ::send(fd, out.constData() + outAt, size_t(out.size() - outAt), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    error = errno;
                break;
            }
            outAt += n;
            total += n;
        }
        if (outAt >= out.size()) {
            out.clear();
            outAt = 0;
        }
        write->setEnabled(fd >= 0 && error == 0 && Queued() > 0);
        return total;
    }

    int fd;
    QSocketNotifier* read;
    QSocketNotifier* write;
    QByteArray out;
    qsizetype outAt = 0;
};

namespace {
struct PendingConnection {
    int fd = -1;
    QString peer;
};
// Incoming connections wait here, by request id, until a socket accepts or refuses them.
QHash<qintptr, PendingConnection>& Pending() {
    static QHash<qintptr, PendingConnection> pending;
    return pending;
}
qintptr g_nextRequest = 1;
constexpr int kDataSendBuffer = 128 * 1024;
constexpr int kListenBacklog = 50;
// One pass of the loop reads at most this much, so a peer that floods cannot hold the loop.
constexpr qsizetype kReadPerPass = 1024 * 1024;

// Connections closing in order, kept until their peer ends them. The process may end first: the
// system then closes them, and the set, never freed, keeps them reachable for leak checkers.
QSet<TcpEndpoint*>& ClosingInOrder() {
    static auto* closing = new QSet<TcpEndpoint*>;
    return *closing;
}

// Deletes an endpoint we are done with on the next pass of the event loop, never inside the
// handler of its own notifier. deleteLater alone would wait until control is back below the loop
// level it was called at, and a batch runs in one long loop of its own (the CLI's, or inside the
// Start press): every closed connection and listener of every round would be kept until the
// batch ends. The deleteLater stays as well: whatever the loop has not reached when the process
// ends is still held by its pending event.
void DeleteSoon(QObject* object) {
    object->deleteLater();
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [p = QPointer<QObject>(object)] { delete p.data(); }, Qt::QueuedConnection);
}

void SetOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

QString ErrorText(int error) {
    return qt_error_string(error);
}

QString AddressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

bool LocalEnd(int fd, sockaddr_in& address) {
    socklen_t size = sizeof address;
    return fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
           address.sin_family == AF_INET;
}

void RefusePending(qintptr requestId) {
    const PendingConnection incoming = Pending().take(requestId);
    if (incoming.fd >= 0)
        ::close(incoming.fd);
}

enum class Ending { InOrder, Reset };
// Done with an endpoint: no handler runs for it any more, its descriptor is closed (with a reset
// when asked) and the object goes on the next pass of the loop.
void Retire(TcpEndpoint* endpoint, Ending ending) {
    endpoint->Detach();
    if (ending == Ending::Reset)
        endpoint->Reset();
    else
        endpoint->CloseDescriptor();
    DeleteSoon(endpoint);
}
} // namespace

PosixTcpSocket::~PosixTcpSocket() {
    Close();
}

void PosixTcpSocket::Attach(TcpEndpoint* endpoint) {
    m_conn = endpoint;
    m_in.clear();
    m_finishPending = false;
    QObject::connect(endpoint->read, &QSocketNotifier::activated, endpoint,
                     [this] { OnReadable(); });
    QObject::connect(endpoint->write, &QSocketNotifier::activated, endpoint,
                     [this] { OnWritable(); });
}

void PosixTcpSocket::Connect(const QString& host, int port) {
    Close();
    const quint64 attempt = ++m_attempt;
    m_state = State::Connecting;
    in_addr address{};
    QString failure;
    int fd = -1;
    // A scale is known by its address; a name would need a lookup, which blocks.
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &address) != 1) {
        failure = QStringLiteral("Host not found");
    } else if (fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); fd < 0) {
        failure = ErrorText(errno);
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<quint16>(port));
        to.sin_addr = address;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
            errno != EINPROGRESS && errno != EINTR) {
            failure = ErrorText(errno);
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        // Writable once the connection stands or has failed.
        auto* endpoint = new TcpEndpoint(fd);
        Attach(endpoint);
        endpoint->write->setEnabled(true);
        return;
    }
    // Reported from the event loop, as every outcome of a connection attempt is.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, life = std::weak_ptr<int>(m_life), attempt, failure] {
            if (life.expired() || m_attempt != attempt || m_state != State::Connecting || m_conn)
                return;
            m_state = State::Unconnected;
            if (OnError)
                OnError(failure);
        },
        Qt::QueuedConnection);
}

void PosixTcpSocket::OnWritable() {
    if (!m_conn)
        return;
    if (m_state == State::Connecting) {
        TcpEndpoint* endpoint = m_conn;
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(endpoint->fd, SOL_SOCKET, SO_ERROR, &error, &size);
        endpoint->write->setEnabled(false);
        if (error != 0) {
            m_state = State::Unconnected;
            m_conn = nullptr;
            Retire(endpoint, Ending::InOrder);
            if (OnError)
                OnError(ErrorText(error));
            return;
        }
        m_state = State::Connected;
        // A command is a line that waits for its reply: with Nagle's delay on, one written while
        // the scale has not yet acknowledged the last (its acknowledgement held back in turn)
        // waits for that acknowledgement, tens of milliseconds on every step.
        SetOption(endpoint->fd, IPPROTO_TCP, TCP_NODELAY, 1);
        endpoint->read->setEnabled(true);
        const std::weak_ptr<int> life = m_life;
        if (OnConnected)
            OnConnected();
        if (life.expired() || m_conn != endpoint)
            return;
        if (endpoint->Queued() > 0)
            Flush();
        return;
    }
    if (m_state == State::Connected)
        Flush();
}

void PosixTcpSocket::Flush() {
    TcpEndpoint* endpoint = m_conn;
    int error = 0;
    const qint64 sent = endpoint->WriteQueued(error);
    const std::weak_ptr<int> life = m_life;
    if (sent > 0) {
        const qint64 remaining = endpoint->Queued();
        if (OnSendProgress)
            OnSendProgress(sent, remaining);
        if (life.expired() || m_conn != endpoint)
            return;
        if (remaining == 0) {
            if (m_finishPending) {
                m_finishPending = false;
                ::shutdown(endpoint->fd, SHUT_WR);
            }
            if (OnSendComplete)
                OnSendComplete();
            if (life.expired() || m_conn != endpoint)
                return;
        }
    }
    if (error != 0)
        Lost(error);
}

void PosixTcpSocket::OnReadable() {
    TcpEndpoint* endpoint = m_conn;
    if (!endpoint || m_state != State::Connected)
        return;
    bool ended = false;
    bool arrived = false;
    int error = 0;
    qsizetype taken = 0;
    char chunk[64 * 1024];
    while (taken < kReadPerPass) {
        const ssize_t n = ::recv(endpoint->fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_in.append(chunk, n);
            taken += n;
            arrived = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The end or a failure after data waits for the next pass of the loop (the descriptor
        // stays readable): whoever reads the data may close first, and then it is no news.
        if (!arrived) {
            if (n == 0)
                ended = true;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                error = errno;
        }
        break;
    }
    const std::weak_ptr<int> life = m_life;
    if (arrived && OnDataArrival) {
        OnDataArrival(m_in.size());
        if (life.expired() || m_conn != endpoint)
            return;
    }
    if (ended || error != 0)
        Lost(error);
}

void PosixTcpSocket::Lost(int error) {
    TcpEndpoint* endpoint = std::exchange(m_conn, nullptr);
    m_state = State::Unconnected;
    m_finishPending = false;
    Retire(endpoint, Ending::InOrder);
    const std::weak_ptr<int> life = m_life;
    // The peer's reset is its way of closing, as its end is.
    if (error != 0 && error != ECONNRESET && error != EPIPE && OnError) {
        OnError(ErrorText(error));
        if (life.expired())
            return;
    }
    if (OnClosed)
        OnClosed();
}

bool PosixTcpSocket::Listen() {
    DropConnection();
    const QString address = m_bindAddress.isEmpty() ? QStringLiteral("0.0.0.0") : m_bindAddress;
    // Closing a fixed port between files and listening on it again lets any connection made
    // meanwhile take the number: keep the listener instead.
    if (m_server && m_bindPort != 0 && m_serverPort == m_bindPort && m_serverAddress == address)
        return true;
    CloseServer();
    m_listenError.clear();
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<quint16>(m_bindPort));
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr) != 1) {
        m_listenError = QStringLiteral("%1 is not an IPv4 address").arg(address);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_listenError = ErrorText(errno);
        return false;
    }
    SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        m_listenError = ErrorText(errno);
        ::close(fd);
        return false;
    }
    sockaddr_in bound{};
    LocalEnd(fd, bound);
    m_serverPort = ntohs(bound.sin_port);
    m_serverAddress = address;
    m_server = new TcpEndpoint(fd);
    QObject::connect(m_server->read, &QSocketNotifier::activated, m_server,
                     [this] { OnIncoming(); });
    m_server->read->setEnabled(true);
    return true;
}

void PosixTcpSocket::OnIncoming() {
    const std::weak_ptr<int> life = m_life;
    while (m_server) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const int fd = ::accept4(m_server->fd, reinterpret_cast<sockaddr*>(&peer), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the connection stays in the backlog and the
                // notifier would fire at once again. Look again in a while instead of spinning.
                TcpEndpoint* server = m_server;
                server->read->setEnabled(false);
                QTimer::singleShot(100, server, [server] {
                    if (server->fd >= 0)
                        server->read->setEnabled(true);
                });
            }
            return;
        }
        const qintptr id = g_nextRequest++;
        Pending().insert(id, {fd, AddressText(peer.sin_addr)});
        if (OnConnectionRequest)
            OnConnectionRequest(id);
        // Nobody took it: refuse it rather than leave it open.
        RefusePending(id);
        if (life.expired())
            return;
    }
}

int PosixTcpSocket::LocalPort() const {
    if (m_server)
        return m_serverPort;
    sockaddr_in local{};
    if (m_conn && LocalEnd(m_conn->fd, local))
        return ntohs(local.sin_port);
    return 0;
}

QString PosixTcpSocket::FirstLocalAddress() {
    for (const LocalInterface& itf : PosixTcpSocket().Interfaces()) {
        if (!itf.Up || itf.Loopback)
            continue;
        for (const QString& a : itf.Addresses)
            if (!a.startsWith(QLatin1String("127.")))
                return a;
    }
    return QStringLiteral("127.0.0.1");
}

LocalInterfaceList PosixTcpSocket::Interfaces() const {
    LocalInterfaceList list;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return list;
    QHash<QString, qsizetype> at;
    for (const ifaddrs* p = all; p; p = p->ifa_next) {
        const QString name = QString::fromLocal8Bit(p->ifa_name);
        if (!at.contains(name)) {
            LocalInterface one;
            one.Name = name;
            one.Up = (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_RUNNING);
            one.Loopback = p->ifa_flags & IFF_LOOPBACK;
            at.insert(name, list.size());
            list << one;
        }
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET)
            list[at.value(name)].Addresses
                << AddressText(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr);
    }
    ::freeifaddrs(all);
    return list;
}

QString PosixTcpSocket::LocalAddress() const {
    sockaddr_in local{};
    if (m_conn && m_state == State::Connected && LocalEnd(m_conn->fd, local))
        return AddressText(local.sin_addr);
    return FirstLocalAddress();
}

void PosixTcpSocket::Accept(qintptr requestId) {
    const PendingConnection incoming = Pending().take(requestId);
    if (incoming.fd < 0)
        return;
    DropConnection();
    const int fd = incoming.fd;
    // A file goes out on an accepted connection. Left to itself the system buffers megabytes, so
    // the whole file counts as sent at once: the progress display would have nothing to show
    // while a slow scale still reads. A small send buffer keeps "sent" close to "taken".
    SetOption(fd, SOL_SOCKET, SO_SNDBUF, kDataSendBuffer);
    // The file's last segment is mostly a short one: it goes out at once rather than after the
    // acknowledgement of the one before, which the scale may hold back.
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    // A file must never end in order unless it was all handed over: should the process end
    // before it is (a signal, a crash), the system resets the connection rather than send what it
    // holds and end it as if the file were whole.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    auto* endpoint = new TcpEndpoint(fd);
    Attach(endpoint);
    m_state = State::Connected;
    endpoint->read->setEnabled(true);
}

bool PosixTcpSocket::IsClosed() const {
    switch (m_state) {
    case State::Connecting:
    case State::Connected:
        return false;
    case State::Unconnected:
        return true;
    case State::None:
        break;
    }
    return !m_server;
}

void PosixTcpSocket::Send(const QByteArray& bytes) {
    if (!m_conn || bytes.isEmpty())
        return;
    m_conn->Queue(bytes);
    // Hand what the system takes to it now rather than on the next pass of the event loop: a
    // command goes out at once, and a large send starts while the caller begins its wait.
    if (m_state == State::Connected)
        Flush();
}

QString PosixTcpSocket::Receive() {
    return QString::fromLatin1(std::exchange(m_in, {}));
}

void PosixTcpSocket::Close() {
    DropConnection();
    CloseServer();
}

void PosixTcpSocket::DropConnection() {
    m_finishPending = false;
    m_in.clear();
    const State state = std::exchange(m_state, State::None);
    TcpEndpoint* endpoint = std::exchange(m_conn, nullptr);
    if (!endpoint)
        return;
    if (state != State::Connected) {
        Retire(endpoint, Ending::InOrder);
        return;
    }
    endpoint->Detach();
    // What was queued still goes out (a stored file must arrive whole), then the end. The
    // descriptor stays open until the peer ends the connection too: until then an Abort can still
    // withdraw a file whose tail sits in the system's buffers, which a descriptor already closed
    // would deliver and end normally whatever happened to this process.
    TcpEndpoint* e = endpoint;
    ClosingInOrder().insert(e);
    QObject::connect(e, &QObject::destroyed, [e] { ClosingInOrder().remove(e); });
    const auto finish = [e] { Retire(e, Ending::InOrder); };
    QObject::connect(e->read, &QSocketNotifier::activated, e, [e, finish] {
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t n = ::recv(e->fd, chunk, sizeof chunk, 0);
            if (n > 0)
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                finish(); // the peer's end, or the connection is gone
            return;
        }
    });
    QObject::connect(e->write, &QSocketNotifier::activated, e, [e, finish] {
        int error = 0;
        e->WriteQueued(error);
        if (error != 0)
            finish();
        else if (e->Queued() == 0)
            ::shutdown(e->fd, SHUT_WR);
    });
    // A peer that stopped reading would hold it for ever.
    auto* bound = new QTimer(e);
    bound->setSingleShot(true);
    QObject::connect(bound, &QTimer::timeout, e, [e] { Retire(e, Ending::Reset); });
    bound->start(m_closeBoundMs);
    e->read->setEnabled(true);
    if (e->Queued() == 0)
        ::shutdown(e->fd, SHUT_WR);
    else
        e->write->setEnabled(true);
    m_closing.removeAll(nullptr);
    m_closing.append(e);
}

void PosixTcpSocket::CloseServer() {
    if (!m_server)
        return;
    TcpEndpoint* s = std::exchange(m_server, nullptr);
    m_serverPort = 0;
    m_serverAddress.clear();
    Retire(s, Ending::InOrder);
}

QString PosixTcpSocket::PeerAddress() const {
    if (!m_conn || m_state != State::Connected)
        return {};
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(m_conn->fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return {};
    return AddressText(peer.sin_addr);
}

QString PosixTcpSocket::RequestPeerAddress(qintptr requestId) const {
    return Pending().value(requestId).peer;
}

void PosixTcpSocket::Refuse(qintptr requestId) {
    RefusePending(requestId);
}

void PosixTcpSocket::FinishSending() {
    if (!m_conn || m_state != State::Connected)
        return;
    if (m_conn->Queued() > 0)
        m_finishPending = true; // once the system has taken the rest
    else
        // A half close: the peer reads the end of the file while the descriptor stays ours, so
        // the system's queue for it can still be read.
        ::shutdown(m_conn->fd, SHUT_WR);
}

qint64 PosixTcpSocket::UnsentBytes() const {
    if (!m_conn)
        return 0;
    qint64 held = m_conn->Queued();
#ifdef __linux__
    int queued = 0;
    if (m_conn->fd >= 0 && ::ioctl(m_conn->fd, SIOCOUTQ, &queued) == 0)
        held += queued;
#endif
    return held;
}

void PosixTcpSocket::Abort() {
    for (const QPointer<TcpEndpoint>& e : std::exchange(m_closing, {}))
        if (e) {
            Retire(e, Ending::Reset);
        }
    m_in.clear();
    m_finishPending = false;
    m_state = State::None;
    if (TcpEndpoint* e = std::exchange(m_conn, nullptr)) {
        Retire(e, Ending::Reset);
    }
    CloseServer();
}

int PosixTcpSocket::ClosesUnderWay() {
    return int(ClosingInOrder().size());
}
