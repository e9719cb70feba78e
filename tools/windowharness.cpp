// window-harness: walks through the log-in window's small windows on an
// installation and takes a screenshot of the whole X display at each step
// (ImageMagick's "import"), for looking at them as a user would.
//
// usage: window-harness <installation folder> <scenario> <output folder>
//   about        every information page the log-in window opens, and help
//   preferences  the preferences window in Chinese, both modes a work window opens
//   reset        a password reset, then a log-in with the new password
//   appreset     an application reset, the registration, then a log-in
//   busy         "Launch Treatment Plans" while KESTA.db is held locked, then
//                again once it is free; busy-chinese the same in Chinese
//   server       Upload Data and Get Updates as the trainee, in English and
//                then in Chinese, against the server the deployment file
//                names (kesta-standin, unreachable, or one that never
//                answers: each step waits until the dialog has said so)
//   thumbnails   the plan page of a plan under treatment in both tracks and
//                languages: before any image is opened, with image 1 open,
//                and back at the page (the open image's thumbnail is marked)
//   unfinished   the sample's unfinished DR plan set up on the plan page,
//                its treatment started and image 1 opened; unfinished-chinese
//                the same in Chinese (each changes the installation's plan 1)
// Run it under Xvfb, e.g.
//   xvfb-run -a -s "-screen 0 1600x1000x24" window-harness inst about shots
#include "Loginpage.h"
#include "appsettings.h"
#include "dbclass.h"
#include "makeinstallation.h"
#include "preferencesandsettings.h"
#include "smallwindows.h"
#include "workwindowdialogs.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Steps run one after the other from a timer, so they also run inside the
// modal loops of the dialogs they open. A step returns false to be tried
// again on the next tick (waiting for a window to show).
class Script : public QObject
{
public:
    // The timer is connected here but ticks only after start(), so a scenario can queue all its
    // steps first.
    explicit Script(QString out) : out(std::move(out))
    {
        connect(&timer, &QTimer::timeout, this, &Script::tick);
    }
    // Steps run in the order they are queued. A step that returns false is called again on each
    // tick until it returns true.
    void step(std::function<bool()> s) { steps.push_back(std::move(s)); }
    // QProcess::execute blocks until import ends, and grabbing the root window covers the whole
    // display. With out "/tmp/shots" and name "about-qt" the file is "/tmp/shots/about-qt.png",
    // and its path goes to stdout for a caller to collect. Import's exit status is not checked,
    // and the step always advances.
    void shot(const QString &name)
    {
        step([this, name] {
            const QString file = out + QLatin1Char('/') + name + QStringLiteral(".png");
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
            std::printf("%s\n", qPrintable(file));
            std::fflush(stdout);
            return true;
        });
    }
    // Clicks later, from the event loop, so a modal dialog it opens does not
    // block the script.
    void post(std::function<void()> f)
    {
        step([f] {
            QTimer::singleShot(0, f);
            return true;
        });
    }
    // Counts ticks of 300 ms each. For pause(2), the first tick takes left to 1 and returns false;
    // the second takes it to 0 and advances, about 600 ms in all. pause(0) or a negative count
    // advances on its first tick.
    void pause(int ticks)
    {
        auto left = std::make_shared<int>(ticks);
        step([left] { return --*left <= 0; });
    }
    // Nothing runs until app.exec() starts the event loop.
    void start() { timer.start(300); }

private:
    // While a step is inside a nested event loop, such as a modal dialog's or a message box's, the
    // timer keeps firing. The running flag makes those ticks return at once, so a step never runs
    // inside itself and next never moves twice. After the last step the timer stops and the event
    // loop exits with 0, which app.exec() returns.
    void tick()
    {
        if (running)
            return;
        if (next >= steps.size()) {
            timer.stop();
            QApplication::exit(0);
            return;
        }
        running = true;
        const bool done = steps[next]();
        running = false;
        if (done)
            ++next;
    }

    QString out;
    std::vector<std::function<bool()>> steps;
    // Index of the step to run. It moves on only when that step returns true.
    size_t next = 0;
    bool running = false;
    QTimer timer;
};

// Returns the first visible top-level widget of type T the list yields, with objectName equal to
// name when one is given, or nullptr if there is none. Check steps poll it until a window appears
// or is gone.
template <class T>
T *shown(const char *name = nullptr)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        T *t = qobject_cast<T *>(w);
        if (t && t->isVisible() && (!name || t->objectName() == QLatin1String(name)))
            return t;
    }
    return nullptr;
}

QMessageBox *box()
{
    return shown<QMessageBox>();
}

// Three steps: wait for any visible message box, take a shot unless shotname is empty, then click
// the first button with the given role, or the box's first button if none has that role.
void answer(Script &s, const QString &shotname, QMessageBox::ButtonRole role = QMessageBox::AcceptRole)
{
    s.step([] { return box() != nullptr; });
    if (!shotname.isEmpty())
        s.shot(shotname);
    s.step([role] {
        QMessageBox *b = box();
        for (QAbstractButton *button : b->buttons())
            if (b->buttonRole(button) == role) {
                button->click();
                return true;
            }
        b->buttons().first()->click();
        return true;
    });
}

// Fills the fields by object name, then posts the click because logging in can open a modal box.
// It waits two ticks before the shot.
void login(Script &s, Loginpage *page, const QString &name, const QString &password, const QString &shotname)
{
    s.step([page, name, password] {
        page->findChild<QLineEdit *>("usernamefield")->setText(name);
        page->findChild<QLineEdit *>("passwordfield")->setText(password);
        return true;
    });
    s.post([page] { page->findChild<QPushButton *>("loginbutton")->click(); });
    s.pause(2);
    s.shot(shotname);
}

} // namespace

// Checks the arguments, reads the deployment and publishes its settings, shows the log-in window,
// then queues one scenario's steps and starts the script. It returns 2 for a usage error or an
// unknown scenario and 1 when the deployment cannot be read.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: window-harness <installation folder> <about|preferences|reset|appreset|busy|busy-chinese|server|thumbnails|unfinished|unfinished-chinese> <output folder>\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString scenario = QString::fromLocal8Bit(argv[2]);
    const QString out = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();
    // Creates the output folder with any missing parents. The result is not checked.
    QDir().mkpath(out);
    DeploymentValues values;
    QString error;
    // The server scenario talks to the server the deployment names, as the
    // program does: trusting the CA the deployment file adds.
    if (!appsettings::readDeployment(dir, &values, &error) || !appsettings::trustDeploymentCa(values, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    appsettings::publishSettings(dir, values);
    // Otherwise closing the last dialog or work window between steps could end the event loop
    // before the script has finished. The script quits the application itself once its steps are
    // done.
    QApplication::setQuitOnLastWindowClosed(false);

    Script s(out);
    Loginpage page;
    page.move(20, 20);
    page.show();
    // Every scenario starts by waiting two ticks so the log-in window is on screen first.
    s.pause(2);

    const QString user = QStringLiteral("trainee");
    if (scenario == QLatin1String("about")) {
        // Each entry pairs an object name under the log-in window with a shot name. The object is
        // tried first as an action and then as a push button, and each opens a dialog named
        // "about" that its "pushButton" closes.
        const char *const entries[][2] = {
            {"actionAbout_KESTA_2", "about-kesta"}, {"actionAbout_QT_2", "about-qt"},
            {"actionLogging_On", "help-logging-on"}, {"actionFAQ_Upload_Data", "help-upload-data"},
            {"actionEULA", "reference-eula"}, {"actionInstallation_Guide", "reference-installation"},
            {"actionUser_Guide_Logging_In", "reference-logging-in"},
            {"actionUser_Guide_Get_Updates", "reference-get-updates"},
            {"pushButton_3", "logo-partner"}, {"pushButton_4", "logo-maker"}};
        for (const auto &e : entries) {
            const QString object = QLatin1String(e[0]);
            // object is captured by value because e refers into the loop. page is captured by
            // reference and lives until main returns.
            s.post([&page, object] {
                if (QAction *a = page.findChild<QAction *>(object))
                    a->trigger();
                else
                    page.findChild<QPushButton *>(object)->click();
            });
            s.step([] { return shown<QDialog>("about") != nullptr; });
            s.shot(QLatin1String(e[1]));
            s.step([] {
                shown<QDialog>("about")->findChild<QPushButton *>("pushButton")->click();
                return true;
            });
        }
        // Created now but shown only by its step. It is parented to page so it is deleted with it,
        // and Qt::Dialog gives it a window of its own despite the parent.
        auto *h = new help(&page);
        h->setWindowFlags(Qt::Dialog);
        s.step([h] {
            h->show();
            return true;
        });
        s.shot(QStringLiteral("help-window"));
    } else if (scenario == QLatin1String("preferences")) {
        // A plain main window carrying the preferences dialogs. It is parented to the log-in page,
        // but Qt::Window makes it a separate top-level window.
        auto *window = new QMainWindow(&page);
        window->setWindowFlags(Qt::Window);
        window->setWindowTitle(QStringLiteral("Work window"));
        window->setGeometry(760, 20, 700, 600);
        auto *dialogs = new workwindowdialogs(window);
        s.step([window] {
            // Chosen as the user would in the preferences window itself.
            dbclass(window).setdisplaylanguage(QStringLiteral("China"));
            window->show();
            return true;
        });
        s.step([dialogs] {
            dialogs->openpreferences(QStringLiteral("Preferences"));
            return true;
        });
        s.pause(2);
        s.shot(QStringLiteral("preferences-chinese"));
        s.step([dialogs] {
            dialogs->openpreferences(QStringLiteral("Settings"));
            return true;
        });
        s.pause(2);
        s.shot(QStringLiteral("settings-chinese"));
        s.step([dialogs] {
            // A non-Latin character is typed into fnamefield so the saved settings hold one.
            dialogs->preferences()->findChild<QLineEdit *>("fnamefield")->setText(QStringLiteral("美"));
            return true;
        });
        s.post([dialogs] { dialogs->preferences()->findChild<QPushButton *>("gobutton")->click(); });
        answer(s, QStringLiteral("settings-chinese-saved"));
        s.step([dialogs, window] {
            dialogs->closeboth();
            // The display language is cleared again once both dialogs are closed.
            dbclass(window).setdisplaylanguage(QString());
            return true;
        });
    } else if (scenario == QLatin1String("reset")) {
        // The click is posted because the reset dialog is modal. Later steps find the dialog by
        // its object name.
        s.post([&page] { page.findChild<QPushButton *>("resetpasswordbutton")->click(); });
        s.step([] { return shown<QDialog>("resetlogindetails") != nullptr; });
        s.step([user] {
            QDialog *d = shown<QDialog>("resetlogindetails");
            d->findChild<QLineEdit *>("usernamefield")->setText(user);
            return true;
        });
        s.shot(QStringLiteral("reset-step1"));
        // The click and the new password are done in the same tick, so the second stage's field is
        // filled without waiting.
        s.step([] {
            shown<QDialog>("resetlogindetails")->findChild<QPushButton *>("continuebutton")->click();
            shown<QDialog>("resetlogindetails")->findChild<QLineEdit *>("passwordfield")->setText(QStringLiteral("new-password-1"));
            return true;
        });
        s.shot(QStringLiteral("reset-step2"));
        // Posted because confirming shows a message box, which answer() then shots and dismisses.
        s.post([] { shown<QDialog>("resetlogindetails")->findChild<QPushButton *>("continuebutton2")->click(); });
        answer(s, QStringLiteral("reset-changed"));
        s.pause(2);
        login(s, &page, user, QStringLiteral("new-password-1"), QStringLiteral("reset-login-new-password"));
    } else if (scenario == QLatin1String("appreset")) {
        s.post([&page] { page.findChild<QPushButton *>("resetpasswordbutton")->click(); });
        s.step([] { return shown<QDialog>("resetlogindetails") != nullptr; });
        s.post([] { shown<QDialog>("resetlogindetails")->findChild<QPushButton *>("resetapplicationbutton")->click(); });
        // The confirmation question is answered with its Yes button.
        answer(s, QStringLiteral("appreset-confirm"), QMessageBox::YesRole);
        s.pause(2);
        s.shot(QStringLiteral("appreset-registration"));
        s.step([&page] {
            page.findChild<QLineEdit *>("registerusernamefield")->setText(QStringLiteral("new.trainee"));
            page.findChild<QLineEdit *>("registerpasswordfield")->setText(QStringLiteral("fresh-start"));
            page.findChild<QLineEdit *>("registerrepeatfield")->setText(QStringLiteral("fresh-start"));
            return true;
        });
        s.shot(QStringLiteral("appreset-registration-filled"));
        s.post([&page] { page.findChild<QPushButton *>("registerbutton")->click(); });
        answer(s, QStringLiteral("appreset-registered"));
        s.pause(2);
        s.shot(QStringLiteral("appreset-login-panel"));
        login(s, &page, QStringLiteral("new.trainee"), QStringLiteral("fresh-start"), QStringLiteral("appreset-logged-in"));
    } else if (scenario == QLatin1String("busy") || scenario == QLatin1String("busy-chinese")) {
        if (scenario == QLatin1String("busy-chinese"))
            s.post([&page] { page.findChild<QPushButton *>("chineselanguagebutton")->click(); });
        // When posted, the Chinese button's click runs before the login's steps fill the fields.
        login(s, &page, user, QString::fromLatin1(installation::samplePassword), QStringLiteral("busy-logged-in"));
        // Another program's lock, as a second connection holds it.
        auto holder = std::make_shared<QSqlDatabase>(
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other program")));
        // Retried each tick until the file opens and the exclusive transaction is taken. In
        // SQLite, BEGIN EXCLUSIVE keeps other connections from reading or writing until the
        // ROLLBACK below.
        s.step([holder] {
            holder->setDatabaseName(appsettings::text("dbpathmain"));
            return holder->open() && QSqlQuery(*holder).exec(QStringLiteral("BEGIN EXCLUSIVE"));
        });
        s.post([&page] { page.findChild<QPushButton *>("launchDrButton")->click(); });
        // The launch is expected to report the locked database in a message box.
        answer(s, QStringLiteral("busy-message"));
        s.pause(2);
        s.shot(QStringLiteral("busy-login-after"));
        // Releases the lock, retrying until ROLLBACK succeeds. The next launch should then open
        // the work window named "treatmentmw".
        s.step([holder] { return QSqlQuery(*holder).exec(QStringLiteral("ROLLBACK")); });
        s.post([&page] { page.findChild<QPushButton *>("launchDrButton")->click(); });
        s.step([] { return shown<QMainWindow>("treatmentmw") != nullptr; });
        s.pause(3);
        s.shot(QStringLiteral("busy-free-work-window"));
        s.step([holder] {
            holder->close();
            return true;
        });
    } else if (scenario == QLatin1String("thumbnails")) {
        // Plans of the sample installation that are under treatment.
        const struct { const char *track; int plan; const char *button; } tracks[] = {
            {"DR", 2, "launchDrButton"}, {"ROP", 7, "launchRopButton"}};
        login(s, &page, user, QString::fromLatin1(installation::samplePassword), QStringLiteral("thumbnails-logged-in"));
        // Each track runs in English (an empty language) and then in Chinese, giving shot names
        // such as "thumbnails-DR-english-page" and "thumbnails-ROP-chinese-back".
        for (const auto &t : tracks) {
            for (const QString &language : {QString(), QStringLiteral("China")}) {
                const QString name = QStringLiteral("thumbnails-%1-%2")
                                         .arg(QLatin1String(t.track), language.isEmpty() ? QStringLiteral("english")
                                                                                          : QStringLiteral("chinese"));
                const QString track = QLatin1String(t.track);
                const int plan = t.plan;
                // The language is set before the launch button is clicked. opentabs is emptied and
                // given one row, such as (2, 'DR'); the comma expression binds both values and
                // then executes. The step repeats until every query succeeds.
                s.step([track, plan, language] {
                    qApp->setProperty("displaylanguage", language);
                    QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
                    return q.exec(QStringLiteral("delete from opentabs")) && q.prepare(QStringLiteral("insert into opentabs values (?,?)"))
                           && (q.addBindValue(plan), q.addBindValue(track), q.exec());
                });
                const char *button = t.button;
                s.post([&page, button] { page.findChild<QPushButton *>(button)->click(); });
                s.step([] { return shown<QMainWindow>("treatmentmw") != nullptr; });
                // The continue button is clicked only when the window has one.
                s.post([] {
                    if (auto *b = shown<QMainWindow>("treatmentmw")->findChild<QPushButton *>("continuetreatmentbutton"))
                        b->click();
                });
                s.pause(2);
                s.shot(name + QStringLiteral("-page"));
                s.post([] { shown<QMainWindow>("treatmentmw")->findChild<QPushButton *>("im1thumbnail")->click(); });
                s.pause(4);
                s.shot(name + QStringLiteral("-image"));
                // Brings the work window back to the front for the "-back" shot.
                s.post([] {
                    QMainWindow *work = shown<QMainWindow>("treatmentmw");
                    work->raise();
                    work->activateWindow();
                });
                s.pause(2);
                s.shot(name + QStringLiteral("-back"));
                // The next pass waits until this window is gone, so shown() cannot find the old
                // one when the next launch's window is checked for.
                s.post([] { shown<QMainWindow>("treatmentmw")->close(); });
                s.step([] { return shown<QMainWindow>("treatmentmw") == nullptr; });
            }
        }
    } else if (scenario == QLatin1String("unfinished") || scenario == QLatin1String("unfinished-chinese")) {
        // Shots are named after the scenario, e.g. "unfinished-chinese-page".
        const QString name = scenario;
        if (scenario == QLatin1String("unfinished-chinese"))
            s.post([&page] { page.findChild<QPushButton *>("chineselanguagebutton")->click(); });
        login(s, &page, user, QString::fromLatin1(installation::samplePassword), name + QStringLiteral("-logged-in"));
        // Points the DR launch at plan 1 by emptying opentabs and inserting one row.
        s.step([] {
            QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
            return q.exec(QStringLiteral("delete from opentabs")) && q.exec(QStringLiteral("insert into opentabs values (1,'DR')"));
        });
        s.post([&page] { page.findChild<QPushButton *>("launchDrButton")->click(); });
        s.step([] { return shown<QMainWindow>("treatmentmw") != nullptr; });
        s.pause(2);
        s.shot(name + QStringLiteral("-page"));
        // Each choice as the page's list reports a user's: by the entry's id,
        // or by the number it shows.
        const auto choose = [&s](const char *list, bool byId, int wanted) {
            s.step([list, byId, wanted] {
                auto *box = shown<QMainWindow>("treatmentmw")->findChild<QComboBox *>(QLatin1String(list));
                for (int i = 0; i < box->count(); ++i) {
                    const bool match = byId ? box->itemData(i).toInt() == wanted
                                            : box->itemText(i).section(QLatin1Char(' '), 0, 0) == QString::number(wanted);
                    if (match) {
                        box->setCurrentIndex(i);
                        return QMetaObject::invokeMethod(box, "activated", Q_ARG(int, i));
                    }
                }
                std::fprintf(stderr, "window-harness: %s offers no %d\n", list, wanted);
                return true;
            });
        };
        const auto type = [&s](const char *field, int value) {
            s.step([field, value] {
                shown<QMainWindow>("treatmentmw")->findChild<QLineEdit *>(QLatin1String(field))->setText(QString::number(value));
                return true;
            });
        };
        // Each choice and each typed value takes one tick, in this order.
        choose("selectlens", true, 12);
        choose("selectpattern", true, 3); // grid 3 x 3
        choose("selectspacing", true, 5);
        choose("selectsize", false, 200);
        type("selectpower", 250);
        choose("selectexposure", false, 100);
        type("selectnumburnsplanned", 500);
        type("selectnumsessions", 3);
        s.pause(1);
        s.shot(name + QStringLiteral("-ready"));
        s.post([] { shown<QMainWindow>("treatmentmw")->findChild<QPushButton *>("starttreatmentbutton")->click(); });
        // The start question is answered with its Yes button, and no shot is taken of it.
        answer(s, QString(), QMessageBox::YesRole);
        s.pause(2);
        s.shot(name + QStringLiteral("-treatment"));
        s.post([] { shown<QMainWindow>("treatmentmw")->findChild<QPushButton *>("im1thumbnail")->click(); });
        s.pause(4);
        s.shot(name + QStringLiteral("-image"));
        s.post([] { shown<QMainWindow>("treatmentmw")->close(); });
        s.step([] { return shown<QMainWindow>("treatmentmw") == nullptr; });
    } else if (scenario == QLatin1String("server")) {
        // Two passes, English (an empty language) then Chinese, with each shot name ending in
        // "english" or "chinese".
        for (const QString &language : {QString(), QStringLiteral("China")}) {
            const QString suffix = language.isEmpty() ? QStringLiteral("english") : QStringLiteral("chinese");
            s.step([language] {
                // The dialogs take the language when they are made.
                qApp->setProperty("displaylanguage", language);
                return true;
            });
            // Upload Data: the log-in stage, Go, then whatever the server made of it.
            s.post([&page] { page.findChild<QPushButton *>("synchfilesbutton")->click(); });
            s.step([] { return shown<QDialog>("synchfiles") != nullptr; });
            s.step([user] {
                QDialog *d = shown<QDialog>("synchfiles");
                d->findChild<QPushButton *>("uploaddataregistereduserbutton")->click();
                d->findChild<QLineEdit *>("usernamefield")->setText(user);
                d->findChild<QLineEdit *>("passwordfield")->setText(QStringLiteral("kesta-trainee"));
                return true;
            });
            // The label text is caught just before Go is clicked, so the next step can wait until
            // it changes or the close button shows.
            auto prompt = std::make_shared<QString>();
            s.step([prompt] {
                QDialog *d = shown<QDialog>("synchfiles");
                *prompt = d->findChild<QLabel *>("synchdetails1")->text();
                d->findChild<QPushButton *>("loginbutton")->click();
                return true;
            });
            s.step([prompt] {
                QDialog *d = shown<QDialog>("synchfiles");
                return d->findChild<QLabel *>("synchdetails1")->text() != *prompt
                       || d->findChild<QPushButton *>("closeButton")->isVisible();
            });
            s.pause(1);
            s.shot(QStringLiteral("upload-") + suffix);
            s.step([] {
                shown<QDialog>("synchfiles")->close();
                return true;
            });
            // Get Updates: Go, the list's messages, the end.
            s.post([&page] { page.findChild<QPushButton *>("getupdatesbutton")->click(); });
            s.step([] { return shown<QDialog>("getupdates") != nullptr; });
            // Caught just before Go is clicked, like the upload prompt. The wait step that follows
            // checks d for null because the dialog may already be gone.
            auto instructions = std::make_shared<QString>();
            s.step([user, instructions] {
                QDialog *d = shown<QDialog>("getupdates");
                d->findChild<QLineEdit *>("usernamefield")->setText(user);
                d->findChild<QLineEdit *>("passwordfield")->setText(QStringLiteral("kesta-trainee"));
                *instructions = d->findChild<QLabel *>("uploaddetails1")->text();
                return true;
            });
            s.post([] { shown<QDialog>("getupdates")->findChild<QPushButton *>("loginbutton")->click(); });
            s.step([instructions] {
                QDialog *d = shown<QDialog>("getupdates");
                // Waits until either a message box shows or the instructions label changes.
                return box() || (d && d->findChild<QLabel *>("uploaddetails1")->text() != *instructions);
            });
            s.pause(1);
            s.shot(QStringLiteral("updates-") + suffix);
            // Dismisses the box, if one is shown, with its first button.
            s.step([] {
                if (QMessageBox *b = box())
                    b->buttons().first()->click();
                return true;
            });
            s.pause(2);
            s.shot(QStringLiteral("updates-end-") + suffix);
            // Closes the dialog if it is still shown, so the next pass opens fresh dialogs in the
            // new language.
            s.step([] {
                if (QDialog *d = shown<QDialog>("getupdates"))
                    d->close();
                return true;
            });
        }
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", qPrintable(scenario));
        return 2;
    }
    // Started only after every step of the chosen scenario is queued.
    s.start();
    return app.exec();
}
