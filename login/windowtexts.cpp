/*
 * Supplies display texts with built-in English fallbacks, plus a plain notice box, for the log-in
 * window's small dialogs; both failure texts go through bytitle.
 */
#include "windowtexts.h"

#include "dbclass.h"

#include <QMessageBox>

namespace windowtexts {

QString bytitle(dbclass *db, const char *title, const char *english)
{
    const QString text = db ? db->getdisplaylabelbytitle(QLatin1String(title)) : QString();
    // An empty text counts as missing. With a null db, or no row titled details_not_saved, the
    // English sentence is returned.
    return text.isEmpty() ? QString::fromUtf8(english) : text;
}

void notice(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Information, QString(), text, QMessageBox::Ok, parent);
    box.exec();
}

QString detailsnotsaved(dbclass *db)
{
    return bytitle(db, "details_not_saved", "Your details could not be saved. Nothing has been changed.");
}

QString passwordnotchanged(dbclass *db)
{
    return bytitle(db, "password_not_changed", "Your password could not be changed. Your old password still applies.");
}

} // namespace windowtexts
