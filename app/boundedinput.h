#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>

class QDomDocument;
class QImage;
class QNetworkReply;
class QNetworkRequest;

// Limits on what arrives from disk or from the server, checked before memory
// is spent on it. One place, so that an offline image, an online image and a
// thumbnail are held to the same bounds.
namespace boundedinput {

// Largest picture opened, in pixels (a fundus photograph is 5 to 24
// megapixels); a larger declared size is refused before decoding.
constexpr qint64 maxImagePixels = 100000000;

// Deepest element nesting accepted in an XML document. The replies and rows
// the program reads are a few levels deep; the DOM parser recurses per level,
// so a deeply nested document would otherwise overflow the stack.
constexpr int maxXmlDepth = 64;

// True when a declared picture size is valid and within maxImagePixels.
bool imageSizeAcceptable(const QSize &declared);

// Decodes a picture whose declared size is acceptable; the size is read from
// the header first, so a few bytes claiming gigabytes cost none. False when
// it is refused or cannot be decoded; *tooLarge tells a refused size.
bool decodeImage(const QByteArray &data, QImage *image, bool *tooLarge = nullptr);

// Nesting depth of the document's elements, stopping as soon as it passes
// limit (the result is then limit + 1). A document that is not well formed
// gives the depth reached before the fault.
int xmlDepth(const QByteArray &xml, int limit = maxXmlDepth);
int xmlDepth(const QString &xml, int limit = maxXmlDepth);

// QDomDocument::setContent with the nesting checked first: a deeper document
// is refused as malformed, with a message that says so.
bool setXmlContent(QDomDocument &doc, const QByteArray &xml, bool namespaceProcessing = false,
                   QString *errorMessage = nullptr, int *errorLine = nullptr,
                   int *errorColumn = nullptr);
bool setXmlContent(QDomDocument &doc, const QString &xml, bool namespaceProcessing = false,
                   QString *errorMessage = nullptr, int *errorLine = nullptr,
                   int *errorColumn = nullptr);

// A text from outside shown to the user: at most maxChars characters (an
// ellipsis marks the cut), meant for Qt::PlainText labels and boxes.
constexpr int maxShownTextChars = 2000;
QString shownText(const QString &text, int maxChars = maxShownTextChars);

// Stops a reply whose body passes limit bytes while it arrives: Qt keeps
// the whole body in memory until it is read. What is counted is what the
// reply holds after Qt has inflated a compressed body (a small gzip reply can
// inflate to gigabytes); a declared length over the limit stops it before
// the body comes. A stopped reply ends with OperationCanceledError and
// cutForSize() true, and its connection is closed with the cut. Qt's network
// thread is held to at most twice the limit ahead of what has been read of
// the reply, so a fast stream cannot outrun the count. A reply capped twice
// is held to the smaller limit.
void capReplyBody(QNetworkReply *reply, qint64 limit);
bool cutForSize(const QNetworkReply *reply);
// What several replies may take in together (the documents of one web page
// and of its frames, whose parsed forms stay in memory side by side): a
// reply counted against it by shareCap() is stopped as capReplyBody stops
// one, once the replies counted together pass the limit; sizeCut() then
// tells that limit. restart() counts from nothing again (a new page).
class SharedCap : public QObject
{
public:
    SharedCap(qint64 limit, QObject *parent) : QObject(parent), cap(limit) {}
    qint64 limit() const { return cap; }
    qint64 used() const { return taken; }
    void restart() { taken = 0; }
    // Counts bytes more; true while the replies together are within the limit.
    bool take(qint64 bytes)
    {
        taken += bytes;
        return taken <= cap;
    }
    // Bytes counted that nothing keeps any more (a reply given up before its
    // reader had them).
    void giveBack(qint64 bytes) { taken = qMax<qint64>(0, taken - qMax<qint64>(0, bytes)); }

private:
    qint64 cap;
    qint64 taken = 0;
};
void shareCap(QNetworkReply *reply, SharedCap *cap);
// True for a reply stopped because the replies sharing its cap passed it
// together (cutForSize() is true too).
bool cutForShare(const QNetworkReply *reply);
// Stops a reply that turns out to be a picture (by its first bytes, whatever
// its stated type: a web engine tells pictures so) of a kind whose size its
// header declares (PNG, JPEG, GIF, BMP, WebP, ICO) and that declares more
// than maxPixels, before a reader decodes it: a few kilobytes can declare
// gigabytes of pixels. To see the first bytes before a reader takes them it
// must be called before anything else connects to the reply. A stopped
// reply ends as one cut for its size does (its connection closed with the
// cut); imageRefused() tells the declared size.
void capImagePixels(QNetworkReply *reply, qint64 maxPixels);
// A reply handed over to be saved as a file, whose picture nothing decodes:
// capImagePixels leaves it be from then on.
void takenAsFile(QNetworkReply *reply);
// The declared size of a picture capImagePixels stopped; invalid for any
// other reply.
QSize imageRefused(const QNetworkReply *reply);
// A reply that hands another's head and body on to its reader as they
// arrive (its bounds and caps go on the relay, which the reader holds), so
// that the program decides how it ends when it is given up, through nothing
// but the reply's public interface. The relay takes the inner reply over
// and aborts it when it is given up or deleted; hand the relay out in its
// place (from a manager's createRequest).
QNetworkReply *relay(QNetworkReply *inner, QObject *parent);
// Carries a page's synchronous requests (QNetworkRequest::SynchronousRequestAttribute)
// out, each on a thread of its own, through a manager made there for it
// alone, while the caller's thread waits: Qt's own synchronous request takes
// in all the server sends for as long as 30 seconds, held to no bound of
// the program's.
//
// take(): bound() is called on that thread with the request's reply (a
// relay) before anything has come, to bound and cap it. The reply
// returned has ended: it holds what was taken in, its head and the marks
// of its bounds (cutForSize(), timedOut(), ...); as Qt's own synchronous
// reply, it sends no signal later. One given up holds no answer at all (a
// synchronous reader takes a status for an answer). A redirect is not
// followed but handed back, as Qt's reply does without a redirect policy.
// A body is read from outgoingData at once and sent once, never again (see
// postonce). Cookies are the caller's to add and keep.
//
// Whatever the server sends, the caller waits no longer than the
// synchronous wait in all, the time Qt's own synchronous request had: a
// server that sends just above the least rate would otherwise hold the
// caller until a cap is reached (at 2 kB/s, half an hour for a 4 MB
// document); given up so, the reply is tooSlow(). A reader that follows the
// redirects itself (the web engine does) asks for each hop as a synchronous
// request of its own, made at once for the address that the reply before
// it named: the request and every such hop share one wait, counted from
// the request's start. Restarted at each hop, a server answering each
// within the wait held the caller for as many waits as the reader follows
// hops (ten: minutes in all). A hop is the next request taken, before the
// caller's thread has returned to its event loop, for the address that a
// redirect just handed back named, whatever error Qt ended that redirect's
// reply with (a 307 or 308 of a request with a body, which Qt does not
// send again; a body declared and never sent; a broken compressed body):
// the web engine follows it all the same. Any other request has a wait of
// its own. A hop asked for once the wait has run out is not sent: it fails at
// once, tooSlow().
class SynchronousChain : public QObject
{
public:
    explicit SynchronousChain(QObject *parent) : QObject(parent) {}
    QNetworkReply *take(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                        QIODevice *outgoingData, const std::function<void(QNetworkReply *)> &bound,
                        QObject *parent);

private:
    QUrl hop;             // where the last redirect led, while its hop may follow
    QDeadlineTimer until; // when that chain's wait ends
    quint64 taken = 0;    // requests taken, so that a stale end of a hop's chance is told
};
// Makes a relayed reply, once given up (cut for its size, too slow, or
// silent past the bound), end as a body without length ends when its
// server closes the connection: finished without an error, holding what it
// handed on before the cut; cutForSize(), timedOut() and tooSlow() still
// tell. A picture stopped by capImagePixels ends as a failure all the same.
// For a reader that takes a failed reply down a path of its own that must
// be avoided (the web engine, given a failed XML document it has begun to
// parse, later calls into what it has freed). Any other reply given up
// ends as cancelled.
void endWithoutError(QNetworkReply *reply);
// Holds a relayed reply's body back from its reader until the whole of it
// has come: a reply given up before then hands on nothing. For a reader that
// would spend itself on a body that may never end (the web engine parses
// an XML document as it arrives and lays it out again and again, holding the
// main thread for as long as the stream lasts).
void holdUntilWhole(QNetworkReply *reply);
// What a reply handed on to its reader: for a relay, the bytes of its body
// the reader could take; for any other reply, -1 (all that came).
qint64 handedOn(const QNetworkReply *reply);
// The limit a reply cut for its size passed; 0 for a reply not cut.
qint64 sizeCut(const QNetworkReply *reply);
// A size as the messages say it, in whole megabytes (at least 1).
int megabytes(qint64 bytes);

// How long a request may go without a byte moving either way before it is
// given up, so that a server that never answers leaves no window waiting
// without end. It bounds silence, not the whole transfer: a large upload or
// image goes on as long as data flows.
constexpr int defaultReplyWaitMs = 30000;
// Silence alone leaves a server that sends a byte now and then holding a
// request for ever. So once data has begun to move, each period of the wait
// must move at least this many bytes a second on average (either way) until
// the reply ends: a slow line of 8 kbit/s carries a full image, a trickle is
// given up after two periods in a row. One slow period alone is let pass: it
// may hold only the tail of an upload before the server thinks. A period in
// which nothing moved at all is the silence bound's to judge.
constexpr qint64 leastReplyBytesPerSecond = 1024;
// That rule over the periods of one reply, told what each period moved, in
// order: true once two periods in a row were slow (some bytes, fewer than
// the least rate asks); a fast or still period in between starts again.
class LeastRate
{
public:
    explicit LeastRate(int periodMs);
    bool trickleAfter(qint64 movedInPeriod);
    qint64 leastPerPeriod() const { return least; }

private:
    qint64 least;
    bool slowBefore = false;
};
// The bound as the messages say it, in whole seconds (at least 1): "30 seconds", or "30秒" for any
// display language but English ("").
QString replyWaitText(const QString &language);
// Tests shorten the bound; 0 or less restores the default. Requests and
// managers take the value in force when they are bounded.
void setReplyWaitMs(int ms);
// The whole time a synchronous request, with its redirects, may hold its
// caller: the reply wait (30 seconds by default, as Qt's own synchronous
// request had). Tests set it apart from the silence bound, to see each
// bound act alone; 0 or less makes it the reply wait again. Taken as each
// request (not a hop) starts.
void setSynchronousWaitMs(int ms);
// Bounds one request sent through a manager handed in from elsewhere (the
// treatment window's), which may not be bounded itself: the silence bound
// is set on the request before it is sent, and the silence bound and the
// least rate are watched on its reply once it is, through every redirect
// (both are needed: Qt's own bound does not outlive a redirect).
void boundWait(QNetworkRequest &request);
void boundWait(QNetworkReply *reply);
// Bounds every request sent through a manager the program creates, also
// those that a web page loads through it: silence and least rate alike.
void boundWait(QNetworkAccessManager *manager);
// Caps the body of every reply of that manager, as capReplyBody does for
// one reply (a web page and what it loads come through the manager alone).
void capReplyBodies(QNetworkAccessManager *manager, qint64 limit);
// True for a reply given up because the server stayed silent past the
// bound or sent too little in a period of it (Qt ends such a reply as
// cancelled, and so does the least-rate check; the program cancels no other
// reply of the server's but those cut for their size or their pixels).
bool timedOut(const QNetworkReply *reply);
// True for a reply given up by the least rate: data moved, but too slowly.
bool tooSlow(const QNetworkReply *reply);
// What became of a reply that timedOut(), as the messages say it after "The
// server" ("服务器" for any display language but English, ""): "did not answer
// for 30 seconds" ("30秒内没有响应") for silence, "answered too slowly"
// ("响应过慢") for a trickle.
QString timedOutText(const QNetworkReply *reply, const QString &language);

} // namespace boundedinput
