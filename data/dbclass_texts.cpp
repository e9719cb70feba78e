/*
 * Reads display texts in the program's two languages: labels from the display database, and folder
 * and unit titles from the reference database. Each lookup selects the English and Chinese columns
 * together and keeps the one languageColumn picks. The id lookups keep the last matching row
 * through lastTitleInLanguage, while the title lookup keeps the first. A failed statement gives
 * the empty text.
 */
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

// Fetches many labels in one statement. Every requested id starts with the empty text, so an id
// without a row still has an entry, and the rows that are found overwrite it.
QHash<int, QString> dbclass::getdisplaylabelsbyid(const QVector<int> &labelids)
{
    QHash<int, QString> texts;
    if (labelids.isEmpty())
        return texts;
    for (int id : labelids)
        texts.insert(id, QString());
    // One placeholder per id, so three ids give "?,?,?"; the ids are bound below in the same
    // order.
    QString placeholders = QStringLiteral("?");
    for (int i = 1; i < labelids.size(); ++i)
        placeholders += QStringLiteral(",?");
    QSqlQuery q(displaydb);
    // Row order as in the single lookup, whose last row wins.
    q.prepare(QStringLiteral("select labelid,Englishlabel,chineselabel from labels where labelid in (") + placeholders
              + QStringLiteral(") order by labelid"));
    for (int id : labelids)
        q.addBindValue(id);
    // On failure every requested id keeps its empty text.
    if (!q.exec()) {
        qDebug() << "getdisplaylabelsbyid table failed";
        qDebug() << q.lastError().text();
        return texts;
    }
    // After the label id.
    const int column = 1 + languageColumn(displaylanguage);
    while (q.next())
        texts.insert(q.value(0).toInt(), q.value(column).toString());
    return texts;
}

// Static and given the database, so it works before any dbclass object exists, as the log-in page
// needs for its connection-failure notice.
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
    // Only the first matching row is read here.
    if (!q.next())
        return QString();
    return q.value(languageColumn(displaylanguage)).toString();
}

QString dbclass::lastTitleInLanguage(QSqlQuery &q, const QString &language)
{
    // Column 0 holds the English text, column 1 the Chinese one.
    QString result;
    const int column = languageColumn(language);
    while (q.next())
        result = q.value(column).toString();
    return result;
}

QString dbclass::getfoldertitlebyid(int folderid)
{
    QSqlQuery q(mainreferencedb);
    q.prepare(QStringLiteral("select foldertitle,chinesetitle from folders where folderid = :folderid"));
    q.bindValue(QStringLiteral(":folderid"), folderid);
    // A failed statement and a missing folder both give the empty text, with nothing written to
    // the debug output.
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
    // Goes by the language passed in, not the object's copy; "English" counts as English here as
    // well as the empty text.
    if (language.isEmpty() || language == QLatin1String("English"))
        return QStringLiteral("ms");
    return QStringLiteral("毫秒");
}
