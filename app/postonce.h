#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>

class QHttpMultiPart;
class QIODevice;
class QNetworkReply;
class QNetworkRequest;

// Posts that reach the server at most once. When a connection ends without
// an answer (reset, or closed under the request), Qt's HTTP client sends the
// current request again, up to three times, after going back to the start
// of its body: every post the server had taken would be stored again. A
// post's body is therefore a device that cannot go back once any of it has
// been read; Qt then ends the reply with ContentReSendError instead. Whether
// the server took such a post is unknown, as for one that never got an
// answer: what was posted is kept, and the next comparison with the
// server's data decides.
//
// Such a post must therefore never land on a kept-alive connection that has
// gone stale: one the server (or a proxy in front of it) closed while it was
// idle, waiting for the program's TLS close notice before it ends TCP, or one
// it resets as the post arrives. Qt sees that only once the post is on it, and
// would send it again; refused, the post fails though the server never had
// it. Through a NetworkManager, each post goes on a connection of its own.
namespace postonce {

// The program's network manager: requests go as through any other, but each
// post made by post() below goes on a new connection of its own, opened for
// it alone and closed once it is answered, so that it fails only when that
// connection does. That connection takes this manager's cookies, proxy,
// redirect policy, silence bound and strict transport rules, the default
// TLS configuration (the CAs the program trusts) as every request does, and
// its reply is this manager's: reported by its finished() and sslErrors(),
// bounded and capped as its own replies are, and deleted with it.
class NetworkManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;
};

// Posts the bytes through the manager, on a connection of its own when the
// manager is a NetworkManager (any other sends it as it sends everything);
// the body lives with the reply.
QNetworkReply *post(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &body);
// The same for parts (their bodies read by readOnce); they live with the
// reply.
QNetworkReply *post(QNetworkAccessManager *manager, const QNetworkRequest &request, QHttpMultiPart *parts);

// The body of a multipart part read from source (opened for reading, taken
// over as a child): Qt wraps the parts in one device that goes back only
// when every part's device does.
QIODevice *readOnce(QIODevice *source);

// A post whose connection ended before any answer came: whether the server
// took it cannot be told.
bool endedUnanswered(const QNetworkReply *reply);
// A request that got no answer: given up for silence or a trickle
// (boundedinput::timedOut), or a post whose connection ended unanswered.
bool unanswered(const QNetworkReply *reply);
// What the server did to such a request, as the messages say it after "The
// server" ("服务器"): "ended the connection without an answer", or what
// boundedinput::timedOutText says.
QString unansweredText(const QNetworkReply *reply, const QString &language);

} // namespace postonce
