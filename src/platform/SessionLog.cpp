// SessionLog: writes time-stamped lines to memory and to the session file, rotating the file.
#include "SessionLog.h"

#include "Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Holds the lock on the log's folder for one append, so that no two writers rotate at once.
class FolderLock {
public:
    explicit FolderLock(int fd) : m_fd(fd) {
        if (m_fd >= 0)
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (m_fd >= 0)
            flock(m_fd, LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd;
};

} // namespace

SessionLog::SessionLog(const Clock& clock, const QString& filePath, qint64 rotateBytes)
    : m_clock(clock), m_path(filePath), m_rotateBytes(rotateBytes) {
    if (filePath.isEmpty())
        return;
    const QString folder = QFileInfo(filePath).absolutePath();
    QDir().mkpath(folder);
    // The folder, not a file in it: the log file itself is renamed under the lock.
    m_folder = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A log that cannot be written must not stop the program; the window still shows it.
    (void)Open();
}

SessionLog::~SessionLog() {
    if (m_folder >= 0)
        ::close(m_folder);
}

bool SessionLog::Open() {
    m_file.close();
    m_file.setFileName(m_path);
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

bool SessionLog::StillAtPath() const {
    struct stat open {};
    struct stat named {};
    return fstat(m_file.handle(), &open) == 0 &&
           stat(QFile::encodeName(m_path).constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void SessionLog::Write(const QString& kind, const QString& text) {
    const QString line =
        QStringLiteral("%1 %2: %3")
            .arg(m_clock.Now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), kind, text);
    m_lines.append(line);
    if (m_lines.size() > kKeptLines)
        m_lines.removeFirst();
    if (!m_path.isEmpty())
        Append(line.toUtf8() + '\n');
    emit LineAdded(line);
}

void SessionLog::Append(const QByteArray& bytes) {
    const FolderLock lock(m_folder);
    // Another writer may have rotated the file since the last line: its lines go on in the new
    // one, and this one's would otherwise land in the .1 and be rotated away with it.
    if ((!m_file.isOpen() || !StillAtPath()) && !Open())
        return;
    // The size on disk, with what the other writers appended.
    struct stat now {};
    const qint64 size = fstat(m_file.handle(), &now) == 0 ? qint64(now.st_size) : 0;
    if (size > 0 && size + bytes.size() > m_rotateBytes) {
        const QByteArray from = QFile::encodeName(m_path);
        const QByteArray to = QFile::encodeName(m_path + QStringLiteral(".1"));
        // rename() replaces the older .1 in one step. When it fails the line still goes to the
        // file as it is.
        if (std::rename(from.constData(), to.constData()) == 0 && !Open())
            return;
    }
    m_file.write(bytes);
    m_file.flush();
}

QString SessionLog::DefaultFilePath() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/flashkit/session.log");
}
