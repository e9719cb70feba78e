// The treatment window's laser panel on a small sample installation: the
// panel per view mode, the laser set-up, the laser states and counters, the
// captions and stored preferences, and the list of saved actions.
#include "TestSupport.h"
#include "ViewWindowDouble.h"

#include "ImageViewerWindow.h"
#include "TreatmentOpening.h"
#include "VexGraphicView.h"
#include "annotationxml.h"
#include "burnfiles.h"
#include "dbclass.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsItem>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QAbstractItemView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <vector>

using namespace testsupport;

namespace {

// A burn file of the opening, in its own burn folder.
QString burnFileOf(VexGraphicView *view, const QString &name)
{
    // Joins the view's burn folder and a bare file name with a slash. The tests pass
    // view->burnfilename here and read the file back, so that field holds the name without its
    // folder.
    return view->burnFolder() + QLatin1Char('/') + name;
}

// Looks up a child of the given type and object name anywhere under the window. When none matches,
// it logs the name and returns null, so the log names the widget that a later failing line reached
// for.
template<typename T>
T *widget(QObject *window, const char *name)
{
    T *w = window->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning("no widget %s", name);
    return w;
}

// Untyped lookup for the panel table, whose names mix group boxes, buttons, lists and frames. Any
// QWidget with that object name matches.
QWidget *named(QObject *window, const QString &name)
{
    return window->findChild<QWidget *>(name);
}

// Takes the first VexGraphicView found among the window's children. Every test reaches the view's
// fields through it.
VexGraphicView *viewOf(ImageViewerWindow &w)
{
    return w.findChild<VexGraphicView *>();
}

// Reads a display text by id through a new dbclass. Expectations built from it follow the texts
// stored in the installation under test rather than fixed literals.
QString label(int id)
{
    dbclass db;
    return db.getdisplaylabelbyid(id);
}

// The panel a first layout run leaves, by view mode. Each line: the widgets,
// then the state on entry and after a run in modes 0 to 8, split by "|".
// A cell: "hidden", or "on"/"off" (shown, enabled or disabled), with
// "checked" where the check state is part of it; "rop-hidden" marks the cells
// that the ROP track replaces by hidden.
const char *const panelTable[] = {
    "InfoGroupBox | on | on | on | on | on | on | on | on | hidden | on",
    "CommentsGroupBox | hidden | hidden | hidden | hidden | hidden | hidden | hidden | on | hidden | hidden",
    "commentsBox | off | off | on | off | off | on | off | hidden | on | on",
    "calibrationgroupBox calibrateExposureGroupBox | hidden | hidden | hidden | hidden | hidden | hidden | hidden | hidden "
    "| on | hidden",
    "BurnsGroupBox | on | hidden | on | on | on | hidden | hidden | on | hidden | hidden",
    "SelectNumBurns | off | off | on | off | off | hidden | off | off | on | off",
    "ApplyBurnGroupBox | on | hidden | hidden | hidden | on | on | hidden | hidden | hidden | hidden",
    "ApplyBurn | off | off | on | on | off | on | off | on | on | on",
    "PowerGroupBox | on | hidden | on | on | on | on | hidden | on | on | on",
    "SelectPower SelectSpotSize SelectSpotDuration | on | off | on | off | on | on | off | off | on | off",
    "BottomFrame | on | on | on | on | on | on | hidden | on | on | on",
    "tipsGroupbox LaserGroupBox LensGroupbox Spotpatterngroupbox SpacingGroupbox | on | hidden | on | on | on | on | hidden "
    "| on | on | on",
    "SelectLaser SelectLens1 SelectSpotPattern1 SelectSpacing | off | off | on | off | off | on | off | off | on | off",
    "TimergroupBox | on | on | hidden | hidden | on | on | hidden | hidden | hidden | hidden",
    "markascompleted | on | hidden | hidden | hidden | on | hidden | hidden | hidden | hidden | hidden",
    "markasnotcompleted | on | hidden | on | hidden | on | hidden | hidden | hidden | hidden | hidden",
    "SaveButton | on | hidden | off | hidden | on | hidden | hidden | on | hidden | on",
    "FinishButton | on | hidden | hidden | hidden | on | on | hidden | hidden | hidden | hidden",
    "CounterGroupbox | on | hidden | hidden | hidden | on | on | hidden | hidden | hidden | hidden",
    "ClickTally | off | hidden | off | off | off | off | hidden | off | off | off",
    "SpotDiameterGroupBox | on | hidden | on | on | on | on | hidden | on | on | on",
    "ExposureGroupBox | on | hidden | on | on | on | on | hidden | on | hidden | on",
    "redFreeButton greenButton brightnessButton colourBalanceButton zoomInButton zoomOutButton | off | off | on | on | off "
    "| on | on | on | on | on",
    "colourButton | off | off checked | on checked | on checked | off | on checked | on checked | on checked | on checked "
    "| on checked",
    "fitToWindowButton originalSizeButton | off | off | on | on | off | hidden | on | on | on | on",
    "gridOpacitySlider | on | on | off | on | on | on | on | on | on | on",
    "annotationsgroupBox foveaButton discButton | on | hidden | hidden | hidden | on | hidden | hidden | hidden | on | hidden",
    "saveConfigurations | hidden | hidden | hidden | hidden | hidden | hidden | hidden | hidden | on | hidden",
    "ToolsgroupBox | on | on | on | hidden | on | on | hidden | on | on | on",
    "scrollButton | off | off rop-hidden | on checked rop-hidden | on checked rop-hidden | off | on checked rop-hidden "
    "| off checked rop-hidden | on checked rop-hidden | hidden | on checked rop-hidden",
    "PenButton | off | off rop-hidden | on rop-hidden | on rop-hidden | off | hidden | off rop-hidden | on rop-hidden "
    "| hidden | on rop-hidden",
    "LaserButton | off | hidden | on | hidden | off | hidden | hidden | hidden | on | hidden",
    "penColoursgroupBox | on | hidden | hidden | hidden | hidden | hidden | hidden | hidden | hidden | hidden",
    "examLabel | on | hidden | hidden | hidden | on | hidden | hidden | hidden | hidden | hidden",
    "SelectRadius | on | on | on | off | on | on | on | off | on | off",
    "Selectrepetitionrate | on | on | on | off | on | on | on | on | on | on",
    "MyResourcesGroupBox | hidden | hidden | hidden | on | hidden | hidden | hidden | hidden | hidden | hidden",
    // Shown in every mode, and hidden after every run.
    "TopFrame MainStage RightFrame modelabel SavegroupBox FiltersGroupBox ControlsGroupBox zoomSliderGroupbox gridgroupBox "
    "| on | on | on | on | on | on | on | on | on | on",
    "deleteButton examGroupBox treatmentGroupBox applytimegroupbox previewcalibrationgroupbox laserPreviewButton "
    "resetButton SelectRadiusGroupBox repetitionrateGroupBox micropulse micropulse2 machinebaselinebutton "
    "machinebaselinelabel halvepowerbutton | hidden | hidden | hidden | hidden | hidden | hidden | hidden | hidden "
    "| hidden | hidden",
};

// Differences of one widget from a table cell, empty when it matches.
QString panelMismatch(QWidget *w, QString cell, bool rop)
{
    // simplified() trims the padding around each cell and collapses inner runs of spaces, so " off
    // checked " splits into exactly "off" and "checked".
    cell = cell.simplified();
    const QStringList words = cell.split(QLatin1Char(' '));
    // Example: the cell "on checked rop-hidden" expects a hidden widget on the ROP track and a
    // shown, enabled, checked one on DR. A first word of "hidden" hides the widget on both tracks.
    const bool hidden = words.first() == QLatin1String("hidden") || (rop && words.contains(QLatin1String("rop-hidden")));
    // Visibility is compared first, and the returned word names the actual state, for example
    // "shown" when the cell wanted the widget hidden.
    if (w->isHidden() != hidden)
        return hidden ? QStringLiteral("shown") : QStringLiteral("hidden");
    // The table does not give a hidden widget's enabled or check state, so nothing more is
    // compared for it.
    if (hidden)
        return QString();
    // Only the first word decides the enabled state: "on" wants isEnabled() true and "off" wants
    // it false.
    if (w->isEnabled() != (words.first() == QLatin1String("on")))
        return w->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled");
    // "checked" appears only in cells of buttons. An unchecked button is reported, while a checked
    // button in a cell without "checked" still passes.
    if (words.contains(QLatin1String("checked")) && !qobject_cast<QAbstractButton *>(w)->isChecked())
        return QStringLiteral("unchecked");
    return QString();
}

} // namespace

// Each private slot is a QtTest test function, run in declaration order. A slot ending in _data
// supplies the rows for the slot of the same name. init runs before each test function and cleanup
// after it.
class tst_laserpanel : public QObject
{
    Q_OBJECT
private slots:
    // initTestCase runs once for the object; init and cleanup run around every test function and
    // around each of its data rows.
    void initTestCase();
    void init();
    void cleanup();
    void panelPerMode_data();
    void panelPerMode();
    void panelSmallOperations();
    void disableInterfaceLocksThePanel();
    void refusedWithoutSetUp_data();
    void refusedWithoutSetUp();
    void laserStates_data();
    void laserStates();
    void clicksWriteOneBurnFileUntilPowerChanges();
    void counterAndTally_data();
    void counterAndTally();
    void spacingAndHalfPower();
    void laserChoiceSwitchesMicropulse2();
    void placeholderChoicesSwitchTheLaserOff();
    void bottomBarListsShowWholeEntries_data();
    void bottomBarListsShowWholeEntries();
    void ringPatternsTakeTheRadius_data();
    void ringPatternsTakeTheRadius();
    void captionsByKey();
    void storedPreferencesFillTheSelectors_data();
    void storedPreferencesFillTheSelectors();
    void storedSetUpIsFiredAsShown_data();
    void storedSetUpIsFiredAsShown();
    void savedActionsList();
    void examTemplateMarks();
    void malformedActionListsAreIgnored_data();
    void malformedActionListsAreIgnored();
    void loadAllWithoutIds();

private:
    // Both helpers hand over to the test support functions. The tests split the returned key on
    // "_" and read the action id from field 1, the annotation id from field 2 and the view mode
    // from field 3, which some tests overwrite before opening.
    QString paramlist(int planid, int imagenumber, const QString &type, int treatmentid);
    void openImage(ImageViewerWindow &window, const QString &params);

    // The small installation built once by initTestCase; it stays the source of every per-test
    // copy.
    QTemporaryDir written;
    // The working installation: init copies the built one here before each test function. Several
    // tests change its database through execSql.
    QTemporaryDir dir;
};

void tst_laserpanel::initTestCase()
{
    // Silences every debug category so that the many window runs keep the log to warnings and test
    // output.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // Built once here, then copied by init for each test function rather than rebuilt.
    QVERIFY(makeSmallInstallation(written.path()));
}

void tst_laserpanel::init()
{
    // Connections are dropped before the copy and registered again only after the application
    // properties are set. A failed registration fails the test before any window is made.
    dropConnections();
    QVERIFY(copyInstallation(written.path(), dir.path()));
    // The defaults every test assumes: the DR track, no display language and the two ROP spot
    // sizes. Several tests change DRROP or displaylanguage per row.
    qApp->setProperty("DRROP", QStringLiteral("DR"));
    qApp->setProperty("displaylanguage", QString());
    qApp->setProperty("ropsmallspotsize", 100);
    qApp->setProperty("roplargespotsize", 200);
    QVERIFY(dbclass::registerConnections());
}

void tst_laserpanel::cleanup()
{
    // Tests that switch track or language leave the application property behind. Resetting both
    // here puts the next test's window back on the DR track in the default language, even when a
    // failed check ended the test early.
    qApp->setProperty("DRROP", QStringLiteral("DR"));
    qApp->setProperty("displaylanguage", QString());
}

QString tst_laserpanel::paramlist(int planid, int imagenumber, const QString &type, int treatmentid)
{
    return planPageParamlist(planid, imagenumber, type, treatmentid);
}

void tst_laserpanel::openImage(ImageViewerWindow &window, const QString &params)
{
    openAsPlanPage(window, params);
}

// --- Panel per view mode ------------------------------------------------------------------------

void tst_laserpanel::panelPerMode_data()
{
    // Each track gets an entry row with mode -1, which checks the panel of a new window before any
    // layout run, then one row per mode 0 to 8: 20 rows in all.
    QTest::addColumn<QString>("track");
    QTest::addColumn<int>("mode");
    for (const char *track : {"DR", "ROP"}) {
        QTest::addRow("%s entry", track) << track << -1;
        for (int mode = 0; mode <= 8; ++mode)
            QTest::addRow("%s mode %d", track, mode) << track << mode;
    }
}

void tst_laserpanel::panelPerMode()
{
    QFETCH(QString, track);
    QFETCH(int, mode);
    qApp->setProperty("DRROP", track);
    // Set the same way for every row, so the calibration widgets' cells always compare against one
    // setting.
    qApp->setProperty("cancalibrate", 0);
    ImageViewerWindow window;
    VexGraphicView *view = viewOf(window);
    // Mode -1 skips both calls, so the entry row sees the window exactly as constructed.
    if (mode >= 0) {
        view->setViewmodeNumber(mode);
        window.LaunchViewer(mode);
    }
    const bool rop = track == QLatin1String("ROP");
    QStringList mismatches;
    // Mismatches are gathered over the whole table before failing, so one failure message lists
    // every wrong widget, not only the first.
    for (const char *line : panelTable) {
        const QStringList cells = QString::fromLatin1(line).split(QLatin1Char('|'));
        // Every line must hold the names plus ten cells: the entry and modes 0 to 8.
        QCOMPARE(cells.size(), 11);
        // The cell index is mode + 2: mode -1 reads cell 1 (entry), mode 0 reads cell 2, and mode
        // 8 reads cell 10.
        const QString cell = cells.at(mode + 2);
        // A line may name several widgets that share one state; each of them is checked against
        // the same cell.
        for (const QString &name : cells.at(0).simplified().split(QLatin1Char(' '))) {
            QWidget *w = named(&window, name);
            QVERIFY2(w, qPrintable(name));
            const QString wrong = panelMismatch(w, cell, rop);
            if (!wrong.isEmpty())
                mismatches << name + QLatin1Char(' ') + wrong;
        }
    }
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral(", "))));

    if (mode < 0)
        return;
    // Modes 0, 2 and 3 are absent from the map, so value() gives an empty string and the mode
    // label must be empty there. Modes 6 and 8 share one caption.
    const QMap<int, QString> captions = {{1, label(480)}, {4, label(482)}, {5, label(483)}, {6, label(481)},
                                         {7, QStringLiteral("Calibration Mode")}, {8, label(481)}};
    QCOMPARE(widget<QLabel>(&window, "modelabel")->text(), captions.value(mode));
    QStringList status;
    // The caption is searched for among every label in the status bar, since the test does not fix
    // which label carries it.
    for (QLabel *l : window.statusBar()->findChildren<QLabel *>())
        status << l->text();
    // The expected status text is the fixed tool title, two spaces after its colon, the caption
    // and one trailing space.
    QVERIFY(status.contains(QStringLiteral("KESTA Laser Simulation Tool :  ") + captions.value(mode) + QLatin1Char(' ')));
    // Every mode leaves pen colour 0 and power 1. The exposure depends only on whether the mode is
    // 7.
    QCOMPARE(view->pencolour, 0);
    QCOMPARE(view->power, 1.0);
    if (mode == 7) {
        QCOMPARE(widget<QGroupBox>(&window, "PowerGroupBox")->title(), QStringLiteral("System Burn Level"));
        QCOMPARE(view->exposure, 50.0);
    } else {
        QCOMPARE(view->exposure, 10.0);
    }
    // Modes 1 and 2 both put the view into interaction mode 1.
    if (mode == 1 || mode == 2)
        QCOMPARE(view->interactionmode, 1);
    if (mode == 1)
        QVERIFY(!widget<QAbstractButton>(&window, "selectFoveaAndDisc")->isChecked());
    if (mode == 2)
        QCOMPARE(widget<QWidget>(&window, "tips")->property("plainText").toString(),
                 QStringLiteral("This plan is currently locked."));

    // A second run of the same mode leaves the same panel.
    window.LaunchViewer(mode);
    for (const char *line : panelTable) {
        const QStringList cells = QString::fromLatin1(line).split(QLatin1Char('|'));
        for (const QString &name : cells.at(0).simplified().split(QLatin1Char(' ')))
            QVERIFY2(panelMismatch(named(&window, name), cells.at(mode + 2), rop).isEmpty(), qPrintable(name));
    }
}

void tst_laserpanel::panelSmallOperations()
{
    ImageViewerWindow window;
    VexGraphicView *view = viewOf(window);
    // Micropulse 2 in a treatment keeps the exposure fixed and offers half power.
    view->micropulse2 = true;
    view->setViewmodeNumber(4);
    window.LaunchViewer(4);
    QVERIFY(!widget<QSpinBox>(&window, "SelectSpotDuration")->isEnabled());
    QVERIFY(!widget<QWidget>(&window, "halvepowerbutton")->isHidden());
    // A mode outside 0 to 8 changes nothing; SwitchMode lays out the one given.
    window.SwitchMode(12);
    QCOMPARE(view->viewmode, 4);
    window.SwitchMode(5);
    QCOMPARE(view->viewmode, 5);
    QVERIFY(widget<QWidget>(&window, "BottomFrame")->isHidden());

    // The keys of enableObjectByName and disableObjectByName, exactly as written.
    auto *save = widget<QWidget>(&window, "SaveButton");
    auto *burns = widget<QWidget>(&window, "SelectNumBurns");
    // The save key is case-sensitive: "save" leaves the button disabled, while "Save" enables it.
    save->setEnabled(false);
    window.enableObjectByName(QStringLiteral("save"));
    QVERIFY(!save->isEnabled());
    window.enableObjectByName(QStringLiteral("Save"));
    QVERIFY(save->isEnabled());
    window.disableObjectByName(QStringLiteral("Save"));
    QVERIFY(!save->isEnabled());
    // "NumBurns" enables the burns box, but disabling by the same key leaves it enabled, as
    // asserted here.
    window.enableObjectByName(QStringLiteral("NumBurns"));
    QVERIFY(burns->isEnabled());
    window.disableObjectByName(QStringLiteral("NumBurns"));
    QVERIFY(burns->isEnabled());
    // Each key is enabled and then disabled, so only the last call's effect is seen: all four
    // widgets must end disabled.
    for (const char *key : {"Lens", "SpotPattern", "Finish", "Laser"}) {
        window.enableObjectByName(QLatin1String(key));
        window.disableObjectByName(QLatin1String(key));
    }
    for (const char *w : {"SelectLens1", "SelectSpotPattern1", "FinishButton", "SelectLaser"})
        QVERIFY2(!widget<QWidget>(&window, w)->isEnabled(), w);

    burns->setEnabled(true);
    // resetNumBurns sets the planned burns back to 0, here from 30.
    widget<QSpinBox>(&window, "SelectNumBurns")->setValue(30);
    window.resetNumBurns();
    QCOMPARE(widget<QSpinBox>(&window, "SelectNumBurns")->value(), 0);
    // enableTools turns both tool buttons on; after disableTools only the laser button's state is
    // checked.
    window.enableTools();
    QVERIFY(widget<QWidget>(&window, "LaserButton")->isEnabled());
    QVERIFY(widget<QWidget>(&window, "PenButton")->isEnabled());
    window.disableTools();
    QVERIFY(!widget<QWidget>(&window, "LaserButton")->isEnabled());
    // The two "2" variants together enable the zoom, image and filter buttons checked below,
    // including resetButton, which the table keeps hidden.
    window.enableImageControls2();
    window.enableFilterButtons2();
    for (const char *w : {"zoomInButton", "brightnessButton", "resetButton", "colourButton", "redFreeButton"})
        QVERIFY2(widget<QWidget>(&window, w)->isEnabled(), w);
}

void tst_laserpanel::disableInterfaceLocksThePanel()
{
    // Both tracks run inside one test function, each with a fresh window. DRROP is left at the
    // last track until cleanup resets it.
    for (const char *track : {"DR", "ROP"}) {
        qApp->setProperty("DRROP", QLatin1String(track));
        ImageViewerWindow window;
        VexGraphicView *view = viewOf(window);
        // Mode 6 is the plan with a treatment; its layout alone already disables SelectRadius.
        view->setViewmodeNumber(6);
        window.LaunchViewer(6);
        QMap<QString, bool> shown;
        // The visibility of every group box is recorded before disableInterface, so the loop after
        // it can assert that locking only disables and never shows or hides a box.
        for (QGroupBox *g : window.findChildren<QGroupBox *>())
            shown.insert(g->objectName(), !g->isHidden());
        window.disableInterface();
        for (const char *w : {"saveConfigurations", "laserPreviewButton", "zoomInButton", "fitToWindowButton",
                              "commentsBox", "SelectLaser", "SaveButton", "SelectPower", "ApplyBurn", "deleteButton",
                              "LaserButton", "colourButton", "ClickTally", "selectExam", "Selectrepetitionrate",
                              "foveaButton", "discButton"})
            QVERIFY2(!widget<QWidget>(&window, w)->isEnabled(), w);
        QVERIFY(widget<QWidget>(&window, "SelectRadius")->isEnabled() == false); // locked by mode 6 already
        // On the ROP track the scroll button is hidden in mode 6 (its rop-hidden cell), so only
        // its visibility can be checked. On DR it is shown and must now be disabled.
        if (QLatin1String(track) == QLatin1String("ROP")) {
            QVERIFY(widget<QWidget>(&window, "scrollButton")->isHidden());
        } else {
            QVERIFY(!widget<QWidget>(&window, "scrollButton")->isEnabled());
            QVERIFY(!widget<QWidget>(&window, "PenButton")->isEnabled());
        }
        for (QGroupBox *g : window.findChildren<QGroupBox *>())
            QCOMPARE(!g->isHidden(), shown.value(g->objectName()));
    }
}

// --- Laser states ------------------------------------------------------------------------------

void tst_laserpanel::refusedWithoutSetUp_data()
{
    // Twelve rows: each of the six set-up parts is removed once, with the laser button and again
    // with Apply Laser.
    QTest::addColumn<QString>("missing");
    QTest::addColumn<bool>("apply");
    for (const char *m : {"laser", "lens", "pattern", "power", "exposure", "radius"}) {
        QTest::addRow("laser button, no %s", m) << m << false;
        QTest::addRow("Apply Laser, no %s", m) << m << true;
    }
}

void tst_laserpanel::refusedWithoutSetUp()
{
    QFETCH(QString, missing);
    QFETCH(bool, apply);
    ImageViewerWindow window;
    // This key opens a treatment, which the next check pins to view mode 4. Its stored set-up is
    // complete before one part is taken away.
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    VexGraphicView *view = viewOf(window);
    QCOMPARE(view->viewmode, 4);
    auto *laser = widget<QToolButton>(&window, "LaserButton");
    auto *applyBurn = widget<QCheckBox>(&window, "ApplyBurn");
    // The opened action's set-up is complete; take one part away.
    if (missing == QLatin1String("laser"))
        widget<QComboBox>(&window, "SelectLaser")->setCurrentIndex(0);
    else if (missing == QLatin1String("lens"))
        widget<QComboBox>(&window, "SelectLens1")->setCurrentIndex(0);
    else if (missing == QLatin1String("pattern"))
        widget<QComboBox>(&window, "SelectSpotPattern1")->setCurrentIndex(0);
    else {
        // Power, exposure and radius are spin boxes. The minimum is lowered to 0 first because
        // QSpinBox clamps setValue to its range, so 0 could not be reached otherwise.
        const char *box = missing == QLatin1String("power") ? "SelectPower"
                          : missing == QLatin1String("exposure") ? "SelectSpotDuration"
                                                                 : "SelectRadius";
        widget<QSpinBox>(&window, box)->setMinimum(0);
        widget<QSpinBox>(&window, box)->setValue(0);
    }
    // The state before the click, kept to show that a refused arming leaves it unchanged.
    const int state = view->laserstate;
    // Collects the message boxes raised while it exists; the test reads their texts, titles and
    // count.
    MessageBoxAnswerer answerer;
    // The laser button gets the check state a user click would leave on the button path. Apply
    // Laser is checked on both paths, so the refusal has a checked box to undo.
    laser->setChecked(!apply);
    applyBurn->setChecked(true);
    if (apply)
        window.on_ApplyBurn_clicked();
    else
        window.on_LaserButton_clicked(true);
    // Exactly one message with text 632 and an empty title is expected, whichever part was
    // missing.
    QCOMPARE(answerer.texts, QStringList{label(632)});
    QCOMPARE(answerer.titles, QStringList{QString()});
    QVERIFY(!laser->isChecked());
    QVERIFY(!applyBurn->isChecked());
    QCOMPARE(view->laserstate, state);
    // No item tagged "0" may remain; other tests count the aiming beam by that tag.
    QVERIFY(itemsTagged(*view, QStringLiteral("0")).isEmpty());
}

void tst_laserpanel::laserStates_data()
{
    // Events: laserOn, laserOff, applyOn, applyOff, shotStart, shotEnd, pen.
    QTest::addColumn<int>("mode");
    // The events are applied in order, and every other column describes the window after the last
    // one.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("caption"); // "standby" and "ready" stand for the display texts
    QTest::addColumn<int>("interaction");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QStringList>("locked");

    const QStringList none;
    const QStringList applyLocks = {"SelectLaser", "SelectLens1", "SelectSpotPattern1", "SelectSpacing",
                                    "SelectSpotDuration", "SelectSpotSize", "SelectRadius"};
    const int blank = Qt::BlankCursor, arrow = Qt::ArrowCursor;
    // Example row: in a plan (mode 1), arming the laser gives state 2, interaction mode 8 and a
    // blank cursor, while Apply Laser still shows the standby text.
    QTest::newRow("plan: laser on") << 1 << QStringList{"laserOn"} << 2 << "standby" << 8 << blank << none;
    QTest::newRow("plan: laser on, off") << 1 << QStringList{"laserOn", "laserOff"} << 1 << "standby" << 1 << arrow
                                         << none;
    // Lowercase "standby" and "ready" are looked up as display texts. "Treat", "Ready", "OFF" and
    // "Standby" are compared as written, so "ready" and "Ready" expect different texts.
    QTest::newRow("plan: shot starts") << 1 << QStringList{"laserOn", "shotStart"} << 3 << "Treat" << 8 << blank
                                       << none;
    QTest::newRow("plan: shot ends") << 1 << QStringList{"laserOn", "shotStart", "shotEnd"} << 2 << "Ready" << 8
                                     << blank << none;
    QTest::newRow("plan: shot ends while off") << 1 << QStringList{"laserOn", "laserOff", "shotEnd"} << 1 << "OFF"
                                               << 1 << arrow << none;
    QTest::newRow("plan: pen") << 1 << QStringList{"laserOn", "pen"} << 0 << "standby" << 5 << arrow << none;
    // In a treatment, arming through Apply Laser locks the seven set-up lists and boxes of
    // applyLocks, but not SelectPower.
    QTest::newRow("treatment: apply on") << 4 << QStringList{"applyOn"} << 2 << "ready" << 8 << blank << applyLocks;
    QTest::newRow("treatment: apply on, off") << 4 << QStringList{"applyOn", "applyOff"} << 1 << "standby" << 1
                                              << arrow << none;
    QTest::newRow("treatment: fire") << 4 << QStringList{"applyOn", "shotStart"} << 3 << "Treat" << 8 << blank
                                     << applyLocks;
    QTest::newRow("treatment: fired") << 4 << QStringList{"applyOn", "shotStart", "shotEnd"} << 2 << "Ready" << 8
                                      << blank << applyLocks;
    // A shot that ends after Apply Laser was switched off still returns the state to 2, with the
    // literal caption "Standby" and interaction mode 1.
    QTest::newRow("treatment: shot ends on standby")
        << 4 << QStringList{"applyOn", "applyOff", "shotEnd"} << 2 << "Standby" << 1 << arrow << none;
    // In a treatment, arming and disarming by the laser button leaves interaction mode 8, unlike
    // the matching plan row, which ends in mode 1.
    QTest::newRow("treatment: laser on, off") << 4 << QStringList{"laserOn", "laserOff"} << 1 << "standby" << 8
                                              << arrow << none;
}

void tst_laserpanel::laserStates()
{
    QFETCH(int, mode);
    QFETCH(QStringList, events);
    QFETCH(int, state);
    QFETCH(QString, caption);
    QFETCH(int, interaction);
    QFETCH(int, cursor);
    QFETCH(QStringList, locked);

    ImageViewerWindow window;
    // Rows in mode 1 open a plan with type "P". Every other row opens the treatment used
    // throughout this file.
    openImage(window, mode == 1 ? paramlist(2, 3, QStringLiteral("P"), 0) : paramlist(3, 4, QStringLiteral("T"), 1));
    VexGraphicView *view = viewOf(window);
    QCOMPARE(view->viewmode, mode);
    auto *laser = widget<QToolButton>(&window, "LaserButton");
    auto *apply = widget<QCheckBox>(&window, "ApplyBurn");
    MessageBoxAnswerer answerer;
    // Button events set the check state first and then call the slot, as a click would. shotStart
    // and shotEnd are the view's notifyLaser(1) and notifyLaser(0).
    for (const QString &e : events) {
        if (e == QLatin1String("laserOn") || e == QLatin1String("laserOff")) {
            laser->setChecked(e == QLatin1String("laserOn"));
            window.on_LaserButton_clicked(laser->isChecked());
        } else if (e == QLatin1String("applyOn") || e == QLatin1String("applyOff")) {
            apply->setChecked(e == QLatin1String("applyOn"));
            window.on_ApplyBurn_clicked();
        } else if (e == QLatin1String("shotStart")) {
            emit view->notifyLaser(1);
        } else if (e == QLatin1String("shotEnd")) {
            emit view->notifyLaser(0);
        } else if (e == QLatin1String("pen")) {
            window.on_PenButton_clicked();
        }
    }
    // No row may raise a message box, because both opened set-ups are complete.
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(view->laserstate, state);
    // Maps the row's two placeholders to texts 412 and 413; every other caption passes through
    // unchanged.
    const QString expected = caption == QLatin1String("standby") ? label(412)
                             : caption == QLatin1String("ready") ? label(413)
                                                                 : caption;
    QCOMPARE(apply->text(), expected);
    QCOMPARE(view->interactionmode, interaction);
    QCOMPARE(int(widget<QWidget>(&window, "MainStage")->cursor().shape()), cursor);
    // Names are collected in the loop's fixed order, so a row's locked list must name the disabled
    // widgets in that same order.
    QStringList disabled;
    for (const char *w : {"SelectLaser", "SelectLens1", "SelectSpotPattern1", "SelectSpacing", "SelectSpotDuration",
                          "SelectSpotSize", "SelectRadius", "SelectPower"})
        if (!widget<QWidget>(&window, w)->isEnabled())
            disabled << QLatin1String(w);
    QCOMPARE(disabled, locked);
    // Arming places one aiming beam, parked off the image until the mouse moves.
    if (events.last() == QLatin1String("laserOn") || events.last() == QLatin1String("applyOn"))
        QCOMPARE(view->aimingbeamcount, 1);
    // While a shot is being fired, the four image controls are disabled.
    if (events.last() == QLatin1String("shotStart")) {
        for (const char *w : {"brightnessButton", "colourBalanceButton", "fitToWindowButton", "originalSizeButton"})
            QVERIFY2(!widget<QWidget>(&window, w)->isEnabled(), w);
    }
    // After a completed shot, brightness is enabled again while fit-to-window stays disabled.
    if (events.last() == QLatin1String("shotEnd") && events.contains(QStringLiteral("shotStart"))) {
        QVERIFY(widget<QWidget>(&window, "brightnessButton")->isEnabled());
        QVERIFY(!widget<QWidget>(&window, "fitToWindowButton")->isEnabled());
    }
    // Choosing the pen disarms the laser, disables Apply Laser and removes the aiming beam,
    // leaving laser state 0.
    if (events.last() == QLatin1String("pen")) {
        QVERIFY(widget<QToolButton>(&window, "PenButton")->isChecked());
        QVERIFY(!laser->isChecked());
        QVERIFY(!apply->isEnabled());
        QVERIFY(itemsTagged(*view, QStringLiteral("0")).isEmpty());
    }
}

// Two shots with Apply Laser on go into one burn file with its header; a
// power change starts the next file.
void tst_laserpanel::clicksWriteOneBurnFileUntilPowerChanges()
{
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    // A fixed size gives the viewport a known centre for the clicks.
    window.resize(1200, 900);
    VexGraphicView *view = viewOf(window);
    auto *apply = widget<QCheckBox>(&window, "ApplyBurn");
    // Argument 1 of setNewBurnFile is read as a flag: true for the file Apply Laser opens, false
    // for the one a power change opens.
    QSignalSpy files(&window, &ImageViewerWindow::setNewBurnFile);
    apply->setChecked(true);
    window.on_ApplyBurn_clicked();
    QCOMPARE(files.count(), 1);
    QCOMPARE(files.at(0).at(1).toBool(), true);
    const QString first = view->burnfilename;
    QWidget *viewport = view->viewport();
    const QPoint centre = viewport->rect().center();
    // Two clicks, the second offset by (40, 30), both land in the viewport and are both written to
    // the same file.
    clickAt(viewport, centre);
    clickAt(viewport, centre + QPoint(40, 30));
    QCOMPARE(view->burnfilename, first);

    const QByteArray bytes = fileBytes(burnFileOf(view, first));
    // The file must begin with its header line for the annotation; if not, its first 80 bytes are
    // printed.
    QVERIFY2(bytes.startsWith("annotationid|" + view->annotationid.toLatin1() + '\n'), bytes.left(80).constData());
    // The header lines of the treatment's stored set-up: laser 1, lens 10, pattern 3, power 250
    // and exposure 100.
    for (const QByteArray line : {QByteArray("laser|1\n"), QByteArray("lens|10\n"), QByteArray("spotpattern|3\n"),
                                  QByteArray("power|250\n"), QByteArray("exposure|100\n")})
        QVERIFY2(bytes.contains(line), line.constData());
    // Each click adds one "<laser>" element.
    QCOMPARE(bytes.count("<laser>"), 2);

    // Changing the power alone starts a new file. The file is written at once with the new power
    // and holds no shots yet.
    widget<QSpinBox>(&window, "SelectPower")->setValue(200);
    QVERIFY(view->burnfilename != first);
    QCOMPARE(files.last().at(1).toBool(), false);
    const QByteArray next = fileBytes(burnFileOf(view, view->burnfilename));
    QVERIFY(next.contains("power|200\n"));
    QCOMPARE(next.count("<laser>"), 0);
    // The next click goes into the new file, while the first file keeps its two shots.
    clickAt(viewport, centre + QPoint(-40, -30));
    QCOMPARE(fileBytes(burnFileOf(view, view->burnfilename)).count("<laser>"), 1);
    QCOMPARE(fileBytes(burnFileOf(view, first)).count("<laser>"), 2);
}

void tst_laserpanel::counterAndTally_data()
{
    QTest::addColumn<int>("planned");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<QString>("tally");
    // The tally is planned minus counter: 10 - 12 = -2 and 10 - 3 = 7. With nothing planned it
    // shows 0, whatever the counter.
    QTest::newRow("over the plan") << 10 << "12" << "-2";
    QTest::newRow("within") << 10 << "3" << "7";
    QTest::newRow("none planned") << 0 << "12" << "0";
}

void tst_laserpanel::counterAndTally()
{
    QFETCH(int, planned);
    QFETCH(QString, counter);
    QFETCH(QString, tally);
    ImageViewerWindow window;
    auto *burns = widget<QSpinBox>(&window, "SelectNumBurns");
    auto *spots = widget<QLineEdit>(&window, "SpotCounter");
    auto *rem = widget<QLineEdit>(&window, "ClickTally");
    burns->setValue(planned);
    // The startclicks key sets the spot counter text and recomputes the tally from the planned
    // burns.
    window.setObjectTextValueByName(QStringLiteral("startclicks"), counter);
    QCOMPARE(spots->text(), counter);
    QCOMPARE(rem->text(), tally);
    // Clicks count only while Apply Laser is on.
    window.updateClickcounter(9);
    QCOMPARE(spots->text(), counter);
    widget<QCheckBox>(&window, "ApplyBurn")->setChecked(true);
    // With Apply Laser checked, the 9 clicks count. "within" goes to 12 with a tally of 10 - 3 - 9
    // = -2; "none planned" goes to 21 with a tally still at 0.
    window.updateClickcounter(9);
    QCOMPARE(spots->text(), QString::number(counter.toInt() + 9));
    QCOMPARE(rem->text(), planned < 1 ? QStringLiteral("0") : QString::number(planned - counter.toInt() - 9));
}

void tst_laserpanel::spacingAndHalfPower()
{
    ImageViewerWindow window;
    VexGraphicView *view = viewOf(window);
    auto *spacing = widget<QComboBox>(&window, "SelectSpacing");
    // "2.00" sets the view's spacing to half its text, 1.0, and its index to its list position, 9.
    // Position 0 gives 0 for both.
    spacing->setCurrentIndex(spacing->findText(QStringLiteral("2.00")));
    QCOMPARE(view->spacing, 1.0);
    QCOMPARE(view->spacingindex, 9.0);
    spacing->setCurrentIndex(0);
    QCOMPARE(view->spacing, 0.0);
    QCOMPARE(view->spacingindex, 0.0);

    auto *power = widget<QSpinBox>(&window, "SelectPower");
    power->setValue(75);
    // Halving uses integer division: 75 becomes 37 on the box and in the view, and a power of 1
    // stays at 1.
    window.on_halvepowerbutton_clicked();
    QCOMPARE(power->value(), 37);
    QCOMPARE(view->power, 37.0);
    power->setValue(1);
    window.on_halvepowerbutton_clicked();
    QCOMPARE(power->value(), 1);

    // The spot size goes into the view with the drawing diameter.
    auto *size = widget<QComboBox>(&window, "SelectSpotSize");
    // Spot size 200 gives the view a drawing diameter of 200 / 4.2 / 10, about 4.76.
    size->setCurrentIndex(size->findText(QStringLiteral("200")));
    QCOMPARE(view->spotsize, 200.0);
    QCOMPARE(view->laserdiameter, 200 / 4.2 / 10);
    QCOMPARE(widget<QLabel>(&window, "SpotDiameterSuffix")->text(), label(359));

    // Radius and lens changes leave the aiming beam; power removes it.
    window.on_micropulse_clicked(false);
    QCOMPARE(itemsTagged(*view, QStringLiteral("0")).size(), 1);
    widget<QSpinBox>(&window, "SelectRadius")->setValue(300);
    QCOMPARE(view->radius, 300);
    QCOMPARE(itemsTagged(*view, QStringLiteral("0")).size(), 1);
    power->setValue(20);
    QCOMPARE(itemsTagged(*view, QStringLiteral("0")).size(), 0);
}

void tst_laserpanel::laserChoiceSwitchesMicropulse2()
{
    ImageViewerWindow window;
    openImage(window, paramlist(3, 4, QStringLiteral("T"), 1));
    VexGraphicView *view = viewOf(window);
    auto *lasers = widget<QComboBox>(&window, "SelectLaser");
    // The guard keeps index 3 in range; in this installation index 3 is the micropulse 2 laser.
    QVERIFY(lasers->count() > 3);
    // Picking it turns micropulse2 on, shows half power, hides the exposure box and adds one item
    // tagged "4".
    lasers->setCurrentIndex(3);
    QVERIFY(view->micropulse2);
    QVERIFY(!widget<QWidget>(&window, "halvepowerbutton")->isHidden());
    QVERIFY(widget<QWidget>(&window, "SelectSpotDuration")->isHidden());
    QCOMPARE(itemsTagged(*view, QStringLiteral("4")).size(), 1);
    // Going back to index 1 undoes each of these, leaves one aiming beam and takes that entry's
    // data as the laser id.
    lasers->setCurrentIndex(1);
    QVERIFY(!view->micropulse2);
    QVERIFY(widget<QWidget>(&window, "halvepowerbutton")->isHidden());
    QVERIFY(!widget<QWidget>(&window, "SelectSpotDuration")->isHidden());
    QCOMPARE(itemsTagged(*view, QStringLiteral("4")).size(), 0);
    QCOMPARE(itemsTagged(*view, QStringLiteral("0")).size(), 1);
    QCOMPARE(view->laserid, lasers->itemData(1).toInt());
}

void tst_laserpanel::placeholderChoicesSwitchTheLaserOff()
{
    ImageViewerWindow window;
    openImage(window, paramlist(2, 3, QStringLiteral("P"), 0));
    VexGraphicView *view = viewOf(window);
    auto *laser = widget<QToolButton>(&window, "LaserButton");
    // The laser is armed first, so the pattern placeholder can be seen to disarm it from state 2
    // to 1.
    laser->setChecked(true);
    window.on_LaserButton_clicked(true);
    QCOMPARE(view->laserstate, 2);
    QSignalSpy files(&window, &ImageViewerWindow::setNewBurnFile);
    // Choosing the pattern placeholder also resets the spacing, hides the radius box and emits
    // setNewBurnFile at least once.
    widget<QComboBox>(&window, "SelectSpotPattern1")->setCurrentIndex(0);
    QCOMPARE(view->laserstate, 1);
    QCOMPARE(widget<QComboBox>(&window, "SelectSpacing")->currentIndex(), 0);
    QVERIFY(widget<QGroupBox>(&window, "SelectRadiusGroupBox")->isHidden());
    QVERIFY(files.count() >= 1);

    // The laser placeholder resets and disables the three dependent lists and clears the view's
    // laser id to 0.
    widget<QComboBox>(&window, "SelectLaser")->setCurrentIndex(0);
    for (const char *w : {"SelectLens1", "SelectSpotPattern1", "SelectSpacing"}) {
        QCOMPARE(widget<QComboBox>(&window, w)->currentIndex(), 0);
        QVERIFY2(!widget<QWidget>(&window, w)->isEnabled(), w);
    }
    QCOMPARE(view->laserid, 0);
}

// Ring patterns are drawn around the Radius box's value whatever left the
// view's radius at 0 (a lens change, a stored radius of 0), and the box is
// shown where the set-up can be changed.
void tst_laserpanel::ringPatternsTakeTheRadius_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("pattern"); // spotpatterns.id
    QTest::addColumn<bool>("ring");
    QTest::addColumn<bool>("boxShown");
    // Patterns 8, 9 and 16 take the radius, and pattern 3 does not, so for it the view's radius
    // stays 0 and the box stays hidden. Mode 6 hides the box even for a ring.
    QTest::newRow("three rings, treatment") << "4" << 8 << true << true;
    QTest::newRow("half ring, treatment") << "4" << 9 << true << true;
    QTest::newRow("three half rings, plan ready") << "1" << 16 << true << true;
    QTest::newRow("three rings, calibration") << "7" << 8 << true << true;
    QTest::newRow("three rings, plan with a treatment") << "6" << 8 << true << false;
    QTest::newRow("3 x 3 grid, treatment") << "4" << 3 << false << false;
}

void tst_laserpanel::ringPatternsTakeTheRadius()
{
    QFETCH(QString, mode);
    QFETCH(int, pattern);
    QFETCH(bool, ring);
    QFETCH(bool, boxShown);
    // Only field 3, the view mode, is replaced; the rest of the treatment key stays as it is.
    QStringList fields = paramlist(3, 4, QStringLiteral("T"), 1).split(QLatin1Char('_'));
    fields[3] = mode;
    ImageViewerWindow window;
    openImage(window, fields.join(QLatin1Char('_')));
    window.resize(1200, 900);
    VexGraphicView *view = viewOf(window);
    auto *lenses = widget<QComboBox>(&window, "SelectLens1");
    auto *patterns = widget<QComboBox>(&window, "SelectSpotPattern1");
    auto *radius = widget<QSpinBox>(&window, "SelectRadius");
    auto *box = widget<QGroupBox>(&window, "SelectRadiusGroupBox");

    // A lens change sets the view's radius to 0 and the pattern to none.
    lenses->setCurrentIndex(lenses->currentIndex() == 1 ? 2 : 1);
    QCOMPARE(view->radius, 0);
    patterns->setCurrentIndex(patterns->findData(QString::number(pattern)));
    QCOMPARE(view->pattern, pattern);
    // The box keeps 50 although the view's radius was cleared. For a ring pattern the view takes
    // the 50 back from the box.
    QCOMPARE(radius->value(), 50);
    QCOMPARE(view->radius, ring ? 50 : 0);
    QCOMPARE(!box->isHidden(), boxShown);

    // A stored radius of 0, which the box cannot show, as the preferences
    // of a reopened image give it.
    window.loadPreferences(QStringLiteral("radius"), QStringLiteral("0"));
    QCOMPARE(radius->value(), 50);
    QCOMPARE(view->radius, ring ? 50 : 0);
    // The panel laid out again keeps the box of a chosen ring pattern
    // (calibration mode chooses the single spot again).
    window.LaunchViewer(0);
    // After the layout run, the box stays shown only where it was shown before and the view still
    // holds the chosen pattern.
    QCOMPARE(!box->isHidden(), boxShown && view->pattern == pattern);

    // Only treatment rows with a ring pattern go on to fire a burn.
    if (mode != QLatin1String("4") || !ring)
        return;
    // The burn fired below must record this radius, not the 50 from before.
    radius->setValue(300);
    auto *apply = widget<QCheckBox>(&window, "ApplyBurn");
    apply->setChecked(true);
    window.on_ApplyBurn_clicked();
    QCOMPARE(view->laserstate, 2);
    clickAt(view->viewport(), view->viewport()->rect().center());
    // Items tagged "1" are burns. As the comparisons read them, role 1 holds the pattern id and
    // role 5 the radius.
    const QList<QGraphicsItem *> burns = itemsTagged(*view, QStringLiteral("1"));
    QCOMPARE(burns.size(), 1);
    QCOMPARE(burns.first()->data(1).toInt(), pattern);
    QCOMPARE(burns.first()->data(5).toInt(), 300);
}

// No entry of the bottom bar's lists is lost to clipping: in a window of
// 1600 x 1000 the machine list is as wide as its longest entry needs
// ("Laser Indirect Ophthalmoscope (LIO)" in the ROP track and in calibration
// mode); lists of a fixed width, or a bar short of room, still show every
// whole entry in the open list and in the tool tips.
void tst_laserpanel::bottomBarListsShowWholeEntries_data()
{
    QTest::addColumn<QString>("track");
    QTest::addColumn<int>("plan");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("mode"); // "" as the plan page opens it
    QTest::newRow("ROP plan") << "ROP" << 6 << "P" << "";
    QTest::newRow("ROP treatment") << "ROP" << 7 << "T" << "";
    QTest::newRow("ROP calibration") << "ROP" << 6 << "P" << "7";
    QTest::newRow("DR treatment") << "DR" << 3 << "T" << "";
    QTest::newRow("DR calibration") << "DR" << 2 << "P" << "7";
}

void tst_laserpanel::bottomBarListsShowWholeEntries()
{
    QFETCH(QString, track);
    QFETCH(int, plan);
    QFETCH(QString, type);
    QFETCH(QString, mode);
    qApp->setProperty("DRROP", track);
    // Only treatment rows need a treatment id, looked up from the plan; plan rows pass 0.
    const int treatment = type == QLatin1String("T")
        ? queryValue("main", QStringLiteral("select treatmentid from treatments where planid=%1").arg(plan)).toInt()
        : 0;
    QStringList fields = paramlist(plan, 1, type, treatment).split(QLatin1Char('_'));
    if (!mode.isEmpty())
        fields[3] = mode;
    ImageViewerWindow window;
    // A fixed 1600 x 1000 window is shown and exposed, so the lists have real widths to compare.
    window.resize(1600, 1000);
    openImage(window, fields.join(QLatin1Char('_')));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, patienceMs()));
    for (const char *name : {"selectMachine", "SelectLaser", "SelectLens1", "SelectSpotPattern1"}) {
        auto *list = widget<QComboBox>(&window, name);
        QVERIFY2(list->isVisible(), name);
        QVERIFY2(list->count() > 1, name);
        const QFontMetrics metrics = list->fontMetrics();
        int widest = 0;
        for (int i = 0; i < list->count(); ++i) {
            // Each entry's tool tip must equal its text, and the widest text is measured with the
            // list's own font.
            QCOMPARE(list->itemData(i, Qt::ToolTipRole).toString(), list->itemText(i));
            widest = qMax(widest, metrics.horizontalAdvance(list->itemText(i)));
        }
        QCOMPARE(list->toolTip(), list->currentText());
        // The open list's minimum width must exceed the widest entry, so no entry is cut there
        // even when the closed list is narrow.
        QVERIFY2(list->view()->minimumWidth() > widest, name);
    }
    // The list's own measure of its longest entry.
    auto *machines = widget<QComboBox>(&window, "selectMachine");
    // On failure, the message gives both widths.
    QVERIFY2(machines->width() >= machines->sizeHint().width(),
             qPrintable(QStringLiteral("%1 of %2 px").arg(machines->width()).arg(machines->sizeHint().width())));
    // The tool tip follows the entry chosen.
    machines->setCurrentIndex(machines->count() - 1);
    QCOMPARE(machines->toolTip(), machines->currentText());
}

// --- Display texts and preferences --------------------------------------------------------------

void tst_laserpanel::captionsByKey()
{
    ImageViewerWindow window;
    // Sends one caption through the window's key-based setter.
    auto set = [&](const char *key, const char *value) {
        window.setObjectTextValueByName(QLatin1String(key), QLatin1String(value));
    };
    set("filtersText", "F");
    QCOMPARE(widget<QGroupBox>(&window, "FiltersGroupBox")->title(), QStringLiteral("F"));
    set("redfreeText", "RF");
    QCOMPARE(widget<QAbstractButton>(&window, "redFreeButton")->text(), QStringLiteral("RF"));
    QCOMPARE(widget<QWidget>(&window, "redFreeButton")->toolTip(), QStringLiteral("RF"));
    set("enternotesText", "Notes");
    QCOMPARE(widget<QWidget>(&window, "commentsBox")->property("placeholderText").toString(),
             QStringLiteral("Notes . . . ."));
    set("burnsPlanned", "120");
    // Without a caption for planned burns the label shows only " : 120". Once numburnsText is set,
    // sending the number again shows "Planned : 120" and retitles the group box.
    QCOMPARE(widget<QLabel>(&window, "burnsPlanned")->text(), QStringLiteral(" : 120"));
    set("numburnsText", "Planned");
    set("burnsPlanned", "120");
    QCOMPARE(widget<QLabel>(&window, "burnsPlanned")->text(), QStringLiteral("Planned : 120"));
    QCOMPARE(widget<QGroupBox>(&window, "BurnsGroupBox")->title(), QStringLiteral("Planned"));
    set("burnsPerformed", "5");
    set("overallclicks", "7");
    set("overallclicks", "8");
    // Each overallclicks call appends another total line, so the two calls leave two lines after
    // "Burns made : 5".
    QCOMPARE(widget<QLabel>(&window, "burnsPerformed")->text(),
             QStringLiteral("Burns made : 5\nTotal Burns made : 7\nTotal Burns made : 8"));
    set("TimeTaken", "00 : 01 : 02");
    set("totaltimetaken", "00 : 09 : 00");
    QCOMPARE(widget<QLabel>(&window, "examStartTime")->text(),
             QStringLiteral("Time taken : 00 : 01 : 02\nTotal time : 00 : 09 : 00"));
    set("micronsText", "um");
    // One key sets both the radius suffix and the diameter suffix.
    QCOMPARE(widget<QLabel>(&window, "SpotRadiusSuffix")->text(), QStringLiteral("um"));
    QCOMPARE(widget<QLabel>(&window, "SpotDiameterSuffix")->text(), QStringLiteral("um"));
    set("standbyText", "Wait");
    QCOMPARE(widget<QCheckBox>(&window, "ApplyBurn")->text(), QStringLiteral("Wait"));
    set("completed", "0");
    // A completed value of 0 hides both mark buttons.
    QVERIFY(widget<QWidget>(&window, "markascompleted")->isHidden());
    QVERIFY(widget<QWidget>(&window, "markasnotcompleted")->isHidden());
    set("micropulsevalue", "35");
    QCOMPARE(viewOf(window)->micropulsevalue, 35);
    set("micropulsevalue", "x");
    // A value that is not a number is stored as 0.
    QCOMPARE(viewOf(window)->micropulsevalue, 0);
    // Keys differ by case: nothing happens.
    set("FiltersText", "G");
    QCOMPARE(widget<QGroupBox>(&window, "FiltersGroupBox")->title(), QStringLiteral("F"));
    // The list captions become the placeholders of the next filling.
    set("laserText", "Choose a laser");
    // setSelector refills the list with the caption as entry 0. The laser list gives that entry
    // data 0; the machine list gives it no data at all.
    window.setSelector(QString(), QStringLiteral("selectLaser"));
    QCOMPARE(widget<QComboBox>(&window, "SelectLaser")->itemText(0), QStringLiteral("Choose a laser"));
    QCOMPARE(widget<QComboBox>(&window, "SelectLaser")->itemData(0).toInt(), 0);
    set("machineText", "Choose a machine");
    window.setSelector(QString(), QStringLiteral("selectMachine"));
    QCOMPARE(widget<QComboBox>(&window, "selectMachine")->itemText(0), QStringLiteral("Choose a machine"));
    QVERIFY(!widget<QComboBox>(&window, "selectMachine")->itemData(0).isValid());
    // Another track prepares no statement: the list stays as it is.
    qApp->setProperty("DRROP", QStringLiteral("dr"));
    ImageViewerWindow other;
    other.setSelector(QString(), QStringLiteral("selectLaser"));
    QCOMPARE(widget<QComboBox>(&other, "SelectLaser")->count(), 0);
}

void tst_laserpanel::storedPreferencesFillTheSelectors_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("column");
    // English reads the title column of the reference tables; "China" reads the chinesetitle
    // column.
    QTest::newRow("English") << "" << "title";
    QTest::newRow("Chinese") << "China" << "chinesetitle";
}

void tst_laserpanel::storedPreferencesFillTheSelectors()
{
    QFETCH(QString, language);
    QFETCH(QString, column);
    qApp->setProperty("displaylanguage", language);
    ImageViewerWindow window;
    const QString params = paramlist(3, 4, QStringLiteral("T"), 1);
    openImage(window, params);
    VexGraphicView *view = viewOf(window);
    // The action id is field 1 of the key; its stored row is the source of every expectation
    // below.
    const int action = params.section(QLatin1Char('_'), 1, 1).toInt();
    const QList<QVariantList> stored = queryRows(
        "main", QStringLiteral("select laser, lens, spotpattern, power, exposure, spacing from actions where actionid = %1")
                    .arg(action));
    QCOMPARE(stored.size(), 1);
    const QVariantList &s = stored.first();
    // Looks up the title of an id in a reference table through the reference connection, in the
    // column chosen by the row.
    auto title = [&](const char *table, const QVariant &id) {
        return queryValue("mainreferenceconnection",
                          QStringLiteral("select %1 from %2 where id = %3").arg(column, QLatin1String(table), id.toString()))
            .toString();
    };
    QCOMPARE(widget<QComboBox>(&window, "SelectLaser")->currentText(), title("lasers", s.at(0)));
    QCOMPARE(widget<QComboBox>(&window, "SelectLens1")->currentText(), title("lenses", s.at(1)));
    QCOMPARE(widget<QComboBox>(&window, "SelectSpotPattern1")->currentText(), title("spotpatterns", s.at(2)));
    // If the title were empty, the three list comparisons could pass against empty texts; this
    // rules that out for the laser.
    QVERIFY(!title("lasers", s.at(0)).isEmpty());
    QCOMPARE(widget<QSpinBox>(&window, "SelectPower")->value(), s.at(3).toInt());
    QCOMPARE(view->laserid, s.at(0).toInt());
    QCOMPARE(view->lensid, s.at(1).toInt());
    QCOMPARE(view->pattern, s.at(2).toInt());
    QCOMPARE(view->power, s.at(3).toDouble());
    QCOMPARE(view->exposure, s.at(4).toDouble());
    // The stored spacing is a list position, so it is matched against both the list index and the
    // view's spacing index.
    QCOMPARE(widget<QComboBox>(&window, "SelectSpacing")->currentIndex(), s.at(5).toInt());
    QCOMPARE(view->spacingindex, s.at(5).toDouble());
    // The ROP magnification comes from the chosen lens's imagemag.
    QCOMPARE(view->ropmagnification,
             queryValue("mainreferenceconnection", QStringLiteral("select imagemag from lenses where id = %1")
                                                       .arg(s.at(1).toInt()))
                 .toDouble());
    // The set-up of an opened treatment can be changed: the lists are open.
    QVERIFY(widget<QWidget>(&window, "SelectLaser")->isEnabled());

    // View mode text 5 takes no set-up; the filters still apply.
    view->setViewmode(QStringLiteral("5"));
    window.loadPreferences(QStringLiteral("power"), QStringLiteral("99"));
    QCOMPARE(widget<QSpinBox>(&window, "SelectPower")->value(), s.at(3).toInt());
    window.loadPreferences(QStringLiteral("redfree"), QStringLiteral("1"));
    QVERIFY(widget<QAbstractButton>(&window, "redFreeButton")->isChecked());
    QVERIFY(view->redfree);
    // Plans with a treatment keep their set-up locked, whatever the name.
    view->setViewmode(QStringLiteral("6"));
    // The language passed here does not matter: in mode 6 the lists stay locked.
    window.loadPreferences(QStringLiteral("displaylang"), language);
    for (const char *w : {"SelectLaser", "SelectLens1", "SelectSpotPattern1", "SelectSpacing"})
        QVERIFY2(!widget<QWidget>(&window, w)->isEnabled(), w);
    // A "~" in stored comments becomes a space, and "None" leaves the box as it was.
    window.loadPreferences(QStringLiteral("usercomments"), QStringLiteral("well~placed"));
    QCOMPARE(widget<QWidget>(&window, "commentsBox")->property("plainText").toString(), QStringLiteral("well placed"));
    window.loadPreferences(QStringLiteral("usercomments"), QStringLiteral("None"));
    QCOMPARE(widget<QWidget>(&window, "commentsBox")->property("plainText").toString(), QStringLiteral("well placed"));
    // An id that the list does not hold selects the placeholder.
    window.loadPreferences(QStringLiteral("laser"), QStringLiteral("999"));
    QCOMPARE(widget<QComboBox>(&window, "SelectLaser")->currentIndex(), 0);
}

// The stored set-up of an opened treatment reaches the view only as the
// panel shows it: a value the range does not hold as the range shows it,
// none (or 0, or a size the list does not have) unset for power, exposure
// and spot size, which Apply Laser then asks for. Burns fired after are
// drawn and recorded with what the panel shows.
void tst_laserpanel::storedSetUpIsFiredAsShown_data()
{
    QTest::addColumn<QString>("language");
    // Stored power, exposure, spot size, spacing (position), repetition rate.
    QTest::addColumn<QVariantList>("stored");
    // What the panel then shows for power, exposure, spot size and spacing;
    // "" for unset.
    QTest::addColumn<QStringList>("shown");
    // Whether the unset exposure is chosen by typing one below its range
    // (else by a step up).
    QTest::addColumn<bool>("typed");
    // An invalid QVariant binds as NULL. The Chinese row stores empty strings instead, and both
    // read back as unset.
    const QVariant none;
    QTest::newRow("none stored") << QString() << QVariantList{none, none, none, none, none}
                                 << QStringList{"", "", "", "Spacing"} << false;
    QTest::newRow("none stored, Chinese") << QStringLiteral("China") << QVariantList{"", "", "", "", ""}
                                          << QStringList{"", "", "", "Spacing"} << false;
    QTest::newRow("zeros stored, typed") << QString() << QVariantList{"0", "0", "0", "0", "0"}
                                         << QStringList{"", "", "", "Spacing"} << true;
    // Example: power 20 shows 40 and exposure 500 shows 200, the ends of their ranges. Spot size
    // 160 is in the list, and spacing position 3 shows "0.50".
    QTest::newRow("outside the ranges") << QString() << QVariantList{"20", "500", "160", "3", "0"}
                                        << QStringList{"40", "200", "160", "0.50"} << false;
    // Spot size 75 is not in the list, so the size is unset and Apply Laser asks for it. Spacing
    // position 9 shows "2.00".
    QTest::newRow("a size the list lacks") << QString() << QVariantList{"250", "100", "75", "9", "2"}
                                           << QStringList{"250", "100", "", "2.00"} << false;
}

void tst_laserpanel::storedSetUpIsFiredAsShown()
{
    QFETCH(QString, language);
    QFETCH(QVariantList, stored);
    QFETCH(QStringList, shown);
    QFETCH(bool, typed);
    qApp->setProperty("displaylanguage", language);
    const QString params = paramlist(3, 4, QStringLiteral("T"), 1);
    // The five values are bound in order to the placeholders for power, exposure, spotdiameter,
    // spacing and repetitionrate in the treatment's action row.
    QVERIFY(execSql("main",
                    QStringLiteral("update actions set power = ?, exposure = ?, spotdiameter = ?, spacing = ?, "
                                   "repetitionrate = ? where actionid = %1")
                        .arg(params.section(QLatin1Char('_'), 1, 1).toInt()),
                    stored));
    ImageViewerWindow window;
    window.resize(1200, 900);
    openImage(window, params);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, patienceMs()));
    VexGraphicView *view = viewOf(window);
    QCOMPARE(view->viewmode, 4);
    auto *power = widget<QSpinBox>(&window, "SelectPower");
    auto *exposure = widget<QSpinBox>(&window, "SelectSpotDuration");
    auto *sizes = widget<QComboBox>(&window, "SelectSpotSize");
    auto *spacing = widget<QComboBox>(&window, "SelectSpacing");
    auto *rate = widget<QSpinBox>(&window, "Selectrepetitionrate");
    auto *apply = widget<QCheckBox>(&window, "ApplyBurn");

    auto shownText = [](QSpinBox *box) {
        // A box showing no digit, such as an empty or special-value text, counts as unset and
        // compares as "".
        return box->text().contains(QRegularExpression(QStringLiteral("\\d"))) ? box->text() : QString();
    };
    QCOMPARE(QStringList({shownText(power), shownText(exposure), sizes->currentText(), spacing->currentText()}),
             shown);
    // The view holds what is shown, 0 for unset.
    QCOMPARE(view->power, shown.at(0).toDouble());
    QCOMPARE(view->exposure, shown.at(1).toDouble());
    QCOMPARE(view->spotsize, shown.at(2).toDouble());
    // The view's spacing is half the shown spacing; the placeholder text "Spacing" converts to 0.
    QCOMPARE(view->spacing, shown.at(3).toDouble() * 0.5);
    QCOMPARE(view->spacingindex, double(spacing->currentIndex()));
    QCOMPARE(view->repetitionrate, double(rate->value()));

    // Apply Laser asks for what is unset; a first step shows the least of
    // the range, which the view takes; then a power within the image's
    // calibrated range (below it a burn has no intensity to show).
    MessageBoxAnswerer answerer;
    apply->click();
    // If any of power, exposure or size is unset, the click is refused with text 632.
    const bool unset = shown.mid(0, 3).contains(QString());
    QCOMPARE(answerer.texts, unset ? QStringList{label(632)} : QStringList());
    if (unset) {
        QVERIFY(!apply->isChecked());
        QVERIFY(view->laserstate != 2);
        // Typed (the exposure can be typed once a laser is chosen; the
        // power only steps), a number counts once it is entered.
        auto choose = [](QSpinBox *box, const char *typed) {
            if (!typed) {
                box->stepUp();
                return;
            }
            box->selectAll();
            QTest::keyClicks(box, QLatin1String(typed));
            QCOMPARE(box->value(), 0); // not yet entered
            QTest::keyClick(box, Qt::Key_Enter);
        };
        if (shown.at(0).isEmpty())
            choose(power, nullptr);
        if (shown.at(1).isEmpty())
            choose(exposure, typed ? "5" : nullptr);
        if (shown.at(2).isEmpty())
            sizes->setCurrentIndex(sizes->findText(QStringLiteral("150")));
        // Unset fields take the values the choices produce: power 40 and exposure 10 (the least of
        // each range, also after typing 5) and size 150.
        for (int i = 0; i < 3; ++i)
            if (shown.at(i).isEmpty())
                shown[i] = QStringList{"40", "10", "150"}.at(i);
        QCOMPARE(QStringList({power->text(), exposure->text(), sizes->currentText()}), shown.mid(0, 3));
        QCOMPARE(view->power, shown.at(0).toDouble());
        QCOMPARE(view->exposure, shown.at(1).toDouble());
        QCOMPARE(view->spotsize, shown.at(2).toDouble());
        // Power 250 is set before the second click, which must raise no further box.
        power->setValue(250);
        shown[0] = QStringLiteral("250");
        apply->click();
        QCOMPARE(answerer.count(), 1);
    }
    QVERIFY(apply->isChecked());
    QCOMPARE(view->laserstate, 2);

    // The shot aims at 40 % across and halfway down the image, mapped to viewport coordinates.
    const QPoint at = view->mapFromScene(QPointF(view->imagewidth * 0.4, view->imageheight * 0.5));
    const QImage before = viewAround(view, at, 30);
    clickAt(view->viewport(), at);
    // The pointer leaves the shot point before the 30-pixel area is captured again for the
    // comparison.
    pointerMove(view->viewport(), QPoint(2, 2));
    QVERIFY2(viewAround(view, at, 30) != before, "the shot drew nothing");
    const QList<QGraphicsItem *> burns = itemsTagged(*view, QStringLiteral("1"));
    QVERIFY(!burns.isEmpty());
    const double spacingShown = spacing->currentText().toDouble() * 0.5;
    // Each burn item carries the shown values: power in role 4, spacing in role 3, size in role 13
    // and exposure in role 16.
    for (const QGraphicsItem *b : burns) {
        QCOMPARE(b->data(4).toDouble(), shown.at(0).toDouble());
        QCOMPARE(b->data(3).toDouble(), spacingShown);
        QCOMPARE(b->data(13).toDouble(), shown.at(2).toDouble());
        QCOMPARE(b->data(16).toDouble(), shown.at(1).toDouble());
    }
    // The file records the spacing as the list position and the repetition rate as the box value,
    // unlike the items' halved spacing.
    const burnfiles::Content file = burnfiles::readBurnFile(burnFileOf(view, view->burnfilename));
    QVERIFY(file.opened);
    QCOMPARE(QStringList({file.value(QStringLiteral("power")), file.value(QStringLiteral("exposure")),
                          file.value(QStringLiteral("spotdiameter")), file.value(QStringLiteral("spacing")),
                          file.value(QStringLiteral("repetitionrate"))}),
             QStringList({shown.at(0), shown.at(1), shown.at(2), QString::number(spacing->currentIndex()),
                          QString::number(rate->value())}));
    const QList<QHash<QString, QString>> elements = laserElements(file.value(QStringLiteral("annotations")));
    QCOMPARE(elements.size(), 1);
    // The expected laserPower is the intensity computed from the shown power and exposure with the
    // view's calibration fields, not the raw power.
    const QString intensity = annotationxml::formatNumber(annotationxml::burnIntensity(
        shown.at(0).toDouble(), false, view->micropulsevalue, view->laserstartrangevalue, view->laserendrangevalue,
        view->powercalibration, shown.at(1).toDouble()));
    QCOMPARE(QStringList({elements.first().value(QStringLiteral("laserPower")),
                          elements.first().value(QStringLiteral("exposure")),
                          elements.first().value(QStringLiteral("laserDiameter")),
                          elements.first().value(QStringLiteral("currSpacing"))}),
             QStringList({intensity, shown.at(1), shown.at(2), annotationxml::formatNumber(spacingShown)}));
}

// --- Saved actions ---------------------------------------------------------------------------------

void tst_laserpanel::savedActionsList()
{
    // The plan's image with two saved burn actions gets a third.
    const QString params = paramlist(3, 3, QStringLiteral("P"), 0);
    // Field 1 of the key is the opened action and field 2 the annotation.
    const QStringList f = params.split(QLatin1Char('_'));
    const int annotation = f.at(2).toInt();
    const QList<QVariantList> saved = queryRows(
        "main", QStringLiteral("select actionid, numclicks from actions where annotationid = %1 and actiontype = 3 "
                               "order by actionid")
                    .arg(annotation));
    QCOMPARE(saved.size(), 2);
    // The copy takes the next free action id and every column of the first saved action except the
    // date, so the list gains a third entry with the same burns.
    const int third = queryValue("main", QStringLiteral("select max(actionid) + 1 from actions")).toInt();
    QVERIFY(execSql("main",
                    QStringLiteral("insert into actions select %1, annotationid, actionuserid, annotationuserid, "
                                   "actiontype, '2026-11-05', actiontime, timetaken, examstep, annotations, machine, laser, "
                                   "lens, spotpattern, spacing, numburns, numclicks, power, exposure, spotdiameter, "
                                   "repetitionrate, radius, micropulse, micropulse2, imagerotation, comments, redfree, "
                                   "green, coloured, brightness, colourfilter, actionlocked, completed, exambase from "
                                   "actions where actionid = %2")
                        .arg(third)
                        .arg(saved.at(0).at(0).toInt())));

    ImageViewerWindow window;
    openImage(window, params);
    VexGraphicView *view = viewOf(window);
    // The plan page opens this image in mode 6.
    QCOMPARE(view->viewmode, 6);
    auto *list = widget<QComboBox>(&window, "MyResources");
    QCOMPARE(list->count(), 3);
    QVERIFY(!widget<QWidget>(&window, "MyResourcesGroupBox")->isHidden());
    // actionlist holds comma-separated ids, a bar, then comma-separated titles in the same order
    // as the list entries.
    const QStringList ids = view->actionlist.section(QLatin1Char('|'), 0, 0).split(QLatin1Char(','));
    const QStringList titles = view->actionlist.section(QLatin1Char('|'), 1, 1).split(QLatin1Char(','));
    QCOMPARE(ids.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(list->itemText(i), titles.at(i));
    // The current entry's id is the opened action's id.
    QCOMPARE(ids.at(list->currentIndex()), view->actionid);
    QCOMPARE(view->actionid, f.at(1));
    // The side panel is narrower than a title ("3 - 05/11/2026 - 10:26"):
    // each entry and the list carry the whole title, and the open list fits
    // the longest.
    int widest = 0;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(list->itemData(i, Qt::ToolTipRole).toString(), titles.at(i));
        widest = qMax(widest, list->fontMetrics().horizontalAdvance(titles.at(i)));
    }
    QCOMPARE(list->toolTip(), list->currentText());
    QVERIFY(list->view()->minimumWidth() > widest);
    QVERIFY(!widget<QWidget>(&window, "examLabel")->isVisibleTo(&window));
    QVERIFY(widget<QWidget>(&window, "deleteButton")->isEnabled());

    // Burns drawn from saved actions are tagged "Preloaded".
    const int shown = itemsTagged(*view, QStringLiteral("Preloaded")).size();
    QVERIFY(shown > 0);
    // Pick the first entry: the view loads its burns.
    const int pick = ids.indexOf(QString::number(saved.at(0).at(0).toInt()));
    QVERIFY(pick >= 0);
    list->setCurrentIndex(pick);
    // The slot is called directly after the index change, as an activation would call it.
    window.on_MyResources_activated(list->currentText());
    QCOMPARE(view->actionid, ids.at(pick));
    QCOMPARE(list->currentIndex(), pick);
    const int picked = itemsTagged(*view, QStringLiteral("Preloaded")).size();
    QVERIFY(picked > 0);
    // The picked action draws a different number of burns than the one opened.
    QVERIFY(picked != shown);
    // Load all burns shows the burns of every saved action.
    int stored = 0;
    for (const QVariantList &row : queryRows(
             "main", QStringLiteral("select annotations from actions where annotationid = %1 and actiontype = 3")
                         .arg(annotation)))
        stored += row.at(0).toString().count(QLatin1String("<laser>"));
    // The inserted row copies the first action, so its laser elements count twice. The assertion
    // expects numclicks / 9 elements per action, using integer division.
    QCOMPARE(stored, 2 * saved.at(0).at(1).toInt() / 9 + saved.at(1).at(1).toInt() / 9);
    window.on_loadAllbutton_clicked();
    // At least the stored count is drawn, more than for the single pick, and the last id becomes
    // the current action.
    QVERIFY(itemsTagged(*view, QStringLiteral("Preloaded")).size() >= stored);
    QVERIFY(itemsTagged(*view, QStringLiteral("Preloaded")).size() > picked);
    QCOMPARE(view->actionid, ids.last());
}

void tst_laserpanel::examTemplateMarks()
{
    // The finished treatment's exam template: mode 8.
    const QString exam = queryValue("main", QStringLiteral("select actionid from actions where exambase = 1")).toString();
    const QString annotation =
        queryValue("main", QStringLiteral("select annotationid from actions where actionid = %1").arg(exam)).toString();
    const QString image =
        queryValue("main", QStringLiteral("select imageid from annotations where annotationid = %1").arg(annotation))
            .toString();
    ImageViewerWindow window;
    // The key fields in order: image, action, annotation, then view mode 8 and the remaining
    // fields, ending in "T".
    openImage(window, image + QLatin1Char('_') + exam + QLatin1Char('_') + annotation + QStringLiteral("_8_3_0_0_1_1_T"));
    VexGraphicView *view = viewOf(window);
    // exambase is held as the text "1".
    QCOMPARE(view->exambase, QStringLiteral("1"));
    QVERIFY(!widget<QWidget>(&window, "examLabel")->isHidden());
    QVERIFY(!widget<QWidget>(&window, "deleteButton")->isEnabled());
    QVERIFY(widget<QWidget>(&window, "examGroupBox")->isHidden());
    QVERIFY(widget<QWidget>(&window, "treatmentGroupBox")->isHidden());
    // The template's annotation lists at least one other action.
    QVERIFY(widget<QComboBox>(&window, "MyResources")->count() >= 2);

    // Another action of the same annotation is no template.
    const QString other = queryValue("main", QStringLiteral("select actionid from actions where annotationid = %1 and "
                                                            "actiontype = 5 and exambase = 0")
                                                 .arg(annotation))
                              .toString();
    QVERIFY(!other.isEmpty());
    auto *list = widget<QComboBox>(&window, "MyResources");
    const QStringList ids = view->actionlist.section(QLatin1Char('|'), 0, 0).split(QLatin1Char(','));
    // The entry is found by the id's position in actionlist.
    list->setCurrentIndex(ids.indexOf(other));
    window.on_MyResources_activated(list->currentText());
    QCOMPARE(view->actionid, other);
    QVERIFY(widget<QWidget>(&window, "examLabel")->isHidden());
    QVERIFY(widget<QWidget>(&window, "deleteButton")->isEnabled());
}

void tst_laserpanel::malformedActionListsAreIgnored_data()
{
    QTest::addColumn<QString>("actionlist");
    // Each row breaks the list format: no bar, fewer titles than ids, nothing at all, or titles
    // without ids.
    QTest::newRow("no bar") << "4,5,6";
    QTest::newRow("fewer titles than ids") << "4,5,6|a,b";
    QTest::newRow("empty") << "|";
    QTest::newRow("no ids") << "|a";
}

void tst_laserpanel::malformedActionListsAreIgnored()
{
    QFETCH(QString, actionlist);
    ImageViewerWindow window;
    VexGraphicView *view = viewOf(window);
    // Mode 6 with current action 2 lets resetActions fill the list and select the second entry.
    view->setViewmodeNumber(6);
    view->actionid = QStringLiteral("2");
    window.resetActions(QStringLiteral("1,2|first,second"));
    auto *list = widget<QComboBox>(&window, "MyResources");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentIndex(), 1);
    // A malformed list leaves the two earlier entries in place.
    window.resetActions(actionlist);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(0), QStringLiteral("first"));

    // A picked entry whose position has no id in the view's list loads nothing.
    const int idsInList = actionlist.contains(QLatin1Char('|')) ? actionlist.section(QLatin1Char('|'), 0, 0).split(QLatin1Char(',')).size() : 0;
    if (idsInList < 2) {
        // The malformed text is put into the view directly, so entry 1's position has no id behind
        // it.
        view->actionlist = actionlist;
        QSignalSpy problems(view, &VexGraphicView::notifyLoadProblem);
        MessageBoxAnswerer answerer;
        const QString before = view->actionid;
        list->setCurrentIndex(1);
        window.on_MyResources_activated(list->currentText());
        QCOMPARE(view->actionid, before);
        QCOMPARE(answerer.count(), 0);
        // Neither a message box nor a load problem may be raised.
        QCOMPARE(problems.count(), 0);
    }

    // In a treatment in progress the list is never touched.
    view->setViewmodeNumber(4);
    window.resetActions(QStringLiteral("7|seventh"));
    QCOMPARE(list->count(), 2);
}

void tst_laserpanel::loadAllWithoutIds()
{
    ImageViewerWindow window;
    const QString params = paramlist(3, 3, QStringLiteral("P"), 0);
    openImage(window, params);
    VexGraphicView *view = viewOf(window);
    // The burns drawn when the plan page opens the image.
    const int all = itemsTagged(*view, QStringLiteral("Preloaded")).size();
    window.on_MyResources_activated(QString()); // the entry already current loads again
    // Activating with an empty text reloads only the current entry.
    const int one = itemsTagged(*view, QStringLiteral("Preloaded")).size();
    QVERIFY(all > 0);
    QVERIFY(one > 0);
    // With no ids the key still names no action and asks for every burn of
    // the annotation; the view refuses such a key, and the open action, its
    // ids and its burns stay as they were.
    const QString action = view->actionid;
    // "|" leaves no ids at all.
    view->actionlist = QStringLiteral("|");
    MessageBoxAnswerer answerer;
    window.on_loadAllbutton_clicked();
    // Exactly one message explains the refusal, and the view keeps its action, annotation and
    // burns.
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.at(0).contains(QLatin1String("cannot be loaded")), qPrintable(answerer.texts.at(0)));
    QCOMPARE(view->actionid, action);
    QCOMPARE(view->annotationid, params.section(QLatin1Char('_'), 2, 2));
    QCOMPARE(itemsTagged(*view, QStringLiteral("Preloaded")).size(), one);
}

// Runs a test object with the options of the command line and only those
// test functions named there that it has; nothing when names were given and
// none is its own.
int runTestObject(QObject *test, int argc, char **argv)
{
    // Options that take a value; each value is kept with its option so it is not taken for a test
    // function name.
    static const QStringList withValue = {"-o", "-maxwarnings", "-eventdelay", "-keydelay", "-mousedelay", "-platform"};
    // args holds argv's own pointers, not copies, so argv must stay valid for the run.
    std::vector<char *> args{argv[0]};
    bool named = false;
    bool mine = false;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a.startsWith(QLatin1Char('-'))) {
            args.push_back(argv[i]);
            // An option at the end of the line without its value is passed on alone.
            if (withValue.contains(a) && i + 1 < argc)
                args.push_back(argv[++i]);
            continue;
        }
        named = true;
        // A name such as "counterAndTally:within" becomes "counterAndTally()", the signature
        // indexOfSlot looks up. The argument itself, tag included, is passed on.
        const QByteArray function = a.section(QLatin1Char(':'), 0, 0).toLatin1() + "()";
        if (test->metaObject()->indexOfSlot(function.constData()) >= 0) {
            args.push_back(argv[i]);
            mine = true;
        }
    }
    // Names were given but none is a slot of this object, so it is skipped and reports 0.
    if (named && !mine)
        return 0;
    // QTest::qExec runs with the kept options and names, or runs every test function when no name
    // was given.
    return QTest::qExec(test, int(args.size()), args.data());
}

int runLaserPanelTests(int argc, char **argv)
{
    // The test object lives on the stack for this one run and is destroyed on return.
    tst_laserpanel tc;
    return runTestObject(&tc, argc, argv);
}

#include "tst_laserpanel.moc"
