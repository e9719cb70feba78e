/*
 * Queries on the working connection about actions, annotations and treatments: next ids,
 * histories, completion flags, click and spot totals, and stored XML. Each method prepares its own
 * bound statement and turns a failure or an empty result into the empty text, 0 or false, several
 * of them through sqlhelpers. Several totals and listings leave out planning actions, and a
 * treatment's spot total comes from parsing each action's XML in burnSpotsOf.
 */
#include "dbclass.h"
#include "spotpatterns.h"
#include "sqlhelpers.h"

#include <QDate>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamReader>

#include <cmath>

namespace {

// Planning actions: 2 on a plan, 4 copied into a treatment.
bool isPlanningAction(const QVariant &type)
{
    // A value that does not convert reads as 0 and so is not a planning action.
    const int t = type.toInt();
    return t == 2 || t == 4;
}

bool readsOne(const QVariant &v)
{
    // Only the exact text "1" counts; an integer 1 converts to it, while the texts "true" or "1.0"
    // do not.
    return v.toString() == QLatin1String("1");
}

// Completed when every annotation of the plan or treatment is. A failed
// statement is not taken for completion.
bool allAnnotationsCompleted(const QSqlDatabase &handle, const char *routine, const QString &statement,
                             const QString &id)
{
    QSqlQuery q(handle);
    const bool prepared = q.prepare(statement);
    q.bindValue(QStringLiteral(":planid"), id);
    // The id is bound whether or not prepare worked; a failed prepare or exec is logged and
    // answers false.
    if (!prepared || !q.exec()) {
        qDebug().noquote() << QLatin1String(routine) + QStringLiteral(" failed ") + q.lastError().text();
        return false;
    }
    int rows = 0;
    int completed = 0;
    while (q.next()) {
        ++rows;
        if (readsOne(q.value(1)))
            ++completed;
    }
    // Rows are counted rather than at least one being required, so a plan or treatment with no
    // annotations reads as complete (0 >= 0). With 3 rows of which 2 read "1", it is 2 >= 3,
    // false.
    return completed >= rows;
}

// The spots of every shot recorded in an action's XML (one laser child of
// the root element per shot, its pattern in currPattern), added to total;
// text that does not parse as a whole adds nothing. The pattern number is
// read as the view reads it: truncated toward zero.
qint64 burnSpotsOf(const QString &xml, qint64 total)
{
    // Depth 1 is the root element, 2 its children, 3 their children; only a currPattern directly
    // under a laser child is read.
    QXmlStreamReader r(xml);
    qint64 sum = total;
    int depth = 0;
    bool inLaser = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            ++depth;
            if (depth == 2) {
                inLaser = r.name() == QLatin1String("laser");
            } else if (depth == 3 && inLaser && r.name() == QLatin1String("currPattern")) {
                const QString text = r.readElementText(QXmlStreamReader::IncludeChildElements);
                --depth; // readElementText consumed the end element
                bool ok = false;
                const double p = text.toDouble(&ok);
                // NaN and numbers beyond any pattern id count as no pattern.
                const int pattern = ok && std::fabs(p) < 1e6 ? int(p) : 0;
                // A text of "3.7" takes pattern 3's spot count; empty or non-numeric text takes
                // pattern 0's.
                sum += spotpatterns::spotsPerShot(pattern);
            }
        } else if (r.isEndElement()) {
            if (depth == 2)
                inLaser = false;
            --depth;
        }
    }
    // On a parse error all spots added from this text are dropped, and the incoming total comes
    // back unchanged.
    return r.hasError() ? total : sum;
}

} // namespace

int dbclass::getnextactionid()
{
    QSqlQuery q(db);
    // The highest actionid plus one; when lastRow finds no row, the first id is 1.
    const bool prepared = q.prepare(QStringLiteral("select actionid from actions order by actionid desc LIMIT 1"));
    const sqlhelpers::LastRow r = sqlhelpers::lastRow(q, prepared);
    return r.found ? r.value.toInt() + 1 : 1;
}

QString dbclass::getactionhistory(int annotationid)
{
    QSqlQuery q(db);
    const bool prepared = q.prepare(QStringLiteral("select actionid,actiontype,actiondate,actiontime from actions where annotationid=:annid"));
    q.bindValue(QStringLiteral(":annid"), QString::number(annotationid));
    if (!prepared || !q.exec())
        return QString();
    QStringList entries;
    while (q.next()) {
        // Planning actions are skipped before numbering, so the numbers run 1, 2, 3 over the
        // remaining actions only.
        if (isPlanningAction(q.value(1)))
            continue;
        // actiondate is parsed as ISO yyyy-MM-dd and shown as dd/MM/yyyy, or left empty when it
        // does not parse. left(5) keeps hh:mm of an hh:mm:ss time, so an entry reads "2 -
        // dd/MM/yyyy - hh:mm".
        const QDate date = QDate::fromString(q.value(2).toString(), Qt::ISODate);
        entries << QString::number(entries.size() + 1) + QStringLiteral(" - ")
                       + (date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : QString())
                       + QStringLiteral(" - ") + q.value(3).toString().left(5);
    }
    return entries.join(QLatin1Char(','));
}

QString dbclass::getactionpowers(int annotationid)
{
    QSqlQuery q(db);
    const bool prepared = q.prepare(QStringLiteral("select actionid,actiontype,power from actions where annotationid=:annid"));
    q.bindValue(QStringLiteral(":annid"), QString::number(annotationid));
    if (!prepared || !q.exec())
        return QString();
    QStringList ids;
    while (q.next()) {
        // Collects the actionid of each non-planning action; the ids are joined by commas.
        if (!isPlanningAction(q.value(1)))
            ids << q.value(0).toString();
    }
    return ids.join(QLatin1Char(','));
}

bool dbclass::istreatmentcomplete(const QString &treatmentid)
{
    return allAnnotationsCompleted(db, "istreatmentcomplete",
                                   QStringLiteral("select annotationid,completed from annotations where treatmentid=:planid"),
                                   treatmentid);
}

bool dbclass::isplancomplete(const QString &planid)
{
    return allAnnotationsCompleted(db, "isplancomplete",
                                   QStringLiteral("select annotationid,completed from annotations where planid=:planid"),
                                   planid);
}

QString dbclass::gettotalburnstext(int planid)
{
    // One statement over all of the plan's annotations.
    qint64 total = 0;
    QSqlQuery q(db);
    // count(numclicks) counts the plan's action rows whose numclicks is not null, leaving out only
    // type 2. The aggregate yields one row, which the loop reads.
    const bool prepared = q.prepare(QStringLiteral("select count(numclicks) from actions where actiontype <>:actiontype and annotationid in "
                             "(select annotationid from annotations where planid=:planid)"));
    q.bindValue(QStringLiteral(":actiontype"), 2);
    q.bindValue(QStringLiteral(":planid"), planid);
    if (!prepared || !q.exec()) {
        qDebug() << q.lastError().text();
    } else {
        while (q.next())
            total = q.value(0).toLongLong();
    }
    return QStringLiteral("Total number of burns applied during this plan") + QStringLiteral(" : ") + QString::number(total);
}

void dbclass::submittreatment(const QString &treatmentid, bool submit)
{
    if (!submit)
        return;
    // Marks the treatment submitted with status 5, then marks each of its annotations completed.
    // When both statements run, istreatmentcomplete then reads true for it.
    QSqlQuery q(db);
    q.prepare(QStringLiteral("update treatments set status=5, submitted=:newval where treatmentid=:treatmentid"));
    q.bindValue(QStringLiteral(":newval"), 1);
    q.bindValue(QStringLiteral(":treatmentid"), treatmentid);
    q.exec();
    QSqlQuery a(db);
    a.prepare(QStringLiteral("update annotations set completed=:newval where treatmentid=:treatmentid"));
    a.bindValue(QStringLiteral(":newval"), 1);
    a.bindValue(QStringLiteral(":treatmentid"), treatmentid);
    a.exec();
}

int dbclass::getburncount(const QString &annotationid)
{
    QSqlQuery q(db);
    // sum over no matching rows is NULL, which toInt reads as 0.
    const bool prepared = q.prepare(QStringLiteral("select sum(numclicks) from actions where annotationid=:annid and actiontype<>2 and actiontype<>4"));
    q.bindValue(QStringLiteral(":annid"), annotationid);
    return sqlhelpers::lastRow(q, prepared).value.toInt();
}

QString dbclass::getactionxml(const QString &actionid)
{
    QSqlQuery q(db);
    const bool prepared = q.prepare(QStringLiteral("select annotations from actions where actionid=:inactionid"));
    q.bindValue(QStringLiteral(":inactionid"), actionid);
    // The XML text of the last matching row, or the empty text when there is none.
    return sqlhelpers::lastRow(q, prepared).value.toString();
}

QString dbclass::getannotationxml(const QString &annotationid)
{
    QString body;
    QSqlQuery q(db);
    const bool prepared = q.prepare(QStringLiteral("select annotations from actions where annotationid=:annid and actiontype<>2 and actiontype<>4"));
    q.bindValue(QStringLiteral(":annid"), annotationid);
    if (prepared && q.exec()) {
        while (q.next()) {
            // Each action's own wrapper tags are removed, so the result has one Laserproperties
            // root around the content of every non-planning action, in the order the rows arrive.
            // No rows or a failed statement give just the empty wrapper.
            QString xml = q.value(0).toString();
            xml.remove(QStringLiteral("<Laserproperties>"));
            xml.remove(QStringLiteral("</Laserproperties>"));
            body += xml;
        }
    }
    return QStringLiteral("<Laserproperties>") + body + QStringLiteral("</Laserproperties>");
}

int dbclass::isannotationcompleted(int annotationid)
{
    int completed = 0;
    QSqlQuery q(db);
    const bool prepared = q.prepare(QStringLiteral("select completed from annotations where annotationid=:inannotationid"));
    q.bindValue(QStringLiteral(":inannotationid"), QString::number(annotationid));
    if (!prepared || !q.exec())
        return 0;
    // Answers 1 when any matching row reads "1", even when several rows match.
    while (q.next()) {
        if (readsOne(q.value(0)))
            completed = 1;
    }
    return completed;
}

QString dbclass::getactionvalue(int actionid, const QString &column)
{
    return sqlhelpers::selectColumn(db, "getactionvalue", column, QStringLiteral("actions"), QStringLiteral("actionid"),
                        QStringLiteral("actionid"), actionid);
}

QString dbclass::getannotationvalue(int annotationid, const QString &column)
{
    return sqlhelpers::selectColumn(db, "getannotationvalue", column, QStringLiteral("annotations"), QStringLiteral("annotationid"),
                        QStringLiteral("annotation"), annotationid);
}

QString dbclass::gettreatmentvalue(int planid, const QString &column)
{
    return sqlhelpers::selectColumn(db, "gettreatmentvalue", column, QStringLiteral("treatmentplans"), QStringLiteral("planid"),
                        QStringLiteral("planid"), planid);
}

QString dbclass::getnumclicks(int annotationid)
{
    qint64 total = 0;
    QSqlQuery q(db);
    // Sums every action of the annotation, planning ones included, unlike getburncount. A failure
    // logs the error and the statement and answers "0".
    const bool prepared = q.prepare(QStringLiteral("select numclicks from actions where annotationid=:annotationid"));
    q.bindValue(QStringLiteral(":annotationid"), annotationid);
    if (!prepared || !q.exec()) {
        qDebug() << "getnumclicks failed for annotation" << annotationid;
        qDebug() << q.lastError().text();
        qDebug() << q.lastQuery();
        return QStringLiteral("0");
    }
    while (q.next())
        total += q.value(0).toLongLong();
    return QString::number(total);
}

QString dbclass::gettreatmentlaserdetails(int treatmentid)
{
    // The display text with id 515 heads the result.
    const QString label = getdisplaylabelbyid(515);
    // All of the treatment's actions in one statement, the copied planning
    // actions left out.
    qint64 total = 0;
    QSqlQuery q(db);
    // Rows come ordered by annotation, then by action. Only type 4 is left out here, and the spot
    // total comes from each action's XML rather than from numclicks.
    const bool prepared = q.prepare(QStringLiteral("select actions.numclicks,actions.annotations,actions.actionid from actions "
                             "inner join annotations on actions.annotationid = annotations.annotationid "
                             "where actions.actiontype <>:actiontype and annotations.treatmentid=:treatmentid "
                             "order by annotations.annotationid, actions.actionid"));
    q.bindValue(QStringLiteral(":actiontype"), 4);
    q.bindValue(QStringLiteral(":treatmentid"), treatmentid);
    if (!prepared || !q.exec()) {
        qDebug() << q.lastError().text();
    } else {
        // burnSpotsOf adds each action's spots to the running total and returns it unchanged for
        // XML that does not parse.
        while (q.next())
            total = burnSpotsOf(q.value(1).toString(), total);
    }
    return label + QStringLiteral(" : ") + QString::number(total);
}
