/*
 * Handles the two ways out of a forgotten log-in. The password path is a two-step form: groupbox1
 * takes the user name, and only when it equals the stored one does groupbox2 appear for the new
 * password, which is stored as a digest. The reset path asks for confirmation, then clears the
 * databases through resetdatabases on connections opened in the constructor. It then empties the
 * user files folder with emptyUserFilesFolder and emits reloadloginpage.
 */
#include "resetlogindetails.h"
#include "ui_resetlogindetails.h"

#include "appsettings.h"
#include "dbclass.h"
#include "windowtexts.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>

resetlogindetails::resetlogindetails(QWidget *parent)
    : QDialog(parent), ui(new Ui::resetlogindetails)
{
    ui->setupUi(this);
    mydb = new dbclass(this);
    // These flags replace all earlier ones, so the dialog has no frame or title bar of its own.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The user-name step needs room for its note and the reset button; a
    // fixed 150 would clip both, so the height follows the contents.
    const bool mac = appsettings::text("OS") == QLatin1String("mac");

    maindb = dbclass::openConnection(QStringLiteral("main"), "reset: main not open");
    demodb = dbclass::openConnection(QStringLiteral("democonnection"), "reset: demo not open");
    displaydb = dbclass::openConnection(QStringLiteral("displayconnection"), "reset: display not open");
    settingsdb = dbclass::openConnection(QStringLiteral("settingsconnection"), "reset: settings not open");
    mainreferencedb = dbclass::openConnection(QStringLiteral("mainreferenceconnection"), "reset: reference not open");

    ui->titlelabel->setText(mydb->getdisplaylabelbyid(37));
    ui->usernamelabel->setText(mydb->getdisplaylabelbyid(464));
    ui->passwordlabel->setText(mydb->getdisplaylabelbyid(465));
    ui->resetapplicationbutton->setText(mydb->getdisplaylabelbyid(471));
    ui->forgottenusernamedetails->setText(mydb->getdisplaylabelbyid(473));
    ui->continuebutton->setText(mydb->getdisplaylabelbyid(305));
    ui->continuebutton2->setText(mydb->getdisplaylabelbyid(305));
    ui->label_2->setText(mydb->getdisplaylabelbyid(475));
    setWindowTitle(appsettings::text("versionnumber") + QLatin1Char(' ') + mydb->getdisplaylabelbyid(37));
    ui->groupbox2->hide();
    ui->preflabel2->hide();
    if (mac)
        ui->forgottenusernamedetails->setStyleSheet(QStringLiteral("font-size:10pt;"));
    const int height = mac ? 350 : 150;
    // Minimum and maximum are set to the same value, which fixes the height: off the Mac a
    // contents hint of 220 gives 220, and a hint of 120 gives 150.
    setMinimumHeight(qMax(height, sizeHint().height()));
    setMaximumHeight(minimumHeight());
    // Enter in a field answers its step, as the Go buttons do.
    connect(ui->usernamefield, &QLineEdit::returnPressed, this, &resetlogindetails::on_continuebutton_clicked);
    connect(ui->passwordfield, &QLineEdit::returnPressed, this, &resetlogindetails::on_continuebutton2_clicked);
}

resetlogindetails::~resetlogindetails()
{
    delete ui;
}

void resetlogindetails::on_continuebutton_clicked()
{
    const QString typed = ui->usernamefield->text();
    if (typed.isEmpty()) {
        windowtexts::notice(this, QStringLiteral("<br>") + mydb->getdisplaylabelbyid(464));
    } else if (typed != mydb->getusername()) {
        windowtexts::notice(this, QStringLiteral("<BR>") + mydb->getdisplaylabelbyid(474));
    } else {
        ui->groupbox1->hide();
        ui->groupbox2->show();
        ui->passwordfield->setFocus();
        return;
    }
    ui->usernamefield->setFocus();
    ui->usernamefield->selectAll();
}

void resetlogindetails::on_continuebutton2_clicked()
{
    const QString password = ui->passwordfield->text();
    if (password.isEmpty()) {
        windowtexts::notice(this, QStringLiteral("<br>") + mydb->getdisplaylabelbyid(465));
        ui->passwordfield->setFocus();
        ui->passwordfield->selectAll();
        return;
    }
    // Only the digest of the new password is handed on for storage.
    if (!mydb->setpassword(dbclass::passworddigest(password))) {
        // The old password still works: say so rather than lock the user out.
        windowtexts::notice(this, QStringLiteral("<br>") + windowtexts::passwordnotchanged(mydb));
        ui->passwordfield->setFocus();
        ui->passwordfield->selectAll();
        return;
    }
    windowtexts::notice(this, QStringLiteral("<br>") + mydb->getdisplaylabelbyid(633));
    close();
}

void resetlogindetails::on_resetapplicationbutton_clicked()
{
    resetapplication();
}

bool resetlogindetails::resetdatabases()
{
    if (!maindb.transaction())
        return false;
    bool ok = true;
    {
        QSqlQuery q(maindb);
        // The user id is reset to "0" through a bound value; each later statement runs only while
        // all before it succeeded, so the first failure stops the rest.
        ok = q.prepare(QStringLiteral("update userdetails set userid=:value"));
        q.bindValue(QStringLiteral(":value"), QStringLiteral("0"));
        ok = ok && q.exec();
        for (const char *table : {"treatmentplans", "treatments", "actions", "annotations", "opentabs"})
            ok = ok && q.exec(QStringLiteral("delete from ") + QLatin1String(table));
    }
    if (!ok) {
        maindb.rollback();
        return false;
    }
    // The log-in pair is cleared in the same all-or-nothing way; the plans
    // are committed only when it can be.
    if (!settingsdb.transaction()) {
        maindb.rollback();
        return false;
    }
    {
        QSqlQuery q(settingsdb);
        ok = q.exec(QStringLiteral("update userdetails set username=Null,password=NULL"));
    }
    if (!ok) {
        settingsdb.rollback();
        maindb.rollback();
        return false;
    }
    if (!maindb.commit()) {
        settingsdb.rollback();
        maindb.rollback();
        return false;
    }
    return settingsdb.commit();
}

void resetlogindetails::resetapplication()
{
    QMessageBox confirm(QMessageBox::NoIcon, mydb->getdisplaylabelbyid(471), mydb->getdisplaylabelbyid(476));
    QPushButton *yes = confirm.addButton(mydb->getdisplaylabelbyid(379), QMessageBox::YesRole);
    QPushButton *no = confirm.addButton(mydb->getdisplaylabelbyid(83), QMessageBox::NoRole);
    confirm.setEscapeButton(no);
    confirm.exec();
    // Any answer but Yes, including Escape on No or closing the box, closes the dialog with
    // nothing changed.
    if (confirm.clickedButton() != yes) {
        close();
        return;
    }
    if (!resetdatabases()) {
        windowtexts::notice(this, QStringLiteral("<br>")
                                      + windowtexts::bytitle(mydb, "application_reset_failed",
                                                             "The application could not be reset. Nothing has been removed."));
        close();
        return;
    }
    // The files are removed only after the databases were reset; a failure here is reported but
    // still reloads the log-in page, since the log-in is already cleared.
    if (!emptyUserFilesFolder())
        windowtexts::notice(this, QStringLiteral("<br>")
                                      + windowtexts::bytitle(mydb, "user_files_not_removed",
                                                             "The plans and the login details were removed, but some "
                                                             "of your files could not be deleted."));
    emit reloadloginpage();
    close();
}

void resetlogindetails::on_closebutton_clicked()
{
    close();
}

bool emptyUserFilesFolder()
{
    const QString folder = appsettings::userFilesFolder();
    // An empty path gives false, so nothing is deleted in the current directory.
    if (folder.isEmpty())
        return false;
    const QFileInfo root(folder);
    if (root.isSymLink())
        return false; // never delete through a link to somewhere else
    if (!root.exists())
        return true;
    // A root that exists but is not a folder is left alone and counts as a failure.
    if (!root.isDir())
        return false;
    bool ok = true;
    // Hidden and system entries are listed too, so the folder can end up truly empty.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Each removal is called before the && with ok, so every entry is tried even after an earlier
    // one failed; ok only records that some removal failed.
    for (const QFileInfo &entry : entries) {
        // Links are removed as links; removeRecursively does not follow the
        // links it meets inside a folder either.
        if (entry.isDir() && !entry.isSymLink())
            ok = QDir(entry.filePath()).removeRecursively() && ok;
        else
            ok = QFile::remove(entry.filePath()) && ok;
    }
    return ok;
}
