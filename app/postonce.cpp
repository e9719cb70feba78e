#include "postonce.h"

#include "appsettings.h"
#include "boundedinput.h"

#include <QAuthenticator>
#include <QHstsPolicy>
#include <QHttpMultiPart>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace postonce {

namespace {

// Set by post() on its requests: a NetworkManager sends them on a connection
// of their own.
const auto ownConnectionAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 62);

QNetworkRequest onOwnConnection(const QNetworkRequest &request)
{
    QNetworkRequest marked = request;
    marked.setAttribute(ownConnectionAttribute, true);
    return marked;
}

// Bytes, or another device, read from the start to the end once. Going back
// to the start is allowed only while nothing has been read: Qt goes back
// before it sends a request a second time.
class OnceBody : public QIODevice
{
public:
    explicit OnceBody(const QByteArray &bytes) : data(bytes) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    explicit OnceBody(QIODevice *device) : source(device)
    {
        source->setParent(this);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // Not sequential: Qt would read a sequential body whole into its own
    // buffer, which it can send again.
    bool isSequential() const override { return false; }
    qint64 size() const override { return source ? source->size() : data.size(); }

    bool seek(qint64 pos) override
    {
        if (pos == at)
            return QIODevice::seek(pos);
        if (handedOut || pos != 0)
            return false;
        if (source && !source->seek(0))
            return false;
        at = 0;
        return QIODevice::seek(0);
    }

protected:
    qint64 readData(char *out, qint64 maxSize) override
    {
        qint64 n = 0;
        if (source) {
            n = source->read(out, maxSize);
        } else {
            n = qMin<qint64>(maxSize, data.size() - at);
            if (n > 0)
                memcpy(out, data.constData() + at, size_t(n));
        }
        if (n > 0) {
            at += n;
            handedOut = true;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray data;
    QIODevice *source = nullptr;
    qint64 at = 0;
    bool handedOut = false;
};

} // namespace

QNetworkReply *NetworkManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    if (op != PostOperation || !request.attribute(ownConnectionAttribute).toBool())
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    // Qt keeps its connections per manager (each has its own network
    // thread): a manager made for this post has none to reuse.
    auto *own = new QNetworkAccessManager(this);
    QNetworkCookieJar *jar = cookieJar();
    QObject *jarOwner = jar->parent();
    own->setCookieJar(jar);
    jar->setParent(jarOwner); // shared, still this manager's
    own->setProxy(proxy());
    own->setRedirectPolicy(redirectPolicy());
    own->setTransferTimeout(transferTimeout());
    own->setStrictTransportSecurityEnabled(isStrictTransportSecurityEnabled());
    own->addStrictTransportSecurityHosts(strictTransportSecurityHosts());
    // Asked through the manager that made the reply; answered as this one's.
    connect(own, &QNetworkAccessManager::authenticationRequired, this, &QNetworkAccessManager::authenticationRequired);
    connect(own, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &QNetworkAccessManager::proxyAuthenticationRequired);
    QNetworkReply *reply = own->post(request, outgoingData);
    // This manager's child, as its other replies: its bounds and caps take
    // it, and it outlives the manager made for it.
    reply->setParent(this);
    // Answered or given up, the connection goes with its manager. A
    // finished reply no longer needs the manager that made it.
    if (reply->isFinished())
        own->deleteLater();
    else
        connect(reply, &QNetworkReply::finished, own, &QObject::deleteLater);
    return reply;
}

QNetworkReply *post(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &body)
{
    auto *device = new OnceBody(body);
    QNetworkReply *reply = manager->post(onOwnConnection(request), device);
    device->setParent(reply);
    return reply;
}

QNetworkReply *post(QNetworkAccessManager *manager, const QNetworkRequest &request, QHttpMultiPart *parts)
{
    QNetworkReply *reply = manager->post(onOwnConnection(request), parts);
    parts->setParent(reply);
    return reply;
}

QIODevice *readOnce(QIODevice *source)
{
    return new OnceBody(source);
}

bool endedUnanswered(const QNetworkReply *reply)
{
    if (reply->operation() != QNetworkAccessManager::PostOperation
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    switch (reply->error()) {
    case QNetworkReply::ContentReSendError:  // the resend refused
    case QNetworkReply::RemoteHostClosedError:
        return true;
    default:
        return false;
    }
}

bool unanswered(const QNetworkReply *reply)
{
    return boundedinput::timedOut(reply) || endedUnanswered(reply);
}

QString unansweredText(const QNetworkReply *reply, const QString &language)
{
    if (!endedUnanswered(reply))
        return boundedinput::timedOutText(reply, language);
    return appsettings::bilingual(language, QStringLiteral("ended the connection without an answer"),
                                  QStringLiteral("未作应答即断开了连接"));
}

} // namespace postonce
