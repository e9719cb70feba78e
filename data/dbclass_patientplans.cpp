#include "dbclass.h"

#include <QDebug>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

void dbclass::rebuildpatientplans()
{
    // One transaction keeps the rebuild fast (one commit instead of one per
    // case) and lets no other holder see a half-filled list. When the driver
    // cannot start one the statements simply commit one by one.
    const bool intransaction = db.transaction();

    QSqlQuery del(db);
    del.prepare(QStringLiteral("delete from patientplans"));
    del.exec();

    const int userid = getuserid().toInt();

    QSqlQuery screens(mainreferencedb);
    screens.prepare(QStringLiteral("select distinct unitid,screenid,screentitle,chinesetitle from screens order by screenid"));
    if (!screens.exec()) {
        qDebug() << "displayitems table failed";
        qDebug() << screens.lastError().text();
        qDebug().noquote() << screens.lastQuery();
        if (intransaction)
            db.commit();
        return;
    }

    // Titles follow this object's language copy for both halves, so a title
    // never mixes the two languages.
    const bool english = displaylanguage.isEmpty();
    QHash<int, QString> unittitles;
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("insert into patientplans (patientid,userid,unitid,screenid,patienttitle) "
                                  "values (:patientid,:userid,:unitid,:screenid,:patienttitle)"));
    int counter = 0;
    while (screens.next()) {
        const int unitid = screens.value(0).toInt();
        const int screenid = screens.value(1).toInt();
        auto unit = unittitles.find(unitid);
        if (unit == unittitles.end())
            unit = unittitles.insert(unitid, getunittitlebyid(unitid));
        const QString title = unit.value() + QStringLiteral(" - ")
                              + screens.value(english ? 2 : 3).toString();
        ++counter;
        insert.bindValue(QStringLiteral(":patientid"), counter);
        insert.bindValue(QStringLiteral(":userid"), userid);
        insert.bindValue(QStringLiteral(":unitid"), unitid);
        insert.bindValue(QStringLiteral(":screenid"), screenid);
        insert.bindValue(QStringLiteral(":patienttitle"), title);
        if (!insert.exec()) {
            qDebug() << "insert into patientplans table failed here";
            qDebug() << insert.lastError().text();
            qDebug().noquote() << insert.lastQuery();
        }
    }
    if (intransaction && !db.commit())
        db.rollback();
}
