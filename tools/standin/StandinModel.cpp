/*
 * Fills and queries the Model. loadInstallation opens three SQLite files of an installation
 * read-only, each through its own uniquely named connection, and copies users, images, annotations
 * and actions into the model's maps keyed by numeric id. The images query relies on the screens
 * query run just before it, which maps each image id to its file and screen title. Every lookup by
 * text id goes through one helper that turns away anything but one to eighteen decimal digits.
 * Added actions take the id after the highest one held, and burn lists and click totals leave
 * planning actions out.
 */
#include "StandinModel.h"

#include "cryptofunctions.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace standin {

namespace {

// A read-only connection of its own, removed again when it goes.
class ReadConnection
{
public:
    // The name carries a fresh UUID, so the three connections loadInstallation holds at once never
    // share a Qt connection name.
    explicit ReadConnection(const QString &file)
        : name(QStringLiteral("standin-") + QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        // A missing file counts as not opened; the && keeps the driver from being asked to open it
        // at all, and the problem text then carries the driver's last error.
        opened = QFile::exists(file) && db.open();
        if (!opened)
            problem = QStringLiteral("cannot open %1: %2").arg(file, db.lastError().text());
    }
    ~ReadConnection()
    {
        // The handle is fetched without opening it and closed before its name is removed from Qt's
        // list of connections.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    // Runs a statement and hands each row to f; false (with the driver's
    // text in problem) when it fails.
    template <typename F>
    bool rows(const QString &sql, F f)
    {
        // A new query object for each call, on this connection's name only.
        QSqlQuery q(QSqlDatabase::database(name, false));
        if (!q.exec(sql)) {
            problem = sql + QStringLiteral(": ") + q.lastError().text();
            return false;
        }
        // f sees the rows in the order the statement returns them.
        while (q.next())
            f(q);
        return true;
    }
    QString name;
    bool opened = false;
    QString problem;
};

QString text(const QSqlQuery &q, int column)
{
    return q.value(column).toString();
}

// Numbers as the server writes them: whole numbers without a fraction.
QString number(const QSqlQuery &q, int column)
{
    // A NULL column gives an empty text rather than "0", so an absent value stays absent in the
    // replies.
    const QVariant v = q.value(column);
    if (v.isNull())
        return QString();
    // Twelve significant digits in 'g' form: 5.0 gives "5", 0.25 gives "0.25", and a value of 1e13
    // would come out as "1e+13".
    return QString::number(v.toDouble(), 'g', 12);
}

QString stripRoot(QString xml)
{
    // Removes the root tags wherever they occur, leaving only the inner elements so that the rows
    // of one action can be joined end to end.
    xml.remove(QStringLiteral("<Laserproperties>"));
    xml.remove(QStringLiteral("</Laserproperties>"));
    return xml;
}

} // namespace

bool Model::carriesSession(const QByteArray &cookieHeader) const
{
    // With no cookie set the session is not tied to one, so every header passes, even an empty
    // one.
    if (sessionCookie.isEmpty())
        return true;
    // The header is split at ';' and each piece trimmed, so "a=1; sid=x" matches a sessionCookie
    // of "sid=x"; only an exact name=value piece counts.
    for (const QByteArray &cookie : cookieHeader.split(';'))
        if (cookie.trimmed() == sessionCookie)
            return true;
    return false;
}

bool Model::isDecimalId(const QString &id)
{
    // Anchored and limited to 18 digits, so toLongLong can never overflow, and signs, spaces and
    // the empty text are refused.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    return digits.match(id).hasMatch();
}

bool Model::loadInstallation(const QString &installDir, QString *error)
{
    const QString dbdir = installDir + QStringLiteral("/resourcedatabase/");
    const QString imagedir = installDir + QStringLiteral("/resourceimages/");

    // All three files are opened before any query runs; the first one that fails to open is the
    // one reported.
    ReadConnection setup(dbdir + QStringLiteral("KESTA_Setup.db"));
    ReadConnection reference(dbdir + QStringLiteral("KESTA_display.db"));
    ReadConnection work(dbdir + QStringLiteral("KESTA.db"));
    for (ReadConnection *c : {&setup, &reference, &work}) {
        if (!c->opened) {
            *error = c->problem;
            return false;
        }
    }

    // The id and both name parts are decrypted; username, digest and language are kept as stored.
    // A row whose decrypted id is not decimal is dropped, so with the wrong pass phrase every row
    // goes.
    bool ok = setup.rows(QStringLiteral("select userid,username,password,fname,sname,preflang from userdetails"),
                         [&](const QSqlQuery &q) {
                             User u;
                             u.id = decryptstring(text(q, 0));
                             u.username = text(q, 1);
                             u.passwordDigest = text(q, 2);
                             u.displayname = decryptstring(text(q, 3)) + QLatin1Char(' ') + decryptstring(text(q, 4));
                             u.language = text(q, 5);
                             if (isDecimalId(u.id))
                                 users.insert(u.id.toLongLong(), u);
                         });
    // Checked only when the query itself ran; a failed query is reported through the connection's
    // problem below instead.
    if (ok && users.isEmpty()) {
        *error = QStringLiteral("no user could be read (wrong pass phrase?)");
        return false;
    }
    // A session user set beforehand is kept; otherwise the user with the smallest id takes the
    // session.
    if (ok && sessionUserId.isEmpty())
        sessionUserId = users.first().id;

    // The image file of each image id comes from the screens.
    QMap<qint64, QString> files;
    QMap<qint64, QString> screens;
    QString columns;
    // Builds "im1id,im1href,…,im7id,im7href," so the screen title lands in column 14.
    for (int k = 1; k <= 7; ++k)
        columns += QStringLiteral("im%1id,im%1href,").arg(k);
    ok = ok && reference.rows(QStringLiteral("select ") + columns + QStringLiteral("screentitle from screens"),
                              [&](const QSqlQuery &q) {
                                  // Slot k holds its id in column 2k and its file in column 2k+1;
                                  // a NULL or non-positive id is skipped, and an image on several
                                  // screens keeps the last screen's file and title.
                                  for (int k = 0; k < 7; ++k) {
                                      const qint64 id = q.value(2 * k).toLongLong();
                                      if (id > 0) {
                                          files.insert(id, text(q, 2 * k + 1));
                                          screens.insert(id, text(q, 14));
                                      }
                                  }
                              });
    // Each ok && stops the later queries once one has failed.
    ok = ok && reference.rows(
                  QStringLiteral("select imageid,imagename,imagedegree,opticdisc,machinebaseline,laserrangestart,"
                                 "laserrangemid,laserrangeend,laserstartrangevalue,lasermidrangevalue,laserendrangevalue,"
                                 "exposureRangeStart,exposureRangeMid,exposureRangeEnd,foveax,foveay,foveadiameter,"
                                 "discx,discy,discdiameter,calibrationlength from images"),
                  [&](const QSqlQuery &q) {
                      Image im;
                      im.id = text(q, 0);
                      im.title = text(q, 1);
                      // Empty when the image appears on no screen.
                      im.screendetails = screens.value(q.value(0).toLongLong());
                      const QString file = files.value(q.value(0).toLongLong());
                      // An image without a file gets no nsePath, so imageBytes returns nothing for
                      // it.
                      if (!file.isEmpty()) {
                          QString nse = file;
                          // Every ".jpg" in the name is replaced, so "eye.jpg" becomes "eye.nse"
                          // under the images folder.
                          nse.replace(QLatin1String(".jpg"), QLatin1String(".nse"));
                          im.nsePath = imagedir + nse;
                      }
                      im.values.insert(QStringLiteral("imagedegree"), text(q, 2));
                      im.values.insert(QStringLiteral("opticdisc"), text(q, 3));
                      static const char *const names[] = {
                          "machinebaseline", "startrange", "midrange", "endrange", "startrangevalue",
                          "midrangevalue", "endrangevalue", "expstartrange", "expmidrange", "expendrange",
                          "foveax", "foveay", "foveadiameter", "discx", "discy", "discdiameter", "calibrationlength"};
                      // The 17 names follow columns 4 to 20 of the select list in order; the
                      // count, the names array and the select list must change together.
                      for (int i = 0; i < 17; ++i)
                          im.values.insert(QLatin1String(names[i]), number(q, 4 + i));
                      // Rows with the same id overwrite each other; the last one read stays.
                      images.insert(im.id.toLongLong(), im);
                  });
    ok = ok && work.rows(QStringLiteral("select annotationid,imageid,userid,completed from annotations"),
                         [&](const QSqlQuery &q) {
                             Annotation a;
                             a.id = text(q, 0);
                             a.imageid = text(q, 1);
                             a.userid = text(q, 2);
                             // A NULL completed flag is read as "0".
                             a.completed = q.value(3).isNull() ? QStringLiteral("0") : text(q, 3);
                             annotations.insert(a.id.toLongLong(), a);
                         });
    // One Save writes one row per burn file under one action id: the rows of
    // an id make one action here, its values those of its last row.
    ok = ok && work.rows(
                  QStringLiteral("select actionid,annotationid,actionuserid,actiontype,actiondate,actiontime,timetaken,"
                                 "annotations,machine,laser,lens,spotpattern,spacing,numburns,numclicks,power,exposure,"
                                 "spotdiameter,repetitionrate,radius,imagerotation,comments,redfree,green,coloured,"
                                 "actionlocked,completed,exambase from actions order by rowid"),
                  [&](const QSqlQuery &q) {
                      const qint64 id = q.value(0).toLongLong();
                      // Rows arrive in rowid order, so the first row of an id creates the action
                      // and later rows update it.
                      const bool known = actions.contains(id);
                      Action &a = actions[id];
                      const QString elements = stripRoot(text(q, 7));
                      // The running click count is read before this row overwrites the values.
                      const qint64 clicks = known ? a.values.value(QStringLiteral("numclicks")).toLongLong() : 0;
                      a.id = text(q, 0);
                      a.annotationid = text(q, 1);
                      a.ownerid = text(q, 2);
                      a.actiontype = q.value(3).toInt();
                      a.date = text(q, 4);
                      a.time = text(q, 5);
                      a.values.insert(QStringLiteral("timetaken"), text(q, 6));
                      // The burn elements of every row are appended; the other values below take
                      // the last row's values. For example, two rows with 3 and 4 clicks leave
                      // numclicks at "7".
                      a.elements += elements;
                      static const char *const names[] = {"machine", "laser", "lens", "spotpattern", "spacing",
                                                          "numburns"};
                      for (int i = 0; i < 6; ++i)
                          a.values.insert(QLatin1String(names[i]), text(q, 8 + i));
                      a.values.insert(QStringLiteral("numclicks"), QString::number(clicks + q.value(14).toLongLong()));
                      static const char *const more[] = {"power", "exposure", "spotdiameter", "repetitionrate",
                                                         "radius", "imagerotation"};
                      for (int i = 0; i < 6; ++i)
                          a.values.insert(QLatin1String(more[i]), number(q, 15 + i));
                      a.values.insert(QStringLiteral("usercomments"), text(q, 21));
                      a.values.insert(QStringLiteral("redfree"), text(q, 22));
                      a.values.insert(QStringLiteral("green"), text(q, 23));
                      a.values.insert(QStringLiteral("coloured"), text(q, 24));
                      // Only a stored 1 counts as locked.
                      a.locked = q.value(25).toInt() == 1;
                      a.completed = q.value(26).isNull() ? QStringLiteral("0") : text(q, 26);
                      a.exambase = q.value(27).isNull() ? QStringLiteral("0") : text(q, 27);
                  });
    // The loop keeps overwriting error, so when several connections report a problem the last one
    // in setup, reference, work order is reported.
    if (!ok) {
        for (ReadConnection *c : {&setup, &reference, &work})
            if (!c->problem.isEmpty())
                *error = c->problem;
        return false;
    }
    return true;
}

namespace {

// The record of a decimal id in one of the model's maps, or none.
template <typename Map>
auto byId(Map &map, const QString &id) -> decltype(&map.begin().value())
{
    // A non-decimal id returns null without touching the map; the return type follows the map's
    // constness, so const maps give const pointers.
    if (!Model::isDecimalId(id))
        return nullptr;
    auto it = map.find(id.toLongLong());
    return it != map.end() ? &it.value() : nullptr;
}

} // namespace

const User *Model::user(const QString &id) const
{
    return byId(users, id);
}

const Image *Model::image(const QString &id) const
{
    return byId(images, id);
}

Image *Model::image(const QString &id)
{
    return byId(images, id);
}

const Annotation *Model::annotation(const QString &id) const
{
    return byId(annotations, id);
}

Annotation *Model::annotation(const QString &id)
{
    return byId(annotations, id);
}

const Action *Model::action(const QString &id) const
{
    return byId(actions, id);
}

Action *Model::action(const QString &id)
{
    return byId(actions, id);
}

QList<const Action *> Model::burnActions(const QString &annotationid) const
{
    QList<const Action *> out;
    // QMap iterates by key, so the list comes in ascending id order.
    for (const Action &a : actions)
        if (a.annotationid == annotationid && !a.isPlanning())
            out << &a;
    return out;
}

QByteArray Model::imageBytes(const QString &id) const
{
    const Image *im = image(id);
    if (!im)
        return QByteArray();
    // Bytes set directly win over the encrypted file, which is decrypted again on each call.
    if (!im->bytes.isEmpty())
        return im->bytes;
    if (im->nsePath.isEmpty())
        return QByteArray();
    return decryptimagedata(im->nsePath);
}

QString Model::addAction(Action a)
{
    // One past the largest key: with ids 1, 2 and 5 held, the new one is 6. Gaps below the largest
    // are never filled, but if the largest is removed its id comes back.
    const qint64 id = actions.isEmpty() ? 1 : actions.lastKey() + 1;
    a.id = QString::number(id);
    actions.insert(id, a);
    return a.id;
}

bool Model::removeAction(const QString &id)
{
    // A non-decimal id returns false without looking in the map.
    return isDecimalId(id) && actions.remove(id.toLongLong()) > 0;
}

qint64 Model::clickTotal(const QString &annotationid) const
{
    qint64 total = 0;
    for (const Action *a : burnActions(annotationid))
        total += a->values.value(QStringLiteral("numclicks")).toLongLong();
    return total;
}

} // namespace standin
