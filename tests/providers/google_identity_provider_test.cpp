// Google sign-in end to end against a fake authorization server, token endpoint and
// Firebase Authentication API on 127.0.0.1. The "browser" follows the authorization
// address with a real HTTP client, and the fake server's redirect brings it back to the
// provider's loopback listener, as a real browser would.

#include "providers/auth_store.h"
#include "providers/google_identity_provider.h"
#include "support/fake_google_server.h"
#include "support/qstring_printer.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include "core/platform/app_paths.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace ballotra;
using test::FakeGoogleServer;

namespace {

// Each test gets its own temporary folder, fake server, browser client and store. store_ is
// declared last, so it is destroyed before the browser and server that its provider talks to.
class GoogleSignInTest : public ::testing::Test {
protected:
    // NoLessSafeRedirectPolicy follows redirects except from https to http. The fake server's
    // redirect goes from http to the http loopback listener, so the browser client follows it as a
    // browser would.
    void SetUp() override {
        ASSERT_TRUE(server_.listening());
        browser_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    // The store, and with it the provider's listener, goes first. qWait(1) then spins the event
    // loop once, so replies queued with deleteLater are deleted while browser_ still exists.
    void TearDown() override {
        store_.reset();
        QTest::qWait(1); // let replies of the fake browser be deleted
    }

    // Built fresh on each call from the server's live addresses. browserTimeout_ is read at call
    // time, so a test can change it before make().
    GoogleSignInConfig config() const {
        GoogleSignInConfig c;
        c.authorizationUrl = server_.authorizationUrl();
        c.tokenUrl = server_.tokenUrl();
        c.clientId = QString::fromLatin1(FakeGoogleServer::kClientId);
        c.apiKey = QString::fromLatin1(FakeGoogleServer::kApiKey);
        c.firebaseAuthBaseUrl = server_.firebaseAuthBaseUrl();
        c.firebaseTokenUrl = server_.firebaseTokenUrl();
        c.browserTimeout = browserTimeout_;
        return c;
    }

    // The session sits two folders deep inside the test's temporary folder, so the writer has to
    // create those folders.
    QString sessionFile() const { return dir_.file(QStringLiteral("account/session")); }

    // The store over a Google provider whose browser follows the address to the fake server.
    AuthStore &make() {
        // The open-browser callback records each address and fetches it with browser_. The reply
        // is deleted once it finishes. Returning true reports that the browser opened.
        auto provider = std::make_unique<GoogleIdentityProvider>(
            config(), std::make_unique<FileCredentialStore>(sessionFile()), [this](const QUrl &url) {
                opened_.push_back(url);
                QNetworkReply *reply = browser_.get(QNetworkRequest(url));
                QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
                return true;
            });
        // If make() was called before, that store is destroyed once the new one is built. Each
        // call therefore starts from a fresh provider and listener.
        store_ = std::make_unique<AuthStore>(std::move(provider), nullptr);
        return *store_;
    }
    // Waits until neither a sign-in nor a restore is running. It returns false after 20000 ms, so
    // callers wrap it in ASSERT_TRUE.
    bool waitIdle() {
        return QTest::qWaitFor([this] { return !store_->isAuthBusy() && !store_->isRestoring(); }, 20000);
    }
    // Reads through a separate FileCredentialStore, so it checks what is on disk rather than what
    // the provider holds in memory.
    std::optional<QString> kept() const { return FileCredentialStore(sessionFile()).readNow(); }

    // Twenty seconds is the default. The failure cases shorten it for the state-mismatch mode.
    std::chrono::milliseconds browserTimeout_{std::chrono::seconds(20)};
    test::TempDir dir_;
    FakeGoogleServer server_;
    QNetworkAccessManager browser_;
    std::vector<QUrl> opened_;
    std::unique_ptr<AuthStore> store_;
};

} // namespace

// With no session file, the restore at construction finds nothing, so the first waitIdle ends with
// no user and no browser opened. The sign-in then runs the whole round trip in one wait: the
// browser fetch, the redirect to the listener, the code exchange and the Firebase sign-in.
TEST_F(GoogleSignInTest, SignsInThroughTheBrowserAndKeepsOnlyTheRefreshToken) {
    AuthStore &store = make();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(store.user().has_value()) << "nothing kept yet: no session to restore";

    store.signInWithGoogle();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(store.errorText(), std::nullopt);
    ASSERT_TRUE(store.user().has_value());
    EXPECT_EQ(store.displayName(), QStringLiteral("Ada  Lovelace King"));
    EXPECT_EQ(store.initials(), QStringLiteral("AL"));
    EXPECT_EQ(store.providerName(), QStringLiteral("Google"));
    EXPECT_EQ(store.photoUrl(), QStringLiteral("https://example.com/ada.png"));

    // The authorization request: code flow with PKCE S256, a state, a loopback redirect.
    ASSERT_EQ(opened_.size(), 1u);
    // The fake server records the query of the last authorization request it received.
    const QUrlQuery &sent = server_.lastAuthorization;
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    // A SHA-256 digest is 32 bytes. In base64url without padding that is ceil(256 / 6) = 43
    // characters.
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    EXPECT_FALSE(sent.queryItemValue(QStringLiteral("state")).isEmpty());
    // FullyDecoded undoes the percent-encoding, so the value parses as a whole URL.
    const QUrl redirect(sent.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    EXPECT_EQ(redirect.scheme(), QStringLiteral("http"));
    EXPECT_EQ(redirect.host(), QStringLiteral("127.0.0.1"));
    EXPECT_GT(redirect.port(), 0);
    // The fake token endpoint records any complaint about the exchange it was sent. If there is
    // one, it is printed.
    EXPECT_TRUE(server_.lastTokenError.isEmpty()) << server_.lastTokenError.toStdString();

    // Only the refresh token is kept, in a file only the user can read.
    EXPECT_EQ(kept(), std::optional<QString>(QString::fromLatin1(FakeGoogleServer::kRefreshToken)));
    // The owner can read the file, and neither group nor others can read or write it.
    const auto perms = QFile::permissions(sessionFile());
    EXPECT_TRUE(perms & QFile::ReadOwner);
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther));
}

// The token is written before make(), so the store starts restoring inside its constructor.
// isRestoring() is already true before any wait.
TEST_F(GoogleSignInTest, RestoresTheKeptSessionAtStartAndKeepsTheRotatedToken) {
    FileCredentialStore(sessionFile()).writeNow(QString::fromLatin1(FakeGoogleServer::kRefreshToken));
    AuthStore &store = make();
    EXPECT_TRUE(store.isRestoring());
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(store.user().has_value());
    EXPECT_EQ(store.providerName(), QStringLiteral("Google"));
    EXPECT_EQ(store.displayName(), QStringLiteral("Ada  Lovelace King"));
    // The fake refresh answers with a different refresh token, and the kept file now holds that
    // one instead of the token written at the start.
    EXPECT_EQ(kept(), std::optional<QString>(QString::fromLatin1(FakeGoogleServer::kRotatedRefreshToken)));
    EXPECT_TRUE(opened_.empty()) << "restoring never opens the browser";

    // Signing out removes the file itself, not just its contents.
    store.signOut();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(store.user().has_value());
    EXPECT_EQ(kept(), std::nullopt) << "signing out forgets the kept session";
    EXPECT_FALSE(QFile::exists(sessionFile()));
}

// Each mode makes the fake server fail a different step of the sign-in. The case checks the text
// the store shows and that nothing was written.
TEST_F(GoogleSignInTest, EachFailureHasItsOwnTextAndKeepsNothing) {
    const struct {
        const char *name;
        FakeGoogleServer::Mode mode;
        const char *error;
    } cases[] = {
        {"state mismatch", FakeGoogleServer::Mode::WrongState,
         "The answer from the browser did not belong to this sign-in and was refused. Please try again."},
        {"denied consent", FakeGoogleServer::Mode::Denied,
         "Sign-in with Google was denied: Ballotra was not given access to your Google account."},
        {"code refused", FakeGoogleServer::Mode::BadCode,
         "Google did not accept the sign-in code (it may have expired or been used already). Please try again."},
        {"ID token refused", FakeGoogleServer::Mode::BadIdToken,
         "Firebase Authentication did not accept the Google sign-in. Please try again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is set before make() so it covers this case's whole sign-in. paths is cleared
        // so the /token check only sees this case's requests.
        server_.mode = c.mode;
        server_.paths.clear();
        // An answer with another state is ignored while the sign-in waits on; the refusal is
        // told when the wait ends.
        browserTimeout_ = c.mode == FakeGoogleServer::Mode::WrongState ? std::chrono::milliseconds(1500)
                                                                        : std::chrono::milliseconds(std::chrono::seconds(20));
        // make() reads browserTimeout_ through config(), which is why the timeout is set just
        // before it.
        AuthStore &store = make();
        ASSERT_TRUE(waitIdle());
        store.signInWithGoogle();
        ASSERT_TRUE(waitIdle());
        EXPECT_FALSE(store.user().has_value());
        EXPECT_EQ(store.errorText(), std::optional<QString>(QString::fromLatin1(c.error)));
        EXPECT_EQ(kept(), std::nullopt);
        EXPECT_FALSE(QFile::exists(sessionFile()));
        // A refused answer from the browser never reaches the token endpoint.
        const bool exchanged = server_.paths.contains(QStringLiteral("/token"));
        EXPECT_EQ(exchanged, c.mode == FakeGoogleServer::Mode::BadCode || c.mode == FakeGoogleServer::Mode::BadIdToken);
    }
}

TEST_F(GoogleSignInTest, ExpiredKeptSessionIsForgottenWithAClearText) {
    FileCredentialStore(sessionFile()).writeNow(QString::fromLatin1(FakeGoogleServer::kRefreshToken));
    // In this mode the fake server refuses the refresh token. The store then forgets the session
    // and explains why.
    server_.mode = FakeGoogleServer::Mode::ExpiredRefresh;
    AuthStore &store = make();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(store.user().has_value());
    EXPECT_EQ(store.errorText(),
              std::optional<QString>(QStringLiteral("Your saved sign-in has expired. Please sign in again.")));
    EXPECT_EQ(kept(), std::nullopt);
    EXPECT_FALSE(QFile::exists(sessionFile()));
}

// A service that cannot be reached differs from a refusal: the generic error is shown and the kept
// token stays for the next start.
TEST_F(GoogleSignInTest, UnreachableServiceAtStartKeepsTheSessionForNextTime) {
    FileCredentialStore(sessionFile()).writeNow(QString::fromLatin1(FakeGoogleServer::kRefreshToken));
    GoogleSignInConfig c = config();
    // A port that nothing listens on: take a free one and close it again.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
    // Only firebaseTokenUrl is pointed at the dead port. The restore path sends the kept refresh
    // token to it, so the restore fails while everything else keeps the fake server's addresses.
    c.firebaseTokenUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(probe.serverPort()));
    probe.close();
    store_ = std::make_unique<AuthStore>(
        std::make_unique<GoogleIdentityProvider>(c, std::make_unique<FileCredentialStore>(sessionFile()),
                                                 [](const QUrl &) { return true; }),
        nullptr);
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(store_->user().has_value());
    EXPECT_EQ(store_->errorText(), std::optional<QString>(QString::fromLatin1(AuthStore::kGenericError)));
    EXPECT_EQ(kept(), std::optional<QString>(QString::fromLatin1(FakeGoogleServer::kRefreshToken)));
}

// Asking for Apple fails at once with its own text, and nothing is handed to the browser callback.
TEST_F(GoogleSignInTest, AppleIsNotAvailableOnTheDesktop) {
    AuthStore &store = make();
    ASSERT_TRUE(waitIdle());
    store.signInWithApple();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(store.errorText(), std::optional<QString>(QStringLiteral("Sign in with Apple is not available on this system.")));
    EXPECT_TRUE(opened_.empty());
}

// The callback reports that no browser opened. The store shows that as an error instead of waiting
// out the timeout.
TEST_F(GoogleSignInTest, BrowserThatCannotOpenIsReported) {
    store_ = std::make_unique<AuthStore>(
        std::make_unique<GoogleIdentityProvider>(config(), std::make_unique<FileCredentialStore>(sessionFile()),
                                                 [](const QUrl &) { return false; }),
        nullptr);
    ASSERT_TRUE(waitIdle());
    store_->signInWithGoogle();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(store_->errorText(),
              std::optional<QString>(QStringLiteral("The web browser could not be opened for sign-in with Google.")));
}

TEST_F(GoogleSignInTest, AbandonedBrowserSignInEndsQuietly) {
    // The callback never fetches the address, so nothing reaches the listener. After 200 ms the
    // sign-in ends with no user and no error text.
    GoogleSignInConfig c = config();
    c.browserTimeout = std::chrono::milliseconds(200);
    store_ = std::make_unique<AuthStore>(
        std::make_unique<GoogleIdentityProvider>(c, std::make_unique<FileCredentialStore>(sessionFile()),
                                                 [](const QUrl &) { return true; }), // never comes back
        nullptr);
    ASSERT_TRUE(waitIdle());
    store_->signInWithGoogle();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(store_->user().has_value());
    EXPECT_EQ(store_->errorText(), std::nullopt);
}

TEST_F(GoogleSignInTest, TheLoopbackListenerWithstandsOtherLocalProgramsAndOnlyItsStateCounts) {
    // The browser is held back while other local programs poke the listener.
    std::vector<QUrl> held;
    // The callback keeps the address without fetching it. The sign-in stays waiting while the test
    // talks to the listener over raw sockets.
    store_ = std::make_unique<AuthStore>(
        std::make_unique<GoogleIdentityProvider>(config(), std::make_unique<FileCredentialStore>(sessionFile()),
                                                 [&held](const QUrl &url) {
                                                     held.push_back(url);
                                                     return true;
                                                 }),
        nullptr);
    ASSERT_TRUE(waitIdle());
    store_->signInWithGoogle();
    // Waits up to 10 s for the provider to hand over the authorization address.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held.empty(); }, 10000));
    const QUrlQuery sent(held.front());
    // At least 128 random bits of state (base64url: 6 bits a character).
    EXPECT_GE(sent.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).size(), 22);
    const QUrl redirect(sent.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    // The listener's port is read back from the redirect_uri the provider sent.
    const quint16 port = quint16(redirect.port());

    // A request line of 16 MiB is cut off after a few KiB: the connection is closed long
    // before the whole line is written.
    {
        QTcpSocket huge;
        huge.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(huge.waitForConnected(5000));
        huge.write("GET /?");
        const QByteArray block(64 * 1024, 'a');
        qint64 offered = 0;
        // 64 KiB blocks, at most 256 of them (16 MiB), are written while the socket is connected.
        // waitForBytesWritten and processEvents give the listener's close a chance to show up, so
        // the loop stops early once it does.
        while (huge.state() == QAbstractSocket::ConnectedState && offered < 16 * 1024 * 1024) {
            huge.write(block);
            offered += block.size();
            huge.waitForBytesWritten(200);
            QCoreApplication::processEvents();
        }
        // offered shows in the failure message how much was written before the close, or that the
        // close never came.
        EXPECT_TRUE(QTest::qWaitFor([&] { return huge.state() == QAbstractSocket::UnconnectedState; }, 5000))
            << "the listener kept reading a request line of " << offered << " bytes";
    }

    // Many idle connections: at most a few are kept open.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Thirty connections are opened without sending anything. After 500 ms at most 12 may still be
    // connected. clear() closes them all before the next step.
    for (int i = 0; i < 30; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    QTest::qWait(500);
    const auto open = std::count_if(idle.cbegin(), idle.cend(), [](const std::unique_ptr<QTcpSocket> &socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    });
    EXPECT_LE(open, 12);
    idle.clear();

    // An error without this sign-in's state, or with another, does not end the sign-in.
    for (const QByteArray &forged : {QByteArray("GET /?error=access_denied HTTP/1.1\r\nHost: x\r\n\r\n"),
                                     QByteArray("GET /?error=access_denied&state=guess HTTP/1.1\r\nHost: x\r\n\r\n")}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(forged);
        EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 2000));
    }
    // The store gets 100 ms to react. It must still be busy and show no error, because neither
    // request ended the sign-in.
    QTest::qWait(100);
    EXPECT_TRUE(store_->isAuthBusy());
    EXPECT_EQ(store_->errorText(), std::nullopt);

    // The real browser then completes the sign-in.
    QNetworkReply *reply = browser_.get(QNetworkRequest(held.front()));
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(store_->errorText(), std::nullopt);
    EXPECT_TRUE(store_->user().has_value());
}

TEST(SessionFileTest, TheKeptSignInLivesUnderTheProgramsOwnFolderAndMovesThereOnce) {
    test::TempDir dir;
    // Both the support folder override and the environment variable are reset at the end, so other
    // tests see the defaults again.
    AppPaths::setSupportDirOverride(dir.path());
    qputenv("BALLOTRA_CREDENTIAL_STORE", "file");
    // An earlier version's file, in the support folder itself.
    FileCredentialStore(dir.file(QStringLiteral("account/session"))).writeNow(QStringLiteral("earlier-token"));
    // The default store must be a FileCredentialStore under Ballotra/account/session. It now holds
    // the earlier token, and the old file is gone.
    std::unique_ptr<CredentialStore> store = GoogleIdentityProvider::defaultCredentialStore();
    auto *file = dynamic_cast<FileCredentialStore *>(store.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(QFileInfo(file->path()).absoluteFilePath(), QFileInfo(dir.file(QStringLiteral("Ballotra/account/session"))).absoluteFilePath());
    EXPECT_EQ(file->readNow(), std::optional<QString>(QStringLiteral("earlier-token")));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("account/session"))));
    // Writes go to the new location only.
    file->writeNow(QStringLiteral("new-token"));
    EXPECT_EQ(FileCredentialStore(dir.file(QStringLiteral("Ballotra/account/session"))).readNow(),
              std::optional<QString>(QStringLiteral("new-token")));
    qunsetenv("BALLOTRA_CREDENTIAL_STORE");
    AppPaths::setSupportDirOverride(QString());
}

TEST(GoogleSignInConfigTest, EndpointsMustBeHttpsOrLoopback) {
    const struct {
        const char *url;
        bool allowed;
    } cases[] = {
        {"https://oauth2.googleapis.com/token", true},
        {"http://127.0.0.1:8080/token", true},
        {"http://localhost:9099/", true},
        {"http://[::1]:9099/", true},
        {"http://oauth2.googleapis.com/token", false},
        {"http://10.0.0.5/token", false},
        {"ftp://example.com/", false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isAllowedEndpoint(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
    }
    // problem() names the offending setting. Here only tokenUrl is plain http to a remote host, so
    // the text mentions googleTokenUrl. Once that is https, no problem is left.
    GoogleSignInConfig config;
    config.clientId = QStringLiteral("id");
    config.apiKey = QStringLiteral("key");
    config.authorizationUrl = QUrl(QStringLiteral("https://a.example/auth"));
    config.tokenUrl = QUrl(QStringLiteral("http://a.example/token"));
    config.firebaseAuthBaseUrl = QUrl(QStringLiteral("https://f.example/v1/"));
    config.firebaseTokenUrl = QUrl(QStringLiteral("https://s.example/v1/token"));
    EXPECT_TRUE(config.problem().contains(QStringLiteral("googleTokenUrl")));
    config.tokenUrl = QUrl(QStringLiteral("https://a.example/token"));
    EXPECT_TRUE(config.problem().isEmpty());
}

TEST(FileCredentialStoreTest, RoundTripIsOwnerOnlyAndRemovable) {
    test::TempDir dir;
    // Neither nested folder exists yet, so the first write has to create both.
    FileCredentialStore store(dir.file(QStringLiteral("nested/account/session")));
    // Reading before anything was written gives no value, not an error.
    EXPECT_EQ(store.readNow(), std::nullopt);
    store.writeNow(QStringLiteral("secret-1"));
    EXPECT_EQ(store.readNow(), std::optional<QString>(QStringLiteral("secret-1")));
    // A second write replaces the first value.
    store.writeNow(QStringLiteral("secret-2"));
    EXPECT_EQ(store.readNow(), std::optional<QString>(QStringLiteral("secret-2")));
    const auto perms = QFile::permissions(store.path());
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther));
    // The folder the store created is closed to group reading and to other users.
    const auto folderPerms = QFile::permissions(dir.file(QStringLiteral("nested/account")));
    EXPECT_FALSE(folderPerms & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup));
    store.removeNow();
    EXPECT_EQ(store.readNow(), std::nullopt);
    store.removeNow(); // nothing kept is not an error
}
