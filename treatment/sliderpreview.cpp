#include "sliderpreview.h"

#include <QSlider>
#include <QTimer>

#include <utility>

SliderPreview::SliderPreview(QObject *owner, QSlider *first, std::function<void()> send)
    : adjusttimer(new QTimer(owner)), activeslider(first), send(std::move(send))
{
    QObject::connect(adjusttimer, &QTimer::timeout, owner, [this] { tick(); });
}

// No position can equal the slider's maximum + 1, so the first change seen
// is only remembered, not sent.
void SliderPreview::watch(QSlider *slider, int value)
{
    activeslider = slider;
    lastvalue = value;
    prevvalue = slider->maximum() + 1;
    adjusttimer->start(timerinterval);
}

void SliderPreview::spinChanged(QSlider *slider, int value)
{
    slider->setValue(value);
    if (!adjusttimer->isActive())
        watch(slider, value);
}

void SliderPreview::stop()
{
    adjusttimer->stop();
}

void SliderPreview::finishEditing()
{
    adjusttimer->stop();
    send();
}

void SliderPreview::tick()
{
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
    send();
}
