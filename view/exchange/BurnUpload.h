#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;
class VexGraphicView;

namespace burnfiles {
struct Content;
}

// The online Save: every burn file of the open annotation is posted to the
// server's "i_image/updateDataV2.asp" as a form. The earlier files go at once
// (request kind 12); the last one, whose reply closes the window (kind 8) or
// loads the next action (kind 10), goes only after every earlier post has
// been answered with success, so the window never reports "Successfully
// saved" while burns are still failing to reach the server. A post that
// succeeded moves its burn file into the annotation's "historic" folder (it
// must not be posted again); a failed one leaves its file in place. The
// replies' texts are the image view's (its reply dispatcher).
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
        QString numclicks;
    };
    static Values fromView(const VexGraphicView &view, bool completed, const QString &endexam,
                           const QString &comments);

    // Spaces become "~", apostrophes go, "&" becomes "~and~".
    static QString escapeComments(const QString &text);
    // The form body of one burn file: 21 fields in the server's order, each
    // "name=value", joined by "&", values as they stand (no percent-encoding).
    static QByteArray body(const Values &values, const burnfiles::Content &file);

    BurnUpload(QNetworkAccessManager *manager, const QString &maproot, const QString &userFilePath,
               QObject *parent = nullptr);

    // Deletes the burn files that hold no burn, then posts the others of
    // userid/annotationid. closeKind is 8 (close afterwards) or 10 (next
    // action). Returns the number of files posted (0: nothing is sent).
    int start(const QString &userid, const Values &values, int closeKind);

    // Files that could not be read at start: not posted (they would store an
    // empty action) and left where they are.
    QStringList unreadable() const { return unreadableFiles; }
    bool finishedAll() const { return done; }
    bool failedAny() const { return failed; }

signals:
    // The closing post went out (all earlier ones succeeded).
    void closingPostSent();
    // Every post answered; failed tells whether one did not succeed.
    void finished(bool failed);

private:
    void post(const QString &path, int kind);
    void answered(QNetworkReply *reply, const QString &path, bool closing);
    void moveToHistoric(const QString &path);

    QPointer<QNetworkAccessManager> manager;
    QString maproot;
    QString userFilePath;
    QString userid;
    Values values;
    int closeKind = 8;
    QString last;             // the file of the closing post
    QStringList unreadableFiles;
    QSet<QString> outstanding; // earlier posts not yet answered
    bool failed = false;
    bool done = false;
};
