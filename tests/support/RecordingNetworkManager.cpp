/*
 * Records every request instead of sending it: createRequest stores the request and returns a
 * PendingReply that has no data and never finishes by itself. answer() finishes the waiting
 * replies of one kind, in request order, so reply handling runs only when a test asks.
 */
#include "RecordingNetworkManager.h"

#include <QIODevice>
#include <QNetworkReply>

namespace testsupport {

namespace {

// Stays open and silent until answered: no data, finished() only then.
class PendingReply : public QNetworkReply
{
public:
    void answer(QNetworkReply::NetworkError error)
    {
        // The error is set before finished, and errorOccurred precedes finished(), so handlers on
        // either signal see the failure.
        if (error != QNetworkReply::NoError)
            setError(error, QStringLiteral("answered with an error by the test"));
        setFinished(true);
        if (error != QNetworkReply::NoError)
            emit errorOccurred(error);
        emit finished();
    }

    PendingReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setOperation(op);
        setUrl(request.url());
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

QByteArray RecordingNetworkManager::Request::rawHeader(const QByteArray &name) const
{
    for (const auto &h : rawHeaders)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

QStringList RecordingNetworkManager::Request::fieldNames() const
{
    QStringList names;
    for (const QString &part : QString::fromUtf8(body).split(QLatin1Char('&')))
        names << part.section(QLatin1Char('='), 0, 0);
    return names;
}

QString RecordingNetworkManager::Request::field(const QString &name) const
{
    for (const QString &part : QString::fromUtf8(body).split(QLatin1Char('&')))
        if (part.section(QLatin1Char('='), 0, 0) == name)
            return part.section(QLatin1Char('='), 1);
    return QStringLiteral("<missing>");
}

RecordingNetworkManager::RecordingNetworkManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
}

QNetworkReply *RecordingNetworkManager::createRequest(Operation op, const QNetworkRequest &request,
                                                      QIODevice *outgoingData)
{
    Request r;
    r.operation = op;
    r.url = request.url();
    for (const QByteArray &name : request.rawHeaderList())
        r.rawHeaders.append({name, request.rawHeader(name)});
    r.contentType = request.header(QNetworkRequest::ContentTypeHeader);
    if (outgoingData)
        r.body = outgoingData->readAll();
    r.kind = request.attribute(QNetworkRequest::User);
    requests.append(r);
    auto *reply = new PendingReply(op, request, this);
    pending << reply;
    return reply;
}

int RecordingNetworkManager::answer(int kind, QNetworkReply::NetworkError error)
{
    QList<PendingReply *> due;
    // Backwards, so removeAt shifts only visited entries; prepend keeps request order; null
    // entries are deleted replies.
    for (int i = pending.size() - 1; i >= 0; --i) {
        QNetworkReply *reply = pending.at(i);
        if (!reply) {
            pending.removeAt(i);
        } else if (reply->request().attribute(QNetworkRequest::User).toInt() == kind) {
            due.prepend(static_cast<PendingReply *>(reply));
            pending.removeAt(i);
        }
    }
    // Answered after the scan, so a request a handler starts waits for a later call.
    for (PendingReply *reply : due)
        reply->answer(error);
    return due.size();
}

} // namespace testsupport
