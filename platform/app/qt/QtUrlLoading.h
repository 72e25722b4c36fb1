#pragma once
// The network services on Qt: loading through QNetworkAccessManager with TLS 1.2 or later, the
// peer's certificate and host name verified, redirects only to https; opening through the desktop.

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>

#include "platform/app/UrlLoading.h"

namespace platform::app {

class QtUrlLoader final : public UrlLoader {
public:
    // `extraAuthorities` are trusted besides the system's roots (a test's own authority).
    explicit QtUrlLoader(QList<QSslCertificate> extraAuthorities = {});
    void load(UrlRequest request, std::function<void(UrlResponse)> completion) override;

private:
    QNetworkAccessManager manager_;
    QList<QSslCertificate> extraAuthorities_;
};

class QtUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override;
};

}  // namespace platform::app
