/*
 * Keeps at most one current information page and one current preferences window per work window.
 * Each open call first closes both, creates the new dialog as a child of the window, passes its
 * key through sendinfokey and shows it with open(), so the call returns without waiting. The
 * QPointer members become null on their own if a dialog is deleted, so information() and
 * preferences() do not return a dangling pointer.
 */
#include "workwindowdialogs.h"

#include "about.h"
#include "preferencesandsettings.h"

#include <QMetaObject>
#include <QWidget>

void sendinfokey(QObject *opener, QObject *dialog, const QString &key)
{
    // indexOfSignal takes the normalized signature. A null opener also takes the direct setinfo
    // path.
    const bool hassignal = opener && opener->metaObject()->indexOfSignal("sendinfo(QString)") >= 0;
    if (!hassignal) {
        QMetaObject::invokeMethod(dialog, "setinfo", Qt::DirectConnection, Q_ARG(QString, key));
        return;
    }
    const QMetaObject::Connection c =
        QObject::connect(opener, SIGNAL(sendinfo(QString)), dialog, SLOT(setinfo(QString)));
    QMetaObject::invokeMethod(opener, "sendinfo", Qt::DirectConnection, Q_ARG(QString, key));
    // The connection is dropped at once, so later sendinfo emissions from the opener do not reach
    // this dialog.
    QObject::disconnect(c);
}

workwindowdialogs::workwindowdialogs(QWidget *window)
    : window(window)
{
}

about *workwindowdialogs::information() const
{
    return currentabout;
}

preferencesandsettings *workwindowdialogs::preferences() const
{
    return currentpreferences;
}

void workwindowdialogs::closeboth()
{
    if (currentabout)
        currentabout->close();
    currentabout = nullptr;
    if (currentpreferences)
        currentpreferences->close();
    currentpreferences = nullptr;
}

about *workwindowdialogs::openinformation(const QString &key)
{
    closeboth();
    currentabout = new about(window);
    sendinfokey(window, currentabout, key);
    currentabout->open();
    return currentabout;
}

preferencesandsettings *workwindowdialogs::openpreferences(const QString &mode)
{
    closeboth();
    currentpreferences = new preferencesandsettings(window);
    sendinfokey(window, currentpreferences, mode);
    currentpreferences->open();
    return currentpreferences;
}
