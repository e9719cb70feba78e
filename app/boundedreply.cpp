#include "boundedinput.h"

#include <QDebug>
#include <QNetworkReply>

// Apart from the rest of boundedinput: only code that speaks to the server
// uses it, and the program's start-up must not need the network library.
namespace boundedinput {

namespace {
// Set on a reply stopped for its size.
const char *const cutForSizeProperty = "kestaCutForSize";
} // namespace

void capReplyBody(QNetworkReply *reply, qint64 limit)
{
    auto check = [reply, limit](qint64 received) {
        if (reply->isFinished() || reply->property(cutForSizeProperty).toBool())
            return;
        bool declaredOk = true;
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&declaredOk);
        if (reply->bytesAvailable() <= limit && received <= limit && (!declaredOk || declared <= limit))
            return;
        qDebug() << "reply stopped: larger than" << limit << "bytes";
        reply->setProperty(cutForSizeProperty, true);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [check] { check(0); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [check] { check(0); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [check](qint64 received, qint64) { check(received); });
}

bool cutForSize(const QNetworkReply *reply)
{
    return reply->property(cutForSizeProperty).toBool();
}

} // namespace boundedinput
