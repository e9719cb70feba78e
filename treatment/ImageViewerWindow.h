#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QPointF>
#include <QPointer>
#include <QSqlDatabase>
#include <QSet>
#include <QString>
#include <QTransform>
#include <QUrl>
#include <QVariant>

class BurnUpload;
class QCloseEvent;
class QGraphicsItem;
class QKeyEvent;
class QLabel;
class QNetworkAccessManager;
class QTimer;
class VexGraphicView;
class dbclass;

namespace Ui {
class ImageViewerWindow;
}

// The trainee's workplace: one fundus image in the image view, with the laser
// panel, the view controls and the records of the opened action around it.
// The window keeps almost no treatment state of its own: the view holds the
// laser set-up, the ids of the opened image and the time taken, and answers
// only through the signals the constructor connects.
//
// The slots are spread over one source file per concern:
//   ImageViewerWindow.cpp              construction, opening, clock, closing
//   ImageViewerWindow_panel.cpp        the panel laid out per view mode
//   ImageViewerWindow_laser.cpp        the laser settings panel
//   ImageViewerWindow_laserstates.cpp  laser states, firing and counters
//   ImageViewerWindow_texts.cpp        display texts and stored preferences
//   ImageViewerWindow_actions.cpp      the list of saved actions
//   ImageViewerWindow_save.cpp         Save, Finish and the server posts
//   ImageViewerWindow_annotation.cpp   delete, exam template, completed flags
//   ImageViewerWindow_calibration.cpp  calibration mode and machine defaults
//   ImageViewerWindow_viewcontrols.cpp zoom, markers, pan, pens, filters
//   ImageViewerWindow_dialogs.cpp      brightness/contrast and colour dialogs
class ImageViewerWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit ImageViewerWindow(QWidget *parent = nullptr);
    ~ImageViewerWindow() override;

    // --- Called by the opener, in this order --------------------------------
    void setWinNum(QString key);
    // Places the view in the image area; the text is not used.
    void addViewToMainStage(QString text);
    // Online only: the manager whose replies the view answers.
    void setNetworkManager(QNetworkAccessManager *manager);
    // Opens the image from the local databases and user files. An opening
    // that fails (its message shown) leaves the window hidden, and it closes
    // once control is back in the event loop.
    void openRadeduvImage(QString imagePath, QString paramlist);
    // Refuses to show a window whose opening failed.
    void setVisible(bool visible) override;
    // Opens the image from the server's image pages.
    void openOnlineImage(QString paramlist);

    // Whether the window may close now. With burns or drawings not yet
    // saved it asks first: Save (as Finish's "continue later" does), close
    // without saving, or cancel. False on cancel, when the save failed, and
    // online while the save is on its way (its reply closes the window).
    // Online, while burns are being sent, it asks instead whether to wait
    // for the server's answer or to close and keep them for the next
    // opening; it never sends them again.
    // Every way of closing the window goes through it; callers that close
    // the window for a reason of their own stop when it says no.
    bool mayClose();
    // Asked after a close this window refused: true when it refused because
    // burns are on their way (the trainee waits for the answer, or saved),
    // whose answer, or the notice of its failure, closes the window; false
    // when it is kept (Cancel, or a save that could not be sent).
    bool closingOnAnswer() const { return sendingBurns(); }
    // The closing question asked ahead of the close, for an opener that
    // closes several windows together and closes none until every one has
    // been asked: nothing is saved, dropped or closed by it. Nothing: no
    // question stood (or a notice closed the window meanwhile).
    enum class CloseAnswer { Nothing, Keep, Save, Discard, WaitForAnswer, CloseKeepingSent };
    CloseAnswer askToClose();
    // Carries out such an answer and closes the window: true when it has
    // closed; false when it is kept (Keep, a save that failed) or closes on
    // its burns' answer (closingOnAnswer()).
    bool closeAsAnswered(CloseAnswer answer);
    // Closes without the question, dropping what this opening has not
    // saved: for a reset the trainee has just confirmed, which removes all
    // plans and treatments anyway.
    bool closeDiscardingUnsaved();

    // --- Panel per view mode ------------------------------------------------
    void hideInterface();
    void showInterface();
    void enableObjectByName(QString key);
    void disableObjectByName(QString key);
    void setModeCaption();
    // Locks the panel while a save, template or delete is under way.
    void disableInterface();
    void resetNumBurns();
    void disableTools();
    void enableTools();
    void enableImageControls();
    void enableImageControls2();
    void enableFilterButtons();
    void enableFilterButtons2();

    // --- Laser settings panel -----------------------------------------------
    void setLensMagnification(int lensid);
    void loadLensList();

    // --- Saved actions list ---------------------------------------------------
    void fillActionList(QString ids, QString titles);
    void loadAction(QString key);
    void setActionPanel(QString ids, QString titles);
    void loadActionOnline(QString key);

    // --- Save, Finish and the server posts -------------------------------------
    void uploadSavedLasers(QString closeflag, QString endexam, QString finishflag);
    // Finish's "continue later": stores the burns without finishing the
    // treatment (into the installation, or through the server for a window
    // opened from it) and closes the window once they are stored.
    void saveForLater();
    void uploadAnnotations();
    void uploadSnapshot(QString path, QString name);

    // --- Annotation actions -----------------------------------------------------
    void setActionCompleted(int completed);

    // --- Calibration mode -------------------------------------------------------
    void setMachineDefaults(int machine);
    void saveConfigurations(int type);

    // --- View controls ------------------------------------------------------------
    // Shows the view's zoom as a percentage and on the slider.
    void setzoom();

    // The clock text for a number of whole seconds: "hh : mm : ss", the hours
    // not limited to two digits.
    static QString clockText(qint64 seconds);

signals:
    void notifyClosed(QString myWinNum);
    void loadUserPage(QUrl url);
    void reloadUserPage();
    void reloadRadeduvUserPage();
    void sendSettings(double power, double lens, double pattern, double spacing, double radius, double exposure,
                      double spotsize, double reprate);
    void setNewBurnFile(int, bool);
    void setnewplantype(QString plantype);
    void setmicropulse(bool checked);
    void setmicropulse2(bool onoff);
    void reapplyROPLens(bool);
    void setMainCursor(int eventtype);

public slots:
    // Where two slots share a name, the one declared first runs first when
    // the form wires both to one signal.

    // Window, opening and closing
    void showTime();
    void ManagesessionLost(QString f);
    void LoadProblem(QString message);
    void setActionButton(QString objectRefName, bool exists);
    void reloadUserPageViewer();
    void reloadRadeduvUserPageViewer();
    void setplantype(QString plantype);
    void notifyWindowClosed(QString myWinNum);

    // Panel per view mode
    void SwitchMode(int inval);
    void LaunchViewer(int inval);

    // Laser settings panel
    void setSelector(QString filename, QString selectorname);
    void updateDiameter(double);
    void updateLens(QString);
    void updateSpacing(double);
    void updatePattern(double, QPointF);
    void updateRepetition(double);
    void updatePower(double);
    void on_SelectLaser_currentIndexChanged(QString);
    void on_SelectNumBurns_valueChanged(int);
    void on_SelectSpotDuration_valueChanged(int);
    void on_SelectPower_editingFinished();
    void on_SelectLaser_activated(QString);
    void on_SelectSpotPattern1_currentIndexChanged(QString);
    void on_SelectLens1_currentIndexChanged(QString);
    void on_SelectSpacing_currentIndexChanged(QString);
    void on_SelectRadius_valueChanged(QString);
    void on_Selectrepetitionrate_valueChanged(int);
    void on_SelectSpotSize_currentIndexChanged(int);
    void on_SelectPower_valueChanged(int);
    void on_timepast_activated(int index);
    void on_micropulse_clicked(bool checked);
    void on_SelectSpotSize_currentIndexChanged(QString);
    void on_micropulse2_clicked(bool checked);
    void on_halvepowerbutton_clicked();

    // Laser states and counters
    void updateClickcounter(int inval);
    void updateClickTally();
    // Spots stored for this annotation after the counter was set.
    void addStoredClicks(int clicks);
    void clearClickcounter();
    void setLaserInterface(int ison);
    void addBurnCount(double burnnum);
    void fireLaser(QPointF);
    void clearLaser();
    void on_ApplyBurn_clicked();
    void on_PenButton_clicked();
    void on_LaserButton_clicked(bool checked);
    void turnlaseron(bool onoff);
    void on_micropulsevalue_textChanged(QString);
    void on_applymicropulsethresholdbutton_clicked();
    void on_laserPreviewButton_clicked();
    void on_LaserButton_clicked();

    // Display texts and preferences
    void setObjectTextValueByName(QString ObjectByName, QString txtValue);
    void loadPreferences(QString itemname, QString itemvalue);
    // The language the server named for the opened image.
    void takeDisplayLanguage(const QString &language);

    // Saved actions list
    void resetActions(QString actionlist);
    void on_resetButton_clicked();
    void on_MyResources_currentIndexChanged(QString);
    void on_MyResources_activated(QString);
    void on_loadAllbutton_clicked();

    // Save and Finish
    void on_SaveButton_clicked();
    void on_FinishButton_clicked();

    // Annotation actions
    void deleteCurrentAction();
    void setActionExamBase(int yesno);
    void on_deleteButton_clicked();
    void on_selectExam_clicked();
    void on_markascompleted_clicked(bool checked);
    void on_commentsBox_textChanged();
    void on_markasnotcompleted_clicked();

    // Calibration mode
    void on_setRangeStart_clicked();
    void on_setRangeMid_clicked();
    void on_setRangeEnd_clicked();
    void on_saveConfigurations_clicked();
    void on_selectMachine_currentIndexChanged(int index);
    void on_machinebaselinebutton_clicked(bool checked);
    void on_setExposureStart_clicked(bool checked);
    void on_setExposureMid_clicked(bool checked);
    void on_setExposureEnd_clicked(bool checked);
    void on_savePower_clicked(bool checked);
    void on_saveExposure_clicked(bool checked);
    void on_calibrateExposureGroupBox_clicked();
    void on_calibrationgroupBox_clicked();
    void on_setExposureStart_clicked();
    void on_previewcalibration_clicked();

    // View controls
    void setPenButtons();
    void on_originalSizeButton_clicked();
    void on_fitToWindowButton_clicked();
    void on_scrollButton_clicked();
    void on_zoomInButton_clicked();
    void on_zoomOutButton_clicked();
    void on_foveaButton_clicked(bool checked);
    void on_redPenButton_clicked();
    void on_bluePenButton_clicked();
    void on_greenPenButton_clicked();
    void on_blackPenButton_clicked();
    void on_redFreeButton_clicked();
    void on_colourButton_clicked();
    void on_greenButton_clicked();
    void on_nofillButton_clicked();
    void on_discButton_clicked(bool checked);
    void on_gridOpacitySlider_sliderMoved(int position);
    void on_gridOpacitySlider_actionTriggered(int action);
    void on_selectFoveaAndDisc_clicked(bool checked);
    void on_zoomSlider_valueChanged(int value);
    void on_zoomSlider_sliderReleased();
    void on_zoomSlider_sliderMoved(int position);
    void on_zoomSlider_actionTriggered(int action);

    // Brightness, contrast and colour dialogs
    void on_brightnessButton_clicked();
    void on_colourBalanceButton_clicked();

protected:
    void keyReleaseEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Emits notifyClosed once per key in the window's life, whichever way
    // it closes.
    void announceClosed(const QString &key);
    QSet<QString> announcedKeys;
    // Set once the window is going for good (the user chose, or the window
    // closes itself after a save or a failure): it asks no more.
    bool closeAgreed = false;
    // Online: the burn uploads this window sent whose answers have not all
    // come. Their files stay in the burn folder until each post is answered,
    // so nothing may post them meanwhile (Save, Finish, the closing
    // question): the server would store the burns twice.
    QList<QPointer<BurnUpload>> uploadsUnderWay;
    // What they carry, for the closing question.
    int burnsUnderWay = 0;
    int drawingsUnderWay = 0;
    bool sendingBurns() const;
    void trackUnderWay(BurnUpload *upload);
    // The trainee asked to close while burns were on their way and has not
    // chosen to close at once: once every post has been answered with
    // success, the window closes; a failure's notice closes it as ever.
    bool closeWhenSent = false;
    // Whether a post of the uploads under way failed.
    bool sendFailed = false;
    // The last upload under way has ended: the status bar and a close that
    // waited for the answer follow it here, whatever the post was.
    void sendingEnded();
    // The closing questions, asked without acting on the answer: with
    // burns on their way, wait for the answer (Wait; then closes on it when
    // closeOnAnswer) or close and keep them; with work unsaved, Save, Close
    // without saving or Cancel. Nothing when the window closed meanwhile.
    CloseAnswer askWhileSending(bool closeOnAnswer);
    CloseAnswer askUnsaved();
    // Carries out an answer to a closing question: true when the window may
    // close now; false when it is kept, or closes on its burns' answer.
    bool agreeTo(CloseAnswer answer);
    // Save from the closing question: true when the window may close now.
    bool saveBeforeClosing();
    // The status bar says that the burns are being sent, or again what it
    // said before.
    void showSending(bool sending);
    QString statusBeforeSending;
    // While openRadeduvImage runs; and once a load problem has ended it.
    bool opening = false;
    bool openingFailed = false;
    // A fit asked for while the window was still hidden (a question asked
    // during the opening runs the event loop): made once it is shown.
    bool fitWhenShown = false;
    void fitToWindowSoon();
    // A fitted image stays fitted while the view changes size, until the zoom
    // is changed another way: the size a window is shown at (maximised) can
    // reach it after the fit, late on a loaded machine or from the window
    // manager. followedFit is the transform the last fit gave.
    bool fitFollowsView = false;
    QTransform followedFit;
    // The zoom of the zoom slider at position, with its text.
    void zoomToSlider(int position);
    // Hands the ids, view mode and UOI of an action key to the view; false,
    // leaving the view as it is, when the ids are not plain numbers.
    bool giveKeyToView(const QString &key);
    // The form post shared by every request the window sends to the server:
    // maproot + page, the fields already joined in body. False when no
    // network manager was given (nothing is sent).
    bool postForm(const QString &page, const QString &body, int requesttype);
    // True when a network manager was given; otherwise tells the user that
    // nothing can be sent and returns false, leaving the panel as it is.
    bool requireNetworkManager();
    // The English or the Chinese text, in the display language of the
    // window's dbclass.
    QString says(const QString &english, const QString &chinese) const;
    // The burn-file upload of Save (lockPanel: the Save button's panel steps
    // and disableInterface, only once there is something to send, and the
    // closing notice when there is nothing) and of uploadSavedLasers.
    void uploadBurnFiles(const QString &closeflag, const QString &endexam, bool lockPanel);
    // Fills SelectSpotSize for the track (constructor; laser panel).
    void fillSpotSizes();
    // Asks the view for the next burn file, for a changed laser set-up.
    void restartBurnFile();
    // Replaces the aiming beam by a fresh one of the laser mode, parked off
    // the image until the mouse moves it.
    void parkAimingBeam(int lasermode);
    // Whether laser, lens, pattern, spot size, exposure, power and radius
    // are all set; tells the user when they are not.
    bool laserSetUpComplete();
    // The laser set-up names among the stored preferences.
    void loadLaserPreference(const QString &name, const QString &value);
    // The view's burn parameters as the panel shows them (0 for a number
    // shown unset).
    void takeSetUpFromPanel();
    // While a ring pattern is chosen the view's radius is the Radius box's
    // value, and the box is shown where the layout offers the laser set-up.
    void applyRingRadius();

    Ui::ImageViewerWindow *ui = nullptr;
    VexGraphicView *view = nullptr;
    dbclass *dbc = nullptr;
    QLabel *statuslabel = nullptr;
    QString myWinNum;
    QString plantype;
    int isonline = 0;
    QString maproot;
    QString userFilePath;
    QString DRROP;
    QString displaylanguage;
    QSqlDatabase maindb;
    QSqlDatabase demodb;
    QSqlDatabase displaydb;
    QSqlDatabase referencedb;
    QNetworkAccessManager *networkmanager = nullptr;
    QTimer *clocktimer = nullptr;
    QElapsedTimer clockstart;
    bool isexambase = false;
    bool calibrationmode = false;
    int previousmode = 3;
    QString laserstatus;
    QString laserofftext;
    QString laserontext;
    QString numburnstext;
    QString machinetext;
    QString lasertext;
    QString lenstext;
    QString spotpatterntext;
    QString spacingtext;
    QString standbytext;
    QString readytext;
};

// The item's position as {"pos": QPointF} in a hash; kept for callers that
// serialise scene items.
QVariant itemPositionToVariant(QGraphicsItem *item);
