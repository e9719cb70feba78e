#pragma once

#include <QVector>

#include <functional>

class QAbstractSlider;
class QObject;
class QSlider;
class QSpinBox;
class QTimer;

// The preview timer of the image adjustment dialogs. While one of their
// sliders is dragged or a spin box typed in, a 100 ms timer watches that
// slider and sends a preview on every second tick that finds its value
// changed (at most one every 200 ms); the first change seen is only
// remembered.
//
// A slider moved without a drag (a click on its groove, keys, the wheel)
// sets its spin box at once and is previewed by the same timer at the same
// pace: on the next tick, then on every second tick while it goes on moving.
// So is a drag released before the view showed where it ended: whatever the
// sliders show ends up shown, and OK applies it.
// Whether the move a slider's actionTriggered tells of is one without a drag
// (a click on its groove, a key, the wheel) that changes its value. The
// signal comes from the user's moves only, never from setValue, and before
// the value is taken: the new value is the slider's position.
bool movedWithoutDrag(const QAbstractSlider *slider);

class SliderPreview
{
public:
    struct Row
    {
        QSlider *slider;
        QSpinBox *spin;
    };

    // rows are the dialog's channels in the order send() reports them; the
    // first row's slider is watched until watch() names another. The timer
    // is a child of owner.
    SliderPreview(QObject *owner, const QVector<Row> &rows, std::function<void()> send);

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
    // The view shows the sliders as they stand (Reset put them all at 0).
    void settled();
    // The dialog ends. OK (accepted): the view is sent the sliders' values
    // unless it shows them already; Cancel: nothing more is sent.
    void dialogDone(bool accepted);

private:
    void flush();
    void halt();
    void moved(const Row &row);
    void start();
    void sendNow();
    QVector<int> values() const;

    QVector<Row> rows;
    QTimer *adjusttimer;
    QSlider *activeslider;
    std::function<void()> send;
    int lastvalue = 0;
    int prevvalue = 0;
    int timerinterval = 100;
    // The values the view was last sent, and the ticks since.
    QVector<int> shown;
    int tickssincesent = 0;
    // The timer runs for moves made without a drag, not for the watched slider.
    bool stepping = false;
    // A slider is setting its own spin box.
    bool following = false;
};
