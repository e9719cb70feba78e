/*
 * Answers questions about plans and treatments from the user database db, taking image and
 * calibration data from mainreferencedb. getparamlist ties the rest together. It finds the plan's
 * image with getimageidofplan and derives a status with getplanstatus, which in turn asks
 * hastreatmentwithstatus and hastreatments. From these it picks a view mode, then finds the
 * annotation and its last action and joins everything into one underscore-separated string.
 * Lookups that fail or find nothing read as 0 or false, so callers receive zero ids rather than
 * errors.
 */
#include "dbclass.h"
#include "sqlhelpers.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {
// Whether a treatment lookup found a row; a failed one is reported and
// counts as none.
bool foundOrReport(const sqlhelpers::LastRow &r)
{
    // Only a prepare or exec failure is logged; a query that ran and matched nothing returns false
    // quietly.
    if (!r.ran)
        qDebug().noquote() << QStringLiteral("Error here - ") + r.error;
    return r.found;
}
} // namespace

int dbclass::getimageidofplan(int planid, int imagenumber)
{
    // Only image numbers 1 to 7 have a column, im1id to im7id; any other number returns 0 before
    // either database is queried.
    if (imagenumber < 1 || imagenumber > 7)
        return 0;

    QSqlQuery plan(db);
    const bool planPrepared = plan.prepare(QStringLiteral("select screenid from patientplans inner join treatmentplans "
                                 "on patientplans.patientid = treatmentplans.patientid "
                                 "where treatmentplans.planid =:planid"));
    plan.bindValue(QStringLiteral(":planid"), planid);
    // The screen comes from db and the image ids from mainreferencedb, so the two lookups run on
    // different connections.
    const int screenid = sqlhelpers::lastRow(plan, planPrepared).value.toInt();

    QSqlQuery q(mainreferencedb);
    const bool prepared = q.prepare(QStringLiteral("select unitid,screenid,im1id,im2id,im3id,im4id,im5id,im6id,im7id "
                             "from screens where screenid=:screenid"));
    q.bindValue(QStringLiteral(":screenid"), screenid);
    // im1id is the third column.
    return sqlhelpers::lastRow(q, prepared, imagenumber + 1).value.toInt();
}

int dbclass::getlastactionid(int annotationid)
{
    QSqlQuery q(db);
    // Ordered by actionid, so the last row is the highest action of the annotation.
    const bool prepared = q.prepare(QStringLiteral("select actionid from actions where annotationid=:annid order by actionid"));
    q.bindValue(QStringLiteral(":annid"), annotationid);
    return sqlhelpers::lastRow(q, prepared).value.toInt();
}

int dbclass::getannotationid(int id, int imageid, const QString &plantype)
{
    QSqlQuery q(db);
    // Plan type "T" matches the id against treatmentid; any other type matches it against planid.
    const bool prepared = q.prepare(plantype == QLatin1String("T")
        ? QStringLiteral("select annotationid from annotations where imageid=:imageid and treatmentid=:planid")
        : QStringLiteral("select annotationid from annotations where imageid=:imageid and planid=:planid"));
    q.bindValue(QStringLiteral(":imageid"), imageid);
    q.bindValue(QStringLiteral(":planid"), id);
    return sqlhelpers::lastRow(q, prepared).value.toInt();
}

bool dbclass::hastreatments(int planid)
{
    QSqlQuery q(db);
    const bool prepared = q.prepare(QStringLiteral("select treatmentid,status from treatments where planid=:planid"));
    q.bindValue(QStringLiteral(":planid"), planid);
    return foundOrReport(sqlhelpers::lastRow(q, prepared));
}

bool dbclass::hastreatmentwithstatus(int planid)
{
    QSqlQuery q(db);
    const bool prepared = q.prepare(QStringLiteral("select treatmentid,status from treatments where status=:status and planid=:planid"));
    // Only treatments whose status is 5 count here.
    q.bindValue(QStringLiteral(":status"), 5);
    q.bindValue(QStringLiteral(":planid"), planid);
    return foundOrReport(sqlhelpers::lastRow(q, prepared));
}

int dbclass::getplanstatus(const QString &planid)
{
    // machineid .. numtreatmentsplanned must all be set; spacing only matters
    // for spot patterns above 1.
    double values[10] = {};
    {
        QSqlQuery q(db);
        const bool prepared = q.prepare(QStringLiteral("select machineid,laserid,lensid,patternid,spotsize,power,exposure,"
                                 "numburnsplanned,numtreatmentsplanned,spacing from treatmentplans where planid=:planid"));
        q.bindValue(QStringLiteral(":planid"), planid);
        // If the plan cannot be read, all ten values stay 0, which makes the status 0 unless
        // treatments exist.
        if (prepared && q.exec()) {
            while (q.next()) {
                for (int i = 0; i < 10; ++i)
                    values[i] = q.value(i).toDouble();
            }
        }
    }

    // A planid that is not a number converts to 0.
    const int id = planid.toInt();
    if (hastreatmentwithstatus(id))
        return 3;
    if (hastreatments(id))
        return 2;

    // Index 9, spacing, is left out here. For example, patternid 3 with spacing 0 gives 0, while
    // patternid 1 with spacing 0 gives 1.
    for (int i = 0; i < 9; ++i) {
        if (values[i] == 0)
            return 0;
    }
    const double patternid = values[3];
    const double spacing = values[9];
    return (patternid <= 1 || spacing != 0) ? 1 : 0;
}

int dbclass::getignorecalibration(int imageid)
{
    QSqlQuery q(mainreferencedb);
    const bool prepared = q.prepare(QStringLiteral("select ignorecalibration from images where imageid=:imageid"));
    q.bindValue(QStringLiteral(":imageid"), imageid);
    // Any value other than 1, NULL included, counts as 0.
    return sqlhelpers::lastRow(q, prepared).value.toInt() == 1 ? 1 : 0;
}

QString dbclass::getparamlist(int planid, int imagenumber, const QString &plantype, int treatmentid)
{
    const int imageid = getimageidofplan(planid, imagenumber);
    const int status = getplanstatus(QString::number(planid));
    const bool treatment = plantype == QLatin1String("T");

    int viewmode;
    // Treatments show 8 when the status is 3 and 4 otherwise. Plans show 6 for status 2 or 3, 1
    // for status 1 and 5 for status 0. Ignored calibration then forces 5 in every case.
    if (treatment)
        viewmode = status == 3 ? 8 : 4;
    else if (status >= 2)
        viewmode = 6;
    else
        viewmode = status == 1 ? 1 : 5;
    if (getignorecalibration(imageid) == 1)
        viewmode = 5;

    const int annotationid = getannotationid(treatment ? treatmentid : planid, imageid, plantype);
    const int actionid = getlastactionid(annotationid);

    // For example, imageid 12, actionid 40, annotationid 7, viewmode 1, imagenumber 2 and plantype
    // "P" give "12_40_7_1_2_0_0_1_1_P".
    QString s;
    s += QString::number(imageid);
    s += QLatin1Char('_');
    s += QString::number(actionid);
    s += QLatin1Char('_');
    s += QString::number(annotationid);
    s += QLatin1Char('_');
    s += QString::number(viewmode);
    s += QLatin1Char('_');
    s += QString::number(imagenumber);
    s += QStringLiteral("_0_");
    s += QStringLiteral("0");
    s += QStringLiteral("_1_1_");
    s += plantype;
    return s;
}
