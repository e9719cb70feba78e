// The baseline: a bare Qt widget program showing one label of the given size,
// quitting as soon as it has painted once.
#include <QApplication>
#include <QLabel>
#include <QTimer>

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
            if (event->type() == QEvent::Paint)
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return QObject::eventFilter(watched, event);
        }
    } watcher;
    label.installEventFilter(&watcher);
    label.show();
    return a.exec();
}
