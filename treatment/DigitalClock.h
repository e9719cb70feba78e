#pragma once

#include <QLCDNumber>

// A wall clock of the time of day, "hh:mm" on a seven-segment display, the
// colon blinking once a second.
class DigitalClock : public QLCDNumber
{
    Q_OBJECT
public:
    explicit DigitalClock(QWidget *parent = nullptr);

    // The text shown at that time: the colon blank on even seconds.
    static QString clockText(const QTime &time);

public slots:
    void showTime();
};
