#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;
class VexGraphicView;

#include "burnfiles.h"

// The online Save: every burn file of the open annotation is posted to the
// server's "i_image/updateDataV2.asp" as a form. The earlier files go at once
// (request kind 12); the last one, whose reply closes the window (kind 8) or
// loads the next action (kind 10), goes only after every earlier post has
// been answered with success, so the window never reports "Successfully
// saved" while burns are still failing to reach the server. A post that
// succeeded moves its burn file into the annotation's "historic" folder (it
// must not be posted again); a failed one leaves its file in place. The
// replies' texts are the image view's (its reply dispatcher).
//
// The form shape (headers, field joining, notes escaping) is shared by every
// post the treatment window sends.
class BurnUpload : public QObject
{
    Q_OBJECT
public:
    // The values a post takes from the window and the view.
    struct Values
    {
        QString annotationid;
        QString completed;       // "1" when marked completed, else "0"
        QString endexam;
        QString actionid;
        QString annotationuserid;
        QString timetaken;
        QString imagerotation;   // the view's mirrored flag, 0 or 1
        QString comments;        // the notes as typed; escaped in the body
    };
    static Values fromView(const VexGraphicView &view, bool completed, const QString &endexam,
                           const QString &comments);

    // Spaces become "~", apostrophes go, "&" becomes "~and~".
    static QString escapeComments(const QString &text);
    // Fields joined as name=value with "&", in the given order, values as
    // they are (the server reads them unencoded).
    static QString formBody(const QList<QPair<QString, QString>> &fields);
    // The form post's request: address, content type, the program's agent
    // headers, Content-Length in bytes of data, the kind the view's reply
    // dispatcher reads back, and the bound on the server's silence.
    static QNetworkRequest formRequest(const QString &address, const QByteArray &data, int kind);
    // The form body of one burn file: 21 fields in the server's order. Its
    // numclicks is the spots that file fired, as its row offline counts
    // them, not the opening's whole count: the server adds up the posts.
    static QByteArray body(const Values &values, const burnfiles::Content &file);

    // The annotation's burn-file folder inside the working folder; empty when
    // the ids are not plain decimal or the folder would lie outside it.
    static QString postingFolder(const QString &userFilePath, const QString &userid, const QString &annotationid);

    BurnUpload(QNetworkAccessManager *manager, const QString &maproot, const QString &userFilePath,
               QObject *parent = nullptr);
    // Applied to every post, so that the view that asked for the upload, and
    // no other, takes the replies (it must not hold the view itself, which
    // may be gone before the last reply).
    void setRequestMarker(std::function<void(QNetworkRequest &)> marker) { mark = std::move(marker); }

    // The folder whose burn files prepare() posts: an opening's. Without
    // one, the annotation folder itself.
    void setFolder(const QString &burnFolder) { folderToPost = burnFolder; }
    // Kept alive until the last reply (the opening whose files are posted,
    // so that no other window takes them meanwhile).
    void holdWhileSending(std::shared_ptr<void> held) { keep = std::move(held); }

    // Deletes the burn files that hold no burn and reads the others of
    // userid/annotationid; nothing is sent yet. closeKind is 8 (close
    // afterwards), 10 (next action) or 12 (nothing follows). Returns the number of files to post.
    int prepare(const QString &userid, const Values &values, int closeKind);
    // The same for given burn files of that annotation.
    int prepareFiles(const QString &userid, const Values &values, const QStringList &paths, int closeKind);
    // Sends what prepare read; with nothing to post, finishes at once.
    void send();
    // prepare() and send(); returns the number of files posted.
    int start(const QString &userid, const Values &values, int closeKind);

    // Files that could not be read: not posted (they would store an empty
    // action) and left where they are.
    QStringList unreadable() const { return unreadableFiles; }
    // Files whose burns are damaged: not posted (the server would store
    // them as they are) and left where they are, with the reason.
    QStringList refused() const { return refusedFiles; }
    // The burn files prepare() read for posting, in posting order.
    QStringList postingFiles() const;
    bool finishedAll() const { return done; }
    bool failedAny() const { return failed; }
    // Takes the answer to one of its posts now, when reply is one that has
    // finished and was not taken yet (each is taken once, also when its own
    // finished() comes later). The view's dispatcher hears of a reply first
    // and may tell the trainee of it in a modal box: taken before, the
    // upload has already ended when the box shows.
    void take(QNetworkReply *reply);

signals:
    // The closing post went out (all earlier ones succeeded).
    void closingPostSent();
    // The server took a posted file: its burns are on the server now, also
    // when the file could not be moved to historic. content is the file as
    // it was read for its post.
    void stored(const QString &path, const burnfiles::Content &content);
    // A posted file the server took, moved to historic.
    void filed(const QString &path);
    // Every post answered (or given up); failed tells whether one did not
    // succeed.
    void finished(bool failed);

private:
    struct Post
    {
        QString path;
        burnfiles::Content content;
        QByteArray body;
    };
    // closing: the last post, sent once every earlier one has succeeded.
    void post(const Post &p, int kind, bool closing);
    struct Sent;
    void answered(QNetworkReply *reply, const Sent &sent);
    void moveToHistoric(const QString &path);
    void finish();

    QPointer<QNetworkAccessManager> manager;
    QString maproot;
    QString userFilePath;
    QString userid;
    Values values;
    int closeKind = 8;
    QList<Post> posts;         // read by prepare, in posting order
    QStringList unreadableFiles;
    QStringList refusedFiles;
    QString folderToPost;
    std::shared_ptr<void> keep;
    QSet<QString> outstanding; // earlier posts not yet answered
    struct Sent
    {
        QString path;
        burnfiles::Content content;
        bool closing = false;
    };
    QHash<QNetworkReply *, Sent> awaiting; // posts whose answer is not taken yet
    bool failed = false;
    bool done = false;
    std::function<void(QNetworkRequest &)> mark;
};
