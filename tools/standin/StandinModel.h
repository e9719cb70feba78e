#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What the stand-in server knows: users, images with their meta data and
// calibration, annotations and actions with their preferences and burns.
// Filled from a sample installation or by a test; the pages read and change
// it. Ids are kept as decimal texts, as they travel.
namespace standin {

struct User
{
    QString id;
    QString username;
    QString displayname;
    QString passwordDigest; // lower-case hex MD5 of the password
    QString language;       // "" English, anything else Chinese
};

struct Image
{
    QString id;
    QString title;
    QString screendetails;
    QString nsePath;  // encrypted file of the installation, decrypted on request
    QByteArray bytes; // or the plain file itself
    // Meta-data reply elements by name: machinebaseline, startrange,
    // startrangevalue, midrange, midrangevalue, endrange, endrangevalue,
    // expstartrange, expmidrange, expendrange, opticdisc, imagedegree,
    // foveax, foveay, foveadiameter, discx, discy, discdiameter, calibrationlength.
    QMap<QString, QString> values;
};

struct Annotation
{
    QString id;
    QString imageid;
    QString userid;
    QString completed = QStringLiteral("0");
};

struct Action
{
    QString id;
    QString annotationid;
    QString ownerid;
    int actiontype = 5;  // 2 and 4 are planning actions, left out of lists and burns
    QString date;        // yyyy-MM-dd
    QString time;        // hh:mm:ss
    bool locked = false;
    QString exambase = QStringLiteral("0");
    QString completed = QStringLiteral("0");
    // Preference values by the name of the preferences reply element (power,
    // numburns, exposure, laser, lens, spotpattern, machine, spotdiameter,
    // spacing, usercomments, redfree, green, coloured, radius,
    // repetitionrate) plus timetaken, numclicks, imagerotation, endexam.
    QMap<QString, QString> values;
    QString elements; // annotation XML elements, without the root element

    bool isPlanning() const { return actiontype == 2 || actiontype == 4; }
};

class Model
{
public:
    QMap<qint64, User> users;
    QMap<qint64, Image> images;
    QMap<qint64, Annotation> annotations;
    QMap<qint64, Action> actions; // by id, so in the order they were made
    // The user whose session the pages answer, and whether it still runs.
    QString sessionUserId;
    bool sessionActive = true;
    // When set ("name=value"), the session is tied to this cookie, as a
    // server that keeps its sessions by cookie does: a post that stores
    // burns is taken only when its Cookie header carries it. Empty: every
    // post of the running session is taken.
    QByteArray sessionCookie;
    bool carriesSession(const QByteArray &cookieHeader) const;

    // Reads users, images, annotations and actions of an installation. The
    // installation's settings (pass phrase and salt) must be published, for
    // the user ids and the images are encrypted.
    bool loadInstallation(const QString &installDir, QString *error);

    const User *user(const QString &id) const;
    const Image *image(const QString &id) const;
    Image *image(const QString &id);
    const Annotation *annotation(const QString &id) const;
    Annotation *annotation(const QString &id);
    const Action *action(const QString &id) const;
    Action *action(const QString &id);
    // The annotation's actions that hold burns (planning actions left out), by id.
    QList<const Action *> burnActions(const QString &annotationid) const;
    // The image file's bytes; empty when it has none or cannot be decrypted.
    QByteArray imageBytes(const QString &id) const;
    // Adds an action with the next free id and returns that id.
    QString addAction(Action action);
    bool removeAction(const QString &id);
    // The sum of numclicks over the annotation's burn actions.
    qint64 clickTotal(const QString &annotationid) const;

    static bool isDecimalId(const QString &id);
};

} // namespace standin
