#include "Loginpage.h"
#include "ui_Loginpage.h"

#include "appsettings.h"
#include "about.h"
#include "busywait.h"
#include "computercheck.h"
#include "dbclass.h"
#include "demomw.h"
#include "getupdates.h"
#include "menubarstyle.h"
#include "resetlogindetails.h"
#include "synchfiles.h"
#include "treatmentmw.h"
#include "windowtexts.h"
#include "workwindowlaunch.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <QWindow>

namespace {
// The texts the page shows at start and on every refresh: fetched in one
// statement instead of one per control.
const QVector<int> pagetextids = {1, 15, 23, 34, 35, 37, 324, 442, 492, 498, 506, 508, 646, 656, 658, 659, 660, 696};
const QVector<int> logintextids = {1, 34, 35, 442, 508, 696};

// Every database the log-in reads; of them, it writes the user details (the
// language) and the case list.
const QStringList readatlogin = {QStringLiteral("democonnection"), QStringLiteral("displayconnection"),
                                 QStringLiteral("mainreferenceconnection")};
const QStringList writtenatlogin = {QStringLiteral("main"), QStringLiteral("settingsconnection")};
QStringList allconnections()
{
    return writtenatlogin + readatlogin;
}

QString languagebusytext()
{
    return appsettings::bilingual(
        appsettings::text("displaylanguage"),
        QStringLiteral("The database is busy: another program is using it, so the language cannot be changed now. "
                       "Please close the other program or wait a moment, then try again."),
        QStringLiteral("数据库正忙：另一个程序正在使用它，因此现在无法切换语言。请关闭该程序或稍候，然后重试。"));
}
}

Loginpage::Loginpage(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::Loginpage)
{
    // Window flags before the form: changing them re-parents the window,
    // which with a form in place re-applies the style sheet to every widget.
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    ui->setupUi(this);
    setMinimumHeight(550);
    setMaximumHeight(550);
    // Created after the form, so it outlives the menu bar that uses it.
    auto *menuStyle = new IconTextMenuBarStyle;
    menuStyle->setParent(this);
    ui->menubar->setStyle(menuStyle);
    // The title label takes no room and shows nothing; hidden, the layout
    // does not load its large font just to measure it.
    ui->titlelabel->hide();

    const bool allopen =
        dbclass::registerConnections({&maindb, &demodb, &displaydb, &settingsdb, &mainreferencedb});

    loggedin = false;

    if (appsettings::text("OS") == QLatin1String("mac")) {
        ui->logingroupbox1->setStyleSheet(QStringLiteral("font-size:12pt;"));
        ui->frame_5->setStyleSheet(QStringLiteral("font-size:10pt;"));
        ui->frame_3->setStyleSheet(QStringLiteral("font-size:12pt;"));
        ui->loginbutton->setStyleSheet(QStringLiteral("font-size:12pt;"));
        ui->resetpasswordbutton->setStyleSheet(QStringLiteral("font-size:12pt;"));
        ui->ROPThanks->setStyleSheet(QStringLiteral("font-size:9pt;"));
        qApp->setStyleSheet(QStringLiteral("QPushButton {font-size:12pt}"));
    }

    if (!allopen) {
        showConnectionFailure();
        showFailurePage();
        return;
    }

    mydb = new dbclass(this);
    const QHash<int, QString> texts = mydb->getdisplaylabelsbyid(pagetextids);
    ui->frame_2->hide();
    settitle(texts.value(1));
    ui->verticalLayout_4->addStretch(1);
    applysystemchecksetting();
    const bool chinese = mydb->displayLanguage() == QLatin1String("China");
    ui->chineselanguagebutton->setChecked(chinese);
    ui->englishlanguagebutton->setChecked(!chinese);

    const QString version = appsettings::text("versionnumber");
    ui->actionEULA->setText(QStringLiteral("EULA : ") + version);
    ui->actionInstallation_Guide->setText(texts.value(658));
    ui->actionLogging_On->setText(texts.value(656) + QStringLiteral(" : ") + texts.value(659));
    ui->actionUser_Guide_Get_Updates->setText(texts.value(660) + QStringLiteral(" : ") + texts.value(498));
    ui->actionUser_Guide_Logging_In->setText(texts.value(660) + QStringLiteral(" : ") + texts.value(659));
    ui->actionAbout_QT_2->setText(texts.value(646));
    ui->actionAbout_KESTA_2->setText(texts.value(324));
    ui->actionFAQ_Upload_Data->setText(texts.value(656) + QStringLiteral(" : ") + texts.value(492));

    // Enter in the password field logs in, as users expect of a log-in form.
    connect(ui->passwordfield, &QLineEdit::returnPressed, this, &Loginpage::on_loginbutton_clicked);

    ui->frame_7->hide();
    ui->launchRopButton->hide();
    ui->ROPThanks->hide();
    ui->launchDrButton->hide();
    ui->registerframe->hide();
    refreshpage(texts);
    ui->usernamefield->setFocus();
    connect(ui->registerrepeatfield, &QLineEdit::returnPressed, this, &Loginpage::on_registerbutton_clicked);
    if (needsregistration())
        showregistration();
}

Loginpage::~Loginpage()
{
    delete ui;
}

QString Loginpage::connectionFailureText() const
{
    if (QSqlDatabase::contains(QStringLiteral("displayconnection"))) {
        QSqlDatabase d = QSqlDatabase::database(QStringLiteral("displayconnection"), false);
        if (d.isOpen()) {
            const QString text = dbclass::displaylabel(d, 618, appsettings::text("displaylanguage"));
            if (!text.isEmpty())
                return text;
        }
    }
    return QStringLiteral("The KESTA databases could not be opened. Please check the installation "
                          "(resourcedatabase folder) and start KESTA again.");
}

void Loginpage::showConnectionFailure()
{
    QMessageBox box(QMessageBox::Information, QString(), connectionFailureText(), QMessageBox::Ok, this);
    box.exec();
}

void Loginpage::showFailurePage()
{
    // Nothing on the page can work without the databases: leave the notice
    // alone, with no control that would only repeat it.
    ui->loginnotes->setText(connectionFailureText());
    for (QWidget *w : {static_cast<QWidget *>(ui->changelanguagegroupbox), static_cast<QWidget *>(ui->frame_2),
                       static_cast<QWidget *>(ui->loginnotes2), static_cast<QWidget *>(ui->logingroupbox1),
                       static_cast<QWidget *>(ui->groupBox), static_cast<QWidget *>(ui->frame_3),
                       static_cast<QWidget *>(ui->frame_7), static_cast<QWidget *>(ui->registerframe)}) {
        w->setEnabled(false);
        w->hide();
    }
}

void Loginpage::closeEvent(QCloseEvent *event)
{
    // The program ends here: every work window closes first, each asking
    // for the unsaved burns of its treatment window; one that is kept keeps
    // the program running.
    if (!closetreatmentmw() || !closedemomw()) {
        event->ignore();
        return;
    }
    // Work windows this window no longer tracks still belong to it.
    for (QWidget *w : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isWindow() && w->isVisible() && !w->close()) {
            event->ignore();
            return;
        }
    }
    QCoreApplication::quit();
    QMainWindow::closeEvent(event);
}

void Loginpage::applysystemchecksetting()
{
    const bool enabled = appsettings::text("systemcheckenabled") == QLatin1String("1");
    if (enabled)
        ui->systemcheckbutton->setText(mydb->getdisplaylabelbyid(636));
    ui->systemcheckbutton->setVisible(enabled);
}

bool Loginpage::runsystemcheck()
{
    // Only the newest check object is needed; earlier ones would pile up as
    // hidden children.
    delete mycomputercheck;
    mycomputercheck = new computercheck(this);
    if (!testImageDecryption())
        return false;
    if (!noDecryptedImagesLeft())
        removeDecryptedImages();
    return true;
}

void Loginpage::showsystemcheckresult(bool passed)
{
    // A failed check leaves the button shown so the check can be run again.
    ui->systemcheckbutton->setVisible(!passed);
    ui->loginnotes->setText(mydb->getdisplaylabelbyid(passed ? 506 : 641));
}

void Loginpage::refreshpage()
{
    refreshpage(mydb->getdisplaylabelsbyid(pagetextids));
}

void Loginpage::refreshpage(const QHash<int, QString> &texts)
{
    ui->resetpasswordbutton->setText(texts.value(37));
    ui->synchfilesbutton->setText(texts.value(492));
    ui->getupdatesbutton->setText(texts.value(498));
    ui->lougoutbutton->setText(texts.value(23));
    setlogintexts(texts); // also gives ROPThanks its text
    ui->loginnotes2->setText(texts.value(15));
    ui->loginnotes->setText(texts.value(506));
    ui->lougoutbutton->show();
    ui->frame_3->hide();
    ui->loginbutton->setEnabled(true);
    ui->resetpasswordbutton->setEnabled(true);
    ui->getupdatesbutton->show();
    if (loggedin)
        ui->frame_3->show();
    ui->launchRopButton->show();
    ui->ROPThanks->show();
    ui->launchDrButton->show();
}

void Loginpage::setlogintexts()
{
    setlogintexts(mydb->getdisplaylabelsbyid(logintextids));
}

void Loginpage::setlogintexts(const QHash<int, QString> &texts)
{
    ui->usernamelabel->setText(texts.value(34));
    ui->passwordlabel->setText(texts.value(35));
    ui->loginbutton->setText(texts.value(1));
    ui->loaddemobutton->setText(texts.value(442));
    ui->launchDrButton->setText(texts.value(508));
    ui->launchRopButton->setText(texts.value(508) + QStringLiteral(" : RoP"));
    ui->ROPThanks->setText(texts.value(696));
    ui->loginbutton->setEnabled(true);
    ui->frame_7->show();
    // The registration panel gets its texts when it is shown (five lookups
    // saved at every start); while it is shown, a refresh re-texts it here.
    if (ui->registerframe->isVisibleTo(this))
        setregistrationtexts();
}

void Loginpage::resetpage()
{
    if (!mydb)
        return;
    loggedin = false;
    ui->loginframe->show();
    ui->frame_2->hide();
    titlejoiner = QStringLiteral(" : ");
    settitle();
    ui->usernamefield->setText(QString());
    ui->passwordfield->setText(QString());
    ui->usernamefield->setFocus(Qt::OtherFocusReason);
    ui->frame_3->hide();
}

void Loginpage::reloadpage()
{
    if (!mydb) {
        showConnectionFailure();
        return;
    }
    mydemomw = nullptr;
    mytreatmentmw = nullptr;
    ui->frame_2->hide();
    ui->loginframe->hide();
    ui->changelanguagegroupbox->show();
    ui->getupdatesbutton->show();
    applysystemchecksetting();
    ui->verticalLayout_4->addStretch(1);
    ui->loginnotes2->setText(mydb->getdisplaylabelbyid(15));
    ui->loginnotes->setText(mydb->getdisplaylabelbyid(506));
    ui->resetpasswordbutton->setText(mydb->getdisplaylabelbyid(37));
    ui->lougoutbutton->setText(mydb->getdisplaylabelbyid(23));
    ui->lougoutbutton->show();
    titlejoiner = QStringLiteral(" : ");
    settitle();
    ui->frame_3->hide();
    setlogintexts();
    if (needsregistration())
        showregistration();
}

bool Loginpage::updatesystemlanguage(QString language)
{
    if (!mydb) {
        showConnectionFailure();
        return false;
    }
    // However many statements the change runs, a database another program
    // holds is waited for once.
    sqlhelpers::OneBusyWait wait(allconnections());
    if (!languagedatabasesanswer(true))
        return false;
    return applylanguage(language, languagebusytext());
}

bool Loginpage::languagedatabasesanswer(bool sayso)
{
    if (sqlhelpers::firstBusyForWork({QStringLiteral("displayconnection"), QStringLiteral("mainreferenceconnection")},
                                     writtenatlogin)
            .isEmpty())
        return true;
    // Nothing changed: the flag buttons show the language still in use.
    const bool chinese = mydb->displayLanguage() == QLatin1String("China");
    ui->chineselanguagebutton->setChecked(chinese);
    ui->englishlanguagebutton->setChecked(!chinese);
    if (sayso)
        tell(QMessageBox::Information, languagebusytext());
    return false;
}

bool Loginpage::applylanguage(const QString &language, const QString &busytext)
{
    sqlhelpers::OneBusyWait wait(allconnections());
    mydb->setdisplaylanguage(language);
    refreshpage();
    settitle();
    bool busy = false;
    const bool rebuilt = mydb->rebuildpatientplans(&busy);
    const bool chinese = language == QLatin1String("China");
    ui->chineselanguagebutton->setChecked(chinese);
    ui->englishlanguagebutton->setChecked(!chinese);
    if (busy || wait.gaveUp()) {
        tell(QMessageBox::Information, busytext);
        return false;
    }
    if (!rebuilt) {
        // The earlier list is kept whole; the plans still find their cases.
        tell(QMessageBox::Warning,
             appsettings::bilingual(language,
                                    QStringLiteral("The list of patient cases could not be updated, so the earlier "
                                                   "list is kept. If this happens again, please check the KESTA "
                                                   "databases."),
                                    QStringLiteral("无法更新病例列表，已保留之前的列表。"
                                                   "如果再次出现此情况，请检查 KESTA 数据库。")));
    }
    return true;
}

void Loginpage::tell(QMessageBox::Icon icon, const QString &text)
{
    // A fixed title: reading a display text could wait for the lock again.
    QMessageBox box(icon, QStringLiteral("KESTA"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool Loginpage::logindatabasesanswer()
{
    // Every log-in looks again, at every database: one held by another
    // program now, or replaced by a file of another version since the last
    // log-in, is named however the earlier log-ins went.
    if (!sqlhelpers::firstBusyForWork(readatlogin, writtenatlogin).isEmpty()) {
        tell(QMessageBox::Information, dbclass::loginBusyText());
        return false;
    }
    dbclass::forgetSchemaCheck();
    // With a table or column missing every query fails and the log-in would
    // read as a wrong password: say what is missing instead.
    const QString schema = dbclass::schemaProblem();
    if (schema.isEmpty())
        return true;
    tell(QMessageBox::Warning, schema);
    return false;
}

void Loginpage::settitle()
{
    settitle(mydb->getdisplaylabelbyid(1));
}

void Loginpage::settitle(const QString &logintext)
{
    setWindowTitle(appsettings::text("versionnumber") + titlejoiner + logintext);
}

void Loginpage::followprogramlanguage()
{
    // A work window may have switched the language while this window was
    // away; its texts, flags and title must not stay in the old one.
    // A database held meanwhile is not told here: the box would take the
    // activation and bring this back at once; the next activation or
    // log-in tries again.
    if (!mydb || mydb->displayLanguage() == appsettings::text("displaylanguage"))
        return;
    sqlhelpers::OneBusyWait wait(allconnections());
    if (languagedatabasesanswer(false))
        applylanguage(appsettings::text("displaylanguage"), languagebusytext());
}

void Loginpage::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        followprogramlanguage();
}

void Loginpage::on_loginbutton_clicked()
{
    if (!mydb) {
        showConnectionFailure();
        return;
    }
    // The button is checkable only for its pressed look while the log-in
    // runs; it must not stay shown as pressed afterwards.
    ui->loginbutton->setChecked(false);
    // However many statements the log-in runs, a database another program
    // holds is waited for once; the name and password stay for the next try.
    sqlhelpers::OneBusyWait wait(allconnections());
    if (!logindatabasesanswer())
        return;
    if (!applylanguage(appsettings::text("displaylanguage"), dbclass::loginBusyText()))
        return;

    const bool passed = runsystemcheck();
    showsystemcheckresult(passed);
    if (!passed)
        return;

    const QString username = ui->usernamefield->text();
    const int result = mydb->checklogin(username, dbclass::passworddigest(ui->passwordfield->text()));
    if (wait.gaveUp()) {
        // Taken by another program since the check: no answer is sure.
        tell(QMessageBox::Information, dbclass::loginBusyText());
        return;
    }
    if (result == 1) {
        loggedin = true;
        const QString userid = mydb->getuserid();
        qApp->setProperty("instanceid", userid);
        qApp->setProperty("userid", userid);
        mydb->userloggedin();
        showloggedinpage();
        if (appsettings::text("demoavailable") == QLatin1String("0"))
            ui->getupdatesbutton->show();
        return;
    }

    loggedin = false;
    QString body;
    if (result == -100) {
        body = QStringLiteral("<br>") + mydb->getdisplaylabelbyid(15) + QStringLiteral("<br><br>")
               + mydb->getdisplaylabelbyid(506);
    } else {
        body = mydb->getdisplaylabelbyid(617);
    }
    QMessageBox::information(this, mydb->getdisplaylabelbyid(1), body, QMessageBox::Ok);
    ui->passwordfield->clear();
    ui->usernamefield->setFocus();
    ui->usernamefield->selectAll();
}

void Loginpage::showloggedinpage()
{
    ui->loginframe->hide();
    ui->frame_2->show();
    ui->lougoutbutton->setText(mydb->getdisplaylabelbyid(23));
    ui->lougoutbutton->show();
    ui->frame_3->show();
    ui->launchRopButton->show();
    ui->ROPThanks->setText(mydb->getdisplaylabelbyid(696));
    ui->ROPThanks->show();
    ui->launchDrButton->show();
    ui->loaddemobutton->setVisible(appsettings::text("demoavailable") != QLatin1String("0"));
}

// ---------------------------------------------------------------------------
// Work windows

namespace {
// Work windows open 50 pixels in from the top-left corner of the desktop's
// available area, 150 pixels narrower and lower than it.
void placeworkwindow(QWidget *window)
{
    // A closed work window is done with (a launch makes a new one): deleting
    // it frees its page, thumbnails and treatment window instead of keeping
    // one hidden copy per launch until the program ends.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlags(Qt::Window);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    window->setGeometry(50, 50, available.width() - 150, available.height() - 150);
}

void bringforward(QWidget *window)
{
    window->activateWindow();
    window->raise();
    window->setFocus(Qt::OtherFocusReason);
}
}

bool Loginpage::closetreatmentmw()
{
    if (!mytreatmentmw)
        return true;
    disconnect(mytreatmentmw, SIGNAL(notifyClosed()), this, SLOT(userClosedWindow()));
    disconnect(mytreatmentmw, SIGNAL(reloadloginpage()), this, SLOT(reloadpage()));
    if (!mytreatmentmw->close()) {
        // Kept open (unsaved burns): it goes on reporting to this window.
        connect(mytreatmentmw, SIGNAL(notifyClosed()), this, SLOT(userClosedWindow()));
        connect(mytreatmentmw, SIGNAL(reloadloginpage()), this, SLOT(reloadpage()));
        return false;
    }
    mytreatmentmw = nullptr;
    return true;
}

bool Loginpage::closedemomw()
{
    if (!mydemomw)
        return true;
    disconnect(mydemomw, SIGNAL(notifyClosed()), this, SLOT(userClosedWindow()));
    if (!mydemomw->close()) {
        connect(mydemomw, SIGNAL(notifyClosed()), this, SLOT(userClosedWindow()));
        return false;
    }
    mydemomw = nullptr;
    return true;
}

void Loginpage::launchtreatmentmw(const QString &track)
{
    // Databases another program holds locked are found before anything
    // changes; the open work window goes next, and when it is kept, nothing
    // changes, not even the track.
    if (!workdatabasesanswer(1, this))
        return;
    if (!closetreatmentmw())
        return;
    qApp->setProperty("DRROP", track);
    mytreatmentmw = buildworkwindow(1, this);
    if (!mytreatmentmw)
        return;
    placeworkwindow(mytreatmentmw);
    connect(mytreatmentmw, SIGNAL(notifyClosed()), this, SLOT(userClosedWindow()));
    connect(mytreatmentmw, SIGNAL(reloadloginpage()), this, SLOT(reloadpage()));
    showMinimized();
    mytreatmentmw->showMaximized();
    bringforward(mytreatmentmw);
}

void Loginpage::on_launchDrButton_clicked()
{
    launchtreatmentmw(QStringLiteral("DR"));
}

void Loginpage::on_launchRopButton_clicked()
{
    launchtreatmentmw(QStringLiteral("ROP"));
}

void Loginpage::on_loaddemobutton_clicked()
{
    if (!workdatabasesanswer(2, this))
        return;
    if (!closedemomw())
        return;
    mydemomw = buildworkwindow(2, this);
    if (!mydemomw)
        return;
    placeworkwindow(mydemomw);
    connect(mydemomw, SIGNAL(notifyClosed()), this, SLOT(userClosedWindow()));
    mydemomw->showMaximized();
    showMinimized();
    bringforward(mydemomw);
}

void Loginpage::userClosedWindow()
{
    // Only the window that closed is forgotten: the other one stays known, so
    // it still reports its closing and log-out still ends it.
    QObject *closed = sender();
    if (mytreatmentmw && (!closed || closed == mytreatmentmw)) {
        disconnect(mytreatmentmw, SIGNAL(notifyClosed()), this, SLOT(userClosedWindow()));
        disconnect(mytreatmentmw, SIGNAL(reloadloginpage()), this, SLOT(reloadpage()));
        mytreatmentmw = nullptr;
    }
    if (mydemomw && (!closed || closed == mydemomw)) {
        disconnect(mydemomw, SIGNAL(notifyClosed()), this, SLOT(userClosedWindow()));
        mydemomw = nullptr;
    }
    followprogramlanguage();
    showNormal();
    activateWindow();
    raise();
}

void Loginpage::on_lougoutbutton_clicked()
{
    // A work window kept open (unsaved burns) keeps the user logged in.
    if (!closetreatmentmw() || !closedemomw())
        return;
    loggedin = false;
    ui->frame_2->hide();
    ui->frame_3->hide();
    ui->chineselanguagebutton->setEnabled(true);
    ui->englishlanguagebutton->setEnabled(true);
    resetpage();
}
void Loginpage::menutriggered() {}
void Loginpage::on_actionKESTA_triggered() {}
void Loginpage::on_actionAbout_KESTA_2_triggered()
{
    showinformation(QStringLiteral("AboutKESTA"));
}

void Loginpage::on_actionAbout_QT_2_triggered()
{
    showinformation(QStringLiteral("AboutQT"));
}

void Loginpage::on_resetpasswordbutton_clicked()
{
    if (!mydb) {
        showConnectionFailure();
        return;
    }
    // Only the newest dialog is needed; finished ones would pile up as
    // hidden children.
    delete myresetlogindetails;
    auto *dialog = new resetlogindetails(this);
    myresetlogindetails = dialog;
    connect(dialog, &resetlogindetails::reloadloginpage, this, &Loginpage::reloadpage);
    dialog->exec();
    disconnect(dialog, &resetlogindetails::reloadloginpage, this, &Loginpage::reloadpage);
}

void Loginpage::on_actionLogging_On_triggered()
{
    showinformation(QStringLiteral("Loggingon"));
}

// Each use makes a new dialog; the finished one stays a hidden child, so a
// reply that arrives after it closed is still handled.
void Loginpage::on_synchfilesbutton_clicked()
{
    auto *dialog = new synchfiles(this);
    mysynchfiles = dialog;
    dialog->exec();
}

void Loginpage::on_getupdatesbutton_clicked()
{
    auto *dialog = new getupdates(this);
    mygetupdates = dialog;
    dialog->exec();
}

// updatesystemlanguage stores the language, so the buttons need no separate
// update of their own.
void Loginpage::on_chineselanguagebutton_clicked()
{
    updatesystemlanguage(QStringLiteral("China"));
}

void Loginpage::on_englishlanguagebutton_clicked()
{
    updatesystemlanguage(QString());
}

void Loginpage::on_systemcheckbutton_clicked()
{
    if (!mydb) {
        showConnectionFailure();
        return;
    }
    const bool passed = runsystemcheck();
    QMessageBox box(QMessageBox::NoIcon, QString(), mydb->getdisplaylabelbyid(passed ? 643 : 642), QMessageBox::Ok);
    box.exec();
    showsystemcheckresult(passed);
}
void Loginpage::on_actionEULA_triggered()
{
    showinformation(QStringLiteral("eula"));
}

void Loginpage::on_actionUser_Guide_Logging_In_triggered()
{
    showinformation(QStringLiteral("loggingin"));
}

void Loginpage::on_actionInstallation_Guide_triggered()
{
    showinformation(QStringLiteral("Installation"));
}

void Loginpage::on_actionUser_Guide_Get_Updates_triggered()
{
    showinformation(QStringLiteral("getupdates"));
}

void Loginpage::on_actionFAQ_Upload_Data_triggered()
{
    showinformation(QStringLiteral("uploaddata"));
}

void Loginpage::on_pushButton_4_clicked()
{
    showinformation(QStringLiteral("BROVANE"));
}

void Loginpage::on_pushButton_3_clicked()
{
    showinformation(QStringLiteral("DORV"));
}


void Loginpage::showinformation(const QString &key)
{
    if (!mydb) {
        showConnectionFailure();
        return;
    }
    delete myabout;
    auto *page = new about(this);
    myabout = page;
    connect(this, &Loginpage::sendinfo, page, &about::setinfo);
    emit sendinfo(key);
    placeinformation(page);
    page->exec();
    disconnect(this, &Loginpage::sendinfo, page, &about::setinfo);
}

void Loginpage::placeinformation(QWidget *page)
{
    // Centred on this window the page would lie over its menus, so the
    // next page could not be chosen while reading: beside the window when
    // the screen has room, else below its menu bar.
    QScreen *screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    // The page gets the same decorations as this window.
    const int frameWidth = outer.width() - inner.width();
    const int frameHeight = outer.height() - inner.height();
    QSize size = page->size();
    int fullWidth = size.width() + frameWidth;
    const int fullHeight = size.height() + frameHeight;
    const int lowestTop = qMax(available.top(), available.bottom() + 1 - fullHeight);
    const int top = qBound(available.top(), outer.top(), lowestTop);
    if (outer.right() + 1 + fullWidth <= available.right() + 1) {
        page->move(outer.right() + 1, top);
        return;
    }
    if (outer.left() - fullWidth >= available.left()) {
        page->move(outer.left() - fullWidth, top);
        return;
    }
    const int below = ui->menubar->mapToGlobal(QPoint(0, ui->menubar->height())).y();
    const int room = available.bottom() + 1 - below - frameHeight;
    if (size.height() > room && room >= page->minimumSizeHint().height()) {
        size.setHeight(room);
        page->resize(size);
    }
    if (fullWidth > available.width()) {
        fullWidth = available.width();
        page->resize(fullWidth - frameWidth, size.height());
    }
    const int left = qBound(available.left(), outer.left(), available.right() + 1 - fullWidth);
    page->move(left, below);
}

bool Loginpage::needsregistration()
{
    if (!mydb)
        return false;
    // The user's row is there but holds no user name (an application reset
    // cleared it). A settings database without the row cannot take a
    // registration, so it keeps the log-in panel.
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("settingsconnection"), false));
    if (!q.exec(QStringLiteral("select count(*), sum(case when username is null or username='' then 0 else 1 end) "
                               "from userdetails"))
        || !q.next())
        return false;
    return q.value(0).toInt() > 0 && q.value(1).toInt() == 0;
}

void Loginpage::setregistrationtexts()
{
    ui->registernotes->setText(windowtexts::bytitle(mydb, "register_note",
                                                    "No user is registered on this installation. Choose a username "
                                                    "and a password to register, then log in with them."));
    ui->registerusernamelabel->setText(mydb->getdisplaylabelbyid(34));
    ui->registerpasswordlabel->setText(mydb->getdisplaylabelbyid(35));
    ui->registerrepeatlabel->setText(windowtexts::bytitle(mydb, "repeat_password", "Repeat password"));
    ui->registerbutton->setText(windowtexts::bytitle(mydb, "register", "Register"));
}

void Loginpage::showregistration()
{
    ui->loginframe->hide();
    ui->frame_3->hide();
    ui->registerusernamefield->clear();
    ui->registerpasswordfield->clear();
    ui->registerrepeatfield->clear();
    setregistrationtexts();
    ui->registerframe->show();
    ui->registerusernamefield->setFocus(Qt::OtherFocusReason);
}

void Loginpage::on_registerbutton_clicked()
{
    if (!mydb) {
        showConnectionFailure();
        return;
    }
    // Registration only ever fills an empty pair: it must not become a way
    // round the password of a registered user.
    if (!needsregistration()) {
        ui->registerframe->hide();
        ui->loginframe->show();
        return;
    }
    const QString name = ui->registerusernamefield->text();
    const QString password = ui->registerpasswordfield->text();
    if (name.isEmpty() || password.isEmpty() || ui->registerrepeatfield->text().isEmpty()) {
        windowtexts::notice(this, QStringLiteral("<br>") + mydb->getdisplaylabelbyid(609));
        return;
    }
    if (password != ui->registerrepeatfield->text()) {
        windowtexts::notice(this, QStringLiteral("<br>")
                                      + windowtexts::bytitle(mydb, "passwords_differ", "The two passwords do not match."));
        ui->registerpasswordfield->clear();
        ui->registerrepeatfield->clear();
        ui->registerpasswordfield->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!mydb->setusernameandpassword(name, dbclass::passworddigest(password))) {
        windowtexts::notice(this, QStringLiteral("<br>") + windowtexts::detailsnotsaved(mydb));
        return;
    }
    windowtexts::notice(this, QStringLiteral("<br>") + mydb->getdisplaylabelbyid(607));
    ui->registerpasswordfield->clear();
    ui->registerrepeatfield->clear();
    ui->registerframe->hide();
    ui->loginframe->show();
    ui->usernamefield->setText(name);
    ui->passwordfield->clear();
    ui->passwordfield->setFocus(Qt::OtherFocusReason);
}
