#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>

// Runs a page's slot from a work window's menu entry: connects the window's
// argument-less signal (SIGNAL(name())) to the page's slot (SLOT(...)),
// emits it and disconnects again, so one trigger runs the slot exactly once
// however often the entry was used before. False when the signal or slot
// does not exist.
inline bool forwardtopage(QObject *window, const char *signal, QObject *page, const char *slot)
{
    QByteArray name(signal + 1); // past the SIGNAL() code
    name.chop(2);                // "()"
    if (!QObject::connect(window, signal, page, slot))
        return false;
    const bool emitted = QMetaObject::invokeMethod(window, name.constData(), Qt::DirectConnection);
    QObject::disconnect(window, signal, page, slot);
    return emitted;
}
