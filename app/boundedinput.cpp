#include "boundedinput.h"

#include "appsettings.h"

#include <QBuffer>
#include <QDebug>
#include <QImage>
#include <QImageReader>
#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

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

namespace {
int replyWait = defaultReplyWaitMs;
} // namespace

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

void boundWait(QNetworkRequest &request)
{
    request.setTransferTimeout(replyWait);
}

void boundWait(QNetworkAccessManager *manager)
{
    manager->setTransferTimeout(replyWait);
}

bool timedOut(const QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::TimeoutError:
        return true;
    case QNetworkReply::OperationCanceledError:
        return !cutForSize(reply);
    default:
        return false;
    }
}

} // namespace boundedinput
