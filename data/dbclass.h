#pragma once

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <array>

class QSqlQuery;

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
    // Of an English and a Chinese text side by side, the one of the language
    // (empty for English): 0 for the first, 1 for the second.
    static int languageColumn(const QString &language) { return language.isEmpty() ? 0 : 1; }
    int windowType() const { return windowtype; }
    // The handles, for the few callers that run statements of their own.
    QSqlDatabase workingDatabase() const { return db; }
    QSqlDatabase referenceDatabase() const { return mainreferencedb; }

    // Fetches a named connection and opens it; writes the failure line to
    // the debug output when it does not open.
    static QSqlDatabase openConnection(const QString &name, const char *failureLine);
    // Registers the five named connections from the dbpath settings and opens
    // them; false when one of them does not open. A name already registered is
    // left as it is and counts as open. A file that is not there is not
    // registered at all: SQLite would create an empty database in its place.
    // Each connection registered here is handed back through handles, given
    // in the order main, democonnection, displayconnection,
    // settingsconnection, mainreferenceconnection.
    static bool registerConnections(const std::array<QSqlDatabase *, 5> &handles = {});
    // Whether the open databases hold every table and column the program
    // uses: empty when they do, else a message naming the database file,
    // table and column that are missing. Checked once after the connections
    // are registered, not per query; the log-in asks for a fresh check
    // (forgetSchemaCheck) every time. A table the program makes only when it
    // first needs it is checked when it is there.
    static QString schemaProblem();
    // The next schemaProblem() checks again (new connections were registered).
    static void forgetSchemaCheck();
    // Said when a log-in cannot go on because another program holds a
    // database, in the program's display language.
    static QString loginBusyText();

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
    // The detail setters update every row and answer true only when the
    // statement ran and wrote at least one row, so a window never reports a
    // change that was not stored.
    bool setpassword(QString passworddigest);
    bool setemail(QString encryptedemail);
    bool setusernameandpassword(QString username, QString passworddigest);
    bool setpersonaldetails(QString encryptedfname, QString encryptedsname);
    QString getpreferredlanguage();
    void setuserid(QString encrypteduserid);
    void noop(QString unused);
    // The installation's user id from the deployment settings.
    QString getuserid();
    // Lower-case hex MD5 of the UTF-8 bytes: the stored and compared form.
    static QString passworddigest(const QString &password);

    // --- Display texts and catalogue titles ----------------------------------
    QString getdisplaylabelbyid(int labelid);
    // Several display texts in one statement, for a window that shows many at
    // once; an id the table lacks maps to the empty text, as single lookups do.
    QHash<int, QString> getdisplaylabelsbyid(const QVector<int> &labelids);
    // The same lookup on a given display connection in a given language, for
    // a window that has no dbclass because a connection failed to open.
    static QString displaylabel(const QSqlDatabase &display, int labelid, const QString &language);
    QString getdisplaylabelbytitle(QString labeltitle);
    QString getfoldertitlebyid(int folderid);
    QString getunittitlebyid(int unitid);
    // "ms" for English ("" or "English"), else the Chinese unit; no query.
    static QString getmsunit(QString language);

    // --- Patient-plan rebuild -------------------------------------------------
    // Refills patientplans (working connection) from the reference screens,
    // numbered 1.. in screen order and titled in this object's language, in
    // one transaction: false, with the earlier list kept whole, when it could
    // not be done; busy (when given) tells whether another program held a
    // database.
    bool rebuildpatientplans(bool *busy = nullptr);

    // --- Plan status, view mode and paramlist ---------------------------------
    // planstatus: 3 a submitted treatment exists, 2 some treatment exists,
    // 1 no treatment and the planning parameters are complete, 0 otherwise.
    int getplanstatus(const QString &planid);
    bool hastreatments(int planid);
    bool hastreatmentwithstatus(int planid);
    int getimageidofplan(int planid, int imagenumber);
    int getlastactionid(int annotationid);
    int getannotationid(int id, int imageid, const QString &plantype);
    int getignorecalibration(int imageid);
    // "imageid_actionid_annotationid_viewmode_imagenumber_0_0_1_1_plantype"
    QString getparamlist(int planid, int imagenumber, const QString &plantype, int treatmentid);

    // --- Treatment, annotation and action queries -----------------------------
    // Planning actions (types 2 and 4) are left out of counts, histories and
    // combined annotation XML where noted.
    int getnextactionid();
    QString getactionhistory(int annotationid);
    QString getactionpowers(int annotationid);
    bool istreatmentcomplete(const QString &treatmentid);
    bool isplancomplete(const QString &planid);
    QString gettotalburnstext(int planid);
    void submittreatment(const QString &treatmentid, bool submit);
    int getburncount(const QString &annotationid);
    QString getactionxml(const QString &actionid);
    QString getannotationxml(const QString &annotationid);
    int isannotationcompleted(int annotationid);
    QString getactionvalue(int actionid, const QString &column);
    QString getnumclicks(int annotationid);
    QString gettreatmentvalue(int planid, const QString &column);
    QString getannotationvalue(int annotationid, const QString &column);
    QString gettreatmentlaserdetails(int treatmentid);

    // --- Reference-image queries ----------------------------------------------
    // Ten integers joined by ",": laser ranges, machine baseline, exposure
    // ranges and the laser range values; defaults when the image is unknown.
    QString getimageranges(int imageid);
    // The named column of an image row as text; only program-chosen column
    // names are accepted.
    QString getimagevalue(int imageid, const QString &column);
    double getpowercalibrationvalue(int imageid, int laserid);
    double getimagemag(int lensid);
    double getspotmag(int lensid);
    // Stores the threshold on every image row.
    void setmicropulsethreshold(int threshold);

    // --- Data reset -----------------------------------------------------------
    // Keeps only the installation user's records, rebuilds the patient cases
    // and rewrites the laser lookup tables (and the demo database when the
    // installation has one). Does nothing when the user id cannot be read.
    void resetuserdata();

public slots:
    bool setWindowtype(int setto);

private:
    // Walks an executed statement whose columns are the English and the
    // Chinese text and returns the last row's text in the given language.
    static QString lastTitleInLanguage(QSqlQuery &q, const QString &language);

    int windowtype = 0;
    QString displaylanguage;
    QSqlDatabase db;              // working handle: "main" or "democonnection"
    QSqlDatabase demodb;          // "democonnection"
    QSqlDatabase displaydb;       // "displayconnection"
    QSqlDatabase settingsdb;      // "settingsconnection"
    QSqlDatabase mainreferencedb; // "mainreferenceconnection"
};
