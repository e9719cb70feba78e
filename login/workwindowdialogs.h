#pragma once

#include <QPointer>
#include <QString>

class QWidget;
class about;
class preferencesandsettings;

// The information page and the preferences window of one work window. Only
// the newest of each kind is current; opening either closes both current
// ones first. A work window holds one of these and calls it from its menu
// slots, e.g. dialogs.openinformation(QStringLiteral("AboutKESTA")).
class workwindowdialogs
{
public:
    explicit workwindowdialogs(QWidget *window);

    // Closes both current dialogs, creates the information page as a child
    // of the window, sends it the topic key ("AboutKESTA", "AboutQT", ...)
    // and shows it window-modal; returns at once.
    about *openinformation(const QString &key);
    // The same for the preferences window and a mode key ("Preferences",
    // "Settings" or "PersonalDetails").
    preferencesandsettings *openpreferences(const QString &mode);
    // Closes (hides) both current dialogs and forgets them.
    void closeboth();

    about *information() const;
    preferencesandsettings *preferences() const;

private:
    QWidget *window;
    QPointer<about> currentabout;
    QPointer<preferencesandsettings> currentpreferences;
};

// Sends a topic or mode key to a dialog just created: through the opener's
// signal sendinfo(QString), connected to the dialog's setinfo(QString) for
// this one emission, or straight to setinfo when the opener has no such
// signal.
void sendinfokey(QObject *opener, QObject *dialog, const QString &key);
