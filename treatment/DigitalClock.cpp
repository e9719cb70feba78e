/*
 * A one-second timer calls showTime, which displays clockText of the current time.
 */
#include "DigitalClock.h"

#include <QTime>
#include <QTimer>

DigitalClock::DigitalClock(QWidget *parent)
    : QLCDNumber(parent)
{
    setSegmentStyle(QLCDNumber::Filled);
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &DigitalClock::showTime);
    timer->start(1000);
    showTime();
}

QString DigitalClock::clockText(const QTime &time)
{
    QString text = time.toString(QStringLiteral("hh:mm"));
    // Index 2 is the colon: at 09:41:06 the seconds are even, so this shows "09 41".
    if (time.second() % 2 == 0)
        text[2] = QLatin1Char(' ');
    return text;
}

void DigitalClock::showTime()
{
    display(clockText(QTime::currentTime()));
}
