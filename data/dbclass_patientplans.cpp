#include "dbclass.h"
#include "sqlhelpers.h"

#include <QDebug>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {
// unitid -> title in the chosen language, read in one statement.
QHash<int, QString> unitTitles(const QSqlDatabase &reference, bool chinese)
{
    QHash<int, QString> titles;
    QSqlQuery q(reference);
    const bool prepared = q.prepare(QStringLiteral("select unitid,unitname,chinesetitle from units"));
    if (!prepared || !q.exec())
        return titles;
    while (q.next())
        titles.insert(q.value(0).toInt(), q.value(chinese ? 2 : 1).toString());
    return titles;
}
} // namespace

void sqlhelpers::rebuildPatientPlans(QSqlDatabase target, const QSqlDatabase &reference, qint64 user,
                                     bool chineseScreens, bool chineseUnits, const char *insertFailure)
{
    // One transaction keeps the rebuild fast (one commit instead of one per
    // case) and lets no other holder see a half-filled list. When the driver
    // cannot start one the statements simply commit one by one.
    const bool intransaction = target.transaction();
    {
        QSqlQuery d(target);
        d.prepare(QStringLiteral("delete from patientplans"));
        d.exec();
    }
    const QHash<int, QString> units = unitTitles(reference, chineseUnits);

    QSqlQuery screens(reference);
    const bool screensPrepared = screens.prepare(QStringLiteral("select distinct unitid,screenid,screentitle,chinesetitle from screens order by screenid"));
    if (!screensPrepared || !screens.exec()) {
        qDebug() << "displayitems table failed";
        qDebug().noquote() << screens.lastError().text();
        qDebug().noquote() << screens.lastQuery();
        if (intransaction)
            target.commit();
        return;
    }
    QSqlQuery insert(target);
    const bool insertPrepared = insert.prepare(QStringLiteral("insert into patientplans (patientid,userid,unitid,screenid,patienttitle) "
                                  "values (:patientid,:userid,:unitid,:screenid,:patienttitle)"));
    int patientid = 0;
    while (screens.next()) {
        const int unitid = screens.value(0).toInt();
        const QString title = units.value(unitid) + QStringLiteral(" - ")
                              + screens.value(chineseScreens ? 3 : 2).toString();
        ++patientid;
        insert.bindValue(QStringLiteral(":patientid"), patientid);
        insert.bindValue(QStringLiteral(":userid"), user);
        insert.bindValue(QStringLiteral(":unitid"), unitid);
        insert.bindValue(QStringLiteral(":screenid"), screens.value(1).toInt());
        insert.bindValue(QStringLiteral(":patienttitle"), title);
        if (!insertPrepared || !insert.exec()) {
            qDebug() << insertFailure;
            qDebug().noquote() << insert.lastError().text();
            qDebug().noquote() << insert.lastQuery();
        }
    }
    if (intransaction && !target.commit())
        target.rollback();
}

void dbclass::rebuildpatientplans()
{
    // Titles follow this object's language copy for both halves, so a title
    // never mixes the two languages.
    const bool chinese = !displaylanguage.isEmpty();
    // A user id that does not fit the integer column would be stored as 0 in
    // every row; keep the list as it is rather than write a wrong owner.
    bool idFits = false;
    const int user = getuserid().toInt(&idFits);
    if (!idFits) {
        qDebug() << "patient plans not rebuilt: the installation's user id is not a valid number";
        return;
    }
    sqlhelpers::rebuildPatientPlans(db, mainreferencedb, user, chinese, chinese,
                                    "insert into patientplans table failed here");
}
