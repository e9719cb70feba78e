// The treatment window on a small sample installation: its form, the opening
// of an image, the clock, the closing protocol, the view controls and the
// brightness/contrast and colour dialogs.
#include "TestSupport.h"
#include "ViewWindowDouble.h"

#include "DigitalClock.h"
#include "ImageViewerWindow.h"
#include "TreatmentOpening.h"
#include "VexGraphicView.h"
#include "bandcDialog.h"
#include "colourDialogue.h"
#include "dbclass.h"
#include "imagefilters.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGraphicsItem>
#include <QPushButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <iterator>

using namespace testsupport;

namespace {

// Collects the warnings that wiring slots by name writes.
QStringList wiringWarnings;
// The handler that was in place before recordWiring was installed; it is kept so that every
// message can still be passed on, and so that the same handler can be put back afterwards. It is
// null when Qt's default handler was active.
QtMessageHandler previousHandler = nullptr;

// Installed only while the three forms are built in everySlotIsWired. Any message that names
// connectSlotsByName is kept for the final comparison. Every message, kept or not, still goes on
// to the previous handler, so the log stays complete.
void recordWiring(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The match is on the text alone. Any message that mentions the wiring function counts,
    // whatever its type or category.
    if (message.contains(QLatin1String("connectSlotsByName")))
        wiringWarnings << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

// Every named widget of the form: object name, class and the named widget it
// sits in.
struct FormWidget
{
    // The object name that findChild looks up. It must be unique in the window, because findChild
    // returns only one match.
    const char *name;
    // Compared with the exact class name from the meta-object. A subclass with its own Q_OBJECT
    // would therefore not match the name listed here.
    const char *kind;
    // The object name of the direct parentWidget, not just of some ancestor. That is why
    // RightFrame lists the scroll area's own viewport, which has a qt_ name, rather than
    // RightScrollArea.
    const char *parent;
};
// Drives both widgetTree and startStates. startStates dereferences each lookup without a check, so
// an entry whose name is missing from the form stops that case. widgetTree also fails when the
// form gains a named widget that this table does not list.
const FormWidget formWidgets[] = {
    {"centralWidget", "QWidget", "ImageViewerWindow"},
    {"LeftFrame", "QFrame", "centralWidget"},
    {"TopFrame", "QFrame", "LeftFrame"},
    {"InfoGroupBox", "QGroupBox", "TopFrame"},
    {"displaynamelabel", "QLabel", "InfoGroupBox"},
    {"imagetitlelabel", "QLabel", "InfoGroupBox"},
    {"Infotext", "QLabel", "InfoGroupBox"},
    {"imagedegreetext", "QLabel", "InfoGroupBox"},
    {"modelabel", "QLabel", "TopFrame"},
    {"CommentsGroupBox", "QGroupBox", "TopFrame"},
    {"commentsBox", "QTextEdit", "CommentsGroupBox"},
    {"calibrationgroupBox", "QGroupBox", "TopFrame"},
    {"laserstartrangevalue", "QSpinBox", "calibrationgroupBox"},
    {"burnrangeStart", "QLineEdit", "calibrationgroupBox"},
    {"lasermidrangevalue", "QSpinBox", "calibrationgroupBox"},
    {"burnrangeMid", "QLineEdit", "calibrationgroupBox"},
    {"laserendrangevalue", "QSpinBox", "calibrationgroupBox"},
    {"burnrangeEnd", "QLineEdit", "calibrationgroupBox"},
    {"machinebaselinelabel", "QLabel", "calibrationgroupBox"},
    {"savePower", "QPushButton", "calibrationgroupBox"},
    {"setRangeStart", "QPushButton", "calibrationgroupBox"},
    {"setRangeMid", "QPushButton", "calibrationgroupBox"},
    {"setRangeEnd", "QPushButton", "calibrationgroupBox"},
    {"machinebaselinebutton", "QToolButton", "calibrationgroupBox"},
    {"calibrateExposureGroupBox", "QGroupBox", "TopFrame"},
    {"setExposureStart", "QPushButton", "calibrateExposureGroupBox"},
    {"exposureRangeStart", "QLineEdit", "calibrateExposureGroupBox"},
    {"setExposureMid", "QPushButton", "calibrateExposureGroupBox"},
    {"exposureRangeMid", "QLineEdit", "calibrateExposureGroupBox"},
    {"setExposureEnd", "QPushButton", "calibrateExposureGroupBox"},
    {"exposureRangeEnd", "QLineEdit", "calibrateExposureGroupBox"},
    {"saveExposure", "QPushButton", "calibrateExposureGroupBox"},
    {"line_2", "QFrame", "calibrateExposureGroupBox"},
    {"BurnsGroupBox", "QGroupBox", "TopFrame"},
    {"SelectNumBurns", "QSpinBox", "BurnsGroupBox"},
    {"ApplyBurnGroupBox", "QGroupBox", "TopFrame"},
    {"ApplyBurn", "QCheckBox", "ApplyBurnGroupBox"},
    {"PowerGroupBox", "QGroupBox", "TopFrame"},
    {"SelectPower", "QSpinBox", "PowerGroupBox"},
    {"PowerSuffix", "QLabel", "PowerGroupBox"},
    {"halvepowerbutton", "QPushButton", "PowerGroupBox"},
    {"calibratebox", "QGroupBox", "TopFrame"},
    {"label_3", "QLabel", "calibratebox"},
    {"micropulsevalue", "QLineEdit", "calibratebox"},
    {"applymicropulsethresholdbutton", "QPushButton", "calibratebox"},
    {"MainStage", "QFrame", "LeftFrame"},
    {"label", "QLabel", "MainStage"},
    {"BottomFrame", "QFrame", "LeftFrame"},
    {"tipsGroupbox", "QGroupBox", "BottomFrame"},
    {"tips", "QTextEdit", "tipsGroupbox"},
    {"LaserGroupBox", "QGroupBox", "BottomFrame"},
    {"micropulse", "QPushButton", "LaserGroupBox"},
    {"selectMachine", "QComboBox", "LaserGroupBox"},
    {"SelectLaser", "QComboBox", "LaserGroupBox"},
    {"LensGroupbox", "QGroupBox", "BottomFrame"},
    {"SelectLens1", "QComboBox", "LensGroupbox"},
    {"Spotpatterngroupbox", "QGroupBox", "BottomFrame"},
    {"SelectSpotPattern1", "QComboBox", "Spotpatterngroupbox"},
    {"SpacingGroupbox", "QGroupBox", "BottomFrame"},
    {"SelectSpacing", "QComboBox", "SpacingGroupbox"},
    {"RightScrollArea", "QScrollArea", "centralWidget"},
    {"RightFrame", "QFrame", "qt_scrollarea_viewport"},
    {"TimergroupBox", "QGroupBox", "RightFrame"},
    {"timerDisplay", "QLabel", "TimergroupBox"},
    {"SavegroupBox", "QGroupBox", "RightFrame"},
    {"markascompleted", "QPushButton", "SavegroupBox"},
    {"markasnotcompleted", "QPushButton", "SavegroupBox"},
    {"SaveButton", "QPushButton", "SavegroupBox"},
    {"FinishButton", "QPushButton", "SavegroupBox"},
    {"deleteButton", "QPushButton", "SavegroupBox"},
    {"CounterGroupbox", "QGroupBox", "RightFrame"},
    {"SpotCounter", "QLineEdit", "CounterGroupbox"},
    {"label_2", "QLabel", "CounterGroupbox"},
    {"ClickTally", "QLineEdit", "CounterGroupbox"},
    {"spacergroupbox", "QGroupBox", "RightFrame"},
    {"previewcalibrationgroupbox", "QGroupBox", "RightFrame"},
    {"previewcalibration", "QCheckBox", "previewcalibrationgroupbox"},
    {"SpotDiameterGroupBox", "QGroupBox", "RightFrame"},
    {"SelectSpotSize", "QComboBox", "SpotDiameterGroupBox"},
    {"SpotDiameterSuffix", "QLabel", "SpotDiameterGroupBox"},
    {"ExposureGroupBox", "QGroupBox", "RightFrame"},
    {"SelectSpotDuration", "QSpinBox", "ExposureGroupBox"},
    {"spotdurationlabel", "QLabel", "ExposureGroupBox"},
    {"ExposureSuffix", "QLabel", "ExposureGroupBox"},
    {"FiltersGroupBox", "QGroupBox", "RightFrame"},
    {"redFreeButton", "QRadioButton", "FiltersGroupBox"},
    {"colourButton", "QRadioButton", "FiltersGroupBox"},
    {"greenButton", "QRadioButton", "FiltersGroupBox"},
    {"ControlsGroupBox", "QGroupBox", "RightFrame"},
    {"frame", "QFrame", "ControlsGroupBox"},
    {"brightnessButton", "QToolButton", "frame"},
    {"colourBalanceButton", "QToolButton", "frame"},
    {"originalSizeButton", "QToolButton", "frame"},
    {"zoomOutButton", "QToolButton", "frame"},
    {"zoomInButton", "QToolButton", "frame"},
    {"fitToWindowButton", "QToolButton", "frame"},
    {"resetButton", "QToolButton", "ControlsGroupBox"},
    {"zoomSliderGroupbox", "QGroupBox", "RightFrame"},
    {"zoomSlider", "QSlider", "zoomSliderGroupbox"},
    {"zoomslidertext", "QLabel", "zoomSliderGroupbox"},
    {"zoomslidertext2", "QLabel", "zoomSliderGroupbox"},
    {"gridgroupBox", "QGroupBox", "RightFrame"},
    {"selectFoveaAndDisc", "QRadioButton", "gridgroupBox"},
    {"gridOpacitySlider", "QSlider", "gridgroupBox"},
    {"annotationsgroupBox", "QGroupBox", "RightFrame"},
    {"foveaButton", "QToolButton", "annotationsgroupBox"},
    {"discButton", "QToolButton", "annotationsgroupBox"},
    {"saveConfigurations", "QToolButton", "annotationsgroupBox"},
    {"ToolsgroupBox", "QGroupBox", "RightFrame"},
    {"scrollButton", "QToolButton", "ToolsgroupBox"},
    {"PenButton", "QToolButton", "ToolsgroupBox"},
    {"laserPreviewButton", "QToolButton", "ToolsgroupBox"},
    {"LaserButton", "QToolButton", "ToolsgroupBox"},
    {"penColoursgroupBox", "QGroupBox", "RightFrame"},
    {"nofillButton", "QToolButton", "penColoursgroupBox"},
    {"blackPenButton", "QToolButton", "penColoursgroupBox"},
    {"bluePenButton", "QToolButton", "penColoursgroupBox"},
    {"greenPenButton", "QToolButton", "penColoursgroupBox"},
    {"redPenButton", "QToolButton", "penColoursgroupBox"},
    {"applytimegroupbox", "QGroupBox", "RightFrame"},
    {"timepast", "QComboBox", "applytimegroupbox"},
    {"examGroupBox", "QGroupBox", "RightFrame"},
    {"selectExam", "QPushButton", "examGroupBox"},
    {"examLabel", "QLabel", "RightFrame"},
    {"treatmentGroupBox", "QGroupBox", "RightFrame"},
    {"burnsPlanned", "QLabel", "treatmentGroupBox"},
    {"burnsPerformed", "QLabel", "treatmentGroupBox"},
    {"examStartTime", "QLabel", "treatmentGroupBox"},
    {"SelectRadiusGroupBox", "QGroupBox", "RightFrame"},
    {"SelectRadius", "QSpinBox", "SelectRadiusGroupBox"},
    {"SpotRadiusSuffix", "QLabel", "SelectRadiusGroupBox"},
    {"repetitionrateGroupBox", "QGroupBox", "RightFrame"},
    {"Selectrepetitionrate", "QSpinBox", "repetitionrateGroupBox"},
    {"repetitionratesuffix", "QLabel", "repetitionrateGroupBox"},
    {"MyResourcesGroupBox", "QGroupBox", "RightFrame"},
    {"loadAllbutton", "QPushButton", "MyResourcesGroupBox"},
    {"MyResources", "QComboBox", "MyResourcesGroupBox"},
    {"micropulse2", "QPushButton", "MyResourcesGroupBox"},
    {"menuBar", "QMenuBar", "ImageViewerWindow"},
    {"mainToolBar", "QToolBar", "ImageViewerWindow"},
    {"statusBar", "QStatusBar", "ImageViewerWindow"},
};

// Finds a child by object name and type, at any depth. A wrong type is treated like a missing
// name.
template<typename T>
T *widget(QObject *window, const char *name)
{
    // findChild searches recursively, so widgets inside frames and group boxes are found from the
    // window.
    T *w = window->findChild<T *>(QLatin1String(name));
    // Most callers use the result at once. The warning therefore names the widget before a null
    // result is used.
    if (!w)
        qWarning("no widget %s", name);
    return w;
}

// The form has no name for the view in formWidgets, so the view is found by its type. Cases assume
// the window holds one such view.
VexGraphicView *viewOf(ImageViewerWindow &w)
{
    // The view is only looked up, never taken over. The window stays its owner.
    return w.findChild<VexGraphicView *>();
}

// Runs body on the dialog the next modal run shows, once it is up.
void onModalDialog(std::function<void(QDialog *)> body)
{
    // The timer has no parent and deletes itself once it has found a dialog. It must be started
    // before the call that runs the modal loop, because that call does not return until the dialog
    // ends. The timer then fires from inside that loop.
    auto *poll = new QTimer;
    // The timer checks every 20 ms whether a modal dialog has come up.
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, body] {
        // activeModalWidget is the top modal widget. Only a QDialog counts, so other modal widgets
        // are passed over and polling goes on.
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            // The timer is stopped before body runs. Body may spin the event loop, for example
            // through QTest::qWaitFor, and a timeout arriving during that would otherwise run body
            // a second time on the same dialog.
            poll->stop();
            poll->deleteLater();
            // Body runs inside the dialog's own event loop. It has to end the dialog, with accept,
            // reject, a button or a key, or the opener's call never returns.
            body(dialog);
        }
    });
    // Nothing happens until an event loop runs. The dialog's exec provides that loop.
    poll->start();
}

// The sliders of the treatment window and of its two dialogs: the window's
// button that opens the dialog (none for the window's own), the number shown
// beside the slider and the slider's place among the dialog's channels.
struct SliderCase
{
    // The object name of the slider. It is looked up in the window, or in the dialog that opener
    // shows.
    const char *slider;
    // The name of a window slot that slidersFollowEveryMove calls through
    // QMetaObject::invokeMethod to open the dialog modally. Null selects the branch that drives
    // the window's own slider.
    const char *opener;
    // In a dialog, the spin box whose value must equal the slider's value. For the window, the
    // label that must read "N %". Null means nothing beside the slider is checked.
    const char *number;
    // The position of the slider's amount in the arguments that rebuild the adjustment. For the
    // brightness dialog it is 0 for brightness and 1 for contrast; for the colour dialog it is 0
    // for red, 1 for green and 2 for blue. It is unused for the window's own sliders.
    int channel;
};
// Each entry becomes six rows of slidersFollowEveryMove, one for each way of moving, so 7 × 6 = 42
// rows.
const SliderCase sliderCases[] = {
    {"brightnessSlider", "on_brightnessButton_clicked", "BrightnessSpinBox", 0},
    {"contrastSlider", "on_brightnessButton_clicked", "ContrastSpinBox", 1},
    {"redSlider", "on_colourBalanceButton_clicked", "redSpinBox", 0},
    {"greenSlider", "on_colourBalanceButton_clicked", "greenSpinBox", 1},
    {"blueSlider", "on_colourBalanceButton_clicked", "blueSpinBox", 2},
    {"zoomSlider", nullptr, "zoomslidertext", 0},
    {"gridOpacitySlider", nullptr, nullptr, 0},
};

// What the view holds of a slider, in the slider's own units.
int viewValue(const VexGraphicView *view, const QString &slider)
{
    // Each entry reads the view field that the slider feeds. Zoom and grid opacity are fractions
    // in the view, so they are scaled back to slider units. For example, a currzoom of 1.25 gives
    // 125, and a gridopacity of 0.2 gives 20.
    const QHash<QString, std::function<int()>> values = {
        {"brightnessSlider", [view] { return view->brightness; }},
        {"contrastSlider", [view] { return view->contrast; }},
        {"redSlider", [view] { return view->redoffset; }},
        {"greenSlider", [view] { return view->greenoffset; }},
        {"blueSlider", [view] { return view->blueoffset; }},
        {"zoomSlider", [view] { return qRound(view->currzoom * 100); }},
        {"gridOpacitySlider", [view] { return qRound(view->gridopacity * 100); }},
    };
    // An unknown slider name reads as INT_MIN rather than 0. A wrong name therefore makes the
    // comparisons fail instead of matching a slider that sits at 0.
    return values.value(slider, [] { return INT_MIN; })();
}

// Builds the style option as the slider itself would. QSlider's own initStyleOption is protected,
// and subControlRect and hitTestComplexControl need a matching option to give the same geometry as
// the painted slider.
QStyleOptionSlider sliderOption(const QSlider *s)
{
    QStyleOptionSlider opt;
    // initFrom copies the rectangle, palette, state and direction from the slider. The lines after
    // it add what is specific to sliders.
    opt.initFrom(s);
    // All sub-controls are requested, so the groove and the handle can both be measured and
    // hit-tested.
    opt.subControls = QStyle::SC_All;
    opt.orientation = s->orientation();
    if (s->orientation() == Qt::Horizontal)
        opt.state |= QStyle::State_Horizontal;
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.singleStep = s->singleStep();
    opt.pageStep = s->pageStep();
    opt.tickPosition = s->tickPosition();
    opt.tickInterval = s->tickInterval();
    // This is the rule for a horizontal slider. The appearance flips when it is inverted or laid
    // out right to left, but not when both apply.
    opt.upsideDown = s->invertedAppearance() != (s->layoutDirection() == Qt::RightToLeft);
    return opt;
}

// Returns the sub-control's rectangle in the slider's own coordinates. Those are the coordinates
// QTest mouse functions take for that widget.
QRect sliderPart(const QSlider *s, QStyle::SubControl part)
{
    const QStyleOptionSlider opt = sliderOption(s);
    // The slider's own style is passed, so a widget-level stylesheet or style is taken into
    // account.
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, part, s);
}

// The first mouse button of a style hint's set.
Qt::MouseButton buttonOf(const QSlider *s, QStyle::StyleHint hint)
{
    // The hint returns a bitmask of Qt::MouseButton values. The first set bit in the order left,
    // middle, right is chosen. For example, Left|Middle gives Left, and a mask of Middle alone
    // gives Middle.
    const int buttons = s->style()->styleHint(hint, nullptr, s);
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton})
        if (buttons & b)
            return b;
    // NoButton tells moveSlider that the style offers no mouse button for that kind of click.
    return Qt::NoButton;
}

// Moves a shown slider as the trainee does: "groove" clicks the groove beside
// the handle with the button that pages, "jump" with the button that puts
// the handle where the click is, "Right" and "PageUp" are keys, "wheel" one
// notch of the mouse wheel and "drag" takes the handle across the groove.
// False (with a warning) when the style offers no such move.
bool moveSlider(QSlider *s, const QString &way)
{
    // Both rectangles are taken from the slider's current value. The slider must therefore be
    // shown and laid out, which is why the callers wait for their window to be exposed.
    const QRect handle = sliderPart(s, QStyle::SC_SliderHandle);
    const QRect groove = sliderPart(s, QStyle::SC_SliderGroove);
    // Halfway between the handle and the groove's far end.
    const QPoint beside((handle.right() + groove.right()) / 2, handle.center().y());
    // The hit test needs the same option, so it is rebuilt here rather than reused from inside
    // sliderPart.
    const QStyleOptionSlider opt = sliderOption(s);
    // When the handle sits at the groove's right end, the point beside it is on the handle or
    // outside the groove. Then no move to the right is possible and the function gives up. For
    // example, with the handle's right edge at 90 and the groove's at 100, the point is at x 95,
    // inside the groove.
    if (s->style()->hitTestComplexControl(QStyle::CC_Slider, &opt, beside, s) != QStyle::SC_SliderGroove) {
        qWarning("no groove beside the handle of %s", qPrintable(s->objectName()));
        return false;
    }
    // Both clicks land to the right of the handle, so for a slider that is not inverted they raise
    // the value. "groove" raises it by one page step, and "jump" moves the handle to the click.
    if (way == QLatin1String("groove") || way == QLatin1String("jump")) {
        // The style decides which button pages and which sets the value directly. The button is
        // asked for rather than assumed to be the left one.
        const Qt::MouseButton b =
            buttonOf(s, way == QLatin1String("groove") ? QStyle::SH_Slider_PageSetButtons : QStyle::SH_Slider_AbsoluteSetButtons);
        if (b == Qt::NoButton) {
            qWarning("the style has no button for %s", qPrintable(way));
            return false;
        }
        // A press and release at the same point. The slider treats it as a click on the groove,
        // not as a drag.
        QTest::mouseClick(s, b, Qt::NoModifier, beside);
    } else if (way == QLatin1String("Right")) {
        // One single step toward the maximum for an ordinary horizontal slider. The slider must
        // take keyboard events, which QTest delivers to it directly.
        QTest::keyClick(s, Qt::Key_Right);
    } else if (way == QLatin1String("PageUp")) {
        // One page step up. Unlike a groove click, it does not depend on the pointer position.
        QTest::keyClick(s, Qt::Key_PageUp);
    } else if (way == QLatin1String("wheel")) {
        // The wheel event is aimed at the handle's centre, which lies inside the slider.
        const QPoint at = handle.center();
        // An angle delta of 120 is one standard notch, with the wheel turned away from the user.
        // There is no pixel delta and no scroll phase, as with a classic mouse wheel.
        QWheelEvent notch(at, s->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(s, &notch);
    } else if (way == QLatin1String("drag")) {
        // The press on the handle is what makes the later moves a drag. A press on the groove
        // would page instead.
        QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, handle.center());
        QPoint at = handle.center();
        // Five moves, each one fifth of the way from the handle's centre to the point beside it.
        // For example, from x 20 to x 80 the moves go to x 32, 44, 56, 68 and 80.
        for (int i = 1; i <= 5; ++i) {
            at.setX(handle.center().x() + (beside.x() - handle.center().x()) * i / 5);
            // The move is built by hand so that its buttons field carries the held left button,
            // which is how the slider recognises a drag.
            QMouseEvent move(QEvent::MouseMove, at, s->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(s, &move);
            // The wait between moves lets the event loop run timers during the drag. The dialogs'
            // preview timer ticks every 100 ms, so previews can happen while the handle is still
            // held.
            QTest::qWait(70);
        }
        // The release comes at the last point reached, so the handle ends beside where it started.
        QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, at);
    } else {
        // An unknown way is reported rather than ignored, so a misspelt row name fails the case.
        qWarning("no way %s", qPrintable(way));
        return false;
    }
    // True only means that the input was sent. The callers check separately that the value
    // actually changed.
    return true;
}

} // namespace

// QtTest runs the private slots in declaration order. init runs before each case, and each case
// with a _data slot runs once per row. The laser-panel and save cases run after these, from main.
class tst_treatment : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before all cases and builds the installation that init copies. If it fails, QtTest
    // skips every case.
    void initTestCase();
    // Runs before every case, so each case starts from a fresh copy of the installation and the DR
    // track.
    void init();
    void everySlotIsWired();
    void overloadsRunInDeclarationOrder();
    void widgetTree();
    void startStates();
    void calibrateBoxFollowsSetting_data();
    void calibrateBoxFollowsSetting();
    void spotSizesFollowTrack_data();
    void spotSizesFollowTrack();
    void titleAndStatusLine();
    void clockText_data();
    void clockText();
    void clockTicks();
    void closingTellsTheOpener();
    void loadProblemClosesAndStillRelays();
    void sessionLost();
    void sessionLostWhileTheWindowCloses();
    void opensImageOfParamlist_data();
    void opensImageOfParamlist();
    void badParamlistClosesWithMessage_data();
    void badParamlistClosesWithMessage();
    void zoomControls();
    void zoomSliderRelease_data();
    void zoomSliderRelease();
    void markerTools();
    void showHideMarkers();
    void panTool();
    void penColours_data();
    void penColours();
    void backgroundFill();
    void filters();
    void dialogForms_data();
    void dialogForms();
    void previewTimerProtocol_data();
    void previewTimerProtocol();
    void spinBoxPreview();
    void dialogReset();
    void brightnessOkAppliesCancelRestores();
    void colourResetRemovesAdjustment();
    void slidersFollowEveryMove_data();
    void slidersFollowEveryMove();
    void steppedMovesKeepThePreviewPace();
    void adjustmentsShowOnlyWhatWasAccepted_data();
    void adjustmentsShowOnlyWhatWasAccepted();
    void digitalClock();
    void zoomKeysAreSwallowed();
    void planTypeStaysWithTheWindow();

private:
    // A window opened on an image as the plan page opens it.
    void openImage(ImageViewerWindow &window, const QString &params);
    QString paramlist(int planid, int imagenumber, const QString &type, int treatmentid);

    // The installation is built once into this directory. No case opens it, so its files stay
    // exactly as they were built, and they are the source of each fresh copy.
    QTemporaryDir written; // never opened by a case
    // The copy that cases work on. init writes it again before each case, so whatever one case
    // saves cannot reach the next.
    QTemporaryDir dir;
};

void tst_treatment::initTestCase()
{
    // Turns off debug output in every logging category, which keeps the log short. Warnings still
    // pass, and those are what recordWiring collects.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // A failure here ends initTestCase, and QtTest then skips every case.
    QVERIFY(makeSmallInstallation(written.path()));
}

void tst_treatment::init()
{
    // Called before the copy so that the previous case's connections are gone before the database
    // files in dir are written over.
    dropConnections();
    // The copy always goes from written into dir, so the working data is back to its built state.
    QVERIFY(copyInstallation(written.path(), dir.path()));
    // Cases that set another track do not always restore it, for example spotSizesFollowTrack.
    // Resetting it here puts every case back on DR.
    qApp->setProperty("DRROP", QStringLiteral("DR"));
    // Registered only after the copy, so the connections refer to the files that were just
    // written.
    QVERIFY(dbclass::registerConnections());
}

// Builds the paramlist the way the plan page does. The arguments are passed on unchanged to the
// testsupport helper.
QString tst_treatment::paramlist(int planid, int imagenumber, const QString &type, int treatmentid)
{
    return planPageParamlist(planid, imagenumber, type, treatmentid);
}

// Opens the image through the same calls, and in the same order, as the plan page. The cases below
// rely on the view being loaded when this returns.
void tst_treatment::openImage(ImageViewerWindow &window, const QString &params)
{
    openAsPlanPage(window, params);
}

void tst_treatment::everySlotIsWired()
{
    // Warnings left over from an earlier run of this case are cleared first, so only this
    // construction is judged.
    wiringWarnings.clear();
    // The previous handler is saved, so recordWiring can pass messages on and the same handler can
    // be restored.
    previousHandler = qInstallMessageHandler(recordWiring);
    {
        // The warnings checked are the ones QMetaObject::connectSlotsByName writes when a slot
        // named on_<object>_<signal> matches no child or signal. Constructing each form is enough
        // to produce them.
        ImageViewerWindow window;
        bandcDialog b;
        colourDialogue c;
    }
    // Restored only after the inner scope has ended, so warnings written while the three objects
    // are destroyed are still recorded.
    qInstallMessageHandler(previousHandler);
    // Comparing with an empty list prints every warning caught when the case fails.
    QCOMPARE(wiringWarnings, QStringList());
}

// One click runs both slots of a name; the one declared first runs first.
void tst_treatment::overloadsRunInDeclarationOrder()
{
    // The window class's meta-object lists slots in the order the class declares them, so their
    // indices give that order.
    const QMetaObject *mo = &ImageViewerWindow::staticMetaObject;
    const struct
    {
        const char *first, *second;
    } pairs[] = {{"on_LaserButton_clicked(bool)", "on_LaserButton_clicked()"},
                 {"on_setExposureStart_clicked(bool)", "on_setExposureStart_clicked()"},
                 {"on_SelectSpotSize_currentIndexChanged(int)", "on_SelectSpotSize_currentIndexChanged(QString)"}};
    for (const auto &p : pairs) {
        // indexOfSlot needs the normalised signature, including the parameter types, and returns
        // -1 when the class has no such slot.
        const int a = mo->indexOfSlot(p.first);
        const int b = mo->indexOfSlot(p.second);
        // Both overloads must exist; otherwise comparing their indices would say nothing.
        QVERIFY2(a >= 0 && b >= 0, p.first);
        // The overload with parameters must come first in each pair, and the one with a QString
        // last for the index-changed pair.
        QVERIFY2(a < b, p.first);
    }
}

void tst_treatment::widgetTree()
{
    ImageViewerWindow window;
    QSet<QString> named;
    // Checks every entry of the table against the form: that the widget exists, its exact class
    // and its direct parent.
    for (const FormWidget &f : formWidgets) {
        // A null result fails at the next line with the widget's name as the message, before it is
        // used.
        QWidget *w = window.findChild<QWidget *>(QLatin1String(f.name));
        QVERIFY2(w, f.name);
        // className gives the most derived class that has its own meta-object, so a subclass here
        // would differ from the listed class.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), QString::fromLatin1(f.kind));
        // Top-level entries list the window itself, since centralWidget, menuBar and the bars have
        // the window as their parent.
        QCOMPARE(w->parentWidget()->objectName(), QString::fromLatin1(f.parent));
        named.insert(QLatin1String(f.name));
    }
    // The form's own object name is checked as well, because the table's parent names rely on it.
    QCOMPARE(window.objectName(), QStringLiteral("ImageViewerWindow"));
    // The form holds no named widget that the table misses (the view and
    // the status label come from code, Qt's own parts have no or qt_ names).
    for (QWidget *w : window.findChildren<QWidget *>()) {
        const QString n = w->objectName();
        // Unnamed widgets, Qt's qt_ parts and widgets with no parent widget are not part of the
        // form's named layout, so they are skipped.
        if (n.isEmpty() || n.startsWith(QLatin1String("qt_")) || w->parentWidget() == nullptr)
            continue;
        // The buttons a QDialogButtonBox creates for itself are not in the table, so they are
        // skipped.
        if (qobject_cast<QAbstractButton *>(w) && qobject_cast<QDialogButtonBox *>(w->parentWidget()))
            continue;
        // The view is the one named widget allowed without a table entry, whatever its name.
        QVERIFY2(named.contains(n) || qobject_cast<VexGraphicView *>(w), qPrintable(n));
    }
    // The spacing combo holds a prompt at index 0 and then 21 values. Only the first and the last
    // value are checked, 0.00 and 5.00.
    auto *sizes = widget<QComboBox>(&window, "SelectSpacing");
    // 22 items in all: the prompt plus 21 values.
    QCOMPARE(sizes->count(), 22);
    QCOMPARE(sizes->itemText(0), QStringLiteral("Spacing"));
    QCOMPARE(sizes->itemText(1), QStringLiteral("0.00"));
    QCOMPARE(sizes->itemText(21), QStringLiteral("5.00"));
    QCOMPARE(sizes->currentIndex(), 0);
    // The days combo starts on its prompt, with the day counts after it in rising order.
    auto *days = widget<QComboBox>(&window, "timepast");
    QStringList dayTexts;
    for (int i = 0; i < days->count(); ++i)
        dayTexts << days->itemText(i);
    // The whole list is compared, so an added, dropped or reordered day fails the case.
    QCOMPARE(dayTexts, QStringList({"Days to age", "1", "3", "7", "14", "21", "30"}));
    QCOMPARE(days->currentIndex(), 0);
    // Non-null icons show that the form's resources were found and loaded.
    QVERIFY(!widget<QToolButton>(&window, "zoomInButton")->icon().isNull());
    QVERIFY(!widget<QToolButton>(&window, "scrollButton")->icon().isNull());
    QVERIFY(!widget<QPushButton>(&window, "FinishButton")->icon().isNull());
    // The laser button starts with the tooltip of its off state.
    QCOMPARE(widget<QToolButton>(&window, "LaserButton")->toolTip(), QStringLiteral("Turn Laser ON"));
    QCOMPARE(widget<QTextEdit>(&window, "commentsBox")->placeholderText(), QStringLiteral("Enter notes here . . . "));
    QCOMPARE(widget<QLabel>(&window, "timerDisplay")->text(), QStringLiteral("00 : 00 : 00"));
    QVERIFY(window.styleSheet().contains(QLatin1String("#InfoGroupBox:title")));
}

void tst_treatment::startStates()
{
    // The calibration box is expected among the hidden widgets below. That needs the setting off
    // when the window is built.
    qApp->setProperty("cancalibrate", 0);
    ImageViewerWindow window;
    const struct
    {
        const char *name;
        int value;
    } values[] = {{"SelectPower", 1},        {"SelectSpotDuration", 10},   {"SelectRadius", 50},
                  {"Selectrepetitionrate", 1}, {"SelectNumBurns", 0},      {"laserstartrangevalue", 100},
                  {"lasermidrangevalue", 100}, {"laserendrangevalue", 100}};
    // Spin-box values before any image or track data has been applied.
    for (const auto &v : values)
        QCOMPARE(widget<QSpinBox>(&window, v.name)->value(), v.value);
    // Zoom starts at 100, which is 1.0 in the view's units; grid opacity at 50, which is 0.5.
    QCOMPARE(widget<QSlider>(&window, "zoomSlider")->value(), 100);
    QCOMPARE(widget<QSlider>(&window, "gridOpacitySlider")->value(), 50);
    // The radius moves in steps of 50.
    QCOMPARE(widget<QSpinBox>(&window, "SelectRadius")->singleStep(), 50);
    QCOMPARE(widget<QSpinBox>(&window, "SelectPower")->maximum(), 1300);
    // These combos are empty on a bare window.
    for (const char *empty : {"selectMachine", "SelectLaser", "SelectLens1", "SelectSpotPattern1", "MyResources"})
        QCOMPARE(widget<QComboBox>(&window, empty)->count(), 0);

    // The widgets expected to be disabled on their own account. Those whose parent is disabled are
    // not listed.
    const QStringList disabled = {"commentsBox", "burnrangeStart", "burnrangeMid", "burnrangeEnd", "machinebaselinelabel",
                                  "exposureRangeStart", "exposureRangeMid", "exposureRangeEnd", "SelectNumBurns",
                                  "ApplyBurn", "tips", "SelectLaser", "SelectLens1", "SelectSpotPattern1", "SelectSpacing",
                                  "SpotCounter", "ClickTally", "redFreeButton", "colourButton", "greenButton",
                                  "brightnessButton", "colourBalanceButton", "originalSizeButton", "zoomOutButton",
                                  "zoomInButton", "fitToWindowButton", "resetButton", "scrollButton", "PenButton",
                                  "LaserButton", "blackPenButton", "bluePenButton", "greenPenButton", "redPenButton",
                                  // the constructor disables it
                                  "micropulse"};
    // Collected in table order. The comparison below then fails and shows any extra button that
    // starts checked.
    QStringList checked;
    // The first pass checks the enabled state; a second pass below checks hidden widgets.
    for (const FormWidget &f : formWidgets) {
        QWidget *w = window.findChild<QWidget *>(QLatin1String(f.name));
        // A widget counts as disabled only when it is off while its parent is on. For example, a
        // child of a disabled group box reads as not disabled, because isEnabled is false for it
        // either way.
        QCOMPARE(w->isEnabled() || !w->parentWidget()->isEnabled(), !disabled.contains(QLatin1String(f.name)));
        // Every checkable button in the table is looked at, including radio buttons and tool
        // buttons.
        if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->isChecked())
            checked << b->objectName();
    }
    // selectFoveaAndDisc is the one button that starts checked.
    QCOMPARE(checked, QStringList{"selectFoveaAndDisc"});

    // isHidden reports only a widget hidden explicitly, not one hidden through an ancestor.
    // Listing both a group box and a child, as with micropulse, therefore means that both were
    // hidden separately.
    const QStringList hidden = {"examGroupBox", "laserPreviewButton", "calibrationgroupBox", "calibrateExposureGroupBox",
                                "saveConfigurations", "deleteButton", "previewcalibrationgroupbox", "resetButton",
                                "CommentsGroupBox", "micropulse", "micropulse2", "calibratebox", "SelectRadiusGroupBox",
                                "repetitionrateGroupBox", "treatmentGroupBox", "MyResourcesGroupBox", "applytimegroupbox",
                                "machinebaselinelabel", "machinebaselinebutton", "halvepowerbutton",
                                // hidden in Qt's sense until the window itself is shown
                                "centralWidget", "menuBar", "mainToolBar", "statusBar"};
    // The second pass compares each widget's explicit hidden flag with the list.
    for (const FormWidget &f : formWidgets) {
        QWidget *w = window.findChild<QWidget *>(QLatin1String(f.name));
        // These four are skipped because they are hidden in Qt's sense until the window is shown.
        // Their place in the list above only records that fact.
        if (!QStringList({"centralWidget", "menuBar", "mainToolBar", "statusBar"}).contains(QLatin1String(f.name)))
            QVERIFY2(w->isHidden() == hidden.contains(QLatin1String(f.name)), f.name);
    }
    // The constructor does not show the window. The opener does that.
    QVERIFY(!window.isVisible());
}

void tst_treatment::calibrateBoxFollowsSetting_data()
{
    // The setting is given as a QVariant, so the cases can vary its type as well as its value.
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<bool>("shown");
    // The integer 1 and the text "1" both show the box.
    QTest::newRow("1") << QVariant(1) << true;
    QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << true;
    // The text "01" and the boolean true both convert to the number 1, yet both rows expect the
    // box hidden. The window is therefore expected to judge the setting by its text alone.
    QTest::newRow("0") << QVariant(0) << false;
    QTest::newRow("01") << QVariant(QStringLiteral("01")) << false;
    QTest::newRow("true") << QVariant(true) << false;
}

void tst_treatment::calibrateBoxFollowsSetting()
{
    // One row per form of the setting.
    QFETCH(QVariant, setting);
    QFETCH(bool, shown);
    // The old value is saved so that later cases see the setting as it was.
    const QVariant before = qApp->property("cancalibrate");
    // The setting is read while the window is built, so it must be in place before construction.
    qApp->setProperty("cancalibrate", setting);
    ImageViewerWindow window;
    // Restored at once after construction. The window has already read the setting by then.
    qApp->setProperty("cancalibrate", before);
    // isHidden reflects the constructor's choice even though the window is never shown.
    QCOMPARE(!widget<QGroupBox>(&window, "calibratebox")->isHidden(), shown);
}

void tst_treatment::spotSizesFollowTrack_data()
{
    // The track name is case-sensitive; see the "other" row.
    QTest::addColumn<QString>("track");
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("micropulseHidden");
    // DR gives 11 spot sizes, ROP 2, and any other text none. The micropulse button is hidden in
    // all three.
    QTest::newRow("DR") << "DR" << 11 << true;
    QTest::newRow("ROP") << "ROP" << 2 << true;
    // The lower-case "dr" does not match DR, so no sizes are offered.
    QTest::newRow("other") << "dr" << 0 << true;
}

void tst_treatment::spotSizesFollowTrack()
{
    QFETCH(QString, track);
    QFETCH(int, items);
    QFETCH(bool, micropulseHidden);
    // Not restored here; init puts DR back before the next case.
    qApp->setProperty("DRROP", track);
    // These two settings become the data of the two ROP sizes, 100 and 200.
    qApp->setProperty("ropsmallspotsize", 100);
    qApp->setProperty("roplargespotsize", 200);
    ImageViewerWindow window;
    // The sizes are filled in the constructor from the track.
    auto *sizes = widget<QComboBox>(&window, "SelectSpotSize");
    QCOMPARE(sizes->count(), items);
    // Hidden in each track on a window with no image opened.
    QCOMPARE(widget<QPushButton>(&window, "micropulse")->isHidden(), micropulseHidden);
    if (track == QLatin1String("DR")) {
        // In DR, item 3 reads 160 and item 10 carries the data 500. Only these two are pinned.
        QCOMPARE(sizes->itemText(3), QStringLiteral("160"));
        QCOMPARE(sizes->itemData(10).toInt(), 500);
        QCOMPARE(sizes->currentIndex(), 0);
    } else if (track == QLatin1String("ROP")) {
        dbclass db;
        // The ROP labels come from the database by id, so they are compared with what dbclass
        // returns rather than with fixed text.
        QCOMPARE(sizes->itemText(0), db.getdisplaylabelbyid(694));
        QCOMPARE(sizes->itemText(1), db.getdisplaylabelbyid(695));
        QCOMPARE(sizes->itemData(0).toInt(), 100);
        QCOMPARE(sizes->itemData(1).toInt(), 200);
        QCOMPARE(sizes->currentIndex(), 0);
        // micropulse2 is hidden as well in the ROP track.
        QVERIFY(widget<QPushButton>(&window, "micropulse2")->isHidden());
    }
}

void tst_treatment::titleAndStatusLine()
{
    ImageViewerWindow window;
    // The title is taken from the application's versionnumber property.
    QCOMPARE(window.windowTitle(), qApp->property("versionnumber").toString());
    // Pins the text that the sample installation puts in that property.
    QCOMPARE(window.windowTitle(), QStringLiteral("RADEDUV 1001.5.1.3.1"));
    // The status line is a QLabel added to the status bar, so it is searched among the bar's label
    // children.
    const QList<QLabel *> labels = window.statusBar()->findChildren<QLabel *>();
    QStringList texts;
    for (QLabel *l : labels)
        texts << l->text();
    // The two leading spaces are part of the expected text. On failure, every label's text is
    // printed, separated by |.
    QVERIFY2(texts.contains(QStringLiteral("  KESTA Laser Simulation Tool")), qPrintable(texts.join('|')));
}

void tst_treatment::clockText_data()
{
    // Seconds are converted to hours, minutes and seconds.
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << qint64(0) << "00 : 00 : 00";
    // 307 s is 5 × 60 + 7, which gives 00 : 05 : 07.
    QTest::newRow("307 s") << qint64(307) << "00 : 05 : 07";
    QTest::newRow("3661 s") << qint64(3661) << "01 : 01 : 01";
    // 360000 s is 100 hours. The hours field grows past two digits instead of wrapping around.
    QTest::newRow("100 hours") << qint64(360000) << "100 : 00 : 00";
}

void tst_treatment::clockText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    // The conversion is static, so no window is built for it.
    QCOMPARE(ImageViewerWindow::clockText(seconds), text);
}

// The clock runs from construction, hidden or not, and hands its text to
// the view as the time taken.
void tst_treatment::clockTicks()
{
    // Started before the window exists, so the elapsed time bounds what the clock can have
    // counted.
    QElapsedTimer running;
    running.start();
    // The window's clock starts while it is being built, without being shown.
    ImageViewerWindow window;
    auto *display = widget<QLabel>(&window, "timerDisplay");
    // A loaded machine may tick late, and skip a second: two or more shown,
    // never more than have passed since before the window was made.
    const auto shownSeconds = [display] {
        // The label is split on " : ". For example, "00 : 05 : 07" gives 0, 5 and 7, which is 307
        // s. Any other shape gives -1.
        const QStringList parts = display->text().split(QStringLiteral(" : "));
        // -1 fails both checks below, so a label in the wrong shape cannot pass.
        return parts.size() == 3 ? parts.at(0).toInt() * 3600 + parts.at(1).toInt() * 60 + parts.at(2).toInt() : -1;
    };
    // QTRY polls and spins the event loop, so the window's timer can tick. It allows 2 s plus the
    // installation's margin.
    QTRY_VERIFY_WITH_TIMEOUT(shownSeconds() >= 2, 2000 + patienceMs());
    // Whole seconds elapsed, rounded down. For example, 2.9 s allows at most 2 shown.
    QVERIFY2(shownSeconds() <= running.elapsed() / 1000, qPrintable(display->text()));
    // The view's time taken must read exactly as the label does, text for text.
    QCOMPARE(viewOf(window)->timetaken, display->text());
}

void tst_treatment::closingTellsTheOpener()
{
    {
        // First block: a plain close.
        ImageViewerWindow window;
        // The key that the closing notice carries back to the opener.
        window.setWinNum(QStringLiteral("1"));
        // The spy is attached before show and close, so it catches the single notice.
        QSignalSpy closed(&window, &ImageViewerWindow::notifyClosed);
        window.show();
        // close returns true, so nothing in the window refused to close.
        QVERIFY(window.close());
        QCOMPARE(closed.count(), 1);
        // The notice carries the window's own key.
        QCOMPARE(closed.at(0).at(0).toString(), QStringLiteral("1"));
    }
    {
        // Second block: the window is told that another window with key "2" has closed.
        ImageViewerWindow window;
        window.setWinNum(QStringLiteral("1"));
        QSignalSpy closed(&window, &ImageViewerWindow::notifyClosed);
        window.show();
        // Called directly, as the opener's connection would call it.
        window.notifyWindowClosed(QStringLiteral("2"));
        // Two notices: first the key it was given, then the window's own key as it closes itself.
        QCOMPARE(closed.count(), 2);
        QCOMPARE(closed.at(0).at(0).toString(), QStringLiteral("2"));
        QCOMPARE(closed.at(1).at(0).toString(), QStringLiteral("1"));
        // The window closed in response to the notice.
        QVERIFY(!window.isVisible());
    }
}

// A closing notice from inside a view signal: the window closes, survives
// until the event loop runs, and still relays the page reload that follows.
void tst_treatment::loadProblemClosesAndStillRelays()
{
    // Made on the heap with WA_DeleteOnClose, as the plan page makes it. The QPointer becomes null
    // when the window is deleted.
    QPointer<ImageViewerWindow> window = new ImageViewerWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The treatment sample that most cases below open: plan 3, image 4, type T, treatment 1.
    openImage(*window, paramlist(3, 4, QStringLiteral("T"), 1));
    window->show();
    // Both spies are attached after the opening, so signals sent while it loads do not count.
    QSignalSpy closed(window.data(), &ImageViewerWindow::notifyClosed);
    QSignalSpy reload(window.data(), &ImageViewerWindow::reloadRadeduvUserPage);
    // The view sends its signals into the window through connections the window made.
    VexGraphicView *view = viewOf(*window);
    // Answers each message box that comes up and records its text, so the modal box does not block
    // the case.
    MessageBoxAnswerer answerer;
    // Emitted directly, as if the view had met the problem while loading.
    emit view->notifyLoadProblem(QStringLiteral("Saved.<br>Thank you"));
    // The box shows the notice's text unchanged, HTML line break included.
    QCOMPARE(answerer.texts, QStringList{"Saved.<br>Thank you"});
    // Told once: a second notice could make the opener forget a window it
    // opened under the same key meanwhile.
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).toString(), QStringLiteral("1"));
    // Still alive: deletion is deferred until the event loop handles DeferredDelete.
    QVERIFY(window);
    QVERIFY(!window->isVisible());
    // Emitted after the close. The window must still pass it on.
    emit view->reloadRadeduvUserPage();
    QCOMPARE(reload.count(), 1);
    // Runs only the pending deferred deletes, so the window is destroyed here and nowhere else.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The QPointer turned null, so WA_DeleteOnClose did take effect.
    QVERIFY(!window);
}

void tst_treatment::sessionLost()
{
    // A window on the stack with a key, shown, with no image opened.
    ImageViewerWindow window;
    window.setWinNum(QStringLiteral("1"));
    window.show();
    // Records the order of the two outgoing signals.
    QStringList order;
    // reloadUserPage adds "reload"; notifyClosed adds the key it carries.
    connect(&window, &ImageViewerWindow::reloadUserPage, this, [&] { order << QStringLiteral("reload"); });
    connect(&window, &ImageViewerWindow::notifyClosed, this, [&](const QString &k) { order << k; });
    MessageBoxAnswerer answerer;
    // The view's session-lost signal. The argument "0" is passed as the view would pass it.
    emit viewOf(window)->notifysessionLost(QStringLiteral("0"));
    // The box text is fixed. It does not come from the argument.
    QCOMPARE(answerer.texts, QStringList{"Your session has timed out.<br>You will need to re-login."});
    // The page reload is asked for first, then the closing notice with key "1".
    QCOMPARE(order, QStringList({"reload", "1"}));
    // The window is closed at the end.
    QVERIFY(!window.isVisible());
}

// The session is gone however the box about it ends: closed with its window
// (a reply's notice closed it), it still has the shell log in again.
void tst_treatment::sessionLostWhileTheWindowCloses()
{
    // The same setting as sessionLost, but the window is closed while the session box is still
    // open.
    ImageViewerWindow window;
    window.setWinNum(QStringLiteral("1"));
    window.show();
    // Counts the reload requests.
    int reloads = 0;
    connect(&window, &ImageViewerWindow::reloadUserPage, this, [&] { ++reloads; });
    // Runs inside the box's own loop.
    QTimer::singleShot(0, &window, [&] { window.close(); });
    // The box opens here and runs its own loop. The single shot closes the window from inside that
    // loop.
    emit viewOf(window)->notifysessionLost(QStringLiteral("0"));
    // The window ends closed.
    QVERIFY(!window.isVisible());
    // Exactly one reload, even though the window closed before the box was answered.
    QCOMPARE(reloads, 1);
}

void tst_treatment::opensImageOfParamlist_data()
{
    // The paramlist is built from these four values, and mode optionally overrides its fourth
    // field.
    QTest::addColumn<int>("planid");
    QTest::addColumn<int>("imagenumber");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("treatmentid");
    // Empty keeps the viewmode that the paramlist helper puts in.
    QTest::addColumn<QString>("mode");
    // The row names give the viewmode each paramlist carries.
    QTest::newRow("treatment image, mode 4") << 3 << 4 << "T" << 1 << "";
    QTest::newRow("plan image, mode 1") << 2 << 3 << "P" << 0 << "";
    // The plan image's paramlist, with viewmode 7 put in its place.
    QTest::newRow("calibration mode 7") << 2 << 3 << "P" << 0 << "7";
}

void tst_treatment::opensImageOfParamlist()
{
    QFETCH(int, planid);
    QFETCH(int, imagenumber);
    QFETCH(QString, type);
    QFETCH(int, treatmentid);
    QFETCH(QString, mode);
    // Fields are separated by '_'.
    QString params = paramlist(planid, imagenumber, type, treatmentid);
    // The override assumes that the paramlist has at least four fields.
    if (!mode.isEmpty()) {
        // Field 3, counted from 0, is the viewmode.
        QStringList f = params.split('_');
        f[3] = mode;
        params = f.join('_');
    }
    // Split again after any override, so the checks below see what was actually opened.
    const QStringList f = params.split('_');
    // A stack window. A good opening must not close it or delete it.
    ImageViewerWindow window;
    QSignalSpy closed(&window, &ImageViewerWindow::notifyClosed);
    // Set up before the opening, so any box it shows is counted.
    MessageBoxAnswerer answerer;
    openImage(window, params);
    // A good opening shows no box and sends no closing notice.
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(closed.count(), 0);
    VexGraphicView *view = viewOf(window);
    // The view is placed inside MainStage.
    QCOMPARE(view->parentWidget(), widget<QWidget>(&window, "MainStage"));
    // The first three fields are kept as text in imageid, actionid and annotationid.
    QCOMPARE(view->imageid, f[0]);
    QCOMPARE(view->actionid, f[1]);
    QCOMPARE(view->annotationid, f[2]);
    // Field 3 is read as a number into viewmode. For example, "7" gives 7.
    QCOMPARE(view->viewmode, f[3].toInt());
    // The source image was loaded.
    QVERIFY(!view->sourceimage.isNull());
}

// An opening that fails (a paramlist the view refuses, or a database that
// another program holds locked) shows its message, and the window is never
// shown half loaded: the opener shows it and listens for its closing only
// after the opening, so it closes from the event loop, where the opener
// hears it and lets it go.
void tst_treatment::badParamlistClosesWithMessage_data()
{
    // A paramlist, and optionally the connection to keep locked while the window opens.
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("locked"); // a connection held locked meanwhile
    // Empty: there are no fields at all.
    QTest::newRow("empty") << "" << "";
    // Two fields, and then four: both fewer than the view takes.
    QTest::newRow("two fields") << "11_17" << "";
    QTest::newRow("four fields") << "11_17_13_4" << "";
    // A letter where a numeric id is expected.
    QTest::newRow("letters for ids") << "11_x_13_4_1_0_0_1_1_T" << "";
    // A minus sign in an id field.
    QTest::newRow("signed id") << "11_17_-13_4_1_0_0_1_1_T" << "";
    // The paramlist is left empty here, and the treatment paramlist is put in its place below.
    QTest::newRow("database busy") << "" << "main"; // with a treatment's paramlist
}

void tst_treatment::badParamlistClosesWithMessage()
{
    QFETCH(QString, params);
    QFETCH(QString, locked);
    // Deleted on close, as in loadProblemClosesAndStillRelays, so the QPointer shows when the
    // window is gone.
    QPointer<ImageViewerWindow> window = new ImageViewerWindow;
    // The closing that follows from the failed opening ends in deletion.
    window->setAttribute(Qt::WA_DeleteOnClose);
    QSignalSpy closed(window.data(), &ImageViewerWindow::notifyClosed);
    MessageBoxAnswerer answerer;
    // Paramlist rows open directly; the lock row sets up the lock first.
    if (locked.isEmpty()) {
        openImage(*window, params);
    } else {
        // A paramlist that opens fine when the database is free, so the only failure is the lock.
        params = paramlist(3, 4, QStringLiteral("T"), 1);
        // The window's own connection, which is closed and reopened with a short wait for locks.
        QSqlDatabase d = QSqlDatabase::database(locked);
        d.close();
        // SQLite waits this many milliseconds for a lock before it gives up. 100 ms keeps the case
        // short.
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
        QVERIFY(d.open());
        {
            // A second, separate connection to the same file. It takes the lock, as another
            // program would.
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            holder.setDatabaseName(d.databaseName());
            // The holder must open before it can take the lock.
            QVERIFY(holder.open());
            QSqlQuery q(holder);
            // An exclusive transaction, so the window's connection cannot read the file while it
            // is held.
            QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            openImage(*window, params);
            // Rolled back right after the opening, so nothing is written and the lock is released.
            QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        }
        // Removed only after the scope has ended and the holder and its query are gone.
        // QSqlDatabase warns when a connection is still in use as it is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }
    // One box, with the failure text.
    QCOMPARE(answerer.count(), 1);
    // On failure, the box's text is printed.
    QVERIFY2(answerer.texts.at(0).contains(QLatin1String("cannot be opened")), qPrintable(answerer.texts.at(0)));
    // The plan page's order: shown once the opening has returned.
    window->showMaximized();
    // showMaximized comes after the window has already asked to close, yet the window still does
    // not show.
    QVERIFY(!window->isVisible());
    // Nothing was loaded into the view.
    QVERIFY(viewOf(*window)->sourceimage.isNull());
    // Waits until WA_DeleteOnClose has deleted the window through the event loop, as the existing
    // comment describes.
    QTRY_VERIFY_WITH_TIMEOUT(!window, patienceMs());
    // At least one notice, and the first carries the key "1".
    QVERIFY(closed.count() >= 1);
    QCOMPARE(closed.at(0).at(0).toString(), QStringLiteral("1"));
    // Still one box: the closing showed no second message.
    QCOMPARE(answerer.count(), 1);
}

void tst_treatment::zoomControls()
{
    // Uses the treatment sample, so zoom acts on a loaded picture.
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    VexGraphicView *view = viewOf(window);
    auto *text = widget<QLabel>(&window, "zoomslidertext");
    auto *slider = widget<QSlider>(&window, "zoomSlider");
    // Original size sets the zoom to exactly 1.0.
    window.on_originalSizeButton_clicked();
    QCOMPARE(view->currzoom, 1.0);
    QCOMPARE(text->text(), QStringLiteral("100 %"));
    // The numbers fit a step of 20 points each way: 100, then 120.
    window.on_zoomInButton_clicked();
    QCOMPARE(text->text(), QStringLiteral("120 %"));
    QCOMPARE(slider->value(), 120);
    // Two steps down from 120 give 100 and then 80.
    window.on_zoomOutButton_clicked();
    window.on_zoomOutButton_clicked();
    QCOMPARE(text->text(), QStringLiteral("80 %"));
    QCOMPARE(slider->value(), 80);
    // The text is rounded, the slider position truncated.
    view->currzoom = 0.999;
    // setzoom writes the label and the slider from currzoom. For 0.999, the label rounds 99.9 to
    // 100 and the slider truncates it to 99.
    window.setzoom();
    QCOMPARE(text->text(), QStringLiteral("100 %"));
    // The slider reads 99, not 100.
    QCOMPARE(slider->value(), 99);
    // Code that sets the slider (as setzoom does) does not zoom: only the
    // trainee's moves do.
    view->setZoom(1.0);
    // setValue emits valueChanged but no slider action or release, so the view's zoom stays 1.0.
    slider->setValue(300);
    QCOMPARE(view->currzoom, 1.0);
    // Fit to window picks its own zoom from the window's size.
    window.on_fitToWindowButton_clicked();
    // The slider reads that zoom times 100, truncated. For example, 0.837 gives 83.
    QCOMPARE(slider->value(), int(view->currzoom * 100));
}

void tst_treatment::zoomSliderRelease_data()
{
    // The slider position at release, in percent.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("lens");
    QTest::addColumn<QString>("text");
    // The expected mirrored state of the view after the release, 0 or 1.
    QTest::addColumn<int>("mirrored");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("sizeText");
    // Each language is paired with the size text it shows.
    const struct
    {
        const char *name, *language, *sizeText;
    } languages[] = {{"English", "", "of actual image size"}, {"Chinese", "China", "（相对于原始图像）"}};
    // Every row appears once in English and once in Chinese.
    for (const auto &l : languages) {
        const QString language = QLatin1String(l.language);
        const QString sizeText = QString::fromUtf8(l.sizeText);
        // Ends of the slider's use here: 1 and 600 with no lens.
        QTest::addRow("1, no lens, %s", l.name) << 1 << 0 << "1 %" << 0 << language << sizeText;
        QTest::addRow("600, no lens, %s", l.name) << 600 << 0 << "600 %" << 0 << language << sizeText;
        // Lens 10 leaves the view mirrored after a zoom by the slider.
        QTest::addRow("250, inverting lens 10, %s", l.name) << 250 << 10 << "250 %" << 1 << language << sizeText;
        // Lenses 56 and 13 leave it as it was.
        QTest::addRow("250, lens 56 stays upright, %s", l.name) << 250 << 56 << "250 %" << 0 << language << sizeText;
        QTest::addRow("250, lens 13 stays upright, %s", l.name) << 250 << 13 << "250 %" << 0 << language << sizeText;
    }
}

// A zoom by the slider, released after a drag or moved by a key, says "of
// actual image size" in the trainee's language, as the window opened with.
void tst_treatment::zoomSliderRelease()
{
    // The slider is set here and released by calling the window's slot.
    QFETCH(int, position);
    QFETCH(int, lens);
    QFETCH(QString, text);
    QFETCH(int, mirrored);
    QFETCH(QString, language);
    QFETCH(QString, sizeText);
    // The language is read when the window is built and when it opens, so it is set first.
    qApp->setProperty("displaylanguage", language);
    // The destructor puts English back however the case ends, including an early return from a
    // failed QCOMPARE.
    struct English { ~English() { qApp->setProperty("displaylanguage", QString()); } } back;
    // Built after the language was set.
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    auto *sizeLabel = widget<QLabel>(&window, "zoomslidertext2");
    // The size text is already in the window's language straight after opening.
    QCOMPARE(sizeLabel->text(), sizeText);
    VexGraphicView *view = viewOf(window);
    // The lens and the mirrored state are reset by hand, so only the release decides the mirrored
    // result.
    view->lensid = lens;
    // Mirroring state is cleared before the flag is set, so no earlier flip is carried over.
    view->clearMirrored();
    view->mirrored = 0;
    auto *slider = widget<QSlider>(&window, "zoomSlider");
    // Only moves the slider. As zoomControls shows, setValue alone does not zoom.
    slider->setValue(position);
    // Called directly, as the slider's released signal would call it.
    window.on_zoomSlider_sliderReleased();
    // The zoom is the position divided by 100. For example, 250 gives 2.5.
    QCOMPARE(view->currzoom, position / 100.0);
    QCOMPARE(widget<QLabel>(&window, "zoomslidertext")->text(), text);
    QCOMPARE(sizeLabel->text(), sizeText);
    QCOMPARE(view->mirrored, mirrored);
    // Position 1 is moved with Right and every other position with Left, so the key moves the
    // value away from the row's position.
    QTest::keyClick(slider, position > 1 ? Qt::Key_Left : Qt::Key_Right);
    // A key move zooms the view, unlike setValue.
    QVERIFY(view->currzoom != position / 100.0);
    QCOMPARE(sizeLabel->text(), sizeText);
}

void tst_treatment::markerTools()
{
    // A loaded picture, so the marker tools have a view to act on.
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    VexGraphicView *view = viewOf(window);
    auto *fovea = widget<QToolButton>(&window, "foveaButton");
    auto *disc = widget<QToolButton>(&window, "discButton");
    // States that choosing a marker must clear: pan selected and burns enabled.
    widget<QToolButton>(&window, "scrollButton")->setChecked(true);
    widget<QCheckBox>(&window, "ApplyBurn")->setEnabled(true);
    // The button is checked first and then its slot is called, the order a user's click produces.
    disc->setChecked(true);
    window.on_discButton_clicked(true);
    // Disc gives interaction mode 10 and markup kind 10. Fovea later keeps mode 10 with kind 9.
    QCOMPARE(view->interactionmode, 10);
    QCOMPARE(view->markupkind, 10);
    QVERIFY(!fovea->isChecked());
    // Now switching from disc to fovea.
    fovea->setChecked(true);
    window.on_foveaButton_clicked(true);
    QCOMPARE(view->interactionmode, 10);
    QCOMPARE(view->markupkind, 9);
    // The pen colour is cleared to 0.
    QCOMPARE(view->pencolour, 0);
    QVERIFY(!disc->isChecked());
    QVERIFY(fovea->isChecked());
    // The pan tool is unchecked.
    QVERIFY(!widget<QToolButton>(&window, "scrollButton")->isChecked());
    // Burns are disabled, and the pen colours group is hidden, while a marker is chosen.
    QVERIFY(!widget<QCheckBox>(&window, "ApplyBurn")->isEnabled());
    QVERIFY(widget<QGroupBox>(&window, "penColoursgroupBox")->isHidden());
}

void tst_treatment::showHideMarkers()
{
    // Treatment sample.
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    VexGraphicView *view = viewOf(window);
    // Treatment images load without the stored markers; place a pair.
    view->addMarkup(QStringLiteral("fovea"), 120, 120, 50);
    // A fovea and a disc marker are placed, so there is something to hide.
    view->addMarkup(QStringLiteral("disc"), 300, 140, 80);
    // Grid items count as markers too, since they follow the same box.
    const QStringList tags = {"fovea", "disc", "grid"};
    // Counts the visible items carrying any of the three tags.
    auto visibleMarkers = [&] {
        int n = 0;
        for (const QString &t : tags)
            for (QGraphicsItem *item : itemsTagged(*view, t))
                n += item->isVisible() ? 1 : 0;
        return n;
    };
    // All tagged items, visible or not.
    int markers = 0;
    for (const QString &t : tags)
        markers += itemsTagged(*view, t).size();
    // At least the two placed above.
    QVERIFY2(markers >= 2, "the sample image has its fovea and disc placed");
    QCOMPARE(visibleMarkers(), markers);
    auto *box = widget<QRadioButton>(&window, "selectFoveaAndDisc");
    // Unchecked first, then the slot is called, as a click would do.
    box->setChecked(false);
    // Hides every marker and unchecks both marker tools.
    window.on_selectFoveaAndDisc_clicked(false);
    QCOMPARE(visibleMarkers(), 0);
    QVERIFY(!widget<QToolButton>(&window, "foveaButton")->isChecked());
    QVERIFY(!widget<QToolButton>(&window, "discButton")->isChecked());
    // The opacity slider is disabled while the markers are hidden.
    QVERIFY(!widget<QSlider>(&window, "gridOpacitySlider")->isEnabled());
    // Checked again: every marker shows and the fovea tool comes back checked.
    box->setChecked(true);
    window.on_selectFoveaAndDisc_clicked(true);
    QCOMPARE(visibleMarkers(), markers);
    QVERIFY(widget<QToolButton>(&window, "foveaButton")->isChecked());
    QVERIFY(widget<QSlider>(&window, "gridOpacitySlider")->isEnabled());
    // sliderMoved passes slider units; 20 becomes 0.2 in the view.
    window.on_gridOpacitySlider_sliderMoved(20);
    // An exact comparison: 20 / 100 must give the same double as 0.2.
    QCOMPARE(view->gridopacity, 0.2);
}

void tst_treatment::panTool()
{
    // Treatment sample.
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    VexGraphicView *view = viewOf(window);
    // A pen colour set by hand, so the pen buttons have a state to show.
    view->pencolour = 2;
    // setPenButtons shows the pen colours group when there is a pen colour.
    window.setPenButtons();
    QVERIFY(!widget<QGroupBox>(&window, "penColoursgroupBox")->isHidden());
    widget<QToolButton>(&window, "PenButton")->setChecked(true);
    widget<QToolButton>(&window, "foveaButton")->setChecked(true);
    // The pan tool undoes all of it.
    window.on_scrollButton_clicked();
    // Pan gives interaction mode 1 and clears the pen colour to 0.
    QCOMPARE(view->interactionmode, 1);
    QCOMPARE(view->pencolour, 0);
    QVERIFY(widget<QToolButton>(&window, "scrollButton")->isChecked());
    QVERIFY(!widget<QToolButton>(&window, "PenButton")->isChecked());
    QVERIFY(!widget<QToolButton>(&window, "foveaButton")->isChecked());
    QVERIFY(widget<QGroupBox>(&window, "penColoursgroupBox")->isHidden());
    // Every pen button, the no-fill button included, ends disabled.
    for (const char *pen : {"blackPenButton", "redPenButton", "greenPenButton", "bluePenButton", "nofillButton"})
        QVERIFY2(!widget<QToolButton>(&window, pen)->isEnabled(), pen);
    QVERIFY(!widget<QToolButton>(&window, "redPenButton")->isChecked());
}

void tst_treatment::penColours_data()
{
    // The button's object name, with the expected pen and fill codes.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("pen");
    QTest::addColumn<int>("fill");
    // For each colour, the fill code is one less than the pen code: black 1 and 0, up to blue 4
    // and 3.
    QTest::newRow("black") << "blackPenButton" << 1 << 0;
    QTest::newRow("red") << "redPenButton" << 2 << 1;
    QTest::newRow("green") << "greenPenButton" << 3 << 2;
    // Blue gives pen 4 and fill 3.
    QTest::newRow("blue") << "bluePenButton" << 4 << 3;
}

void tst_treatment::penColours()
{
    QFETCH(QString, button);
    QFETCH(int, pen);
    QFETCH(int, fill);
    // No image is opened; pen choice works on a bare window.
    ImageViewerWindow window;
    VexGraphicView *view = viewOf(window);
    // The slot name is built from the button name, for example on_redPenButton_clicked.
    QMetaObject::invokeMethod(&window, qPrintable(QStringLiteral("on_%1_clicked").arg(button)));
    QCOMPARE(view->pencolour, pen);
    QCOMPARE(view->fillcolour, fill);
    QVERIFY(!widget<QGroupBox>(&window, "penColoursgroupBox")->isHidden());
    QVERIFY(widget<QToolButton>(&window, "nofillButton")->isEnabled());
    // Every pen button is enabled, but only the chosen one is checked.
    for (const char *name : {"blackPenButton", "redPenButton", "greenPenButton", "bluePenButton"}) {
        auto *b = widget<QToolButton>(&window, name);
        QVERIFY(b->isEnabled());
        // Exactly one of the four is checked.
        QCOMPARE(b->isChecked(), button == QLatin1String(name));
    }
}

// Turning the fill off and on restores the fill of the current pen colour.
void tst_treatment::backgroundFill()
{
    // Bare window.
    ImageViewerWindow window;
    VexGraphicView *view = viewOf(window);
    auto *nofill = widget<QToolButton>(&window, "nofillButton");
    // Green gives fill 2, as in penColours.
    window.on_greenPenButton_clicked();
    // Checked first and then the slot is called, as a click would do.
    nofill->setChecked(true);
    window.on_nofillButton_clicked();
    // Fill off is code 4, and the tooltip reads OFF.
    QCOMPARE(view->fillcolour, 4);
    QCOMPARE(nofill->toolTip(), QStringLiteral("Background fill OFF"));
    // Switches to blue. The fill is then set back to 4 by hand, so the next step starts from the
    // off state.
    window.on_bluePenButton_clicked();
    view->fillcolour = 4;
    // Unchecked: fill on.
    nofill->setChecked(false);
    window.on_nofillButton_clicked();
    // Fill comes back as blue's 3, not green's 2. It follows the current pen.
    QCOMPARE(view->fillcolour, 3);
    QCOMPARE(nofill->toolTip(), QStringLiteral("Background fill ON"));
}

void tst_treatment::filters()
{
    // Treatment sample.
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    VexGraphicView *view = viewOf(window);
    // The colour balance button depends on the filter.
    auto *balance = widget<QToolButton>(&window, "colourBalanceButton");
    // Enabled first, so that disabling it can be seen.
    balance->setEnabled(true);
    // Red-free disables colour balance and sets the view's red-free flag.
    window.on_redFreeButton_clicked();
    QVERIFY(!balance->isEnabled());
    QVERIFY(view->redfree);
    // Colour re-enables it and clears both red-free and green.
    window.on_colourButton_clicked();
    QVERIFY(balance->isEnabled());
    QVERIFY(!view->redfree && !view->green);
    // Green disables it again.
    window.on_greenButton_clicked();
    QVERIFY(!balance->isEnabled());
    QVERIFY(view->green);
    // The three radio buttons exclude one another.
    for (const char *b : {"redFreeButton", "colourButton", "greenButton"})
        widget<QRadioButton>(&window, b)->setEnabled(true);
    // click only acts on an enabled button, hence the enabling above.
    widget<QRadioButton>(&window, "redFreeButton")->click();
    widget<QRadioButton>(&window, "greenButton")->click();
    // Checking green unchecks red-free.
    QVERIFY(!widget<QRadioButton>(&window, "redFreeButton")->isChecked());
}

void tst_treatment::dialogForms_data()
{
    // Which dialog to build.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("sliders");
    QTest::addColumn<QStringList>("spinBoxes");
    // The limit of each slider and spin box; each range is from minus the limit to the limit.
    QTest::addColumn<QList<int>>("limits");
    // Brightness goes to ±127 and contrast to ±100.
    QTest::newRow("brightness and contrast") << "bandcDialog" << "Brightness and Contrast"
                                             << QStringList{"brightnessSlider", "contrastSlider"}
                                             << QStringList{"BrightnessSpinBox", "ContrastSpinBox"} << QList<int>{127, 100};
    // The three colours go to ±255. The lists are in red, blue, green order and pair each slider
    // with its spin box by position.
    QTest::newRow("colour balance") << "colourDialogue" << "Colour Balance"
                                    << QStringList{"redSlider", "blueSlider", "greenSlider"}
                                    << QStringList{"redSpinBox", "blueSpinBox", "greenSpinBox"} << QList<int>{255, 255, 255};
}

void tst_treatment::dialogForms()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QStringList, sliders);
    QFETCH(QStringList, spinBoxes);
    QFETCH(QList<int>, limits);
    // Owns either dialog type through its QDialog base.
    std::unique_ptr<QDialog> dialog;
    if (kind == QLatin1String("bandcDialog"))
        dialog.reset(new bandcDialog);
    else
        dialog.reset(new colourDialogue);
    // The title is compared exactly.
    QCOMPARE(dialog->windowTitle(), title);
    // The dialog has no context help button.
    QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
    // The slider and the spin box at the same index are checked as a pair.
    for (int i = 0; i < sliders.size(); ++i) {
        auto *slider = dialog->findChild<QSlider *>(sliders[i]);
        auto *spin = dialog->findChild<QSpinBox *>(spinBoxes[i]);
        QVERIFY(slider && spin);
        // The ranges are symmetric around 0.
        QCOMPARE(slider->minimum(), -limits[i]);
        QCOMPARE(slider->maximum(), limits[i]);
        QCOMPARE(spin->minimum(), -limits[i]);
        QCOMPARE(spin->maximum(), limits[i]);
        // Both start at 0.
        QCOMPARE(slider->value(), 0);
        QCOMPARE(spin->value(), 0);
        // Over the limit: the spin box clamps it. For example, 127 + 50 = 177 becomes 127.
        spin->setValue(limits[i] + 50);
        QCOMPARE(spin->value(), limits[i]);
        // The slider follows the spin box.
        QCOMPARE(slider->value(), limits[i]);
    }
    // The button box is found by its object name, buttonBox.
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    // Exactly OK, Cancel and Reset.
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Reset);
}

void tst_treatment::previewTimerProtocol_data()
{
    // One row per slider across both dialogs.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("slider");
    // The brightness dialog's two sliders.
    QTest::newRow("brightness") << "bandcDialog" << "brightnessSlider";
    QTest::newRow("contrast") << "bandcDialog" << "contrastSlider";
    QTest::newRow("red") << "colourDialogue" << "redSlider";
    QTest::newRow("green") << "colourDialogue" << "greenSlider";
    QTest::newRow("blue") << "colourDialogue" << "blueSlider";
}

// Driven tick by tick: a preview on every second tick that finds the value
// changed, none for the first change, none on release; a drag released
// before the view showed its end sends the end at the same pace.
void tst_treatment::previewTimerProtocol()
{
    // Which dialog and which slider.
    QFETCH(QString, kind);
    QFETCH(QString, slider);
    // Owned here, so it is deleted at the end of the row.
    std::unique_ptr<QDialog> dialog;
    // The spy is typed to the dialog's own preview signal.
    std::unique_ptr<QSignalSpy> previews;
    if (kind == QLatin1String("bandcDialog")) {
        auto *d = new bandcDialog;
        dialog.reset(d);
        previews.reset(new QSignalSpy(d, &bandcDialog::changedBrightnessContrastTemp));
    } else {
        auto *d = new colourDialogue;
        dialog.reset(d);
        previews.reset(new QSignalSpy(d, &colourDialogue::changedRedGreenBlueTemp));
    }
    // The slider that this row drives.
    auto *s = dialog->findChild<QSlider *>(slider);
    // The dialog's preview timer, its only QTimer child.
    auto *timer = dialog->findChild<QTimer *>();
    // Calls the timer's slot directly. No event loop runs in this case, so the real timer never
    // fires, and each tick here is exactly one run of the slot.
    auto tick = [&] { QMetaObject::invokeMethod(dialog.get(), "ImageManipulationtimer"); };
    // The press and release slot names are built from the slider's name, for example
    // on_redSlider_sliderPressed.
    const QByteArray pressed = QStringLiteral("on_%1_sliderPressed").arg(slider).toLatin1();
    const QByteArray released = QStringLiteral("on_%1_sliderReleased").arg(slider).toLatin1();

    // Pressed and released without a move: nothing.
    QMetaObject::invokeMethod(dialog.get(), pressed.constData());
    // The press starts the timer.
    QVERIFY(timer->isActive());
    // It ticks every 100 ms.
    QCOMPARE(timer->interval(), 100);
    // Two ticks with no change.
    tick();
    tick();
    // The release stops the timer.
    QMetaObject::invokeMethod(dialog.get(), released.constData());
    QVERIFY(!timer->isActive());
    // No preview without a move.
    QCOMPARE(previews->count(), 0);

    // A slow drag with one change per tick, and a pause.
    QMetaObject::invokeMethod(dialog.get(), pressed.constData());
    // Seven ticks, each after setting the value below.
    const int steps[] = {5, 10, 10, 15, 20, 25, 30};
    // Ticks 1, 2, 4, 5, 6 and 7 find a change; tick 3 finds 10 again. Previews come on the 2nd,
    // 4th and 6th of the ticks that find a change, which are ticks 2, 5 and 7, so the count runs
    // 0, 1, 1, 1, 2, 2, 3.
    const int expected[] = {0, 1, 1, 1, 2, 2, 3};
    // The count is checked after every tick.
    for (int i = 0; i < 7; ++i) {
        // setValue changes the value as a drag would, without a press.
        s->setValue(steps[i]);
        tick();
        // On failure, the index of the tick that went wrong is printed.
        QVERIFY2(previews->count() == expected[i], qPrintable(QString::number(i)));
    }
    // The arguments of the latest preview.
    const QList<QVariant> last = previews->last();
    QCOMPARE(last.at(QStringList({"brightnessSlider", "contrastSlider"}).contains(slider)
                         ? QStringList({"brightnessSlider", "contrastSlider"}).indexOf(slider)
                         : QStringList({"redSlider", "greenSlider", "blueSlider"}).indexOf(slider))
                 .toInt(),
             30);
    // Moved to 40, and then released before a preview of it.
    s->setValue(40);
    // The release does not stop the timer while 40 is still unshown.
    QMetaObject::invokeMethod(dialog.get(), released.constData());
    // Not yet: this tick is not a preview tick.
    tick();
    // Still 3 previews.
    QCOMPARE(previews->count(), 3);
    // Where the drag ended is shown at the drag's pace; then the timer ends.
    tick();
    // The next tick sends 40, at the drag's pace.
    QCOMPARE(previews->count(), 4);
    // 40 is one of the arguments; its position is not checked here.
    QCOMPARE(previews->last().contains(40), true);
    // With nothing left to show, the timer stops within the next two ticks.
    tick();
    tick();
    // Stopped, and no further preview.
    QVERIFY(!timer->isActive());
    QCOMPARE(previews->count(), 4);
}

// Typing in a spin box moves its slider and starts the preview of that
// channel; finishing the edit stops it and sends the exact values.
void tst_treatment::spinBoxPreview()
{
    // Brightness and contrast dialog, not shown.
    bandcDialog dialog;
    // Spy on its preview signal.
    QSignalSpy previews(&dialog, &bandcDialog::changedBrightnessContrastTemp);
    // Its preview timer.
    auto *timer = dialog.findChild<QTimer *>();
    auto *spin = dialog.findChild<QSpinBox *>(QStringLiteral("ContrastSpinBox"));
    // Typing in the spin box is simulated by setValue.
    spin->setValue(-42);
    // The slider follows the spin box at once.
    QCOMPARE(dialog.findChild<QSlider *>(QStringLiteral("contrastSlider"))->value(), -42);
    // The change started the preview timer.
    QVERIFY(timer->isActive());
    // setValue does not emit editingFinished, so the slot is called directly.
    dialog.on_ContrastSpinBox_editingFinished();
    QVERIFY(!timer->isActive());
    // One preview, with the exact values.
    QCOMPARE(previews.count(), 1);
    // Brightness 0 and contrast -42, in that order.
    QCOMPARE(previews.at(0), (QList<QVariant>{0, -42}));

    // Colour dialog.
    colourDialogue colour;
    QSignalSpy rgb(&colour, &colourDialogue::changedRedGreenBlueTemp);
    // Blue is set, but its edit is never finished.
    colour.findChild<QSpinBox *>(QStringLiteral("blueSpinBox"))->setValue(7);
    // Red is set next.
    colour.findChild<QSpinBox *>(QStringLiteral("redSpinBox"))->setValue(-3);
    // Finishing red's edit sends all three channels.
    colour.on_redSpinBox_editingFinished();
    QCOMPARE(rgb.count(), 1);
    // Red, green, blue: -3, 0, 7. Blue's unfinished 7 is included.
    QCOMPARE(rgb.at(0), (QList<QVariant>{-3, 0, 7}));
}

void tst_treatment::dialogReset()
{
    // Brightness and contrast dialog.
    bandcDialog dialog;
    // Spy on its reset signal.
    QSignalSpy reset(&dialog, &bandcDialog::notifyBandCReset);
    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    // Values away from 0 for Reset to clear.
    dialog.findChild<QSpinBox *>(QStringLiteral("BrightnessSpinBox"))->setValue(30);
    dialog.findChild<QSpinBox *>(QStringLiteral("ContrastSpinBox"))->setValue(-20);
    // OK, through the slot directly, does not send a reset.
    dialog.on_buttonBox_clicked(buttons->button(QDialogButtonBox::Ok));
    // No reset sent.
    QCOMPARE(reset.count(), 0);
    // A real click on Reset.
    buttons->button(QDialogButtonBox::Reset)->click();
    // Exactly one reset.
    QCOMPARE(reset.count(), 1);
    // Both sliders and both spin boxes are back at 0.
    for (const char *name : {"brightnessSlider", "contrastSlider"})
        QCOMPARE(dialog.findChild<QSlider *>(QLatin1String(name))->value(), 0);
    for (const char *name : {"BrightnessSpinBox", "ContrastSpinBox"})
        QCOMPARE(dialog.findChild<QSpinBox *>(QLatin1String(name))->value(), 0);

    // Colour dialog: the same rule.
    colourDialogue colour;
    QSignalSpy colourReset(&colour, &colourDialogue::notifyColourReset);
    // Green is set to 99.
    colour.findChild<QSpinBox *>(QStringLiteral("greenSpinBox"))->setValue(99);
    // Reset is clicked.
    colour.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Reset)->click();
    QCOMPARE(colourReset.count(), 1);
    // One reset; green is back at 0.
    QCOMPARE(colour.findChild<QSlider *>(QStringLiteral("greenSlider"))->value(), 0);
}

// Through the window: a preview shows on the displayed image only, OK makes
// it part of the working image, Cancel drops it; the dialog's connections
// to the view end with the dialog.
void tst_treatment::brightnessOkAppliesCancelRestores()
{
    // Treatment sample.
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    // Shown, because the dialog is run modally over it.
    window.show();
    VexGraphicView *view = viewOf(window);
    // A copy for comparison. A later change to the view's image detaches from it.
    const QImage original = view->workingimage;
    // The picture loaded.
    QVERIFY(!original.isNull());
    // The colour shown in the middle of the picture.
    auto shown = [view] {
        // The shown picture is the view's pixmap, not the working image.
        const QImage img = view->imageitem->pixmap().toImage();
        // The pixel in the middle of the shown picture.
        return img.pixelColor(img.width() / 2, img.height() / 2);
    };
    // The middle colour before any change.
    const QColor before = shown();

    // Filled in by the dialog body while the dialog is still open.
    QColor previewed;
    // Armed before the opener runs, because the opener blocks in the dialog's loop.
    onModalDialog([&](QDialog *d) {
        // Brightness 60.
        d->findChild<QSpinBox *>(QStringLiteral("BrightnessSpinBox"))->setValue(60);
        // Finishing the edit sends the preview.
        QMetaObject::invokeMethod(d, "on_BrightnessSpinBox_editingFinished");
        previewed = shown();
        // Cancel.
        d->reject();
    });
    // Runs the dialog modally; returns once the body has ended it.
    window.on_brightnessButton_clicked();
    // The preview was lighter.
    QVERIFY(previewed.lightness() > before.lightness());
    // The working image is untouched.
    QCOMPARE(view->workingimage, original);
    // After Cancel, the shown picture is back as before.
    QCOMPARE(shown(), before);

    // This time the dialog is ended with OK.
    onModalDialog([&](QDialog *d) {
        d->findChild<QSpinBox *>(QStringLiteral("BrightnessSpinBox"))->setValue(60);
        QMetaObject::invokeMethod(d, "on_BrightnessSpinBox_editingFinished");
        // A real click on OK.
        d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    // Opens the dialog again.
    window.on_brightnessButton_clicked();
    // OK baked the adjustment into the working image.
    QVERIFY(view->workingimage != original);
    // The view's brightness is back to 0 once the adjustment is part of the image.
    QCOMPARE(view->brightness, 0);
    // The brightened image, kept for the Reset rounds below.
    const QImage brightened = view->workingimage;
    // The middle of the working image is lighter than in the original.
    QCOMPARE(brightened.pixelColor(brightened.width() / 2, brightened.height() / 2).lightness()
                 > original.pixelColor(original.width() / 2, original.height() / 2).lightness(),
             true);

    // Reset shows the picture without the accepted adjustment at once;
    // Cancel brings it back, OK keeps the picture as loaded.
    for (const bool keep : {false, true}) {
        // The shown picture at the moment Reset was clicked.
        QImage atReset;
        // One dialog per round: Reset, then either Cancel or OK.
        onModalDialog([&](QDialog *d) {
            // Reset.
            d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Reset)->click();
            // Read before the dialog ends.
            atReset = view->imageitem->pixmap().toImage();
            // keep false is Cancel and keep true is OK.
            keep ? d->accept() : d->reject();
        });
        // Runs the dialog.
        window.on_brightnessButton_clicked();
        // Right after Reset, the picture is the original. Both sides are converted to RGB32 first,
        // since the pixmap may come back in another format.
        QCOMPARE(atReset.convertToFormat(QImage::Format_RGB32), original.convertToFormat(QImage::Format_RGB32));
        // Cancel brings back the brightened image; OK keeps the original.
        QCOMPARE(view->workingimage, keep ? original : brightened);
    }
    // The dialog was deleted after each run, so no bandcDialog child is left.
    QVERIFY(!window.findChild<bandcDialog *>());
}

void tst_treatment::colourResetRemovesAdjustment()
{
    // Treatment sample.
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    // Shown, so the dialog is run over it.
    window.show();
    VexGraphicView *view = viewOf(window);
    // The working image before.
    const QImage original = view->workingimage;
    // Red -120 is accepted.
    onModalDialog([&](QDialog *d) {
        // Red spin box set to -120.
        d->findChild<QSpinBox *>(QStringLiteral("redSpinBox"))->setValue(-120);
        QMetaObject::invokeMethod(d, "on_redSpinBox_editingFinished");
        d->accept();
    });
    // The adjustment is in the working image.
    window.on_colourBalanceButton_clicked();
    QVERIFY(view->workingimage != original);
    // Then Reset and OK.
    onModalDialog([&](QDialog *d) {
        d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Reset)->click();
        d->accept();
    });
    // Runs the dialog again.
    window.on_colourBalanceButton_clicked();
    // Back to the loaded picture exactly.
    QCOMPARE(view->workingimage, view->sourceimage);
}

void tst_treatment::slidersFollowEveryMove_data()
{
    // The index into sliderCases, and the way it is moved.
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("way");
    // For every slider and every way. Row names read "slider, way".
    for (int i = 0; i < int(std::size(sliderCases)); ++i)
        for (const char *way : {"groove", "jump", "Right", "PageUp", "wheel", "drag"})
            QTest::addRow("%s, %s", sliderCases[i].slider, way) << i << QString::fromLatin1(way);
}

// However a slider is moved, the number beside it and the view follow it. In
// the dialogs Cancel then leaves the picture as it was, and OK keeps what
// the view showed: the same adjustment made through the view directly.
void tst_treatment::slidersFollowEveryMove()
{
    // Slider index and way.
    QFETCH(int, which);
    QFETCH(QString, way);
    // The table entry for this row.
    const SliderCase &c = sliderCases[which];
    // As a QString, for viewValue and findChild.
    const QString name = QLatin1String(c.slider);
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    window.show();
    // Waits until the window is on screen. moveSlider needs the real geometry of the slider.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    VexGraphicView *view = viewOf(window);

    // No opener: the window's own zoom or grid opacity slider.
    if (!c.opener) {
        // The opacity sticks only where there are markers to show it.
        view->addMarkup(QStringLiteral("fovea"), 120, 120, 50);
        view->addMarkup(QStringLiteral("disc"), 300, 140, 80);
        // Sets the zoom to 100. That is not the slider's top end, since zoomSliderRelease uses
        // 600, so moveSlider finds groove to the right of the handle.
        window.on_originalSizeButton_clicked();
        // The window's slider.
        auto *s = widget<QSlider>(&window, c.slider);
        // It can only be moved when it is shown and enabled.
        QVERIFY(s->isVisible() && s->isEnabled());
        // The value before the move.
        const int before = s->value();
        // The view agrees with the slider before the move.
        QCOMPARE(viewValue(view, name), before);
        // Moved the way the row names.
        QVERIFY(moveSlider(s, way));
        // The value did move.
        QVERIFY2(s->value() != before, "the slider moved");
        // The view follows the new value.
        QCOMPARE(viewValue(view, name), s->value());
        // Zoom's label reads "N %"; opacity has no label.
        if (c.number)
            QCOMPARE(widget<QLabel>(&window, c.number)->text(), QStringLiteral("%1 %").arg(s->value()));
        // Nothing more for the window's sliders.
        return;
    }

    // The dialog sliders: the working image before.
    const QImage original = view->workingimage;
    QVERIFY(!original.isNull());
    // The shown pixmap as an image.
    auto shown = [view] { return view->imageitem->pixmap().toImage(); };
    // Compared after Cancel.
    const QImage shownBefore = shown();
    // First Cancel, then OK.
    for (const bool keep : {false, true}) {
        // Filled inside the dialog body and checked after it. A QVERIFY inside the lambda would
        // return only from the lambda, and the dialog must still be ended.
        struct
        {
            // Whether the slider moved, and whether the view caught up.
            bool moved = false, caught = false;
            // The slider's value, the spin box's value, and what the view held last.
            int value = 0, number = 0, held = 0;
        } seen;
        // Runs inside the dialog.
        onModalDialog([&](QDialog *d) {
            auto *s = d->findChild<QSlider *>(name);
            // Moved only if the slider is found and visible.
            seen.moved = s && s->isVisible() && moveSlider(s, way);
            if (seen.moved) {
                // The slider's value after the move.
                seen.value = s->value();
                // The spin box named for this slider.
                seen.number = d->findChild<QSpinBox *>(QLatin1String(c.number))->value();
                // qWaitFor spins the event loop, so the dialog's preview timer fires, and waits
                // until the view holds the slider's value.
                seen.caught = QTest::qWaitFor([&] { return viewValue(view, name) == s->value(); }, patienceMs());
                // Kept for the failure message.
                seen.held = viewValue(view, name);
            }
            // The dialog's button box.
            auto *buttons = d->findChild<QDialogButtonBox *>();
            // OK or Cancel, clicked.
            buttons->button(keep ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        // The slot is looked up by name; invokeMethod returns false when no such slot exists.
        QVERIFY(QMetaObject::invokeMethod(&window, c.opener));
        QVERIFY(seen.moved);
        // The dialog starts at 0, so a moved slider is not 0.
        QVERIFY2(seen.value != 0, "the slider moved");
        // The spin box shows the slider's value.
        QCOMPARE(seen.number, seen.value);
        QVERIFY2(seen.caught, qPrintable(QStringLiteral("the view holds %1, the slider shows %2").arg(seen.held).arg(seen.value)));
        // Cancel: both the working image and the shown picture are as before.
        if (!keep) {
            QCOMPARE(view->workingimage, original);
            QCOMPARE(shown(), shownBefore);
            continue;
        }
        // What OK kept, against the same adjustment made through the view.
        const QImage kept = view->workingimage;
        QVERIFY(kept != original);
        // The slider's value goes into its channel, the others stay 0. For example, contrastSlider
        // at 10 gives {0, 10, 0}.
        int amounts[3] = {0, 0, 0};
        // channel is the index given in sliderCases.
        amounts[c.channel] = seen.value;
        // Starts again from the original. This runs only in the OK round, the last one, so the
        // case ends right after.
        view->workingimage = original;
        // Brightness and contrast dialog, or colour dialog.
        if (QLatin1String(c.opener) == QLatin1String("on_brightnessButton_clicked")) {
            view->updateBrightnessContrastTemp(amounts[0], amounts[1]);
            view->applyLastBrightnessContrast();
        } else {
            view->updateRedGreenBlue(amounts[0], amounts[1], amounts[2]);
            view->applyLastRedGreenBlue();
        }
        // Through the view directly, the same adjustment gives the same working image as OK did.
        QVERIFY(view->workingimage == kept);
    }
}

// Moves without a drag (here keys) are previewed by the drag's timer: the
// first at the next tick, then at most one every second tick, and the last
// value always. Nothing comes after Reset or Cancel; OK first sends what the
// sliders show when the view lags behind.
void tst_treatment::steppedMovesKeepThePreviewPace()
{
    // Not shown and not run. Key clicks go straight to the slider.
    bandcDialog dialog;
    QSignalSpy previews(&dialog, &bandcDialog::changedBrightnessContrastTemp);
    auto *s = dialog.findChild<QSlider *>(QStringLiteral("brightnessSlider"));
    auto *spin = dialog.findChild<QSpinBox *>(QStringLiteral("BrightnessSpinBox"));
    auto *timer = dialog.findChild<QTimer *>();
    // As in previewTimerProtocol: one run of the timer's slot, with no real timeouts.
    auto tick = [&] { QMetaObject::invokeMethod(&dialog, "ImageManipulationtimer"); };
    // One single step up.
    auto step = [&] { QTest::keyClick(s, Qt::Key_Right); };

    // Brightness 1.
    step();
    QCOMPARE(spin->value(), 1);
    // No preview yet.
    QCOMPARE(previews.count(), 0);
    QVERIFY(timer->isActive());
    // A stepped move is previewed at the next tick, unlike the first change of a drag.
    tick();
    QCOMPARE(previews.count(), 1);
    // Brightness 1, contrast 0.
    QCOMPARE(previews.last(), (QList<QVariant>{1, 0}));
    // Brightness 2, and this tick sends nothing.
    step();
    tick();
    QCOMPARE(previews.count(), 1);
    // Brightness 3, and a preview.
    step();
    tick();
    QCOMPARE(previews.count(), 2);
    // Brightness 3, contrast 0.
    QCOMPARE(previews.last(), (QList<QVariant>{3, 0}));
    // Held still: the timer ends once the view shows the slider, on the
    // tick a preview would have been allowed.
    tick();
    // The first still tick keeps the timer running.
    QVERIFY(timer->isActive());
    // The second still tick.
    tick();
    QCOMPARE(previews.count(), 2);
    // It stopped without a preview.
    QVERIFY(!timer->isActive());
    // The last of a burst comes on the tick its pace allows.
    step();
    // The first step after the stop goes to 4 and is sent at this tick, making 3 previews; the
    // count is checked after the burst.
    tick();
    step();
    step();
    tick();
    // Steps to 5 and 6, then a tick: still 3. This tick is not a preview tick.
    QCOMPARE(previews.count(), 3);
    tick();
    // The next tick sends 6.
    QCOMPARE(previews.count(), 4);
    QCOMPARE(previews.last(), (QList<QVariant>{6, 0}));
    // The spin box follows the keys.
    QCOMPARE(spin->value(), 6);

    // Reset puts every slider at 0 without a preview of its own.
    step();
    // Reset comes after a step to 7 that has not been previewed.
    dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Reset)->click();
    // Four ticks.
    for (int i = 0; i < 4; ++i)
        tick();
    // Nothing sent: neither the step to 7 nor the Reset itself.
    QCOMPARE(previews.count(), 4);

    // Cancel: a move not yet previewed never is.
    step();
    // Cancel, after one more step.
    dialog.reject();
    // The timer is stopped at once.
    QVERIFY(!timer->isActive());
    // A tick after Cancel sends nothing.
    tick();
    QCOMPARE(previews.count(), 4);

    // OK: the view gets the sliders' values before it applies them.
    bandcDialog second;
    // A second dialog, fresh.
    QSignalSpy sent(&second, &bandcDialog::changedBrightnessContrastTemp);
    QList<QVariant> atAccept;
    // Records the latest preview at the moment accepted is emitted.
    connect(&second, &QDialog::accepted, this, [&] { atAccept = sent.isEmpty() ? QList<QVariant>() : sent.last(); });
    auto *contrast = second.findChild<QSlider *>(QStringLiteral("contrastSlider"));
    // PageUp and then Left leave contrast at 9.
    QTest::keyClick(contrast, Qt::Key_PageUp);
    QTest::keyClick(contrast, Qt::Key_Left);
    // Accepted before any tick.
    second.accept();
    // OK sent 0 and 9 before accepted.
    QCOMPARE(atAccept, (QList<QVariant>{0, 9}));
    // Only once.
    QCOMPARE(sent.count(), 1);
}

namespace {

// An adjustment a dialog's OK kept: brightness and contrast, or the red,
// green and blue offsets.
struct Kept
{
    // False for brightness and contrast, true for the colour offsets.
    bool colour;
    // amounts[0] is brightness and amounts[1] contrast; or red, green and blue.
    int amounts[3];
};

// The picture the accepted adjustments give: each baked into the source in
// the order accepted, then the filter button that is on.
QImage madeDirectly(const QImage &source, const QVector<Kept> &kept, const QString &filter)
{
    // RGB32, as shownDiffers reads pixels as 32-bit words.
    QImage img = source.convertToFormat(QImage::Format_RGB32);
    // In the order the adjustments were accepted.
    for (const Kept &k : kept) {
        // Brightness and contrast.
        if (!k.colour) {
            // Brightness is baked only when it is not 0.
            if (k.amounts[0] != 0)
                imagefilters::bakeBrightness(img, k.amounts[0]);
            // Contrast is baked even at 0.
            imagefilters::bakeContrast(img, k.amounts[1]);
            continue;
        }
        // Red, green, blue, matching amounts[0..2].
        const imagefilters::Channel channels[] = {imagefilters::Red, imagefilters::Green, imagefilters::Blue};
        for (int c = 0; c < 3; ++c)
            if (k.amounts[c] != 0)
                imagefilters::bakeChannel(img, channels[c], k.amounts[c]);
    }
    // The filter last, on the adjusted picture. Any other text, such as "colour" or an empty
    // string, adds no filter.
    if (filter == QLatin1String("redfree"))
        imagefilters::redFree(img, img);
    else if (filter == QLatin1String("green"))
        imagefilters::greenOnly(img, img);
    // The picture the view is expected to show.
    return img;
}

// Where the shown picture differs from the expected one: "" when nowhere. In
// the ROP track the lens shows the picture: the square inside its ellipse is
// compared, pixel for pixel at the place it is cut from.
QString shownDiffers(const VexGraphicView *view, const QImage &expected)
{
    // Reads one pixel as a 32-bit word and masks off the alpha byte, so RGB32 and ARGB32 pictures
    // compare by colour only.
    auto at = [](const QImage &img, int x, int y) {
        // Needs a 32-bit format, as both callers provide.
        return reinterpret_cast<const quint32 *>(img.constScanLine(y))[x] & 0xffffffu;
    };
    // DR: the whole picture.
    if (!view->isrop) {
        // The shown pixmap, converted to RGB32.
        const QImage shown = view->imageitem->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        // A size mismatch is reported before the pixels are compared.
        if (shown.size() != expected.size())
            return QStringLiteral("the picture is %1 x %2").arg(shown.width()).arg(shown.height());
        // The first differing pixel is reported with both colours, in six hex digits.
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (at(shown, x, y) != at(expected, x, y))
                    return QStringLiteral("pixel %1,%2 is #%3, made directly #%4")
                        .arg(x).arg(y).arg(at(shown, x, y), 6, 16, QLatin1Char('0')).arg(at(expected, x, y), 6, 16, QLatin1Char('0'));
        // Empty text means the pictures match.
        return QString();
    }
    // ROP: the lens pixmap, with alpha outside the ellipse.
    const QImage lens = view->lensitem->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    // The lens's position is taken as its offset into the picture.
    const QPoint origin = view->lensitem->pos().toPoint();
    // Half the side of the square inside the ellipse, less a 2 px margin. For example, a 200 × 160
    // lens gives 80 / √2 = 56.5, then 56 − 2 = 54.
    const int half = int(qMin(view->lenswidth, view->lensheight) / 2 / std::sqrt(2.0)) - 2;
    // The centre of the lens.
    const QPoint middle(int(view->lenswidth / 2), int(view->lensheight / 2));
    // The square runs from the centre minus half to the centre plus half, in each direction.
    for (int y = middle.y() - half; y <= middle.y() + half; ++y) {
        for (int x = middle.x() - half; x <= middle.x() + half; ++x) {
            // The point in the picture that lens pixel (x, y) shows.
            const QPoint image = origin + QPoint(x, y);
            // Points outside either image are skipped.
            if (!expected.rect().contains(image) || !lens.rect().contains(x, y))
                continue;
            // The first mismatch is reported.
            if (at(lens, x, y) != at(expected, image.x(), image.y()))
                return QStringLiteral("the lens shows #%1 at %2,%3, made directly #%4")
                    .arg(at(lens, x, y), 6, 16, QLatin1Char('0')).arg(image.x()).arg(image.y())
                    .arg(at(expected, image.x(), image.y()), 6, 16, QLatin1Char('0'));
        }
    }
    // Matches within the square.
    return QString();
}

} // namespace

void tst_treatment::adjustmentsShowOnlyWhatWasAccepted_data()
{
    // The track and language set before the window is built.
    QTest::addColumn<QString>("track");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("steps");
    // A step is a filter button, or a dialog ("bc" brightness and contrast,
    // "rgb" colour balance) with its moves (a number typed: b, c, r, g, bl;
    // a click on a slider's groove; Reset) and its ending (OK, Cancel, Esc,
    // or the dialog's window closed).
    const struct
    {
        // A readable name and the step script.
        const char *name, *steps;
    } sequences[] = {
        {"cancelled brightness, then OK untouched", "bc b=30 cancel; bc ok"},
        {"cancelled brightness, then colour Reset", "bc b=127 cancel; rgb reset ok"},
        {"cancelled red, then brightness Reset", "rgb r=255 cancel; bc reset ok"},
        {"cancelled nudge, then OK untouched", "bc b=50 ok; bc groove:brightnessSlider cancel; bc ok"},
        {"Esc and close, then both Resets", "rgb groove:redSlider esc; bc c=60 close; bc reset ok; rgb reset ok"},
        {"brightness Reset keeps the colour", "bc b=40 ok; rgb r=60 ok; bc reset ok"},
        {"colour Reset keeps brightness", "rgb r=-50 g=20 ok; bc b=-30 c=40 ok; rgb bl=5 ok; rgb reset ok"},
        {"Reset on an untouched picture", "bc reset ok; rgb reset ok; bc reset cancel"},
        {"Reset cancelled keeps what was accepted", "bc b=40 ok; rgb bl=-30 ok; bc reset cancel; rgb reset esc"},
        {"Reset, then a new amount", "bc b=40 ok; rgb g=25 ok; bc reset b=-20 ok"},
        {"adjustments add up until Reset", "bc b=20 ok; bc b=20 c=-30 ok; rgb bl=10 ok; rgb r=5 ok; bc reset ok"},
        {"red-free: Reset keeps the colour", "rgb r=80 ok; redfree; bc b=30 ok; bc b=70 cancel; bc reset ok"},
        {"green: cancelled nudge", "bc b=-40 ok; green; bc groove:contrastSlider cancel; rgb reset ok; colour"},
    };
    // 2 tracks × 2 languages × 13 sequences = 52 rows.
    for (const char *track : {"DR", "ROP"}) {
        for (const char *language : {"", "China"}) {
            // An empty language reads as English in the row name.
            for (const auto &s : sequences)
                QTest::addRow("%s, %s, %s", track, *language ? "Chinese" : "English", s.name)
                    << track << language << s.steps;
        }
    }
}

// Whatever a dialog is ended with, the picture shows exactly the adjustments
// accepted with OK, made directly from the source: Cancel, Esc and closing
// the dialog leave no trace in it or in a later OK or Reset; Reset removes
// everything of its own kind and keeps the other; in both tracks, with each
// filter the window offers.
void tst_treatment::adjustmentsShowOnlyWhatWasAccepted()
{
    // The track, the language and the script.
    QFETCH(QString, track);
    QFETCH(QString, language);
    QFETCH(QString, steps);
    // Read while the window is built.
    qApp->setProperty("DRROP", track);
    qApp->setProperty("displaylanguage", language);
    // Puts DR and English back however the case ends.
    struct Back
    {
        // Runs at the end of the case's scope.
        ~Back()
        {
            qApp->setProperty("DRROP", QStringLiteral("DR"));
            qApp->setProperty("displaylanguage", QString());
        }
    } back;
    // Treatment sample.
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    window.show();
    // Exposed, so the groove clicks in moveSlider have real geometry.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    VexGraphicView *view = viewOf(window);
    QVERIFY(!view->sourceimage.isNull());
    // ROP: the lens is set up.
    if (track == QLatin1String("ROP")) {
        // Lens 16, as used for this case.
        view->lensid = 16;
        view->setROPLens(1);
        // The view is in ROP mode and has its lens item.
        QVERIFY(view->isrop && view->lensitem);
    }

    // What OK has kept so far.
    QVector<Kept> kept;
    // The colour filter is on at the start.
    QString filter = QStringLiteral("colour");
    // Maps the short channel names to spin boxes.
    const QHash<QString, QString> spinBoxes = {{"b", "BrightnessSpinBox"}, {"c", "ContrastSpinBox"},
                                               {"r", "redSpinBox"},        {"g", "greenSpinBox"},
                                               {"bl", "blueSpinBox"}};
    // Colour channel index: r 0, g 1, bl 2.
    const QStringList colourNames = {"r", "g", "bl"};
    const QStringList colourSliders = {"redSlider", "greenSlider", "blueSlider"};
    const QStringList bcSliders = {"brightnessSlider", "contrastSlider"};
    // Steps are separated by ';'.
    for (const QString &step : steps.split(QLatin1Char(';'))) {
        // simplified removes the spaces around each ';'.
        const QStringList words = step.simplified().split(QLatin1Char(' '));
        // The first word is a filter or a dialog.
        const QString what = words.first();
        // A filter button.
        if (what == QLatin1String("colour") || what == QLatin1String("redfree") || what == QLatin1String("green")) {
            const char *slot = what == QLatin1String("colour")    ? "on_colourButton_clicked"
                               : what == QLatin1String("redfree") ? "on_redFreeButton_clicked"
                                                                  : "on_greenButton_clicked";
            // Its slot is called directly.
            QVERIFY(QMetaObject::invokeMethod(&window, slot));
            // The filter now on.
            filter = what;
        } else {
            // rgb or bc.
            const bool colour = what == QLatin1String("rgb");
            // Filled inside the dialog body; a failure is recorded instead of verified, so the
            // dialog can still end.
            struct
            {
                // done shows that the body ran; reset that Reset was clicked.
                bool done = false, reset = false;
                // The amounts this dialog ends with, per channel.
                int amounts[3] = {0, 0, 0};
                // How the dialog ends, and what went wrong.
                QString ending, failure;
            } seen;
            // Runs once the dialog is up.
            onModalDialog([&](QDialog *d) {
                // The words after the dialog's name.
                for (const QString &word : words.mid(1)) {
                    // Reset.
                    if (word == QLatin1String("reset")) {
                        d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Reset)->click();
                        // The kind's kept adjustments are removed below only if the dialog ends
                        // with OK.
                        seen.reset = true;
                        // Amounts before the Reset no longer count. For example, "bc reset b=-20
                        // ok" keeps only -20.
                        std::fill(std::begin(seen.amounts), std::end(seen.amounts), 0);
                    } else if (word.startsWith(QLatin1String("groove:"))) {
                        // The slider named after the colon.
                        auto *s = d->findChild<QSlider *>(word.section(QLatin1Char(':'), 1));
                        // A groove click; it fails if the style offers none.
                        if (!s || !moveSlider(s, QStringLiteral("groove"))) {
                            seen.failure = word;
                            break;
                        }
                        // The slider's channel: its index in its own dialog's list.
                        const int channel = (colour ? colourSliders : bcSliders).indexOf(s->objectName());
                        // The value the click left.
                        seen.amounts[channel] = s->value();
                        // The preview has reached the view before the dialog ends.
                        const QString name = s->objectName();
                        // Waits for the preview, spinning the event loop.
                        if (!QTest::qWaitFor([&] { return viewValue(view, name) == s->value(); }, patienceMs())) {
                            seen.failure = QStringLiteral("no preview of ") + word;
                            break;
                        }
                    } else if (word.contains(QLatin1Char('='))) {
                        // The channel name before '='.
                        const QString channelName = word.section(QLatin1Char('='), 0, 0);
                        // The number after '='.
                        const int value = word.section(QLatin1Char('='), 1).toInt();
                        // An unknown name finds no spin box.
                        auto *spin = d->findChild<QSpinBox *>(spinBoxes.value(channelName));
                        if (!spin) {
                            seen.failure = word;
                            break;
                        }
                        // Typed in.
                        spin->setValue(value);
                        // Finishing the edit sends the preview.
                        QMetaObject::invokeMethod(d, qPrintable(QStringLiteral("on_%1_editingFinished").arg(spin->objectName())));
                        // In bc, "c" gives 1 and anything else 0. For example, c=60 sets
                        // amounts[1] to 60.
                        seen.amounts[colour ? colourNames.indexOf(channelName) : (channelName == QLatin1String("c"))] = value;
                    } else {
                        // Any other word is the ending.
                        seen.ending = word;
                    }
                }
                // ok clicks OK, esc presses Escape, close closes the window, and anything else,
                // cancel included, clicks Cancel.
                if (seen.ending == QLatin1String("ok"))
                    d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
                else if (seen.ending == QLatin1String("esc"))
                    QTest::keyClick(d, Qt::Key_Escape);
                else if (seen.ending == QLatin1String("close"))
                    d->close();
                else
                    d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
                // The body reached its end.
                seen.done = true;
            });
            // Runs the dialog modally; returns after the body ends it.
            QVERIFY(QMetaObject::invokeMethod(&window, colour ? "on_colourBalanceButton_clicked" : "on_brightnessButton_clicked"));
            // The step and the failure, if any, are printed.
            QVERIFY2(seen.done && seen.failure.isEmpty(), qPrintable(step + QStringLiteral(": ") + seen.failure));
            // No dialog left open.
            QVERIFY(!QApplication::activeModalWidget());
            // Only OK changes what is kept.
            if (seen.ending == QLatin1String("ok")) {
                // Reset with OK removes every kept adjustment of the dialog's own kind.
                if (seen.reset)
                    kept.erase(std::remove_if(kept.begin(), kept.end(), [colour](const Kept &k) { return k.colour == colour; }),
                               kept.end());
                // Non-zero amounts are appended. For example, "bc b=20 ok; bc b=20 c=-30 ok" keeps
                // two entries, baked in turn.
                if (seen.amounts[0] || seen.amounts[1] || seen.amounts[2])
                    kept.append(Kept{colour, {seen.amounts[0], seen.amounts[1], seen.amounts[2]}});
            }
        }
        // What a later filter button or lens view shows starts from the
        // working image: it holds the accepted adjustments, nothing else.
        QVERIFY2(view->workingimage.convertToFormat(QImage::Format_RGB32) == madeDirectly(view->sourceimage, kept, QString()),
                 qPrintable(QStringLiteral("after \"%1\": the working image").arg(step.simplified())));
        // The shown picture must match, with the filter applied.
        const QString differs = shownDiffers(view, madeDirectly(view->sourceimage, kept, filter));
        // Prints the step and the first difference.
        QVERIFY2(differs.isEmpty(), qPrintable(QStringLiteral("after \"%1\": %2").arg(step.simplified(), differs)));
    }
}

void tst_treatment::digitalClock()
{
    // At 6 s the separator is a space.
    QCOMPARE(DigitalClock::clockText(QTime(9, 5, 6)), QStringLiteral("09 05"));
    // At 7 s it is a colon.
    QCOMPARE(DigitalClock::clockText(QTime(9, 5, 7)), QStringLiteral("09:05"));
    // Always 5 characters long, up to 23:59:59.
    QCOMPARE(DigitalClock::clockText(QTime(23, 59, 59)).size(), 5);
    // Built without a parent.
    DigitalClock clock;
    // Filled segments.
    QCOMPARE(clock.segmentStyle(), QLCDNumber::Filled);
    QVERIFY(clock.digitCount() >= 5);
    // A timer running every second.
    QVERIFY(clock.findChild<QTimer *>()->isActive());
    QCOMPARE(clock.findChild<QTimer *>()->interval(), 1000);
}

// Plus, Minus, Space and 0 end at the window; other keys go on to the base.
void tst_treatment::zoomKeysAreSwallowed()
{
    ImageViewerWindow window;
    // Key releases for Plus, Minus, Space and 0.
    for (int key : {int(Qt::Key_Plus), int(Qt::Key_Minus), int(Qt::Key_Space), int(Qt::Key_0)}) {
        // Built without a modifier.
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        // A QKeyEvent starts accepted, so it is ignored first; a true result below then means the
        // window accepted it.
        release.ignore();
        // Sent straight to the window.
        QApplication::sendEvent(&window, &release);
        // The window accepted it.
        QVERIFY(release.isAccepted());
    }
    // Another key.
    QKeyEvent other(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&window, &other);
    // QWidget's own key release handler ignores the event, so it ends not accepted.
    QVERIFY(!other.isAccepted());
}

// The view got the empty plan type at construction; a later one stays in the
// window.
void tst_treatment::planTypeStaysWithTheWindow()
{
    // Bare window.
    ImageViewerWindow window;
    // The plan type is set after construction.
    window.setplantype(QStringLiteral("T"));
    // The view keeps the empty plan type it got at construction.
    QCOMPARE(viewOf(window)->plantype, QString());
}

// The laser panel's cases (tst_laserpanel.cpp) and the save and calibration
// cases (tst_treatment_save.cpp) run in this executable after these; test function names on the command line go to the
// class that has them.
int runTestObject(QObject *test, int argc, char **argv);
// Defined with the laser panel's cases; returns their failure count.
int runLaserPanelTests(int argc, char **argv);
// Defined with the save and finish cases; returns theirs.
int runSaveAndFinishTests(int argc, char **argv);

// One QApplication for all three test objects.
int main(int argc, char *argv[])
{
    // Made before any widget.
    QApplication app(argc, argv);
    // Fixes the DPI at 96, so font sizes and slider geometry do not depend on the screen.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Lets QtTest find files relative to this source.
    QTEST_SET_MAIN_SOURCE_PATH
    tst_treatment tc;
    // This class's cases run first.
    const int failed = runTestObject(&tc, argc, argv);
    // The exit code is the total number of failures across all three.
    return failed + runLaserPanelTests(argc, argv) + runSaveAndFinishTests(argc, argv);
}

#include "tst_treatment.moc"
