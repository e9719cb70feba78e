#pragma once

// A database that another program holds, for the tests of what the program
// does while it waits for one: the timeouts the tests give its statements,
// the bound a click that waits once must end within, and the other program.

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

// A held database's timed cases: a statement waits busyWaitMs for the lock,
// and a click that waits once ends within onceBoundMs, which one wait leaves
// mostly spare on a loaded machine and three waits pass. The other program
// holds on for heldMs, far past the bound: a wait that lasts until it lets
// go fails the bound too, instead of stalling the run.
const int busyWaitMs = 4000;
const qint64 onceBoundMs = 11000;
const int heldMs = 60000;

// Every one of the program's five named connections waits the given time
// for a lock before a statement fails (Qt's own default is five seconds):
// each is closed and opened again with it.
bool setBusyTimeouts(int ms);

// The same for connections that stay open (a window uses them): the time
// each statement from now on waits.
bool setBusyWaits(int ms);

// Another program holding a connection's database file, from a thread of its
// own, so that it lets go by itself while a statement here waits for it:
// heldMs after it took the file, or at once when this ends. "exclusive" lets
// no reader in; "write" has a write under way, so readers go on and every
// writer waits. It takes the file at once, or, made with Later, when take()
// is called (from the test's thread, within a statement of the program, say).
class HeldElsewhere
{
public:
    enum When { Now, Later };
    HeldElsewhere(const QString &connection, const QString &how, When when = Now);
    ~HeldElsewhere();
    HeldElsewhere(const HeldElsewhere &) = delete;
    HeldElsewhere &operator=(const HeldElsewhere &) = delete;

    // Takes the file and waits until it is held (true) or refused (false,
    // with a warning). Once taken or refused, it only tells which.
    bool take();

    bool held = false;

private:
    std::thread holder;
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;   // the other program's connection is open
    bool wanted = false;   // take() asked for the file
    bool answered = false; // the other program took the file or failed to
    bool released = false; // this ends
    QString error;         // why the file could not be opened or taken
};

} // namespace testsupport
