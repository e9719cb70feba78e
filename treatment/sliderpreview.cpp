#include "sliderpreview.h"

#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <utility>

SliderPreview::SliderPreview(QObject *owner, const QVector<Row> &rows, std::function<void()> send)
    : rows(rows), adjusttimer(new QTimer(owner)), activeslider(rows.value(0).slider), send(std::move(send))
{
    QObject::connect(adjusttimer, &QTimer::timeout, owner, [this] { tick(); });
    // actionTriggered comes from the trainee's moves only, never from
    // setValue (the spin boxes, Reset), so what code sets is not sent back.
    for (const Row &row : rows)
        QObject::connect(row.slider, &QAbstractSlider::actionTriggered, owner, [this, row] { moved(row); });
    shown = values();
}

bool movedWithoutDrag(const QAbstractSlider *slider)
{
    return !slider->isSliderDown() && slider->sliderPosition() != slider->value();
}

// No position can equal the slider's maximum + 1, so the first change seen
// is only remembered, not sent.
void SliderPreview::watch(QSlider *slider, int value)
{
    activeslider = slider;
    lastvalue = value;
    prevvalue = slider->maximum() + 1;
    stepping = false;
    if (!adjusttimer->isActive())
        tickssincesent = 1;
    adjusttimer->start(timerinterval);
}

void SliderPreview::spinChanged(QSlider *slider, int value)
{
    // Set by its slider, which takes the value itself right after.
    if (following)
        return;
    slider->setValue(value);
    if (!adjusttimer->isActive())
        watch(slider, value);
}

// A drag released before the view caught up with it goes on being sent at
// the pace of the drag until the view shows where it ended.
void SliderPreview::stop()
{
    if (values() == shown) {
        adjusttimer->stop();
        stepping = false;
        return;
    }
    stepping = true;
    if (!adjusttimer->isActive())
        start();
}

void SliderPreview::finishEditing()
{
    adjusttimer->stop();
    stepping = false;
    sendNow();
}

void SliderPreview::tick()
{
    // Nothing is watched once the timer has stopped (a release, OK, Cancel).
    if (!adjusttimer->isActive())
        return;
    if (tickssincesent < 2)
        ++tickssincesent;
    if (stepping) {
        // One preview every second tick at most, as a drag has; the timer
        // stops only where the next preview would be allowed anyway.
        if (tickssincesent < 2)
            return;
        if (values() == shown) {
            adjusttimer->stop();
            stepping = false;
        } else {
            sendNow();
        }
        return;
    }
    if (!activeslider)
        return;
    const int v = activeslider->value();
    if (v == lastvalue)
        return;
    if (lastvalue != prevvalue) {
        lastvalue = v;
        prevvalue = v;
        return;
    }
    lastvalue = v;
    prevvalue = v + 1;
    sendNow();
}

void SliderPreview::settled()
{
    shown = values();
}

void SliderPreview::dialogDone(bool accepted)
{
    if (accepted)
        flush();
    else
        halt();
}

void SliderPreview::flush()
{
    halt();
    if (values() != shown)
        sendNow();
}

void SliderPreview::halt()
{
    adjusttimer->stop();
    stepping = false;
}

void SliderPreview::moved(const Row &row)
{
    QSlider *slider = row.slider;
    // A drag sets its spin box through sliderMoved and is watched by the timer.
    if (!movedWithoutDrag(slider))
        return;
    following = true;
    row.spin->setValue(slider->sliderPosition());
    following = false;
    stepping = true;
    if (!adjusttimer->isActive())
        start();
}

void SliderPreview::start()
{
    tickssincesent = 1;
    adjusttimer->start(timerinterval);
}

void SliderPreview::sendNow()
{
    shown = values();
    tickssincesent = 0;
    send();
}

QVector<int> SliderPreview::values() const
{
    QVector<int> v;
    v.reserve(rows.size());
    for (const Row &row : rows)
        v << row.slider->value();
    return v;
}
