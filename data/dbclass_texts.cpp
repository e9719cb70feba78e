#include "dbclass.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// Every method here picks the English column when the object's language copy
// is empty and the Chinese one for any other value.

QString dbclass::getdisplaylabelbyid(int labelid)
{
    return displaylabel(displaydb, labelid, displaylanguage);
}

QString dbclass::displaylabel(const QSqlDatabase &display, int labelid, const QString &language)
{
    QSqlQuery q(display);
    q.prepare(QStringLiteral("select Englishlabel,chineselabel from labels where labelid=:labelid"));
    q.bindValue(QStringLiteral(":labelid"), labelid);
    if (!q.exec()) {
        qDebug() << "getdisplaylabelbyid table failed";
        qDebug() << q.lastError().text();
        qDebug().noquote() << q.lastQuery() + QStringLiteral(" - ") + QString::number(labelid);
        return QString();
    }
    return lastTitleInLanguage(q, language);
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

QString dbclass::lastTitleInLanguage(QSqlQuery &q, const QString &language)
{
    // Column 0 holds the English text, column 1 the Chinese one.
    QString result;
    const int column = language.isEmpty() ? 0 : 1;
    while (q.next())
        result = q.value(column).toString();
    return result;
}

QString dbclass::getfoldertitlebyid(int folderid)
{
    QSqlQuery q(mainreferencedb);
    q.prepare(QStringLiteral("select foldertitle,chinesetitle from folders where folderid = :folderid"));
    q.bindValue(QStringLiteral(":folderid"), folderid);
    return q.exec() ? lastTitleInLanguage(q, displaylanguage) : QString();
}

QString dbclass::getunittitlebyid(int unitid)
{
    QSqlQuery q(mainreferencedb);
    q.prepare(QStringLiteral("select unitname,chinesetitle from units where unitid=:unitid"));
    q.bindValue(QStringLiteral(":unitid"), unitid);
    return q.exec() ? lastTitleInLanguage(q, displaylanguage) : QString();
}

QString dbclass::getmsunit(QString language)
{
    if (language.isEmpty() || language == QLatin1String("English"))
        return QStringLiteral("ms");
    return QStringLiteral("毫秒");
}
