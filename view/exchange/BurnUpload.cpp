#include "BurnUpload.h"

#include "VexGraphicView.h"
#include "burnfiles.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const char *const updateDataPage = "i_image/updateDataV2.asp";
const int earlierKind = 12;

} // namespace

BurnUpload::Values BurnUpload::fromView(const VexGraphicView &view, bool completed, const QString &endexam,
                                        const QString &comments)
{
    Values v;
    v.annotationid = view.annotationid;
    v.completed = completed ? QStringLiteral("1") : QStringLiteral("0");
    v.endexam = endexam;
    v.actionid = view.actionid;
    v.annotationuserid = view.actionowner;
    v.timetaken = view.timetaken;
    v.imagerotation = QString::number(view.mirrored);
    v.comments = comments;
    v.numclicks = QString::number(view.clickcount);
    return v;
}

QString BurnUpload::escapeComments(const QString &text)
{
    QString s = text;
    s.replace(QLatin1Char(' '), QLatin1Char('~'));
    s.remove(QLatin1Char('\''));
    s.replace(QLatin1Char('&'), QStringLiteral("~and~"));
    return s;
}

QByteArray BurnUpload::body(const Values &v, const burnfiles::Content &file)
{
    auto f = [&](const char *key) { return file.value(QLatin1String(key)); };
    const QList<QPair<const char *, QString>> fields = {
        {"annotationid", v.annotationid},
        {"completed", v.completed},
        {"endexam", v.endexam},
        {"actionid", v.actionid},
        {"annotationuserid", v.annotationuserid},
        {"machine", f("machine")},
        {"laser", f("laser")},
        {"timetaken", v.timetaken},
        {"lens", f("lens")},
        {"spotpattern", f("spotpattern")},
        {"spacing", f("spacing")},
        {"imagerotation", v.imagerotation},
        {"comments", escapeComments(v.comments)},
        {"numburns", f("numburns")},
        {"numclicks", v.numclicks},
        {"power", f("power")},
        {"exposure", f("exposure")},
        {"spotdiameter", f("spotdiameter")},
        {"radius", f("radius")},
        {"repetitionrate", f("repetitionrate")},
        {"annotations", f("annotations")},
    };
    QString text;
    for (const auto &field : fields) {
        if (!text.isEmpty())
            text += QLatin1Char('&');
        text += QLatin1String(field.first) + QLatin1Char('=') + field.second;
    }
    return text.toUtf8();
}

BurnUpload::BurnUpload(QNetworkAccessManager *m, const QString &root, const QString &userFiles, QObject *parent)
    : QObject(parent), manager(m), maproot(root), userFilePath(userFiles)
{
}

int BurnUpload::start(const QString &user, const Values &v, int kind)
{
    userid = user;
    values = v;
    closeKind = kind;
    failed = false;
    done = false;
    outstanding.clear();

    const burnfiles::WorkingFolder folder(userFilePath);
    const QString annotationFolder = folder.annotationFolder(userid, values.annotationid);
    // A file without a burn or drawing holds nothing to save.
    unreadableFiles.clear();
    QStringList files;
    for (const QString &path : burnfiles::burnFilesIn(annotationFolder)) {
        const burnfiles::Content content = burnfiles::readBurnFile(path);
        if (!content.opened)
            unreadableFiles << QFileInfo(path).fileName();
        else if (!content.keep())
            QFile::remove(path);
        else
            files << path;
    }
    qDebug() << "filecount here is - " << files.size();
    if (files.isEmpty() || !manager) {
        done = true;
        return 0;
    }
    last = files.last();
    for (int i = 0; i + 1 < files.size(); ++i) {
        outstanding.insert(files.at(i));
        post(files.at(i), earlierKind);
    }
    if (outstanding.isEmpty()) {
        post(last, closeKind);
        emit closingPostSent();
    }
    return files.size();
}

void BurnUpload::post(const QString &path, int kind)
{
    const QByteArray data = body(values, burnfiles::readBurnFile(path));
    QNetworkRequest request(QUrl(maproot + QLatin1String(updateDataPage)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("User-Agent", "My app name v0.1");
    request.setRawHeader("X-Custom-User-Agent", "My app name v0.1");
    request.setRawHeader("Content-Length", QByteArray::number(data.size()));
    request.setAttribute(QNetworkRequest::User, kind);
    QNetworkReply *reply = manager->post(request, data);
    const bool closing = kind != earlierKind;
    connect(reply, &QNetworkReply::finished, this, [this, reply, path, closing] { answered(reply, path, closing); });
}

void BurnUpload::answered(QNetworkReply *reply, const QString &path, bool closing)
{
    const bool ok = reply->error() == QNetworkReply::NoError;
    if (ok)
        moveToHistoric(path);
    else
        failed = true; // its burn file stays for the next Save
    if (closing) {
        done = true;
        emit finished(failed);
        return;
    }
    outstanding.remove(path);
    if (!outstanding.isEmpty())
        return;
    if (failed) {
        // The view has reported the failure and the window closes: the
        // closing post is not sent, the unsent file stays.
        done = true;
        emit finished(true);
        return;
    }
    post(last, closeKind);
    emit closingPostSent();
}

void BurnUpload::moveToHistoric(const QString &path)
{
    const burnfiles::WorkingFolder folder(userFilePath);
    const QString historic = folder.historicFolder(userid, values.annotationid);
    if (historic.isEmpty() || !folder.ensureFolder(historic)) {
        qDebug() << "historic folder not made; posted burn file left in place";
        return;
    }
    const QFileInfo fi(path);
    QString target = historic + QLatin1Char('/') + fi.fileName();
    if (QFileInfo::exists(target))
        target += QLatin1Char('.') + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (!QFile::rename(path, target))
        qDebug() << "posted burn file not moved to historic";
}
