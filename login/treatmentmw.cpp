/*
 * Builds the treatment work window around one embedded Launch plan page. The constructor opens the
 * four named database connections and stops with an information box if any of them fails.
 * Otherwise it embeds the page, sets the window's own dbclass to window type 1 and reloads the
 * page. Menu actions either forward to the page's slots through forwardtopage or open the shared
 * information dialog through the dialogs helper. The window closes only when the page agrees to
 * close its treatment window, and then notifyClosed() is emitted. Callers must check
 * connectionsOpen() and page()->databasewasbusy() after construction, because either early return
 * leaves the window incomplete.
 */
#include "treatmentmw.h"
#include "ui_treatmentmw.h"

#include "Launch.h"
#include "appsettings.h"
#include "dbclass.h"
#include "pageforward.h"

#include <QCloseEvent>
#include <QMessageBox>

treatmentmw::treatmentmw(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::treatmentmw)
{
    ui->setupUi(this);
    mydb = new dbclass(this);
    mylaunch = new Launch(this);
    // The page is switched to type 1 before any connection check, so it already works on the main
    // connection even if the constructor returns early.
    mylaunch->setWindowtype(1);

    maindb = QSqlDatabase::database(QStringLiteral("main"), true);
    demodb = QSqlDatabase::database(QStringLiteral("democonnection"), true);
    displaydb = QSqlDatabase::database(QStringLiteral("displayconnection"), true);
    mainreferencedb = QSqlDatabase::database(QStringLiteral("mainreferenceconnection"), true);
    bool ok = maindb.open();
    // Each open() runs even after an earlier one fails, because the call stands on the left of &&
    // and the accumulated result on the right.
    ok = demodb.open() && ok;
    ok = displaydb.open() && ok;
    ok = mainreferencedb.open() && ok;
    connectionsok = ok;
    if (!ok) {
        // The page is hidden and never embedded, so the window holds nothing usable and
        // connectionsOpen() answers false.
        mylaunch->hide();
        QMessageBox box(QMessageBox::Information, QStringLiteral("Login"),
                        QStringLiteral("It appears you have not installed the databases properly\n\n"
                                       "Please refer to the installation guide, or contact your manager for assistance."),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }

    // A page that found a database locked is incomplete: its opener
    // discards the window, so nothing more is read for it.
    if (mylaunch->databasewasbusy())
        return;
    ui->mainframelayout->addWidget(mylaunch, 1);
    setWindowFlags(Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // Only mydb listens to this signal; the page was given its type directly above, so the emit
    // reaches the window's own dbclass alone.
    connect(this, &treatmentmw::setWindowtype, mydb, &dbclass::setWindowtype);
    emit setWindowtype(1);
    // The reload can meet a locked database again even though the constructor's load did not,
    // hence the second check below.
    mylaunch->reloadpage();
    if (mylaunch->databasewasbusy())
        return;
    setWindowTitle(appsettings::text("versionnumber") + QLatin1Char(' ') + mydb->getdisplaylabelbyid(343)
                   + QStringLiteral(" : ") + appsettings::text("DRROP"));
    ui->actionAdd_new_Plan->setText(mydb->getdisplaylabelbyid(326));
    ui->actionReset_System_2->setText(mydb->getdisplaylabelbyid(647));
}

treatmentmw::~treatmentmw()
{
    delete ui;
}

void treatmentmw::closeEvent(QCloseEvent *event)
{
    // The treatment window opened from the page goes with its work window:
    // it must not stay open once the work (or the log-in) has ended. When
    // it stays (unsaved burns kept), so does this window.
    if (!mylaunch->closetreatmentwindow()) {
        // Ignoring the event keeps the window open and emits no notifyClosed().
        event->ignore();
        return;
    }
    emit notifyClosed();
    event->accept();
}

void treatmentmw::closedialogs()
{
    dialogs.closeboth();
}

void treatmentmw::on_actionAdd_new_Plan_triggered()
{
    forwardtopage(this, SIGNAL(createplan()), mylaunch, SLOT(on_addnewtreatmentplanbutton_clicked()));
}

void treatmentmw::on_actionPlan_Title_triggered()
{
    forwardtopage(this, SIGNAL(edittitle()), mylaunch, SLOT(on_changetitlebutton_clicked()));
}

void treatmentmw::on_actionReset_System_2_triggered()
{
    closedialogs();
    forwardtopage(this, SIGNAL(resetplans()), mylaunch, SLOT(on_resetdemobutton_clicked()));
}

void treatmentmw::on_actionAbout_QT_3_triggered()
{
    dialogs.openinformation(QStringLiteral("AboutQT"));
}

void treatmentmw::on_actionAbout_KESTA_3_triggered()
{
    dialogs.openinformation(QStringLiteral("AboutKESTA"));
}
