#pragma once

// Waiting for databases that another program holds locked. Each statement on
// a locked SQLite file waits the connection's busy timeout before it fails,
// so a load of dozens of statements waits dozens of times: these helpers
// make such a load wait once.

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

struct sqlite3;

namespace sqlhelpers {

// One read of each of the read connections and one write attempt (a write
// transaction begun and rolled back, nothing written) on each of the written
// ones, each waiting its busy timeout at most, stopping at the first that is
// busy: its name, or the empty text when all answer. A connection that is
// not open is no lock.
QString firstBusyForWork(const QStringList &read, const QStringList &written);

// While it lives, the named connections (as they are open at its creation)
// share one wait: the first statement that finds a database locked waits
// that connection's busy timeout, and once that is spent every later
// statement on them fails at once instead of waiting again. Ending restores
// each connection's own timeout. Created while another lives, it adds
// nothing and reports what the other found.
class OneBusyWait
{
public:
    explicit OneBusyWait(const QStringList &connections);
    ~OneBusyWait();
    OneBusyWait(const OneBusyWait &) = delete;
    OneBusyWait &operator=(const OneBusyWait &) = delete;

    // True once a statement gave up on a locked database.
    bool gaveUp() const;

private:
    struct Held
    {
        QString name;
        sqlite3 *handle = nullptr;
        int timeout = 0; // ms, the connection's own busy timeout
        OneBusyWait *wait = nullptr;
    };
    static int busy(void *held, int count);

    OneBusyWait *outer = nullptr;
    QList<Held *> held;
    QElapsedTimer since; // started by the first wait
    int budget = 0;      // ms
    bool spent = false;
};

} // namespace sqlhelpers
