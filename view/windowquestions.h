#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// The boxes a window asks or tells while it stands. Each runs modal in a loop
// of its own, in which a server's answer can close the window: a box of a
// closed window must not stay on screen, and its answer must not act on a
// window that is gone.
namespace windowquestions {

// Runs box modal for the window of owner (a widget in it, or the window).
// The box is closed unanswered when that window closes, and the window is not
// deleted while the box stands (its deletion waits until the box has gone).
// True when the answer stands: the window is still open. False when it
// closed meanwhile (or had closed already: the box is then not shown); the
// caller then does nothing.
bool ask(QDialog &box, QWidget *owner);

// A box that only tells: shown and closed as ask() does, with the
// parent, icon, title and text of QMessageBox's static functions.
void tell(QWidget *owner, QMessageBox::Icon icon, const QString &title, const QString &text);

// Told by a window as it closes: every box asked for it is closed
// unanswered. Shown again, it asks anew.
void windowClosed(QWidget *window);

} // namespace windowquestions
