#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;
class QNetworkAccessManager;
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
namespace postonce {

// Posts the bytes through the manager; the body lives with the reply.
QNetworkReply *post(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &body);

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
