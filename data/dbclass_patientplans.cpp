#include "dbclass.h"
#include "sqlhelpers.h"

#include <QDebug>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>

namespace {

struct PlanCase
{
    int unitid;
    int screenid;
    QString title;
};

sqlhelpers::Rebuild failed(const QSqlQuery &q, const char *line)
{
    qDebug() << line;
    qDebug().noquote() << q.lastError().text();
    qDebug().noquote() << q.lastQuery();
    return sqlhelpers::busyError(q.lastError()) ? sqlhelpers::Rebuild::Busy : sqlhelpers::Rebuild::Failed;
}

// The cases in screen order, titled: read whole before the list is touched,
// so a reference database that cannot be read leaves the list as it was.
sqlhelpers::Rebuild readCases(const QSqlDatabase &reference, bool chineseScreens, bool chineseUnits,
                              QVector<PlanCase> *cases)
{
    QHash<int, QString> units;
    {
        QSqlQuery q(reference);
        if (!q.prepare(QStringLiteral("select unitid,unitname,chinesetitle from units")) || !q.exec())
            return failed(q, "units table failed");
        while (q.next())
            units.insert(q.value(0).toInt(), q.value(chineseUnits ? 2 : 1).toString());
        if (q.lastError().isValid())
            return failed(q, "units table failed");
    }
    QSqlQuery screens(reference);
    if (!screens.prepare(QStringLiteral("select distinct unitid,screenid,screentitle,chinesetitle from screens "
                                        "order by screenid"))
        || !screens.exec())
        return failed(screens, "displayitems table failed");
    while (screens.next()) {
        const int unitid = screens.value(0).toInt();
        *cases << PlanCase{unitid, screens.value(1).toInt(),
                           units.value(unitid) + QStringLiteral(" - ")
                               + screens.value(chineseScreens ? 3 : 2).toString()};
    }
    if (screens.lastError().isValid())
        return failed(screens, "displayitems table failed");
    return sqlhelpers::Rebuild::Done;
}

} // namespace

sqlhelpers::Rebuild sqlhelpers::rebuildPatientPlans(QSqlDatabase target, const QSqlDatabase &reference, qint64 user,
                                                    bool chineseScreens, bool chineseUnits,
                                                    const char *insertFailure)
{
    QVector<PlanCase> cases;
    const Rebuild read = readCases(reference, chineseScreens, chineseUnits, &cases);
    if (read != Rebuild::Done)
        return read;

    // All or nothing, in one transaction that takes the write lock first: a
    // database another program holds is waited for once, before anything
    // changes, and any failure later leaves the earlier list whole. Without
    // it a delete that found the file locked was followed by inserts that
    // did not, and every case stood in the list twice.
    QSqlQuery q(target);
    if (!q.exec(QStringLiteral("begin immediate")))
        return failed(q, "patientplans not rebuilt: no write transaction");
    auto undo = [&target](const QSqlQuery &failedQuery, const char *line) {
        const Rebuild outcome = failed(failedQuery, line);
        QSqlQuery rollback(target);
        if (!rollback.exec(QStringLiteral("rollback")))
            qDebug() << "patientplans rollback failed:" << rollback.lastError().text();
        return outcome;
    };
    if (!q.exec(QStringLiteral("delete from patientplans")))
        return undo(q, "delete from patientplans failed");
    QSqlQuery insert(target);
    if (!insert.prepare(QStringLiteral("insert into patientplans (patientid,userid,unitid,screenid,patienttitle) "
                                       "values (:patientid,:userid,:unitid,:screenid,:patienttitle)")))
        return undo(insert, insertFailure);
    int patientid = 0;
    for (const PlanCase &c : cases) {
        insert.bindValue(QStringLiteral(":patientid"), ++patientid);
        insert.bindValue(QStringLiteral(":userid"), user);
        insert.bindValue(QStringLiteral(":unitid"), c.unitid);
        insert.bindValue(QStringLiteral(":screenid"), c.screenid);
        insert.bindValue(QStringLiteral(":patienttitle"), c.title);
        if (!insert.exec())
            return undo(insert, insertFailure);
    }
    if (!q.exec(QStringLiteral("commit")))
        return undo(q, "patientplans not rebuilt: commit failed");
    return Rebuild::Done;
}

bool dbclass::rebuildpatientplans(bool *busy)
{
    if (busy)
        *busy = false;
    // Titles follow this object's language copy for both halves, so a title
    // never mixes the two languages.
    const bool chinese = !displaylanguage.isEmpty();
    // A user id that does not fit the integer column would be stored as 0 in
    // every row; keep the list as it is rather than write a wrong owner.
    bool idFits = false;
    const int user = getuserid().toInt(&idFits);
    if (!idFits) {
        qDebug() << "patient plans not rebuilt: the installation's user id is not a valid number";
        return false;
    }
    const sqlhelpers::Rebuild outcome = sqlhelpers::rebuildPatientPlans(db, mainreferencedb, user, chinese, chinese,
                                                                        "insert into patientplans table failed here");
    if (busy)
        *busy = outcome == sqlhelpers::Rebuild::Busy;
    return outcome == sqlhelpers::Rebuild::Done;
}
