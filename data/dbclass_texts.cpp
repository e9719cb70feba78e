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

QString dbclass::lastTitleInLanguage(QSqlQuery &q) const
{
    // Column 0 holds the English title, column 1 the Chinese one.
    QString result;
    if (!q.exec())
        return result;
    const int column = displaylanguage.isEmpty() ? 0 : 1;
    while (q.next())
        result = q.value(column).toString();
    return result;
}

QString dbclass::getfoldertitlebyid(int folderid)
{
    QSqlQuery q(mainreferencedb);
    q.prepare(QStringLiteral("select foldertitle,chinesetitle from folders where folderid = :folderid"));
    q.bindValue(QStringLiteral(":folderid"), folderid);
    return lastTitleInLanguage(q);
}

QString dbclass::getunittitlebyid(int unitid)
{
    QSqlQuery q(mainreferencedb);
    q.prepare(QStringLiteral("select unitname,chinesetitle from units where unitid=:unitid"));
    q.bindValue(QStringLiteral(":unitid"), unitid);
    return lastTitleInLanguage(q);
}

QString dbclass::getmsunit(QString language)
{
    if (language.isEmpty() || language == QLatin1String("English"))
        return QStringLiteral("ms");
    return QStringLiteral("毫秒");
}
