/*
 * A loopback-only HTTPS server for tests. Each accepted socket gets a Connection record and starts
 * TLS with the set certificate; incoming bytes are buffered until a whole head and its
 * Content-Length body are present, then parsed, recorded, logged and routed by "METHOD path".
 * While a reply is pending the busy flag keeps further requests on the connection in the buffer,
 * and resume takes them up afterwards. A failure registered for a path changes how the answer
 * leaves: an error, a spoilt body, a drop, a delay, a hold until released or cut, a slow or
 * endless body, a redirect, or a reset of reused connections. After a reply an idle timer can end
 * TLS while a duplicated descriptor keeps TCP open.
 */
#include "StandinServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace standin {

namespace {

// Requests larger than this are refused: the stand-in keeps them in memory.
const int maxHeaderBytes = 64 * 1024;
// 512 MiB; the declared length is checked before any body is waited for.
const qint64 maxBodyBytes = 512LL * 1024 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // A status not listed still gets a reason phrase, "Status".
    default: return "Status";
    }
}

QString routeKey(const QByteArray &method, const QString &path)
{
    // The method is upper-cased on both sides, so route("get", …) serves a GET; the path is kept
    // exactly as given.
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

bool HttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString HttpRequest::queryValue(const QString &key) const
{
    // "+" is a space in a form query; QUrlQuery leaves it alone.
    QByteArray raw = rawQuery;
    raw.replace('+', ' ');
    const QUrlQuery q(QString::fromUtf8(raw));
    // Example: "q=a+b%2B" gives "a b+": the '+' becomes a space before decoding, so an encoded %2B
    // still decodes to a plus.
    return q.queryItemValue(key, QUrl::FullyDecoded);
}

HttpReply HttpReply::xml(const QByteArray &document)
{
    HttpReply r;
    r.body = document;
    return r;
}

HttpReply HttpReply::bytes(const QByteArray &data, const QByteArray &contentType)
{
    HttpReply r;
    r.body = data;
    r.contentType = contentType;
    return r;
}

HttpReply HttpReply::text(int status, const QByteArray &text)
{
    HttpReply r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = text;
    return r;
}

HttpReply HttpReply::redirect(const QByteArray &location, int status)
{
    // A plain-text "moved" body with the Location header added.
    HttpReply r = text(status, "moved");
    r.headers << qMakePair(QByteArray("Location"), location);
    return r;
}

struct Server::Connection
{
    int number = 0;
    QByteArray buffer;
    bool busy = false;    // a reply is pending (delayed or held)
    bool closing = false;
    int requests = 0;     // requests it carried
    bool head = false;    // the request answered now is a HEAD: its reply has no body
    QTimer *idle = nullptr; // the idle close's count, once it has answered
};

Server::Server(QObject *parent)
    : QTcpServer(parent)
{
    // Registers HttpRequest with Qt's meta-type system so it can be carried by signals such as
    // requestRecorded.
    qRegisterMetaType<standin::HttpRequest>();
}

Server::~Server()
{
    for (auto it = connections.begin(); it != connections.end(); ++it)
        delete it.value();
    qDeleteAll(findChildren<QSocketNotifier *>(QString(), Qt::FindDirectChildrenOnly)); // those of closePolitely
    // Descriptors duplicated by closePolitely that are still open are closed here.
    for (int fd : qAsConst(keptOpen))
        ::close(fd);
}

bool Server::setCertificate(const QString &certificatePemFile, const QString &keyPemFile, QString *error)
{
    // The first certificate in the file serves the connection; any further ones are sent as its
    // chain.
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(certificatePemFile, QSsl::Pem);
    if (certs.isEmpty()) {
        if (error)
            *error = QStringLiteral("no certificate in %1").arg(certificatePemFile);
        return false;
    }
    QFile f(keyPemFile);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(keyPemFile);
        return false;
    }
    const QByteArray pem = f.readAll();
    // An RSA key is tried first, then EC; a key of any other type is refused.
    QSslKey k(pem, QSsl::Rsa, QSsl::Pem);
    if (k.isNull())
        k = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (k.isNull()) {
        if (error)
            *error = QStringLiteral("no usable private key in %1").arg(keyPemFile);
        return false;
    }
    certificate = certs.first();
    chain = certs.mid(1);
    key = k;
    return true;
}

bool Server::start(quint16 port, QString *error)
{
    // Without a certificate no connection could start TLS, so start refuses before listening, and
    // it listens on the loopback address only.
    if (certificate.isNull()) {
        if (error)
            *error = QStringLiteral("no certificate set");
        return false;
    }
    if (!listen(QHostAddress::LocalHost, port)) {
        if (error)
            *error = errorString();
        return false;
    }
    return true;
}

QString Server::rootUrl() const
{
    // Always the loopback address with the port actually listened on.
    return QStringLiteral("https://127.0.0.1:%1/").arg(serverPort());
}

void Server::route(const QByteArray &method, const QString &path, Handler handler)
{
    // A second route for the same method and path replaces the first.
    routes.insert(routeKey(method, path), std::move(handler));
}

bool Server::hasRoute(const QByteArray &method, const QString &path) const
{
    return routes.contains(routeKey(method, path));
}

void Server::fail(const QString &path, const Failure &failure)
{
    // One failure per path; a new one replaces the old.
    failures.insert(path, failure);
}

void Server::clearFailure(const QString &path)
{
    failures.remove(path);
}

void Server::clearFailures()
{
    failures.clear();
}

int Server::endHeld(const QString &path, const std::function<void(const Held &)> &end)
{
    int ended = 0;
    QList<Held> keep;
    // held is emptied before ending, so callbacks that hold new replies add to a fresh list
    // instead of the one being walked.
    const QList<Held> all = held;
    held.clear();
    for (const Held &h : all) {
        // An empty path ends every held reply; others stay in their order.
        if (!path.isEmpty() && h.path != path) {
            keep << h;
            continue;
        }
        // Entries whose socket has gone are dropped without being counted.
        if (h.socket) {
            end(h);
            ++ended;
        }
    }
    // Replies held while ending these (a page answered meanwhile) stay after.
    held = keep + held;
    return ended;
}

int Server::releaseHeld(const QString &path)
{
    return endHeld(path, [this](const Held &h) {
        log(QStringLiteral("released %1").arg(h.path));
        // The stored reply is sent now; send also resumes reading the connection.
        send(h.socket, h.reply, h.closeAfter);
    });
}

int Server::cutHeld(const QString &path, bool reset)
{
    return endHeld(path, [this, reset](const Held &h) {
        log(QStringLiteral("cut %1 without an answer").arg(h.path));
        // Marked closing first, so nothing more is read from the connection.
        if (Connection *c = connections.value(h.socket))
            c->closing = true;
        cut(h.socket, reset);
    });
}

int Server::heldCount() const
{
    // Adds the open-ended replies (trickled, steady and endless) to those held.
    return held.size() + openEnded;
}

QList<HttpRequest> Server::requestsTo(const QString &path) const
{
    QList<HttpRequest> out;
    for (const HttpRequest &r : recorded)
        if (r.path == path)
            out << r;
    return out;
}

bool Server::waitForRequestCount(int n, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // Runs the event loop in slices of up to 20 ms until enough requests are recorded or the time
    // is up; true only when the count was reached.
    while (recorded.size() < n && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return recorded.size() >= n;
}

QByteArray Server::loggedTarget(const QByteArray &target) const
{
    const int q = target.indexOf('?');
    // Only the query is masked: with "p" masked, "page.asp?u=a&p=secret" is logged as
    // "page.asp?u=a&p=***". Items without a name before '=' stay as they are.
    if (q < 0 || masked.isEmpty())
        return target;
    QList<QByteArray> items = target.mid(q + 1).split('&');
    for (QByteArray &item : items) {
        const int eq = item.indexOf('=');
        if (eq > 0 && masked.contains(item.left(eq)))
            item = item.left(eq) + "=***";
    }
    return target.left(q + 1) + items.join('&');
}

void Server::log(const QString &line)
{
    if (logging) {
        // Flushed at once so the log lines keep up with the test's own output.
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    emit logLine(line);
}

void Server::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    // A descriptor the socket cannot take is dropped without a record.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto *c = new Connection;
    c->number = ++connectionCount;
    connections.insert(socket, c);
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);
    if (!chain.isEmpty()) {
        QSslConfiguration conf = socket->sslConfiguration();
        QList<QSslCertificate> local = {certificate};
        local += chain;
        conf.setLocalCertificateChain(local);
        socket->setSslConfiguration(conf);
    }
    socket->setPeerVerifyMode(QSslSocket::VerifyNone); // clients do not show certificates
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
    // The record is removed as soon as the peer goes; the socket is deleted later, since the
    // signal comes from it.
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        delete connections.take(socket);
        socket->deleteLater();
    });
    connect(socket, &QSslSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError) {
                // Only errors before encryption count as handshake failures; later socket errors
                // are not logged here.
                if (!socket->isEncrypted()) {
                    ++handshakeFailures;
                    log(QStringLiteral("connection %1: TLS handshake failed: %2")
                            .arg(QString::number(connections.contains(socket) ? connections.value(socket)->number : 0),
                                 socket->errorString()));
                }
            });
    socket->startServerEncryption();
}

void Server::readFrom(QSslSocket *socket)
{
    Connection *c = connections.value(socket);
    if (!c)
        return;
    // Any incoming byte stops the idle count.
    if (c->idle)
        c->idle->stop();
    c->buffer += socket->readAll();
    processBuffer(socket);
}

void Server::processBuffer(QSslSocket *socket)
{
    Connection *c = connections.value(socket);
    while (c && !c->busy && !c->closing) {
        const int end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // Without a full head the buffer just waits, unless it has passed the limit, which
            // answers 413 and closes.
            if (c->buffer.size() > maxHeaderBytes) {
                send(socket, HttpReply::text(413, "request head too large"), true);
                return;
            }
            return;
        }
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // Exactly three space-separated parts, the last starting with "HTTP/1."; anything else
        // answers 400 and closes.
        if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
            send(socket, HttpReply::text(400, "malformed request line"), true);
            return;
        }
        HttpRequest r;
        r.method = requestLine.at(0);
        r.target = requestLine.at(1);
        r.connection = c->number;
        if (c->idle)
            c->idle->stop();
        for (int i = 1; i < lines.size(); ++i) {
            // Lines are split at '\n' and a trailing '\r' chopped; a header line without a name
            // before its colon answers 400.
            const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
            const int colon = line.indexOf(':');
            if (colon <= 0) {
                send(socket, HttpReply::text(400, "malformed header"), true);
                return;
            }
            r.headers << qMakePair(line.left(colon), line.mid(colon + 1).trimmed());
        }
        // Any Transfer-Encoding at all is refused with 501, since bodies are read by
        // Content-Length only.
        if (!r.header("Transfer-Encoding").isEmpty()) {
            send(socket, HttpReply::text(501, "chunked bodies are not accepted"), true);
            return;
        }
        bool ok = true;
        const QByteArray lengthText = r.header("Content-Length");
        // No Content-Length means an empty body; a non-number, negative or over-limit one answers
        // 400.
        const qint64 length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
        if (!ok || length < 0 || length > maxBodyBytes) {
            send(socket, HttpReply::text(400, "bad Content-Length"), true);
            return;
        }
        // Nothing is taken from the buffer yet; the head is parsed again when more bytes arrive.
        if (c->buffer.size() < end + 4 + length)
            return; // the rest of the body is still on its way
        r.body = c->buffer.mid(end + 4, int(length));
        c->buffer.remove(0, end + 4 + int(length));

        const int q = r.target.indexOf('?');
        const QByteArray rawPath = q < 0 ? r.target : r.target.left(q);
        r.rawQuery = q < 0 ? QByteArray() : r.target.mid(q + 1);
        // The path is percent-decoded and loses its leading slashes, so "/a/b.asp" meets the route
        // "a/b.asp"; the query stays raw for queryValue.
        QString path = QUrl::fromPercentEncoding(rawPath);
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        r.path = path;

        // Recorded before answering, so requests that fail, are held or are swallowed count as
        // well.
        recorded << r;
        ++c->requests;
        // One arg() for all: a chained one would read a "%2B" in the
        // target as a place for the next value.
        log(QStringLiteral("connection %1: %2 %3 (%4 bytes)")
                .arg(QString::number(c->number), QString::fromLatin1(r.method),
                     QString::fromLatin1(loggedTarget(r.target)), QString::number(r.body.size())));
        emit requestRecorded(r);
        answer(socket, r);
        // answer may have set busy or closing, or the connection may be gone; fetching it again
        // ends the loop in those cases.
        c = connections.value(socket);
    }
}

void Server::answer(QSslSocket *socket, const HttpRequest &request)
{
    // Only an explicit "Connection: close" closes after the reply.
    const bool closeAfter = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
    if (Connection *c = connections.value(socket))
        c->head = request.method == "HEAD";
    auto page = [&] {
        const auto handler = routes.constFind(routeKey(request.method, request.path));
        if (handler != routes.constEnd())
            return handler.value()(request);
        // When the path has a route for another method the answer is 405, otherwise 404.
        for (auto it = routes.constBegin(); it != routes.constEnd(); ++it)
            if (it.key().section(QLatin1Char(' '), 1) == request.path)
                return HttpReply::text(405, "method not allowed");
        return HttpReply::text(404, "no such page");
    };

    auto f = failures.find(request.path);
    if (f == failures.end()) {
        send(socket, page(), closeAfter);
        return;
    }
    const Failure failure = f.value();
    // A positive count falls by one per request; at zero the failure becomes its follow-up or is
    // removed. With times 2, two requests fail and the third gets the follow-up. This request
    // still uses the copy taken above. A count of zero or less never runs down.
    if (f->times > 0 && --f->times == 0) {
        if (failure.after)
            f.value() = *failure.after;
        else
            failures.erase(f);
    }
    // An HTTP error or a dropped connection: the page itself never ran, so
    // the model is unchanged. Otherwise it runs and its reply is spoilt.
    // A cut connection: the page ran, its answer never leaves.
    const bool runs = failure.kind != Failure::HttpError && failure.kind != Failure::DropConnection
                      && failure.kind != Failure::Swallow
                      && failure.kind != Failure::Redirect && failure.kind != Failure::ResetReused;
    // Failures that never run the page send an empty reply object onward.
    const HttpReply reply = runs ? page() : HttpReply();

    switch (failure.kind) {
    case Failure::HttpError:
        log(QStringLiteral("  failing with HTTP %1").arg(failure.status));
        send(socket, HttpReply::text(failure.status, "failure injected by the test"), closeAfter);
        return;
    case Failure::MalformedBody: {
        log(QStringLiteral("  failing with a malformed body"));
        HttpReply r = reply;
        r.status = 200;
        r.body = "<metadata><displaylang>broken</metadata";
        send(socket, r, closeAfter);
        return;
    }
    case Failure::EmptyBody: {
        log(QStringLiteral("  failing with an empty body"));
        HttpReply r = reply;
        r.status = 200;
        r.body.clear();
        send(socket, r, closeAfter);
        return;
    }
    case Failure::DropConnection:
        log(QStringLiteral("  dropping the connection"));
        if (Connection *c = connections.value(socket))
            c->closing = true;
        // The connection ends with no reply at all, and nothing more is read from it.
        socket->abort();
        return;
    case Failure::Delay: {
        log(QStringLiteral("  delaying the reply by %1 ms").arg(failure.delayMs));
        // busy keeps later requests in the buffer until the delayed send resumes the connection.
        if (Connection *c = connections.value(socket))
            c->busy = true;
        // The socket may be gone by the time the timer fires; the guard then turns the send into
        // nothing.
        QPointer<QSslSocket> guard(socket);
        QTimer::singleShot(failure.delayMs, this, [this, guard, reply, closeAfter] {
            if (guard)
                send(guard, reply, closeAfter);
        });
        return;
    }
    case Failure::Hold:
        log(QStringLiteral("  holding the reply"));
        if (Connection *c = connections.value(socket))
            c->busy = true;
        // The page's reply waits here until releaseHeld sends it or cutHeld drops the connection.
        held << Held{QPointer<QSslSocket>(socket), request.path, reply, closeAfter};
        return;
    case Failure::Swallow:
        log(QStringLiteral("  taking the request without running the page or answering"));
        if (Connection *c = connections.value(socket))
            c->busy = true;
        // An empty 200 is stored so that releasing a swallowed request still answers it.
        held << Held{QPointer<QSslSocket>(socket), request.path, HttpReply::text(200, QByteArray()), closeAfter};
        return;
    case Failure::Trickle:
        log(QStringLiteral("  trickling the reply, a byte every %1 ms").arg(failure.delayMs));
        ++openEnded;
        // One byte per tick, then spaces forever after the body, so this reply never ends.
        trickle(socket, reply, failure.delayMs, 1, false);
        return;
    case Failure::Slow:
        log(QStringLiteral("  sending the reply %1 bytes every %2 ms").arg(failure.pieceBytes).arg(failure.delayMs));
        // Slow ends: the connection is closed once the whole body has gone, so it is not counted
        // as open-ended.
        trickle(socket, reply, failure.delayMs, failure.pieceBytes, true);
        return;
    case Failure::Redirect: {
        // Without a location the client is sent back to the very target it asked for; the page
        // does not run.
        const QByteArray to = failure.location.isEmpty() ? request.target : failure.location;
        log(QStringLiteral("  redirecting with %1 to %2").arg(failure.status).arg(QString::fromLatin1(loggedTarget(to))));
        send(socket, HttpReply::redirect(to, failure.status), closeAfter);
        return;
    }
    case Failure::Steady:
        log(QStringLiteral("  sending the reply %1 bytes every %2 ms without end").arg(failure.pieceBytes).arg(failure.delayMs));
        ++openEnded;
        trickle(socket, reply, failure.delayMs, failure.pieceBytes, false);
        return;
    case Failure::Cut: {
        log(QStringLiteral("  page run; the connection %1 after %2 ms without an answer")
                .arg(failure.reset ? QStringLiteral("reset") : QStringLiteral("closed"))
                .arg(failure.delayMs));
        if (Connection *c = connections.value(socket)) {
            c->busy = true;
            // closing as well as busy: nothing more is read before the cut.
            c->closing = true;
        }
        QPointer<QSslSocket> guard(socket);
        const bool reset = failure.reset;
        QTimer::singleShot(failure.delayMs, this, [this, guard, reset] {
            if (guard)
                cut(guard, reset);
        });
        return;
    }
    case Failure::ResetReused: {
        Connection *c = connections.value(socket);
        // The first request of a connection is answered normally; only later ones on the same
        // connection are reset.
        if (c && c->requests > 1) {
            log(QStringLiteral("  reused connection: reset before the page runs"));
            c->busy = true;
            c->closing = true;
            cut(socket, true);
            return;
        }
        // The page runs here, since ResetReused is left out of the runs above.
        send(socket, page(), closeAfter);
        return;
    }
    case Failure::Endless:
        log(QStringLiteral("  streaming a body without end"));
        ++openEnded;
        stream(socket, reply, failure.filler);
        return;
    }
}

void Server::sendOpenEnded(QSslSocket *socket, const HttpReply &reply)
{
    Connection *c = connections.value(socket);
    if (!c)
        return;
    // Nothing more is read on this connection: its reply never ends.
    c->busy = true;
    // With both flags set nothing more is read from this connection.
    c->closing = true;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    // No Content-Length: the body ends only where the connection does.
    out += "Connection: close\r\n\r\n";
    socket->write(out);
}

void Server::trickle(QSslSocket *socket, const HttpReply &reply, int everyMs, int pieceBytes, bool ends)
{
    sendOpenEnded(socket, reply);
    auto *timer = new QTimer(socket);
    // The count is shared through a pointer, since the lambda's copies of its captures are const.
    auto sentBytes = std::make_shared<int>(0);
    const QByteArray body = reply.body;
    // The piece is at least one byte and the tick at least 1 ms.
    const int piece = qMax(1, pieceBytes);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sentBytes, piece, ends] {
        // Ticks after the peer has gone do nothing; the timer is the socket's child and goes with
        // it.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (*sentBytes < body.size()) {
            socket->write(body.mid(*sentBytes, piece));
            *sentBytes += piece;
        } else if (ends) {
            timer->stop();
            socket->disconnectFromHost();
        } else {
            // Once the body is out, an open-ended trickle keeps sending spaces.
            socket->write(QByteArray(piece, ' '));
        }
    });
    timer->start(qMax(1, everyMs));
}

void Server::stream(QSslSocket *socket, const HttpReply &reply, const QByteArray &given)
{
    sendOpenEnded(socket, reply);
    // Written as the client takes it, never more than a few blocks ahead:
    // the stand-in's memory stays small however long it runs.
    const QByteArray filler = !given.isEmpty() ? given.repeated(qMax(1, 64 * 1024 / given.size()))
                              : reply.contentType.startsWith("text/html") ? QByteArray("<p>more</p>\n").repeated(5000)
                                                                         : QByteArray(64 * 1024, 'x');
    auto topUp = [this, socket, filler] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Tops up only while fewer than four fillers are waiting, counting both plain and
        // encrypted bytes still queued.
        while (socket->encryptedBytesToWrite() + socket->bytesToWrite() < 4 * filler.size()) {
            socket->write(filler);
            endlessSent += filler.size();
        }
    };
    socket->write(reply.body);
    endlessSent += reply.body.size();
    streams.insert(socket);
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { streams.remove(socket); });
    // Every chunk the encryption writes out triggers another top-up.
    connect(socket, &QSslSocket::encryptedBytesWritten, socket, topUp);
    topUp();
}

void Server::cut(QSslSocket *socket, bool reset)
{
    const qintptr fd = socket->socketDescriptor();
    // A socket without a descriptor is left alone.
    if (fd < 0)
        return;
    if (reset) {
        // Closed with a zero linger, the kernel answers with an RST.
        const struct linger now = {1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        socket->abort();
        return;
    }
    // The FIN alone: the client reads the end of the stream, and the socket
    // goes once the client has closed its side.
    ::shutdown(int(fd), SHUT_WR);
}

void Server::send(QSslSocket *socket, const HttpReply &reply, bool closeAfter)
{
    Connection *c = connections.value(socket);
    if (!c)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    // A declared length above the body's size is announced while the shorter body is sent and the
    // connection closed: declaredLength 100 with a 40-byte body sends "Content-Length: 100", 40
    // bytes, then the close.
    const bool cutShort = reply.declaredLength > reply.body.size();
    closeAfter = closeAfter || cutShort;
    out += "Content-Length: " + QByteArray::number(cutShort ? reply.declaredLength : reply.body.size()) + "\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    // A HEAD's answer tells the length of the body it leaves out.
    if (!c->head)
        out += reply.body;
    socket->write(out);
    // The logged size is the body's, even for a HEAD whose body was left out.
    log(QStringLiteral("  -> %1 (%2 bytes)").arg(reply.status).arg(reply.body.size()));
    if (closeAfter) {
        c->closing = true;
        // A closing connection is neither resumed nor counted idle.
        socket->disconnectFromHost();
        return;
    }
    // Pending requests are taken up, and the idle count starts over from this reply.
    resume(socket);
    countIdle(socket);
}

void Server::closeIdleAfter(int afterMs)
{
    // A negative time stops every running count; otherwise each connection that has answered and
    // is neither busy nor closing starts counting anew.
    idleAfterMs = afterMs;
    for (auto it = connections.cbegin(); it != connections.cend(); ++it) {
        if (afterMs < 0) {
            if (it.value()->idle)
                it.value()->idle->stop();
        } else if (it.value()->requests > 0 && !it.value()->busy && !it.value()->closing) {
            countIdle(it.key());
        }
    }
}

int Server::idleConnections() const
{
    // Counts connections that have answered at least once, wait for nothing and are still
    // connected.
    int n = 0;
    for (auto it = connections.cbegin(); it != connections.cend(); ++it)
        if (it.value()->requests > 0 && !it.value()->busy && !it.value()->closing
            && it.key()->state() == QAbstractSocket::ConnectedState)
            ++n;
    return n;
}

void Server::countIdle(QSslSocket *socket)
{
    Connection *c = connections.value(socket);
    // Nothing is counted while idle closing is off or the connection is already closing.
    if (!c || idleAfterMs < 0 || c->closing)
        return;
    if (!c->idle) {
        // One single-shot timer per connection, owned by its socket and restarted after each
        // reply.
        c->idle = new QTimer(socket);
        c->idle->setSingleShot(true);
        connect(c->idle, &QTimer::timeout, this, [this, socket] {
            Connection *now = connections.value(socket);
            // The state is checked again when the time is up; a partly received request in the
            // buffer keeps the connection open.
            if (now && !now->busy && !now->closing && now->buffer.isEmpty())
                closePolitely(socket);
        });
    }
    c->idle->start(idleAfterMs);
}

void Server::closePolitely(QSslSocket *socket)
{
    Connection *c = connections.value(socket);
    if (!c)
        return;
    c->closing = true;
    ++idleClosed;
    log(QStringLiteral("connection %1: idle, TLS close notice sent, TCP kept open").arg(c->number));
    // Qt sends the close notice and then closes its descriptor, which ends
    // TCP only when no other descriptor holds the socket: this one does.
    const qintptr fd = socket->socketDescriptor();
    // Duplicated before disconnectFromHost, while the socket still holds its descriptor.
    const int kept = fd < 0 ? -1 : ::dup(int(fd));
    socket->disconnectFromHost();
    if (kept < 0)
        return;
    keptOpen << kept;
    auto *notifier = new QSocketNotifier(kept, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier, kept] {
        // The client's notice, a request sent on the closed connection (not
        // read: TLS is over), or its end: TCP ends too.
        char buffer[16 * 1024];
        // Drains what has arrived without blocking; the loop ends on the peer's end or when
        // nothing is left, and the first activation closes the kept descriptor.
        while (::recv(kept, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        notifier->setEnabled(false);
        notifier->deleteLater();
        keptOpen.removeOne(kept);
        ::close(kept);
    });
}

void Server::resume(QSslSocket *socket)
{
    Connection *c = connections.value(socket);
    if (!c || !c->busy)
        return;
    // busy is cleared at once, but buffered requests are taken up on the next turn of the event
    // loop, not inside the caller of send.
    c->busy = false;
    // Requests that came in while the reply was pending.
    QTimer::singleShot(0, this, [this, guard = QPointer<QSslSocket>(socket)] {
        if (guard)
            processBuffer(guard);
    });
}

} // namespace standin
