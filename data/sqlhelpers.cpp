/*
 * Runs single statements for the query files and reports how they went. One-column reads by id are
 * built from a checked column name and answered from the last row. Lock failures are told apart
 * from other failures by SQLite's result code, so a busy database can be named before any work
 * starts.
 */
#include "sqlhelpers.h"

#include "appsettings.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace sqlhelpers {

LastRow lastRow(QSqlQuery &q, bool prepared, int column)
{
    LastRow r;
    // exec is not tried when prepare failed; a statement that returns no rows leaves found false
    // and value invalid.
    r.ran = prepared && q.exec();
    if (!r.ran) {
        r.error = q.lastError().text();
        return r;
    }
    while (q.next()) {
        r.found = true;
        r.value = q.value(column);
    }
    return r;
}

bool isColumnName(const QString &column)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return identifier.match(column).hasMatch();
}

QString selectColumn(const QSqlDatabase &handle, const char *routine, const QString &column,
                     const QString &table, const QString &key, const QString &placeholder, int id)
{
    // Built before the check, so a refused name can still be written out in full.
    const QString statement = QStringLiteral("select ") + column + QStringLiteral(" from ") + table
                              + QStringLiteral(" where ") + key + QStringLiteral("=:") + placeholder;
    QSqlQuery q(handle);
    if (!isColumnName(column)) {
        qDebug().noquote() << QLatin1String(routine) + QStringLiteral(" failed ") + column;
        qDebug().noquote() << QStringLiteral("not a column name");
        qDebug().noquote() << statement;
        return QString();
    }
    const bool prepared = q.prepare(statement);
    q.bindValue(QLatin1Char(':') + placeholder, id);
    const LastRow r = lastRow(q, prepared);
    if (!r.ran) {
        qDebug().noquote() << QLatin1String(routine) + QStringLiteral(" failed ") + column;
        qDebug().noquote() << r.error;
        qDebug().noquote() << q.lastQuery();
    }
    // An invalid value converts to the empty text, so a refused, failed or empty read all give the
    // same answer.
    return r.value.toString();
}

bool busyError(const QSqlError &error)
{
    bool ok = false;
    // The low byte is the primary result code, so an extended code of 261 gives 261 & 255 = 5. A
    // code that is not a number gives false.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == 5 || code == 6); // SQLITE_BUSY, SQLITE_LOCKED
}

QString firstBusyConnection(const QStringList &connections)
{
    for (const QString &name : connections) {
        const QSqlDatabase handle = QSqlDatabase::database(name, false);
        if (name.isEmpty() || !handle.isOpen())
            continue;
        QSqlQuery probe(handle);
        if (probe.exec(QStringLiteral("select count(*) from sqlite_master")))
            continue;
        // A probe that fails for any other reason is passed over, and the next connection is
        // tried.
        if (busyError(probe.lastError())) {
            qDebug() << "database busy:" << name << probe.lastError().text();
            return name;
        }
    }
    return QString();
}

QString busyImageText(const QString &language)
{
    return appsettings::bilingual(
        language,
        QStringLiteral("The database is busy: another program is using it, so this image cannot be opened now. "
                       "Please close the other program or wait a moment, then open the image again."),
        QStringLiteral("数据库正忙：另一个程序正在使用它，因此现在无法打开此图像。"
                       "请关闭该程序或稍候片刻，然后重新打开图像。"));
}

} // namespace sqlhelpers
