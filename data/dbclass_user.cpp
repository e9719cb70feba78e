#include "dbclass.h"
#include "sqlhelpers.h"

#include "appsettings.h"
#include "cryptofunctions.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

QString dbclass::passworddigest(const QString &password)
{
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString dbclass::getusername()
{
    QString result;
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("select username from userdetails"));
    if (!q.exec())
        return QString();
    while (q.next())
        result = q.value(0).toString();
    return result;
}

QString dbclass::getuserdetail(QString column)
{
    if (!sqlhelpers::isColumnName(column))
        return QString();
    QString result;
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("select ") + column + QStringLiteral(" from userdetails"));
    if (!q.exec()) {
        qDebug() << q.lastError().text();
        return QString();
    }
    const bool plain = column == QLatin1String("username");
    while (q.next()) {
        const QString stored = q.value(0).toString();
        result = plain ? stored : decryptstring(stored);
    }
    qDebug().noquote() << "tempstr here - " + column;
    return result;
}

QString dbclass::getuservalue(QString column)
{
    if (!sqlhelpers::isColumnName(column))
        return QString();
    QString result;
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("select ") + column + QStringLiteral(" from userdetails"));
    if (!q.exec())
        return QString();
    const bool encrypted = column == QLatin1String("userid") || column == QLatin1String("email")
                           || column == QLatin1String("password");
    while (q.next()) {
        const QString stored = q.value(0).toString();
        result = encrypted ? decryptstring(stored) : stored;
    }
    return result;
}

QString dbclass::getdisplayname()
{
    QString result;
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("select fname,sname from userdetails"));
    if (!q.exec()) {
        qDebug() << "getdisplayname failed" << q.lastError().text();
        return QString();
    }
    while (q.next())
        result = decryptstring(q.value(0).toString()) + QLatin1Char(' ') + decryptstring(q.value(1).toString());
    return result;
}

int dbclass::checklogin(QString username, QString passworddigest)
{
    if (username.isEmpty() || passworddigest.isEmpty())
        return -100;
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("select userid from userdetails where username=:username and password=:password"));
    q.bindValue(QStringLiteral(":username"), username);
    q.bindValue(QStringLiteral(":password"), passworddigest);
    if (!q.exec())
        return 0;
    int rows = 0;
    while (q.next())
        ++rows;
    return rows;
}

void dbclass::userloggedin()
{
}

void dbclass::setdisplaylanguage(QString language)
{
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("update userdetails set preflang=:newval"));
    q.bindValue(QStringLiteral(":newval"), language);
    if (!q.exec())
        qDebug() << q.lastError().text();
    // The running program switches even when the stored preference could not
    // be written.
    displaylanguage = language;
    QCoreApplication::instance()->setProperty("displaylanguage", language);
}

void dbclass::setpassword(QString passworddigest)
{
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("update userdetails set password=:fname"));
    q.bindValue(QStringLiteral(":fname"), passworddigest);
    q.exec();
}

void dbclass::setemail(QString encryptedemail)
{
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("update userdetails set email=:fname"));
    q.bindValue(QStringLiteral(":fname"), encryptedemail);
    q.exec();
}

void dbclass::setusernameandpassword(QString username, QString passworddigest)
{
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("update userdetails set username=:fname,password=:sname"));
    q.bindValue(QStringLiteral(":fname"), username);
    q.bindValue(QStringLiteral(":sname"), passworddigest);
    q.exec();
}

void dbclass::setpersonaldetails(QString encryptedfname, QString encryptedsname)
{
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("update userdetails set fname=:fname,sname=:sname,displayname=:displayname"));
    q.bindValue(QStringLiteral(":fname"), encryptedfname);
    q.bindValue(QStringLiteral(":sname"), encryptedsname);
    q.bindValue(QStringLiteral(":displayname"), encryptedfname + QLatin1Char(' ') + encryptedsname);
    if (!q.exec())
        qDebug() << q.lastError().text();
}

QString dbclass::getpreferredlanguage()
{
    QString result;
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("select preflang from userdetails"));
    if (!q.exec()) {
        qDebug() << q.lastError().text();
        return QString();
    }
    while (q.next())
        result = q.value(0).toString() == QLatin1String("China") ? QStringLiteral("China") : QString();
    return result;
}

void dbclass::setuserid(QString encrypteduserid)
{
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("update userdetails set userid=:userid"));
    q.bindValue(QStringLiteral(":userid"), encrypteduserid);
    if (!q.exec())
        qDebug() << q.lastError().text();
}

void dbclass::noop(QString unused)
{
    Q_UNUSED(unused);
}

QString dbclass::getuserid()
{
    return appsettings::installationUserId();
}
