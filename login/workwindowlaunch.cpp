/*
 * Opens a work window in two steps. First, workdatabasesanswer waits once, through
 * sqlhelpers::firstBusyForWork, for the shared databases and the working database of the window
 * type. Then buildworkwindow constructs a demomw for type 2 or a treatmentmw for any other type,
 * and discards it if its page still met a lock while loading. Either failure shows the same
 * plain-text busy box, whose text appsettings::bilingual picks by display language.
 */
#include "workwindowlaunch.h"

#include "Launch.h"
#include "appsettings.h"
#include "busywait.h"
#include "demomw.h"
#include "treatmentmw.h"

#include <QMessageBox>

namespace {

void tellbusy(QWidget *parent)
{
    // A fixed title: reading a display text could wait for the lock again.
    QMessageBox box(QMessageBox::Information, QStringLiteral("KESTA"), workdatabasesbusytext(), QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

QString workdatabasesbusytext()
{
    return appsettings::bilingual(
        appsettings::text("displaylanguage"),
        QStringLiteral("The database is busy: another program is using it, so the treatment plans cannot be "
                       "opened now. Please close the other program or wait a moment, then try again."),
        QStringLiteral("数据库正忙：另一个程序正在使用它，因此现在无法打开治疗计划。"
                       "请关闭该程序或稍等片刻，然后再试一次。"));
}

bool workdatabasesanswer(int windowtype, QWidget *parent)
{
    // Type 2 works on the demo connection and every other type on main, the same choice
    // Launch::setWindowtype makes.
    const QString working = windowtype == 2 ? QStringLiteral("democonnection") : QStringLiteral("main");
    const QString busy = sqlhelpers::firstBusyForWork(
        {QStringLiteral("displayconnection"), QStringLiteral("settingsconnection"),
         QStringLiteral("mainreferenceconnection")},
        {working});
    // An empty name means no listed connection was busy.
    if (busy.isEmpty())
        return true;
    tellbusy(parent);
    return false;
}

QMainWindow *buildworkwindow(int windowtype, QWidget *parent)
{
    QMainWindow *window = nullptr;
    bool busy = false;
    if (windowtype == 2) {
        auto *demo = new demomw(parent);
        busy = demo->page()->databasewasbusy();
        window = demo;
    } else {
        auto *work = new treatmentmw(parent);
        busy = work->page()->databasewasbusy();
        window = work;
    }
    if (!busy)
        return window;
    // The half-loaded window is deleted before the box appears, so nothing of it stays on the
    // parent.
    delete window;
    tellbusy(parent);
    return nullptr;
}

QMainWindow *openworkwindow(int windowtype, QWidget *parent)
{
    return workdatabasesanswer(windowtype, parent) ? buildworkwindow(windowtype, parent) : nullptr;
}
