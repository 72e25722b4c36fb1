/*
 * Lets the first process own a lock file and a local socket while a later one uses that socket to
 * pass on a reveal request. claim decides the role by trying the lock. The holder then listens and
 * handles connections in Qt signal handlers, so it needs a running event loop to answer. A process
 * that misses the lock goes to sendReveal, which uses blocking waits instead.
 */
#include "platform/app/qt/SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

namespace platform::app {
namespace {

// The newline matters: the receiver waits for a complete line and compares it with its line ending
// included.
constexpr char kRevealLine[] = "reveal\n";

QString lockPath(const std::string& folder) { return QString::fromStdString(folder + "/quorratone.lock"); }
QString socketPath(const std::string& folder) { return QString::fromStdString(folder + "/quorratone.sock"); }

// The folder is private already; the peer check keeps that true if it is not.
bool peerIsThisUser(QLocalSocket* socket) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    const int fd = static_cast<int>(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(std::string folder) : folder_(std::move(folder)) {}

// The socket closes before the lock is released, so a process that takes the lock next can't have
// its new socket disturbed by this one closing.
SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lock_) lock_->unlock();
}

SingleInstance::Role SingleInstance::claim(std::function<void()> onReveal) {
    lock_ = std::make_unique<QLockFile>(lockPath(folder_));
    lock_->setStaleLockTime(0);  // a lock is stale only when its process is gone
    if (!lock_->tryLock(0)) {
        lock_.reset();
        return sendReveal() ? Role::Secondary : Role::Failed;
    }
    // Only the lock holder gets here, so removing the socket file below can't cut off a live
    // primary.
    onReveal_ = std::move(onReveal);
    // A killed primary leaves its socket file behind.
    QLocalServer::removeServer(socketPath(folder_));
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket)) {
                socket->abort();
                continue;
            }
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // A partial line stays buffered until a later readyRead completes it.
                if (!socket->canReadLine()) return;
                const QByteArray line = socket->readLine(64);
                if (line == kRevealLine && onReveal_) onReveal_();
                socket->disconnectFromServer();
            });
        }
    });
    if (!server_->listen(socketPath(folder_))) return Role::Failed;
    return Role::Primary;
}

bool SingleInstance::sendReveal() {
    // The primary may hold the lock a moment before it listens.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(folder_));
        if (socket.waitForConnected(200)) {
            socket.write(kRevealLine);
            // Blocks until the bytes are written, because no event loop is needed to flush them
            // this way.
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(50);
    }
    return false;
}

}  // namespace platform::app
