#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QSslSocket;
class QTimer;

// A small HTTP/1.1 server over TLS that answers the program's server pages
// on the loopback, for tests and for trying the online road by hand. Pages
// are registered by method and path; every request is recorded as it
// arrived; any page can be told to fail.
namespace standin {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method;
    QByteArray target;  // as sent: path and query, percent-encoding untouched
    QString path;       // decoded, without the leading "/" and without the query
    QByteArray rawQuery;
    HeaderList headers; // in the order sent, names as sent
    QByteArray body;
    int connection = 0; // which connection carried it (numbered from 1)

    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // A query item, fully decoded ("" when absent).
    QString queryValue(const QString &key) const;
};

struct HttpReply
{
    int status = 200;
    QByteArray contentType = "text/xml; charset=utf-8";
    QByteArray body;
    HeaderList headers; // extra headers
    // The Content-Length told, when more than the body: the body is sent and
    // the connection ends short of what was declared (-1: the body's size).
    qint64 declaredLength = -1;

    static HttpReply xml(const QByteArray &document);
    static HttpReply bytes(const QByteArray &data, const QByteArray &contentType);
    static HttpReply text(int status, const QByteArray &text);
    // `status` (a 3xx) sending the client on to `location` (absolute, or a
    // target on this server).
    static HttpReply redirect(const QByteArray &location, int status = 302);
};

using Handler = std::function<HttpReply(const HttpRequest &)>;

// What a page does instead of answering normally.
struct Failure
{
    enum Kind {
        HttpError,      // reply with `status` and a short text
        MalformedBody,  // status 200, a body that is not well-formed XML
        EmptyBody,      // status 200, no body
        DropConnection, // close the connection without a reply
        Delay,          // the normal reply after `delayMs`
        Hold,           // the normal reply only when released (releaseHeld)
        Trickle,        // status and headers without a length, then one byte of the body every `delayMs`,
                        // spaces once the body is out, never the end
        Endless,        // status and headers without a length, then the body and filler bytes without end,
                        // as fast as the client takes them
        Slow,           // status and headers without a length, the body `pieceBytes` at a time every `delayMs`,
                        // then the end of the connection
        Swallow,        // the request taken, the page never run and no answer (a server that lost it);
                        // releaseHeld answers it with an empty page
        Redirect,       // `status` (a 3xx) with a Location: `location`, or the request's own target when that
                        // is empty; the page itself does not run
        Steady,         // as Slow, but once the body is out as many spaces at the same pace, never the end: a
                        // reply faster than any least rate that never finishes
        Cut,            // the page runs (a post is stored), then after `delayMs` the connection ends without an
                        // answer: reset (RST) when `reset`, else closed with a bare FIN (no TLS close)
        ResetReused,    // on a connection that carried a request before, the connection is reset (RST) as the
                        // request arrives and the page never runs; on a new connection the page answers
    };
    Kind kind = HttpError;
    int status = 500;
    int delayMs = 0;
    int pieceBytes = 1;
    // How many requests it affects; -1 every request until cleared. A dropped
    // connection is retried once by Qt's HTTP client, so drop every time.
    int times = -1;
    // Redirect: where to (absolute, or a target on this server).
    QByteArray location;
    // Endless: what follows the body, over and over (empty: markup for an
    // HTML page, else bytes of one letter).
    QByteArray filler;
    // Cut: an RST instead of a FIN.
    bool reset = false;
    // What the page does once `times` requests have met this failure (none:
    // it answers normally again), e.g. a redirect to a page that then stalls.
    std::shared_ptr<const Failure> after;

    Failure thenFails(const Failure &next) const
    {
        Failure f = *this;
        f.after = std::make_shared<const Failure>(next);
        return f;
    }

    static Failure error(int status) { Failure f; f.kind = HttpError; f.status = status; return f; }
    static Failure malformed() { Failure f; f.kind = MalformedBody; return f; }
    static Failure empty() { Failure f; f.kind = EmptyBody; return f; }
    static Failure drop() { Failure f; f.kind = DropConnection; return f; }
    static Failure delay(int ms) { Failure f; f.kind = Delay; f.delayMs = ms; return f; }
    static Failure hold() { Failure f; f.kind = Hold; return f; }
    static Failure trickle(int everyMs) { Failure f; f.kind = Trickle; f.delayMs = everyMs; return f; }
    static Failure endless(const QByteArray &filler = QByteArray())
    {
        Failure f;
        f.kind = Endless;
        f.filler = filler;
        return f;
    }
    static Failure swallow() { Failure f; f.kind = Swallow; return f; }
    static Failure slow(int everyMs, int bytes)
    {
        Failure f;
        f.kind = Slow;
        f.delayMs = everyMs;
        f.pieceBytes = bytes;
        return f;
    }
    // `hops` requests are sent on (-1: every one, a loop when the place is the page itself).
    static Failure redirect(int hops, const QByteArray &to = QByteArray(), int status = 302)
    {
        Failure f;
        f.kind = Redirect;
        f.status = status;
        f.location = to;
        f.times = hops;
        return f;
    }
    static Failure steady(int everyMs, int bytes)
    {
        Failure f = slow(everyMs, bytes);
        f.kind = Steady;
        return f;
    }
    static Failure resetReused() { Failure f; f.kind = ResetReused; return f; }
    static Failure cut(int afterMs, bool withReset)
    {
        Failure f;
        f.kind = Cut;
        f.delayMs = afterMs;
        f.reset = withReset;
        return f;
    }
};

class Server : public QTcpServer
{
    Q_OBJECT
public:
    explicit Server(QObject *parent = nullptr);
    ~Server() override;

    // The server's certificate (PEM, with any intermediate ones after it) and
    // its private key (PEM, unencrypted). Without them nothing is served.
    bool setCertificate(const QString &certificatePemFile, const QString &keyPemFile, QString *error);

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool start(quint16 port = 0, QString *error = nullptr);
    // "https://127.0.0.1:<port>/": the program's maproot for this server.
    QString rootUrl() const;

    // Registers a page. path is the page path as it follows the root, e.g.
    // "i_image/getMetaDataVEXV2.asp". A later registration replaces one.
    void route(const QByteArray &method, const QString &path, Handler handler);
    bool hasRoute(const QByteArray &method, const QString &path) const;

    // Failure injection per page path (any method).
    void fail(const QString &path, const Failure &failure);
    void clearFailure(const QString &path);
    void clearFailures();
    // Sends held replies (of one page, or all when path is empty) and
    // returns how many were sent.
    int releaseHeld(const QString &path = QString());
    // Ends the connections of held replies (of one page, or all when path is
    // empty) without an answer, as Cut does; returns how many were ended.
    int cutHeld(const QString &path, bool reset);
    // Replies taken and never answered whole: held (until released), or
    // trickled or streamed without end.
    int heldCount() const;
    // Bytes of the endless bodies sent so far, all pages together.
    qint64 endlessBytesSent() const { return endlessSent; }
    // Endless bodies whose connection the client has not closed yet.
    int openStreams() const { return streams.size(); }

    // Every complete request received, in arrival order.
    QList<HttpRequest> requests() const { return recorded; }
    QList<HttpRequest> requestsTo(const QString &path) const;
    void clearRequests() { recorded.clear(); }
    // Runs the event loop until n requests are recorded in all (or the time
    // is up); true when they are there.
    bool waitForRequestCount(int n, int timeoutMs = 10000);
    // TLS handshakes that did not complete (a client refusing the certificate).
    int failedHandshakes() const { return handshakeFailures; }

    // Closes every kept-alive connection left idle for afterMs after its
    // last reply (those idle now from now on) as a server or proxy does that
    // waits for the client's TLS close notice: its own close notice is sent
    // and TCP stays open until the client sends anything (its notice, or a
    // request, which is not read) or closes. Less than 0: idle connections
    // stay open (the default).
    void closeIdleAfter(int afterMs);
    // Connections closed so.
    int idleCloses() const { return idleClosed; }
    // Kept-alive connections now open without a request on them.
    int idleConnections() const;

    // Writes one line per request and reply to standard error.
    void setLogging(bool on) { logging = on; }
    // Logs the value of this query key as "***" (a password digest).
    void maskInLog(const QByteArray &queryKey) { masked << queryKey; }
    // The request target as logged, masked values replaced.
    QByteArray loggedTarget(const QByteArray &target) const;

signals:
    void requestRecorded(const standin::HttpRequest &request);
    void logLine(const QString &line);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    struct Held
    {
        QPointer<QSslSocket> socket;
        QString path;
        HttpReply reply;
        bool closeAfter = false;
    };

    // Takes the held replies of one page (all when path is empty) off the
    // list and hands each whose connection is still there to `end`; the
    // number so ended.
    int endHeld(const QString &path, const std::function<void(const Held &)> &end);
    void readFrom(QSslSocket *socket);
    void processBuffer(QSslSocket *socket);
    void answer(QSslSocket *socket, const HttpRequest &request);
    void send(QSslSocket *socket, const HttpReply &reply, bool closeAfter);
    // The status line and headers of a reply whose end is the connection's.
    void sendOpenEnded(QSslSocket *socket, const HttpReply &reply);
    // The body in pieces; then pieces of spaces without end, or the end of the
    // connection when `ends`.
    void trickle(QSslSocket *socket, const HttpReply &reply, int everyMs, int pieceBytes, bool ends);
    void stream(QSslSocket *socket, const HttpReply &reply, const QByteArray &filler);
    // Ends the connection without a word: an RST, or a FIN without TLS's own close.
    void cut(QSslSocket *socket, bool reset);
    // Ready for the next request on that connection.
    void resume(QSslSocket *socket);
    // Starts the idle close's count on a connection that has answered.
    void countIdle(QSslSocket *socket);
    // The TLS close notice, TCP kept open (see closeIdleAfter).
    void closePolitely(QSslSocket *socket);
    void log(const QString &line);

    QSslCertificate certificate;
    QList<QSslCertificate> chain;
    QSslKey key;
    QHash<QString, Handler> routes; // "METHOD path"
    QHash<QString, Failure> failures;
    QList<HttpRequest> recorded;
    QList<Held> held;
    QHash<QSslSocket *, Connection *> connections;
    int connectionCount = 0;
    int handshakeFailures = 0;
    int openEnded = 0; // replies trickled or streamed
    qint64 endlessSent = 0;
    QSet<QSslSocket *> streams;
    int idleAfterMs = -1;
    int idleClosed = 0;
    QList<int> keptOpen; // descriptors of politely closed connections the client has not answered
    bool logging = false;
    QList<QByteArray> masked;
};

} // namespace standin

Q_DECLARE_METATYPE(standin::HttpRequest)
