#include "TestSupport.h"
#include "ViewWindowDouble.h"

#include "VexGraphicView.h"
#include "annotationxml.h"
#include "burnfiles.h"
#include "customLaser.h"
#include "dbclass.h"

#include <QFile>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace testsupport;

namespace {

QGraphicsItem *itemTagged(VexGraphicView &view, const QString &tag)
{
    return itemsTagged(view, tag).value(0);
}

int countTagged(VexGraphicView &view, const QString &tag)
{
    return itemsTagged(view, tag).size();
}

// A move with the left button held.
void dragTo(QWidget *viewport, QPoint pos)
{
    pointerMove(viewport, pos, Qt::LeftButton);
}

// The laser element the sample set-up writes for a shot at (x, y): power
// 150 on the range 100..200 widened by 40 each side gives 127.5, plus the
// 100 whole milliseconds of exposure.
QByteArray sampleLaser(double x, double y)
{
    return QByteArray("<laser><currLaser>2</currLaser><micropulse>0</micropulse><micropulse2>0</micropulse2>"
                      "<currPattern>3</currPattern><currLens>5</currLens><currSpacing>0.375</currSpacing>"
                      "<laserPower>227.5</laserPower><currRadius>0</currRadius><currZoom>1</currZoom>"
                      "<repetitionrate>1</repetitionrate><imagedegree>0</imagedegree><opticdisc>0</opticdisc>"
                      "<clickpointx>")
           + annotationxml::formatNumber(x).toLatin1()
           + "</clickpointx><numspots>1</numspots><laserDiameter>100</laserDiameter><clickpointy>"
           + annotationxml::formatNumber(y).toLatin1()
           + "</clickpointy><exposure>100</exposure><spotMag>1</spotMag>"
             "<micropulsethreshold>20</micropulsethreshold><keepme>1</keepme></laser>";
}

QList<QByteArray> sampleHeader(int tally, const QByteArray &power)
{
    return {"annotationid|345", "burnspottally|" + QByteArray::number(tally), "laser|2", "spacing|3",
            "exposure|100", "power|" + power, "curractionid|678", "annotationuserid|40", "lens|5",
            "spotpattern|3", "completed|0", "numburns|250", "actionuserid|1047", "radius|0",
            "spotdiameter|100", "machine|1", "repetitionrate|1"};
}

} // namespace

class tst_interact : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void laserSession_data();
    void laserSession();
    void parameterChangeStartsNextFile();
    void freeDrawing();
    void rightClickOnStandbyTakesTheLens();
    void refusedIdsWriteNothing();
    void markersAndGrid_data();
    void markersAndGrid();
    void gridOnSampleImage();
    void discKeysAndDelete();
    void ropLens();
    void lensViewStopUndoesOnlyItsStart();

private:
    std::unique_ptr<VexGraphicView> makeView(int viewmode);
    void click(VexGraphicView &view, QPoint at, Qt::MouseButton button = Qt::LeftButton);
    QString burnFile(int number) const;

    QTemporaryDir dir;
    QString sampleImage; // file path of an image of the installation
    QImage samplePicture;
    double foveax = 0, foveay = 0, foveadiameter = 0, discx = 0, discy = 0, discdiameter = 0;
};

void tst_interact::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QVERIFY(makeSmallInstallation(dir.path()));
    qApp->setProperty("DRROP", QStringLiteral("DR"));
    QVERIFY(dbclass::registerConnections());
    VexGraphicView opener;
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("mainreferenceconnection")));
    // The first image of a case, with its markers measured; the screen names its file.
    QVERIFY(q.exec(QStringLiteral("select s.im1href, i.foveax, i.foveay, i.foveadiameter, i.discx, i.discy, "
                                  "i.discdiameter from images i join screens s on s.im1id = i.imageid "
                                  "where i.discdiameter > 0 and i.foveadiameter > 0 order by i.imageid")));
    QVERIFY(q.next());
    sampleImage = qApp->property("imagepath").toString() + q.value(0).toString();
    foveax = q.value(1).toDouble();
    foveay = q.value(2).toDouble();
    foveadiameter = q.value(3).toDouble();
    discx = q.value(4).toDouble();
    discy = q.value(5).toDouble();
    discdiameter = q.value(6).toDouble();
    QVERIFY(opener.loadImageFile(sampleImage));
    samplePicture = opener.sourceimage;
}

void tst_interact::init()
{
    QDir(qApp->property("userFilePath").toString()).removeRecursively();
    qApp->setProperty("DRROP", QStringLiteral("DR"));
}

std::unique_ptr<VexGraphicView> tst_interact::makeView(int viewmode)
{
    auto view = std::make_unique<VexGraphicView>();
    view->resize(600, 450);
    view->show();
    view->showImage(samplePicture);
    view->setViewmodeNumber(viewmode);
    view->userid = QStringLiteral("1047");
    view->setAnnotationid(QStringLiteral("345"));
    view->setActionid(QStringLiteral("678"));
    view->actionowner = QStringLiteral("40");
    view->laserid = 2;
    view->lensid = 5;
    view->pattern = 3;
    view->spacing = 0.375;
    view->spacingindex = 3;
    view->exposure = 100;
    view->power = 150;
    view->numburnsplanned = 250;
    view->spotsize = 100;
    view->conversionrate = 0.1;
    view->machine = 1;
    view->repetitionrate = 1;
    view->laserstartrangevalue = 100;
    view->laserendrangevalue = 200;
    return view;
}

void tst_interact::click(VexGraphicView &view, QPoint at, Qt::MouseButton button)
{
    clickAt(view.viewport(), at, button);
}

QString tst_interact::burnFile(int number) const
{
    // The view's own burn folder: the first opening of annotation 345.
    return qApp->property("userFilePath").toString() + QStringLiteral("1047/345/opening_1/savedLasers_1047_345_678_")
           + QString::number(number) + QStringLiteral(".txt");
}

// Two shots with real mouse events in laser mode, per view mode: what lands
// on the picture, in the burn file and in the window's counters.
void tst_interact::laserSession_data()
{
    QTest::addColumn<int>("viewmode");
    QTest::addColumn<QString>("placed");  // tag of what a shot leaves, "" for nothing
    QTest::addColumn<bool>("recorded");   // shots written to the burn file
    QTest::addColumn<double>("burns");    // burncount afterwards
    QTest::addColumn<double>("signalled"); // sum of addBurn

    QTest::newRow("plan ready") << 1 << "Preview" << true << 2.0 << 2.0;
    QTest::newRow("treatment") << 4 << "1" << true << 2.0 << 0.0;
    QTest::newRow("plan with treatments") << 6 << "Preview" << true << 0.0 << 0.0;
    QTest::newRow("calibration") << 7 << "Preview" << false << 0.0 << 0.0;
    QTest::newRow("finished treatment") << 8 << "" << false << 0.0 << 0.0;
}

void tst_interact::laserSession()
{
    QFETCH(int, viewmode);
    QFETCH(QString, placed);
    QFETCH(bool, recorded);
    QFETCH(double, burns);
    QFETCH(double, signalled);

    auto view = makeView(viewmode);
    ViewWindowDouble window(view.get());
    // The opening resets the count; Apply Laser then starts file 2.
    view->burnfilecount = 1;
    window.applyLaserOn();
    QCOMPARE(view->burnfilecount, 2);
    QCOMPARE(view->burnfilename, QStringLiteral("savedLasers_1047_345_678_2.txt"));
    QCOMPARE(view->interactionmode, 8);

    const QPoint a = view->mapFromScene(QPointF(120, 100));
    const QPoint b = view->mapFromScene(QPointF(260, 180));
    click(*view, a);
    click(*view, b);
    const QPointF sa = view->mapToScene(a);
    const QPointF sb = view->mapToScene(b);

    // The aiming beam followed the pointer and still waits at the last point.
    QCOMPARE(countTagged(*view, QStringLiteral("0")), 1);
    // Every shot fires once and ends on the release.
    QCOMPARE(window.lasersignals, QList<int>({1, 0, 1, 0}));
    QCOMPARE(window.spotcounter, 18); // two clicks of a 3 x 3 pattern
    QCOMPARE(view->clickcount, 2);
    QCOMPARE(view->burncount, burns);
    QCOMPARE(window.burnsadded, signalled);
    QCOMPARE(view->laserstate, 2);
    if (placed.isEmpty()) {
        QCOMPARE(countTagged(*view, QStringLiteral("Preview")) + countTagged(*view, QStringLiteral("1")), 0);
    } else {
        QCOMPARE(countTagged(*view, placed), 2);
        // Centred on the aimed points.
        QGraphicsItem *shot = itemTagged(*view, placed);
        const QPointF centre = shot->pos() + shot->boundingRect().center();
        QVERIFY2(QLineF(centre, sa).length() < 1e-6 || QLineF(centre, sb).length() < 1e-6,
                 qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
    }

    QList<QByteArray> expected = sampleHeader(9, "150");
    QByteArray last = "annotations|";
    if (recorded)
        last += sampleLaser(sa.x(), sa.y()) + sampleLaser(sb.x(), sb.y());
    expected.append(last);
    QCOMPARE(fileBytes(burnFile(2)).split('\n'), expected);
    QVERIFY(!QFile::exists(burnFile(3)));
    const burnfiles::Content content = burnfiles::readBurnFile(burnFile(2));
    QCOMPARE(content.keep(), recorded);
    QCOMPARE(burnfiles::shotsIn(content), recorded ? 2 : 0);
}

void tst_interact::parameterChangeStartsNextFile()
{
    auto view = makeView(4);
    ViewWindowDouble window(view.get());
    view->burnfilecount = 1;
    window.applyLaserOn();
    click(*view, view->mapFromScene(QPointF(100, 100)));

    // The power changes while the laser is armed: file 3, no spot tally.
    view->power = 200.5;
    window.parameterChanged();
    QCOMPARE(view->burnfilecount, 3);
    QCOMPARE(countTagged(*view, QStringLiteral("0")), 0);
    QList<QByteArray> header = sampleHeader(0, "200.5");
    QCOMPARE(fileBytes(burnFile(3)).split('\n'), header << QByteArray("annotations|"));

    // The next move brings a new aiming beam; the shot goes to file 3 only.
    // A stray second aiming beam does not make it two shots.
    view->applyLaser(0, 300, 200);
    const QPoint p = view->mapFromScene(QPointF(200, 150));
    click(*view, p);
    QCOMPARE(countTagged(*view, QStringLiteral("0")), 2);
    QCOMPARE(view->clickcount, 2);
    QCOMPARE(window.spotcounter, 18);
    QCOMPARE(countTagged(*view, QStringLiteral("1")), 2);
    const burnfiles::Content two = burnfiles::readBurnFile(burnFile(2));
    const burnfiles::Content three = burnfiles::readBurnFile(burnFile(3));
    QCOMPARE(burnfiles::shotsIn(two), 1);
    QCOMPARE(burnfiles::shotsIn(three), 1);
    QVERIFY(three.value(QStringLiteral("annotations")).contains(QLatin1String("<laserPower>255</laserPower>")));
    QCOMPARE(three.value(QStringLiteral("power")), QStringLiteral("200.5"));

    // Apply Laser with pattern 4 starts file 4 with 16 spots per click, with
    // a half ring file 5 with 11; a pattern the view does not draw gives 0.
    view->pattern = 4;
    window.applyLaserOn();
    QCOMPARE(burnfiles::readBurnFile(burnFile(4)).value(QStringLiteral("burnspottally")), QStringLiteral("16"));
    view->pattern = 9;
    window.applyLaserOn();
    QCOMPARE(burnfiles::readBurnFile(burnFile(5)).value(QStringLiteral("burnspottally")), QStringLiteral("11"));
    view->pattern = 11;
    window.applyLaserOn();
    QCOMPARE(burnfiles::readBurnFile(burnFile(6)).value(QStringLiteral("burnspottally")), QStringLiteral("0"));
}

void tst_interact::freeDrawing()
{
    auto view = makeView(1);
    ViewWindowDouble window(view.get());
    view->burnfilecount = 1;
    window.applyLaserOn();
    window.penTool();
    QCOMPARE(view->interactionmode, 5);

    const QPoint start = view->mapFromScene(QPointF(50, 50));
    pointerMove(view->viewport(), start);
    // Only a move records where the last point was; the press leaves it.
    view->lastdrawx = start.x() - 3;
    view->lastdrawy = start.y() - 3;
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, start);
    QCOMPARE(QPoint(view->lastdrawx, view->lastdrawy), start - QPoint(3, 3));
    QGraphicsPathItem *drawing = view->currentpath;
    QVERIFY(drawing);
    dragTo(view->viewport(), start + QPoint(7, 0)); // exactly the step from the last point: no point
    QCOMPARE(drawing->path().elementCount(), 1);
    QCOMPARE(QPoint(view->lastdrawx, view->lastdrawy), start - QPoint(3, 3));
    dragTo(view->viewport(), start + QPoint(8, 0)); // beyond it: one point, which becomes the last
    QCOMPARE(drawing->path().elementCount(), 2);
    QCOMPARE(QPoint(view->lastdrawx, view->lastdrawy), start + QPoint(8, 0));
    dragTo(view->viewport(), start + QPoint(18, 10)); // exactly the step again: no point
    QCOMPARE(drawing->path().elementCount(), 2);
    dragTo(view->viewport(), start + QPoint(11, 40));
    const QPoint end = start + QPoint(-5, 40);
    dragTo(view->viewport(), end);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, end);

    QVERIFY(!view->currentpath);
    QCOMPARE(VexGraphicView::tagOf(drawing), QStringLiteral("FreeDrawItem"));
    QVERIFY(drawing->isSelected());
    QCOMPARE(drawing->data(1).toInt(), end.x());
    QCOMPARE(drawing->data(2).toInt(), end.y());
    QCOMPARE(QColor(drawing->data(3).toString()), QColor(Qt::black));
    QCOMPARE(QColor(drawing->data(4).toString()), QColor(0, 0, 0, 40));
    QCOMPARE(drawing->brush().color(), QColor(0, 0, 0, 40));
    QCOMPARE(view->freedrawcount, 1);
    QCOMPARE(window.burnsadded, 1.0);

    const burnfiles::Content content = burnfiles::readBurnFile(burnFile(2));
    const QString annotations = content.value(QStringLiteral("annotations"));
    QCOMPARE(annotations.count(QLatin1String("<FreeDrawItem>")), 1);
    QCOMPARE(burnfiles::shotsIn(content), 0); // no aiming beam while drawing
    QVERIFY(annotations.startsWith(
        QStringLiteral("<FreeDrawItem><currLaser>2</currLaser><currPattern>3</currPattern><currLens>5</currLens>"
                       "<currSpacing>0.375</currSpacing><laserPower>150</laserPower><currRadius>0</currRadius>"
                       "<repetitionrate>1</repetitionrate><imagedegree>0</imagedegree><opticdisc>0</opticdisc>"
                       "<clickpointx>%1</clickpointx><numspots>0</numspots><laserDiameter>100</laserDiameter>"
                       "<clickpointy>%2</clickpointy><exposure>100</exposure><spotMag>1</spotMag>"
                       "<keepme>1</keepme><pencol>%3</pencol><fillcol>%4</fillcol><stream>")
            .arg(end.x())
            .arg(end.y())
            .arg(drawing->data(3).toString(), drawing->data(4).toString())));
    // The stream is the drawing's outline in its own coordinates and reads back.
    const annotationxml::Parsed parsed = annotationxml::parse(burnfiles::storedAction(content));
    QVERIFY(parsed.ok);
    QCOMPARE(parsed.entries.size(), 1);
    const QPainterPath stored = parsed.entries[0].drawing.path;
    QCOMPARE(stored.elementCount(), drawing->shape().elementCount());
    QVERIFY(qAbs(stored.boundingRect().width() - drawing->shape().boundingRect().width()) < 1e-3);

    // A second drawing adds itself only: the first is in the file already.
    const QPoint second = view->mapFromScene(QPointF(200, 200));
    pointerMove(view->viewport(), second);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, second);
    dragTo(view->viewport(), second + QPoint(30, 30));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, second + QPoint(30, 30));
    const QString after = burnfiles::readBurnFile(burnFile(2)).value(QStringLiteral("annotations"));
    QCOMPARE(after.count(QLatin1String("<FreeDrawItem>")), 2);
    QVERIFY(after.startsWith(annotations));
}

void tst_interact::rightClickOnStandbyTakesTheLens()
{
    // Outside the ROP track a right click in laser mode changes nothing but
    // the remembered scroll position.
    auto view = makeView(4);
    ViewWindowDouble window(view.get());
    window.laserOn();
    view->laserstate = 1;
    click(*view, view->mapFromScene(QPointF(100, 100)), Qt::RightButton);
    QCOMPARE(view->interactionmode, 8);
    QVERIFY(window.lasersignals.isEmpty() || !window.lasersignals.contains(1));
    QCOMPARE(view->clickcount, 0);
}

void tst_interact::refusedIdsWriteNothing()
{
    // Ids become folder names: only plain decimal ones are used, and the
    // view never writes outside the working folder.
    auto view = makeView(4);
    ViewWindowDouble window(view.get());
    view->userid = QStringLiteral("../../evil");
    window.applyLaserOn();
    QVERIFY(view->burnfilename.isEmpty());
    click(*view, view->mapFromScene(QPointF(100, 100)));
    QCOMPARE(view->clickcount, 1);
    QVERIFY(QDir(qApp->property("userFilePath").toString()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/evil")));
    view->userid = QStringLiteral("1047");
    view->setAnnotationid(QStringLiteral("-1"));
    window.applyLaserOn();
    QVERIFY(view->burnfilename.isEmpty());
    QVERIFY(view->annotationFolder().isEmpty());
}

// Fovea and disc placed by centre, then the margin between them and the grid
// that it sizes.
void tst_interact::markersAndGrid_data()
{
    QTest::addColumn<QPointF>("fovea");    // centre of the cross
    QTest::addColumn<QPointF>("disc");     // centre of the disc
    QTest::addColumn<double>("diameter");  // disc diameter asked for
    QTest::addColumn<double>("yscale");    // vertical scale of the disc marker
    QTest::addColumn<double>("margin");

    // Outline 200 across (198 and the 2-pixel pen), centres 300 apart.
    QTest::newRow("horizontal") << QPointF(100, 200) << QPointF(400, 200) << 198.0 << 1.0 << 200.0;
    QTest::newRow("vertical") << QPointF(300, 100) << QPointF(300, 500) << 198.0 << 1.0 << 300.0;
    // 300 apart at 45 degrees, the disc 200 by 100: 300 - sqrt(5000 + 1250).
    QTest::newRow("diagonal ellipse") << QPointF(100, 100) << QPointF(100 + 300 / std::sqrt(2.0), 100 + 300 / std::sqrt(2.0))
                                      << 198.0 << 0.5 << 300 - std::sqrt(6250.0);
}

void tst_interact::markersAndGrid()
{
    QFETCH(QPointF, fovea);
    QFETCH(QPointF, disc);
    QFETCH(double, diameter);
    QFETCH(double, yscale);
    QFETCH(double, margin);

    auto view = makeView(7);
    view->addMarkup(QStringLiteral("fovea"), fovea.x(), fovea.y(), 50);
    // A first fovea is 50 across; its size is measured with the default pen.
    auto *cross = static_cast<QGraphicsPathItem *>(itemTagged(*view, QStringLiteral("fovea")));
    QCOMPARE(cross->path().boundingRect(), QRectF(0, 0, 50, 50));
    QVERIFY(view->foveawidth > 50 && view->foveawidth < 52);
    QCOMPARE(view->foveamarkerx, fovea.x() - 25);
    QVERIFY(!view->griddrawn);
    view->addMarkup(QStringLiteral("disc"), disc.x(), disc.y(), diameter);
    QVERIFY(view->griddrawn);
    QGraphicsItem *discItem = itemTagged(*view, QStringLiteral("disc"));
    QVERIFY(discItem->flags() & QGraphicsItem::ItemIsMovable); // calibration lets it be dragged
    QCOMPARE(view->discmarkerx, disc.x() - diameter / 2);
    // The calibration length runs between the markers' corners.
    QCOMPARE(view->calibrationlength, QLineF(view->foveamarkerx, view->foveamarkery, view->discmarkerx,
                                             view->discmarkery).length());

    // The margin is measured between the outlines' centres (position plus
    // half the scaled outline): put both markers so those are the centres
    // of the row, the disc scaled about its corner.
    QGraphicsItem *crossItem = itemTagged(*view, QStringLiteral("fovea"));
    const QRectF cr = crossItem->boundingRect();
    crossItem->setPos(fovea - QPointF(cr.width() / 2, cr.height() / 2));
    discItem->setTransform(QTransform::fromScale(1, yscale));
    const QRectF dr = discItem->boundingRect();
    discItem->setPos(disc - QPointF(dr.width() / 2, dr.height() * yscale / 2));
    view->removeGrid();
    view->drawGrid();
    QVERIFY(qAbs(view->getFoveaDiscMargin() - margin) < 1e-6);

    auto *grid = static_cast<QGraphicsPathItem *>(itemTagged(*view, QStringLiteral("grid")));
    QVERIFY(grid);
    QCOMPARE(countTagged(*view, QStringLiteral("grid")), 1);
    QCOMPARE(grid->pen().width(), 3);
    QCOMPARE(grid->opacity(), 0.5);
    const double a = margin;
    const double q = a / 12;
    // Starts of the sub-paths: three circles, four ticks, four spokes.
    QList<QPointF> starts;
    const QPainterPath path = grid->path();
    for (int i = 0; i < path.elementCount(); ++i)
        if (path.elementAt(i).isMoveTo())
            starts.append(QPointF(path.elementAt(i).x, path.elementAt(i).y));
    const double t = 13 * a / 12;
    const double d = t / std::sqrt(2.0);
    const QList<QPointF> expected = {{q + a / 6, q}, {q + a / 2, q}, {q + a, q}, {q, q - t}, {q, q + a},
                                     {q - t, q}, {q + a, q}, {q + d, q - d}, {q - d, q - d},
                                     {q - d, q + d}, {q + d, q + d}};
    QCOMPARE(starts.size(), expected.size());
    for (int i = 0; i < starts.size(); ++i)
        QVERIFY2(QLineF(starts[i], expected[i]).length() < 1e-6, qPrintable(QString::number(i)));
    // Centred on the recorded fovea marker.
    const QPointF centre = grid->mapToScene(QPointF(q, q));
    QVERIFY(QLineF(centre, QPointF(view->foveamarkerx + view->foveawidth / 2,
                                   view->foveamarkery + view->foveaheight / 2)).length() < 1e-6);

    // Placing a lesion name without an item still renews the grid; after the
    // markers are removed it draws none.
    QSignalSpy markup(view.get(), &VexGraphicView::notifyOfMarkup);
    view->addMarkup(QStringLiteral("HE"), 10, 10, 0);
    QCOMPARE(countTagged(*view, QStringLiteral("grid")), 1);
    view->addMarkup(QStringLiteral("HEPoint"), 300, 300, 0);
    auto *he = static_cast<QGraphicsEllipseItem *>(itemTagged(*view, QStringLiteral("HEPoint")));
    QCOMPARE(he->pen().color(), QColor(6, 211, 189));
    QCOMPARE(he->pos() + he->boundingRect().center(), QPointF(300, 300));
    QCOMPARE(markup.count(), 1);
    view->removeFoveaDiscGrid();
    view->addMarkup(QStringLiteral("HE"), 10, 10, 0);
    QCOMPARE(countTagged(*view, QStringLiteral("grid")), 0);
    QVERIFY(!view->foveaplaced && !view->discplaced && !view->griddrawn);
}

// The markers of a sample image, placed with the mouse as the treatment
// window's fovea and disc buttons do: the grid's outer circle reaches the
// disc margin.
void tst_interact::gridOnSampleImage()
{
    auto view = makeView(7);
    view->discwidth = discdiameter;
    const QPointF foveaCentre(foveax + foveadiameter / 2, foveay + foveadiameter / 2);
    const QPointF discCentre(discx + discdiameter / 2, discy + discdiameter / 2);

    view->markupkind = 9;
    view->interactionmode = 10;
    click(*view, view->mapFromScene(foveaCentre));
    view->markupkind = 10;
    click(*view, view->mapFromScene(discCentre));
    QVERIFY(view->foveaplaced && view->discplaced && view->griddrawn);

    auto *grid = static_cast<QGraphicsPathItem *>(itemTagged(*view, QStringLiteral("grid")));
    QGraphicsItem *discItem = itemTagged(*view, QStringLiteral("disc"));
    const double a = view->getFoveaDiscMargin();
    const QPointF gridCentre = grid->mapToScene(QPointF(a / 12, a / 12));
    const QPointF outlineCentre = discItem->pos() + QPointF(discItem->boundingRect().width() / 2,
                                                            discItem->boundingRect().height() / 2);
    // The pointer lands on whole view pixels: within a pixel of the asked centres.
    QVERIFY(QLineF(gridCentre, foveaCentre).length() < 1.5);
    // Within the pens' widths, since the markers are measured before their pens are set.
    const double reach = QLineF(gridCentre, outlineCentre).length() - discItem->boundingRect().width() / 2;
    QVERIFY2(qAbs(reach - a) < 1.5, qPrintable(QStringLiteral("%1 %2").arg(reach).arg(a)));
    QVERIFY(a > 0);
}

void tst_interact::discKeysAndDelete()
{
    auto view = makeView(7);
    view->markupkind = 10;
    view->addMarkup(QStringLiteral("disc"), 200, 150, 100);
    QCOMPARE(view->discwidth, 101.0);
    QTest::keyClick(view.get(), Qt::Key_Up);
    QGraphicsItem *disc = itemTagged(*view, QStringLiteral("disc"));
    // Twenty more across, centred where it was.
    QCOMPARE(static_cast<QGraphicsEllipseItem *>(disc)->rect().width(), 121.0);
    QVERIFY(QLineF(disc->pos() + QPointF(60.5, 60.5), QPointF(200, 150)).length() < 1.5);
    QTest::keyClick(view.get(), Qt::Key_Down);
    QCOMPARE(static_cast<QGraphicsEllipseItem *>(itemTagged(*view, QStringLiteral("disc")))->rect().width(), 102.0);
    QCOMPARE(countTagged(*view, QStringLiteral("disc")), 1);

    // With the disc placed, a press in marker mode only reaches the scene:
    // the disc is dragged by the way the pointer went.
    view->interactionmode = 10;
    disc = itemTagged(*view, QStringLiteral("disc"));
    const QPointF before = disc->pos();
    const QPoint grab = view->mapFromScene(QPointF(200, 150));
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, grab);
    dragTo(view->viewport(), grab + QPoint(30, 12));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, grab + QPoint(30, 12));
    QCOMPARE(disc->pos() - before, view->mapToScene(grab + QPoint(30, 12)) - view->mapToScene(grab));
    QCOMPARE(countTagged(*view, QStringLiteral("disc")), 1);

    // Delete while panning in calibration: selected planned burns go, the disc stays.
    view->setInteractionMode(1);
    view->previewLaser(1, 100, 100, 3);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    QCOMPARE(countTagged(*view, QStringLiteral("Preview")), 0);
    QCOMPARE(countTagged(*view, QStringLiteral("disc")), 1);

    // Up in another view mode does nothing.
    view->setViewmodeNumber(6);
    QTest::keyClick(view.get(), Qt::Key_Up);
    QCOMPARE(static_cast<QGraphicsEllipseItem *>(itemTagged(*view, QStringLiteral("disc")))->rect().width(), 102.0);
}

void tst_interact::ropLens()
{
    qApp->setProperty("DRROP", QStringLiteral("ROP"));
    // A field 950 across (measured 952 on the middle row), a horizontal gradient so columns can be told apart.
    QImage picture(1000, 700, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const double dx = x - 499.5, dy = y - 349.5;
            line[x] = dx * dx + dy * dy < 475.0 * 475.0 ? qRgb(x % 256, 100, 50) : qRgb(0, 0, 0);
        }
    }
    auto view = makeView(4);
    view->showImage(picture);
    QCOMPARE(view->sourcefieldwidth, 952);
    view->lensid = 16;
    view->ropmagnification = 0.5;
    view->setROPLens(1);
    QCOMPARE(view->lenswidth, 594.0); // 9 x 66
    QCOMPARE(view->interactionmode, 11);
    QCOMPARE(view->currzoom, 0.5);
    QVERIFY(view->roplensON);
    QCOMPARE(view->lensstate, 1);
    QVERIFY(view->lensitem);
    QCOMPARE(VexGraphicView::tagOf(view->lensitem), QStringLiteral("clipped"));
    QCOMPARE(view->lensitem->zValue(), 801.0);
    QCOMPARE(view->imageitem->opacity(), 0.0);
    // Cut around the scene's centre.
    QCOMPARE(view->lensitem->pos(), QPointF(203, 53));
    QCOMPARE(view->lensitem->pixmap().size(), QSize(594, 594));

    // Half beyond the left edge: the visible part shows columns from 0 at
    // their own place.
    view->redrawLens(100, 350);
    QCOMPARE(view->lensitem->pos(), QPointF(0, 53));
    const QImage cut = view->lensitem->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(cut.width(), 594 + 197);
    const QRgb atZero = reinterpret_cast<const quint32 *>(cut.constScanLine(297))[60];
    QCOMPARE(qAlpha(atZero), 255);
    QCOMPARE(atZero & 0xffffff, reinterpret_cast<const quint32 *>(picture.constScanLine(350))[60] & 0xffffff);
    QCOMPARE(qAlpha(reinterpret_cast<const quint32 *>(cut.constScanLine(0))[0]), 0); // outside the ellipse

    // Right clicks drop the lens and pick it up again.
    pointerMove(view->viewport(), view->mapFromScene(QPointF(500, 350)));
    QCOMPARE(view->lenscentre, view->mapToScene(view->mapFromScene(QPointF(500, 350))));
    click(*view, view->mapFromScene(QPointF(500, 350)), Qt::RightButton);
    QCOMPARE(view->lensviewmode, 2);
    QVERIFY(view->lensdropped);
    pointerMove(view->viewport(), view->mapFromScene(QPointF(520, 350)));
    QVERIFY(view->lensitem->toolTip().startsWith(QLatin1String("Use the right click")));
    click(*view, view->mapFromScene(QPointF(520, 350)), Qt::RightButton);
    QCOMPARE(view->lensviewmode, 1);
    QVERIFY(!view->lensdropped);

    // The laser fires only through the lens.
    ViewWindowDouble window(view.get());
    view->lensviewmode = 2;
    window.laserOn();
    const QPoint outside = view->mapFromScene(QPointF(60, 60));
    pointerMove(view->viewport(), outside);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, outside);
    QCOMPARE(view->clickcount, 0);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, outside);
    click(*view, view->mapFromScene(QPointF(500, 350)));
    QCOMPARE(view->clickcount, 1);

    // Stopping the lens view only zooms back and turns the picture again.
    view->setROPLens(0);
    QCOMPARE(view->currzoom, 1.0);
    qApp->setProperty("DRROP", QStringLiteral("DR"));
}

// A laser change stops the lens view: with no lens view started (a DR case
// without a lens) the picture stays as it is; after a start, the stop zooms
// back and turns the picture as before, once.
void tst_interact::lensViewStopUndoesOnlyItsStart()
{
    auto view = makeView(4);
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkRed);
    view->showImage(picture);
    view->lensid = 0;
    view->setZoom(0.8);
    const QTransform upright = view->transform();

    view->setROPLens(0);
    QCOMPARE(view->transform(), upright);
    QCOMPARE(view->currzoom, 0.8);

    view->lensid = 16; // an inverting lens
    view->ropmagnification = 2;
    view->setROPLens(1);
    QCOMPARE(view->currzoom, 2.0);
    QVERIFY(view->transform().m11() < 0 && view->transform().m22() < 0);
    view->setROPLens(0);
    QCOMPARE(view->currzoom, 1.0);
    // Shown as the inverting lens shows it, as fitting the picture does.
    QCOMPARE(view->transform().m11(), -1.0);
    QCOMPARE(view->transform().m22(), -1.0);
    // Stopped already: a second laser change changes nothing.
    const QTransform stopped = view->transform();
    view->setROPLens(0);
    QCOMPARE(view->transform(), stopped);
}

QTEST_MAIN(tst_interact)
#include "tst_interact.moc"
