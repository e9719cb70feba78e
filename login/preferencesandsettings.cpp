/*
 * Drives the preferences dialog in one of three modes, chosen by the key given to setinfo and kept
 * in infomode: 1 is the language, 2 the names and e-mail, and 3 those plus the log-in pair, with 0
 * until a known key arrives. The Go button reads infomode to decide its work. In mode 1 it
 * announces and stores the language. In modes 2 and 3 it checks the fields and hands them to
 * storedetails, which encrypts them and writes them between a transaction and its commit on the
 * settings connection.
 */
#include "preferencesandsettings.h"
#include "ui_preferencesandsettings.h"

#include "appsettings.h"
#include "cryptofunctions.h"
#include "dbclass.h"
#include "windowtexts.h"

#include <QDebug>
#include <QSqlDatabase>

preferencesandsettings::preferencesandsettings(QWidget *parent)
    : QDialog(parent), ui(new Ui::preferencesandsettings)
{
    ui->setupUi(this);
    mydb = new dbclass(this);
    // With mode 0 the Go button does nothing, so a dialog that never received a known key cannot
    // store anything.
    infomode = 0;
    ui->gobutton->setText(mydb->getdisplaylabelbyid(305));
    ui->cancelbutton->setText(mydb->getdisplaylabelbyid(83));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

preferencesandsettings::~preferencesandsettings()
{
    delete ui;
}

void preferencesandsettings::setinfo(QString infotype)
{
    // An empty stored language means English and any other value selects the Chinese button,
    // matching the empty value or "China" that the Go button writes.
    const bool english = appsettings::text("displaylanguage").isEmpty();
    ui->langenglish->setChecked(english);
    ui->langchinese->setChecked(!english);

    const QString version = appsettings::text("versionnumber") + QLatin1Char(' ');
    if (infotype == QLatin1String("Preferences")) {
        infomode = 1;
        setWindowTitle(version + mydb->getdisplaylabelbyid(513));
        ui->titlelabel->hide();
        ui->iconlabel->hide();
        ui->preflabel->hide();
        ui->settingsgroupbox->hide();
        ui->preferencesgroupbox->show();
        ui->preferencesgroupbox->setTitle(mydb->getdisplaylabelbyid(604));
        ui->langenglish->setText(mydb->getdisplaylabelbyid(619));
        ui->langchinese->setText(mydb->getdisplaylabelbyid(620));
        // The group box's title sits above its frame, and the Chinese flag
        // row needs its full height: 100 would clip them.
        setMaximumHeight(200);
        adjustSize();
        return;
    }
    const bool settings = infotype == QLatin1String("Settings");
    // An unknown key returns here with only the language buttons set and infomode left as it was.
    if (!settings && infotype != QLatin1String("PersonalDetails"))
        return;
    infomode = settings ? 2 : 3;
    setWindowTitle(version + mydb->getdisplaylabelbyid(514));
    ui->titlelabel->setText(mydb->getdisplaylabelbyid(514));
    ui->titlelabel->show();
    ui->iconlabel->show();
    ui->preflabel->hide();
    ui->settingsgroupbox->show();
    ui->preferencesgroupbox->hide();
    ui->fnamelabel->setText(mydb->getdisplaylabelbyid(78));
    ui->snamelabel->setText(mydb->getdisplaylabelbyid(79));
    ui->emaillabel->setText(mydb->getdisplaylabelbyid(80));
    ui->usernamelabel->setText(mydb->getdisplaylabelbyid(34));
    ui->passwordlabel->setText(mydb->getdisplaylabelbyid(35));
    ui->fnamefield->setText(mydb->getuserdetail(QStringLiteral("fname")));
    ui->snamefield->setText(mydb->getuserdetail(QStringLiteral("sname")));
    ui->emailfield->setText(mydb->getuserdetail(QStringLiteral("email")));
    // "Settings" shows and stores only the names and the e-mail; the log-in
    // pair is changed in the personal details mode, where the password must
    // always be typed again (a stored digest cannot be shown).
    ui->usernamelabel->setVisible(!settings);
    ui->usernamefield->setVisible(!settings);
    ui->passwordlabel->setVisible(!settings);
    ui->passwordfield->setVisible(!settings);
    if (settings) {
        qDebug() << "Settings here";
    } else {
        ui->usernamefield->setText(mydb->getuserdetail(QStringLiteral("username")));
        ui->passwordfield->clear();
    }
}

bool preferencesandsettings::storedetails(bool withlogin)
{
    // Each detail is encrypted before anything else happens, so a failed encryption returns before
    // any transaction is opened.
    const QString fname = encryptstring(ui->fnamefield->text());
    const QString sname = encryptstring(ui->snamefield->text());
    const QString email = encryptstring(ui->emailfield->text());
    // An empty ciphertext means the encryption failed: never store a detail
    // in any form but encrypted.
    if (fname.isEmpty() || sname.isEmpty() || email.isEmpty())
        return false;

    QSqlDatabase settings = QSqlDatabase::database(QStringLiteral("settingsconnection"), false);
    // Every write below runs between this transaction and the commit; a write reporting failure,
    // or a failed commit, rolls the connection back and gives false.
    if (!settings.transaction())
        return false;
    bool ok = mydb->setpersonaldetails(fname, sname);
    ok = ok && mydb->setemail(email);
    if (withlogin)
        ok = ok && mydb->setusernameandpassword(ui->usernamefield->text(),
                                                dbclass::passworddigest(ui->passwordfield->text()));
    if (ok && settings.commit())
        return true;
    settings.rollback();
    return false;
}

void preferencesandsettings::on_gobutton_clicked()
{
    if (infomode == 1) {
        const QString language = ui->langenglish->isChecked() ? QString() : QStringLiteral("China");
        emit updatethisdisplaylanguage(language);
        mydb->setdisplaylanguage(language);
        close();
        return;
    }
    if (infomode != 2 && infomode != 3)
        return;
    const bool withlogin = infomode == 3;
    // The e-mail is required in both modes, the user name and password only in mode 3; empty first
    // names or surnames pass this check.
    if ((withlogin && (ui->usernamefield->text().isEmpty() || ui->passwordfield->text().isEmpty()))
        || ui->emailfield->text().isEmpty()) {
        windowtexts::notice(this, mydb->getdisplaylabelbyid(609));
        return;
    }
    // A failed store leaves the dialog open with the fields as typed, so the user can try again;
    // success also keeps it open and only shows the saved notice.
    if (!storedetails(withlogin)) {
        windowtexts::notice(this, windowtexts::detailsnotsaved(mydb));
        return;
    }
    windowtexts::notice(this, mydb->getdisplaylabelbyid(607));
}

void preferencesandsettings::on_cancelbutton_clicked()
{
    close();
}
