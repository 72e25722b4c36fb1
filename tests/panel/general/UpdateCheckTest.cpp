// The update check end to end: the section's Check button, the network loader on a local HTTPS
// server whose authority only this test trusts, the alerts it leads to and what it opens.

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include "platform/app/qt/QtUrlLoading.h"
#include "tests/panel/general/support/GeneralFixture.h"
#include "tests/panel/general/support/TlsTestServer.h"

namespace generaltest {
namespace {

using updatetest::Reply;
using updatetest::TestAuthority;
using updatetest::TlsTestServer;

constexpr const char* kFailureTitle = "Could Not Check for Updates";

// The build is inserted as raw JSON, so a caller can pass 100, a quoted "200" or something
// malformed. `extra` must begin with its own comma: document("1.2.0", "100") ends in "build":
// 100}, and anything added goes before the brace.
QByteArray document(const std::string& version, const std::string& buildJson, const std::string& extra = {}) {
    return QByteArray::fromStdString(R"({"ok": true, "product": "quorratone", "version": ")" + version +
                                     R"(", "build": )" + buildJson + extra + "}");
}

class UpdateCheckTest : public GeneralFixture {
protected:
    void SetUp() override {
        GeneralFixture::SetUp();
        ASSERT_TRUE(QSslSocket::supportsSsl()) << "the TLS backend did not load";
        // The loader is given the test authority's certificate, without which the local server is
        // refused, as a later test shows.
        loader_ = std::make_unique<platform::app::QtUrlLoader>(QList<QSslCertificate>{TestAuthority::instance().authority});
        server_ = std::make_unique<TlsTestServer>(TestAuthority::instance().local);
        // The controller reads this setting when a check starts, so tests can point it elsewhere
        // without building a new controller.
        defaults_.setString("QuorraTone_UpdateHost", server_->base());
        makeController(*loader_);
    }

    // Clicks Check and waits for the alert it ends in.
    const platform::app::ScriptedAlerts::Shown& check() {
        // The count is taken before the click, so an alert left from an earlier check cannot end
        // the wait.
        const std::size_t before = alerts_.shown.size();
        controller_->updateCheckButton()->click();
        EXPECT_TRUE(pumpUntil([&] { return alerts_.shown.size() > before; })) << "no alert came";
        EXPECT_EQ(alerts_.shown.size(), before + 1);
        // If no alert came, the caller still gets something to compare: an empty alert. It is
        // static because a reference is returned. The other result refers into alerts_.shown, so
        // it should be read before the next check.
        static const platform::app::ScriptedAlerts::Shown none{};
        return alerts_.shown.size() > before ? alerts_.shown.back() : none;
    }
    void serve(Reply reply) {
        server_->respond = [reply](const updatetest::Request&) { return reply; };
    }

    std::unique_ptr<platform::app::QtUrlLoader> loader_;
    std::unique_ptr<TlsTestServer> server_;
};

TEST_F(UpdateCheckTest, TheCurrentReleaseIsUpToDateAndTheRequestAsksForJsonAtTheFeedPath) {
    serve({200, document("1.2.0", "100")});
    QPushButton* button = controller_->updateCheckButton();
    // check() is not used here because it returns only after the alert, when the busy state is
    // over.
    button->click();
    // Busy until the reply: one check at a time.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text().toStdString(), "Checking");
    ASSERT_TRUE(pumpUntil([&] { return !alerts_.shown.empty(); }));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text().toStdString(), "Check");

    const auto& alert = alerts_.shown.back();
    EXPECT_EQ(alert.title, "QuorraTone Is Up to Date");
    EXPECT_EQ(alert.message, "QuorraTone 1.2.0 (100) is the latest version.");
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
    ASSERT_EQ(server_->requests.size(), 1u);
    EXPECT_EQ(server_->requests[0].method, "GET");
    EXPECT_EQ(server_->requests[0].path, "/quorratone/releases/latest.json");
    EXPECT_EQ(server_->requests[0].headers["accept"], "application/json");
    EXPECT_TRUE(opener_.asked.empty());
}

TEST_F(UpdateCheckTest, ANewerReleaseOffersItsNotesAndDownloadPage) {
    // The build comes as a string and the notes with blanks around them. The alert shows 200
    // without quotes and the trimmed "Faster start.", below the two version lines.
    serve({200, document("1.3.0", "\"200\"",
                         R"(, "release_notes": "  Faster start.\n", "download_url": "https://example.invalid/get")")});
    alerts_.answers = {0};  // Download
    const auto& alert = check();
    EXPECT_EQ(alert.title, "Update Available");
    EXPECT_EQ(alert.message, "Current: 1.2.0 (100)\nLatest: 1.3.0 (200)\n\nFaster start.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Download", "Cancel"}));
    EXPECT_EQ(opener_.opened, std::vector<std::string>{"https://example.invalid/get"});

    alerts_.answers = {1};  // Cancel opens nothing
    check();
    EXPECT_EQ(opener_.asked.size(), 1u);
}

TEST_F(UpdateCheckTest, VersionsCompareAsNumbersAndEqualVersionsGoToTheBuilds) {
    struct Case {
        const char* current;
        const char* currentBuild;
        const char* latest;
        const char* latestBuild;  // as JSON
        const char* title;
    };
    // A missing part counts as 0, so 1.2 equals 1.2.0 and the build decides: 101 is newer than
    // 100, while 100, 0 and "nightly" are not. Between 1.10 and 1.9 the second part is compared as
    // 10 against 9, where text order would give the opposite, and the builds 1 and 999 have no
    // say.
    const Case cases[] = {
        {"1.2.0", "100", "1.2", "101", "Update Available"},
        {"1.2.0", "100", "1.2", "100", "QuorraTone Is Up to Date"},
        {"1.2.0", "100", "1.2", "\"0\"", "QuorraTone Is Up to Date"},
        {"1.2.0", "100", "1.2", "\"nightly\"", "QuorraTone Is Up to Date"},
        {"1.9", "100", "1.10", "1", "Update Available"},
        {"1.10", "100", "1.9", "999", "QuorraTone Is Up to Date"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.latest) + " (" + c.latestBuild + ") against " + c.current);
        writeRelease(c.current, c.currentBuild);
        serve({200, document(c.latest, c.latestBuild)});
        alerts_.answers = {1};
        EXPECT_EQ(check().title, c.title);
    }
    EXPECT_TRUE(opener_.asked.empty());
}

TEST_F(UpdateCheckTest, AnErrorStatusOrAnEmptyBodyCouldNotBeReached) {
    // The 500 reply carries a valid newer release, so the status has to be judged before the body.
    // A 200 with nothing in it gets the same message, not the one for an invalid response.
    for (const Reply& reply : {Reply{404, "{\"ok\": true}"}, Reply{500, document("9.0", "1")}, Reply{200, ""}}) {
        SCOPED_TRACE(reply.status);
        serve(reply);
        const auto& alert = check();
        EXPECT_EQ(alert.title, kFailureTitle);
        EXPECT_EQ(alert.message, "The update server could not be reached.");
        EXPECT_EQ(alert.style, platform::app::Alerts::Style::Warning);
    }
}

TEST_F(UpdateCheckTest, HostileRepliesEndInTheFailureAlertAndOpenNothing) {
    const std::string invalid = "The update server returned an invalid response.";
    const std::string unsafe = "The update server offered a download address that is not secure.";
    const QByteArray huge(10 * 1024 * 1024, ' ');
    struct Case {
        const char* name;
        Reply reply;
        std::string message;
    };
    // Where version 9.0 is given it is newer than 1.2.0, so a reply wrongly accepted would show up
    // as an offer. The wrong product differs only in its capitals, so names are compared exactly.
    // 9223372036854775808 is one more than the largest signed 64-bit integer.
    const Case cases[] = {
        {"10 MiB announced", {200, huge}, invalid},
        {"10 MiB unannounced", {200, huge, false}, invalid},
        {"invalid JSON", {200, "{\"ok\": true, \"product\": "}, invalid},
        {"not an object", {200, "[1, 2, 3]"}, invalid},
        {"wrong product", {200, R"({"ok": true, "product": "QuorraTone", "version": "9.0"})"}, invalid},
        {"no version", {200, R"({"ok": true, "product": "quorratone"})"}, invalid},
        {"not ok", {200, R"({"ok": false, "product": "quorratone", "version": "9.0"})"}, invalid},
        {"build of 2^63", {200, document("9.0", "9223372036854775808")}, invalid},
        {"negative build", {200, document("9.0", "-5")}, invalid},
        {"fractional build", {200, document("9.0", "12.5")}, invalid},
        {"file download", {200, document("9.0", "1", R"(, "download_url": "file:///etc/passwd")")}, unsafe},
        {"custom scheme download", {200, document("9.0", "1", R"(, "download_url": "quorratone-x://run")")}, unsafe},
        {"http download", {200, document("9.0", "1", R"(, "download_url": "http://example.invalid/get")")}, unsafe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.reply);
        // Index 0 would press Download if an update were offered, so an empty opener_.asked at the
        // end proves that no address got through.
        alerts_.answers = {0};
        const auto& alert = check();
        EXPECT_EQ(alert.title, kFailureTitle);
        EXPECT_EQ(alert.message, c.message);
        EXPECT_TRUE(controller_->updateCheckButton()->isEnabled());
    }
    EXPECT_TRUE(opener_.asked.empty());
}

TEST_F(UpdateCheckTest, NotesWithASurrogatePairAtTheCutAreCutBeforeIt) {
    // 1199 letters, then U+1F3B5 (two UTF-16 units) across the 1200th unit, then more.
    const std::string notes = std::string(1199, 'a') + "\\ud83c\\udfb5" + std::string(300, 'b');
    serve({200, document("9.0", "1", R"(, "release_notes": ")" + notes + R"(", "download_url": "https://example.invalid/get")")});
    alerts_.answers = {1};  // Cancel
    const auto& alert = check();
    EXPECT_EQ(alert.title, "Update Available");
    // A cut after 1200 units would keep the first half of the pair. It is moved back by one,
    // leaving 1199 letters, and "..." is added, so the notes take 1202 characters.
    const std::string expected = "Current: 1.2.0 (100)\nLatest: 9.0 (1)\n\n" + std::string(1199, 'a') + "...";
    EXPECT_EQ(alert.message, expected);
    EXPECT_TRUE(opener_.asked.empty());
}

TEST_F(UpdateCheckTest, AServerWhoseCertificateNamesAnotherHostIsRefused) {
    TlsTestServer impostor(TestAuthority::instance().otherHost);
    // The reply would be a newer release, so accepting the connection would lead to an offer
    // instead of the failure.
    impostor.respond = [](const updatetest::Request&) { return Reply{200, document("9.0", "1")}; };
    defaults_.setString("QuorraTone_UpdateHost", impostor.base());
    const auto& alert = check();
    EXPECT_EQ(alert.title, kFailureTitle);
    EXPECT_EQ(alert.message, "The update server's identity could not be verified.");
    EXPECT_TRUE(impostor.requests.empty());  // nothing was sent over the refused connection
}

TEST_F(UpdateCheckTest, TheTestAuthorityIsTrustedByTheTestAlone) {
    // No certificate is added here. The server is the one that the other tests reach, so the
    // loader's trust list is the only difference.
    platform::app::QtUrlLoader systemRootsOnly;
    makeController(systemRootsOnly);
    serve({200, document("9.0", "1")});
    EXPECT_EQ(check().message, "The update server's identity could not be verified.");
    EXPECT_TRUE(server_->requests.empty());
}

TEST_F(UpdateCheckTest, AHostSettingThatIsNotAnHttpsServerSendsNothing) {
    // The third entry is the working server with a path added; it is refused for the path alone.
    const std::vector<std::string> hosts = {"http://127.0.0.1:1", "ftp://example.invalid", server_->base() + "/elsewhere",
                                            "https://user@example.invalid", ""};
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        defaults_.setString("QuorraTone_UpdateHost", host);
        const std::size_t before = alerts_.shown.size();
        // The test clicks for itself because check() would run the event loop, and an alert that
        // came late would pass unnoticed.
        controller_->updateCheckButton()->click();
        ASSERT_EQ(alerts_.shown.size(), before + 1);  // at once, without a request
        EXPECT_EQ(alerts_.shown.back().message, "The update check URL is not configured correctly.");
        EXPECT_TRUE(controller_->updateCheckButton()->isEnabled());
    }
    EXPECT_TRUE(server_->requests.empty());
}

// Counts the replies the loader hands back, so a test can wait for one that should do nothing.
class CountingLoader final : public platform::app::UrlLoader {
public:
    explicit CountingLoader(platform::app::UrlLoader& inner) : inner_(inner) {}
    void load(platform::app::UrlRequest request, std::function<void(platform::app::UrlResponse)> completion) override {
        // The wrapped completion captures `this`, so this loader must still exist when a reply
        // comes in.
        inner_.load(std::move(request), [this, completion = std::move(completion)](platform::app::UrlResponse r) {
            ++delivered;
            completion(std::move(r));
        });
    }
    int delivered = 0;

private:
    platform::app::UrlLoader& inner_;
};

TEST_F(UpdateCheckTest, AReplyAfterThePanelWasRebuiltDoesNothing) {
    CountingLoader counting(*loader_);
    makeController(counting);
    server_->hold = true;
    controller_->updateCheckButton()->click();
    // The rebuild has to happen with the request under way, so the test waits until the server
    // holds it.
    ASSERT_TRUE(pumpUntil([&] { return server_->requests.size() == 1; }));
    makeController(counting);  // the rebuild: the old controller is gone
    server_->releaseHeld({200, document("9.0", "1", R"(, "download_url": "https://example.invalid/get")")});
    // Waiting for the delivery gives the empty lists below their meaning: the reply arrived and
    // was ignored, and is not just late.
    ASSERT_TRUE(pumpUntil([&] { return counting.delivered == 1; }));
    EXPECT_TRUE(alerts_.shown.empty());
    EXPECT_TRUE(opener_.asked.empty());
    EXPECT_TRUE(controller_->updateCheckButton()->isEnabled());  // the new one never was busy
}

TEST_F(UpdateCheckTest, JapaneseAlertsComeFromTheTable) {
    chooseLanguage("ja");
    makeController(*loader_);
    serve({404, ""});
    const auto& alert = check();
    EXPECT_EQ(alert.title, "アップデートを確認できませんでした");
    EXPECT_EQ(alert.message, "アップデートサーバーに接続できませんでした。");
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
}

TEST_F(UpdateCheckTest, RedirectsAreFollowedOnlyToHttps) {
    QTcpServer plain;  // where a redirect to http would lead
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    int plainConnections = 0;
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&] {
        ++plainConnections;
        delete plain.nextPendingConnection();
    });
    std::string location;
    // `location` is captured by reference, so setting it below changes where the next check is
    // sent. Any path other than /moved.json is redirected, the feed path included.
    server_->respond = [&](const updatetest::Request& r) {
        if (r.path == "/moved.json") return Reply{200, document("1.2.0", "100")};
        Reply moved{302, ""};
        moved.headers = {{"Location", QByteArray::fromStdString(location)}};
        return moved;
    };

    location = server_->base() + "/moved.json";
    EXPECT_EQ(check().title, "QuorraTone Is Up to Date");

    location = "http://127.0.0.1:" + std::to_string(plain.serverPort()) + "/latest.json";
    EXPECT_EQ(check().title, kFailureTitle);
    // The plain server runs on this thread's event loop, so the loop has to turn for a while
    // before a count of 0 means anything.
    pumpFor(0.3);
    EXPECT_EQ(plainConnections, 0);
}

// The alert backend shows what the server wrote as it stands: markup in the notes is no markup.
TEST_F(UpdateCheckTest, TheAlertShowsMarkupAsPlainText) {
    platform::app::QtAlerts alerts;
    std::vector<Qt::TextFormat> formats;
    std::vector<std::string> texts;
    // runModal does not return until a button is pressed. The timer is set before it and fires
    // inside the dialog's own event loop, where the labels can be read and the first button
    // clicked.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            formats.push_back(label->textFormat());
            texts.push_back(label->text().toStdString());
        }
        box->buttons().value(0)->click();
    });
    alerts.runModal(platform::app::Alerts::Style::Informational, "Update Available",
                    "Current: 1.2.0 (100)\n\n<b>bold</b> <img src=\"file:///etc/x\">", {"Download", "Cancel"});
    ASSERT_EQ(formats.size(), 2u);
    for (Qt::TextFormat f : formats) EXPECT_EQ(f, Qt::PlainText);
    // The text must come back character for character, tags included. A rich text label could hold
    // the same string, which is why the format is checked as well.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Current: 1.2.0 (100)\n\n<b>bold</b> <img src=\"file:///etc/x\">"),
              texts.end());
}

// The loader alone: its refusals and its time limit.
TEST_F(UpdateCheckTest, TheLoaderRefusesPlainHttpAndGivesUpAtItsTimeLimit) {
    std::vector<platform::app::UrlResponse> got;
    const auto collect = [&got](platform::app::UrlResponse r) { got.push_back(std::move(r)); };

    // The port is what follows the last colon of the server's base: a base ending in :4433 gives
    // 4433. The request thus names a port where the server does listen, with the scheme changed,
    // so the refusal cannot be mistaken for a failed connection.
    loader_->load({"http://127.0.0.1:" + server_->base().substr(server_->base().rfind(':') + 1) + "/x", {}, 5.0, 1024},
                  collect);
    EXPECT_TRUE(got.empty());  // never inside load
    ASSERT_TRUE(pumpUntil([&] { return got.size() == 1; }));
    EXPECT_EQ(got[0].outcome, platform::app::UrlResponse::Outcome::NotHttps);
    EXPECT_TRUE(server_->requests.empty());

    server_->hold = true;
    // The reply is held back, so the limit of 0.5 seconds ends the load; the 10 seconds given to
    // the wait leave ample room.
    loader_->load({server_->base() + "/slow", {}, 0.5, 1024}, collect);
    ASSERT_TRUE(pumpUntil([&] { return got.size() == 2; }, 10.0));
    EXPECT_EQ(got[1].outcome, platform::app::UrlResponse::Outcome::TimedOut);
    EXPECT_EQ(server_->requests.size(), 1u);
}

TEST_F(UpdateCheckTest, TheLoaderTakesABodyUpToItsLimitAndNoMore) {
    constexpr std::size_t kLimit = 4096;
    struct Case {
        std::size_t size;
        bool announced;
        platform::app::UrlResponse::Outcome outcome;
    };
    // The limit is inclusive: 4096 bytes pass and 4097 do not. The unannounced cases matter
    // because no length is known ahead, so the loader has to count what arrives.
    const Case cases[] = {
        {kLimit, true, platform::app::UrlResponse::Outcome::Completed},
        {kLimit, false, platform::app::UrlResponse::Outcome::Completed},
        {kLimit + 1, true, platform::app::UrlResponse::Outcome::TooLarge},
        {kLimit + 1, false, platform::app::UrlResponse::Outcome::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.announced ? " announced" : " unannounced"));
        serve({200, QByteArray(static_cast<qsizetype>(c.size), 'x'), c.announced});
        // Declared inside the loop so that each pass waits for its own response and not the
        // previous one.
        std::optional<platform::app::UrlResponse> got;
        loader_->load({server_->base() + "/body", {}, 10.0, kLimit}, [&got](platform::app::UrlResponse r) { got = r; });
        ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
        EXPECT_EQ(got->outcome, c.outcome);
        if (c.outcome == platform::app::UrlResponse::Outcome::Completed) {
            EXPECT_EQ(got->statusCode, 200);
            EXPECT_EQ(got->body, std::string(c.size, 'x'));
        } else {
            EXPECT_TRUE(got->body.empty());
        }
    }
}

}  // namespace
}  // namespace generaltest
