/*
 * Reads and writes the user details row of the settings database: the log-in check, the stored
 * user name, password digest, e-mail, names, user id and language preference. The getters go
 * through storedUserValue, which reads a column from every row and keeps the last, then decrypt
 * the columns that are stored encrypted. The setters update without a where clause, so they change
 * every row, and wroteUserRow reports whether any row was written. The password is kept as a
 * digest, which checklogin compares with a digest made the same way.
 */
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

// MD5 of the UTF-8 bytes as 32 lowercase hex characters; checklogin matches this text against the
// stored password, so the stored value and the entered one must both come from this function.
QString dbclass::passworddigest(const QString &password)
{
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

namespace {
// One column of userdetails as stored, the last row winning.
sqlhelpers::LastRow storedUserValue(const QSqlDatabase &settings, const QString &column)
{
    QSqlQuery q(settings);
    // The column name is joined into the statement text, so callers pass only names that
    // isColumnName accepts, or fixed literals.
    const bool prepared = q.prepare(QStringLiteral("select ") + column + QStringLiteral(" from userdetails"));
    return sqlhelpers::lastRow(q, prepared);
}

// Only the value that is returned is decrypted: one key derivation per answer.
QString plainOrDecrypted(const sqlhelpers::LastRow &v, bool encrypted)
{
    // No row gives the empty text without calling decryptstring.
    if (!v.found)
        return QString();
    const QString text = v.value.toString();
    return encrypted ? decryptstring(text) : text;
}
} // namespace

QString dbclass::getusername()
{
    return storedUserValue(settingsdb, QStringLiteral("username")).value.toString();
}

QString dbclass::getuserdetail(QString column)
{
    if (!sqlhelpers::isColumnName(column))
        return QString();
    const sqlhelpers::LastRow v = storedUserValue(settingsdb, column);
    if (!v.ran) {
        qDebug() << v.error;
        return QString();
    }
    // Every column except username is decrypted.
    const QString result = plainOrDecrypted(v, column != QLatin1String("username"));
    qDebug().noquote() << "tempstr here - " + column;
    return result;
}

QString dbclass::getuservalue(QString column)
{
    if (!sqlhelpers::isColumnName(column))
        return QString();
    // Unlike getuserdetail, only these three columns are decrypted; any other is returned as
    // stored.
    const bool encrypted = column == QLatin1String("userid") || column == QLatin1String("email")
                           || column == QLatin1String("password");
    return plainOrDecrypted(storedUserValue(settingsdb, column), encrypted);
}

QString dbclass::getdisplayname()
{
    QSqlQuery q(settingsdb);
    q.prepare(QStringLiteral("select fname,sname from userdetails"));
    if (!q.exec()) {
        qDebug() << "getdisplayname failed" << q.lastError().text();
        return QString();
    }
    bool found = false;
    QString fname;
    QString sname;
    while (q.next()) {
        found = true;
        fname = q.value(0).toString();
        sname = q.value(1).toString();
    }
    // No row gives the empty text rather than a lone blank.
    if (!found)
        return QString();
    return decryptstring(fname) + QLatin1Char(' ') + decryptstring(sname);
}

int dbclass::checklogin(QString username, QString passworddigest)
{
    // -100 marks empty input, 0 a failed statement, and any other value the number of rows whose
    // name and digest match; the log-in page accepts only 1, so two matching rows do not log in.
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
    // No where clause: every userdetails row gets the language.
    q.prepare(QStringLiteral("update userdetails set preflang=:newval"));
    // English is stored as the empty text, not as NULL.
    q.bindValue(QStringLiteral(":newval"), language.isNull() ? QStringLiteral("") : language);
    if (!q.exec())
        qDebug() << q.lastError().text();
    // The running program switches even when the stored preference could not
    // be written.
    displaylanguage = language;
    QCoreApplication::instance()->setProperty("displaylanguage", language);
}

namespace {
// Runs a prepared update of userdetails; true when it wrote a row. A failure
// writes the driver's error text, never the values.
bool wroteUserRow(QSqlQuery &q, bool prepared)
{
    if (!prepared || !q.exec()) {
        qDebug() << q.lastError().text();
        return false;
    }
    // An update that matches no row still executes, so a settings database without the user row
    // reports false here.
    return q.numRowsAffected() > 0;
}
} // namespace

bool dbclass::setpassword(QString passworddigest)
{
    QSqlQuery q(settingsdb);
    const bool prepared = q.prepare(QStringLiteral("update userdetails set password=:fname"));
    q.bindValue(QStringLiteral(":fname"), passworddigest);
    return wroteUserRow(q, prepared);
}

bool dbclass::setemail(QString encryptedemail)
{
    QSqlQuery q(settingsdb);
    const bool prepared = q.prepare(QStringLiteral("update userdetails set email=:fname"));
    q.bindValue(QStringLiteral(":fname"), encryptedemail);
    return wroteUserRow(q, prepared);
}

bool dbclass::setusernameandpassword(QString username, QString passworddigest)
{
    QSqlQuery q(settingsdb);
    const bool prepared = q.prepare(QStringLiteral("update userdetails set username=:fname,password=:sname"));
    q.bindValue(QStringLiteral(":fname"), username);
    q.bindValue(QStringLiteral(":sname"), passworddigest);
    return wroteUserRow(q, prepared);
}

bool dbclass::setpersonaldetails(QString encryptedfname, QString encryptedsname)
{
    QSqlQuery q(settingsdb);
    const bool prepared =
        q.prepare(QStringLiteral("update userdetails set fname=:fname,sname=:sname,displayname=:displayname"));
    q.bindValue(QStringLiteral(":fname"), encryptedfname);
    q.bindValue(QStringLiteral(":sname"), encryptedsname);
    // The display name joins the two texts exactly as given, and callers pass them encrypted.
    q.bindValue(QStringLiteral(":displayname"), encryptedfname + QLatin1Char(' ') + encryptedsname);
    return wroteUserRow(q, prepared);
}

QString dbclass::getpreferredlanguage()
{
    const sqlhelpers::LastRow v = storedUserValue(settingsdb, QStringLiteral("preflang"));
    if (!v.ran)
        qDebug() << v.error;
    // Only "China" is kept; any other stored value, no row or a failed read gives the empty text,
    // which stands for English.
    return v.value.toString() == QLatin1String("China") ? QStringLiteral("China") : QString();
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
    // Comes from the installation settings, not from the userdetails row.
    return appsettings::installationUserId();
}
