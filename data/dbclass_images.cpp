/*
 * Reads per-image settings and lens magnifications from mainreferencedb and writes the micropulse
 * threshold back to it. Each reader prepares one statement bound to its id. A failure is at most
 * logged, so callers get defaults or zero-converted values rather than an error.
 */
#include "dbclass.h"
#include "sqlhelpers.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <array>

namespace {
// A stored range may be fractional or NULL: nearest integer, NULL as 0.
qint64 rangeValue(const QVariant &v)
{
    // qRound64 rounds to the nearest integer, so 174.6 becomes 175; a NULL column converts to 0.0
    // and so to 0.
    return qRound64(v.toDouble());
}
} // namespace

QString dbclass::getimageranges(int imageid)
{
    // Output order: laserrangestart, laserrangemid, laserrangeend,
    // machinebaseline, exposureRangeStart/Mid/End, laserstart/mid/endrangevalue.
    std::array<qint64, 10> values = {125, 175, 225, 0, 1, 1, 1, 125, 175, 225};
    QSqlQuery q(mainreferencedb);
    q.prepare(QStringLiteral("select exposureRangeEnd,exposureRangeMid,exposureRangeStart,laserstartrangevalue,"
                             "lasermidrangevalue,laserendrangevalue,machinebaseline,laserrangestart,laserrangemid,"
                             "laserrangeend from images where imageid =:imageid"));
    q.bindValue(QStringLiteral(":imageid"), imageid);
    if (q.exec()) {
        // Column of the statement that feeds each output position.
        static const int source[10] = {7, 8, 9, 6, 2, 1, 0, 3, 4, 5};
        // Every matching row overwrites all ten values, so if several rows share the imageid the
        // last one read is returned.
        while (q.next())
            for (int i = 0; i < 10; ++i)
                values[i] = rangeValue(q.value(source[i]));
    }
    QStringList parts;
    for (qint64 v : values)
        parts << QString::number(v);
    // With only the defaults the result is "125,175,225,0,1,1,1,125,175,225".
    return parts.join(QLatin1Char(','));
}

QString dbclass::getimagevalue(int imageid, const QString &column)
{
    return sqlhelpers::selectColumn(mainreferencedb, "getimagevalue", column, QStringLiteral("images"),
                                    QStringLiteral("imageid"), QStringLiteral("imageid"), imageid);
}

double dbclass::getpowercalibrationvalue(int imageid, int laserid)
{
    QSqlQuery q(mainreferencedb);
    const bool prepared = q.prepare(QStringLiteral("select powercalibrationvalue from image_laser_power where imageid =:imageid and laserid = :laserid"));
    q.bindValue(QStringLiteral(":imageid"), imageid);
    q.bindValue(QStringLiteral(":laserid"), laserid);
    const sqlhelpers::LastRow r = sqlhelpers::lastRow(q, prepared);
    // The value is returned even when the query did not run, so a failure shows only in the log.
    if (!r.ran)
        qDebug() << "****Error here - " << r.error;
    return r.value.toDouble();
}

double dbclass::getimagemag(int lensid)
{
    QSqlQuery q(mainreferencedb);
    const bool prepared = q.prepare(QStringLiteral("select imagemag from lenses where id=:lensid"));
    q.bindValue(QStringLiteral(":lensid"), lensid);
    const sqlhelpers::LastRow r = sqlhelpers::lastRow(q, prepared);
    if (!r.ran)
        qDebug() << "error on imgemag " << r.error;
    return r.value.toDouble();
}

double dbclass::getspotmag(int lensid)
{
    QSqlQuery q(mainreferencedb);
    const bool prepared = q.prepare(QStringLiteral("select spotmag from lenses where id=:lensid"));
    q.bindValue(QStringLiteral(":lensid"), lensid);
    return sqlhelpers::lastRow(q, prepared).value.toDouble();
}

void dbclass::setmicropulsethreshold(int threshold)
{
    qDebug() << "Setting mp here - " << threshold;
    QSqlQuery q(mainreferencedb);
    // The statement has no where clause, so every row of images receives the same threshold.
    q.prepare(QStringLiteral("update images set micropulsethreshold=:mt"));
    q.bindValue(QStringLiteral(":mt"), threshold);
    if (!q.exec()) {
        qDebug() << q.lastError().text();
        qDebug() << q.lastQuery();
    }
}
