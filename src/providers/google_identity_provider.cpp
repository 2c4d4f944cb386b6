/*
 * Runs sign-in with Google for a desktop program and turns the result into a Firebase
 * Authentication user whose refresh token is kept in a CredentialStore. signInWithGoogle opens a
 * loopback listener, builds a PKCE authorization URL with a random state, and hands it to the
 * browser. It waits for a matching answer, trades the code for a Google ID token, and trades that
 * for a Firebase session through signInWithIdp. restore reads the kept refresh token, swaps it at
 * the Firebase token endpoint for an ID token, and looks up the user with it. Every HTTP call goes
 * through send, and the throw helpers split answers into connection failures (std::runtime_error)
 * and service refusals (AuthServiceError with a user-facing message).
 */
#include "providers/google_identity_provider.h"

#include "core/platform/app_paths.h"
#include "core/platform/program_settings.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOAuth2AuthorizationCodeFlow>
#include <QAbstractOAuthReplyHandler>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrlQuery>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace ballotra {

namespace {

// Used as the transfer timeout of every request; send waits 5 s longer than this, so the transfer
// timeout is the limit normally reached first.
constexpr int kRequestTimeoutMs = 30000;

// The outcome of one POST, reduced to what the error helpers and callers read: a status of 200 is
// success, anything else goes to a throw helper.
struct HttpAnswer {
    int status = 0;     // 0: no HTTP answer at all
    QByteArray body;
    QString transportError; // empty when an HTTP answer arrived
};

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// Reads status and body together; a zero status means Qt got no HTTP status line, so the reply's
// error text is kept instead.
HttpAnswer answerOf(QNetworkReply *reply) {
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    if (answer.status == 0) {
        answer.transportError = reply->errorString();
    }
    return answer;
}

// The reply is owned by a unique_ptr whose deleter calls deleteLater, so it is released however
// the coroutine leaves, including on timeout. On a wait timeout the reply is unfinished and
// answerOf sees status 0 with its error string.
QCoro::Task<HttpAnswer> send(QNetworkAccessManager &network, const QNetworkRequest &request,
                             const QByteArray &body) {
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network.post(request, body));
    co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(kRequestTimeoutMs + 5000));
    co_return answerOf(reply.get());
}

// For OAuth token endpoints, which take form fields and answer in JSON.
QNetworkRequest formRequest(const QUrl &url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kRequestTimeoutMs);
    return request;
}

// For the Identity Toolkit methods, which take a JSON body.
QNetworkRequest jsonRequest(const QUrl &url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(kRequestTimeoutMs);
    return request;
}

// Builds application/x-www-form-urlencoded text in the given order; for example {{"a
// b","x&y"},{"c","1"}} gives "a%20b=x%26y&c=1". An empty list gives an empty body.
QByteArray formBody(const QList<QPair<QString, QString>> &fields) {
    QByteArray body;
    for (const auto &[key, value] : fields) {
        if (!body.isEmpty()) {
            body += '&';
        }
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// Adds the Firebase API key as a "key" query item and keeps any query the URL already has.
QUrl withKey(QUrl url, const QString &apiKey) {
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("key"), apiKey);
    url.setQuery(query);
    return url;
}

// A body that is not a JSON object, including an empty or HTML body, yields an empty object, so
// later value() calls return empty strings.
QJsonObject objectOf(const QByteArray &body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// No HTTP answer, or one that is not the service speaking (5xx, not JSON): a failure of
// the connection, shown with the generic text.
[[noreturn]] void throwTransport(const QString &what, const HttpAnswer &answer) {
    // A zero status uses the transport error text; any other status shows as, say, "HTTP 502".
    const QString reason = answer.status == 0 ? answer.transportError
                                              : QStringLiteral("HTTP %1").arg(answer.status);
    throw std::runtime_error(QString(what + QStringLiteral(": ") + reason).toStdString());
}

// "<base>accounts:..." (a relative "accounts:..." would read as a scheme).
QUrl firebaseEndpoint(const QUrl &base, const QString &method) {
    QString text = base.toString(QUrl::FullyEncoded);
    if (!text.endsWith(QLatin1Char('/'))) {
        text += QLatin1Char('/');
    }
    return QUrl(text + method);
}

QString base64Url(const QByteArray &bytes) {
    // Unpadded base64url; 32 random bytes become 43 characters, made only of letters, digits, '-'
    // and '_', which PKCE and the state parameter accept as they are.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The user's message for a Firebase Authentication error code.
QString firebaseMessage(const QString &code) {
    // These four codes mean the kept session can no longer be used, so all of them get the same
    // request to sign in again.
    if (code == QLatin1String("TOKEN_EXPIRED") || code == QLatin1String("INVALID_REFRESH_TOKEN") ||
        code == QLatin1String("USER_NOT_FOUND") || code == QLatin1String("INVALID_GRANT_TYPE")) {
        return QStringLiteral("Your saved sign-in has expired. Please sign in again.");
    }
    if (code == QLatin1String("USER_DISABLED")) {
        return QStringLiteral("This account has been disabled.");
    }
    if (code == QLatin1String("INVALID_IDP_RESPONSE") || code == QLatin1String("INVALID_ID_TOKEN")) {
        return QStringLiteral("Firebase Authentication did not accept the Google sign-in. Please try again.");
    }
    if (code == QLatin1String("OPERATION_NOT_ALLOWED")) {
        return QStringLiteral("Sign-in with Google is not enabled for this program's Firebase project.");
    }
    // Both prefixed "API_KEY..." codes and the code that throwFirebase sets for an invalid-key
    // sentence end up here.
    if (code.startsWith(QLatin1String("API_KEY")) || code == QLatin1String("INVALID_API_KEY")) {
        return QStringLiteral("Sign-in is not set up correctly: Firebase Authentication refused the program's API key.");
    }
    // Unknown codes are shown raw inside parentheses so they can still be reported.
    return QStringLiteral("Firebase Authentication refused the sign-in (") + code + QStringLiteral(").");
}

// Throws the service error of a Firebase answer that is not a success.
[[noreturn]] void throwFirebase(const QString &what, const HttpAnswer &answer) {
    // Firebase puts its reason in error.message; a missing or non-JSON body leaves the message
    // empty.
    const QJsonObject error = objectOf(answer.body).value(QStringLiteral("error")).toObject();
    QString message = error.value(QStringLiteral("message")).toString();
    // Only a 4xx with a message counts as the service speaking; everything else is a connection
    // failure, which keeps callers such as restore from treating an outage as a refusal.
    if (answer.status == 0 || answer.status >= 500 || message.isEmpty()) {
        throwTransport(what, answer);
    }
    // "CODE : detail" or "CODE"; an invalid API key comes as a sentence with a reason.
    QString code = message.section(QStringLiteral(" : "), 0, 0).trimmed();
    // That sentence has no " : " code prefix, so the section above would yield the whole sentence;
    // it is mapped to a fixed code so firebaseMessage can match it.
    if (message.contains(QLatin1String("API key not valid"))) {
        code = QStringLiteral("API_KEY_INVALID");
    }
    throw AuthServiceError(code, firebaseMessage(code));
}

// What to show for the error a Google token endpoint returned.
[[noreturn]] void throwGoogleToken(const HttpAnswer &answer) {
    // OAuth token endpoints report failure as a top-level "error" string, unlike Firebase's nested
    // error object.
    const QJsonObject body = objectOf(answer.body);
    const QString error = body.value(QStringLiteral("error")).toString();
    if (answer.status == 0 || answer.status >= 500 || error.isEmpty()) {
        throwTransport(QStringLiteral("Google token request"), answer);
    }
    // invalid_grant is what a reused or expired authorization code gives.
    if (error == QLatin1String("invalid_grant")) {
        throw AuthServiceError(error, QStringLiteral("Google did not accept the sign-in code (it may have expired "
                                                     "or been used already). Please try again."));
    }
    if (error == QLatin1String("invalid_client") || error == QLatin1String("unauthorized_client")) {
        throw AuthServiceError(error, QStringLiteral("Sign-in is not set up correctly: Google refused the "
                                                     "program's client id."));
    }
    // Any other OAuth error is shown with its code so it can be reported.
    throw AuthServiceError(error, QStringLiteral("Google sign-in failed (") + error + QStringLiteral(")."));
}

// Reads a signInWithIdp answer; fullName is used when displayName is missing or empty.
AuthUser userFromSignIn(const QJsonObject &answer) {
    AuthUser user;
    user.uid = answer.value(QStringLiteral("localId")).toString();
    user.displayName = answer.value(QStringLiteral("displayName")).toString();
    if (user.displayName.isEmpty()) {
        user.displayName = answer.value(QStringLiteral("fullName")).toString();
    }
    user.email = answer.value(QStringLiteral("email")).toString();
    user.photoUrl = answer.value(QStringLiteral("photoUrl")).toString();
    user.providerId = answer.value(QStringLiteral("providerId")).toString();
    return user;
}

// Reads one user record from accounts:lookup; here the provider comes from providerUserInfo rather
// than a top-level field.
AuthUser userFromLookup(const QJsonObject &record) {
    AuthUser user;
    user.uid = record.value(QStringLiteral("localId")).toString();
    user.displayName = record.value(QStringLiteral("displayName")).toString();
    user.email = record.value(QStringLiteral("email")).toString();
    user.photoUrl = record.value(QStringLiteral("photoUrl")).toString();
    const QJsonArray providers = record.value(QStringLiteral("providerUserInfo")).toArray();
    // The Google entry wins when present; otherwise the last non-empty provider id in the list is
    // kept, and none leaves providerId empty.
    for (const QJsonValue &entry : providers) {
        const QString id = entry.toObject().value(QStringLiteral("providerId")).toString();
        if (!id.isEmpty()) {
            user.providerId = id;
            if (id == QLatin1String(kGoogleProviderId)) {
                break;
            }
        }
    }
    return user;
}

// The loopback listener for the browser's answer (RFC 8252). Any local process can connect
// to it, so it holds little: a request head of at most kMaxRequest bytes (a longer one is
// refused and its connection closed), at most kMaxConnections connections at once, each
// closed after kIdleLimit. Every GET with a query is passed on as callbackReceived; the
// caller decides whether it belongs to the sign-in.
class LoopbackListener : public QAbstractOAuthReplyHandler {
public:
    // One more than this is allowed into the read buffer so that an oversized head can be detected
    // rather than silently cut.
    static constexpr qsizetype kMaxRequest = 8 * 1024;
    static constexpr int kMaxConnections = 8;
    static constexpr std::chrono::milliseconds kIdleLimit{10000};

    // Port 0 lets the system choose a free port; if listen fails, isListening reports false and
    // signInWithGoogle stops before opening the browser.
    LoopbackListener() {
        server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
        server_.setMaxPendingConnections(kMaxConnections);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    ~LoopbackListener() override { close(); }

    bool isListening() const { return server_.isListening(); }
    // The redirect_uri the flow puts into the authorization URL; it uses the numeric loopback
    // address and the chosen port.
    QString callback() const override { return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()); }
    // Left empty because the code exchange is done by signInWithGoogle through send, not by the
    // flow.
    void networkReplyFinished(QNetworkReply *) override {}
    void setCallbackText(const QString &text) { text_ = text; }
    // Stops new connections and aborts the tracked sockets; QPointer skips any socket already
    // deleted. Called again by the destructor, which is harmless since the list is then empty.
    void close() {
        server_.close();
        for (const QPointer<QTcpSocket> &socket : std::as_const(sockets_)) {
            if (socket) {
                socket->abort();
                socket->deleteLater();
            }
        }
        sockets_.clear();
    }

private:
    // Drains every pending connection in one go, since newConnection can stand for more than one.
    void accept() {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            // Sockets deleted after disconnect or the idle timer are null in their QPointer and
            // are dropped here, so the count covers only live connections.
            sockets_.removeAll(nullptr);
            if (sockets_.size() >= kMaxConnections) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            sockets_.append(socket);
            socket->setReadBufferSize(kMaxRequest + 1);
            // Each connection gets its own head buffer, kept alive by the lambda for as long as
            // the connection exists.
            auto head = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] { read(socket, *head); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The timer's context is the socket, so it is cancelled when the socket is deleted
            // first; otherwise it ends a connection after kIdleLimit whether or not it finished.
            QTimer::singleShot(kIdleLimit, socket, [socket] { socket->abort(); socket->deleteLater(); });
        }
    }

    // Writes a complete response with Content-Length and "Connection: close", then closes once the
    // data is written.
    static void answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &body) {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    void read(QTcpSocket *socket, QByteArray &head) {
        // Reads only up to the remaining allowance: with 8000 bytes held, at most 193 more are
        // taken, so head never exceeds kMaxRequest + 1.
        head += socket->read(kMaxRequest + 1 - head.size());
        const qsizetype end = head.indexOf("\r\n\r\n");
        // Without the blank line that ends the head, the request is incomplete; the connection is
        // refused only once more than kMaxRequest bytes arrived without it.
        if (end < 0) {
            if (head.size() > kMaxRequest) {
                QObject::disconnect(socket, nullptr, this, nullptr);
                answer(socket, "431 Request Header Fields Too Large", QByteArray());
                head.clear();
            }
            return;
        }
        // A full head has arrived; further readyRead signals from this socket are cut off so a
        // client cannot deliver a second request on it.
        QObject::disconnect(socket, nullptr, this, nullptr);
        // The request line must split on single spaces into exactly method, target and version,
        // for example "GET /?code=x&state=y HTTP/1.1".
        const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
        head.clear();
        if (line.size() != 3 || line[0] != "GET" || !line[1].startsWith('/')) {
            answer(socket, "400 Bad Request", QByteArray());
            return;
        }
        // The target is parsed against a fixed base only to extract its query; the host in it is
        // not used.
        const QUrl url(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(line[1]));
        // Every well-formed GET gets the same page before its query is examined, so the browser
        // tab shows the text even for answers the caller later ignores.
        answer(socket, "200 OK", text_.toHtmlEscaped().toUtf8());
        QVariantMap values;
        for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
            values.insert(key, value);
        }
        // A request with no query, such as a favicon fetch, emits nothing.
        if (!values.isEmpty()) {
            Q_EMIT callbackReceived(values);
        }
    }

    QTcpServer server_;
    // QPointer entries become null when a socket deletes itself, which accept relies on when
    // counting.
    QList<QPointer<QTcpSocket>> sockets_;
    QString text_;
};

// The flow, with its request builder reachable: the answer is handled here.
class LoopbackFlow : public QOAuth2AuthorizationCodeFlow {
public:
    using QOAuth2AuthorizationCodeFlow::buildAuthenticateUrl;
};

// Every log line carries the same prefix; noquote keeps the text from being printed in quotes.
void logLine(const QString &line) { qDebug().noquote() << QStringLiteral("GoogleIdentityProvider: ") + line; }

} // namespace

bool isAllowedEndpoint(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    if (url.scheme() != QLatin1String("http")) {
        return false;
    }
    const QHostAddress address(url.host());
    return url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

// A missing client id or API key means sign-in is not configured at all, so nullopt is returned;
// the endpoints fall back to the Google and Firebase defaults and the client secret may stay
// empty.
std::optional<GoogleSignInConfig> GoogleSignInConfig::fromProgramSettings() {
    GoogleSignInConfig config;
    config.clientId = ProgramSettings::value(QStringLiteral("googleClientId"), QString());
    config.apiKey = ProgramSettings::value(QStringLiteral("firebaseApiKey"), QString());
    if (config.clientId.isEmpty() || config.apiKey.isEmpty()) {
        return std::nullopt;
    }
    config.clientSecret = ProgramSettings::value(QStringLiteral("googleClientSecret"), QString());
    config.authorizationUrl = QUrl(ProgramSettings::value(QStringLiteral("googleAuthorizationUrl"),
                                                          QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")));
    config.tokenUrl = QUrl(ProgramSettings::value(QStringLiteral("googleTokenUrl"),
                                                  QStringLiteral("https://oauth2.googleapis.com/token")));
    config.firebaseAuthBaseUrl = QUrl(ProgramSettings::value(
        QStringLiteral("firebaseAuthBaseUrl"), QStringLiteral("https://identitytoolkit.googleapis.com/v1/")));
    config.firebaseTokenUrl = QUrl(ProgramSettings::value(QStringLiteral("firebaseTokenUrl"),
                                                          QStringLiteral("https://securetoken.googleapis.com/v1/token")));
    return config;
}

// Returns the first problem found as a short text for the log, or an empty string when the
// settings can be used; initialize and restore both test it before any request.
QString GoogleSignInConfig::problem() const {
    if (clientId.isEmpty()) {
        return QStringLiteral("no Google client id is set");
    }
    if (apiKey.isEmpty()) {
        return QStringLiteral("no Firebase API key is set");
    }
    // Pairs each setting name with its URL so the message can name the setting that was refused.
    const struct {
        const char *name;
        const QUrl *url;
    } endpoints[] = {{"googleAuthorizationUrl", &authorizationUrl},
                     {"googleTokenUrl", &tokenUrl},
                     {"firebaseAuthBaseUrl", &firebaseAuthBaseUrl},
                     {"firebaseTokenUrl", &firebaseTokenUrl}};
    for (const auto &endpoint : endpoints) {
        if (!isAllowedEndpoint(*endpoint.url)) {
            return QString::fromLatin1(endpoint.name) +
                   QStringLiteral(" must be an https address (or http on this computer's loopback)");
        }
    }
    return QString();
}

GoogleIdentityProvider::GoogleIdentityProvider(GoogleSignInConfig config, std::unique_ptr<CredentialStore> credentials,
                                               BrowserOpener openBrowser)
    : config_(std::move(config)), credentials_(std::move(credentials)), openBrowser_(std::move(openBrowser)),
      network_(std::make_unique<QNetworkAccessManager>()) {
    // Redirects are followed only when they do not downgrade from https to http.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

GoogleIdentityProvider::~GoogleIdentityProvider() = default;

QString GoogleIdentityProvider::sessionFilePath() {
    // The new location takes precedence; a move happens only when it is missing and a file exists
    // at the older path.
    const QString path = QDir(AppPaths::appDir()).filePath(QStringLiteral("account/session"));
    // Earlier versions kept the file in the support folder itself (`<support>/account`), a
    // folder other programs may share; it moves under the program's own folder once.
    const QString earlier = QDir(AppPaths::supportDir()).filePath(QStringLiteral("account/session"));
    if (!QFileInfo::exists(path) && QFileInfo(earlier).isFile()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The folder holding the refresh token is limited to the owner before the file moves into
        // it.
        QFile::setPermissions(QFileInfo(path).absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (QFile::rename(earlier, path)) {
            QDir().rmdir(QFileInfo(earlier).absolutePath()); // only when it is left empty
        } else {
            logLine(QStringLiteral("the kept sign-in could not be moved to the program's folder"));
        }
    }
    return path;
}

// The file store is always built; with the "credentialStore" setting equal to "file" it is used
// alone, otherwise it is passed to the keychain store.
std::unique_ptr<CredentialStore> GoogleIdentityProvider::defaultCredentialStore() {
    auto file = std::make_unique<FileCredentialStore>(sessionFilePath());
    if (ProgramSettings::value(QStringLiteral("credentialStore"), QString()) == QLatin1String("file")) {
        return file;
    }
    return std::make_unique<KeychainCredentialStore>(QStringLiteral("Ballotra"), QStringLiteral("firebase-session"),
                                                     std::move(file));
}

// Only Google needs setup checks; any other provider returns at once. A bad configuration is
// logged in detail but shown to the user as one fixed message.
QCoro::Task<> GoogleIdentityProvider::initialize(SignInProvider provider) {
    if (provider != SignInProvider::Google) {
        co_return;
    }
    const QString problem = config_.problem();
    if (!problem.isEmpty()) {
        logLine(problem);
        throw AuthServiceError(QStringLiteral("not-configured"),
                               QStringLiteral("Sign-in with Google is not set up correctly on this system."));
    }
}

// Returns nullopt when nothing is kept or the configuration is unusable; the kept token is left in
// place in the latter case. A refused token is removed before the error is thrown, while
// connection failures leave it for the next try.
QCoro::Task<std::optional<AuthUser>> GoogleIdentityProvider::restore() {
    QCoro::Task<std::optional<QString>> reading = credentials_->read();
    const std::optional<QString> refreshToken = co_await reading;
    if (!refreshToken) {
        co_return std::nullopt;
    }
    if (!config_.problem().isEmpty()) {
        logLine(config_.problem());
        co_return std::nullopt;
    }
    const QByteArray refreshBody = formBody({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                             {QStringLiteral("refresh_token"), *refreshToken}});
    QCoro::Task<HttpAnswer> refreshing = send(*network_, formRequest(withKey(config_.firebaseTokenUrl, config_.apiKey)),
                                              refreshBody);
    const HttpAnswer refreshed = co_await refreshing;
    if (refreshed.status != 200) {
        // co_await is not allowed inside a catch handler, so the refusal is captured here and the
        // token removal is awaited after the handler ends.
        std::exception_ptr refused;
        try {
            throwFirebase(QStringLiteral("session refresh"), refreshed);
        } catch (const AuthServiceError &) {
            refused = std::current_exception();
        }
        if (refused) {
            // The service refused the kept token: it is of no further use.
            QCoro::Task<> forgetting = credentials_->remove();
            co_await forgetting;
            std::rethrow_exception(refused);
        }
        throwTransport(QStringLiteral("session refresh"), refreshed);
    }
    const QJsonObject tokens = objectOf(refreshed.body);
    // The token endpoint answers with snake_case keys, unlike signInWithIdp's camelCase ones.
    const QString idToken = tokens.value(QStringLiteral("id_token")).toString();
    const QString rotated = tokens.value(QStringLiteral("refresh_token")).toString();
    if (idToken.isEmpty()) {
        throwTransport(QStringLiteral("session refresh"), HttpAnswer{refreshed.status, {}, QStringLiteral("no ID token")});
    }
    // The service may rotate the refresh token; the new one is stored only when it differs, so an
    // unchanged token causes no write.
    if (!rotated.isEmpty() && rotated != *refreshToken) {
        QCoro::Task<> keeping = credentials_->write(rotated);
        co_await keeping;
    }

    // The fresh ID token is used only to read the account details; it is not kept.
    const QUrl lookupUrl = firebaseEndpoint(config_.firebaseAuthBaseUrl, QStringLiteral("accounts:lookup"));
    const QByteArray lookupBody = QJsonDocument(QJsonObject{{QStringLiteral("idToken"), idToken}}).toJson(QJsonDocument::Compact);
    QCoro::Task<HttpAnswer> looking = send(*network_, jsonRequest(withKey(lookupUrl, config_.apiKey)), lookupBody);
    const HttpAnswer looked = co_await looking;
    if (looked.status != 200) {
        throwFirebase(QStringLiteral("user lookup"), looked);
    }
    const QJsonArray users = objectOf(looked.body).value(QStringLiteral("users")).toArray();
    // A valid token with no user record means the account is gone, so the kept token is dropped as
    // well.
    if (users.isEmpty()) {
        QCoro::Task<> forgetting = credentials_->remove();
        co_await forgetting;
        throw AuthServiceError(QStringLiteral("USER_NOT_FOUND"), firebaseMessage(QStringLiteral("USER_NOT_FOUND")));
    }
    co_return userFromLookup(users.first().toObject());
}

QCoro::Task<std::optional<AuthUser>> GoogleIdentityProvider::signIn(SignInProvider provider) {
    // Apple is refused outright; every other provider value goes through the Google flow.
    if (provider == SignInProvider::Apple) {
        throw AuthServiceError(QStringLiteral("apple-unavailable"), QString::fromLatin1(kAppleUnavailable));
    }
    QCoro::Task<std::optional<AuthUser>> signingIn = signInWithGoogle();
    co_return co_await signingIn;
}

QCoro::Task<std::optional<AuthUser>> GoogleIdentityProvider::signInWithGoogle() {
    // 1. Loopback listener on 127.0.0.1, on a port the system picks.
    LoopbackListener loopback;
    if (!loopback.isListening()) {
        throw std::runtime_error("the loopback address for the browser's answer could not be opened");
    }
    loopback.setCallbackText(QStringLiteral("Ballotra: you can close this tab and go back to Ballotra."));

    LoopbackFlow flow;
    flow.setAuthorizationUrl(config_.authorizationUrl);
    flow.setAccessTokenUrl(config_.tokenUrl);
    flow.setClientIdentifier(config_.clientId);
    flow.setScope(QStringLiteral("openid email profile"));
    flow.setReplyHandler(&loopback);
    // The state ties the browser's answer to this sign-in: 256 bits from the system's secure
    // source (the flow's own default is 8 characters).
    QByteArray stateBytes(32, Qt::Uninitialized);
    // fillRange takes a count of quint32 words: 32 bytes are 8 words, which fill the buffer
    // exactly and give a 43-character state.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(stateBytes.data()), stateBytes.size() / 4);
    flow.setState(base64Url(stateBytes));
    // The answer is checked and the code exchanged here, so that every failure has its own
    // message; the flow only builds the request and owns the loopback listener.
    QObject::disconnect(&loopback, nullptr, &flow, nullptr);

    // 2. PKCE: a 256-bit verifier from the system's secure source; its S256 challenge.
    QByteArray random(32, Qt::Uninitialized);
    // 32 bytes give a 43-character verifier, inside the 43 to 128 characters PKCE requires; the
    // challenge is the unpadded base64url SHA-256 of those characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    const QString verifier = base64Url(random);
    const QString challenge = base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
    const QUrl authorization = flow.buildAuthenticateUrl(
        {{QStringLiteral("code_challenge"), challenge},
         {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
         {QStringLiteral("prompt"), QStringLiteral("select_account")}});
    // The state and redirect_uri are read back from the URL actually built, so the values checked
    // and sent later match what the browser was given.
    const QUrlQuery sent(authorization);
    const QString expectedState = sent.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QString redirectUri = sent.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    if (expectedState.isEmpty() || redirectUri.isEmpty()) {
        throw std::runtime_error("the authorization request could not be built");
    }

    // 3. The browser; the answer comes back to the loopback listener.
    if (!openBrowser_ || !openBrowser_(authorization)) {
        throw AuthServiceError(QStringLiteral("no-browser"),
                               QStringLiteral("The web browser could not be opened for sign-in with Google."));
    }
    // Only an answer that carries this sign-in's state counts, an error as much as a code:
    // anything else (another local program, a stale tab) is logged and the wait goes on.
    QVariantMap answer;
    bool refusedAnswer = false;
    // One deadline covers the whole wait, so ignored answers do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + config_.browserTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            loopback.close();
            // If any answer with a wrong state arrived and no matching one did, timing out is
            // reported as a refusal instead of a silent cancel.
            if (refusedAnswer) {
                throw AuthServiceError(QStringLiteral("state-mismatch"),
                                       QStringLiteral("The answer from the browser did not belong to this sign-in and was "
                                                      "refused. Please try again."));
            }
            logLine(QStringLiteral("no answer from the browser; sign-in abandoned"));
            co_return std::nullopt;
        }
        // Resumes on the next callbackReceived or after the time left; an empty optional means the
        // wait timed out.
        auto received = co_await qCoro(&loopback, &QAbstractOAuthReplyHandler::callbackReceived, left);
        if (!received) {
            continue; // the deadline is checked above
        }
        const QVariantMap &candidate = *received;
        // A query holding none of code, error or state is not an OAuth answer and does not count
        // as refused.
        if (!candidate.contains(QStringLiteral("code")) && !candidate.contains(QStringLiteral("error")) &&
            !candidate.contains(QStringLiteral("state"))) {
            continue; // a favicon, a reload without parameters
        }
        // A matching state is required even for error answers, so another local program cannot end
        // the sign-in by sending an error.
        if (candidate.value(QStringLiteral("state")).toString() != expectedState) {
            logLine(QStringLiteral("an answer without this sign-in's state was ignored"));
            refusedAnswer = true;
            continue;
        }
        answer = candidate;
        break;
    }
    loopback.close();

    const QString error = answer.value(QStringLiteral("error")).toString();
    // access_denied is what Google sends when the user cancels or declines consent.
    if (error == QLatin1String("access_denied")) {
        throw AuthServiceError(error, QStringLiteral("Sign-in with Google was denied: Ballotra was not given "
                                                     "access to your Google account."));
    }
    if (!error.isEmpty()) {
        // The error code comes from the browser's query, so it is cut to 100 characters before it
        // is shown.
        throw AuthServiceError(error, QStringLiteral("Google refused the sign-in (") + error.left(100) + QStringLiteral(")."));
    }
    const QString code = answer.value(QStringLiteral("code")).toString();
    if (code.isEmpty()) {
        throw AuthServiceError(QStringLiteral("no-code"),
                               QStringLiteral("Google's answer held no authorization code. Please try again."));
    }

    // 4. Code + verifier -> Google ID token.
    QList<QPair<QString, QString>> fields = {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                             {QStringLiteral("code"), code},
                                             {QStringLiteral("redirect_uri"), redirectUri},
                                             {QStringLiteral("client_id"), config_.clientId},
                                             {QStringLiteral("code_verifier"), verifier}};
    // The client secret is sent only when one is configured; PKCE alone is used otherwise.
    if (!config_.clientSecret.isEmpty()) {
        fields.append({QStringLiteral("client_secret"), config_.clientSecret});
    }
    const QByteArray tokenBody = formBody(fields);
    QCoro::Task<HttpAnswer> exchanging = send(*network_, formRequest(config_.tokenUrl), tokenBody);
    const HttpAnswer tokenAnswer = co_await exchanging;
    if (tokenAnswer.status != 200) {
        throwGoogleToken(tokenAnswer);
    }
    // Only the ID token from Google is used; any access or refresh token in the answer is dropped.
    const QString googleIdToken = objectOf(tokenAnswer.body).value(QStringLiteral("id_token")).toString();
    if (googleIdToken.isEmpty()) {
        throw AuthServiceError(QStringLiteral("no-id-token"),
                               QStringLiteral("Google's answer held no ID token. Please try again."));
    }

    // 5. Google ID token -> Firebase user.
    const QUrl idpUrl = firebaseEndpoint(config_.firebaseAuthBaseUrl, QStringLiteral("accounts:signInWithIdp"));
    // signInWithIdp takes the Google ID token as a form-encoded postBody inside the JSON, with
    // requestUri set to the same loopback redirect address.
    const QJsonObject idpRequest{
        {QStringLiteral("postBody"),
         QString::fromLatin1(formBody({{QStringLiteral("id_token"), googleIdToken},
                                       {QStringLiteral("providerId"), QString::fromLatin1(kGoogleProviderId)}}))},
        {QStringLiteral("requestUri"), redirectUri},
        {QStringLiteral("returnIdpCredential"), true},
        {QStringLiteral("returnSecureToken"), true}};
    const QByteArray idpBody = QJsonDocument(idpRequest).toJson(QJsonDocument::Compact);
    QCoro::Task<HttpAnswer> signingIn = send(*network_, jsonRequest(withKey(idpUrl, config_.apiKey)), idpBody);
    const HttpAnswer idpAnswer = co_await signingIn;
    if (idpAnswer.status != 200) {
        throwFirebase(QStringLiteral("Firebase sign-in"), idpAnswer);
    }
    const QJsonObject session = objectOf(idpAnswer.body);
    const QString refreshToken = session.value(QStringLiteral("refreshToken")).toString();
    AuthUser user = userFromSignIn(session);
    // Without a uid or a refresh token the session could neither be shown nor restored later, so
    // it is treated as failed.
    if (user.uid.isEmpty() || refreshToken.isEmpty()) {
        throw AuthServiceError(QStringLiteral("incomplete-answer"),
                               QStringLiteral("Firebase Authentication's answer was incomplete. Please try again."));
    }
    // A signInWithIdp answer without providerId is known to come from Google here.
    if (user.providerId.isEmpty()) {
        user.providerId = QString::fromLatin1(kGoogleProviderId);
    }
    // Failing to store the token does not undo the sign-in; the user stays signed in for this run
    // only.
    try {
        QCoro::Task<> keeping = credentials_->write(refreshToken);
        co_await keeping;
    } catch (const std::exception &e) {
        // Signed in for this run; the next start asks again.
        logLine(QStringLiteral("the sign-in could not be kept for the next start: ") + QString::fromUtf8(e.what()));
    }
    co_return user;
}

// Leaves the browser's Google session untouched; signOut is what forgets the kept Firebase token.
QCoro::Task<> GoogleIdentityProvider::signOutOfProvider(SignInProvider) {
    // Google's session lives in the browser; this program keeps no Google token to revoke.
    co_return;
}

// Removes the kept refresh token, so the next restore finds nothing and returns nullopt.
QCoro::Task<> GoogleIdentityProvider::signOut() {
    QCoro::Task<> forgetting = credentials_->remove();
    co_await forgetting;
}

} // namespace ballotra
