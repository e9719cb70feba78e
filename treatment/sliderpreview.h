#pragma once

#include <functional>

class QObject;
class QSlider;
class QTimer;

// The preview timer of the image adjustment dialogs. While one of their
// sliders is dragged or a spin box typed in, a 100 ms timer watches that
// slider and sends a preview on every second tick that finds its value
// changed (at most one every 200 ms); the first change seen is only
// remembered.
class SliderPreview
{
public:
    // first is the slider watched until watch() names another; the timer
    // is a child of owner.
    SliderPreview(QObject *owner, QSlider *first, std::function<void()> send);

    // Starts watching slider, now at value.
    void watch(QSlider *slider, int value);
    // A spin box moved slider to value: watches it unless already watching.
    void spinChanged(QSlider *slider, int value);
    // The slider was released.
    void stop();
    // Typing in a spin box finished: the preview is sent at once.
    void finishEditing();
    // One tick of the timer.
    void tick();

private:
    QTimer *adjusttimer;
    QSlider *activeslider;
    std::function<void()> send;
    int lastvalue = 0;
    int prevvalue = 0;
    int timerinterval = 100;
};
