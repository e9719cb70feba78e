#include "boundedinput.h"

#include "appsettings.h"
#include "postonce.h"

#include <QBuffer>
#include <QChildEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QImage>
#include <QImageReader>
#include <QDomDocument>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>

#include <limits>
#include <memory>

namespace boundedinput {

bool imageSizeAcceptable(const QSize &declared)
{
    return declared.isValid() && qint64(declared.width()) * declared.height() <= maxImagePixels;
}

bool decodeImage(const QByteArray &data, QImage *image, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (!imageSizeAcceptable(declared)) {
        qDebug() << "image refused: declared size" << declared;
        if (tooLarge)
            *tooLarge = declared.isValid();
        return false;
    }
    return reader.read(image);
}

namespace {

int depthOf(QXmlStreamReader &reader, int limit)
{
    int depth = 0;
    int deepest = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType t = reader.readNext();
        if (t == QXmlStreamReader::StartElement) {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    return deepest;
            }
        } else if (t == QXmlStreamReader::EndElement) {
            --depth;
        } else if (t == QXmlStreamReader::Invalid) {
            break;
        }
    }
    return deepest;
}

template <typename Text>
bool setBounded(QDomDocument &doc, const Text &xml, bool namespaceProcessing,
                QString *errorMessage, int *errorLine, int *errorColumn)
{
    if (xmlDepth(xml) > maxXmlDepth) {
        if (errorMessage)
            *errorMessage = QStringLiteral("elements nested deeper than %1 levels").arg(maxXmlDepth);
        if (errorLine)
            *errorLine = 0;
        if (errorColumn)
            *errorColumn = 0;
        doc.clear();
        return false;
    }
    return doc.setContent(xml, namespaceProcessing, errorMessage, errorLine, errorColumn);
}

} // namespace

int xmlDepth(const QByteArray &xml, int limit)
{
    QXmlStreamReader reader(xml);
    return depthOf(reader, limit);
}

int xmlDepth(const QString &xml, int limit)
{
    QXmlStreamReader reader(xml);
    return depthOf(reader, limit);
}

bool setXmlContent(QDomDocument &doc, const QByteArray &xml, bool namespaceProcessing,
                   QString *errorMessage, int *errorLine, int *errorColumn)
{
    return setBounded(doc, xml, namespaceProcessing, errorMessage, errorLine, errorColumn);
}

bool setXmlContent(QDomDocument &doc, const QString &xml, bool namespaceProcessing,
                   QString *errorMessage, int *errorLine, int *errorColumn)
{
    return setBounded(doc, xml, namespaceProcessing, errorMessage, errorLine, errorColumn);
}

QString shownText(const QString &text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    return text.left(maxChars) + QChar(0x2026);
}

namespace {

// Set on a reply stopped for its size: the limit it passed.
const char *const cutForSizeProperty = "kestaCutForSize";
// Set on a reply given up by the least rate.
const char *const tooSlowProperty = "kestaTooSlow";
// Set on a reply that, given up, ends without an error (endWithoutError).
const char *const endsWithoutErrorProperty = "kestaEndsWithoutError";
// Set on a reply given up for silence.
const char *const endedSilentProperty = "kestaEndedSilent";
// Set on a picture stopped by capImagePixels: its declared size.
const char *const imageRefusedProperty = "kestaImageRefused";
// Set on a reply handed over to be saved as a file (takenAsFile).
const char *const takenAsFileProperty = "kestaTakenAsFile";
// Set on a reply stopped by a shared cap (shareCap).
const char *const cutForShareProperty = "kestaCutForShare";

// A reply as it ended: what a reader can ask of it.
struct Whole
{
    QList<QNetworkReply::RawHeaderPair> headers;
    QList<QPair<QNetworkRequest::Attribute, QVariant>> attributes;
    QUrl url;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    QVariantMap marks; // what the bounds set on it (cut for its size, silent, ...)

    // The attributes Qt sets on a reply (status, reason, redirect target, ...).
    static QList<QPair<QNetworkRequest::Attribute, QVariant>> attributesOf(const QNetworkReply *reply)
    {
        QList<QPair<QNetworkRequest::Attribute, QVariant>> found;
        for (int code = QNetworkRequest::HttpStatusCodeAttribute; code < QNetworkRequest::User; ++code) {
            const auto attribute = QNetworkRequest::Attribute(code);
            const QVariant value = reply->attribute(attribute);
            if (value.isValid())
                found << qMakePair(attribute, value);
        }
        return found;
    }

    static Whole of(QNetworkReply *reply)
    {
        Whole w;
        w.headers = reply->rawHeaderPairs();
        w.attributes = attributesOf(reply);
        w.url = reply->url();
        w.body = reply->readAll();
        w.error = reply->error();
        w.errorText = reply->errorString();
        for (const QByteArray &name : reply->dynamicPropertyNames())
            w.marks.insert(QString::fromLatin1(name), reply->property(name.constData()));
        return w;
    }
};

// Hands an inner reply's head, body and end on as its own. Given up, it
// lets the inner reply go (aborted, so its connection closes at once:
// nothing else listens to it) and ends as the program chose, which an HTTP
// reply of Qt's cannot be made to do from outside. It tells its error and
// its end once each, as Qt's reply does, whatever a reader does meanwhile
// (a reader that aborts on an error would otherwise end it again).
class RelayReply : public QNetworkReply
{
public:
    RelayReply(QNetworkReply *source, QObject *parent) : QNetworkReply(parent), inner(source)
    {
        // Owned, but no child: a manager deletes every reply below it as it
        // goes, and would delete this one a second time after its relay.
        inner->setParent(nullptr);
        setRequest(inner->request());
        setOperation(inner->operation());
        setUrl(inner->url());
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (inner->isFinished()) {
            takeWhole();
            return;
        }
        connect(inner, &QNetworkReply::metaDataChanged, this, &RelayReply::takeHead);
        connect(inner, &QNetworkReply::readyRead, this, &RelayReply::takeBody);
        connect(inner, &QNetworkReply::finished, this, &RelayReply::innerEnded);
        connect(inner, &QNetworkReply::redirected, this, [this](const QUrl &to) {
            setUrl(to);
            emit redirected(to);
        });
        connect(inner, &QNetworkReply::uploadProgress, this, &QNetworkReply::uploadProgress);
        connect(inner, &QNetworkReply::encrypted, this, &QNetworkReply::encrypted);
        connect(inner, &QNetworkReply::sslErrors, this, &QNetworkReply::sslErrors);
        connect(inner, &QNetworkReply::preSharedKeyAuthenticationRequired, this,
                &QNetworkReply::preSharedKeyAuthenticationRequired);
    }
    // A synchronous request's reply, as it ended. As Qt's own, it has ended
    // when it is handed over and tells nothing later: its reader has read it
    // and let it go by then.
    RelayReply(const Whole &whole, QNetworkAccessManager::Operation op, const QNetworkRequest &request,
               QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setOperation(op);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        handOnWhole(whole, false);
    }
    ~RelayReply() override
    {
        // Deleted unfinished, it lets its connection go as well.
        delete inner;
    }

    // As Qt's: what was not read is dropped, and a reply that has ended (or
    // is ending) is left as it is.
    void abort() override
    {
        if (state != Running)
            return;
        QNetworkReply::close();
        stop(false);
    }
    void ignoreSslErrors() override
    {
        if (inner)
            inner->ignoreSslErrors();
    }
    void setReadBufferSize(qint64 size) override
    {
        QNetworkReply::setReadBufferSize(size);
        if (inner)
            inner->setReadBufferSize(size);
    }
    qint64 bytesAvailable() const override { return body.size() - bodyAt + QNetworkReply::bytesAvailable(); }

    void holdUntilWhole() { holding = true; }
    qint64 handedOn() const { return handed; }

    // Ends it now: the inner reply goes, what was held back with it.
    void stop(bool withoutError)
    {
        if (state != Running)
            return;
        state = Ending;
        letInnerGo();
        held.clear();
        if (!withoutError)
            fail(OperationCanceledError, QStringLiteral("Operation canceled"));
        end();
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, body.size() - bodyAt);
        if (n <= 0)
            return isFinished() ? -1 : 0;
        memcpy(data, body.constData() + bodyAt, size_t(n));
        bodyAt += n;
        if (bodyAt == body.size()) {
            body.clear();
            bodyAt = 0;
        }
        return n;
    }
    void ignoreSslErrorsImplementation(const QList<QSslError> &errors) override
    {
        if (inner)
            inner->ignoreSslErrors(errors);
    }
    void sslConfigurationImplementation(QSslConfiguration &configuration) const override
    {
        if (inner)
            configuration = inner->sslConfiguration();
    }
    void setSslConfigurationImplementation(const QSslConfiguration &configuration) override
    {
        if (inner)
            inner->setSslConfiguration(configuration);
    }

private:
    // Running: handing on; Ending: its error and end being told (a reader
    // that aborts or stops it meanwhile changes nothing); Ended.
    enum State { Running, Ending, Ended };

    void copyHead()
    {
        for (const RawHeaderPair &header : inner->rawHeaderPairs())
            setRawHeader(header.first, header.second);
        for (const auto &attribute : Whole::attributesOf(inner))
            setAttribute(attribute.first, attribute.second);
        setUrl(inner->url());
    }

    void takeHead()
    {
        if (state != Running)
            return;
        copyHead();
        emit metaDataChanged();
    }

    // The inner reply ended as it was made: a synchronous request, whose
    // reader reads the reply as soon as it is handed over, or a local file
    // or a refused address. Its signals went before anyone listened.
    void takeWhole()
    {
        const Whole whole = Whole::of(inner);
        letInnerGo();
        handOnWhole(whole);
    }

    // All of it now, for a reader that reads the reply as soon as it has it;
    // its signals are told from the event loop to the readers that wait for
    // them (and to the manager), unless nobody waits.
    void handOnWhole(const Whole &whole, bool tellLater = true)
    {
        for (const RawHeaderPair &header : whole.headers)
            setRawHeader(header.first, header.second);
        for (const auto &attribute : whole.attributes)
            setAttribute(attribute.first, attribute.second);
        setUrl(whole.url);
        for (auto mark = whole.marks.cbegin(); mark != whole.marks.cend(); ++mark)
            setProperty(mark.key().toLatin1().constData(), mark.value());
        body = whole.body;
        received = handed = body.size();
        if (whole.error != NoError)
            setError(whole.error, whole.errorText);
        state = Ended;
        setFinished(true);
        if (!tellLater)
            return;
        QMetaObject::invokeMethod(this, [this] {
            emit metaDataChanged();
            if (received > 0)
                emit downloadProgress(received, received);
            if (bytesAvailable() > 0)
                emit readyRead();
            if (error() != NoError)
                tellError(error());
            emit readChannelFinished();
            emit finished();
        }, Qt::QueuedConnection);
    }

    // What has come is counted before it is handed on: a cap that it passes
    // gives the reply up first, and the reader never has those bytes. What
    // came at once is told at once, as Qt's reply tells each arrival.
    void takeBody()
    {
        while (state == Running && inner && inner->bytesAvailable() > 0) {
            const QByteArray bytes = inner->read(inner->bytesAvailable());
            if (bytes.isEmpty())
                break;
            received += bytes.size();
            bool stated = false;
            const qint64 total = inner->header(QNetworkRequest::ContentLengthHeader).toLongLong(&stated);
            emit downloadProgress(received, stated ? total : -1);
            if (state != Running)
                return;
            if (holding) {
                held += bytes;
                continue;
            }
            body += bytes;
            handed += bytes.size();
            emit readyRead();
        }
    }

    void innerEnded()
    {
        if (state != Running || !inner)
            return;
        takeBody();
        if (state != Running || !inner)
            return;
        if (inner->error() == OperationCanceledError) {
            // Nothing but Qt's own silence bound cancels it.
            qDebug() << "reply given up: silent past the bound";
            setProperty(endedSilentProperty, true);
            stop(property(endsWithoutErrorProperty).toBool());
            return;
        }
        state = Ending;
        const NetworkError code = inner->error();
        const QString text = inner->errorString();
        letInnerGo();
        if (code != NoError) {
            held.clear();
            fail(code, text);
        } else if (!held.isEmpty()) {
            // Whole: the reader has all of it at once.
            handed += held.size();
            body += held;
            held.clear();
            emit readyRead();
        }
        end();
    }

    // Nothing of the inner reply is heard any more; one that has not ended
    // is aborted and goes (one that has stays, for what a reader may ask of
    // its connection, until the relay goes).
    void letInnerGo()
    {
        if (!inner)
            return;
        disconnect(inner, nullptr, this, nullptr);
        if (inner->isFinished())
            return;
        inner->abort();
        inner->deleteLater();
        inner = nullptr;
    }

    void fail(NetworkError code, const QString &text)
    {
        setError(code, text);
        tellError(code);
    }

    void tellError(NetworkError code)
    {
        emit errorOccurred(code);
#if QT_DEPRECATED_SINCE(5, 15)
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        emit error(code);
        QT_WARNING_POP
#endif
    }

    void end()
    {
        state = Ended;
        setFinished(true);
        emit readChannelFinished();
        emit finished();
    }

    QPointer<QNetworkReply> inner;
    State state = Running;
    QByteArray body; // handed on, not yet read
    qint64 bodyAt = 0;
    QByteArray held; // held back until the whole has come
    bool holding = false;
    qint64 received = 0;
    qint64 handed = 0;
};

// Gives a reply up and closes its connection. A relay ends as the program
// chose. abort() of Qt's own reply tells its network thread to drop the
// connection only after every receiver of the reply's finished signal has
// returned, and a receiver may keep a message box open for as long as the
// user leaves it: meanwhile the server's bytes would go on being read and
// decrypted. So the thread is told first, by the signal that abort() itself
// sends it last (an HTTP reply's own; other replies have none).
void giveUp(QNetworkReply *reply)
{
    if (auto *relayed = dynamic_cast<RelayReply *>(reply)) {
        // A picture stopped for its pixels fails all the same: what arrived
        // of it would be decoded, to the size it declares.
        relayed->stop(reply->property(endsWithoutErrorProperty).toBool()
                      && !reply->property(imageRefusedProperty).isValid());
        return;
    }
    if (reply->metaObject()->indexOfSignal("abortHttpRequest()") >= 0)
        QMetaObject::invokeMethod(reply, "abortHttpRequest", Qt::DirectConnection);
    reply->abort();
}

} // namespace

void capReplyBody(QNetworkReply *reply, qint64 limit)
{
    // Unbounded, Qt's network thread reads as fast as the server sends and
    // queues it all for the reply; while the reply's thread is busy (a page
    // being laid out) it never catches up, and the signals that the count
    // below listens to are held back the whole time. Held to a window, the
    // thread waits for the reply to be read. The window is twice the limit:
    // Qt's own count of what it has handed over can run a little ahead of
    // what the reply holds (an inflated body), and the count below must see
    // past the limit even when nothing reads the reply before it ends.
    const qint64 window = 2 * qMin(limit, std::numeric_limits<qint64>::max() / 4);
    if (reply->readBufferSize() == 0 || reply->readBufferSize() > window)
        reply->setReadBufferSize(window);
    auto check = [reply, limit](qint64 received) {
        if (reply->isFinished() || cutForSize(reply))
            return;
        bool declaredOk = true;
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&declaredOk);
        if (reply->bytesAvailable() <= limit && received <= limit && (!declaredOk || declared <= limit))
            return;
        qDebug() << "reply stopped: larger than" << limit << "bytes";
        reply->setProperty(cutForSizeProperty, limit);
        giveUp(reply);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [check] { check(0); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [check] { check(0); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [check](qint64 received, qint64) { check(received); });
    // Capped once its head or some of its body is there already.
    check(0);
}

void capImagePixels(QNetworkReply *reply, qint64 maxPixels)
{
    struct Head
    {
        QByteArray bytes;
        bool done = false;
        QMetaObject::Connection drained;
    };
    auto head = std::make_shared<Head>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxPixels, head] {
        if (head->done || reply->isFinished())
            return;
        // A picture saved as a file is not decoded: it is saved as it comes
        // (the download's own cap holds its size).
        if (reply->property(takenAsFileProperty).toBool()) {
            head->done = true;
            return;
        }
        // Every reader of the reply is to take all it holds each time (the
        // web engine does), so what it holds now follows what was seen
        // before; when a reader leaves bytes, that no longer holds and the
        // head is not known: the check ends there.
        if (!head->drained)
            head->drained = QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, head] {
                if (reply->bytesAvailable() > 0)
                    head->done = true;
            });
        // The size stands in the header, within the first kilobytes but
        // for a JPEG's own data before its frame (a preview, metadata).
        constexpr int headLimit = 256 * 1024;
        head->bytes += reply->peek(qMin<qint64>(reply->bytesAvailable(), headLimit - head->bytes.size()));
        QBuffer buffer(&head->bytes);
        buffer.open(QIODevice::ReadOnly);
        const QByteArray format = QImageReader::imageFormat(&buffer);
        static const QList<QByteArray> sized = {"png", "jpeg", "gif", "bmp", "webp", "ico"};
        if (!sized.contains(format)) {
            // A few bytes may not tell yet; more than a header's are no picture.
            head->done = head->bytes.size() >= 64;
            return;
        }
        buffer.seek(0);
        QImageReader reader(&buffer, format);
        const QSize declared = reader.size();
        if (!declared.isValid()) {
            head->done = head->bytes.size() >= headLimit;
            return;
        }
        head->done = true;
        head->bytes.clear();
        if (qint64(declared.width()) * declared.height() <= maxPixels)
            return;
        qDebug() << "picture stopped: declares" << declared << "more than" << maxPixels << "pixels";
        reply->setProperty(imageRefusedProperty, declared);
        giveUp(reply);
    });
}

void takenAsFile(QNetworkReply *reply)
{
    reply->setProperty(takenAsFileProperty, true);
}

QSize imageRefused(const QNetworkReply *reply)
{
    return reply->property(imageRefusedProperty).toSize();
}

QNetworkReply *relay(QNetworkReply *inner, QObject *parent)
{
    return new RelayReply(inner, parent);
}

namespace {
int replyWait = defaultReplyWaitMs;
int synchronousWait = 0; // 0: the reply wait

int synchronousWaitMs()
{
    return synchronousWait > 0 ? synchronousWait : replyWait;
}
} // namespace

void setSynchronousWaitMs(int ms)
{
    synchronousWait = qMax(0, ms);
}

namespace {

// One synchronous request, given up once `deadline` has passed.
QNetworkReply *takeWithin(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                          QIODevice *outgoingData, const std::function<void(QNetworkReply *)> &bound,
                          QObject *parent, const QDeadlineTimer &deadline)
{
    QNetworkRequest sent = request;
    sent.setAttribute(QNetworkRequest::SynchronousRequestAttribute, false);
    // The asker lives on the caller's thread; nothing on the other reads it.
    sent.setOriginatingObject(nullptr);
    const QByteArray verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    const bool hasBody = outgoingData != nullptr;
    const QByteArray bytes = hasBody ? outgoingData->readAll() : QByteArray();
    Whole whole;
    if (deadline.hasExpired()) {
        // A hop of a chain that has had its wait: nothing is sent.
        qDebug() << "synchronous request given up: its redirects took the whole wait";
        whole.url = request.url();
        whole.error = QNetworkReply::OperationCanceledError;
        whole.errorText = QStringLiteral("Operation canceled");
        whole.marks.insert(QString::fromLatin1(tooSlowProperty), true);
        return new RelayReply(whole, op, request, parent);
    }
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QNetworkAccessManager manager;
        // Read once: a connection that ends under a post does not send it
        // again (see postonce).
        QIODevice *body = nullptr;
        if (hasBody) {
            auto *buffer = new QBuffer;
            buffer->setData(bytes);
            buffer->open(QIODevice::ReadOnly);
            body = postonce::readOnce(buffer);
        }
        QNetworkReply *reply = nullptr;
        switch (op) {
        case QNetworkAccessManager::HeadOperation: reply = manager.head(sent); break;
        case QNetworkAccessManager::GetOperation: reply = manager.get(sent); break;
        case QNetworkAccessManager::PutOperation: reply = manager.put(sent, body); break;
        case QNetworkAccessManager::PostOperation: reply = manager.post(sent, body); break;
        case QNetworkAccessManager::DeleteOperation: reply = manager.deleteResource(sent); break;
        default: reply = manager.sendCustomRequest(sent, verb, body); break;
        }
        if (body)
            body->setParent(reply);
        QNetworkReply *relayed = relay(reply, &manager);
        bound(relayed);
        // Counted from the deadline, which the caller set as it began to
        // wait (a hop's, as its chain began).
        QTimer inAll;
        inAll.setSingleShot(true);
        inAll.setTimerType(Qt::PreciseTimer);
        QObject::connect(&inAll, &QTimer::timeout, relayed, [relayed] {
            if (relayed->isFinished())
                return;
            qDebug() << "synchronous request given up: not answered in full within its wait";
            relayed->setProperty(tooSlowProperty, true);
            giveUp(relayed);
        });
        if (!relayed->isFinished()) {
            inAll.start(int(qMax<qint64>(0, deadline.remainingTime())));
            QEventLoop loop;
            QObject::connect(relayed, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        whole = Whole::of(relayed);
        // Given up, it hands on no answer at all: a synchronous reader takes
        // a status for an answer, and what came before the cut for all of it.
        if (whole.error == QNetworkReply::OperationCanceledError) {
            whole.headers.clear();
            whole.attributes.clear();
            whole.body.clear();
        }
        delete relayed;
        // What went with it, before its manager goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }));
    thread->start();
    thread->wait();
    return new RelayReply(whole, op, request, parent);
}

} // namespace

QNetworkReply *SynchronousChain::take(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                                      QIODevice *outgoingData, const std::function<void(QNetworkReply *)> &bound,
                                      QObject *parent)
{
    const bool isHop = !hop.isEmpty() && request.url().matches(hop, QUrl::RemoveFragment);
    hop.clear();
    const QDeadlineTimer wait = isHop ? until : QDeadlineTimer(synchronousWaitMs(), Qt::PreciseTimer);
    QNetworkReply *reply = takeWithin(op, request, outgoingData, bound, parent, wait);
    const quint64 mine = ++taken;
    // The engine follows a redirect whatever error Qt ended its reply with
    // (a 307 or 308 of a request whose body Qt will not send again, a body
    // declared and never sent, a broken compressed body): its hop is a hop
    // all the same. A reply given up names no target.
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!target.isValid())
        return reply;
    hop = reply->url().resolved(target);
    until = wait;
    // Its hop is asked for at once, while the caller still waits; once its
    // thread is back in its event loop, whatever it asks is a request anew.
    QMetaObject::invokeMethod(
        this,
        [this, mine] {
            if (taken == mine)
                hop.clear();
        },
        Qt::QueuedConnection);
    return reply;
}

void endWithoutError(QNetworkReply *reply)
{
    reply->setProperty(endsWithoutErrorProperty, true);
}

void holdUntilWhole(QNetworkReply *reply)
{
    if (auto *relayed = dynamic_cast<RelayReply *>(reply))
        relayed->holdUntilWhole();
}

qint64 handedOn(const QNetworkReply *reply)
{
    const auto *relayed = dynamic_cast<const RelayReply *>(reply);
    return relayed ? relayed->handedOn() : -1;
}

void shareCap(QNetworkReply *reply, SharedCap *cap)
{
    const QPointer<SharedCap> shared(cap);
    auto counted = std::make_shared<qint64>(0);
    // What its reader never had, the page does not keep: a reply given up
    // counts no more than it handed on.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, shared, counted] {
        const qint64 handed = handedOn(reply);
        if (shared && handed >= 0 && handed < *counted)
            shared->giveBack(*counted - handed);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, shared, counted](qint64 received, qint64) {
        // A relay ended already has settled its count (its end, above).
        if (!shared || received <= *counted || (reply->isFinished() && handedOn(reply) >= 0))
            return;
        const qint64 more = received - *counted;
        *counted = received;
        // What a reply took in counts for those that follow, also when it
        // is whole already or was stopped at its own cap.
        if (shared->take(more) || reply->isFinished() || cutForSize(reply))
            return;
        qDebug() << "reply stopped: its page's documents together larger than" << shared->limit() << "bytes";
        reply->setProperty(cutForShareProperty, true);
        reply->setProperty(cutForSizeProperty, shared->limit());
        giveUp(reply);
    });
}

bool cutForShare(const QNetworkReply *reply)
{
    return reply->property(cutForShareProperty).toBool();
}

bool cutForSize(const QNetworkReply *reply)
{
    return sizeCut(reply) > 0;
}

qint64 sizeCut(const QNetworkReply *reply)
{
    return reply->property(cutForSizeProperty).toLongLong();
}

int megabytes(qint64 bytes)
{
    return int(qMax<qint64>(1, (bytes + 512 * 1024) / (1024 * 1024)));
}

QString replyWaitText(const QString &language)
{
    const int s = qMax(1, (replyWait + 500) / 1000);
    return appsettings::bilingual(language, s == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(s),
                                  QStringLiteral("%1秒").arg(s));
}

void setReplyWaitMs(int ms)
{
    replyWait = ms > 0 ? ms : defaultReplyWaitMs;
}

LeastRate::LeastRate(int periodMs)
    : least(qMax<qint64>(1, leastReplyBytesPerSecond * periodMs / 1000))
{
}

bool LeastRate::trickleAfter(qint64 movedInPeriod)
{
    // One slow period may be the tail of an upload, or the start of a
    // reply, beside the server's thinking: only two in a row tell a trickle.
    const bool slow = movedInPeriod > 0 && movedInPeriod < least;
    const bool trickle = slow && slowBefore;
    slowBefore = slow;
    return trickle;
}

namespace {

// Set on a reply whose rate is watched, so that a reply bounded both by its
// manager and by its sender is watched once.
const char *const rateWatchedProperty = "kestaRateWatched";

// Gives a reply up when nothing moves either way for a whole period (the
// silence bound), or when, once data has begun to move, two periods of the
// wait in a row each move some bytes but fewer than the least rate asks: a
// server sending one byte now and then would otherwise hold the request for
// ever. The silence is timed here, not only by Qt's transferTimeout: that
// one is lost when Qt follows a redirect, and the hop's page may never
// answer. A hop restarts both counts; the bounds stay.
class RateWatch : public QObject
{
public:
    RateWatch(QNetworkReply *reply, int periodMs)
        : QObject(reply), rule(periodMs)
    {
        period.setInterval(periodMs);
        silence.setInterval(periodMs);
        silence.setSingleShot(true);
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this](qint64 done, qint64) { moved(done, &received); });
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 done, qint64) { moved(done, &sent); });
        // Progress is reported at most every tenth of a second; these tell
        // of every arrival in between, and of the head.
        connect(reply, &QNetworkReply::readyRead, &silence, qOverload<>(&QTimer::start));
        connect(reply, &QNetworkReply::metaDataChanged, &silence, qOverload<>(&QTimer::start));
        connect(reply, &QNetworkReply::redirected, &silence, qOverload<>(&QTimer::start));
        connect(reply, &QNetworkReply::finished, &period, &QTimer::stop);
        connect(reply, &QNetworkReply::finished, &silence, &QTimer::stop);
        connect(&period, &QTimer::timeout, this, [this, reply] { check(reply); });
        connect(&silence, &QTimer::timeout, this, [this, reply] { silent(reply); });
        silence.start();
    }

private:
    void moved(qint64 done, qint64 *last)
    {
        silence.start();
        // A redirect starts the count again from nothing.
        inPeriod += done >= *last ? done - *last : done;
        *last = done;
        if (inPeriod > 0 && !period.isActive())
            period.start();
    }

    void check(QNetworkReply *reply)
    {
        const qint64 count = inPeriod;
        inPeriod = 0;
        if (reply->isFinished()) {
            period.stop();
            return;
        }
        if (!rule.trickleAfter(count))
            return;
        qDebug() << "reply given up:" << count << "bytes in" << period.interval() << "ms, fewer than"
                 << rule.leastPerPeriod() << "in two periods in a row";
        period.stop();
        silence.stop();
        reply->setProperty(tooSlowProperty, true);
        giveUp(reply);
    }

    void silent(QNetworkReply *reply)
    {
        if (reply->isFinished())
            return;
        qDebug() << "reply given up: nothing moved for" << silence.interval() << "ms";
        period.stop();
        // Told apart from a reply that ends whole (one given up may end
        // without an error, see endWithoutError).
        reply->setProperty(endedSilentProperty, true);
        giveUp(reply);
    }

    LeastRate rule;
    qint64 received = 0;
    qint64 sent = 0;
    qint64 inPeriod = 0;
    QTimer period;
    QTimer silence;
};

void watchRate(QNetworkReply *reply, int periodMs)
{
    if (reply->isFinished() || reply->property(rateWatchedProperty).toBool())
        return;
    reply->setProperty(rateWatchedProperty, true);
    new RateWatch(reply, periodMs);
}

// The bounds of one manager, applied to each reply it makes. A manager
// offers no signal for a new reply; but every reply is made as its child,
// and its type is complete once the manager has returned it.
class ManagerBounds : public QObject
{
public:
    explicit ManagerBounds(QNetworkAccessManager *manager) : QObject(manager)
    {
        setObjectName(QLatin1String(name));
        manager->installEventFilter(this);
    }

    static ManagerBounds *of(QNetworkAccessManager *manager)
    {
        if (auto *b = manager->findChild<QObject *>(QLatin1String(name), Qt::FindDirectChildrenOnly))
            return static_cast<ManagerBounds *>(b);
        return new ManagerBounds(manager);
    }

    int ratePeriodMs = 0; // 0: no least rate
    qint64 cap = 0;       // 0: no cap

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded && watched == parent()) {
            const QPointer<QObject> child = static_cast<QChildEvent *>(event)->child();
            if (child != this)
                QMetaObject::invokeMethod(this, [this, child] { take(child); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void take(QObject *child)
    {
        auto *reply = qobject_cast<QNetworkReply *>(child);
        // A reply taken over by a relay is bounded through the relay.
        if (!reply || reply->isFinished() || reply->parent() != parent())
            return;
        if (cap > 0)
            capReplyBody(reply, cap);
        if (ratePeriodMs > 0)
            watchRate(reply, ratePeriodMs);
    }

    static constexpr const char *name = "kestaManagerBounds";
};

} // namespace

void boundWait(QNetworkRequest &request)
{
    request.setTransferTimeout(replyWait);
}

void boundWait(QNetworkReply *reply)
{
    watchRate(reply, replyWait);
}

void boundWait(QNetworkAccessManager *manager)
{
    manager->setTransferTimeout(replyWait);
    ManagerBounds::of(manager)->ratePeriodMs = replyWait;
}

void capReplyBodies(QNetworkAccessManager *manager, qint64 limit)
{
    ManagerBounds::of(manager)->cap = limit;
}

bool tooSlow(const QNetworkReply *reply)
{
    return reply->property(tooSlowProperty).toBool();
}

QString timedOutText(const QNetworkReply *reply, const QString &language)
{
    if (tooSlow(reply))
        return appsettings::bilingual(language, QStringLiteral("answered too slowly"), QStringLiteral("响应过慢"));
    return appsettings::bilingual(language, QStringLiteral("did not answer for %1"), QStringLiteral("%1内没有响应"))
        .arg(replyWaitText(language));
}

bool timedOut(const QNetworkReply *reply)
{
    if (reply->property(endedSilentProperty).toBool() || (tooSlow(reply) && reply->error() == QNetworkReply::NoError))
        return true;
    switch (reply->error()) {
    case QNetworkReply::TimeoutError:
        return true;
    case QNetworkReply::OperationCanceledError:
        return !cutForSize(reply) && !imageRefused(reply).isValid();
    default:
        return false;
    }
}

} // namespace boundedinput
