/*
 * Stands in for another program holding a SQLite file. The busy-time setters reset the program's
 * five named connections. HeldElsewhere opens the file with a raw sqlite3 connection on its own
 * thread, outside Qt's connections. The constructor waits until that open succeeded or failed,
 * take() sets wanted and waits for answered, and the destructor sets released and joins; every
 * flag changes under mutex, and changed wakes the other side.
 */
#include "HeldDatabase.h"

#include "TestSupport.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QSqlDatabase>

#include <chrono>

#include <sqlite3.h>

namespace testsupport {

namespace {

const char *const programConnections[] = {"main", "democonnection", "displayconnection", "settingsconnection",
                                          "mainreferenceconnection"};

QString sqliteError(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

} // namespace

bool setBusyTimeouts(int ms)
{
    bool ok = true;
    for (const char *name : programConnections) {
        QSqlDatabase d = QSqlDatabase::database(QLatin1String(name), false);
        d.close();
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(ms));
        // Options take effect only at open, hence the close; open() comes first so a failure does
        // not skip the remaining connections.
        ok = d.open() && ok;
    }
    return ok;
}

bool setBusyWaits(int ms)
{
    bool ok = true;
    for (const char *name : programConnections)
        ok = execSql(name, QStringLiteral("pragma busy_timeout=%1").arg(ms)) && ok;
    return ok;
}

HeldElsewhere::HeldElsewhere(const QString &connection, const QString &how, When when)
{
    const QByteArray file = QFile::encodeName(QSqlDatabase::database(connection, false).databaseName());
    // Any how other than "exclusive" takes the write form, whose table the final ROLLBACK undoes.
    const char *takeIt = how == QLatin1String("exclusive") ? "BEGIN EXCLUSIVE"
                                                             : "BEGIN IMMEDIATE; create table heldbyother (x)";
    holder = std::thread([this, file, takeIt] {
        sqlite3 *db = nullptr;
        const bool open = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        std::unique_lock<std::mutex> lock(mutex);
        opened = open;
        if (!open) {
            error = sqliteError(db);
            answered = true;
        }
        changed.notify_all();
        if (open) {
            changed.wait(lock, [this] { return wanted || released; });
            if (!released) {
                if (sqlite3_exec(db, takeIt, nullptr, nullptr, nullptr) != SQLITE_OK)
                    error = sqliteError(db);
                answered = true;
                changed.notify_all();
                // Keeps the transaction open up to heldMs, with the mutex free meanwhile; the
                // destructor's released ends it early.
                if (error.isEmpty())
                    changed.wait_for(lock, std::chrono::milliseconds(heldMs), [this] { return released; });
            }
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        lock.unlock();
        sqlite3_close(db);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return opened || answered; });
    }
    if (when == Now)
        take();
}

HeldElsewhere::~HeldElsewhere()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    holder.join();
}

bool HeldElsewhere::take()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Only the first call warns; later ones find answered already true and return the same result
    // at once.
    const bool first = !wanted;
    wanted = true;
    changed.notify_all();
    changed.wait(lock, [this] { return answered; });
    held = error.isEmpty();
    if (first && !held)
        qWarning() << "the other program did not get its lock:" << error;
    return held;
}

} // namespace testsupport
