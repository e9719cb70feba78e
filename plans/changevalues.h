#pragma once

#include <QDialog>
#include <QSqlDatabase>
#include <QString>

class dbclass;

namespace Ui {
class changevalues;
}

// The plan page's small modal dialog that asks for one value: the patient
// case of a new plan with its title ("choosepatientplan"), or a plan's new
// title ("plantitle").
class changevalues : public QDialog
{
    Q_OBJECT
public:
    explicit changevalues(QWidget *parent = nullptr);
    ~changevalues() override;

    // The number of cases listed ("choosepatientplan").
    int listedcases() const { return casecount; }

signals:
    void sendchanges(QString valuetochange, double changeto, QString txtchangeto, int db);

public slots:
    void changeparameters(QString valuetochange, QString currentvalue, int db, QString DRROP);
    QString getfoldertitle(int currfolderid);
    int getfolderid(int currunit);
    int getplanselected(int indexnum);

private slots:
    void listpateintplans();
    void on_gobutton_clicked();
    void on_cancelbutton_clicked();

private:
    int getnextplanid();
    // The cases in list order, as the list shows them.
    QList<int> listedpatientids();

    int db = 0;
    Ui::changevalues *ui = nullptr;
    dbclass *mydb = nullptr;
    QSqlDatabase workingdb;
    QSqlDatabase displaydb;
    QSqlDatabase referencedb;
    int casecount = 0;
};
