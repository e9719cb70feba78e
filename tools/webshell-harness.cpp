// webshell-harness: opens the online web shell on the server the deployment
// file names (or --maproot), so that its pages and the windows they open can
// be tried by hand, e.g. against kesta-standin.
#include "MainWindow.h"
#include "VexWebPage.h"
#include "appsettings.h"
#include "dbclass.h"
#include "workwindowlaunch.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>

#include <memory>

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

// Sets things up in a fixed order: the options, the deployment values and the CA they name, the
// published settings and the database connections, and only then the shell window. Each failure
// before the window exists prints one line to stderr and returns 1. Once the window is shown,
// app.exec() runs until the window closes or the until-told watch ends the process.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("KESTA"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Opens the online web shell of an installation."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("installation"),
                                 QStringLiteral("The installation folder (default: the executable's folder)."));
    QCommandLineOption maprootOption(QStringLiteral("maproot"),
                                     QStringLiteral("The server's root address instead of the deployment file's."),
                                     QStringLiteral("url"));
    QCommandLineOption clickOption(QStringLiteral("click"),
                                   QStringLiteral("Once the start page has loaded, click the link with this element id "
                                                  "(e.g. case1, newwin3, synch)."),
                                   QStringLiteral("id"));
    QCommandLineOption languageOption(QStringLiteral("language"),
                                      QStringLiteral("The display language: \"China\" for Chinese (default English)."),
                                      QStringLiteral("language"));
    QCommandLineOption toldOption(QStringLiteral("until-told"),
                                  QStringLiteral("Print the milliseconds from the shell's start until it tells that "
                                                 "a page or frame was not loaded (its box or its frame's text), and "
                                                 "what it says, then, on a line of its own, the CPU "
                                                 "milliseconds the process has used by then (\"cpu <ms>\"), "
                                                 "and quit."));
    QCommandLineOption directOption(QStringLiteral("direct"),
                                    QStringLiteral("Hand the web engine Qt's own reply instead of the program's relay, "
                                                   "to measure the relay's cost."));
    parser.addOption(maprootOption);
    parser.addOption(directOption);
    parser.addOption(toldOption);
    parser.addOption(clickOption);
    parser.addOption(languageOption);
    // process() handles --help and unknown options itself, printing and exiting, as
    // QCommandLineParser does.
    parser.process(app);

    // With no positional argument the folder comes from appsettings. Only the first positional
    // argument is used, and a relative path is made absolute against the current directory.
    const QString folder = parser.positionalArguments().isEmpty()
                               ? appsettings::installationFolder()
                               : QDir(parser.positionalArguments().first()).absolutePath();
    DeploymentValues values;
    QString error;
    // The CA is trusted only once the deployment has been read, and either failure leaves its
    // reason in error.
    if (!appsettings::readDeployment(folder, &values, &error) || !appsettings::trustDeploymentCa(values, &error)) {
        std::fprintf(stderr, "webshell-harness: %s\n", qPrintable(error));
        return 1;
    }
    if (parser.isSet(maprootOption)) {
        values.maproot = parser.value(maprootOption);
        if (!values.maproot.endsWith(QLatin1Char('/')))
            values.maproot += QLatin1Char('/');
    }
    // The shell is the online edition: its treatment windows save online.
    values.isonline = 1;
    // Published after the maproot and isonline overrides, so the published values carry both.
    appsettings::publishSettings(folder, values);
    if (parser.isSet(languageOption))
        app.setProperty("displaylanguage", parser.value(languageOption));
    app.setProperty("DRROP", QStringLiteral("DR"));
    if (!dbclass::registerConnections()) {
        std::fprintf(stderr, "webshell-harness: cannot open the databases of %s\n", qPrintable(folder));
        return 1;
    }

    // "Launch" links open the treatment work window with its plan page.
    MainWindow::setWorkWindowFactory([](QWidget *parent) -> QWidget * { return openworkwindow(1, parent); });
    // Set on the class before the shell window is built.
    if (parser.isSet(directOption))
        MainWindow::setRelayedReplies(false);
    // From before the shell asks for its start page.
    QElapsedTimer sinceStart;
    sinceStart.start();
    MainWindow shell;
    shell.resize(1100, 800);
    shell.show();
    // The connection handle lives in a shared_ptr so the lambda, copied into the connection before
    // *once is assigned, can still reach it and disconnect itself. Only the first finished load
    // triggers a click, and if that load fails a later one does not retry.
    if (parser.isSet(clickOption)) {
        const QString id = parser.value(clickOption);
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(shell.page(), &QWebPage::loadFinished, &shell, [&shell, id, once](bool ok) {
            QObject::disconnect(*once);
            // The id becomes a CSS id selector, so --click case1 looks for "#case1".
            QWebElement link = shell.page()->mainFrame()->findFirstElement(QLatin1Char('#') + id);
            if (!ok || link.isNull()) {
                std::fprintf(stderr, "webshell-harness: no link \"%s\" on the start page\n", qPrintable(id));
                return;
            }
            // Clicked through JavaScript so the page's own click handlers run as for a user's
            // click.
            link.evaluateJavaScript(QStringLiteral("this.click()"));
        });
    }
    // Declared outside the if so it lives as long as app.exec(). Without the option it is never
    // started.
    QTimer watch;
    if (parser.isSet(toldOption)) {
        // Polled from the event loop, as the user would see it: a frame the
        // main thread is stuck in tells nothing until it returns.
        QObject::connect(&watch, &QTimer::timeout, &shell, [&] {
            QString told;
            // If several message boxes are visible, the last one the list yields wins.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox *>(w) && w->isVisible())
                    told = static_cast<QMessageBox *>(w)->text();
            // Walks the frame tree breadth first: each visited frame's children are appended to
            // the list being walked, so nested frames are reached too. The walk is skipped when a
            // box has already told something, and it stops at the first frame whose text begins
            // "Page not loaded".
            QList<QWebFrame *> frames{shell.page()->mainFrame()};
            for (int i = 0; i < frames.size() && told.isEmpty(); ++i) {
                if (frames.at(i)->toPlainText().startsWith(QLatin1String("Page not loaded")))
                    told = frames.at(i)->toPlainText();
                frames += frames.at(i)->childFrames();
            }
            if (told.isEmpty())
                return;
            const long long ms = sinceStart.elapsed();
            // All threads, user and system: what the machine spent on it.
            rusage used{};
            getrusage(RUSAGE_SELF, &used);
            // Microseconds are summed before dividing, so carries between user and system time are
            // kept. For example, 1 s 600000 us of user time and 0 s 500000 us of system time give
            // 1000 + 1100000/1000 = 2100 ms.
            const long long cpuMs = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000LL
                                    + (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000;
            // The text is whitespace-collapsed and cut to 200 characters so it stays on one output
            // line, e.g. "told 1532 Page not loaded ..." followed by "cpu 2100".
            std::printf("told %lld %s\ncpu %lld\n", ms, qPrintable(told.simplified().left(200)), cpuMs);
            std::fflush(stdout);
            // At once, from inside a box's own loop too.
            std::_Exit(0);
        });
        watch.start(20);
    }
    return app.exec();
}
