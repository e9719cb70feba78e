#pragma once

#include <QMainWindow>
#include <QPointer>

class Launch;
class dbclass;
class QCloseEvent;

namespace Ui {
class demomw;
}

// The demo work window: a shell around one plan page working on the demo
// database. Closing hides it and reports notifyClosed().
class demomw : public QMainWindow
{
    Q_OBJECT
public:
    explicit demomw(QWidget *parent = nullptr);
    ~demomw() override;

    Launch *page() const { return mylaunch; }

signals:
    void notifyClosed();
    void createplan();
    void deleteplan();
    void resetplans();
    void edittitle();
    void setWindowtype(int setto);
    void sendinfo(QString infor);

private slots:
    void on_actionAdd_Plan_triggered();
    void on_actionDelete_Plan_triggered();
    void on_actionReset_Demo_triggered();
    void on_actionClose_triggered();
    void on_actionPlan_Title_triggered();
    void on_actionSystem_Preferences_triggered();
    void on_actionSystem_Settings_triggered();
    void on_actionAbout_QT_triggered();
    void on_actionAbout_KESTA_triggered();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void closedialogs();

    Launch *mylaunch = nullptr;
    dbclass *mydb = nullptr;
    Ui::demomw *ui = nullptr;
    // The information and preferences windows come with their own work;
    // until then their entries open nothing.
    QPointer<QWidget> myabout;
    QPointer<QWidget> mypreferences;
};
