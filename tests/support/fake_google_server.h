/*
 * Serves the fake sign-in endpoints from a QTcpServer on a loopback port chosen by the system, and
 * tests point the client at the URLs built from base(). onData collects each connection's bytes
 * until the headers and the Content-Length body have arrived. Then answer dispatches by path, and
 * reply writes one response and closes the socket. The /auth step stores the PKCE challenge and
 * redirect address that the later /token step checks, so tests must run those two steps in that
 * order on the same object. The public mode is read as each request arrives, so a test may change
 * it between steps.
 */
#pragma once
// A fake Google authorization server, Google token endpoint and Firebase Authentication
// REST API on 127.0.0.1 (a free port), for the sign-in tests. It speaks plain HTTP/1.1,
// one request per connection, and checks what the real services check: the PKCE
// verifier against the challenge, the code, the redirect address, the client id, the API
// key, the ID token and the refresh token. Each `Mode` makes one step fail the way the
// real service does.
//
//   GET  /auth                         -> 302 to redirect_uri with code and state
//   POST /token                        -> Google's token answer with an id_token
//   POST /v1/accounts:signInWithIdp    -> the Firebase user and its refresh token
//   POST /v1/accounts:lookup           -> the user of an ID token
//   POST /securetoken/v1/token         -> a fresh ID token for a refresh token

#include <QByteArray>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace ballotra::test {

class FakeGoogleServer {
public:
    enum class Mode {
        Normal,
        WrongState,     // the redirect carries a state that was never sent
        Denied,         // the user refused consent: error=access_denied
        BadCode,        // the token endpoint refuses the code: invalid_grant
        BadIdToken,     // Firebase refuses Google's ID token: INVALID_IDP_RESPONSE
        ExpiredRefresh, // the secure-token endpoint refuses the refresh token: TOKEN_EXPIRED
    };

    static constexpr const char *kClientId = "test-client.apps.example";
    static constexpr const char *kApiKey = "test-api-key";
    static constexpr const char *kCode = "4/auth-code-123";
    static constexpr const char *kGoogleIdToken = "google-id-token-abc";
    static constexpr const char *kFirebaseIdToken = "firebase-id-token-1";
    static constexpr const char *kRefreshToken = "refresh-token-1";
    static constexpr const char *kRotatedRefreshToken = "refresh-token-2";

    // Port 0 lets the system pick a free port. The listen result is not checked here, so tests ask
    // listening() before use. Each accepted socket is deleted once it disconnects, and each lambda
    // runs in the context of the server or the socket, so it stops when that object goes.
    FakeGoogleServer() {
        server_ = std::make_unique<QTcpServer>();
        server_->listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] {
            while (QTcpSocket *socket = server_->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool listening() const { return server_->isListening(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server_->serverPort()); }
    QUrl authorizationUrl() const { return QUrl(base() + QStringLiteral("auth")); }
    QUrl tokenUrl() const { return QUrl(base() + QStringLiteral("token")); }
    QUrl firebaseAuthBaseUrl() const { return QUrl(base() + QStringLiteral("v1/")); }
    QUrl firebaseTokenUrl() const { return QUrl(base() + QStringLiteral("securetoken/v1/token")); }

    Mode mode = Mode::Normal;
    // What the server saw (for checks in the tests).
    QStringList paths;
    QUrlQuery lastAuthorization;
    QString lastTokenError;  // why a token request was refused by the checks ("" when accepted)

private:
    struct Request {
        QByteArray method;
        QUrl url;
        QByteArray body;
    };

    void onData(QTcpSocket *socket) {
        // Bytes can arrive over several readyRead calls, so they pile up per socket until a whole
        // request is present.
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // A request with no Content-Length header is taken to have an empty body.
        qsizetype length = 0;
        for (const QByteArray &line : lines.mid(1)) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
                length = line.mid(colon + 1).trimmed().toLongLong();
            }
        }
        // Waits for the full body. With the blank line found at offset 120 and Content-Length 30,
        // at least 120 + 4 + 30 = 154 bytes must be buffered.
        if (buffer.size() < headerEnd + 4 + length) {
            return;
        }
        Request request{requestLine.value(0), QUrl(QString::fromLatin1(requestLine.value(1))),
                        buffer.mid(headerEnd + 4, length)};
        // The buffer entry goes before answering because reply closes the connection, and no
        // second request is read on it.
        buffers_.remove(socket);
        answer(socket, request);
    }

    static void reply(QTcpSocket *socket, int status, const QByteArray &body,
                      const QByteArray &extraHeaders = QByteArray(), const QByteArray &type = "application/json") {
        // Only 200, 302 and 400 get their usual reason phrase; any other status, such as the 404
        // below, is sent as "Error".
        const QByteArray reason = status == 200 ? "OK" : status == 302 ? "Found" : status == 400 ? "Bad Request" : "Error";
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        head += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        head += extraHeaders + "Connection: close\r\n\r\n";
        socket->write(head + body);
        socket->disconnectFromHost();
    }

    static QByteArray json(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

    // Firebase-style error body, with the message in error.message next to code 400.
    static QByteArray firebaseError(const QString &message) {
        return json({{QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("code"), 400}, {QStringLiteral("message"), message}}}});
    }

    // One fixed account, shared by the sign-in answer and the lookup answer so that both describe
    // the same user.
    QJsonObject user() const {
        return {{QStringLiteral("localId"), QStringLiteral("uid-42")},
                {QStringLiteral("displayName"), QStringLiteral("Ada  Lovelace King")},
                {QStringLiteral("email"), QStringLiteral("ada@example.com")},
                {QStringLiteral("photoUrl"), QStringLiteral("https://example.com/ada.png")}};
    }

    void answer(QTcpSocket *socket, const Request &request) {
        const QString path = request.url.path();
        paths << path;
        const QUrlQuery query(request.url);
        if (path == QLatin1String("/auth")) {
            lastAuthorization = query;
            // The redirect address is decoded and remembered exactly as given, because /token must
            // later present the same string.
            QUrl back(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            QUrlQuery answerQuery;
            const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
            // Kept so that /token can check the verifier; each new /auth request replaces it.
            challenge_ = query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
            redirectUri_ = back.toString();
            // Denied sends no code but still echoes the real state, so only the consent error
            // differs.
            if (mode == Mode::Denied) {
                answerQuery.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
                answerQuery.addQueryItem(QStringLiteral("state"), state);
            } else {
                answerQuery.addQueryItem(QStringLiteral("code"), QString::fromLatin1(kCode));
                answerQuery.addQueryItem(QStringLiteral("state"),
                                         mode == Mode::WrongState ? QStringLiteral("forged-state") : state);
            }
            back.setQuery(answerQuery);
            reply(socket, 302, QByteArray(), "Location: " + back.toEncoded() + "\r\n", "text/html");
            return;
        }
        if (path == QLatin1String("/token")) {
            const QUrlQuery form(QString::fromUtf8(request.body));
            auto field = [&](const char *name) { return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded); };
            // The S256 rule of PKCE: the SHA-256 of the verifier, base64url-encoded without
            // trailing '=', must equal the stored challenge.
            const QByteArray verifierHash = QCryptographicHash::hash(field("code_verifier").toLatin1(),
                                                                     QCryptographicHash::Sha256)
                                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            lastTokenError.clear();
            // The checks run in a fixed order and only the first failure is recorded, so a wrong
            // client_id hides a wrong verifier. A /token request before any /auth fails as
            // code_verifier, since the challenge is still empty.
            if (field("grant_type") != QLatin1String("authorization_code")) {
                lastTokenError = QStringLiteral("grant_type");
            } else if (field("client_id") != QLatin1String(kClientId)) {
                lastTokenError = QStringLiteral("client_id");
            } else if (field("redirect_uri") != redirectUri_) {
                lastTokenError = QStringLiteral("redirect_uri");
            } else if (challenge_.isEmpty() || QString::fromLatin1(verifierHash) != challenge_) {
                lastTokenError = QStringLiteral("code_verifier");
            } else if (field("code") != QLatin1String(kCode) || mode == Mode::BadCode) {
                lastTokenError = QStringLiteral("code");
            }
            if (!lastTokenError.isEmpty()) {
                reply(socket, 400, json({{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                                         {QStringLiteral("error_description"), QStringLiteral("Bad Request")}}));
                return;
            }
            reply(socket, 200, json({{QStringLiteral("access_token"), QStringLiteral("ya29.access")},
                                     {QStringLiteral("id_token"), QString::fromLatin1(kGoogleIdToken)},
                                     {QStringLiteral("expires_in"), 3599},
                                     {QStringLiteral("token_type"), QStringLiteral("Bearer")}}));
            return;
        }
        // Every path past /auth and /token needs the API key in the query, so even an unknown path
        // with a wrong key gets this 400 rather than the 404 below.
        if (query.queryItemValue(QStringLiteral("key")) != QLatin1String(kApiKey)) {
            reply(socket, 400, firebaseError(QStringLiteral("API key not valid. Please pass a valid API key.")));
            return;
        }
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (path == QLatin1String("/v1/accounts:signInWithIdp")) {
            // signInWithIdp carries Google's token as a form-encoded string inside the JSON field
            // postBody, so that string is parsed a second time.
            const QUrlQuery postBody(body.value(QStringLiteral("postBody")).toString());
            if (mode == Mode::BadIdToken ||
                postBody.queryItemValue(QStringLiteral("id_token")) != QLatin1String(kGoogleIdToken) ||
                postBody.queryItemValue(QStringLiteral("providerId")) != QLatin1String("google.com")) {
                reply(socket, 400, firebaseError(QStringLiteral("INVALID_IDP_RESPONSE : Invalid Idp Response")));
                return;
            }
            QJsonObject answerObject = user();
            answerObject.insert(QStringLiteral("providerId"), QStringLiteral("google.com"));
            answerObject.insert(QStringLiteral("idToken"), QString::fromLatin1(kFirebaseIdToken));
            answerObject.insert(QStringLiteral("refreshToken"), QString::fromLatin1(kRefreshToken));
            // expiresIn is a string here, while the Google token answer above gives expires_in as
            // a number.
            answerObject.insert(QStringLiteral("expiresIn"), QStringLiteral("3600"));
            reply(socket, 200, json(answerObject));
            return;
        }
        if (path == QLatin1String("/securetoken/v1/token")) {
            const QUrlQuery form(QString::fromUtf8(request.body));
            const QString token = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
            // ExpiredRefresh is checked before the token, so every refresh token is refused in
            // that mode.
            if (mode == Mode::ExpiredRefresh) {
                reply(socket, 400, firebaseError(QStringLiteral("TOKEN_EXPIRED")));
                return;
            }
            // Both the first and the rotated refresh token are accepted, so a test can refresh
            // more than once. Each success hands back the rotated token and the same new ID token.
            if (token != QLatin1String(kRefreshToken) && token != QLatin1String(kRotatedRefreshToken)) {
                reply(socket, 400, firebaseError(QStringLiteral("INVALID_REFRESH_TOKEN")));
                return;
            }
            reply(socket, 200, json({{QStringLiteral("id_token"), QStringLiteral("firebase-id-token-2")},
                                     {QStringLiteral("refresh_token"), QString::fromLatin1(kRotatedRefreshToken)},
                                     {QStringLiteral("user_id"), QStringLiteral("uid-42")},
                                     {QStringLiteral("expires_in"), QStringLiteral("3600")}}));
            return;
        }
        if (path == QLatin1String("/v1/accounts:lookup")) {
            // Only the ID token issued by the refresh step is accepted here. The one from
            // signInWithIdp, kFirebaseIdToken, is refused, so a lookup succeeds only after a
            // refresh.
            if (body.value(QStringLiteral("idToken")).toString() != QLatin1String("firebase-id-token-2")) {
                reply(socket, 400, firebaseError(QStringLiteral("INVALID_ID_TOKEN")));
                return;
            }
            QJsonObject record = user();
            record.insert(QStringLiteral("providerUserInfo"),
                          QJsonArray{QJsonObject{{QStringLiteral("providerId"), QStringLiteral("google.com")}}});
            reply(socket, 200, json({{QStringLiteral("users"), QJsonArray{record}}}));
            return;
        }
        reply(socket, 404, QByteArray("{}"));
    }

    std::unique_ptr<QTcpServer> server_;
    // Partial requests, keyed by socket, until onData has a whole one.
    QMap<QTcpSocket *, QByteArray> buffers_;
    QString challenge_;
    QString redirectUri_;
};

} // namespace ballotra::test
