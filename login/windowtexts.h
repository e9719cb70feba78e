#pragma once

#include <QString>

class dbclass;
class QWidget;

// Texts and notices shared by the log-in window's small dialogs.
namespace windowtexts {

// A display text found by its title. Installations made before the text was
// added do not hold it; they get the English wording given here.
QString bytitle(dbclass *db, const char *title, const char *english);

// The small dialogs' notice: an information box on parent with an empty
// title, the given rich text and an OK button; returns when it is closed.
void notice(QWidget *parent, const QString &text);

// Failure texts of the windows that store log-in and personal details.
QString detailsnotsaved(dbclass *db);
QString passwordnotchanged(dbclass *db);

} // namespace windowtexts
