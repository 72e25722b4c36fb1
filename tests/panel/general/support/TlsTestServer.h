#pragma once
// A local HTTPS server for the update check's tests, with a certificate authority of its own
// that only the test trusts. The authority and the server certificates are made with the
// openssl command when the test starts, in a folder of the test's own.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace updatetest {

struct Identity {
    QSslCertificate certificate;
    QSslKey key;
};

// The authority and two server identities it signed: one for 127.0.0.1 (and localhost), one
// for another host.
class TestAuthority {
public:
    // The first call runs openssl five times, once for the authority and twice per identity; later
    // calls reuse the result. If construction throws, the next call tries again.
    static const TestAuthority& instance() {
        static const TestAuthority authority;
        return authority;
    }

    QSslCertificate authority;
    Identity local, otherHost;

private:
    TestAuthority() {
        if (!dir_.isValid()) throw std::runtime_error("no temporary folder for the test authority");
        // -nodes writes the key without a passphrase, so issue() can sign with it unattended.
        run({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=QuorraTone Test Authority", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        authority = QSslCertificate::fromPath(path("ca.pem")).value(0);
        local = issue("local", "127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost", 1001);
        // Same authority, but a name base() never uses: a client that trusts the authority still
        // meets a host mismatch.
        otherHost = issue("other", "other.invalid", "subjectAltName=DNS:other.invalid", 1002);
    }

    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    void run(const QStringList& arguments) const {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        // The wait also returns false when openssl cannot be started or still runs after 30
        // seconds.
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
            throw std::runtime_error("openssl failed: " + openssl.readAllStandardError().toStdString());
    }

    Identity issue(const char* name, const char* commonName, const char* altNames, int serial) const {
        const QString base = QString::fromLatin1(name);
        QFile ext(dir_.filePath(base + ".ext"));
        ext.open(QIODevice::WriteOnly);
        ext.write(QByteArray(altNames) +
                  "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
        // Closing flushes the text to disk before openssl reads it by name.
        ext.close();
        run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             dir_.filePath(base + ".key"), "-out", dir_.filePath(base + ".csr"), "-subj",
             QStringLiteral("/CN=%1").arg(QString::fromLatin1(commonName))});
        // The signing step takes the extensions from the -extfile file, since the request was made
        // without them.
        run({"x509", "-req", "-in", dir_.filePath(base + ".csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
             "-set_serial", QString::number(serial), "-days", "2", "-out", dir_.filePath(base + ".pem"), "-extfile",
             ext.fileName()});
        QFile keyFile(dir_.filePath(base + ".key"));
        keyFile.open(QIODevice::ReadOnly);
        // The algorithm must match the EC key requested above, otherwise the key object is null.
        return {QSslCertificate::fromPath(dir_.filePath(base + ".pem")).value(0),
                QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
    }

    QTemporaryDir dir_;
};

struct Request {
    std::string method, path;
    std::map<std::string, std::string> headers;  // names in lower case
};

struct Reply {
    // Not explicit, so a handler can return a bare status and get an empty body.
    Reply(int s = 200, QByteArray b = {}, bool announce = true) : status(s), body(std::move(b)), announceLength(announce) {}
    int status;
    QByteArray body;
    bool announceLength;  // false: the body ends when the connection closes
    std::vector<std::pair<QByteArray, QByteArray>> headers;
};

// Serves each request with what `respond` gives; `hold` keeps the connection unanswered until
// `releaseHeld`.
class TlsTestServer {
public:
    explicit TlsTestServer(const Identity& identity) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(identity.certificate);
        tls.setPrivateKey(identity.key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(tls);
        // This signal comes once the connection is queued, which for a TLS server is after the
        // handshake; newConnection could fire too early for nextPendingConnection.
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] { accept(); });
        // Port 0 lets the system pick a free port, which base() then reads back.
        if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("the test server cannot listen");
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(server_.serverPort()); }

    std::function<Reply(const Request&)> respond = [](const Request&) { return Reply{404, "not here"}; };
    bool hold = false;
    std::vector<Request> requests;

    void releaseHeld(const Reply& reply) {
        // A client that gave up has had its socket deleted, so its QPointer is null and is
        // skipped.
        for (const auto& socket : held_)
            if (socket) send(socket, reply);
        held_.clear();
    }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // A head may arrive in several pieces, so nothing is parsed until the blank line
                // is there.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                requests.push_back(parse(buffer->left(end)));
                buffer->clear();
                // The request is already recorded here, so a test can wait for it to appear while
                // the reply is held.
                if (hold) held_.push_back(socket);
                else send(socket, respond(requests.back()));
            });
        }
    }

    static Request parse(const QByteArray& head) {
        Request r;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0).toStdString();
        r.path = first.value(1).toStdString();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
                    lines[i].mid(colon + 1).trimmed().toStdString();
        }
        return r;
    }

    static void send(QTcpSocket* socket, const Reply& reply) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\nContent-Type: application/json\r\n";
        if (reply.announceLength) head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto& header : reply.headers) head += header.first + ": " + header.second + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        socket->write(reply.body);
        // Closes only after the queued bytes are written; for a reply without a length, this close
        // marks the end of the body.
        socket->disconnectFromHost();
    }

    QSslServer server_;
    std::vector<QPointer<QTcpSocket>> held_;
};

}  // namespace updatetest
