#pragma once

#include "boundedinput.h"

#include <QGraphicsView>
#include <QDate>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRegion>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class BurnUpload;
class QAction;
class QColor;
class QDomDocument;
class QGraphicsItem;
class QGraphicsPathItem;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QKeyEvent;
class QMouseEvent;
class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;
class QSqlQuery;
class QTimer;
class QUndoStack;
class SettledItems;
class customLaser;
class dbclass;
class slitLamp;
namespace burnfiles { struct Content; class Opening; class Leftovers; }
namespace annotationxml { struct Parsed; }

// The graphics view of the treatment window: shows one fundus image, keeps the
// simulated laser set-up, filters, zooms and mirrors the picture and places the
// burn items. The treatment window writes many members directly, so they are
// public.
class VexGraphicView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit VexGraphicView(QWidget *parent = nullptr);
    ~VexGraphicView() override;

    // --- Members, in the order the treatment window knows them ---------------
    QString comments;
    bool lensdropped = false;
    int lensviewmode = 0;
    QPointF lenscentre;
    QGraphicsPixmapItem *lensitem = nullptr;
    QGraphicsPixmapItem *lensimageitem = nullptr;
    int lensstate = 0;
    QGraphicsPixmapItem *lenssceneitem = nullptr;
    bool ignorecalibration = false;
    int fieldwidth = 0;
    int sourcefieldwidth = 0;
    int fieldheight = 0;
    bool panning = false;
    QString DRROP;
    bool isrop = false;
    double brightnesstotal = 0;
    double contrasttotal = 0;
    double redtotal = 0;
    double greentotal = 0;
    double bluetotal = 0;
    bool micropulse = false;
    bool micropulse2 = false;
    int micropulsevalue = 20;
    QString plantype;
    customLaser *currentlaser = nullptr;
    dbclass *db = nullptr;
    QString timetaken;
    int isonline = 0;
    QString burnfilename;
    int burnfilecount = 1;
    // Set when a Save that keeps the window open stored the current burn
    // file: the next shot starts a new one (with the tally Apply Laser gave
    // the stored one), so that a stored file never grows.
    bool currentBurnFileStored = false;
    bool storedFileByApplyLaser = false;
    // Shots fired since the opening that could not be written to a burn file.
    int unrecordedshots = 0;
    // This opening's own burn folder (locked while the view lives, or
    // longer while an online Save of its files is under way).
    std::shared_ptr<burnfiles::Opening> opening;
    // Burn files this opening wrote burns or drawings into.
    QSet<QString> recordedburnfiles;
    int clickcount = 0;
    slitLamp *slitlampitem = nullptr;
    QString imagepath;
    int aimingbeamcount = 0;
    QString actionid;
    QString maproot;
    QString UOI;
    int laserstate = 0;
    double gridopacity = 0.5;
    double timepast = 1.0;
    int viewmode = 0;
    QString viewmodetext = QStringLiteral("-1");
    int markupkind = 0;
    int lensid = 0;
    int pattern = 0;
    int planid = 0;
    double spacing = 0;
    double spacingindex = 0;
    double burncount = 0;
    int radius = 0;
    double ropmagnification = 0;
    int numburnsplanned = 0;
    double spotmag = 1.0;
    double imagedegree = 0;
    double opticdisc = 0;
    int lensmode = 0;
    double powercalibration = 0;
    int machine = 1;
    double machinebaseline = 0;
    double laserdiameter = 3.0;
    double spotsizedivisor = 4.2;
    double defaultrangestart = 0;
    double defaultrangemid = 0;
    double defaultrangeend = 0;
    bool roplensON = false;
    QString exambase;
    // The opened image's calibration ranges (reference table images).
    double laserrangestart = 0;
    double laserrangemid = 0;
    double laserrangeend = 0;
    double laserstartrangevalue = 0;
    double lasermidrangevalue = 0;
    double laserendrangevalue = 0;
    double exposurerangestart = 0;
    double exposurerangemid = 0;
    double exposurerangeend = 0;
    double foveax = 0;
    double foveay = 0;
    double discx = 0;
    double discy = 0;
    double discdiameter = 0;
    double calibrationlength = 0;
    double foveadiameter = 0;
    double conversionrate = 0;
    double lenswidth = 0;
    double lensheight = 0;
    QString actionnum;
    QString userFilePath;
    QString resourcefolder;
    int windowtype = 0;
    QSqlDatabase maindb;
    QSqlDatabase demodb;
    QSqlDatabase displaydb;
    QSqlDatabase mainreferencedb;
    QPoint dragdelta;
    int interactionmode = 0;
    int laserid = 0;
    int pencolour = 1;
    int fillcolour = 0;
    QNetworkAccessManager *networkmanager = nullptr;
    // Marks this view's requests: a manager shared with web pages and other
    // views reports every reply to every view, and each takes only its own.
    quint64 requestOwner = 0;
    bool zoomin = true;
    double zoomstep = 0.1;
    QGraphicsScene *scene = nullptr;
    QGraphicsScene *lensscene = nullptr;
    double repetitionrate = 0;
    double currzoom = 1.0;
    double exposure = 0;
    double spotsize = 0;
    double power = 0;
    QGraphicsPathItem *currentpath = nullptr;
    QPointF freedrawpoint;
    int mirrored = 0;
    QString actionlist;
    QString annotationid = QStringLiteral("-1");
    QString imageid;
    QString userid;
    QString actionowner;
    QString displayname = QStringLiteral("-1");
    int freedrawcount = 0;
    int lastdrawx = 0;
    int lastdrawy = 0;
    QImage sourceimage;
    QUndoStack *undostack = nullptr;
    QAction *undoaction = nullptr;
    QAction *redoaction = nullptr;
    double gridangle = 3.14159265358979;
    int dragactive = 0;
    int dragstep = 1;
    int dragstartx = 0;
    int dragstarty = 0;
    int draglastx = 0;
    int draglasty = 0;
    double imagewidth = -1;
    double imageheight = -1;
    int pressx = 0;
    int pressy = 0;
    int scrollx = 0;
    int scrolly = 0;
    double foveamarkerx = -10000001;
    double foveamarkery = -10000001;
    double discmarkerx = -10000001;
    double discmarkery = -10000001;
    // Geometry of the placed markers.
    double foveawidth = 0;
    double foveaheight = 0;
    double discwidth = 0;
    double discheight = 0;
    double foveascalex = 0;
    double foveascaley = 0;
    double discscalex = 0;
    double discscaley = 0;
    bool foveaplaced = false;
    bool discplaced = false;
    bool griddrawn = false;
    int replycount = 0;
    // Annotation requests sent and not answered yet: while there are any,
    // the stored burns are not on screen.
    int annotationrequests = 0;
    // The image request sent and not answered yet: the canvas is black.
    bool imagerequested = false;
    // What a notice of a successful save adds while they are not ("" once
    // they are).
    QString storedBurnsPendingNote() const;
    int freedrawstep = 10;
    QTimer *adjusttimer = nullptr;
    bool redfree = false;
    bool green = false;
    bool colourmode = false;
    QGraphicsPixmapItem *imageitem = nullptr;
    QImage workingimage;
    QImage outputimage;
    QString screendetails = QStringLiteral("-1");
    QString imagetitle = QStringLiteral("-1");
    // The amounts the open adjustment dialog last previewed; 0 when none is
    // open (Cancel drops them, OK bakes them).
    int brightness = 0;
    int contrast = 0;
    int redoffset = 0;
    int greenoffset = 0;
    int blueoffset = 0;
    // An adjustment accepted with OK: brightness and contrast, or the red,
    // green and blue offsets.
    struct Adjustment
    {
        bool colour;
        int amounts[3];
    };
    // Every adjustment accepted since the image was shown, in order: a Reset
    // makes the picture again from the source without its own kind.
    QVector<Adjustment> acceptedadjustments;
    // The working image as last accepted: what Cancel goes back to.
    QImage acceptedimage;
    // The open dialog's Reset, kept until OK: true for the colour kind.
    bool resetpending = false;
    bool resetcolour = false;
    // Blur radius given to the effect of every burn and planned burn.
    double blurradius = 3;

    // --- Plain setters ----------------------------------------------------------
    void setImageid(const QString &id) { imageid = id; }
    void setActionid(const QString &id) { actionid = id; }
    void setAnnotationid(const QString &id) { annotationid = id; }
    void setUOI(const QString &uoi) { UOI = uoi; }
    // Stores the text; the number changes only for 0 to 8.
    void setViewmode(const QString &mode);
    void setViewmodeNumber(int mode);
    void setNetworkManager(QNetworkAccessManager *manager);
    void loadPowerCalibration(int laser);
    void setInteractionMode(int mode);
    void setActionowner(const QString &owner) { actionowner = owner; }
    void setUserid(const QString &id) { userid = id; }
    void setActionList(const QString &list) { actionlist = list; }

    // --- Items by tag ----------------------------------------------------------
    // The tag of an item as text: integer tags as their digits, "" for none.
    static QString tagOf(const QGraphicsItem *item);
    // An aiming beam: the integer tag 0, 3 or 4 (a text tag never is one).
    static bool isAimingBeam(const QGraphicsItem *item);
    // The item's position plus half its bounding size.
    static QPointF itemCentre(const QGraphicsItem *item);
    void removePreview();
    void refreshPreviews(double value);
    void removeSelectedPreloaded();
    void removeFovea();
    void removeDisc();
    void removeGrid();
    void removeSelectedLasers();
    void removeAimingBeam();
    void removeSelectedFreeDraw();
    void removeSelectedFreeDrawPreloaded();
    void moveAimingBeam(double x, double y);
    void setItemsVisible(const QString &name, bool visible);
    // Sets an item's tag (data slot 0) and files it under the tag's text, so
    // that the operations by tag find it without walking the scene. Every
    // item the view tags goes through here; one made elsewhere must too,
    // and must then leave the scene through the view, not by delete,
    // unless it is a customLaser or a TrackedItem.
    void tagItem(QGraphicsItem *item, const QVariant &tag);
    // The main scene's items filed under any of the tags, topmost first as
    // QGraphicsScene::items() gives them.
    QList<QGraphicsItem *> itemsTagged(const QStringList &tags, bool selectedOnly = false) const;
    // The kept picture of the settled scene: the image and every item
    // stacked below the first one that still moves (an aiming beam, the
    // drawing being drawn) or that the view does not know, painted once at
    // the current transform and reused, so that thousands of burns are not
    // painted again on every frame. What is on screen is the same either
    // way; with it off every item is painted each frame.
    void setBurnLayerEnabled(bool on);
    bool burnLayerEnabled() const { return burnlayeron; }
    // Adds an item to the main scene. Every item of the main scene is added
    // through here: one stacked below settled items joins them, where its
    // z value places it, so that the stacking order stays the scene's.
    void addToScene(QGraphicsItem *item);
    // The item that holds the settled items (null until something settled);
    // it and its runs paint nothing and have no tag.
    const QGraphicsItem *settledContainer() const;
    static bool isSettledContainer(const QGraphicsItem *item);
    // Paints that used the kept picture, how often it was made, and how
    // often items settled since were painted into it where they lie.
    int burnLayerUses() const { return burnlayeruses; }
    int burnLayerBuilds() const { return burnlayerbuilds; }
    int burnLayerJoins() const { return burnlayerjoins; }
    // Offered operations that nothing calls.
    void removePreviewAgain();
    void removeAllBurns();
    void removeIntegerTagged();
    void removeClipped();

    // --- Image pipeline --------------------------------------------------------
    // Largest picture opened, in pixels; a larger declared size is refused
    // before decoding.
    static constexpr qint64 maxImagePixels = boundedinput::maxImagePixels;
    // Decrypts the ".nse" file beside imagePath (".jpg" replaced) in memory and
    // shows it. False when it cannot be read or decoded, or declares more
    // than maxImagePixels.
    bool loadImageFile(const QString &imagePath);
    // Shows a new picture: all three images hold it, no filter is on, the
    // fundus field is measured.
    void showImage(const QImage &image);
    void measureField();
    void setColour();
    void setRedFree();
    void setGreen();
    // Adds the retina boundary overlay for the lens view.
    void createRetinaBoundary();
    // Offered operations that nothing calls. Each single-value bake changes
    // the working image only when its amount is not 0.
    void applyBrightness(int amount);
    void applyRed(int amount);
    void applyGreen(int amount);
    void applyBlue(int amount);
    // The working image back to the source; nothing re-applied or shown.
    void resetToSource();
    // The held colour offsets, then brightness and contrast, baked into the
    // working image as it is (setFinalImageColour bakes them the other way).
    void reapplyColourThenBrightness();
    // The same from a fresh copy of the source, then the display step.
    void reapplyFromSource();
    // The brightness/contrast preview's formula in place on the working image.
    void brightnessContrastInPlace(int bAmount, int cAmount);
    // Ends the mouse-drag adjustment: the timer stops and the adjusted
    // picture becomes the working image.
    void endImageDrag();
    // Red - 17, blue - 50, then every channel - 75; then the 170 levels
    // centred on the middle of low and high are spread over 0 to 255 (those
    // below give 0, those above 255). From the working image, shown.
    void colourShift(int low, int high);

    // --- Zoom, mirroring and fit -----------------------------------------------
    // Lenses 1 to 100 except 13 turn the picture upside down.
    static bool isInvertingLens(int lens);
    void flipHorizontal();
    void flipVertical();
    void setZoomStep(bool in, double step);
    void setZoom(double zoom);
    void stepZoom();
    void setOriginalScale();
    void fitImageInWindow();
    void setMirrored();
    void clearMirrored();
    // Offered operations that nothing calls: the transform becomes a plain
    // scale by zoom (0 taken as 1), kept in currzoom, then mirrored for every
    // lens but 13; the view transform; both scroll bars back to 0.
    void setAbsoluteZoom(double zoom);
    QTransform viewTransform() const;
    void resetScrollBars();

    // --- Burn placement ---------------------------------------------------------
    void applyLaser(int lasermode, double x, double y);
    void previewLaser(double lasermode, double x, double y, double patternnumber);
    void loadPreloadedLaser(double storedexposure, double lasermode, double x, double y, double storedopticdisc,
                            double storedpattern, double storedlens, double storedspotsize, double storedspotmag,
                            double storedzoom, double storedspacing, double storedpower, double storedradius,
                            double storedconversionrate);
    double powerToIntensity(double laserpower, double rangestart, double rangeend) const;
    double defaultPowerToIntensity(double laserpower) const;
    // The spot size in micrometres after the lens mapping (lens 13 only).
    double mappedSpotSize(int lens, double size) const;

    // Redraws the ROP lens cut-out at (x, y); nothing while there is no lens.
    void redrawLens(double x, double y);

    // --- Opening, preferences, loading and saving ---
    // Opens an image from the local databases: meta data, picture,
    // preferences and stored burns, all before it returns. A paramlist with
    // too few fields or ids that are not plain numbers is refused through
    // notifyLoadProblem.
    void loadRadeduvMetaData(QString paramlist, QString imagepath);
    // Points the working handle (maindb) at "democonnection" for 2, else "main".
    void openWorkingDatabase(int windowtype);
    // Loads another saved action of the open annotation (or all of them);
    // the picture and the burn files made since the opening stay.
    void reloadRadeduvMetaData(QString key);
    // The stored laser set-up of the opened action, key by key; starts the
    // opening's own burn folder (earlier openings' unsaved burns offered,
    // file number 1).
    void loadRadeduvPreferences(QString key);
    void loadRadeduvImage(QString path);
    void loadRadeduvAnnotations(QString key);
    // One actions row per kept burn file; each argument acts when it is "1".
    void saveActionsRadeduv(QString close, QString updateplan, QString finish);
    void setCompletedRadeduv(bool completed);
    // Removes nothing, whatever its name: starts this opening's burn folder and offers what earlier openings left.
    void removeUserFolder(QString annotationid, QString userid, QString actionid);
    // The folder this opening's burn files go to; started on first use.
    // Empty when the ids or the working folder do not allow one.
    QString burnFolder();
    // The folder of the opening started so far, empty when none is.
    QString openingFolder() const;
    // Warns, once for each new loss, about shots and drawings that no burn
    // file holds and about burn files of this opening that have vanished
    // (at every Save when this opening has no folder for its burns: then
    // nothing of them can be stored); true when it warned (a Save then stops).
    bool reportUnrecordedWork();
    // 6 guide plan, 2 plan, 4 treatment (a later kind overrides an earlier one).
    int annotationActionType(QString annotationid);
    // The treatment-window keys sent with display texts at every opening.
    struct RadeduvLabel
    {
        const char *key;
        int labelid;
    };
    static const QVector<RadeduvLabel> &radeduvLabels();
    // Older operations that nothing calls any more.
    void ensureFolder(QString basepath, QString name);
    void firstActionOfAnnotation(QString annotationid);
    bool lastActionOfAnnotation(QString annotationid, int machineid);
    void playLaserSound();
    void resetLaserFile(QString name);
    void writeLaserDocument(QString folder, QString name);
    void writeActionLaserDocument();
    void writeLaserDocumentWithPreviews(QString path);

    // --- Online exchange: requests to the server's image pages and their replies
    // Each request carries its kind (QNetworkRequest::User); the reply comes
    // back through networkTransferFinished, which calls the parser of that kind.
    // Marks a request as this view's, so that only this view takes its reply
    // from a manager shared with web pages and other views.
    void markRequest(QNetworkRequest &request);
    // The same mark as a function that outlives the view (for posts whose
    // replies may come after the window has closed).
    std::function<void(QNetworkRequest &)> requestMarker();
    void requestImageStream(QString imageid);
    void requestAnnotations(QString key);
    void requestPreferences(QString key);
    // The first opening: ids and view mode from the paramlist, then the meta data.
    void requestMetaData(QString paramlist);
    // A chosen action (or the next one): ids, view mode and UOI, then its meta data.
    void reloadMetaData(QString paramlist);
    void requestMetaDataAfterSave(QString paramlist);
    void requestNextAction(QString paramlist);
    void parseMetaDataReply(QNetworkReply *reply);
    void parseActionMetaDataReply(QNetworkReply *reply);
    void parseSavedMetaDataReply(QNetworkReply *reply);
    void parseNextActionReply(QNetworkReply *reply);
    void parseImageReply(QNetworkReply *reply);
    void parsePreferencesReply(QNetworkReply *reply);
    void parseAnnotationsReply(QNetworkReply *reply);

    // --- Interaction, markup, ROP lens and burn recording ---------------------
    // Cursor over the picture: 0 pointing hand, 1 blank, 2 cross (forbidden
    // away from the ROP lens), 4 size-all, 5 open hand (forbidden away from
    // the ROP lens).
    void setViewCursor(int type);
    // 0 blank, 1 pointing hand.
    void setCursorType(int type);
    // The mouse-drag brightness and contrast adjustment (interaction modes 3, 4).
    void startImageDrag();
    void startImageDrag(QMouseEvent *event);
    // Hand a view mouse event on to the main scene as a scene event.
    void forwardMousePress(QMouseEvent *event);
    void forwardMouseMove(QMouseEvent *event);
    void forwardMouseRelease(QMouseEvent *event);
    void forwardMouseDoubleClick(QMouseEvent *event);
    // Spots fired by one click of a spot pattern (1, 4, ... 49; 0 otherwise).
    static int spotsPerClick(int pattern);

    // ROP lens view: started (non-zero) on a lens change, stopped (0) on a
    // laser change.
    void setROPLens(int on);
    // 0 plain picture in the lens scene, 1 show, 2 pick up, 3 scene in the lens scene.
    void setLensMode(double x, double y, int mode);
    void drawLensImage(double x, double y);
    void createLensPixmap();

    // Markup. x and y are the marker's centre in scene coordinates; the
    // diameter is used by "disc" only.
    void addMarkup(const QString &type, double x, double y, double diameter);
    void drawGrid();
    // Distance from the fovea centre to the disc margin; 0 without both markers.
    double getFoveaDiscMargin() const;
    void calculateCalibrationLength();
    void setGridOpacity(double opacity);
    void setMarkersVisible(bool visible);
    void removeFoveaDiscGrid();
    void addTestRectangle(QMouseEvent *event);
    QColor getPixelColour(double x, double y) const;
    void startPenPath(QMouseEvent *event);
    void extendPenPath(QMouseEvent *event);

    // A slit-lamp beam of the given size, centred horizontally on (x, y).
    void addSlitLamp(double x, double y, double width, double height);
    // (a / 2 - b / 2, c / 2 - d / 2) in integer halves: the offset that
    // centres one size in another.
    static QPoint centredOffset(int a, int b, int c, int d);

    // Appends the shot at the aiming beam (one laser element) and every
    // drawing not yet written to the current burn file. Only the point is
    // used; the three texts are kept for the callers.
    void appendBurnsToFile(const QString &, const QString &, const QString &, QPointF point);
    // The folder beneath userFilePath that holds this annotation's burn
    // files; empty when the ids are not plain decimal.
    QString annotationFolder() const;

    // What a Save would store that is not stored yet: the burns (spots) and
    // drawings in this annotation's burn files, and the drawings on screen
    // that no burn file holds yet. Read from the files, so it stays right
    // after a save that failed half-way.
    struct UnsavedWork
    {
        int burns = 0;
        int drawings = 0;
        bool any() const { return burns > 0 || drawings > 0; }
    };
    UnsavedWork unsavedWork() const;
    // "3 burns and 1 drawing", in the display language: how the questions
    // about unsaved work name it.
    QString countedWork(int burns, int drawings) const;
    // The trainee chose to close without saving: this opening's burn files
    // go, so that no later opening offers them again. False when one stays.
    bool discardUnsavedWork();

signals:
    void notifyClicked(int numClicks);
    void notifyOfMarkup(QString markupTypeName, bool exists);
    void updateElementByName(QString ObjectByName, QString txtValue);
    void updateActions(QString actionlist);
    void setInterface(int viewnumber);
    void SetDefaultPreference(QString ObjectByName, QString txtValue);
    void notifysessionLost(QString someval);
    void notifyLoadProblem(QString message);
    void notifyLaser(int ison);
    void closeMe();
    // A post of burns the view started itself (the leftovers' Store) is on
    // its way: the window waits for it as for its own Save.
    void burnsUnderWay(BurnUpload *upload);
    // A reply to a request of this view has come, before anything is done
    // or told of it: a sender that keeps its own account of the request
    // (whether burns are still on their way) takes it first.
    void replyCame(QNetworkReply *reply);
    void addBurn(double burnnum);
    // Burns stored for this annotation by the view itself (the leftovers'
    // Store online), after the counter was set: the spots they fired.
    void notifyStoredClicks(int clicks);
    void reloadUserPage();
    void reloadRadeduvUserPage();
    void turnlaseron(bool onoff);
    // The language the server's meta data named, as the view's texts now use.
    void displayLanguageSet(QString language);

public slots:
    void refreshOutImage();
    // Cancel, Esc or the close of an adjustment dialog: its previews and its
    // Reset are dropped, and the picture is shown as last accepted.
    void cancelAdjustment();
    void applyLastBrightnessContrast();
    void updateRedGreenBlue(int rAmount, int gAmount, int bAmount);
    void applyLastRedGreenBlue();
    void resetColour();
    void setFinalImageColour();
    void resetBAndC();
    void closeDialog();
    void updateBrightnessContrastTemp(int bAmount, int cAmount);
    void ImageManipulationtimer();
    void setNewBurnFile(int, bool laserclicked);
    void reapplyROPLens(bool onoff);
    void networkTransferFinished(QNetworkReply *reply);
    void slot_replyProgress(qint64 bytesReceived, qint64 bytesTotal);
    void slot_replyProgressAnnotation(qint64 bytesReceived, qint64 bytesTotal);
    void slot_replyProgressMeta(qint64 bytesReceived, qint64 bytesTotal);
    void setplantype(QString plantype);
    void setmicropulse(bool checked);
    void setmicropulse2(bool checked);

private:
    // Shows the image in the pixmap item, creating the item on first use.
    void displayImage(const QImage &image);
    // Takes the shown picture off the item before outputimage is written, so
    // the pass need not copy the buffer the screen shares.
    void releaseShownPicture();
    // The display filter (red-free or green) in place on outputimage, then
    // shown; the end of the mouse-drag adjustment.
    void finishPreview();
    // Shows outputimage, and redraws the ROP lens from it.
    void showOutput();
    // Turns the picture by 180 degrees (both flips), unless the image ignores
    // calibration.
    void mirrorBoth();
    void bakeColourOffsets();
    void bakeBrightnessContrast();
    // OK of an adjustment dialog: its Reset and then its amounts become
    // part of the accepted picture, which is shown.
    void acceptAdjustment(const Adjustment &adjustment);
    // The dialog's Reset: the source with every accepted adjustment of the
    // other kind, shown until OK or Cancel.
    void resetKind(bool colour);
    // Takes an item out of the scene; it stays alive until the view goes,
    // since currentlaser may still point at it.
    void discard(QGraphicsItem *item);
    void replacePreviews(const QStringList &tags);
    void removeByTags(const QStringList &tags, bool selectedOnly);
    // The fill intensity of a shot of the laser mode with the current power.
    double shotIntensity(int lasermode) const;
    // The current set-up on a new burn item: spot size, spacing and ring
    // radius in pixels, and the intensity given.
    void setShotValues(customLaser *item, double intensity);
    // The same for given values: lens, spot size in micrometres, spot
    // magnification, spacing, intensity, ring radius in micrometres, optic disc.
    void setShotValues(customLaser *item, double lens, double size, double magnification, double spacingvalue,
                       double intensity, double ringradius, double opticdiscvalue);
    // The burn blur, of the view's blur radius, covering every painted spot.
    void addBlur(customLaser *item);
    void fillBurnData(customLaser *item, double x, double y, bool realSpotsPerRing);
    // Data slots 1 to 16 of a burn item, in slot order.
    static void fillBurnData(customLaser *item, const QVector<QVariant> &slotValues);
    void centreOn(customLaser *item, double x, double y);

    std::vector<QGraphicsItem *> removeditems;
    // Items by tag (see tagItem): each item's tag text and the order in which
    // it was filed, which among items of one z value is the scene's
    // stacking order; and the items of each tag. An item leaves when it is
    // discarded or deleted.
    struct TaggedEntry
    {
        QString tag;
        quint64 order = 0;
    };
    QHash<const QGraphicsItem *, TaggedEntry> taggeditems;
    QHash<QString, QSet<QGraphicsItem *>> tagmembers;
    quint64 tagorder = 0;
    void untagItem(const QGraphicsItem *item);

    // The kept picture (see setBurnLayerEnabled) and what it was made from.
    struct BurnLayer;
    BurnLayer *burnlayer = nullptr;
    bool burnlayeron = true;
    // The settled items (see VexGraphicView_layer.cpp), those placed among
    // them that may still change, and whether the view is moving items in.
    SettledItems *settled = nullptr;
    std::vector<SettledItems *> settledruns;
    QSet<QGraphicsItem *> settledlive;
    // Settled items other than burns.
    QSet<QGraphicsItem *> settledother;
    bool movingsettled = false;
    // The paint under way uses the kept picture; the container's place then.
    bool keptpaint = false;
    QRectF keptaside;
    // Items filed up to the last paint may join the kept picture; newer ones
    // (a burn just placed, perhaps removed at once) wait for a later paint.
    quint64 paintedorder = 0;
    // A paint of the whole viewport found nothing to keep; no paint of the
    // whole viewport is asked for until the tagged items change.
    bool burnlayerrefused = false;
    // Paints of a part that ask for no new picture, after one lived only a
    // few paints (something under it changes on every move, as in a drag).
    int burnlayerpause = 0;
    int burnlayeruses = 0;
    int burnlayerbuilds = 0;
    int burnlayerjoins = 0;
    // A join of the waiting items is asked for; one is being painted; how
    // many must wait before the next try, after one found nothing to join.
    bool joinqueued = false;
    quint64 joinretry = 0;
    bool joiningkept = false;
    // Settles the items waiting above the settled ones and paints them into
    // the kept picture, only where they lie, between paints.
    void joinWaitingItems();
    // A kept item changed or went: the picture is made again.
    void burnLayerItemChanged(const QGraphicsItem *item);
    void burnLayerStale();
    bool burnLayerCurrent() const;
    bool frozenCandidate(const QGraphicsItem *item) const;
    void settledChildrenChanged(QGraphicsItem *child, bool joined);
    // The run holding a settled item, null for any other item.
    SettledItems *runOf(const QGraphicsItem *item) const;
    SettledItems *newRun();
    // The room kept around settled items for their effects, in scene units.
    qreal settledMargin() const;
    void moveIntoRun(QGraphicsItem *item, SettledItems *run);
    // Moves the settled items at the bottom of the stack into the container;
    // the items moved, bottom first.
    std::vector<QGraphicsItem *> settleItems();
    // Whether the paint of the region uses the kept picture; settles items
    // and starts a new picture where a paint of the whole viewport allows.
    bool prepareKeptPaint(const QRegion &region);
    void buildBurnLayer(QPainter *painter);
    // What starting the lens view did, so that stopping it undoes only that.
    bool lensviewstarted = false;
    bool lensviewmirrored = false;
    QPixmap displaypixmap;

    // --- Opening, preferences, loading and saving (private) ---
    // The label texts of the opening (with the micropulse caption) or of a
    // reload, "startclicks" and the four keys after it.
    void sendRadeduvLabels(bool withMicropulse, const QString &annotation);
    void sendRadeduvVa(int image);
    void readRadeduvGeometry(int image);
    void readRadeduvRanges(int image);
    // What the opening and the reload read of the action, the image and the
    // user: the view members are filled, the texts for the window returned.
    struct RadeduvAction
    {
        QString timetaken, completed, opticdisc, imagedegree, ids, titles;
    };
    RadeduvAction readRadeduvAction(int image, int action, int annotation);
    // The end of both: time taken, completed, the panel layout, the saved
    // actions and the stored geometry.
    void sendRadeduvActions(int image, const RadeduvAction &a);
    // The stored preferences; a reload keeps the burn files of the opening.
    void sendRadeduvPreferences(const QString &key, bool newOpening);
    void recreateStoredItems(const QString &text);
    void recreateStoredItems(const annotationxml::Parsed &parsed);
    // The key of the open action: image, action, annotation, view mode, 0
    // and the load-all flag, joined by "_".
    QString actionKey(const QString &loadall) const;
    // Save, step by step. The date, time, action id and type every row of
    // one save carries.
    struct SaveStamp
    {
        int actionid = 0;
        int actiontype = 0;
        QDate date;
        QTime time;
        QString timetaken;
    };
    // The annotation's kind (6, 2 or 4); false when the statement failed.
    bool readActionType(const QString &annotation, int *kind);
    // The next free action id on the working connection; false when the
    // statement failed, or (with bad set to it) when the last id is not a
    // plain number below the largest int.
    bool readNextActionId(int *id, QString *bad = nullptr);
    // Drawings of this opening that no burn file holds.
    int unrecordedDrawings() const;
    // Recorded burn files of this opening that are no longer on disk.
    int vanishedBurnFiles() const;
    // The earlier openings' burns: asked about once per opening. Those a
    // save stored before it ended are taken as that save would have taken
    // them, not offered: offline those the record of stored burn files
    // names whose rows hold them, or whose burns rows of the annotation
    // written since its opening hold exactly (burnfiles::StoredBurns);
    // online those posted, or of a folder whose records are damaged, whose
    // burns the server's document of the whole annotation holds (without
    // that document they are neither offered nor taken).
    void offerLeftovers(const QByteArray *serverDocument = nullptr);
    // What Store would take of the earlier openings' files, counted as it
    // stores them, and those it would refuse (name and fault).
    struct LeftoverOffer
    {
        int burns = 0;
        int drawings = 0;
        int sets = 0;
        QStringList refused;
    };
    // Offline the judgement of stored files also gives the offer; online
    // the posting refuses what the save refuses.
    bool passStoredLeftovers(burnfiles::Leftovers &left, LeftoverOffer *offer);
    static void countOffered(const QString &path, const burnfiles::Content &content, LeftoverOffer *offer);
    void passPostedLeftovers(burnfiles::Leftovers &left, const QByteArray *serverDocument);
    // Set while the offer waits for the server's burns of the annotation.
    bool leftoversAwaitServer = false;
    // Whether the last annotation request asked for every action's burns.
    bool annotationsCoverAll = false;
    // An annotation reply has come (any outcome): the window's note goes
    // with the last one awaited.
    void annotationReplyCame();
    // What a failure of the stored burns adds about the burns made
    // meanwhile ("" when there are none).
    QString storedBurnsLostNote() const;
    // Reads an XML reply of the kind into doc; one that does not read (not
    // well-formed, empty, nested too deep) is said as such, and false.
    bool readXmlReply(int kind, QNetworkReply *reply, QDomDocument *doc);
    // The English or the Chinese text, in the display language.
    QString says(const QString &english, const QString &chinese) const;
    // Stores the leftovers (offline) or posts them (online).
    void storeLeftovers(const std::shared_ptr<burnfiles::Leftovers> &left);
    // Shows a stored leftover file's burns and drawings (its stored action
    // text) with the stored ones, and counts its spots.
    void showStoredLeftover(const QString &storedAction, int clicks);
    // One row per whole burn file, in one transaction; false after telling
    // the user why nothing was stored. stored gets the files with a row (or
    // without burns), refused the others, named with the reason.
    bool storeBurnFiles(const QStringList &paths, const QString &updateplan, const QString &finish,
                        const QString &timetakentext, QStringList *stored, QStringList *refused, int *keptFiles);
    void warnSaveFailed(const QString &why);
    bool storeBurnFile(QSqlQuery &insert, const burnfiles::Content &content, const SaveStamp &stamp);
    bool plansOfAnnotation(QStringList *plans);
    bool updatePlans(const QStringList &plans, const burnfiles::Content &content);
    bool markTreatmentFinished();
    bool runOnWorkingDatabase(const char *statement);
    // Losses already told by reportUnrecordedWork.
    int reportedlosses = 0;
    // Names the files of earlier openings that could not be read.
    void tellUnreadableLeftovers(const burnfiles::Leftovers &left);
    // Says, once, that no folder for this opening's burns could be made, so
    // that no shot is fired in the belief that it is recorded.
    void tellNoBurnFolder();
    bool noBurnFolderTold = false;
    // The annotation folder where no opening could be claimed, and why (an
    // error number; 0: every folder number taken).
    QString burnFolderRefusedFor;
    int burnFolderRefusedWhy = 0;
    // Why no folder for this opening's burns could be made, as the user is told.
    QString noBurnFolderCause() const;
    // Stored actions of the opened annotation (all of them, or the opened
    // one), one document per row.
    QStringList storedActionDocuments(bool all) const;

    // Whether the databases an opening or reload reads can be read now. One
    // held locked by another program makes every statement wait and then
    // fail; each is asked once here, and a busy one stops the opening (the
    // window closes with a message) or the reload (a warning, nothing changed).
    bool databasesAnswer(bool opening);
    // Tells the user why an opening or reload was refused.
    void refuseRadeduvKey(const QString &what, bool opening);
    // Whether a paramlist (opening) or action key has the fields needed and
    // plain ids in the first three; refused through refuseRadeduvKey if not.
    bool acceptRadeduvKey(const QStringList &fields, int needed, bool opening);
    // Accepts a four-field meta data key and takes its image, action and
    // annotation ids and view mode; false (and nothing taken) when refused.
    bool takeRadeduvKey(const QStringList &fields, bool opening);

    // --- Online exchange (internals) -------------------------------------------
    void sendOnlineRequest(const QString &address, int kind);
    // The key of kinds 7 and 10: image, action, annotation, view mode, UOI and "0".
    QString onlineSaveKey() const;
    // The shared body of the three meta-data replies (2 first opening, 6
    // chosen action, 5 after a deletion); false when the chain stops there.
    bool applyMetaData(const QDomDocument &doc, int kind);
    // Ids the server sends become paths and statement values: refused, with
    // the window told why, unless plain decimal (empty passes where absent
    // elements are allowed).
    bool acceptServerIds(const QDomDocument &doc, const QStringList &names, bool allowEmpty);

    // --- Interaction, markup, ROP lens and burn recording (internals) --------
protected:
    void paintEvent(QPaintEvent *event) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void drawItems(QPainter *painter, int numItems, QGraphicsItem *items[],
                   const QStyleOptionGraphicsItem options[]) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void laserPress(QMouseEvent *event);
    void freeDrawPress(QMouseEvent *event);
    void finishFreeDraw(QMouseEvent *event);
    void markerPress(QMouseEvent *event);
    void deletePressed();
    void resizeDisc(double change);
    // The fovea and disc markers of the scene; null for a missing one.
    void findFoveaAndDisc(const QGraphicsItem *&fovea, const QGraphicsItem *&disc) const;
    // Starts the mouse-drag adjustment from a viewport position.
    void beginImageDrag(QPoint from);
    void forwardMouse(QMouseEvent *event, int type);
    // Whether the ROP lens is under the pointer (always outside the ROP track).
    bool lensUnderPointer() const;
    // The lens cut-out of a picture at (x, y).
    void cutLens(const QImage &picture, double x, double y);
    void removeLensItems();

    QPoint lastpointer = QPoint(-1, -1); // last mouse position over the viewport
    bool haslastpointer = false;
    int penpathmoves = 0;
};
