// Save and Finish offline: the burn files of the opened annotation become
// rows of actions; the completed flag; the user's working folder.
#include "VexGraphicView.h"

#include "burnfiles.h"
#include "dbclass.h"

#include <QApplication>
#include <QDate>
#include <QDebug>
#include <QFile>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>

namespace {

const char insertActionRow[] =
    "insert into actions (micropulse, micropulse2, actionid, annotationid, actionuserid, annotationuserid, annotations, "
    "machine, laser, lens, spotpattern, spacing, numburns, numclicks, power, exposure, spotdiameter, repetitionrate, "
    "actiontype, actiondate, actiontime, timetaken, examstep, radius) "
    "values (:micropulse, :micropulse2, :actionid, :annotationid, :actionuserid, :annotationuserid, :annotations, "
    ":machineid, :laser, :lens, :pattern, :spacing, :numburns, :numclicks, :power, :exposure, :diameter, "
    ":repetitionrate, :actiontype, :actiondate, :actiontime, :timetaken, :examstep, :radius)";

// Clicks recorded in this burn file times the spots each click fired. The
// tally is written only when Apply Laser started the file; a file started by
// a parameter change counts its pattern's spots.
int clicksOf(const burnfiles::Content &content)
{
    const int clicks = burnfiles::shotsIn(content);
    int perClick = content.value(QStringLiteral("burnspottally")).toInt(nullptr, 10);
    if (perClick <= 0)
        perClick = burnfiles::spotsPerClick(content.value(QStringLiteral("spotpattern")).toInt(nullptr, 10));
    return clicks * perClick;
}

} // namespace

int VexGraphicView::annotationActionType(QString annotation)
{
    int kind = 2;
    QSqlQuery q(maindb);
    q.prepare(QStringLiteral("select guideplanid, planid, treatmentid from annotations where annotationid=:annotationid"));
    q.bindValue(QStringLiteral(":annotationid"), annotation);
    if (!q.exec())
        return kind;
    while (q.next()) {
        kind = q.value(0).isNull() ? 2 : 6;
        if (!q.value(1).isNull())
            kind = 2;
        if (!q.value(2).isNull())
            kind = 4;
    }
    return kind;
}

void VexGraphicView::removeUserFolder(QString, QString user, QString)
{
    // The path names the user; it stays out of the debug output.
    const burnfiles::WorkingFolder folder(userFilePath);
    if (folder.removeUserFolder(user))
        qDebug() << "user working folder removed";
    else
        qDebug() << "user working folder not removed: not a plain user id, outside the working folder, or in use";
}

void VexGraphicView::saveActionsRadeduv(QString close, QString updateplan, QString finish)
{
    removeSelectedPreloaded();
    removeSelectedFreeDrawPreloaded();

    const burnfiles::WorkingFolder folder(userFilePath);
    const QString annotationFolder = folder.annotationFolder(userid, annotationid);
    folder.ensureFolder(folder.historicFolder(userid, annotationid));

    const int actiontype = annotationActionType(annotationid) + 1;
    const QDate date = QDate::currentDate();
    const QTime time = QTime::currentTime();
    const int nextactionid = db->getnextactionid();
    qDebug() << "nextactinid - " << nextactionid;

    QSqlQuery insert(maindb);
    insert.prepare(QLatin1String(insertActionRow));
    QSqlQuery planUpdate(maindb);
    QSqlQuery planUpdateWithBurns(maindb);
    const bool updatingPlan = updateplan == QLatin1String("1");
    // The plans of the annotation do not change while the files are stored.
    QStringList plans;
    if (updatingPlan) {
        QSqlQuery planOfAnnotation(maindb);
        planOfAnnotation.prepare(QStringLiteral("select planid from annotations where annotationid=:annotationid"));
        planOfAnnotation.bindValue(QStringLiteral(":annotationid"), annotationid);
        if (!planOfAnnotation.exec())
            qDebug() << "problem capturing treatmentplans record" << planOfAnnotation.lastError().text();
        while (planOfAnnotation.next())
            plans.append(planOfAnnotation.value(0).toString());
        planUpdate.prepare(QStringLiteral("update treatmentplans set machineid=:machineid,laserid=:laser,lensid=:lens,"
                                          "patternid=:pattern,power=:power,exposure=:exposure,spotsize=:diameter "
                                          "where planid=:planid"));
        planUpdateWithBurns.prepare(
            QStringLiteral("update treatmentplans set machineid=:machineid,laserid=:laser,lensid=:lens,patternid=:pattern,"
                           "spacing=:spacing,numburnsplanned=:numburns,power=:power,exposure=:exposure,"
                           "spotsize=:diameter where planid=:planid"));
    }

    int failed = 0;
    int stored = 0; // files with burns or drawings, and files that could not be read
    for (const QString &path : burnfiles::burnFilesIn(annotationFolder)) {
        const burnfiles::Content c = burnfiles::readBurnFile(path);
        if (!c.opened) {
            ++stored;
            ++failed; // kept for another try
            continue;
        }
        if (!c.keep()) {
            QFile::remove(path); // no burns or drawings
            continue;
        }
        ++stored;
        auto header = [&](const char *key) { return c.value(QLatin1String(key)); };
        insert.bindValue(QStringLiteral(":micropulse"), header("micropulse"));
        insert.bindValue(QStringLiteral(":micropulse2"), header("micropulse2"));
        insert.bindValue(QStringLiteral(":actionid"), nextactionid);
        insert.bindValue(QStringLiteral(":annotationid"), annotationid);
        insert.bindValue(QStringLiteral(":actionuserid"), userid);
        insert.bindValue(QStringLiteral(":annotationuserid"), userid);
        insert.bindValue(QStringLiteral(":annotations"), burnfiles::storedAction(c));
        insert.bindValue(QStringLiteral(":machineid"), header("machine"));
        insert.bindValue(QStringLiteral(":laser"), header("laser"));
        insert.bindValue(QStringLiteral(":lens"), header("lens"));
        insert.bindValue(QStringLiteral(":pattern"), header("spotpattern"));
        insert.bindValue(QStringLiteral(":spacing"), header("spacing"));
        insert.bindValue(QStringLiteral(":numburns"), header("numburns"));
        insert.bindValue(QStringLiteral(":numclicks"), clicksOf(c));
        insert.bindValue(QStringLiteral(":power"), header("power"));
        insert.bindValue(QStringLiteral(":exposure"), header("exposure"));
        insert.bindValue(QStringLiteral(":diameter"), header("spotdiameter"));
        insert.bindValue(QStringLiteral(":repetitionrate"), header("repetitionrate"));
        insert.bindValue(QStringLiteral(":actiontype"), actiontype);
        insert.bindValue(QStringLiteral(":actiondate"), date);
        insert.bindValue(QStringLiteral(":actiontime"), time);
        insert.bindValue(QStringLiteral(":timetaken"), timetaken);
        insert.bindValue(QStringLiteral(":examstep"), QStringLiteral("1"));
        insert.bindValue(QStringLiteral(":radius"), header("radius"));
        if (!insert.exec()) {
            qDebug() << "Error on saving action data " << insert.lastError().text();
            ++failed; // the burn file stays, so nothing recorded is lost
            continue;
        }

        // Every plan of the annotation (none unless the plan is updated).
        for (const QString &plan : qAsConst(plans)) {
            QSqlQuery &u = burncount == 0 ? planUpdate : planUpdateWithBurns;
            if (burncount == 0) {
                u.bindValue(QStringLiteral(":machineid"), machine);
                u.bindValue(QStringLiteral(":laser"), laserid);
                u.bindValue(QStringLiteral(":lens"), lensid);
                u.bindValue(QStringLiteral(":pattern"), pattern);
                u.bindValue(QStringLiteral(":power"), power);
                u.bindValue(QStringLiteral(":exposure"), exposure);
                u.bindValue(QStringLiteral(":diameter"), spotsize);
            } else {
                u.bindValue(QStringLiteral(":machineid"), header("machine"));
                u.bindValue(QStringLiteral(":laser"), header("laser"));
                u.bindValue(QStringLiteral(":lens"), header("lens"));
                u.bindValue(QStringLiteral(":pattern"), header("spotpattern"));
                u.bindValue(QStringLiteral(":spacing"), header("spacing"));
                u.bindValue(QStringLiteral(":numburns"), header("numburns"));
                u.bindValue(QStringLiteral(":power"), header("power"));
                u.bindValue(QStringLiteral(":exposure"), header("exposure"));
                u.bindValue(QStringLiteral(":diameter"), header("spotdiameter"));
            }
            u.bindValue(QStringLiteral(":planid"), plan);
            u.exec();
        }
        QFile::remove(path);
    }

    if (failed > 0) {
        // Not finished and not reported as saved: the window stays open with
        // the burns, and Save can be tried again.
        QMessageBox::warning(this, QStringLiteral("Save"),
                             QStringLiteral("The treatment could not be saved: %1 of %2 sets of burns were not stored. "
                                            "They are kept; please try Save again, and inform your system "
                                            "administrator if this persists.")
                                 .arg(failed)
                                 .arg(stored));
        return;
    }

    if (unrecordedshots > 0) {
        // The shots are on screen but in no burn file: saying that all is
        // saved would lose them without a word.
        QMessageBox::warning(this, QStringLiteral("Save"),
                             QStringLiteral("%1 shot(s) could not be written to the working folder and are not saved. "
                                            "Everything else has been saved. Please inform your system administrator.")
                                 .arg(unrecordedshots));
        unrecordedshots = 0; // told once; another Save reports what it stores
        return;
    }

    // Once per save, also when no burn was made.
    if (finish == QLatin1String("1")) {
        QSqlQuery treatmentsOf(maindb);
        treatmentsOf.prepare(QStringLiteral("select treatmentid from annotations where annotationid=:annotationid"));
        treatmentsOf.bindValue(QStringLiteral(":annotationid"), annotationid);
        if (treatmentsOf.exec()) {
            QSqlQuery submit(maindb);
            submit.prepare(QStringLiteral("update treatments set status=:status, submitted =:submitted where treatmentid=:planid"));
            QSqlQuery complete(maindb);
            complete.prepare(QStringLiteral("update annotations set completed =:submitted where treatmentid=:treatmentid"));
            while (treatmentsOf.next()) {
                const QString treatment = treatmentsOf.value(0).toString();
                submit.bindValue(QStringLiteral(":status"), 5);
                submit.bindValue(QStringLiteral(":submitted"), 1);
                submit.bindValue(QStringLiteral(":planid"), treatment);
                submit.exec();
                complete.bindValue(QStringLiteral(":submitted"), 1);
                complete.bindValue(QStringLiteral(":treatmentid"), treatment);
                complete.exec();
            }
        }
    }

    if (close == QLatin1String("1")) {
        emit notifyLoadProblem(db->getdisplaylabelbyid(634));
        emit reloadRadeduvUserPage();
    }
}

void VexGraphicView::setCompletedRadeduv(bool completed)
{
    const QString flag = completed ? QStringLiteral("1") : QStringLiteral("0");
    QSqlQuery actions(maindb);
    actions.prepare(QStringLiteral("update actions set completed=:completed where annotationid=:annotationid"));
    actions.bindValue(QStringLiteral(":completed"), flag);
    actions.bindValue(QStringLiteral(":annotationid"), annotationid);
    const bool actionsDone = actions.exec();
    QSqlQuery annotation(maindb);
    annotation.prepare(QStringLiteral("update annotations set completed=:comp where annotationid=:ann"));
    annotation.bindValue(QStringLiteral(":comp"), flag);
    annotation.bindValue(QStringLiteral(":ann"), annotationid);
    const bool annotationDone = annotation.exec();
    if (!actionsDone || !annotationDone) {
        qDebug() << "completed flag not stored" << actions.lastError().text() << annotation.lastError().text();
        QMessageBox::warning(this, QStringLiteral("Save"),
                             QStringLiteral("The completed mark could not be stored. Please try again, and inform "
                                            "your system administrator if this persists."));
        return;
    }
    emit notifyLoadProblem(db->getdisplaylabelbyid(634));
    emit reloadRadeduvUserPage();
}
