#include "windowquestions.h"

#include <QDialog>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace windowquestions {

namespace {

// Kept as a child of the window: the boxes that stand for it, and whether it
// has closed.
class Tracker : public QObject
{
public:
    explicit Tracker(QWidget *window) : QObject(window)
    {
        setObjectName(QLatin1String(name));
        window->installEventFilter(this);
    }

    static Tracker *of(QWidget *window)
    {
        if (auto *t = window->findChild<QObject *>(QLatin1String(name), Qt::FindDirectChildrenOnly))
            return static_cast<Tracker *>(t);
        return new Tracker(window);
    }

    QList<QPointer<QDialog>> standing;
    bool closed = false;
    bool deleteWhenAnswered = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent())
            return false;
        if (event->type() == QEvent::Show && !event->spontaneous())
            closed = false;
        // A box's loop is still on the stack: deleting the window (and the
        // box or the code that asked it) now would leave it to return into
        // freed memory. The deletion is asked again once it has returned.
        if (event->type() == QEvent::DeferredDelete && !standing.isEmpty()) {
            deleteWhenAnswered = true;
            return true;
        }
        return false;
    }

private:
    static constexpr const char *name = "kestaWindowQuestions";
};

} // namespace

bool ask(QDialog &box, QWidget *owner)
{
    QPointer<QWidget> window = owner ? owner->window() : nullptr;
    if (!window) {
        box.exec(); // no window to close under it
        return true;
    }
    QPointer<Tracker> tracker = Tracker::of(window);
    if (tracker->closed)
        return false;
    const QPointer<QDialog> guard(&box);
    tracker->standing << guard;
    box.exec();
    if (!tracker || !window)
        return false;
    tracker->standing.removeAll(guard);
    tracker->standing.removeAll(nullptr);
    const bool stands = !tracker->closed;
    if (tracker->standing.isEmpty() && tracker->deleteWhenAnswered) {
        tracker->deleteWhenAnswered = false;
        window->deleteLater();
    }
    return stands;
}

void tell(QWidget *owner, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    ask(box, owner);
}

void windowClosed(QWidget *window)
{
    Tracker *tracker = Tracker::of(window);
    tracker->closed = true;
    for (const QPointer<QDialog> &box : qAsConst(tracker->standing))
        if (box)
            box->reject();
}

} // namespace windowquestions
