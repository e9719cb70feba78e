#include "dbclass.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// Every method here picks the English column when the object's language copy
// is empty and the Chinese one for any other value.

QString dbclass::getdisplaylabelbyid(int labelid)
{
    QString result;
    QSqlQuery q(displaydb);
    q.prepare(QStringLiteral("select Englishlabel,chineselabel from labels where labelid=:labelid"));
    q.bindValue(QStringLiteral(":labelid"), labelid);
    if (!q.exec()) {
        qDebug() << "getdisplaylabelbyid table failed";
        qDebug() << q.lastError().text();
        qDebug().noquote() << q.lastQuery() + QStringLiteral(" - ") + QString::number(labelid);
        return QString();
    }
    const int column = displaylanguage.isEmpty() ? 0 : 1;
    while (q.next())
        result = q.value(column).toString();
    return result;
}

QString dbclass::getdisplaylabelbytitle(QString labeltitle)
{
    QSqlQuery q(displaydb);
    q.prepare(QStringLiteral("select englishlabel,chineselabel from labels where labeltitle=:labelname"));
    q.bindValue(QStringLiteral(":labelname"), labeltitle);
    if (!q.exec()) {
        qDebug() << "displayitems table failed";
        return QString();
    }
    if (!q.next())
        return QString();
    return q.value(displaylanguage.isEmpty() ? 0 : 1).toString();
}

QString dbclass::getfoldertitlebyid(int folderid)
{
    QString result;
    QSqlQuery q(mainreferencedb);
    q.prepare(QStringLiteral("select foldertitle,chinesetitle from folders where folderid = :folderid"));
    q.bindValue(QStringLiteral(":folderid"), folderid);
    if (!q.exec())
        return QString();
    const int column = displaylanguage.isEmpty() ? 0 : 1;
    while (q.next())
        result = q.value(column).toString();
    return result;
}

QString dbclass::getunittitlebyid(int unitid)
{
    QString result;
    QSqlQuery q(mainreferencedb);
    q.prepare(QStringLiteral("select unitname,chinesetitle from units where unitid=:unitid"));
    q.bindValue(QStringLiteral(":unitid"), unitid);
    if (!q.exec())
        return QString();
    const int column = displaylanguage.isEmpty() ? 0 : 1;
    while (q.next())
        result = q.value(column).toString();
    return result;
}

QString dbclass::getmsunit(QString language)
{
    if (language.isEmpty() || language == QLatin1String("English"))
        return QStringLiteral("ms");
    return QStringLiteral("毫秒");
}
