#include "dbclass.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

QString dbclass::getdisplaylabelbyid(int labelid)
{
    QString result;
    QSqlQuery q(displaydb);
    q.prepare(QStringLiteral("select Englishlabel,chineselabel from labels where labelid=:labelid"));
    q.bindValue(QStringLiteral(":labelid"), labelid);
    if (!q.exec()) {
        qDebug() << "getdisplaylabelbyid table failed" << q.lastError().text();
        return QString();
    }
    const int column = displaylanguage.isEmpty() ? 0 : 1;
    while (q.next())
        result = q.value(column).toString();
    return result;
}
