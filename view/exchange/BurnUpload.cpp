/*
 * Posts the open annotation's burn files to the server as form posts and moves each one the server
 * took into the annotation's historic folder. The static helpers build a post: fromView gathers
 * the window's values, body fills the 21 fields, formRequest makes the request. prepare or
 * prepareFiles reads and checks the files into posts. send then posts every file but the last with
 * kind 12 and records their paths in outstanding. answered removes each path as its reply comes in
 * and, once none are left and none failed, sends the last file with closeKind. A closing reply, or
 * giving up, calls finish.
 */
#include "BurnUpload.h"

#include "VexGraphicView.h"
#include "boundedinput.h"
#include "burnfiles.h"
#include "postonce.h"
#include "serverreply.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Joined straight onto maproot in post(), with no separator added.
const char *const updateDataPage = "i_image/updateDataV2.asp";
// The request kind of every post but the last; the last one carries closeKind.
const int earlierKind = 12;
const char appName[] = "My app name v0.1";

} // namespace

// Copies the view's ids and time as they are and turns the two flags into text: completed true
// gives "1", and a mirrored value of 1 gives imagerotation "1".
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
    return v;
}

// Example: "a b & c's" becomes "a~b~&~c's", then "a~b~&~cs", then "a~b~~and~~cs".
QString BurnUpload::escapeComments(const QString &text)
{
    QString s = text;
    s.replace(QLatin1Char(' '), QLatin1Char('~'));
    s.remove(QLatin1Char('\''));
    s.replace(QLatin1Char('&'), QStringLiteral("~and~"));
    return s;
}

QString BurnUpload::formBody(const QList<QPair<QString, QString>> &fields)
{
    QStringList parts;
    parts.reserve(fields.size());
    for (const auto &field : fields)
        parts << field.first + QLatin1Char('=') + field.second;
    return parts.join(QLatin1Char('&'));
}

// Content-Length is the byte count of the UTF-8 body, so "é" counts as 2. The kind travels in the
// User attribute, so the reply dispatcher can tell an earlier post (12) from a closing one (8 or
// 10).
QNetworkRequest BurnUpload::formRequest(const QString &address, const QByteArray &data, int kind)
{
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("User-Agent", appName);
    request.setRawHeader("X-Custom-User-Agent", appName);
    request.setRawHeader("Content-Length", QByteArray::number(data.size()));
    request.setAttribute(QNetworkRequest::User, kind);
    // No post waits on a silent server without end.
    boundedinput::boundWait(request);
    serverreply::followNowhere(request);
    return request;
}

// Encoded as UTF-8 here, so the size that formRequest puts into Content-Length matches the bytes
// that postonce::post sends.
QByteArray BurnUpload::body(const Values &v, const burnfiles::Content &file)
{
    // A key the file lacks is sent empty.
    auto f = [&](const char *key) { return file.value(QLatin1String(key)); };
    return formBody({
                        {QStringLiteral("annotationid"), v.annotationid},
                        {QStringLiteral("completed"), v.completed},
                        {QStringLiteral("endexam"), v.endexam},
                        {QStringLiteral("actionid"), v.actionid},
                        {QStringLiteral("annotationuserid"), v.annotationuserid},
                        {QStringLiteral("machine"), f("machine")},
                        {QStringLiteral("laser"), f("laser")},
                        {QStringLiteral("timetaken"), v.timetaken},
                        {QStringLiteral("lens"), f("lens")},
                        {QStringLiteral("spotpattern"), f("spotpattern")},
                        {QStringLiteral("spacing"), f("spacing")},
                        {QStringLiteral("imagerotation"), v.imagerotation},
                        {QStringLiteral("comments"), escapeComments(v.comments)},
                        {QStringLiteral("numburns"), f("numburns")},
                        {QStringLiteral("numclicks"), QString::number(burnfiles::spotsFired(file))},
                        {QStringLiteral("power"), f("power")},
                        {QStringLiteral("exposure"), f("exposure")},
                        {QStringLiteral("spotdiameter"), f("spotdiameter")},
                        {QStringLiteral("radius"), f("radius")},
                        {QStringLiteral("repetitionrate"), f("repetitionrate")},
                        {QStringLiteral("annotations"), f("annotations")},
                    })
        .toUtf8();
}

// Checked twice: annotationFolder may return an empty string, and a non-empty result still has to
// lie inside the working folder.
QString BurnUpload::postingFolder(const QString &userFilePath, const QString &userid, const QString &annotationid)
{
    const burnfiles::WorkingFolder working(userFilePath);
    const QString folder = working.annotationFolder(userid, annotationid);
    if (folder.isEmpty() || !working.isInside(folder))
        return QString();
    return folder;
}

BurnUpload::BurnUpload(QNetworkAccessManager *m, const QString &root, const QString &userFiles, QObject *parent)
    : QObject(parent), manager(m), maproot(root), userFilePath(userFiles)
{
}

int BurnUpload::prepare(const QString &user, const Values &v, int kind)
{
    // A folder set by setFolder takes precedence. Either choice is checked against the working
    // folder again; a folder that fails the check posts nothing, but the state is still reset.
    const QString folder = !folderToPost.isEmpty() ? folderToPost : postingFolder(userFilePath, user, v.annotationid);
    const burnfiles::WorkingFolder working(userFilePath);
    if (folder.isEmpty() || !working.isInside(folder))
        return prepareFiles(user, v, QStringList(), kind);
    return prepareFiles(user, v, burnfiles::burnFilesIn(folder), kind);
}

// Resets every result of an earlier run first, so one object can prepare again and unreadable() or
// refused() never show files from a previous run.
int BurnUpload::prepareFiles(const QString &user, const Values &v, const QStringList &paths, int kind)
{
    userid = user;
    values = v;
    closeKind = kind;
    failed = false;
    done = false;
    outstanding.clear();
    posts.clear();
    unreadableFiles.clear();
    refusedFiles.clear();

    // Returns 0 when the ids give no valid folder, after the reset, so both lists are empty too.
    if (postingFolder(userFilePath, userid, values.annotationid).isEmpty())
        return 0;
    const burnfiles::WorkingFolder working(userFilePath);
    working.ensureFolder(working.historicFolder(userid, values.annotationid));
    for (const QString &path : paths) {
        // Each path ends in exactly one of four outcomes: reported as unreadable, deleted as
        // empty, refused with a reason, or queued with its body built now from the current values.
        const burnfiles::Content content = burnfiles::readBurnFile(path);
        const QString name = QFileInfo(path).fileName();
        if (!content.opened) {
            unreadableFiles << name;
        } else if (burnfiles::isEmptyStart(content)) {
            QFile::remove(path); // a file without a burn or drawing holds nothing to save
        } else {
            const QString fault = burnfiles::checkBurnFile(content);
            if (!fault.isEmpty())
                refusedFiles << name + QStringLiteral(" (") + fault + QLatin1Char(')');
            // Marked before it goes: should the program end after the server
            // stored it but before the file moved to historic, the next
            // opening can tell that the server holds these burns.
            else if (!burnfiles::writePostedMark(working, path, content.value(QStringLiteral("annotations"))))
                refusedFiles << name + QStringLiteral(" (cannot be marked as sent in the working folder)");
            else
                posts << Post{path, content, body(values, content)};
        }
    }
    qDebug() << "filecount here is - " << posts.size();
    return posts.size();
}

QStringList BurnUpload::postingFiles() const
{
    QStringList paths;
    for (const Post &p : posts)
        paths << p.path;
    return paths;
}

void BurnUpload::send()
{
    // With nothing to post, or with the manager gone, the upload finishes at once and emits
    // finished(false).
    if (posts.isEmpty() || !manager) {
        finish();
        return;
    }
    // All but the last file go out together. With 3 posts, posts 0 and 1 are sent with kind 12 and
    // post 2 waits in answered(). With 1 post the loop does not run at all.
    for (int i = 0; i + 1 < posts.size(); ++i) {
        outstanding.insert(posts.at(i).path);
        post(posts.at(i), earlierKind, false);
    }
    // Only one post: nothing earlier needs to succeed, so the closing post goes at once.
    if (outstanding.isEmpty()) {
        post(posts.last(), closeKind, true);
        emit closingPostSent();
    }
}

int BurnUpload::start(const QString &user, const Values &v, int kind)
{
    const int n = prepare(user, v, kind);
    send();
    // Without a manager, prepare has still read and marked the files, but 0 is reported because
    // nothing was posted.
    return manager ? n : 0;
}

void BurnUpload::post(const Post &p, int kind, bool closing)
{
    qDebug() << p.body;
    QNetworkRequest request = formRequest(maproot + QLatin1String(updateDataPage), p.body, kind);
    // Applied after formRequest, so the marker can add to or override the standard headers and
    // attributes. With no marker set, the request is sent unchanged.
    if (mark)
        mark(request);
    // Never sent twice by the network layer: the server may hold it already.
    QNetworkReply *reply = postonce::post(manager, request, p.body);
    boundedinput::boundWait(reply);
    // Entered before the finished() connection is made, so take() can find the reply whichever
    // path reaches it first.
    awaiting.insert(reply, Sent{p.path, p.content, closing});
    connect(reply, &QNetworkReply::finished, this, [this, reply] { take(reply); });
}

void BurnUpload::take(QNetworkReply *reply)
{
    const auto it = awaiting.find(reply);
    // A reply that was already taken, that was never one of these posts, or that has not finished
    // yet is ignored. Erasing the entry before answered() makes a later call from the finished()
    // signal return here.
    if (it == awaiting.end() || !reply->isFinished())
        return;
    const Sent sent = it.value();
    awaiting.erase(it);
    answered(reply, sent);
}

void BurnUpload::answered(QNetworkReply *reply, const Sent &sent)
{
    const QString &path = sent.path;
    const bool closing = sent.closing;
    // Sent elsewhere is not stored.
    const bool ok = serverreply::answered(reply);
    if (ok) {
        emit stored(path, sent.content);
        moveToHistoric(path);
    } else {
        failed = true; // its burn file stays for the next Save
    }
    // A closing reply ends the upload whatever its result. outstanding and posts are not touched
    // here.
    if (closing) {
        finish();
        return;
    }
    // Every earlier reply, good or bad, is removed. Only the last one to arrive goes on to decide
    // between finishing and sending the closing post.
    outstanding.remove(path);
    if (!outstanding.isEmpty())
        return;
    if (failed || !manager) {
        // The view has reported the failure and the window closes: the
        // closing post is not sent, the unsent file stays.
        failed = true;
        finish();
        return;
    }
    post(posts.last(), closeKind, true);
    emit closingPostSent();
}

// keep is released only after finished() has been emitted, so its handlers still run while the
// held opening is alive.
void BurnUpload::finish()
{
    done = true;
    emit finished(failed);
    keep.reset();
}
void BurnUpload::moveToHistoric(const QString &path)
{
    // filed is emitted only when the move succeeds; stored has already been emitted for this path
    // either way.
    if (burnfiles::moveToHistoric(burnfiles::WorkingFolder(userFilePath), userid, values.annotationid, path))
        emit filed(path);
}
