#pragma once

#include <QDialog>
#include <QSqlDatabase>

class dbclass;

namespace Ui {
class resetlogindetails;
}

// The frameless dialog for a user who cannot log in: a new password after
// the stored user name has been typed, or, for a forgotten user name, the
// application reset that clears the log-in, the plans and the user's files
// and asks the log-in window to reload.
class resetlogindetails : public QDialog
{
    Q_OBJECT
public:
    explicit resetlogindetails(QWidget *parent = nullptr);
    ~resetlogindetails() override;

signals:
    void reloadloginpage();

public slots:
    void on_continuebutton_clicked();
    void on_continuebutton2_clicked();
    void on_resetapplicationbutton_clicked();
    void resetapplication();
    void on_closebutton_clicked();

private:
    // Clears the log-in pair, the user id and the working tables of the
    // treatment database, each database in one transaction; false when
    // anything failed, and then nothing is changed.
    bool resetdatabases();

    Ui::resetlogindetails *ui = nullptr;
    dbclass *mydb = nullptr;
    QSqlDatabase maindb;
    QSqlDatabase demodb;
    QSqlDatabase displaydb;
    QSqlDatabase settingsdb;
    QSqlDatabase mainreferencedb;
};

// Deletes everything inside the installation's user files folder (built from
// the installation folder, never taken from a setting), without following
// links out of it; the folder itself stays. True when it is empty afterwards
// or did not exist.
bool emptyUserFilesFolder();
