/*
 * Keeps a multi-statement load from waiting again and again on a locked SQLite file.
 * firstBusyForWork probes the connections up front. OneBusyWait swaps each connection's busy
 * timeout for the static busy callback, which shares one time budget across all of them through
 * the Held records, and puts the timeouts back when it ends. A process-wide pointer marks the
 * outermost live OneBusyWait, so a nested one installs nothing and defers to it.
 */
#include "busywait.h"

#include "sqlhelpers.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <sqlite3.h>

namespace sqlhelpers {

namespace {

// Returns the raw SQLite handle behind a Qt connection, or null when the connection is not open or
// not SQLite. The type-name check keeps the cast from reading another driver's handle.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    if (!db.isValid() || !db.isOpen() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(v.constData());
}

OneBusyWait *&current()
{
    static OneBusyWait *wait = nullptr;
    return wait;
}

} // namespace

QString firstBusyForWork(const QStringList &read, const QStringList &written)
{
    // Written names first, then any read names not already in the list, so each distinct
    // connection is read once.
    QStringList all = written;
    for (const QString &name : read)
        if (!all.contains(name))
            all << name;
    const QString reading = firstBusyConnection(all);
    if (!reading.isEmpty())
        return reading;
    for (const QString &name : written) {
        const QSqlDatabase handle = QSqlDatabase::database(name, false);
        if (name.isEmpty() || !handle.isOpen())
            continue;
        // Taking the write lock is what the work's first write would wait
        // for; nothing is written and the transaction ends at once.
        QSqlQuery probe(handle);
        if (probe.exec(QStringLiteral("begin immediate"))) {
            if (!probe.exec(QStringLiteral("rollback")))
                qDebug() << "write check rollback failed:" << name << probe.lastError().text();
            continue;
        }
        if (busyError(probe.lastError())) {
            qDebug() << "database busy for writing:" << name << probe.lastError().text();
            return name;
        }
    }
    return QString();
}

OneBusyWait::OneBusyWait(const QStringList &connections)
{
    if (current()) {
        outer = current();
        return;
    }
    current() = this;
    for (const QString &name : connections) {
        const QSqlDatabase db = QSqlDatabase::database(name, false);
        sqlite3 *handle = sqliteHandle(db);
        if (!handle)
            continue;
        // The timeout Qt gave the connection when it opened it, to put back.
        QSqlQuery q(db);
        // The timeout is read while Qt's own handler is still installed; finish releases the
        // statement before the handler is replaced.
        if (!q.exec(QStringLiteral("pragma busy_timeout")) || !q.next())
            continue;
        auto *h = new Held{name, handle, q.value(0).toInt(), this};
        q.finish();
        held << h;
        // Installing a busy handler replaces SQLite's timeout-based one, so from here only busy()
        // decides how long a statement waits.
        sqlite3_busy_handler(handle, &OneBusyWait::busy, h);
    }
}

OneBusyWait::~OneBusyWait()
{
    if (outer)
        return;
    for (Held *h : held) {
        // A connection opened again meanwhile has its timeout from Qt already.
        if (sqliteHandle(QSqlDatabase::database(h->name, false)) == h->handle)
            sqlite3_busy_timeout(h->handle, h->timeout);
        delete h;
    }
    current() = nullptr;
}

bool OneBusyWait::gaveUp() const
{
    return outer ? outer->gaveUp() : spent;
}

// SQLite calls this on each lock conflict: returning 0 fails the statement as busy, and nonzero
// retries. The budget is the timeout of the first connection that met a lock. With 5000 ms,
// retries sleep up to 10 ms each until 5000 ms have passed; after that, every held connection
// gives up on its first conflict.
int OneBusyWait::busy(void *held, int)
{
    auto *h = static_cast<Held *>(held);
    OneBusyWait *w = h->wait;
    if (w->spent)
        return 0;
    if (!w->since.isValid()) {
        w->since.start();
        w->budget = h->timeout;
    }
    const qint64 left = w->budget - w->since.elapsed();
    if (left <= 0) {
        w->spent = true;
        qDebug() << "database busy:" << h->name << "- giving up after one wait";
        return 0;
    }
    QThread::msleep(static_cast<unsigned long>(qMin<qint64>(left, 10)));
    return 1;
}

} // namespace sqlhelpers
