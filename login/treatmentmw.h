#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSqlDatabase>

class Launch;
class dbclass;
class QCloseEvent;

namespace Ui {
class treatmentmw;
}

// The treatment work window (DR or ROP): a shell around one plan page
// working on the treatment database. Closing hides it and reports
// notifyClosed().
class treatmentmw : public QMainWindow
{
    Q_OBJECT
public:
    explicit treatmentmw(QWidget *parent = nullptr);
    ~treatmentmw() override;

    Launch *page() const { return mylaunch; }
    bool connectionsOpen() const { return connectionsok; }

signals:
    void setWindowtype(int setto);
    void notifyClosed();
    void createplan();
    void deleteplan();
    void edittitle();
    void sendinfo(QString infor);
    void resetplans();
    void resetapp();
    void reloadloginpage();

private slots:
    void on_actionAdd_new_Plan_triggered();
    void on_actionPlan_Title_triggered();
    void on_actionAbout_QT_3_triggered();
    void on_actionAbout_KESTA_3_triggered();
    void on_actionReset_System_2_triggered();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void closedialogs();

    Launch *mylaunch = nullptr;
    dbclass *mydb = nullptr;
    Ui::treatmentmw *ui = nullptr;
    QSqlDatabase maindb;
    QSqlDatabase demodb;
    QSqlDatabase displaydb;
    QSqlDatabase mainreferencedb;
    // The information and preferences windows come with their own work;
    // until then their entries open nothing.
    QPointer<QWidget> myabout;
    QPointer<QWidget> mypreferences;
    bool connectionsok = false;
};
