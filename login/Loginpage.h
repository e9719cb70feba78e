#pragma once

#include <QHash>
#include <QMainWindow>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QString>

class dbclass;
class QCloseEvent;
class QEvent;

namespace Ui {
class Loginpage;
}

// The first and last window: registers the five named connections, logs the
// user in and launches the work windows. Closing it ends the program.
class Loginpage : public QMainWindow
{
    Q_OBJECT
public:
    explicit Loginpage(QWidget *parent = nullptr);
    ~Loginpage() override;

    void setlogintexts();
    void resetpage();
    bool isLoggedIn() const { return loggedin; }
    bool connectionsOpen() const { return mydb != nullptr; }

signals:
    void sendinfo(QString infor);
    void notifyClosed();

public slots:
    // False when a database another program holds kept the language from
    // changing (the user was told).
    bool updatesystemlanguage(QString language);
    void on_loginbutton_clicked();
    void on_launchDrButton_clicked();
    void on_loaddemobutton_clicked();
    void on_lougoutbutton_clicked();
    void userClosedWindow();
    void menutriggered();
    void on_actionKESTA_triggered();
    void on_actionAbout_KESTA_2_triggered();
    void on_actionAbout_QT_2_triggered();
    void on_resetpasswordbutton_clicked();
    void reloadpage();
    void on_actionLogging_On_triggered();
    void on_synchfilesbutton_clicked();
    void on_getupdatesbutton_clicked();
    void on_chineselanguagebutton_clicked();
    void on_englishlanguagebutton_clicked();
    void on_systemcheckbutton_clicked();
    void on_actionEULA_triggered();
    void on_actionUser_Guide_Logging_In_triggered();
    void on_actionInstallation_Guide_triggered();
    void on_actionUser_Guide_Get_Updates_triggered();
    void on_actionFAQ_Upload_Data_triggered();
    void on_pushButton_4_clicked();
    void on_pushButton_3_clicked();
    void on_launchRopButton_clicked();
    // The registration offered while the installation holds no user name.
    void on_registerbutton_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshpage();
    // The same with the page's texts already fetched.
    void refreshpage(const QHash<int, QString> &texts);
    void setlogintexts(const QHash<int, QString> &texts);
    // Work windows: launch one, or close and forget one without its report.
    // The closers return false when the window stays open (it held unsaved
    // burns and the user kept them); the caller then stops.
    void launchtreatmentmw(const QString &track);
    bool closetreatmentmw();
    bool closedemomw();
    // Hides the log-in panel and shows the launch panel.
    void showloggedinpage();
    // Display text 618, read without a dbclass: the display connection may be
    // the one that failed, so there is a built-in fallback.
    QString connectionFailureText() const;
    // Shown again wherever a control needs the databases that failed to open.
    void showConnectionFailure();
    // The page after a failed opening: the notice alone, controls hidden.
    void showFailurePage();
    // Shows the system-check button, captioned, only when the setting asks.
    void applysystemchecksetting();
    // The trial decryption and the removal of decrypted copies; true when the
    // images decrypt.
    bool runsystemcheck();
    // The page after a check: notes and the system-check button.
    void showsystemcheckresult(bool passed);
    // Runs the information page of a topic key application-modal.
    void showinformation(const QString &key);
    // Places an information page where it leaves the menus free.
    void placeinformation(QWidget *page);
    // Version, joiner and display text 1, in the window's language.
    void settitle();
    void settitle(const QString &logintext);
    // Takes on the program's language when it differs from the window's.
    void followprogramlanguage();
    // The language probe: true when the databases a language change reads
    // and writes answer; else, when told to, says so.
    bool languagedatabasesanswer(bool sayso);
    // Stores the language, re-texts the page and rebuilds the case list in
    // it; false when a database another program holds stopped it (said
    // with busytext).
    bool applylanguage(const QString &language, const QString &busytext);
    // Checks every database for a lock and for its version, at every
    // log-in; false (and the user told) when the log-in cannot go on.
    bool logindatabasesanswer();
    // A plain-text box titled KESTA: the busy, version and case-list notices.
    void tell(QMessageBox::Icon icon, const QString &text);
    // True when no user name is stored (after an application reset): no
    // log-in can succeed until one is registered.
    bool needsregistration();
    // Shows the registration panel in place of the log-in panel.
    void showregistration();
    void setregistrationtexts();

    dbclass *mydb = nullptr;
    QObject *mycomputercheck = nullptr;
    QObject *myabout = nullptr;
    bool loggedin = false;
    // The title's joiner: without blanks until the first log-out.
    QString titlejoiner = QStringLiteral(":");
    Ui::Loginpage *ui = nullptr;
    QWidget *mydemomw = nullptr;
    QObject *mysynchfiles = nullptr;
    QObject *mygetupdates = nullptr;
    QWidget *mytreatmentmw = nullptr;
    QObject *myresetlogindetails = nullptr;
    QSqlDatabase maindb;
    QSqlDatabase demodb;
    QSqlDatabase displaydb;
    QSqlDatabase settingsdb;
    QSqlDatabase mainreferencedb;
};
