// Starts like the program: deployment file, settings, log-in window; quits as
// soon as the window has painted once. Prints the window's size and the
// steady clock at that first paint, in nanoseconds. The installation folder is
// the first argument.
#include "Loginpage.h"
#include "appsettings.h"

#include <QApplication>
#include <QFont>
#include <QTextStream>
#include <QTimer>

#include <chrono>

namespace {
// Quits after the first paint of the watched window.
class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            // Timed once the whole paint is done, at the next turn of the event loop.
            QTimer::singleShot(0, qApp, [this] {
                paintedAt = std::chrono::steady_clock::now().time_since_epoch().count();
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }
    bool seen = false;
    long long paintedAt = 0;
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("KESTA"));
    if (argc < 2)
        return 2;
    const QString installDir = QString::fromLocal8Bit(argv[1]);
    DeploymentValues values;
    QString error;
    if (!appsettings::readDeployment(installDir, &values, &error)) {
        QTextStream(stderr) << error << '\n';
        return 1;
    }
    appsettings::publishSettings(installDir, values);
    QFont font(QStringLiteral("arial")); // as the program does
    font.setPixelSize(12);
    QApplication::setFont(font);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Loginpage w(nullptr);
    FirstPaint watcher;
    w.installEventFilter(&watcher);
    w.show();
    a.exec();
    QTextStream(stdout) << w.width() << ' ' << w.height() << ' ' << watcher.paintedAt << '\n';
    return watcher.seen && w.connectionsOpen() ? 0 : 1;
}
