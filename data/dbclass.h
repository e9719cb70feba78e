#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>

// The program's data-access object. Every holder creates its own as a Qt
// child; all of them share the five named connections that the log-in window
// registers. Methods run bound, prepared statements and return plain values:
// the empty text, 0 or false when a statement fails or finds nothing.
class dbclass : public QObject
{
    Q_OBJECT
public:
    explicit dbclass(QObject *parent = nullptr);
    ~dbclass() override;

    // The display-language copy taken at construction ("" English, else Chinese).
    QString displayLanguage() const { return displaylanguage; }
    int windowType() const { return windowtype; }
    // The handles, for the few callers that run statements of their own.
    QSqlDatabase workingDatabase() const { return db; }
    QSqlDatabase referenceDatabase() const { return mainreferencedb; }

    // --- User details and log-in queries -------------------------------------
    // All on the settings connection, table userdetails (one row). Personal
    // details are stored encrypted; the password only as its MD5 hex digest.
    QString getusername();
    QString getuserdetail(QString column);
    QString getuservalue(QString column);
    QString getdisplayname();
    // -100 when either text is empty, else the number of matching rows
    // (0 when the statement fails); only 1 is a valid log-in.
    int checklogin(QString username, QString passworddigest);
    void userloggedin();
    void setdisplaylanguage(QString language);
    void setpassword(QString passworddigest);
    void setemail(QString encryptedemail);
    void setusernameandpassword(QString username, QString passworddigest);
    void setpersonaldetails(QString encryptedfname, QString encryptedsname);
    QString getpreferredlanguage();
    void setuserid(QString encrypteduserid);
    void noop(QString unused);
    // The installation's user id from the deployment settings.
    QString getuserid();
    // Lower-case hex MD5 of the UTF-8 bytes: the stored and compared form.
    static QString passworddigest(const QString &password);

    // --- Display texts and catalogue titles ----------------------------------
    QString getdisplaylabelbyid(int labelid);
    QString getdisplaylabelbytitle(QString labeltitle);
    QString getfoldertitlebyid(int folderid);
    QString getunittitlebyid(int unitid);
    // "ms" for English ("" or "English"), else the Chinese unit; no query.
    static QString getmsunit(QString language);

    // --- Patient-plan rebuild -------------------------------------------------
    // Refills patientplans (working connection) from the reference screens,
    // numbered 1.. in screen order and titled in this object's language.
    void rebuildpatientplans();

    // --- Plan status, view mode and paramlist ---------------------------------

    // --- Treatment, annotation and action queries -----------------------------

    // --- Reference-image queries ----------------------------------------------

    // --- Data reset -----------------------------------------------------------

public slots:
    bool setWindowtype(int setto);

private:
    int windowtype = 0;
    QString displaylanguage;
    QSqlDatabase db;              // working handle: "main" or "democonnection"
    QSqlDatabase demodb;          // "democonnection"
    QSqlDatabase displaydb;       // "displayconnection"
    QSqlDatabase settingsdb;      // "settingsconnection"
    QSqlDatabase mainreferencedb; // "mainreferenceconnection"
    QString dbfilemain;
    QString dbfiledisplay;
    QString dbfiledemo;
    QString dbfilereference;
    QString dbfilesettings;
};
