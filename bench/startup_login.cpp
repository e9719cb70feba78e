// Starts like the program: deployment file, settings, log-in window; quits as
// soon as the window has painted once. Prints the window's size. The
// installation folder is the first argument.
#include "Loginpage.h"
#include "appsettings.h"

#include <QApplication>
#include <QFont>
#include <QTextStream>
#include <QTimer>

namespace {
// Quits after the first paint of the watched window.
class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }
    bool seen = false;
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
    QTextStream(stdout) << w.width() << ' ' << w.height() << '\n';
    return watcher.seen && w.connectionsOpen() ? 0 : 1;
}
