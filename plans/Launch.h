#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>

class changevalues;
class dbclass;
class ImageViewerWindow;
class QLabel;
class QValidator;

namespace Ui {
class Launch;
}

// The plan page: the working surface of both work windows. Shows the open
// plans of the current track as tabs, the current plan or its treatment with
// its set-up and progress, and the case's thumbnails, from which the
// treatment window opens.
class Launch : public QDialog
{
    Q_OBJECT
public:
    explicit Launch(QWidget *parent = nullptr);
    ~Launch() override;

    // 1 treatment work (connection "main"), 2 demo work ("democonnection").
    bool setWindowtype(int type);
    void reloadpage();
    // True when the last load (construction or reloadpage) gave up on a
    // database that another program holds locked: what it shows is incomplete.
    bool databasewasbusy() const { return loadbusy; }

    // Read-only views of the page state, for the hosts and for checks.
    int currentPlan() const { return currplan; }
    int currentTreatment() const { return treatmentid; }
    int currentPatient() const { return patientid; }
    QString currentPlanType() const { return plantype; }
    int windowType() const { return windowtype; }
    ImageViewerWindow *openTreatmentWindow() const { return viewer1; }
    // Asks the treatment window the page opened, if any, to close; false
    // when it stays open (the trainee cancelled, or its save failed).
    bool closetreatmentwindow(bool discardUnsaved = false);

signals:
    void tochange(QString valuetochange, QString currentvalue, int db, QString DRROP);
    void notifyClosed(QString myWinNum);
    void sendplantype(QString plantype);

public slots:
    void recordchanges(QString valuetochange, double valuetochangeto, QString texttochangeto, int db);
    void reloadRadeduvUserPage();

private slots:
    void on_changetitlebutton_clicked();
    void on_tabs_tabBarClicked(int index);
    void on_tabs_tabCloseRequested(int index);
    void on_selectlaser_activated(int index);
    void on_selectlens_activated(int index);
    void on_selectexposure_activated(int selected);
    void on_loadalltabs_clicked();
    void on_selectpattern_activated(int index);
    void on_deletebutton_clicked();
    void on_starttreatmentbutton_clicked();
    void on_continuetreatmentbutton_clicked();
    void on_im1thumbnail_clicked();
    void on_im2thumbnail_clicked();
    void on_im3thumbnail_clicked();
    void on_im4thumbnail_clicked();
    void on_im5thumbnail_clicked();
    void on_im6thumbnail_clicked();
    void on_im7thumbnail_clicked();
    void on_selectmachine_activated(int index);
    void on_addnewtreatmentplanbutton_clicked();
    void on_loadcompletedplansbutton_clicked();
    void on_loadactiveplansbutton_clicked();
    void on_leftnavbutton1_clicked();
    void on_leftnavbutton2_clicked();
    void on_leftnavbutton4_clicked();
    void on_resetdemobutton_clicked();
    void on_selectspacing_activated(int index);
    void userClosedWindow(QString winnum);
    void on_loadtreatmentsstartedbutton_clicked();
    void on_loadtreatmentscompletedbutton_clicked();
    void on_resetapp_clicked();
    int gettreatmentid(int currplan);
    void on_finishtreatmentbutton_clicked();
    void notifytreatmentincomplete();
    void notifyplanincomplete();
    void on_selectmachine_activated(QString);
    void on_selectnumburnsplanned_editingFinished();
    void on_selectnumburnsplanned_textChanged(QString);
    void on_selectnumsessions_textChanged(QString);
    void on_selectpower_textChanged(QString);
    void on_chineselanguagebutton_1_clicked();
    void on_englishlanguagebutton_1_clicked();
    void on_selectexposure_activated(QString);
    void on_selectsize_currentIndexChanged(int index);
    void on_selectsize_activated(int selected);
    void refreshscreen(int currplan);

private:
    // --- page state, reload and refresh ---
    // The connections a load reads and writes.
    static QStringList loadconnections();
    void clearplanstate();
    void clearcurrentplan();
    void loaduserdetails();
    void loadpermissions();
    void refreshpage(int planid);
    void showPlan(int planid); // current plan = planid, tabs rebuilt at it, refresh
    void setnavigation(bool g1, bool g2, bool g4, bool b1, bool b2, bool b4);
    void settexts();
    // A display text in the page's language; each is read once per language.
    QString displaytext(int labelid);

    // --- tabs ---
    void loadtabs(int index);
    void loadplantabs();
    int getfirsttabplanid();
    int getfirstplanid();
    int getitemindex(const QString &table, const QString &idcolumn, double id);
    int gettabplanid(const QString &table, const QString &idcolumn, int index);
    double getlistindex(const QString &table, const QString &column, double value);
    int getitematindex(const QString &table, const QString &column, int index);
    QList<int> tabplanids(bool *ok = nullptr);

    // --- plan lists, delete, reset ---
    void loadstatuslist(int status, bool ordered);
    void deleteplanrecords(int planid);
    void deletedemoplanrecords(int planid);
    void deleteplanrows(QSqlDatabase &handle, int planid);
    void resetdemo();
    bool removeuserfolder();
    bool clearworkingtables(QSqlDatabase &handle);
    void switchlanguage(const QString &language);
    void finishtreatment();
    // Leaves the treatment finish controls for the plan tabs.
    void returntoplans();

    // --- thumbnails and opening an image ---
    QString getimagehref(int patientid, int imagenumber);
    void refreshthumbnails(int patientid);
    int getimageid(int planid, int imagenumber);
    void openimage(int imagenumber);
    // Checks the thumbnail of the image open in the treatment window and
    // unchecks the others (a click toggles the one clicked, whatever the
    // opening then does).
    void markopenthumbnail();

    // --- details and progress ---
    void showplandetails(int id);
    void showtreatmentdetails(int planid);
    void showplanparameters(int editable);
    void updateplanfeedback(int planid);
    void showplanframe();
    void applyheadercolour(const QString &colour, bool treatmentlabel);
    QString casetitle(int planid, bool *ok);
    QString caseintro();
    QString getreferenceitemtitle(int id, const QString &table);
    QString getreferenceitemname(int itemid, const QString &selecttext, const QString &idcolumn);
    QString getpatienttitle(int patientid);
    QString getscreenidtext(int patientid);
    QString getlabelbytitle(const QString &labelname, const QString &language);

    // --- selectors ---
    void setselectors();
    void setselector(const QString &field);
    void loadplanparameters(int id);
    int numberfromentry(const QString &text, bool exposure) const;

    // --- records ---
    bool insertplan(int patientid, QString title);
    bool inserttreatment(int planid);
    bool createannotations(int id, const QString &plantype);
    bool copyplanactions(int id, int annotationid, const QString &plantype);
    void updateplanactions(int planid, const QString &plantype);
    void setplandata(int planid);
    int getnextplanid();
    int getnexttreatmentid();
    int getnextannotationid();
    int getnextactionid();
    double getscreenid(int patientid);
    double getunitid(int patientid);
    int getfolderid(int unitid);
    int getpatientidbytitle(const QString &title, const QString &table);
    // Creates a chooser as the page's child, wired both ways, and tells it
    // its mode; the caller runs it.
    changevalues *openchooser(const QString &mode, const QString &current, bool deleteonclose);
    void reportrecordfailure(const QString &what, const QString &error);

public:
    // The column names that recordchanges stores as plan parameters.
    static const QStringList &parametercolumns();
    // A file name from the reference data, used only when it names a file in
    // the image folder itself.
    static bool isbarefilename(const QString &name);

private:
    dbclass *dbc = nullptr;
    QString DRROP;
    QString imagepath;
    QString plantype = QStringLiteral("P");
    int windowtype = 0;
    double canaddplan = 0;
    double canaddtreatment = 0;
    double cansynch = 0;
    int currplan = 0;
    int machineid = 0;
    double power = 0;
    double numburnsplanned = 0;
    double spotsize = 0;
    double laserid = 0;
    double lensid = 0;
    double patternid = 0;
    double unitid = 0;
    int exposure = 0;
    int patientid = 0;
    double numtreatmentsplanned = 0;
    int screenid = 0;
    int folderid = 0;
    int spacing = 0;
    QString displayname;
    int userid = 0;
    int treatmentid = 0;
    Ui::Launch *ui = nullptr;
    QSqlDatabase workingdb;
    QSqlDatabase demodb;
    QSqlDatabase displaydb;
    QSqlDatabase settingsdb;
    QSqlDatabase referencedb;
    QPointer<changevalues> chooser;
    ImageViewerWindow *viewer1 = nullptr;
    // The image number viewer1 shows.
    int viewer1image = 0;
    ImageViewerWindow *viewer2 = nullptr;
    ImageViewerWindow *viewer3 = nullptr;
    ImageViewerWindow *viewer4 = nullptr;
    ImageViewerWindow *viewer5 = nullptr;
    ImageViewerWindow *viewer6 = nullptr;
    // The validators the last refresh gave the number fields; replaced (and
    // deleted) by the next one.
    QValidator *burnsvalidator = nullptr;
    QValidator *sessionsvalidator = nullptr;
    QValidator *powervalidator = nullptr;
    QHash<int, QString> displaytexts;
    // The failure text of the last record that could not be stored.
    QString recorderror;
    bool loadbusy = false;
};
