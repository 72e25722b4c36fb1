/*
 * Loads https URLs into a size-limited body and opens them in the desktop's browser. Each load
 * shares one PendingLoad among the handlers of its reply: the deadline, header and data handlers
 * may abort it with a reason, and the finished handler alone turns the state into one response. An
 * abort also ends in that handler, so success, failure, timeout and excess size all reach the
 * completion by one path. Everything runs on the event loop of the loader's thread.
 */
#include "platform/app/qt/QtUrlLoading.h"

#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace platform::app {

namespace {

// An https URL that Qt reads the way the shared check does (a parser disagreement could send the
// request elsewhere than the check saw).
std::optional<QUrl> httpsUrl(const std::string& text) {
    if (!isHttpsUrl(text)) return std::nullopt;
    // Strict mode rejects malformed text instead of repairing it. The conditions below then refuse
    // an empty host and embedded user names or passwords.
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

// No error, or one that only restates the HTTP status (a broken transfer is not a response).
bool httpLevel(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    // Qt reports HTTP statuses as error codes of its own: a 404 arrives as 203 and a 500 as 401,
    // both inside these ranges. A closed connection is 2 and lies outside.
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

struct PendingLoad {
    std::function<void(UrlResponse)> completion;
    std::size_t maxBodyBytes = 0;
    std::string body;
    UrlResponse::Outcome abortedAs = UrlResponse::Outcome::Completed;  // Completed: not aborted
    bool sslErrors = false;
    bool done = false;
};

}  // namespace

QtUrlLoader::QtUrlLoader(QList<QSslCertificate> extraAuthorities) : extraAuthorities_(std::move(extraAuthorities)) {}

void QtUrlLoader::load(UrlRequest request, std::function<void(UrlResponse)> completion) {
    const auto url = httpsUrl(request.url);
    if (!url) {
        // Refusals are delivered from the event loop too, so the completion does not run before
        // load returns. With the manager as context, the call is dropped if the loader is
        // destroyed first.
        QTimer::singleShot(0, &manager_, [completion = std::move(completion)] {
            UrlResponse refused;
            refused.outcome = UrlResponse::Outcome::NotHttps;
            completion(std::move(refused));
        });
        return;
    }

    QNetworkRequest req(*url);
    for (const auto& header : request.headers)
        req.setRawHeader(QByteArray::fromStdString(header.first), QByteArray::fromStdString(header.second));
    // Redirects from https to http are refused by this policy; at most five are followed.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setMaximumRedirectsAllowed(5);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // The system roots load lazily: adding to the default list alone can leave them out.
    if (!extraAuthorities_.isEmpty()) tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraAuthorities_);
    req.setSslConfiguration(tls);

    auto pending = std::make_shared<PendingLoad>();
    pending->completion = std::move(completion);
    pending->maxBodyBytes = request.maxBodyBytes;

    QNetworkReply* reply = manager_.get(req);
    const auto abortAs = [reply, pending](UrlResponse::Outcome why) {
        // The first reason wins. It must be stored before abort(), which can run the finished
        // handler before it returns.
        if (pending->done || pending->abortedAs != UrlResponse::Outcome::Completed) return;
        pending->abortedAs = why;
        reply->abort();
    };

    // The timer belongs to the reply and goes with it. It is not restarted when data arrives, so
    // it bounds the whole load rather than a pause.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    // Keeps the deadline between 1 ms and one hour.
    const double ms = std::clamp(request.timeoutSeconds * 1000.0, 1.0, 3'600'000.0);
    QObject::connect(deadline, &QTimer::timeout, reply, [abortAs] { abortAs(UrlResponse::Outcome::TimedOut); });
    deadline->start(static_cast<int>(std::lround(ms)));

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, pending, abortAs] {
        bool known = false;
        const qulonglong announced = reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&known);
        // Stops early when the announced length is already too large. A missing length is no
        // error; the data handler still counts the bytes.
        if (known && announced > pending->maxBodyBytes) abortAs(UrlResponse::Outcome::TooLarge);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, pending, abortAs] {
        if (pending->done || pending->abortedAs != UrlResponse::Outcome::Completed) return;
        // Asks for one byte more than the limit leaves, enough to detect an excess without
        // buffering it: with a limit of 100 and 60 bytes held it reads at most 41, and a total of
        // 101 aborts. The subtraction cannot wrap, since a body over the limit has already set
        // abortedAs.
        const QByteArray chunk = reply->read(static_cast<qint64>(pending->maxBodyBytes - pending->body.size() + 1));
        pending->body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        if (pending->body.size() > pending->maxBodyBytes) abortAs(UrlResponse::Outcome::TooLarge);
    });
    // The errors are never ignored: the handshake fails and the reply reports it.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [pending](const QList<QSslError>&) { pending->sslErrors = true; });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, pending] {
        if (pending->done) return;
        pending->done = true;
        // The reply is still emitting this signal, so it must not be deleted directly.
        reply->deleteLater();
        UrlResponse response;
        // Checked first, because an aborted reply also reports an error of its own, which would
        // hide the reason as a plain failure.
        if (pending->abortedAs != UrlResponse::Outcome::Completed) {
            response.outcome = pending->abortedAs;
        } else if (pending->sslErrors || reply->error() == QNetworkReply::SslHandshakeFailedError) {
            response.outcome = UrlResponse::Outcome::Untrusted;
            response.errorDescription = reply->errorString().toStdString();
        } else if (const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                   status.isValid() && httpLevel(reply->error())) {
            // An HTTP error status is a response like any other; its caller judges it.
            response.outcome = UrlResponse::Outcome::Completed;
            response.statusCode = status.toInt();
            // Takes up bytes not yet read by the data handler, under the same limit.
            const QByteArray rest = reply->read(static_cast<qint64>(pending->maxBodyBytes - pending->body.size() + 1));
            pending->body.append(rest.constData(), static_cast<std::size_t>(rest.size()));
            if (pending->body.size() > pending->maxBodyBytes) {
                response.outcome = UrlResponse::Outcome::TooLarge;
                // An oversized response carries neither status nor body, as when the load is
                // aborted for its size.
                response.statusCode = 0;
            } else {
                response.body = std::move(pending->body);
            }
        } else {
            response.outcome = UrlResponse::Outcome::Failed;
            response.errorDescription = reply->errorString().toStdString();
        }
        // Moved out of the shared state, so whatever the callback holds is released when this
        // handler ends rather than with the reply.
        const auto done = std::move(pending->completion);
        done(std::move(response));
    });
}

bool QtUrlOpener::open(const std::string& url) {
    const auto checked = httpsUrl(url);
    // The checked QUrl is passed on, not the text, so the desktop gets exactly what was checked.
    // True means only that the request was handed over.
    return checked && QDesktopServices::openUrl(*checked);
}

}  // namespace platform::app
