// The baseline: a bare Qt widget program showing one label of the given size,
// quitting as soon as it has painted once. Prints the steady clock at that
// first paint, in nanoseconds.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    if (argc < 3)
        return 2;
    QLabel label(QStringLiteral("KESTA"));
    label.resize(atoi(argv[1]), atoi(argv[2]));
    struct FirstPaint : QObject
    {
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            // Timed once the whole paint is done, at the next turn of the event loop.
            if (event->type() == QEvent::Paint && !seen) {
                seen = true;
                QTimer::singleShot(0, qApp, [this] {
                    paintedAt = std::chrono::steady_clock::now().time_since_epoch().count();
                    QCoreApplication::quit();
                });
            }
            return QObject::eventFilter(watched, event);
        }
        bool seen = false;
        long long paintedAt = 0;
    } watcher;
    label.installEventFilter(&watcher);
    label.show();
    const int code = a.exec();
    std::printf("%lld\n", watcher.paintedAt);
    return code;
}
