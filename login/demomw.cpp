#include "demomw.h"
#include "ui_demomw.h"

#include "Launch.h"
#include "dbclass.h"
#include "pageforward.h"

#include <QCloseEvent>

demomw::demomw(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::demomw)
{
    ui->setupUi(this);
    mydb = new dbclass(this);
    mylaunch = new Launch(this);
    mylaunch->setWindowtype(2);
    // A page that found a database locked is incomplete: its opener
    // discards the window, so nothing more is read for it.
    if (mylaunch->databasewasbusy())
        return;
    ui->mainframelayout->addWidget(mylaunch, 1);
    setWindowFlags(Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Demo Treatment Plans"));
    connect(this, &demomw::setWindowtype, mydb, &dbclass::setWindowtype);
    emit setWindowtype(2);
    mylaunch->reloadpage();
    if (mylaunch->databasewasbusy())
        return;
    ui->actionAdd_Plan->setText(mydb->getdisplaylabelbyid(326));
    ui->actionDelete_Plan->setText(mydb->getdisplaylabelbyid(319));
    ui->actionClose->setText(mydb->getdisplaylabelbyid(88));
    ui->actionReset_Demo->setText(mydb->getdisplaylabelbyid(378));
}

demomw::~demomw()
{
    delete ui;
}

void demomw::closeEvent(QCloseEvent *event)
{
    // The treatment window opened from the page goes with its work window:
    // it must not stay open once the work (or the log-in) has ended. When
    // it stays (unsaved burns kept), so does this window.
    if (!mylaunch->closetreatmentwindow()) {
        event->ignore();
        return;
    }
    emit notifyClosed();
    event->accept();
}

void demomw::closedialogs()
{
    dialogs.closeboth();
}

void demomw::on_actionAdd_Plan_triggered()
{
    forwardtopage(this, SIGNAL(createplan()), mylaunch, SLOT(on_addnewtreatmentplanbutton_clicked()));
}

void demomw::on_actionDelete_Plan_triggered()
{
    forwardtopage(this, SIGNAL(deleteplan()), mylaunch, SLOT(on_deletebutton_clicked()));
}

void demomw::on_actionReset_Demo_triggered()
{
    forwardtopage(this, SIGNAL(resetplans()), mylaunch, SLOT(on_resetdemobutton_clicked()));
}

void demomw::on_actionPlan_Title_triggered()
{
    forwardtopage(this, SIGNAL(edittitle()), mylaunch, SLOT(on_changetitlebutton_clicked()));
}

void demomw::on_actionClose_triggered()
{
    // Asked before the report, so that a kept treatment window keeps the
    // log-in window where it is.
    if (!mylaunch->closetreatmentwindow())
        return;
    emit notifyClosed();
    close();
}

void demomw::on_actionSystem_Preferences_triggered()
{
    dialogs.openpreferences(QStringLiteral("Preferences"));
}

void demomw::on_actionSystem_Settings_triggered()
{
    dialogs.openpreferences(QStringLiteral("Settings"));
}

void demomw::on_actionAbout_QT_triggered()
{
    dialogs.openinformation(QStringLiteral("AboutQT"));
}

void demomw::on_actionAbout_KESTA_triggered()
{
    dialogs.openinformation(QStringLiteral("AboutKESTA"));
}
