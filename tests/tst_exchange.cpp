// Opening an image of the sample installation from its paramlist, loading
// its stored burns, reloading actions, and saving burn files as actions rows.
#include "HeldDatabase.h"
#include "TestSupport.h"
#include "ViewWindowDouble.h"

#include "VexGraphicView.h"
#include "annotationxml.h"
#include "burnfiles.h"
#include "customLaser.h"
#include "dbclass.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <csignal>
#include <sys/resource.h>

using namespace testsupport;

namespace {

// The treatment window's side of the conversation, in order: "U key=value"
// (updateElementByName), "S key=value" (SetDefaultPreference), "I n"
// (setInterface), "A=list" (updateActions), "L message" (notifyLoadProblem).
class LoggingWindow : public ViewWindowDouble
{
public:
    explicit LoggingWindow(VexGraphicView *v)
        : ViewWindowDouble(v)
    {
        connect(v, &VexGraphicView::updateElementByName, this,
                [this](const QString &k, const QString &t) { log << QStringLiteral("U ") + k + QLatin1Char('=') + t; });
        connect(v, &VexGraphicView::SetDefaultPreference, this,
                [this](const QString &k, const QString &t) { log << QStringLiteral("S ") + k + QLatin1Char('=') + t; });
        connect(v, &VexGraphicView::setInterface, this, [this](int n) { log << QStringLiteral("I %1").arg(n); });
        connect(v, &VexGraphicView::updateActions, this, [this](const QString &a) { log << QStringLiteral("A=") + a; });
        connect(v, &VexGraphicView::notifyLoadProblem, this, [this](const QString &m) { log << QStringLiteral("L ") + m; });
    }
    // Only the keys and kinds, for comparing the order.
    QStringList keys() const
    {
        QStringList out;
        for (const QString &entry : log)
            out << entry.section(QLatin1Char('='), 0, 0);
        return out;
    }
    QString value(const QString &kindAndKey) const
    {
        for (const QString &entry : log)
            if (entry.startsWith(kindAndKey + QLatin1Char('=')))
                return entry.mid(kindAndKey.size() + 1);
        return QStringLiteral("<not sent>");
    }
    QStringList log;
};

// Stands in for the plan page, which reloads when the view says all is saved.
class PlanPageDouble : public QObject
{
public:
    explicit PlanPageDouble(VexGraphicView *v)
    {
        connect(v, &VexGraphicView::reloadRadeduvUserPage, this, [this] { ++reloads; });
    }
    int reloads = 0;
};

struct Opened
{
    Opened()
        : window(&view), planPage(&view)
    {
    }
    VexGraphicView view;
    LoggingWindow window;
    PlanPageDouble planPage;
};

int queryInt(const QString &sql)
{
    const QVariant v = queryValue("main", sql);
    return v.isValid() ? v.toInt() : -1;
}

// What the opening sends, in order, before the picture: the label texts
// with the micropulse caption and the click count, then the values.
QStringList openingKeys(const QString &mode)
{
    QStringList keys;
    const auto &labels = VexGraphicView::radeduvLabels();
    for (int i = 0; i < labels.size(); ++i) {
        keys << QStringLiteral("U ") + QLatin1String(labels.at(i).key);
        if (i == 0)
            keys << QStringLiteral("U micropulse2");
        if (i == 40)
            keys << QStringLiteral("U startclicks");
    }
    keys << QStringLiteral("U micropulsevalue") << QStringLiteral("U displaynamelabel") << QStringLiteral("U imagetitlelabel")
         << QStringLiteral("U screendetailslabel") << QStringLiteral("U imagedegreelabel") << QStringLiteral("U opticdisclabel")
         << QStringLiteral("U va") << QStringLiteral("U TimeTaken") << QStringLiteral("U completed")
         << QStringLiteral("I ") + mode << QStringLiteral("A");
    return keys;
}

// Preferences, then (except in view modes 5 and 7) the annotation loader.
QStringList preferenceKeys(const QString &mode)
{
    if (mode == QLatin1String("5"))
        return {};
    QStringList keys = {QStringLiteral("S numburns"), QStringLiteral("U burnsPlanned"), QStringLiteral("U burnsPerformed"),
                        QStringLiteral("U overallclicks"), QStringLiteral("U totaltimetaken")};
    for (const char *k : {"exposure", "laser", "lens", "spotpattern", "power", "machine", "spacing", "spotdiameter",
                          "usercomments", "redfree", "green", "coloured", "radius", "repetitionrate", "displaylang"})
        keys << QStringLiteral("S ") + QLatin1String(k);
    if (mode != QLatin1String("7"))
        keys << QStringLiteral("U startclicks") << QStringLiteral("U markascompletedvalue");
    return keys;
}

annotationxml::LaserValues shot(int pattern, double x, double y)
{
    annotationxml::LaserValues v;
    v.pattern = pattern;
    v.lensid = 10;
    v.power = 250;
    v.spotsize = 300;
    v.exposure = 100;
    v.laserid = 1;
    v.x = x;
    v.y = y;
    v.intensity = 120;
    return v;
}

// A burn-file header for shots of an n x n grid (n * n spots each).
burnfiles::Header gridHeader(int n)
{
    burnfiles::Header h;
    h.burnspottally = n * n;
    h.spotpattern = n;
    return h;
}

// While it lives, no file of the process grows beyond the given size: writes
// past it fail as on a full disk (SIGXFSZ ignored, so the write only fails).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    bool ok = false;

private:
    rlimit saved;
};

// A shot at the centre of the picture, through the mouse as the trainee fires.
void fireAtCentre(VexGraphicView &view, QPoint offset = QPoint())
{
    const QPoint at = view.mapFromScene(QPointF(view.imagewidth / 2, view.imageheight / 2)) + offset;
    pointerMove(view.viewport(), at + QPoint(3, 3));
    clickAt(view.viewport(), at);
}

// A drawing with the pen, from a scene point, finished by the release.
void drawAt(VexGraphicView &view, QPointF scenePoint)
{
    const QPoint start = view.mapFromScene(scenePoint);
    pointerMove(view.viewport(), start);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, start);
    pointerMove(view.viewport(), start + QPoint(30, 0), Qt::LeftButton);
    pointerMove(view.viewport(), start + QPoint(30, 30), Qt::LeftButton);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, start + QPoint(30, 30));
}

// Text of a file, read as it is.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_exchange : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void labelTable();
    void openingSignalOrder_data();
    void openingSignalOrder();
    void storedBurnsArePreloaded();
    void missingPictureIsReported();
    void demoWindowSavesToDemo();
    void saveWritesOneRowPerKeptFile_data();
    void saveWritesOneRowPerKeptFile();
    void finishMarksTreatment_data();
    void finishMarksTreatment();
    void completedFlag_data();
    void completedFlag();
    void failedInsertKeepsBurnFile();
    void reloadKeepsBurnFiles();
    void reloadedDrawingIsNotExtendedByThePen();
    void incompleteKeysAreRefused_data();
    void incompleteKeysAreRefused();
    void userFolderRemoval_data();
    void userFolderRemoval();
    void burnDocumentsStayInWorkingFolder();
    void treatmentRoundTrip();
    void unrecordedShotsAreNotReportedSaved();
    void ringBurnsReloadAtTheirSize();
    void failedBurnFileWritesAreUnrecorded_data();
    void failedBurnFileWritesAreUnrecorded();
    void saveStoresOnlyWholeBurnFiles_data();
    void saveStoresOnlyWholeBurnFiles();
    void failedSaveKeepsEverything_data();
    void failedSaveKeepsEverything();
    void oneDamagedRowCostsOnlyItself_data();
    void oneDamagedRowCostsOnlyItself();
    void ringOfRadiusZeroIsShownAsStored();
    void burnsWithoutDiscReloadAtFiredSize();
    void drawingFillReloadsAsStored();
    void oversizedBurnFileIsRefusedUnread_data();
    void oversizedBurnFileIsRefusedUnread();
    void busyDatabaseStopsTheOpening_data();
    void busyDatabaseStopsTheOpening();
    void burnFilesWithBurnsAreNeverDeletedUnstored_data();
    void burnFilesWithBurnsAreNeverDeletedUnstored();
    void nextActionIdIsChecked_data();
    void nextActionIdIsChecked();

private:
    // Opens image n of a plan ("P") or treatment ("T") as the plan page does.
    QString paramlist(int planid, int imagenumber, const QString &type, int treatmentid);
    void open(Opened &o, const QString &params);
    QString annotationFolder(const QString &annotation) const;
    // Writes burn file number n into the burn folder of the opened view.
    void writeBurnFile(Opened &o, int number, const burnfiles::Header &header, const QString &elements);

    QTemporaryDir written; // never opened by a case
    QTemporaryDir dir;
};

void tst_exchange::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qApp->setProperty("DRROP", QStringLiteral("DR"));
    QVERIFY(makeSmallInstallation(written.path()));
}

// Every case starts on a fresh copy of an installation written once.
void tst_exchange::init()
{
    dropConnections();
    QVERIFY(copyInstallation(written.path(), dir.path()));
    QVERIFY(dbclass::registerConnections());
}

QString tst_exchange::paramlist(int planid, int imagenumber, const QString &type, int treatmentid)
{
    dbclass db;
    return db.getparamlist(planid, imagenumber, type, treatmentid);
}

void tst_exchange::open(Opened &o, const QString &params)
{
    o.window.openRadeduvImage(planPageImagePath(params.section(QLatin1Char('_'), 0, 0)), params);
}

QString tst_exchange::annotationFolder(const QString &annotation) const
{
    return qApp->property("userFilePath").toString() + QLatin1String(testUserId) + QLatin1Char('/') + annotation;
}

void tst_exchange::writeBurnFile(Opened &o, int number, const burnfiles::Header &header, const QString &elements)
{
    const burnfiles::WorkingFolder folder(qApp->property("userFilePath").toString());
    const QString name =
        burnfiles::burnFileName(QLatin1String(testUserId), o.view.annotationid, o.view.actionid, number);
    const QString burnFolder = o.view.burnFolder();
    // Replaces a file of that number that the opening started.
    QFile::remove(burnFolder + QLatin1Char('/') + name);
    QVERIFY(burnfiles::startBurnFileIn(folder, burnFolder, name, header));
    if (!elements.isEmpty())
        QVERIFY(burnfiles::appendToBurnFileIn(folder, burnFolder, name, elements));
}

void tst_exchange::labelTable()
{
    const auto &labels = VexGraphicView::radeduvLabels();
    QCOMPARE(labels.size(), 45);
    QStringList keys;
    for (const auto &l : labels)
        keys << QLatin1String(l.key);
    QCOMPARE(keys.removeDuplicates(), 0);
    QCOMPARE(keys.first(), QStringLiteral("filtersText"));
    QCOMPARE(keys.at(40), QStringLiteral("counterText"));
    QCOMPARE(keys.last(), QStringLiteral("clickFitToWindow"));
    QCOMPARE(labels.at(keys.indexOf(QStringLiteral("cancelText"))).labelid, 83);
    QCOMPARE(labels.at(keys.indexOf(QStringLiteral("mwText"))).labelid, 360);
    QCOMPARE(labels.last().labelid, 381);
}

void tst_exchange::openingSignalOrder_data()
{
    QTest::addColumn<int>("planid");
    QTest::addColumn<int>("imagenumber");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("treatmentid");
    QTest::addColumn<QString>("mode");
    QTest::newRow("plan image") << 2 << 3 << "P" << 0 << "1";
    QTest::newRow("treatment image") << 3 << 4 << "T" << 1 << "4";
    QTest::newRow("image that ignores calibration") << 2 << 7 << "P" << 0 << "5";
}

void tst_exchange::openingSignalOrder()
{
    QFETCH(int, planid);
    QFETCH(int, imagenumber);
    QFETCH(QString, type);
    QFETCH(int, treatmentid);
    QFETCH(QString, mode);
    const QString params = paramlist(planid, imagenumber, type, treatmentid);
    QCOMPARE(params.section(QLatin1Char('_'), 3, 3), mode);

    // Another image's folder (another window may be working in it).
    const QString otherImage = qApp->property("userFilePath").toString() + QLatin1String(testUserId) + "/999";
    QVERIFY(QDir().mkpath(otherImage));

    if (mode == QLatin1String("5")) {
        // Stored fovea and disc, which only view modes 5 and 7 keep on screen.
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("mainreferenceconnection")));
        QVERIFY(q.exec("update images set foveax=97, foveay=149, discx=174, discy=126, discdiameter=36 where imageid="
                       + params.section(QLatin1Char('_'), 0, 0)));
    }

    MessageBoxAnswerer answerer;
    Opened o;
    open(o, params);
    QCOMPARE(answerer.count(), 0);

    const QStringList expected = openingKeys(mode) + QStringList{QStringLiteral("U clickFitToWindow")} + preferenceKeys(mode);
    QCOMPARE(o.window.keys(), expected);

    dbclass db;
    const int annotation = params.section(QLatin1Char('_'), 2, 2).toInt();
    const int image = params.section(QLatin1Char('_'), 0, 0).toInt();
    QCOMPARE(o.window.value(QStringLiteral("U filtersText")), db.getdisplaylabelbyid(368));
    QCOMPARE(o.window.value(QStringLiteral("U micropulse2")),
             db.getdisplaylabelbyid(420) + " (200ms " + db.getdisplaylabelbyid(697) + " 5%)");
    QCOMPARE(o.view.userid, QLatin1String(testUserId));
    QVERIFY(o.view.imagewidth > 0); // the picture is shown
    QCOMPARE(o.view.conversionrate, db.getimagevalue(image, "discdiameter").toDouble() / 1500);
    if (mode == QLatin1String("5")) {
        QVERIFY(o.view.ignorecalibration);
        QCOMPARE(o.window.value(QStringLiteral("A")), QStringLiteral("|"));
        QCOMPARE(o.window.value(QStringLiteral("U imagetitlelabel")), QString());
        QCOMPARE(o.window.value(QStringLiteral("U va")), QString());
        QCOMPARE(o.window.value(QStringLiteral("U screendetailslabel")), db.getdisplaylabelbyid(357));
        QVERIFY(!o.view.imagetitle.isEmpty());
        const QList<QGraphicsItem *> fovea = itemsTagged(o.view, "fovea");
        const QList<QGraphicsItem *> disc = itemsTagged(o.view, "disc");
        QCOMPARE(fovea.size(), 1);
        QCOMPARE(disc.size(), 1);
        QVERIFY(!fovea.first()->isVisible() && !disc.first()->isVisible());
        // Its bounding rectangle (37 across with the default pen) centred on
        // the stored centre (174 + 18, 126 + 18).
        const QRectF discRect = disc.first()->mapRectToScene(disc.first()->boundingRect());
        QCOMPARE(discRect.center(), QPointF(192, 144));
        QCOMPARE(o.view.discwidth, 37.0);
        // The grid round the fovea is drawn with them, hidden as well.
        const QList<QGraphicsItem *> grid = itemsTagged(o.view, "grid");
        QCOMPARE(grid.size(), 1);
        QVERIFY(!grid.first()->isVisible());
        QVERIFY(o.view.foveaplaced && o.view.discplaced && o.view.griddrawn);
    } else {
        QVERIFY(!o.view.ignorecalibration);
        QCOMPARE(o.window.value(QStringLiteral("A")), db.getactionpowers(annotation) + "|" + db.getactionhistory(annotation));
        QVERIFY(o.window.value(QStringLiteral("A")).size() > 1);
        QCOMPARE(o.window.value(QStringLiteral("U va")), db.getdisplaylabelbyid(382) + " - Snellen:6/12      LogMAR:0.30");
        QCOMPARE(o.window.value(QStringLiteral("U screendetailslabel")), "Owner: " + db.getdisplayname());
        QCOMPARE(o.window.value(QStringLiteral("S numburns")), o.window.value(QStringLiteral("U burnsPlanned")));
        QCOMPARE(o.window.value(QStringLiteral("U startclicks")), QString::number(db.getburncount(QString::number(annotation))));
        // The annotation loader took the stored markers away again.
        QVERIFY(itemsTagged(o.view, "fovea").isEmpty());
        QVERIFY(itemsTagged(o.view, "disc").isEmpty());
        QVERIFY(itemsTagged(o.view, "grid").isEmpty());
        QVERIFY(!o.view.foveaplaced && !o.view.discplaced && !o.view.griddrawn);
    }
    QVERIFY(QFileInfo::exists(otherImage));
    // Decrypted in memory: no plain picture beside the library.
    QCOMPARE(QDir(qApp->property("imagepath").toString()).entryList({QStringLiteral("*.jpg")}), QStringList());
    // The loader set the count back to 1, so the window's application of the
    // loaded set-up started the opening's first burn file, number 2.
    if (mode == QLatin1String("5")) {
        QCOMPARE(o.view.burnfilecount, 1);
        QVERIFY(o.window.burnfilesstarted.isEmpty());
    } else {
        QVERIFY(!o.window.burnfilesstarted.isEmpty());
        QCOMPARE(o.window.burnfilesstarted.first(), 2);
        QVERIFY(QFileInfo::exists(o.view.burnFolder() + "/"
                                  + burnfiles::burnFileName(o.view.userid, o.view.annotationid, o.view.actionid, 2)));
    }
}

void tst_exchange::storedBurnsArePreloaded()
{
    // Treatment 1, image 4: two saved sittings, loaded together at the opening.
    const QString params = paramlist(3, 4, QStringLiteral("T"), 1);
    const QString annotation = params.section(QLatin1Char('_'), 2, 2);
    dbclass db;
    const annotationxml::Parsed stored = annotationxml::parse(db.getannotationxml(annotation));
    QVERIFY(stored.ok);
    QList<QPointF> expected;
    for (const auto &e : stored.entries)
        if (e.kind == annotationxml::Entry::Burn)
            expected << QPointF(e.burn.x, e.burn.y);
    QVERIFY(expected.size() >= 2);

    Opened o;
    open(o, params);
    const QList<QGraphicsItem *> items = itemsTagged(o.view, QStringLiteral("Preloaded"));
    QCOMPARE(items.size(), expected.size());
    QList<QPointF> centres;
    for (QGraphicsItem *item : items) {
        const QRectF r = item->boundingRect();
        const QPointF c = item->pos() + QPointF(r.width() / 2, r.height() / 2);
        QCOMPARE(c, QPointF(item->data(11).toDouble(), item->data(14).toDouble()));
        centres << c;
    }
    auto byXY = [](const QPointF &a, const QPointF &b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); };
    std::sort(centres.begin(), centres.end(), byXY);
    std::sort(expected.begin(), expected.end(), byXY);
    QCOMPARE(centres, expected);
    // The markup file holds what was loaded.
    QFile markup(annotationFolder(annotation) + "/markup_xml.txt");
    QVERIFY(markup.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(markup.readAll()).trimmed(), db.getannotationxml(annotation));

    const QString grab = qEnvironmentVariable("KESTA_EXCHANGE_GRAB");
    if (!grab.isEmpty()) {
        // A look at the result: stored burns, then one new shot beside them.
        o.view.pattern = 3;
        o.view.lensid = 10;
        o.view.spotsize = 300;
        o.view.spacing = 0.5;
        o.view.power = 250;
        o.view.exposure = 100;
        o.view.loadPowerCalibration(1);
        o.view.applyLaser(1, 250, 215);
        o.view.resize(800, 600);
        o.view.show();
        o.view.fitImageInWindow();
        QTest::qWait(50);
        QVERIFY(o.view.grab().save(grab));
    }
}

void tst_exchange::missingPictureIsReported()
{
    MessageBoxAnswerer answerer;
    Opened o;
    o.view.loadRadeduvMetaData(paramlist(3, 4, QStringLiteral("T"), 1),
                               qApp->property("imagepath").toString() + "no_such_image.jpg");
    QCOMPARE(answerer.count(), 1);
    QVERIFY(answerer.texts.first().startsWith(QStringLiteral("There is a problem with one of the images. The image name is ")));
    QVERIFY(o.view.sourceimage.isNull());
    // The chain goes on: preferences and stored burns still arrive.
    QCOMPARE(o.window.keys().last(), QStringLiteral("U markascompletedvalue"));
    QVERIFY(!itemsTagged(o.view, QStringLiteral("Preloaded")).isEmpty());
}

void tst_exchange::demoWindowSavesToDemo()
{
    QStringList fields = paramlist(3, 4, QStringLiteral("T"), 1).split(QLatin1Char('_'));
    fields[8] = QStringLiteral("2");
    Opened o;
    open(o, fields.join(QLatin1Char('_')));
    QCOMPARE(o.view.windowtype, 2);
    QCOMPARE(o.view.maindb.connectionName(), QStringLiteral("democonnection"));
    // The values still come from main: its stored burns are shown.
    QVERIFY(!itemsTagged(o.view, QStringLiteral("Preloaded")).isEmpty());
    // The view's own writes go to the demo database; main keeps its flag.
    QCOMPARE(queryInt("select completed from annotations where annotationid=" + o.view.annotationid), 1);
    o.view.setCompletedRadeduv(false);
    QCOMPARE(queryInt("select completed from annotations where annotationid=" + o.view.annotationid), 1);
}

void tst_exchange::saveWritesOneRowPerKeptFile_data()
{
    QTest::addColumn<int>("planid");
    QTest::addColumn<int>("imagenumber");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("treatmentid");
    QTest::addColumn<int>("actiontype");
    QTest::newRow("plan") << 2 << 3 << "P" << 0 << 3;
    QTest::newRow("treatment") << 3 << 4 << "T" << 1 << 5;
}

void tst_exchange::saveWritesOneRowPerKeptFile()
{
    QFETCH(int, planid);
    QFETCH(int, imagenumber);
    QFETCH(QString, type);
    QFETCH(int, treatmentid);
    QFETCH(int, actiontype);
    MessageBoxAnswerer answerer;
    Opened o;
    open(o, paramlist(planid, imagenumber, type, treatmentid));
    const QString ann = o.view.annotationid;
    const int rowsBefore = queryInt("select count(*) from actions");
    const int next = queryInt("select max(actionid) + 1 from actions");

    // Two parameter changes and Apply Laser: the first file holds nothing,
    // the second one shot of pattern 3 (tally 0: started by a change), the
    // third two shots of pattern 2 (started by Apply Laser, tally 4).
    burnfiles::Header h;
    h.annotationid = ann;
    h.spotpattern = 3;
    h.machine = 1;
    h.laser = 1;
    h.power = 250;
    writeBurnFile(o, 2, h, QString());
    writeBurnFile(o, 3, h, annotationxml::laserElement(shot(3, 100, 120)));
    h.spotpattern = 2;
    h.burnspottally = 4;
    h.power = 300;
    writeBurnFile(o, 4, h,
                  annotationxml::laserElement(shot(2, 150, 130)) + annotationxml::laserElement(shot(2, 160, 140)));
    o.view.clickcount = 25; // the opening's clicks do not enter the rows
    o.view.timetaken = QStringLiteral("00 : 03 : 10");

    o.view.saveActionsRadeduv("1", "0", "");
    QCOMPARE(answerer.count(), 0);

    const QList<QVariantList> rows =
        queryRows("main", QStringLiteral("select actiontype, numclicks, spotpattern, power, annotations, timetaken, "
                                         "annotationid, actionuserid, actiondate, examstep from actions where actionid=%1 "
                                         "order by spotpattern desc").arg(next));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(queryInt("select count(*) from actions"), rowsBefore + 2);
    QCOMPARE(rows[0][0].toInt(), actiontype);
    QCOMPARE(rows[1][0].toInt(), actiontype);
    QCOMPARE(rows[0][1].toInt(), 9); // one click of nine spots
    QCOMPARE(rows[1][1].toInt(), 8); // two clicks of four
    QCOMPARE(rows[0][3].toDouble(), 250.0);
    QCOMPARE(rows[1][3].toDouble(), 300.0);
    QCOMPARE(rows[0][4].toString(), annotationxml::document(annotationxml::laserElement(shot(3, 100, 120))));
    QCOMPARE(rows[0][5].toString(), QStringLiteral("00 : 03 : 10"));
    QCOMPARE(rows[0][6].toString(), ann);
    QCOMPARE(rows[0][7].toString(), QLatin1String(testUserId));
    QCOMPARE(rows[0][8].toDate(), QDate::currentDate());
    QCOMPARE(rows[0][9].toInt(), 1);

    QCOMPARE(burnfiles::burnFilesIn(o.view.burnFolder()), QStringList());
    QVERIFY(QFileInfo(annotationFolder(ann) + "/historic").isDir());
    dbclass db;
    QCOMPARE(o.window.log.last(), "L " + db.getdisplaylabelbyid(634));
    QCOMPARE(o.planPage.reloads, 1);
}

void tst_exchange::finishMarksTreatment_data()
{
    QTest::addColumn<bool>("withBurns");
    QTest::newRow("one kept burn file") << true;
    QTest::newRow("no burn made") << false;
}

void tst_exchange::finishMarksTreatment()
{
    QFETCH(bool, withBurns);
    Opened o;
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    const QString ann = o.view.annotationid;
    const int rowsBefore = queryInt("select count(*) from actions");
    burnfiles::Header h = gridHeader(3);
    writeBurnFile(o, 2, h, withBurns ? annotationxml::laserElement(shot(3, 90, 90)) : QString());
    QCOMPARE(queryInt("select status from treatments where treatmentid=1"), 0);

    o.view.saveActionsRadeduv("1", "", "1");

    QCOMPARE(queryInt("select count(*) from actions"), rowsBefore + (withBurns ? 1 : 0));
    QCOMPARE(queryInt("select status from treatments where treatmentid=1"), 5);
    QCOMPARE(queryInt("select submitted from treatments where treatmentid=1"), 1);
    QCOMPARE(queryInt("select count(*) from annotations where treatmentid=1 and completed<>1"), 0);
    QCOMPARE(queryInt("select count(*) from annotations where treatmentid=1"), 6);
    // Other treatments are left alone.
    QCOMPARE(queryInt("select submitted from treatments where treatmentid=3"), 0);
    QCOMPARE(o.planPage.reloads, 1);
}

void tst_exchange::completedFlag_data()
{
    QTest::addColumn<bool>("completed");
    QTest::newRow("marked completed") << true;
    QTest::newRow("marked not completed") << false;
}

void tst_exchange::completedFlag()
{
    QFETCH(bool, completed);
    Opened o;
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    const QString ann = o.view.annotationid;
    o.window.log.clear();
    o.view.setCompletedRadeduv(completed);
    const int flag = completed ? 1 : 0;
    QCOMPARE(queryInt("select count(*) from actions where annotationid=" + ann + " and completed<>" + QString::number(flag)), 0);
    QVERIFY(queryInt("select count(*) from actions where annotationid=" + ann) >= 3);
    QCOMPARE(queryInt("select completed from annotations where annotationid=" + ann), flag);
    // Another annotation of the same treatment keeps its flag.
    QCOMPARE(queryInt("select completed from annotations where treatmentid=1 and annotationid<>" + ann + " limit 1"), 0);
    dbclass db;
    QCOMPARE(o.window.log, QStringList{"L " + db.getdisplaylabelbyid(634)});
    QCOMPARE(o.planPage.reloads, 1);
}

void tst_exchange::failedInsertKeepsBurnFile()
{
    MessageBoxAnswerer answerer;
    Opened o;
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    const QString ann = o.view.annotationid;
    burnfiles::Header h = gridHeader(1);
    writeBurnFile(o, 2, h, annotationxml::laserElement(shot(1, 70, 80)));
    const int rowsBefore = queryInt("select count(*) from actions");
    {
        // Every holder of "main" now reads only.
        QSqlDatabase m = QSqlDatabase::database(QStringLiteral("main"));
        m.close();
        m.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(m.open());
    }
    o.window.log.clear();

    o.view.saveActionsRadeduv("1", "", "1");

    QCOMPARE(answerer.count(), 1);
    QVERIFY(answerer.texts.first().contains(QStringLiteral("could not be saved")));
    QCOMPARE(o.window.log, QStringList()); // neither the closing text nor anything else
    QCOMPARE(o.planPage.reloads, 0);
    // The file with the shot is kept (and the empty ones of the opening with it).
    int withBurns = 0;
    for (const QString &f : burnfiles::burnFilesIn(o.view.burnFolder()))
        withBurns += burnfiles::readBurnFile(f).keep() ? 1 : 0;
    QCOMPARE(withBurns, 1);
    QCOMPARE(queryInt("select count(*) from actions"), rowsBefore);
    QCOMPARE(queryInt("select status from treatments where treatmentid=1"), 0);
}

void tst_exchange::reloadKeepsBurnFiles()
{
    Opened o;
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    const QString ann = o.view.annotationid;
    const int all = itemsTagged(o.view, QStringLiteral("Preloaded")).size();
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
    QVERIFY(q.exec("select actionid, annotations from actions where actiontype=5 and annotationid=" + ann
                   + " order by actionid"));
    QVERIFY(q.next());
    const QString first = q.value(0).toString();
    const int firstBurns = q.value(1).toString().count(QStringLiteral("<laser>"));
    QVERIFY(firstBurns > 0 && firstBurns < all);

    // A burn made since the opening, in the opening's current burn file.
    const QString current = o.view.burnFolder() + "/" + o.view.burnfilename;
    QVERIFY(burnfiles::appendToBurnFileIn(burnfiles::WorkingFolder(qApp->property("userFilePath").toString()),
                                          o.view.burnFolder(), o.view.burnfilename,
                                          annotationxml::laserElement(shot(1, 60, 60))));
    const QStringList files = burnfiles::burnFilesIn(o.view.burnFolder());
    QVERIFY(files.contains(current));
    const int count = o.view.burnfilecount;
    o.window.log.clear();
    o.window.burnfilesstarted.clear();

    // Choosing the first saved action from the list.
    const QString key = o.view.imageid + "_" + first + "_" + ann + "_" + o.view.viewmodetext + "_0_0";
    o.view.reloadRadeduvMetaData(key);

    QStringList expected;
    const auto &labels = VexGraphicView::radeduvLabels();
    for (int i = 0; i < labels.size(); ++i) {
        expected << QStringLiteral("U ") + QLatin1String(labels.at(i).key);
        if (i == 40)
            expected << QStringLiteral("U startclicks");
    }
    expected << "U va" << "U displaynamelabel" << "U imagetitlelabel" << "U screendetailslabel" << "U opticdisclabel"
             << "U imagedegreelabel" << "U TimeTaken" << "U completed" << "I 4" << "A";
    expected += preferenceKeys(QStringLiteral("4"));
    QCOMPARE(o.window.keys(), expected);
    QCOMPARE(o.view.actionid, first);
    QCOMPARE(itemsTagged(o.view, QStringLiteral("Preloaded")).size(), all + firstBurns);
    // No file removed and the numbering goes on: the window's restarts (if
    // the chosen action's set-up differs) follow the opening's files.
    auto kept = [&] {
        const QStringList now = burnfiles::burnFilesIn(o.view.burnFolder());
        for (const QString &f : files)
            if (!now.contains(f))
                return false;
        return burnfiles::shotsIn(burnfiles::readBurnFile(current)) == 1
               && now.size() == files.size() + o.window.burnfilesstarted.size();
    };
    QVERIFY(kept());
    QCOMPARE(o.view.burnfilecount, count + o.window.burnfilesstarted.size());

    // The load-all button: every saved action again.
    o.view.reloadRadeduvMetaData(o.view.imageid + "_" + first + "_" + ann + "_" + o.view.viewmodetext + "_0_1");
    QCOMPARE(itemsTagged(o.view, QStringLiteral("Preloaded")).size(), 2 * all + firstBurns);
    QVERIFY(kept());
    QCOMPARE(o.view.burnfilecount, count + o.window.burnfilesstarted.size());
}

void tst_exchange::reloadedDrawingIsNotExtendedByThePen()
{
    Opened o;
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    const QString ann = o.view.annotationid;
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
    QVERIFY(q.exec("select actionid from actions where actiontype=5 and annotationid=" + ann + " order by actionid"));
    QVERIFY(q.next());
    const QString first = q.value(0).toString();
    QVERIFY(q.exec("update actions set annotations='<Laserproperties><FreeDrawItem><pencol>#ff0000</pencol>"
                   "<fillcol>#00ff00</fillcol><stream><type>0</type><x>10</x><y>10</y><type>1</type><x>50</x>"
                   "<y>10</y><type>1</type><x>50</x><y>50</y></stream></FreeDrawItem></Laserproperties>' "
                   "where actionid=" + first));

    // The pen is chosen, then another saved action is loaded: moving the
    // pointer must not draw on the stored drawing.
    o.view.setInteractionMode(5);
    o.view.reloadRadeduvMetaData(o.view.imageid + "_" + first + "_" + ann + "_" + o.view.viewmodetext + "_0_0");
    const QList<QGraphicsItem *> stored = itemsTagged(o.view, QStringLiteral("FreeDrawItemPreloaded"));
    QCOMPARE(stored.size(), 1);
    const QPainterPath before = static_cast<QGraphicsPathItem *>(stored.first())->path();
    QCOMPARE(before.elementCount(), 3);
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 300), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(o.view.viewport(), &move);
    QCOMPARE(static_cast<QGraphicsPathItem *>(stored.first())->path(), before);
}

void tst_exchange::incompleteKeysAreRefused_data()
{
    QTest::addColumn<bool>("opening");
    QTest::addColumn<QString>("key");
    QTest::newRow("paramlist of four fields") << true << "14_22_16_4";
    QTest::newRow("paramlist with a path as id") << true << "14_22_../16_4_4_0_0_1_1_T";
    QTest::newRow("empty paramlist") << true << "";
    QTest::newRow("action key of five fields") << false << "14_22_16_4_0";
    QTest::newRow("action key with a negative id") << false << "14_-1_16_4_0_0";
}

void tst_exchange::incompleteKeysAreRefused()
{
    QFETCH(bool, opening);
    QFETCH(QString, key);
    MessageBoxAnswerer answerer;
    Opened o;
    if (opening)
        o.view.loadRadeduvMetaData(key, qApp->property("imagepath").toString() + "dr01_f4_od.jpg");
    else
        o.view.reloadRadeduvMetaData(key);
    if (opening) {
        QCOMPARE(o.window.log.size(), 1); // the window shows it and closes
        QVERIFY(o.window.log.first().startsWith(QStringLiteral("L This image cannot be opened")));
        QCOMPARE(answerer.count(), 0);
    } else {
        QCOMPARE(o.window.log, QStringList()); // the open image stays as it is
        QCOMPARE(answerer.count(), 1);
        QVERIFY(answerer.texts.first().contains(QStringLiteral("cannot be loaded")));
    }
    QCOMPARE(o.view.annotationid, QStringLiteral("-1"));
    QVERIFY(o.view.imageitem == nullptr);
}

// Loading the preferences of a new opening starts the opening's own burn
// folder, inside the working folder and only for plain ids; it removes
// nothing of the user's folder (other windows' burns live there).
void tst_exchange::userFolderRemoval_data()
{
    QTest::addColumn<QString>("userid");
    QTest::addColumn<bool>("opened");
    QTest::newRow("plain id") << QString::fromLatin1(testUserId) << true;
    QTest::newRow("path out of the working folder") << "../resourcedatabase" << false;
    QTest::newRow("empty id") << "" << false;
    QTest::newRow("signed id") << "+1047" << false;
}

void tst_exchange::userFolderRemoval()
{
    QFETCH(QString, userid);
    QFETCH(bool, opened);
    const QString base = qApp->property("userFilePath").toString();
    QVERIFY(QDir().mkpath(base + QLatin1String(testUserId) + "/16/historic"));
    QVERIFY(QDir().mkpath(base + QLatin1String(testUserId) + "/17/opening_1"));
    QVERIFY(QDir().mkpath(base + "+1047"));

    static QStringList messages;
    messages.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &m) { messages << m; });
    {
        VexGraphicView view;
        view.userid = userid;
        view.annotationid = QStringLiteral("16");
        view.removeUserFolder("16", userid, "22");
        QCOMPARE(!view.burnFolder().isEmpty(), opened);
        if (opened)
            QVERIFY(QFileInfo(view.burnFolder()).isDir());
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    QVERIFY(QFileInfo(base + QLatin1String(testUserId) + "/16/historic").isDir());
    QVERIFY(QFileInfo(base + QLatin1String(testUserId) + "/17/opening_1").isDir());
    QVERIFY(QFileInfo(dir.path() + "/resourcedatabase/KESTA.db").isFile());
    QVERIFY(!QFileInfo::exists(dir.path() + "/resourcedatabase/16"));
    QVERIFY(QFileInfo::exists(base + "+1047"));
    QVERIFY(!QFileInfo::exists(base + "+1047/16"));
    for (const QString &m : qAsConst(messages))
        QVERIFY2(!m.contains(QLatin1String(testUserId)), qPrintable(m));
}

void tst_exchange::burnDocumentsStayInWorkingFolder()
{
    VexGraphicView view;
    view.userid = QLatin1String(testUserId);
    view.annotationid = QStringLiteral("16");
    view.actionid = QStringLiteral("22");
    view.pattern = 1;
    view.spotsize = 200;
    view.applyLaser(1, 40, 50);
    view.applyLaser(1, 80, 90);
    view.applyLaser(0, 10, 10); // the aiming beam is not a burn
    const QString inside = qApp->property("userFilePath").toString() + QLatin1String(testUserId);
    const QString outside = dir.path() + "/resourcedatabase";
    QVERIFY(QDir().mkpath(inside));

    view.writeLaserDocument(inside, QStringLiteral("7"));
    view.writeLaserDocument(outside, QStringLiteral("7"));
    view.writeLaserDocument(inside, QStringLiteral("../../resourcedatabase/x"));
    view.writeLaserDocumentWithPreviews(outside + "/KESTA.db");

    QFile written(inside + "/savedLasers_7.txt");
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    QCOMPARE(text.count(QStringLiteral("<laser>")), 2);
    QVERIFY(text.contains(QStringLiteral("<clickpoint>80,90</clickpoint>")));
    QVERIFY(!QFileInfo::exists(outside + "/savedLasers_7.txt"));
    QVERIFY(!QFileInfo::exists(outside + "/x.txt"));
    QVERIFY(QFileInfo(outside + "/KESTA.db").size() > 1000);
}

// A whole sitting on one treatment image, as the plan page, the treatment
// window and the trainee's mouse drive it: open, fire, change the power,
// fire, Save; then the image opens again with the new burns among the stored ones.
void tst_exchange::treatmentRoundTrip()
{
    MessageBoxAnswerer answerer;
    const QString params = paramlist(3, 4, QStringLiteral("T"), 1);
    QList<QPointF> stored;
    QList<QPointF> fired;
    QList<QGraphicsItem *> shotItems;
    QString annotation;
    const int nextAction = queryInt("select max(actionid) + 1 from actions");
    const int rowsBefore = queryInt("select count(*) from actions");
    {
        Opened o;
        VexGraphicView &view = o.view;
        view.resize(900, 700);
        view.show();
        open(o, params);
        annotation = view.annotationid;
        for (QGraphicsItem *item : itemsTagged(view, QStringLiteral("Preloaded")))
            stored << QPointF(item->data(11).toDouble(), item->data(14).toDouble());
        QVERIFY(!stored.isEmpty());
        // The stored set-up reached the view through the window.
        QCOMPARE(view.pattern, 3);
        QCOMPARE(view.power, 250.0);
        QVERIFY(view.lensid > 0 && view.spotsize > 0 && view.laserid > 0);
        QCOMPARE(o.window.burnfilesstarted.first(), 2);
        view.fitImageInWindow();

        auto fire = [&](QPointF scenePoint) {
            const QPoint at = view.mapFromScene(scenePoint);
            // The aiming beam is drawn at the first move and follows the next.
            pointerMove(view.viewport(), at + QPoint(5, 5));
            clickAt(view.viewport(), at);
            // The shot is recorded where the aiming beam stood, within a pixel of the pointer.
            QGraphicsItem *burn = nullptr;
            int placed = 0;
            for (QGraphicsItem *b : itemsTagged(view, QStringLiteral("1")))
                if (!shotItems.contains(b)) {
                    burn = b;
                    ++placed;
                }
            QCOMPARE(placed, 1);
            shotItems << burn;
            const QPointF centre(burn->data(11).toDouble(), burn->data(14).toDouble());
            QVERIFY2(QLineF(centre, view.mapToScene(at)).length() < 1.5,
                     qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
            // As the burn file writes it: six significant digits.
            fired << QPointF(annotationxml::formatNumber(centre.x()).toDouble(),
                             annotationxml::formatNumber(centre.y()).toDouble());
        };

        o.window.applyLaserOn();
        const QString first = view.burnfilename;
        fire(QPointF(view.imagewidth * 0.3, view.imageheight * 0.4));
        fire(QPointF(view.imagewidth * 0.35, view.imageheight * 0.6));
        view.power = 300; // the power spin box
        o.window.parameterChanged();
        const QString second = view.burnfilename;
        QVERIFY(second != first);
        fire(QPointF(view.imagewidth * 0.6, view.imageheight * 0.55));
        QCOMPARE(view.clickcount, 3);
        QCOMPARE(o.window.spotcounter, 27);

        o.window.save(QStringLiteral("00 : 04 : 20"));
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(burnfiles::burnFilesIn(view.burnFolder()), QStringList());
        dbclass db;
        QCOMPARE(o.window.log.last(), "L " + db.getdisplaylabelbyid(634));
        QCOMPARE(o.planPage.reloads, 1);
    }

    // Two rows, one per burn file that holds shots, under one new action id.
    QCOMPARE(queryInt("select count(*) from actions"), rowsBefore + 2);
    const QList<QVariantList> rows =
        queryRows("main", QStringLiteral("select actionid, actiontype, numclicks, power, spotpattern, annotationid, "
                                         "timetaken, annotations from actions where actionid >= %1 order by power")
                              .arg(nextAction));
    QCOMPARE(rows.size(), 2);
    const QList<int> clicks = {18, 9}; // two and one clicks of nine spots
    const QList<double> powers = {250, 300};
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(rows[i][0].toInt(), nextAction);
        QCOMPARE(rows[i][1].toInt(), 5);
        QCOMPARE(rows[i][2].toInt(), clicks[i]);
        QCOMPARE(rows[i][3].toDouble(), powers[i]);
        QCOMPARE(rows[i][4].toInt(), 3);
        QCOMPARE(rows[i][5].toString(), annotation);
        QCOMPARE(rows[i][6].toString(), QStringLiteral("00 : 04 : 20"));
    }
    auto burnsOf = [](const QString &xml) {
        QList<QPointF> out;
        const annotationxml::Parsed parsed = annotationxml::parse(xml);
        for (const auto &e : parsed.entries)
            if (e.kind == annotationxml::Entry::Burn)
                out << QPointF(e.burn.x, e.burn.y);
        return out;
    };
    QCOMPARE(burnsOf(rows[0][7].toString()), fired.mid(0, 2));
    QCOMPARE(burnsOf(rows[1][7].toString()), fired.mid(2, 1));
    // The higher power burns brighter.
    const annotationxml::Parsed weak = annotationxml::parse(rows[0][7].toString());
    const annotationxml::Parsed strong = annotationxml::parse(rows[1][7].toString());
    QVERIFY(strong.entries.first().burn.power > weak.entries.first().burn.power);

    // Opened again from the plan page: the new action is the opened one, and
    // its burns are back with the stored ones.
    const QString again = paramlist(3, 4, QStringLiteral("T"), 1);
    QCOMPARE(again.section(QLatin1Char('_'), 1, 1), QString::number(nextAction));
    Opened o;
    open(o, again);
    QList<QPointF> loaded;
    for (QGraphicsItem *item : itemsTagged(o.view, QStringLiteral("Preloaded")))
        loaded << QPointF(item->data(11).toDouble(), item->data(14).toDouble());
    QCOMPARE(loaded.size(), stored.size() + 3);
    for (const QPointF &p : qAsConst(fired))
        QVERIFY(loaded.contains(p));
    QCOMPARE(o.window.value(QStringLiteral("U startclicks")), QString::number(dbclass().getburncount(annotation)));
}

// A shot that could not be written to a burn file (here the annotation's
// folder became a plain file) is on screen only: Save says so instead of
// reporting the work as saved, and does not finish the treatment.
void tst_exchange::unrecordedShotsAreNotReportedSaved()
{
    MessageBoxAnswerer answerer;
    Opened o;
    o.view.resize(900, 700);
    o.view.show();
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    const QString folder = o.view.burnFolder();
    const int rowsBefore = queryInt("select count(*) from actions");
    o.window.applyLaserOn();
    QVERIFY(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QPoint at = o.view.mapFromScene(QPointF(o.view.imagewidth / 2, o.view.imageheight / 2));
    pointerMove(o.view.viewport(), at + QPoint(3, 3));
    clickAt(o.view.viewport(), at);
    QCOMPARE(o.view.clickcount, 1);
    o.window.log.clear();

    o.view.saveActionsRadeduv("1", "", "1");
    QCOMPARE(answerer.count(), 1);
    QVERIFY(answerer.texts.first().startsWith(QStringLiteral("1 shot(s) could not be written")));
    QCOMPARE(o.window.log, QStringList());
    QCOMPARE(o.planPage.reloads, 0);
    QCOMPARE(queryInt("select count(*) from actions"), rowsBefore);
    QCOMPARE(queryInt("select status from treatments where treatmentid=1"), 0);

    // Told once: the next Save reports what it stores, here nothing.
    o.view.saveActionsRadeduv("1", "0", "");
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(o.planPage.reloads, 1);
}

// Rings fired while the picture is fitted to the window (zoom not 1) come
// back, after Save and a new opening, at the size they were fired.
void tst_exchange::ringBurnsReloadAtTheirSize()
{
    MessageBoxAnswerer answerer;
    QPointF point;
    double radius = 0;
    {
        Opened o;
        o.view.resize(900, 700);
        o.view.show();
        open(o, paramlist(3, 4, QStringLiteral("T"), 1));
        o.view.fitImageInWindow();
        QVERIFY(qAbs(o.view.currzoom - 1) > 0.1);
        o.view.pattern = 8; // three rings
        o.view.radius = 600;
        o.window.parameterChanged();
        o.window.applyLaserOn();
        const QPoint at = o.view.mapFromScene(QPointF(o.view.imagewidth / 2, o.view.imageheight / 2));
        pointerMove(o.view.viewport(), at + QPoint(3, 3));
        clickAt(o.view.viewport(), at);
        const QList<QGraphicsItem *> shots = itemsTagged(o.view, QStringLiteral("1"));
        QCOMPARE(shots.size(), 1);
        auto *shot = static_cast<customLaser *>(shots.first());
        radius = shot->ringRadius();
        QVERIFY(radius > 0);
        point = QPointF(annotationxml::formatNumber(shot->data(11).toDouble()).toDouble(),
                        annotationxml::formatNumber(shot->data(14).toDouble()).toDouble());
        o.window.save(QStringLiteral("00 : 01 : 00"));
        QCOMPARE(o.planPage.reloads, 1);
    }
    Opened o;
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    int found = 0;
    for (QGraphicsItem *item : itemsTagged(o.view, QStringLiteral("Preloaded"))) {
        if (QPointF(item->data(11).toDouble(), item->data(14).toDouble()) != point)
            continue;
        ++found;
        QCOMPARE(static_cast<customLaser *>(item)->ringRadius(), radius);
    }
    QCOMPARE(found, 1);
}

// A full disk: every write of a burn file is checked, flush and close
// included. What is not written whole is cut back out of the file and counts
// as unrecorded, so Save warns and stores nothing; a second Save stores what
// the files hold, each whole.
void tst_exchange::failedBurnFileWritesAreUnrecorded_data()
{
    QTest::addColumn<int>("goodShots");
    QTest::addColumn<int>("lostShots");
    QTest::addColumn<bool>("lostDrawing");
    QTest::addColumn<int>("room"); // bytes the burn file may still grow; -1: none from before Apply Laser
    QTest::addColumn<QString>("told");
    QTest::newRow("disk full from the start") << 0 << 3 << false << -1 << "3 shot(s) could not be written";
    QTest::newRow("disk fills within a shot") << 1 << 1 << false << 100 << "1 shot(s) could not be written";
    QTest::newRow("drawing not written") << 1 << 0 << true << 100 << "1 drawing(s) could not be written";
}

void tst_exchange::failedBurnFileWritesAreUnrecorded()
{
    QFETCH(int, goodShots);
    QFETCH(int, lostShots);
    QFETCH(bool, lostDrawing);
    QFETCH(int, room);
    QFETCH(QString, told);
    MessageBoxAnswerer answerer;
    Opened o;
    o.view.resize(900, 700);
    o.view.show();
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    const QString folder = o.view.burnFolder();
    const int rowsBefore = queryInt("select count(*) from actions");
    const int preloaded = itemsTagged(o.view, QStringLiteral("Preloaded")).size();
    QScopedPointer<FileSizeLimit> limit;
    if (room < 0)
        limit.reset(new FileSizeLimit(0));
    o.window.applyLaserOn();
    const QString file = folder + QLatin1Char('/') + o.view.burnfilename;
    for (int i = 0; i < goodShots; ++i)
        fireAtCentre(o.view, QPoint(10 * i, 0));
    const QByteArray whole = readAll(file);
    if (room >= 0)
        limit.reset(new FileSizeLimit(rlim_t(QFileInfo(file).size() + room)));
    QVERIFY(limit->ok);
    for (int i = 0; i < lostShots; ++i)
        fireAtCentre(o.view, QPoint(-10 * i, 20));
    if (lostDrawing) {
        o.window.penTool();
        drawAt(o.view, QPointF(o.view.imagewidth / 3, o.view.imageheight / 3));
    }
    limit.reset();

    // Nothing half written stays: the file holds what it held, or is gone.
    QCOMPARE(readAll(file), whole);
    QCOMPARE(o.view.clickcount, goodShots + lostShots);

    o.view.saveActionsRadeduv("1", "", "1");
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().startsWith(told), qPrintable(answerer.texts.first()));
    QCOMPARE(o.window.log.filter(QStringLiteral("L ")), QStringList());
    QCOMPARE(o.planPage.reloads, 0);
    QCOMPARE(queryInt("select count(*) from actions"), rowsBefore);
    QCOMPARE(queryInt("select status from treatments where treatmentid=1"), 0);
    QCOMPARE(itemsTagged(o.view, QStringLiteral("Preloaded")).size(), preloaded);

    // Told once: the next Save stores the recorded shots, each file whole.
    o.view.saveActionsRadeduv("1", "", "1");
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(o.planPage.reloads, 1);
    QCOMPARE(queryInt("select count(*) from actions"), rowsBefore + (goodShots > 0 ? 1 : 0));
    if (goodShots > 0) {
        const QString stored = queryValue("main", "select annotations from actions order by rowid desc limit 1").toString();
        const annotationxml::Parsed parsed = annotationxml::parse(stored);
        QVERIFY(parsed.ok);
        QCOMPARE(parsed.entries.size(), goodShots);
    }
}

// Save takes a burn file only when it is whole and its numbers are in range;
// the others stay in the folder and are named, and nothing is reported saved.
void tst_exchange::saveStoresOnlyWholeBurnFiles_data()
{
    QTest::addColumn<QString>("header"); // replaces a header line, "" for none
    QTest::addColumn<int>("cut");        // bytes cut off the end, 0 for none
    QTest::addColumn<QString>("from");   // replaced in the elements
    QTest::addColumn<QString>("to");
    QTest::newRow("cut within an element") << "" << 40 << "" << "";
    QTest::newRow("tally beyond an int") << "burnspottally|2147483647" << 0 << "" << "";
    QTest::newRow("power not a number") << "power|nan" << 0 << "" << "";
    QTest::newRow("header without machine") << "machine|" << 0 << "" << "";
    QTest::newRow("diameter 1e300") << "" << 0 << "<laserDiameter>300</laserDiameter>" << "<laserDiameter>1e300</laserDiameter>";
    // Sane numbers, but no treatment sets them: shown again, they would ask
    // for pictures of terabytes.
    QTest::newRow("diameter 1e7") << "" << 0 << "<laserDiameter>300</laserDiameter>" << "<laserDiameter>1e7</laserDiameter>";
    QTest::newRow("spacing 1e4") << "" << 0 << "<currSpacing>0</currSpacing>" << "<currSpacing>1e4</currSpacing>";
    QTest::newRow("nested 100 deep") << "" << 0 << "<keepme>1</keepme>"
                                     << "<keepme>1</keepme>" + QString("<a>").repeated(100) + QString("</a>").repeated(100);
    QTest::newRow("position nan") << "" << 0 << "<clickpointx>100</clickpointx>" << "<clickpointx>nan</clickpointx>";
    QTest::newRow("element without keepme") << "" << 0 << "<keepme>1</keepme></laser><laser>" << "</laser><laser>";
}

void tst_exchange::saveStoresOnlyWholeBurnFiles()
{
    QFETCH(QString, header);
    QFETCH(int, cut);
    QFETCH(QString, from);
    QFETCH(QString, to);
    MessageBoxAnswerer answerer;
    Opened o;
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    const QString ann = o.view.annotationid;
    const int rowsBefore = queryInt("select count(*) from actions");
    burnfiles::Header h = gridHeader(3);
    h.machine = 1;
    writeBurnFile(o, 2, h, annotationxml::laserElement(shot(3, 90, 90)));
    writeBurnFile(o, 3, h,
                  annotationxml::laserElement(shot(3, 100, 120)) + annotationxml::laserElement(shot(3, 130, 120)));
    const QString bad = o.view.burnFolder() + QLatin1Char('/')
                        + burnfiles::burnFileName(QLatin1String(testUserId), ann, o.view.actionid, 3);
    QString text = QString::fromLatin1(readAll(bad));
    if (!header.isEmpty()) {
        const QString key = header.section(QLatin1Char('|'), 0, 0);
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString &line : lines)
            if (line.startsWith(key + QLatin1Char('|')))
                line = header;
        text = lines.join(QLatin1Char('\n'));
    }
    if (!from.isEmpty()) {
        QVERIFY(text.contains(from));
        text.replace(text.indexOf(from), from.size(), to);
    }
    text.chop(cut);
    {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toLatin1());
    }
    QVERIFY(!burnfiles::checkBurnFile(burnfiles::readBurnFile(bad)).isEmpty());

    o.view.saveActionsRadeduv("1", "", "1");

    // The whole file is stored, the damaged one kept and named.
    QCOMPARE(queryInt("select count(*) from actions"), rowsBefore + 1);
    QCOMPARE(burnfiles::burnFilesIn(o.view.burnFolder()), QStringList{bad});
    QCOMPARE(answerer.count(), 1);
    QVERIFY(answerer.texts.first().contains(QFileInfo(bad).fileName()));
    QCOMPARE(queryInt("select status from treatments where treatmentid=1"), 0); // not finished without them
    QCOMPARE(o.planPage.reloads, 0);
    QCOMPARE(o.window.log.filter(QStringLiteral("L ")), QStringList());
}

// A Save that cannot look up what it stores, or cannot write, stops with a
// warning: no row with default values, no finish mark, burn files and the
// stored burns on screen kept, nothing reported saved.
void tst_exchange::failedSaveKeepsEverything_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("withBurns");
    QTest::addColumn<QString>("language");
    QTest::newRow("annotation kind unreadable") << "kind" << true << "";
    QTest::newRow("database locked") << "lock" << true << "";
    QTest::newRow("database locked, in Chinese") << "lock" << true << "China";
    QTest::newRow("finish on a locked database") << "lock" << false << "";
    QTest::newRow("finish on a read-only database") << "readonly" << false << "";
}

void tst_exchange::failedSaveKeepsEverything()
{
    QFETCH(QString, fault);
    QFETCH(bool, withBurns);
    QFETCH(QString, language);
    MessageBoxAnswerer answerer;
    // Taken by the view's dbclass when it is made.
    qApp->setProperty("displaylanguage", language);
    struct English { ~English() { qApp->setProperty("displaylanguage", QString()); } } back;
    Opened o;
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    const QString ann = o.view.annotationid;
    burnfiles::Header h = gridHeader(3);
    writeBurnFile(o, 2, h, withBurns ? annotationxml::laserElement(shot(3, 90, 90)) : QString());
    const int rowsBefore = queryInt("select count(*) from actions");
    const int files = burnfiles::burnFilesIn(o.view.burnFolder()).size();
    const int preloaded = itemsTagged(o.view, QStringLiteral("Preloaded")).size();
    QVERIFY(preloaded > 0);

    const QString mainFile = QSqlDatabase::database(QStringLiteral("main")).databaseName();
    {
        QSqlDatabase m = QSqlDatabase::database(QStringLiteral("main"));
        m.close();
        m.setConnectOptions(fault == QLatin1String("readonly") ? QStringLiteral("QSQLITE_OPEN_READONLY")
                                                                : QStringLiteral("QSQLITE_BUSY_TIMEOUT=50"));
        QVERIFY(m.open());
    }
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(mainFile);
        QVERIFY(other.open());
        QSqlQuery q(other);
        if (fault == QLatin1String("kind"))
            QVERIFY2(q.exec("alter table annotations rename to annotations_elsewhere"), qPrintable(q.lastError().text()));
        if (fault == QLatin1String("lock"))
            QVERIFY(q.exec("BEGIN EXCLUSIVE"));
        o.window.log.clear();

        o.view.saveActionsRadeduv("1", "", "1");

        if (fault == QLatin1String("lock"))
            QVERIFY(q.exec("ROLLBACK"));
        if (fault == QLatin1String("kind"))
            QVERIFY(q.exec("alter table annotations_elsewhere rename to annotations"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));

    QCOMPARE(answerer.count(), 1);
    if (language.isEmpty()) {
        QVERIFY2(answerer.texts.first().contains(QStringLiteral("could not be saved")), qPrintable(answerer.texts.first()));
        QCOMPARE(answerer.titles.first(), QStringLiteral("Save"));
    } else {
        QCOMPARE(answerer.texts.first(), QStringLiteral("无法保存本次治疗：数据库正忙或无法写入。其中任何内容都未存储；光斑均被"
                                                        "保留。请再次尝试“保存”；如果问题仍然存在，请通知系统管理员。"));
        QCOMPARE(answerer.titles.first(), QStringLiteral("保存"));
    }
    QCOMPARE(o.window.log, QStringList());
    QCOMPARE(o.planPage.reloads, 0);
    QCOMPARE(queryInt("select count(*) from actions"), rowsBefore);
    QCOMPARE(queryInt("select status from treatments where treatmentid=1"), 0);
    QCOMPARE(burnfiles::burnFilesIn(o.view.burnFolder()).size(), files);
    QCOMPARE(itemsTagged(o.view, QStringLiteral("Preloaded")).size(), preloaded);
}

// The stored actions of an annotation are read row by row: a damaged row, or
// a burn whose numbers are out of range, costs only itself.
void tst_exchange::oneDamagedRowCostsOnlyItself_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("extra"); // burns of the added row that load
    const QString good = annotationxml::laserElement(shot(1, 200, 210));
    QTest::newRow("row cut short") << "<Laserproperties>" + good + "<laser><clickpointx>3" << 0;
    QTest::newRow("row with a stray end tag") << "<Laserproperties>" + good + "</laser></Laserproperties>" << 0;
    QString nan = annotationxml::laserElement(shot(1, 220, 230));
    nan.replace(QStringLiteral("<clickpointx>220</clickpointx>"), QStringLiteral("<clickpointx>nan</clickpointx>"));
    QTest::newRow("position nan") << annotationxml::document(good + nan) << 1;
    QString huge = annotationxml::laserElement(shot(1, 240, 250));
    huge.replace(QStringLiteral("<laserDiameter>300</laserDiameter>"), QStringLiteral("<laserDiameter>1e300</laserDiameter>"));
    QTest::newRow("diameter 1e300") << annotationxml::document(huge + good) << 1;
    // Sane, but beyond any spot size: the blur would ask for terabytes.
    huge = annotationxml::laserElement(shot(1, 240, 250));
    huge.replace(QStringLiteral("<laserDiameter>300</laserDiameter>"), QStringLiteral("<laserDiameter>1e7</laserDiameter>"));
    QTest::newRow("diameter 1e7") << annotationxml::document(huge + good) << 1;
    QString wide = annotationxml::laserElement(shot(1, 240, 250));
    wide.replace(QStringLiteral("<currRadius>0</currRadius>"), QStringLiteral("<currRadius>9000000</currRadius>"));
    QTest::newRow("ring radius 9e6") << annotationxml::document(good + wide) << 1;
    // Parsed as it stands, it overflowed the parser's stack.
    QTest::newRow("row nested 60,000 deep")
        << annotationxml::document(good + QString("<a>").repeated(60000) + QString("</a>").repeated(60000)) << 0;
    QTest::newRow("drawing at infinity")
        << annotationxml::document(good + "<FreeDrawItem><keepme>1</keepme><pencol>#ff0000</pencol><fillcol>#00ff00"
                                          "</fillcol><stream><type>0</type><x>inf</x><y>1</y></stream></FreeDrawItem>")
        << 1;
}

void tst_exchange::oneDamagedRowCostsOnlyItself()
{
    QFETCH(QString, stored);
    QFETCH(int, extra);
    const QString params = paramlist(3, 4, QStringLiteral("T"), 1);
    const QString ann = params.section(QLatin1Char('_'), 2, 2);
    int before = 0;
    {
        Opened o;
        open(o, params);
        before = itemsTagged(o.view, QStringLiteral("Preloaded")).size();
        QVERIFY(before >= 2);
    }
    QVERIFY(execSql("main", "insert into actions (actionid, annotationid, actiontype, annotations) values (?, ?, 5, ?)",
                    {queryInt("select max(actionid) + 1 from actions"), ann, stored}));
    Opened o;
    open(o, params);
    QCOMPARE(itemsTagged(o.view, QStringLiteral("Preloaded")).size(), before + extra);
    QCOMPARE(itemsTagged(o.view, QStringLiteral("FreeDrawItemPreloaded")).size(), 0);
    for (QGraphicsItem *item : itemsTagged(o.view, QStringLiteral("Preloaded")))
        QVERIFY(std::isfinite(item->pos().x()) && static_cast<customLaser *>(item)->diameter() < 100000);
}

// Three rings of radius 0: what the shot shows, what the row says and what
// comes back agree, and every spot lies within the item's bounds, so no
// part of the aiming beam stays on screen when it goes.
void tst_exchange::ringOfRadiusZeroIsShownAsStored()
{
    MessageBoxAnswerer answerer;
    const QString params = paramlist(3, 4, QStringLiteral("T"), 1);
    QByteArray fired;
    QSizeF firedSize;
    {
        Opened o;
        o.view.resize(900, 700);
        o.view.show();
        open(o, params);
        o.view.pattern = 8;
        o.view.radius = 0;
        o.window.parameterChanged();
        o.window.applyLaserOn();
        const QList<QGraphicsItem *> beams = itemsTagged(o.view, QStringLiteral("0"));
        QCOMPARE(beams.size(), 1);
        auto *beam = static_cast<customLaser *>(beams.first());
        QVERIFY(beam->boundingRect().contains(beam->paintedRect()));
        QVERIFY(beam->boundingRect().width() > 2 * 100); // the ring of -100 is inside
        fireAtCentre(o.view);
        const QList<QGraphicsItem *> shots = itemsTagged(o.view, QStringLiteral("1"));
        QCOMPARE(shots.size(), 1);
        auto *shotItem = static_cast<customLaser *>(shots.first());
        fired = shotItem->appearance();
        firedSize = shotItem->boundingRect().size();
        o.window.save(QStringLiteral("00 : 01 : 00"));
        QCOMPARE(o.planPage.reloads, 1);
    }
    const QString row = queryValue("main", "select annotations from actions order by rowid desc limit 1").toString();
    QVERIFY(row.contains(QStringLiteral("<currRadius>0</currRadius>")));
    Opened o;
    open(o, params);
    int same = 0;
    for (QGraphicsItem *item : itemsTagged(o.view, QStringLiteral("Preloaded"))) {
        auto *burn = static_cast<customLaser *>(item);
        if (burn->patternNumber() == 8 && burn->ringRadius() == 0) {
            QCOMPARE(burn->boundingRect().size(), firedSize);
            QCOMPARE(burn->appearance().size(), fired.size());
            ++same;
        }
    }
    QCOMPARE(same, 1);
}

// On an image without a disc diameter a shot is drawn at one pixel per
// micrometre; after Save it comes back at that size, not at 0.
void tst_exchange::burnsWithoutDiscReloadAtFiredSize()
{
    MessageBoxAnswerer answerer;
    const QString params = paramlist(3, 4, QStringLiteral("T"), 1);
    QVERIFY(execSql("mainreferenceconnection", "update images set discdiameter=0 where imageid=?",
                    {params.section(QLatin1Char('_'), 0, 0).toInt()}));
    int firedDiameter = 0;
    {
        Opened o;
        o.view.resize(900, 700);
        o.view.show();
        open(o, params);
        QCOMPARE(o.view.discdiameter, 0.0);
        o.view.pattern = 1;
        o.view.spotsize = 200;
        o.window.parameterChanged();
        o.window.applyLaserOn();
        fireAtCentre(o.view);
        const QList<QGraphicsItem *> shots = itemsTagged(o.view, QStringLiteral("1"));
        QCOMPARE(shots.size(), 1);
        firedDiameter = static_cast<customLaser *>(shots.first())->diameter();
        QCOMPARE(firedDiameter, 200);
        o.window.save(QStringLiteral("00 : 01 : 00"));
        QCOMPARE(o.planPage.reloads, 1);
    }
    Opened o;
    open(o, params);
    const QList<QGraphicsItem *> burns = itemsTagged(o.view, QStringLiteral("Preloaded"));
    QVERIFY(!burns.isEmpty());
    for (QGraphicsItem *item : burns)
        QVERIFY(static_cast<customLaser *>(item)->diameter() > 0);
    int found = 0;
    for (QGraphicsItem *item : burns)
        if (item->data(13).toDouble() == 200 && static_cast<customLaser *>(item)->diameter() == firedDiameter)
            ++found;
    QVERIFY(found >= 1);
}

// A drawing's fill comes back as it was stored: without fill stays without,
// an older plain colour name keeps the translucent fill.
void tst_exchange::drawingFillReloadsAsStored()
{
    MessageBoxAnswerer answerer;
    const QString params = paramlist(3, 4, QStringLiteral("T"), 1);
    {
        Opened o;
        o.view.resize(900, 700);
        o.view.show();
        open(o, params);
        o.window.applyLaserOn();
        o.window.penTool();
        o.view.setInteractionMode(5);
        o.view.fillcolour = 4; // no fill
        drawAt(o.view, QPointF(100, 100));
        const QList<QGraphicsItem *> drawings = itemsTagged(o.view, QStringLiteral("FreeDrawItem"));
        QCOMPARE(drawings.size(), 1);
        QCOMPARE(static_cast<QGraphicsPathItem *>(drawings.first())->brush().color().alpha(), 0);
        o.window.save(QStringLiteral("00 : 01 : 00"));
        QCOMPARE(o.planPage.reloads, 1);
    }
    const QString ann = params.section(QLatin1Char('_'), 2, 2);
    QVERIFY(execSql("main", "insert into actions (actionid, annotationid, actiontype, annotations) values (?, ?, 5, ?)",
                    {queryInt("select max(actionid) + 1 from actions"), ann,
                     annotationxml::document("<FreeDrawItem><keepme>1</keepme><pencol>#ff0000</pencol><fillcol>#00ff00"
                                             "</fillcol><stream><type>0</type><x>1</x><y>1</y><type>1</type><x>9</x>"
                                             "<y>9</y></stream></FreeDrawItem>")}));
    Opened o;
    open(o, params);
    const QList<QGraphicsItem *> drawings = itemsTagged(o.view, QStringLiteral("FreeDrawItemPreloaded"));
    QCOMPARE(drawings.size(), 2);
    QList<int> alphas;
    for (QGraphicsItem *item : drawings)
        alphas << static_cast<QGraphicsPathItem *>(item)->brush().color().alpha();
    std::sort(alphas.begin(), alphas.end());
    QCOMPARE(alphas, (QList<int>{0, 50}));
}


// A burn file larger than any treatment writes is refused before it is read,
// named in Save's warning and kept; one just within the bound is read.
void tst_exchange::oversizedBurnFileIsRefusedUnread_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refused");
    QTest::newRow("one byte over") << burnfiles::maxBurnFileBytes + 1 << true;
    QTest::newRow("1.2 GB") << qint64(1200) * 1000 * 1000 << true;
    QTest::newRow("at the bound") << burnfiles::maxBurnFileBytes << false;
}

void tst_exchange::oversizedBurnFileIsRefusedUnread()
{
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    MessageBoxAnswerer answerer;
    Opened o;
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    const QString ann = o.view.annotationid;
    const int rowsBefore = queryInt("select count(*) from actions");
    burnfiles::Header h = gridHeader(3);
    writeBurnFile(o, 2, h, annotationxml::laserElement(shot(3, 90, 90)));
    // Zeros without a line end, as a runaway write leaves them; sparse, so
    // the declared size costs no disk.
    const QString big = o.view.burnFolder() + QLatin1Char('/')
                        + burnfiles::burnFileName(QLatin1String(testUserId), ann, o.view.actionid, 3);
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size));
    }
    const burnfiles::Content c = burnfiles::readBurnFile(big);
    QCOMPARE(c.tooLarge, refused);
    QCOMPARE(c.opened, !refused);

    o.view.saveActionsRadeduv("1", "", "0");

    QCOMPARE(queryInt("select count(*) from actions"), rowsBefore + 1);
    // Kept and named either way: unread when too large; at the bound read,
    // and zeros are no burn file, which only an empty start would not be.
    QCOMPARE(burnfiles::burnFilesIn(o.view.burnFolder()), QStringList{big});
    QCOMPARE(QFileInfo(big).size(), size);
    QCOMPARE(answerer.count(), 1);
    const QString why = refused ? QStringLiteral(" (larger than any treatment writes)")
                                : QStringLiteral(" (no annotations line at its end)");
    QVERIFY2(answerer.texts.first().contains(QFileInfo(big).fileName() + why), qPrintable(answerer.texts.first()));
    QCOMPARE(o.window.log.filter(QStringLiteral("L ")), QStringList());
}

// A database held locked by another program: the opening asks each database
// once, says that it is busy and sends the window nothing else (no
// half-loaded window); a reload keeps the open action as it is.
void tst_exchange::busyDatabaseStopsTheOpening_data()
{
    QTest::addColumn<QString>("locked");
    QTest::addColumn<bool>("opening");
    QTest::addColumn<QString>("language");
    for (const char *name : {"main", "displayconnection", "settingsconnection", "mainreferenceconnection"})
        QTest::newRow(qPrintable(QStringLiteral("opening, %1 locked").arg(QLatin1String(name)))) << name << true << "";
    QTest::newRow("reload, main locked") << "main" << false << "";
    QTest::newRow("reload, mainreferenceconnection locked") << "mainreferenceconnection" << false << "";
    QTest::newRow("opening, main locked, in Chinese") << "main" << true << "China";
    QTest::newRow("reload, main locked, in Chinese") << "main" << false << "China";
}

void tst_exchange::busyDatabaseStopsTheOpening()
{
    QFETCH(QString, locked);
    QFETCH(bool, opening);
    QFETCH(QString, language);
    MessageBoxAnswerer answerer;
    qApp->setProperty("displaylanguage", language);
    struct English { ~English() { qApp->setProperty("displaylanguage", QString()); } } back;
    const QString params = paramlist(3, 4, QStringLiteral("T"), 1);
    const QString ann = params.section(QLatin1Char('_'), 2, 2);
    const QString other = QString::number(queryInt("select min(actionid) from actions where actiontype=5 and annotationid=" + ann));
    Opened o;
    int preloaded = 0;
    if (!opening) {
        open(o, params);
        preloaded = itemsTagged(o.view, QStringLiteral("Preloaded")).size();
        QVERIFY(preloaded > 0);
        QVERIFY(other != o.view.actionid);
        o.window.log.clear();
    }
    QVERIFY(setBusyTimeouts(busyWaitMs));
    // The plan page finds the picture before the window opens.
    const QString picture = planPageImagePath(params.section(QLatin1Char('_'), 0, 0));
    const QString reloaded = o.view.imageid + "_" + other + "_" + ann + "_" + o.view.viewmodetext + "_0_0";
    qint64 took = 0;
    {
        HeldElsewhere holder(locked, QStringLiteral("exclusive"));
        QVERIFY(holder.held);
        QElapsedTimer t;
        t.start();
        if (opening)
            o.window.openRadeduvImage(picture, params);
        else
            o.view.reloadRadeduvMetaData(reloaded);
        took = t.elapsed();
    }
    // One wait, not one per statement (the opening runs dozens) nor until
    // the other program let go.
    QVERIFY2(took < onceBoundMs,
             qPrintable(QStringLiteral("%1 ms locked, waiting %2 ms for the lock").arg(took).arg(busyWaitMs)));

    if (opening) {
        QCOMPARE(o.window.log.size(), 1); // the window shows it and closes
        const QString busy = language.isEmpty() ? QStringLiteral("L The database is busy")
                                                : QStringLiteral("L 数据库正忙：另一个程序正在使用它，因此现在无法打开此图像。");
        QVERIFY2(o.window.log.first().startsWith(busy), qPrintable(o.window.log.first()));
        QCOMPARE(answerer.count(), 0);
        QVERIFY(o.view.imageitem == nullptr);
    } else {
        QCOMPARE(o.window.log, QStringList());
        QCOMPARE(answerer.count(), 1);
        const QString busy = language.isEmpty() ? QStringLiteral("database is busy") : QStringLiteral("数据库正忙");
        QVERIFY2(answerer.texts.first().contains(busy), qPrintable(answerer.texts.first()));
        QCOMPARE(answerer.titles.first(), language.isEmpty() ? QStringLiteral("Load action") : QStringLiteral("载入操作"));
        QVERIFY(o.view.actionid != other);
    }
    QCOMPARE(itemsTagged(o.view, QStringLiteral("Preloaded")).size(), preloaded);
}

// A burn file with burns in it is stored, or kept and named; what follows
// its burns (a line break, a stray line) or a cut first element never makes
// it look empty.
void tst_exchange::burnFilesWithBurnsAreNeverDeletedUnstored_data()
{
    QTest::addColumn<QString>("after");  // appended after the burns
    QTest::addColumn<int>("from");       // the burns written from this character on
    QTest::addColumn<int>("length");     // and this many of them, -1 all
    QTest::addColumn<bool>("stored");
    QTest::newRow("followed by an empty line") << "\n\n" << 0 << -1 << true;
    QTest::newRow("followed by CR LF lines") << "\r\n\r\n" << 0 << -1 << true;
    QTest::newRow("followed by a line of junk") << "\njunk" << 0 << -1 << false;
    QTest::newRow("followed by a header-like line") << "\npower|9" << 0 << -1 << false;
    QTest::newRow("first element's start cut") << "" << 7 << -1 << false;
    QTest::newRow("first element cut short") << "" << 0 << 60 << false;
}

void tst_exchange::burnFilesWithBurnsAreNeverDeletedUnstored()
{
    QFETCH(QString, after);
    QFETCH(int, from);
    QFETCH(int, length);
    QFETCH(bool, stored);
    MessageBoxAnswerer answerer;
    Opened o;
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    for (const QString &f : burnfiles::burnFilesIn(o.view.burnFolder()))
        QVERIFY(QFile::remove(f));
    const int rowsBefore = queryInt("select count(*) from actions");
    const int next = queryInt("select max(actionid) + 1 from actions");
    burnfiles::Header h = gridHeader(3);
    h.machine = 1;
    const QString burns = annotationxml::laserElement(shot(3, 100, 120)) + annotationxml::laserElement(shot(3, 130, 120))
                          + annotationxml::laserElement(shot(3, 160, 120));
    writeBurnFile(o, 2, h, QString());
    const QString file = o.view.burnFolder() + QLatin1Char('/')
                         + burnfiles::burnFileName(QLatin1String(testUserId), o.view.annotationid, o.view.actionid, 2);
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::Append));
        f.write(burns.mid(from, length).toLatin1() + after.toLatin1());
    }

    o.view.saveActionsRadeduv("1", "0", "");

    if (stored) {
        QCOMPARE(queryInt("select count(*) from actions"), rowsBefore + 1);
        QCOMPARE(queryValue("main", QStringLiteral("select annotations from actions where actionid=%1").arg(next)).toString(),
                 annotationxml::document(burns));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(o.planPage.reloads, 1);
    } else {
        QCOMPARE(queryInt("select count(*) from actions"), rowsBefore);
        QVERIFY(QFile::exists(file));
        QCOMPARE(answerer.count(), 1);
        QVERIFY2(answerer.texts.first().contains(QFileInfo(file).fileName()), qPrintable(answerer.texts.first()));
        QCOMPARE(o.planPage.reloads, 0);
        QCOMPARE(o.window.log.filter(QStringLiteral("L ")), QStringList());
    }
}

// The next action id is read with checks: a text, or a last id at the end
// of the range, stops the Save with a warning instead of giving a used or
// wrapped id.
void tst_exchange::nextActionIdIsChecked_data()
{
    QTest::addColumn<QString>("last");
    QTest::newRow("text") << "'abc'";
    QTest::newRow("largest int") << "2147483647";
    QTest::newRow("largest 64-bit") << "9223372036854775807";
    QTest::newRow("negative") << "-5";
    QTest::newRow("fraction") << "7.5";
}

void tst_exchange::nextActionIdIsChecked()
{
    QFETCH(QString, last);
    MessageBoxAnswerer answerer;
    Opened o;
    open(o, paramlist(3, 4, QStringLiteral("T"), 1));
    burnfiles::Header h = gridHeader(3);
    h.machine = 1;
    writeBurnFile(o, 2, h, annotationxml::laserElement(shot(3, 90, 90)));
    // Every other id below it, so that it is the one read.
    const int rowsBefore = queryInt("select count(*) from actions");
    QVERIFY(execSql("main", "update actions set actionid=" + last + " where actionid=(select max(actionid) from actions)"));
    if (last.startsWith(QLatin1Char('-')) || last.contains(QLatin1Char('.')))
        QVERIFY(execSql("main", "update actions set actionid=-10 where actionid<>" + last));
    o.window.log.clear();

    o.view.saveActionsRadeduv("1", "0", "");

    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().contains(QLatin1String("not a plain number")), qPrintable(answerer.texts.first()));
    QCOMPARE(queryInt("select count(*) from actions"), rowsBefore);
    QCOMPARE(o.window.log, QStringList());
    QCOMPARE(o.planPage.reloads, 0);
    QCOMPARE(burnfiles::burnFilesIn(o.view.burnFolder()).size() >= 1, true);
}

QTEST_MAIN(tst_exchange)
#include "tst_exchange.moc"
