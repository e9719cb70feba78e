#include "TestSupport.h"
#include "ViewWindowDouble.h"

#include "BurnBlurEffect.h"
#include "VexGraphicView.h"
#include "cryptofunctions.h"
#include "customLaser.h"
#include "dbclass.h"
#include "imagefilters.h"

#include <QBuffer>
#include <QFile>
#include <QGraphicsBlurEffect>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <ctime>

using namespace testsupport;

namespace {

QImage onePixel(QRgb rgb)
{
    QImage img(1, 1, QImage::Format_ARGB32);
    reinterpret_cast<quint32 *>(img.scanLine(0))[0] = rgb;
    return img;
}

QRgb pixelAt(const QImage &img, int x, int y)
{
    return reinterpret_cast<const quint32 *>(img.constScanLine(y))[x];
}

QString rgbText(QRgb p)
{
    return QStringLiteral("(%1,%2,%3,%4)").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p)).arg(qAlpha(p));
}

// Paints one burn item alone into a transparent image, without antialiasing.
QImage renderItem(customLaser &item, int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    item.paint(&p, nullptr, nullptr);
    return img;
}

// The filter formulas pixel by pixel, straight from their definitions, to
// hold the table and vector passes to.
int formulaClamp(double v)
{
    if (v > 255)
        return 255;
    if (v <= 0)
        return 0;
    return int(v);
}

QRgb formulaRedFree(QRgb p)
{
    const double grey = 0.85 * qGreen(p) + 0.21 * qBlue(p);
    const int v = grey > 255 ? 255 : grey > 0 ? int(grey) : 0;
    return qRgb(v, v, v);
}

QRgb formulaShown(QRgb p, const QString &shown)
{
    if (shown == QLatin1String("redfree"))
        return formulaRedFree(p);
    if (shown == QLatin1String("green"))
        return qRgb(0, qGreen(p), qBlue(p));
    return p | 0xff000000u;
}

QRgb formulaPreview(QRgb p, int b, int k)
{
    const double factor = k == 0 ? 1.0 : 259.0 * (k + 255.0) / (255.0 * (259.0 - k));
    const int s[3] = {qRed(p) + b, qGreen(p) + b, qBlue(p) + b};
    int out[3];
    for (int i = 0; i < 3; ++i) {
        if (s[0] > 5 && s[1] > 5 && s[2] > 5)
            out[i] = formulaClamp(factor * (std::min(s[i], 255) - 128) + 128);
        else
            out[i] = formulaClamp(s[i]);
    }
    return qRgb(out[0], out[1], out[2]);
}

QRgb formulaOffsets(QRgb p, int r, int g, int b)
{
    return qRgb(formulaClamp(qRed(p) + r), formulaClamp(qGreen(p) + g), formulaClamp(qBlue(p) + b));
}

QRgb formulaContrastBake(QRgb p, int k)
{
    if (k == 0)
        return p;
    const double factor = 259.0 * (k + 255.0) / (255.0 * (259.0 - k));
    auto c = [factor](int v) { return formulaClamp(factor * (v - 128) + 128); };
    return qRgb(c(qRed(p)), c(qGreen(p)), c(qBlue(p)));
}

// Every red and green value against many blues and some black, on a width
// that is no multiple of the vector passes' eight pixels.
QImage channelSweep()
{
    QImage img(259, 256, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        quint32 *line = reinterpret_cast<quint32 *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = (x % 37 == 0) ? qRgb(0, 0, 0) : qRgb(x & 0xff, y, (x * 7 + y * 13) & 0xff);
    }
    return img;
}

} // namespace

class tst_view : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void referenceQueries();
    void startValues();
    void filters_data();
    void filters();
    void passesMatchFormulas_data();
    void passesMatchFormulas();
    void resetsAndBakes();
    void fieldMeasurement();
    void encryptedImageLoads();
    void oversizedImageIsRefused_data();
    void oversizedImageIsRefused();
    void aimingBeamsMoveTogether();
    void zoomSteps();
    void fitAndMirror_data();
    void fitAndMirror();
    void fitTakesTheSettledLayout();
    void burnGeometry_data();
    void burnGeometry();
    void burnPaintStaysInBounds_data();
    void burnPaintStaysInBounds();
    void burnColours_data();
    void burnColours();
    void burnAlphaAndRepeats();
    void placementIntensity_data();
    void placementIntensity();
    void placementDiameter_data();
    void placementDiameter();
    void placementItems();
    void keptBlurMatchesPlainBlur_data();
    void keptBlurMatchesPlainBlur();
    void identicalBurnsShareBlur_data();
    void identicalBurnsShareBlur();
    void removalByTag();
    void offeredOperations();
    void tagListsFollowTheScene();
    void keptPictureMatchesPainting();
    void settledItemsKeepTheStackingOrder();
    void settledItemsFollowTheirGeometry();
    void deletingManySettledBurns();
    void burnsJoinTheKeptPictureWhereTheyLie();
    void storedBurnsAtOnePointSettleAsFastAsSpread();
    void itemsAreLookedUpWhereTheyLieAfterManySettled();

private:
    QTemporaryDir dir;
};

void tst_view::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QVERIFY(makeEmptyInstallation(dir.path()));
    publishTestSettings(dir.path());
    QVERIFY(dbclass::registerConnections());
    const char *const ref = "mainreferenceconnection";
    QVERIFY(execSql(ref, QStringLiteral("insert into images (imageid, imagename, discdiameter, machinebaseline, laserrangestart, "
                                        "laserrangemid, laserrangeend, laserstartrangevalue, lasermidrangevalue, laserendrangevalue, "
                                        "exposureRangeStart, exposureRangeMid, exposureRangeEnd, micropulsethreshold) "
                                        "values (57, 'disc.jpg', 150, NULL, 174.6, 200, 250, 100, 150, 200, 10, 20, 30, 5)")));
    QVERIFY(execSql(ref, QStringLiteral("insert into images (imageid, imagename) values (58, 'b.jpg')")));
    QVERIFY(execSql(ref, QStringLiteral("insert into images (imageid, imagename) values (59, 'c.jpg')")));
    QVERIFY(execSql(ref, QStringLiteral("insert into image_laser_power values (57, 2, 12.5)")));
    QVERIFY(execSql(ref, QStringLiteral("insert into lenses (id, title, imagemag, spotmag) values (13, 'Mainster', 0.95, 1.05)")));
}

void tst_view::referenceQueries()
{
    dbclass db;
    QCOMPARE(db.getimageranges(57), QStringLiteral("175,200,250,0,10,20,30,100,150,200"));
    QCOMPARE(db.getimageranges(999), QStringLiteral("125,175,225,0,1,1,1,125,175,225"));
    QCOMPARE(db.getimagevalue(57, QStringLiteral("imagename")), QStringLiteral("disc.jpg"));
    QCOMPARE(db.getimagevalue(57, QStringLiteral("discdiameter")), QStringLiteral("150"));
    QCOMPARE(db.getimagevalue(999, QStringLiteral("imagename")), QString());
    QCOMPARE(db.getimagevalue(57, QStringLiteral("nosuchcolumn")), QString());
    QCOMPARE(db.getimagevalue(57, QStringLiteral("imagename from images; --")), QString());
    QCOMPARE(db.getpowercalibrationvalue(57, 2), 12.5);
    QCOMPARE(db.getpowercalibrationvalue(57, 3), 0.0);
    QCOMPARE(db.getimagemag(13), 0.95);
    QCOMPARE(db.getimagemag(0), 0.0);
    QCOMPARE(db.getspotmag(13), 1.05);

    db.setmicropulsethreshold(35);
    const QVariant changed = queryValue("mainreferenceconnection", "select count(*) from images where micropulsethreshold = 35");
    QVERIFY(changed.isValid());
    QCOMPARE(changed.toInt(), 3);
    db.setmicropulsethreshold(5);
}

void tst_view::startValues()
{
    qApp->setProperty("DRROP", QStringLiteral("DR"));
    VexGraphicView view;
    QCOMPARE(view.imagewidth, -1.0);
    QCOMPARE(view.imageheight, -1.0);
    QCOMPARE(view.foveamarkerx, -10000001.0);
    QCOMPARE(view.discmarkery, -10000001.0);
    QCOMPARE(view.annotationid, QStringLiteral("-1"));
    QCOMPARE(view.viewmodetext, QStringLiteral("-1"));
    QCOMPARE(view.exambase, QStringLiteral("0"));
    QCOMPARE(view.micropulsevalue, 20);
    QCOMPARE(view.blueoffset, 0);
    QVERIFY(view.lensscene == nullptr);
    QVERIFY(view.hasMouseTracking());
    QCOMPARE(view.QGraphicsView::scene(), view.scene);
    QCOMPARE(view.scene->backgroundBrush().color(), QColor(Qt::black));

    view.setViewmode(QStringLiteral("4"));
    QCOMPARE(view.viewmode, 4);
    view.setViewmode(QStringLiteral("9"));
    QCOMPARE(view.viewmode, 4);
    QCOMPARE(view.viewmodetext, QStringLiteral("9"));

    view.setImageid(QStringLiteral("57"));
    view.loadPowerCalibration(2);
    QCOMPARE(view.powercalibration, 12.5);

    qApp->setProperty("DRROP", QStringLiteral("ROP"));
    VexGraphicView rop;
    QVERIFY(rop.isrop);
    QVERIFY(rop.lensscene != nullptr);
    qApp->setProperty("DRROP", QString());
}

// Each row: one pixel, an operation with its amounts, and the pixel on
// screen afterwards, computed by hand from the filter formulas.
void tst_view::filters_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QRgb>("input");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<QRgb>("expected");

    QTest::newRow("red-free saturates") << "redfree" << qRgb(10, 255, 255) << 0 << 0 << 0 << qRgb(255, 255, 255);
    QTest::newRow("red-free black") << "redfree" << qRgb(10, 0, 0) << 0 << 0 << 0 << qRgb(0, 0, 0);
    // 0.85 x 100 + 0.21 x 50 = 95.5
    QTest::newRow("red-free grey") << "redfree" << qRgb(200, 100, 50) << 0 << 0 << 0 << qRgb(95, 95, 95);
    QTest::newRow("green") << "green" << qRgb(200, 100, 50) << 0 << 0 << 0 << qRgb(0, 100, 50);
    QTest::newRow("preview red kept") << "bc" << qRgb(255, 0, 0) << 5 << 0 << 0 << qRgb(255, 5, 5);
    QTest::newRow("preview darker") << "bc" << qRgb(3, 100, 100) << -10 << 0 << 0 << qRgb(0, 90, 90);
    // factor 259 x 305 / (255 x 209) = 1.48222; sums 110, 160, 210
    QTest::newRow("preview contrast") << "bc" << qRgb(100, 150, 200) << 10 << 50 << 0 << qRgb(101, 175, 249);
    QTest::newRow("preview keeps black") << "bc" << qRgb(0, 0, 0) << 0 << 50 << 0 << qRgb(0, 0, 0);
    QTest::newRow("preview lower contrast") << "bc" << qRgb(100, 150, 200) << 0 << -60 << 0 << qRgb(110, 141, 172);
    // sums 10, 110, 60; grey 0.85 x 110 + 0.21 x 60 = 106.1
    QTest::newRow("preview then red-free") << "bc+redfree" << qRgb(0, 100, 50) << 10 << 0 << 0 << qRgb(106, 106, 106);
    QTest::newRow("colour balance") << "rgb" << qRgb(250, 10, 100) << 10 << -20 << 5 << qRgb(255, 0, 105);
    QTest::newRow("colour balance green") << "rgb+green" << qRgb(250, 10, 100) << 10 << 20 << 5 << qRgb(0, 30, 105);
    // bake +20 then contrast 30 (factor 1.26406): 120, 170, 220 -> 117.9, 181.1, 244.3
    QTest::newRow("bake b and c") << "bakebc" << qRgb(100, 150, 200) << 20 << 30 << 0 << qRgb(117, 181, 244);
    QTest::newRow("bake contrast on black") << "bakebc" << qRgb(0, 0, 0) << 0 << -100 << 0 << qRgb(71, 71, 71);
    QTest::newRow("bake colour") << "bakergb" << qRgb(250, 10, 100) << 10 << -20 << 0 << qRgb(255, 0, 100);
}

void tst_view::filters()
{
    QFETCH(QString, operation);
    QFETCH(QRgb, input);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(QRgb, expected);

    VexGraphicView view;
    view.showImage(onePixel(input));
    QImage shown;
    if (operation == QLatin1String("redfree")) {
        view.setRedFree();
        shown = view.outputimage;
    } else if (operation == QLatin1String("green")) {
        view.setGreen();
        shown = view.outputimage;
    } else if (operation.startsWith(QLatin1String("bc"))) {
        if (operation.endsWith(QLatin1String("redfree")))
            view.redfree = true;
        view.updateBrightnessContrastTemp(a, b);
        shown = view.outputimage;
    } else if (operation.startsWith(QLatin1String("rgb"))) {
        if (operation.endsWith(QLatin1String("green")))
            view.green = true;
        view.updateRedGreenBlue(a, b, c);
        shown = view.outputimage;
    } else if (operation == QLatin1String("bakebc")) {
        view.updateBrightnessContrastTemp(a, b);
        view.applyLastBrightnessContrast();
        QCOMPARE(view.brightness, 0);
        QCOMPARE(view.contrast, 0);
        view.refreshOutImage();
        shown = view.workingimage;
    } else if (operation == QLatin1String("bakergb")) {
        view.updateRedGreenBlue(a, b, c);
        view.applyLastRedGreenBlue();
        QCOMPARE(view.blueoffset, 0);
        shown = view.workingimage;
    }
    QCOMPARE(rgbText(pixelAt(shown, 0, 0)), rgbText(expected));
    // The picture on screen is the one computed.
    QCOMPARE(rgbText(view.imageitem->pixmap().toImage().pixel(0, 0)), rgbText(expected));
    QCOMPARE(rgbText(pixelAt(view.sourceimage, 0, 0)), rgbText(input));
}

// Each row: an operation with its amounts and the filter button that is on;
// every pixel of a sweep over the channel values must come out as the
// formulas give it, on screen too, with and without the vector passes.
void tst_view::passesMatchFormulas_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<QString>("shown");

    QTest::newRow("red-free button") << "redfree" << 0 << 0 << 0 << "redfree";
    QTest::newRow("green button") << "green" << 0 << 0 << 0 << "green";
    const struct { int b, k; } previews[] = {{0, 0},     {12, 40},   {-10, 50},    {5, -60},   {127, 100},
                                             {-127, -100}, {-127, 100}, {127, -100}, {300, 0},   {-300, 30},
                                             {3, 1},     {0, -1},    {-5, 99},     {64, 250},  {-64, -250}};
    for (const auto &p : previews) {
        for (const char *shown : {"colour", "redfree", "green"})
            QTest::addRow("preview b %d c %d, %s", p.b, p.k, shown) << "bc" << p.b << p.k << 0 << shown;
    }
    const struct { int r, g, b; } offsets[] = {{10, -5, 20}, {-127, 127, 0}, {300, -300, 1}, {0, 0, 0}};
    for (const auto &o : offsets) {
        for (const char *shown : {"colour", "redfree", "green"})
            QTest::addRow("balance %d %d %d, %s", o.r, o.g, o.b, shown) << "rgb" << o.r << o.g << o.b << shown;
    }
    QTest::newRow("bake b and c") << "bakebc" << 20 << 30 << 0 << "colour";
    QTest::newRow("bake darker, less contrast") << "bakebc" << -40 << -100 << 0 << "colour";
    QTest::newRow("bake beyond a byte") << "bakebc" << 300 << 0 << 0 << "colour";
    QTest::newRow("bake colour") << "bakergb" << 10 << -20 << 300 << "colour";
}

void tst_view::passesMatchFormulas()
{
    QFETCH(QString, operation);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(QString, shown);

    const QImage sweep = channelSweep();
    QImage expected(sweep.size(), QImage::Format_RGB32);
    for (int y = 0; y < sweep.height(); ++y) {
        for (int x = 0; x < sweep.width(); ++x) {
            const QRgb p = pixelAt(sweep, x, y);
            QRgb q = p;
            if (operation == QLatin1String("bc"))
                q = formulaPreview(p, a, b);
            else if (operation == QLatin1String("rgb") || operation == QLatin1String("bakergb"))
                q = formulaOffsets(p, a, b, c);
            else if (operation == QLatin1String("bakebc"))
                q = formulaContrastBake(formulaOffsets(p, a, a, a), b);
            reinterpret_cast<quint32 *>(expected.scanLine(y))[x] = formulaShown(q, shown);
        }
    }

    for (const bool vector : {true, false}) {
        imagefilters::setVectorPasses(vector);
        VexGraphicView view;
        view.showImage(sweep);
        // A first preview, so the pass below writes over an earlier picture.
        view.updateBrightnessContrastTemp(-7, 13);
        view.refreshOutImage();
        QImage result;
        if (operation == QLatin1String("redfree")) {
            view.setRedFree();
            result = view.outputimage;
        } else if (operation == QLatin1String("green")) {
            view.setGreen();
            result = view.outputimage;
        } else if (operation == QLatin1String("bc") || operation == QLatin1String("rgb")) {
            view.redfree = shown == QLatin1String("redfree");
            view.green = shown == QLatin1String("green");
            if (operation == QLatin1String("bc"))
                view.updateBrightnessContrastTemp(a, b);
            else
                view.updateRedGreenBlue(a, b, c);
            result = view.outputimage;
        } else if (operation == QLatin1String("bakebc")) {
            view.updateBrightnessContrastTemp(a, b);
            view.applyLastBrightnessContrast();
            result = view.workingimage;
        } else if (operation == QLatin1String("bakergb")) {
            view.updateRedGreenBlue(a, b, c);
            view.applyLastRedGreenBlue();
            result = view.workingimage;
        }
        imagefilters::setVectorPasses(true);
        const QString path = vector ? QStringLiteral("vector passes") : QStringLiteral("plain passes");
        QVERIFY2(result.convertToFormat(QImage::Format_RGB32) == expected, qPrintable(path));
        if (!operation.startsWith(QLatin1String("bake"))) {
            QVERIFY2(view.imageitem->pixmap().toImage().convertToFormat(QImage::Format_RGB32) == expected,
                     qPrintable(path + QStringLiteral(", on screen")));
        }
        // Previews and filters leave the baked and the source image alone.
        QVERIFY(view.sourceimage == sweep);
        if (!operation.startsWith(QLatin1String("bake")))
            QVERIFY(view.workingimage == sweep);
    }
}

void tst_view::resetsAndBakes()
{
    VexGraphicView view;
    view.showImage(onePixel(qRgb(100, 150, 200)));
    auto working = [&view] { return rgbText(pixelAt(view.workingimage, 0, 0)); };
    auto shown = [&view] { return rgbText(view.imageitem->pixmap().toImage().pixel(0, 0)); };

    // Cancel drops the preview and its amounts: a later OK bakes nothing.
    view.updateBrightnessContrastTemp(40, 0);
    view.cancelAdjustment();
    QCOMPARE(shown(), rgbText(qRgb(100, 150, 200)));
    QCOMPARE(view.brightness, 0);
    view.applyLastBrightnessContrast();
    QCOMPARE(working(), rgbText(qRgb(100, 150, 200)));

    // Reset on an untouched picture changes nothing.
    view.resetBAndC();
    view.applyLastBrightnessContrast();
    view.resetColour();
    view.applyLastRedGreenBlue();
    QCOMPARE(working(), rgbText(qRgb(100, 150, 200)));

    // Both kinds accepted; each Reset drops only its own kind, and a
    // cancelled Reset drops nothing.
    view.updateBrightnessContrastTemp(10, 0);
    view.applyLastBrightnessContrast();
    view.updateRedGreenBlue(20, 0, -5);
    view.applyLastRedGreenBlue();
    QCOMPARE(working(), rgbText(qRgb(130, 160, 205)));
    QCOMPARE(shown(), rgbText(qRgb(130, 160, 205)));
    view.resetColour();
    QCOMPARE(shown(), rgbText(qRgb(110, 160, 210)));
    view.cancelAdjustment();
    QCOMPARE(working(), rgbText(qRgb(130, 160, 205)));
    QCOMPARE(shown(), rgbText(qRgb(130, 160, 205)));
    view.resetBAndC();
    view.applyLastBrightnessContrast();
    QCOMPARE(working(), rgbText(qRgb(120, 150, 195)));
    QCOMPARE(rgbText(pixelAt(view.sourceimage, 0, 0)), rgbText(qRgb(100, 150, 200)));

    // Filter buttons work from the baked image; colour shows it again.
    view.setRedFree();
    QVERIFY(view.redfree);
    view.setColour();
    QVERIFY(!view.redfree && !view.green);
    QCOMPARE(shown(), rgbText(qRgb(120, 150, 195)));

    // A new image starts with nothing accepted.
    view.showImage(onePixel(qRgb(1, 2, 3)));
    view.resetBAndC();
    view.applyLastBrightnessContrast();
    QCOMPARE(working(), rgbText(qRgb(1, 2, 3)));
}

void tst_view::fieldMeasurement()
{
    // 40 x 20 picture: columns 0..4 and 35..39 and rows 0..2 black, the rest grey.
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(qRgb(90, 60, 30));
    for (int y = 0; y < 20; ++y) {
        quint32 *line = reinterpret_cast<quint32 *>(img.scanLine(y));
        for (int x = 0; x < 40; ++x)
            if (x < 5 || x >= 35 || y < 3)
                line[x] = qRgb(0, 0, 0);
    }
    VexGraphicView view;
    view.showImage(img);
    QCOMPARE(view.fieldwidth, 40 - 2 * 4);
    QCOMPARE(view.sourcefieldwidth, 32);
    QCOMPARE(view.fieldheight, 20 - 2 * 2);

    QImage plain(30, 10, QImage::Format_RGB32);
    plain.fill(qRgb(1, 0, 0));
    view.showImage(plain);
    QCOMPARE(view.fieldwidth, 28);
    QCOMPARE(view.fieldheight, 8);
    QCOMPARE(view.imagewidth, 30.0);
}

void tst_view::encryptedImageLoads()
{
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(qRgb(10, 20, 30));
    reinterpret_cast<quint32 *>(img.scanLine(1))[2] = qRgb(200, 100, 0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(img.save(&buffer, "PNG"));
    bool ok = false;
    const QByteArray cipher = encryptimagedata(png, &ok);
    QVERIFY(ok);
    QFile f(dir.path() + QStringLiteral("/resourceimages/case1.nse"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(cipher);
    f.close();

    VexGraphicView view;
    QVERIFY(view.loadImageFile(dir.path() + QStringLiteral("/resourceimages/case1.jpg")));
    QCOMPARE(view.imagewidth, 3.0);
    QCOMPARE(rgbText(pixelAt(view.sourceimage, 2, 1)), rgbText(qRgb(200, 100, 0)));
    // Nothing plain is written beside the encrypted file.
    QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/resourceimages/case1.jpg")));
    QVERIFY(!view.loadImageFile(dir.path() + QStringLiteral("/resourceimages/missing.jpg")));
    QCOMPARE(view.imagewidth, 3.0);
}

void tst_view::oversizedImageIsRefused_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("opens");
    QTest::newRow("30000 x 30000") << 30000 << 30000 << false;
    QTest::newRow("12000 x 9000") << 12000 << 9000 << false;
    QTest::newRow("as written") << 0 << 0 << true;
}

// A small file may declare a picture of many gigabytes: the declared size is
// checked before anything is decoded, and a picture over the limit is not
// opened (the opening then shows its image-problem message).
void tst_view::oversizedImageIsRefused()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, opens);
    QImage img(16, 8, QImage::Format_RGB32);
    img.fill(qRgb(120, 60, 30));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(img.save(&buffer, "JPG"));
    if (width > 0) {
        // The frame header (SOF0): length, precision, then height and width.
        const int sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
        QVERIFY(sof > 0);
        jpeg[sof + 5] = char(height >> 8);
        jpeg[sof + 6] = char(height & 0xff);
        jpeg[sof + 7] = char(width >> 8);
        jpeg[sof + 8] = char(width & 0xff);
    }
    QVERIFY(jpeg.size() < 1000);
    bool ok = false;
    const QByteArray cipher = encryptimagedata(jpeg, &ok);
    QVERIFY(ok);
    QFile f(dir.path() + QStringLiteral("/resourceimages/declared.nse"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(cipher);
    f.close();

    VexGraphicView view;
    QCOMPARE(view.loadImageFile(dir.path() + QStringLiteral("/resourceimages/declared.jpg")), opens);
    QCOMPARE(view.imagewidth, opens ? 16.0 : -1.0);
    QVERIFY(view.sourceimage.sizeInBytes() < 1024 * 1024);
}

// Every aiming beam moves with the pointer, burns stay, and a beam that is
// gone (removed by the view, or deleted by whoever placed it) is not touched.
void tst_view::aimingBeamsMoveTogether()
{
    VexGraphicView view;
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::darkRed);
    view.showImage(img);
    view.conversionrate = 1;
    view.pattern = 1;
    view.spotsize = 10;
    view.spotmag = 1;
    view.applyLaser(0, 50, 50);
    customLaser *beam = view.currentlaser;
    view.applyLaser(3, 60, 60);
    customLaser *micropulseBeam = view.currentlaser;
    view.applyLaser(1, 70, 70);
    customLaser *burn = view.currentlaser;
    const QPointF burnAt = burn->pos();

    view.moveAimingBeam(5, 6);
    QCOMPARE(beam->pos(), QPointF(5, 6));
    QCOMPARE(micropulseBeam->pos(), QPointF(5, 6));
    QCOMPARE(burn->pos(), burnAt);

    view.scene->removeItem(micropulseBeam);
    delete micropulseBeam;
    view.moveAimingBeam(7, 8);
    QCOMPARE(beam->pos(), QPointF(7, 8));

    view.removeAimingBeam();
    view.moveAimingBeam(9, 9);
    QCOMPARE(beam->pos(), QPointF(7, 8));
    QCOMPARE(burn->pos(), burnAt);
}

void tst_view::zoomSteps()
{
    VexGraphicView view;
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::gray);
    view.showImage(img);

    view.setZoomStep(true, 0.2);
    for (int i = 0; i < 40; ++i)
        view.stepZoom();
    QVERIFY(qAbs(view.currzoom - 9) < 1e-6);
    const QTransform atMax = view.transform();
    view.stepZoom();
    QCOMPARE(view.transform(), atMax);

    view.setZoom(1);
    view.setZoomStep(false, 0.2);
    for (int i = 0; i < 4; ++i)
        view.stepZoom();
    QVERIFY(qAbs(view.transform().m11() - 0.2) < 1e-6);
    // The next step out would reach 0: it stops at the smallest scale.
    for (int i = 0; i < 5; ++i) {
        view.stepZoom();
        QVERIFY(view.transform().m11() >= 0.1 - 1e-9);
        QVERIFY(view.transform().m22() >= 0.1 - 1e-9);
    }
    QVERIFY(qAbs(view.currzoom - 0.1) < 1e-9);
    view.setZoomStep(true, 0.2);
    view.stepZoom();
    QVERIFY(qAbs(view.transform().m11() - 0.3) < 1e-9);

    // A step larger than the scale never turns it negative.
    view.setZoom(0.35);
    view.setZoomStep(false, 0.2);
    view.stepZoom();
    view.stepZoom();
    QVERIFY(view.transform().m11() > 0);

    // Mirrored pictures stay mirrored while zooming.
    view.setZoom(1);
    view.setMirrored();
    QCOMPARE(view.mirrored, 1);
    QVERIFY(view.transform().m11() < 0 && view.transform().m22() < 0);
    view.setZoomStep(true, 0.2);
    view.stepZoom();
    QVERIFY(qAbs(view.transform().m11() + 1.2) < 1e-9);
    view.setZoomStep(false, 0.2);
    view.stepZoom();
    view.stepZoom();
    QVERIFY(qAbs(view.transform().m22() + 0.8) < 1e-9);
    view.clearMirrored();
    QVERIFY(view.transform().m11() > 0 && view.transform().m22() > 0);
    QCOMPARE(view.mirrored, 0);
}

void tst_view::fitAndMirror_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("lens");
    QTest::addColumn<bool>("ignore");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("mirrored");

    QTest::newRow("wide") << 1000 << 500 << 0 << false << 0.8 << false;
    QTest::newRow("tall") << 500 << 1000 << 0 << false << 0.6 << false;
    QTest::newRow("lens 13 upright") << 1000 << 500 << 13 << false << 0.8 << false;
    QTest::newRow("lens 12 mirrored") << 1000 << 500 << 12 << false << 0.8 << true;
    QTest::newRow("lens 101 upright") << 1000 << 500 << 101 << false << 0.8 << false;
    QTest::newRow("ignores calibration") << 1000 << 500 << 12 << true << 0.8 << false;
}

void tst_view::fitAndMirror()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, lens);
    QFETCH(bool, ignore);
    QFETCH(double, scale);
    QFETCH(bool, mirrored);

    VexGraphicView view;
    view.resize(800, 600);
    view.fitImageInWindow(); // no picture yet: nothing happens
    QCOMPARE(view.transform(), QTransform());

    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkRed);
    view.showImage(img);
    view.lensid = lens;
    view.ignorecalibration = ignore;
    view.fitImageInWindow();
    QCOMPARE(view.currzoom, scale);
    QCOMPARE(qAbs(view.transform().m11()), scale);
    QCOMPARE(qAbs(view.transform().m22()), scale);
    QCOMPARE(view.transform().m11() < 0, mirrored);
    QCOMPARE(view.transform().m22() < 0, mirrored);

    view.setOriginalScale();
    QCOMPARE(view.currzoom, 1.0);
    QCOMPARE(view.transform().m11(), mirrored ? -1.0 : 1.0);
    QCOMPARE(view.transform().m22(), mirrored ? -1.0 : 1.0);
}

// A fit asked for while the window's layout still has a pass queued (a
// panel beside the view has just grown, as a window's panels do after its
// first show) fits the view at the size that pass gives it, not the one
// before.
void tst_view::fitTakesTheSettledLayout()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *panel = new QLabel(QStringLiteral("panel"));
    auto *view = new VexGraphicView;
    layout->addWidget(panel);
    layout->addWidget(view, 1);
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, patienceMs()));
    QImage img(400, 1000, QImage::Format_RGB32); // tall: the height decides
    img.fill(Qt::darkRed);
    view->showImage(img);

    panel->setText(QStringLiteral("a panel\nthat has\ngrown\nby\nmany\nlines"));
    view->fitImageInWindow(); // the grown panel's layout pass is still queued
    const double atOnce = view->currzoom;
    QCoreApplication::processEvents();
    view->fitImageInWindow();
    QCOMPARE(atOnce, view->currzoom);
    QCOMPARE(view->currzoom, view->height() / 1000.0);
}

void tst_view::burnGeometry_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<double>("diameter");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<double>("radius");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<QList<QPoint>>("filled");
    QTest::addColumn<QList<QPoint>>("empty");

    QTest::newRow("single") << 1 << 12.9 << 0.0 << 0.0 << QSizeF(12, 12) << QList<QPoint>{{6, 6}} << QList<QPoint>{};
    QTest::newRow("3x3") << 3 << 10.0 << 0.5 << 0.0 << QSizeF(40, 40)
                         << QList<QPoint>{{5, 5}, {20, 5}, {35, 35}} << QList<QPoint>{{12, 5}, {5, 12}};
    QTest::newRow("7x7") << 7 << 6.0 << 1.0 << 0.0 << QSizeF(78, 78)
                         << QList<QPoint>{{3, 3}, {75, 75}} << QList<QPoint>{{9, 3}};
    QTest::newRow("10x10") << 10 << 4.0 << 1.0 << 0.0 << QSizeF(76, 76)
                           << QList<QPoint>{{74, 74}, {2, 2}} << QList<QPoint>{{6, 2}};
    // Rings of radius 120, 70 and 20 around (123, 123): angle 0 spots at
    // x = 240, 190, 140; angle 90 of the outer ring at y = 240.
    QTest::newRow("three rings") << 8 << 6.0 << 0.0 << 120.0 << QSizeF(246, 246)
                                 << QList<QPoint>{{243, 123}, {193, 123}, {143, 123}, {123, 243}, {3, 123}}
                                 << QList<QPoint>{{123, 123}};
    // Upper half ring from the left end over the top to the right end.
    QTest::newRow("half ring") << 9 << 10.0 << 0.0 << 100.0 << QSizeF(210, 105)
                               << QList<QPoint>{{5, 104}, {105, 5}, {204, 104}} << QList<QPoint>{{105, 104}};
    QTest::newRow("three half rings") << 16 << 10.0 << 0.0 << 100.0 << QSizeF(210, 105)
                                      << QList<QPoint>{{105, 5}, {105, 55}, {105, 104}} << QList<QPoint>{{105, 30}};
    QTest::newRow("unknown pattern") << 11 << 10.0 << 0.0 << 0.0 << QSizeF(10, 10)
                                     << QList<QPoint>{} << QList<QPoint>{{5, 5}};
}

void tst_view::burnGeometry()
{
    QFETCH(int, pattern);
    QFETCH(double, diameter);
    QFETCH(double, spacing);
    QFETCH(double, radius);
    QFETCH(QSizeF, size);
    QFETCH(QList<QPoint>, filled);
    QFETCH(QList<QPoint>, empty);

    customLaser item;
    item.setLaserMode(1);
    item.setPattern(pattern);
    item.setValue(QStringLiteral("Diameter"), diameter);
    item.setValue(QStringLiteral("Spacing"), spacing);
    item.setValue(QStringLiteral("Radius"), radius);
    item.setValue(QStringLiteral("NumSpots"), 20);
    item.setValue(QStringLiteral("Power"), 255);
    item.setValue(QStringLiteral("diameter"), 99); // wrong case: ignored
    QCOMPARE(item.patternRect(), QRectF(QPointF(0, 0), size));
    QVERIFY(item.boundingRect().contains(item.patternRect()));
    const QImage img = renderItem(item, 260, 260);
    for (const QPoint &p : filled)
        QVERIFY2(qAlpha(pixelAt(img, p.x(), p.y())) == 255, qPrintable(QStringLiteral("spot missing at %1,%2").arg(p.x()).arg(p.y())));
    for (const QPoint &p : empty)
        QVERIFY2(qAlpha(pixelAt(img, p.x(), p.y())) == 0, qPrintable(QStringLiteral("paint at %1,%2").arg(p.x()).arg(p.y())));
}

void tst_view::burnPaintStaysInBounds_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<double>("radius");
    // Rings of radius 0, -50 and -100 around the aimed point, and half rings
    // whose end spots hang below the centre line.
    QTest::newRow("three rings radius 0") << 8 << 0.0;
    QTest::newRow("three rings radius 30") << 8 << 30.0;
    QTest::newRow("three half rings radius 0") << 16 << 0.0;
    QTest::newRow("half ring radius 100") << 9 << 100.0;
    QTest::newRow("3x3 grid") << 3 << 0.0;
}

// What an item paints lies inside its bounding rectangle: paint outside it
// is neither repainted nor erased (an aiming beam left its rings on the
// screen), and the burn blur, cut to it, showed less than a reload does.
void tst_view::burnPaintStaysInBounds()
{
    QFETCH(int, pattern);
    QFETCH(double, radius);
    customLaser item;
    item.setLaserMode(0);
    item.setPattern(pattern);
    item.setValue(QStringLiteral("Diameter"), 8);
    item.setValue(QStringLiteral("Spacing"), 0.5);
    item.setValue(QStringLiteral("Radius"), radius);
    item.setValue(QStringLiteral("NumSpots"), 20);
    item.setValue(QStringLiteral("Power"), 255);
    const int margin = 200;
    QImage img(2 * margin + 400, 2 * margin + 400, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.translate(margin, margin);
        item.paint(&p, nullptr, nullptr);
    }
    QRect painted;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(line[x]) != 0)
                painted |= QRect(x - margin, y - margin, 1, 1);
    }
    QVERIFY(!painted.isEmpty());
    const QRectF bounds = item.boundingRect().adjusted(-1, -1, 1, 1); // pen width
    QVERIFY2(bounds.contains(QRectF(painted)),
             qPrintable(QStringLiteral("painted %1,%2 %3x%4 outside %5,%6 %7x%8")
                            .arg(painted.x()).arg(painted.y()).arg(painted.width()).arg(painted.height())
                            .arg(bounds.x()).arg(bounds.y()).arg(bounds.width()).arg(bounds.height())));
}

void tst_view::burnColours_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QRgb>("fill");
    QTest::addColumn<QRgb>("outline"); // 0: no outline drawn

    QTest::newRow("aiming beam") << 0 << qRgb(255, 0, 0) << qRgb(237, 79, 2);
    QTest::newRow("burn") << 1 << qRgb(255, 255, 200) << QRgb(0);
    QTest::newRow("micropulse preview") << 2 << qRgb(255, 255, 200) << qRgb(0, 255, 0);
    QTest::newRow("micropulse aiming") << 3 << qRgb(255, 0, 0) << qRgb(0, 255, 0);
    QTest::newRow("second micropulse aiming") << 4 << qRgb(255, 255, 200) << qRgb(0, 0, 255);
    QTest::newRow("second micropulse burn") << 5 << qRgb(255, 255, 200) << QRgb(0);
    QTest::newRow("drawn like 4") << 6 << qRgb(255, 255, 200) << qRgb(0, 0, 255);
}

void tst_view::burnColours()
{
    QFETCH(int, mode);
    QFETCH(QRgb, fill);
    QFETCH(QRgb, outline);

    customLaser item;
    item.setLaserMode(mode);
    item.setPattern(1);
    item.setValue(QStringLiteral("Diameter"), 41);
    item.setValue(QStringLiteral("Power"), 255);
    const QImage img = renderItem(item, 50, 50);
    QCOMPARE(rgbText(pixelAt(img, 20, 20)), rgbText(fill));
    // Look along the middle row for the outline at the left edge.
    bool found = false;
    for (int x = 0; x < 4; ++x)
        if (outline && pixelAt(img, x, 20) == outline)
            found = true;
    QCOMPARE(found, outline != 0);
    if (!outline)
        QCOMPARE(rgbText(pixelAt(img, 1, 20)), rgbText(fill));

    if (mode != 0)
        return;
    // Outside the known modes the item's own colour fills.
    customLaser other;
    other.setLaserMode(7);
    other.setPattern(1);
    other.setColour(QColor(10, 20, 30));
    other.setValue(QStringLiteral("Diameter"), 41);
    other.setValue(QStringLiteral("Power"), 255);
    QPainter probe;
    QImage o(50, 50, QImage::Format_ARGB32);
    o.fill(Qt::transparent);
    probe.begin(&o);
    probe.setPen(Qt::NoPen);
    other.paint(&probe, nullptr, nullptr);
    probe.end();
    QCOMPARE(rgbText(pixelAt(o, 20, 20)), rgbText(qRgb(10, 20, 30)));
}

void tst_view::burnAlphaAndRepeats()
{
    struct Case { double power; double repetition; int alpha; double powerAfter; };
    // Repaints of a translucent spot build up: 1 - (1 - a)^n.
    const Case cases[] = {
        {300, -2, 255, 255},    // clamped, one paint
        {-5, -2, 0, 0},         // clamped to transparent
        {100.9, -2, 100, 100.9}, // alpha is the integer part
        {100, 0, 161, 100},     // repetition count 1: painted twice
        {100, 2, 220, 100},     // count 3: four times
    };
    for (const Case &c : cases) {
        customLaser item;
        item.setLaserMode(1);
        item.setPattern(1);
        item.setValue(QStringLiteral("Diameter"), 20);
        item.setValue(QStringLiteral("Power"), c.power);
        item.setValue(QStringLiteral("repetitionRate"), c.repetition);
        const QImage img = renderItem(item, 20, 20);
        QVERIFY2(qAbs(qAlpha(pixelAt(img, 10, 10)) - c.alpha) <= 1,
                 qPrintable(QStringLiteral("power %1 rep %2 alpha %3").arg(c.power).arg(c.repetition).arg(qAlpha(pixelAt(img, 10, 10)))));
        QCOMPARE(item.powerValue(), c.powerAfter);
    }
}

void tst_view::placementIntensity_data()
{
    QTest::addColumn<QString>("placement");
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("power");
    QTest::addColumn<double>("exposure");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("viewmode");
    QTest::addColumn<double>("expected");

    // calibration 0, image range 100..200: (P + 40 - 100) x 255 / 180 + trunc(exposure)
    QTest::newRow("burn") << "apply" << 1 << 150.0 << 0.2 << 20 << 4 << 127.5;
    QTest::newRow("burn with exposure") << "apply" << 1 << 150.0 << 1.5 << 20 << 4 << 128.5;
    QTest::newRow("too weak") << "apply" << 1 << 50.0 << 0.0 << 20 << 4 << 0.0;
    QTest::newRow("too strong") << "apply" << 1 << 300.0 << 0.0 << 20 << 4 << 255.0;
    QTest::newRow("aiming beam") << "apply" << 0 << 50.0 << 0.0 << 20 << 4 << 255.0;
    QTest::newRow("micropulse burn") << "apply" << 5 << 3000.0 << 0.2 << 20 << 4 << 127.5;
    QTest::newRow("threshold 0 unscaled") << "apply" << 5 << 150.0 << 0.2 << 0 << 4 << 127.5;
    QTest::newRow("micropulse aiming") << "apply" << 4 << 3000.0 << 0.2 << 20 << 4 << 127.5;
    QTest::newRow("preview") << "preview" << 1 << 150.0 << 0.2 << 20 << 1 << 127.5;
    QTest::newRow("preview micropulse") << "preview" << 5 << 3000.0 << 0.2 << 20 << 1 << 127.5;
    QTest::newRow("preview aiming") << "preview" << 0 << 150.0 << 0.2 << 20 << 7 << 255.0;
    // Calibration: default range 60..220 set below, (150 + 40 - 60) x 255 / 240
    QTest::newRow("calibration preview") << "preview" << 1 << 150.0 << 0.2 << 20 << 7 << 138.125;
    QTest::newRow("reloaded") << "preloaded" << 1 << 77.7 << 0.0 << 20 << 4 << 77.7;
    QTest::newRow("reloaded aiming") << "preloaded" << 0 << 77.7 << 0.0 << 20 << 4 << 255.0;
}

void tst_view::placementIntensity()
{
    QFETCH(QString, placement);
    QFETCH(int, mode);
    QFETCH(double, power);
    QFETCH(double, exposure);
    QFETCH(int, threshold);
    QFETCH(int, viewmode);
    QFETCH(double, expected);

    VexGraphicView view;
    view.laserstartrangevalue = 100;
    view.laserendrangevalue = 200;
    view.defaultrangestart = 60;
    view.defaultrangeend = 220;
    view.power = power;
    view.exposure = exposure;
    view.micropulsevalue = threshold;
    view.viewmode = viewmode;
    view.pattern = 1;
    view.spotsize = 100;
    view.conversionrate = 0.1;
    if (placement == QLatin1String("apply"))
        view.applyLaser(mode, 50, 50);
    else if (placement == QLatin1String("preview"))
        view.previewLaser(mode, 50, 50, 1);
    else
        view.loadPreloadedLaser(exposure, mode, 50, 50, 0, 1, 0, 100, 1, 1, 0, power, 0, 0.1);
    QVERIFY(view.currentlaser);
    QCOMPARE(view.currentlaser->powerValue(), expected);
}

void tst_view::placementDiameter_data()
{
    QTest::addColumn<QString>("placement");
    QTest::addColumn<int>("lens");
    QTest::addColumn<double>("spotsize");
    QTest::addColumn<double>("conversion");
    QTest::addColumn<int>("diameter");

    QTest::newRow("lens 13 table") << "apply" << 13 << 300.0 << 0.5 << 100;
    QTest::newRow("lens 13 off table") << "apply" << 13 << 175.0 << 0.5 << 87;
    QTest::newRow("lens 13 500") << "preview" << 13 << 500.0 << 0.5 << 150;
    QTest::newRow("lens 12") << "apply" << 12 << 300.0 << 0.5 << 150;
    QTest::newRow("no conversion yet") << "apply" << 12 << 200.0 << 0.0 << 200;
    // 200 maps to 150, times the stored magnification 1.5 and the view rate 0.5
    QTest::newRow("reloaded lens 13") << "preloaded" << 13 << 200.0 << 0.5 << 112;
}

void tst_view::placementDiameter()
{
    QFETCH(QString, placement);
    QFETCH(int, lens);
    QFETCH(double, spotsize);
    QFETCH(double, conversion);
    QFETCH(int, diameter);

    VexGraphicView view;
    view.lensid = lens;
    view.spotsize = spotsize;
    view.conversionrate = conversion;
    view.pattern = 1;
    view.spotmag = 1;
    if (placement == QLatin1String("apply"))
        view.applyLaser(1, 300, 200);
    else if (placement == QLatin1String("preview"))
        view.previewLaser(1, 300, 200, 1);
    else // stored spot size, stored magnification 1.5, stored lens
        view.loadPreloadedLaser(0, 1, 300, 200, 0, 1, lens, spotsize, 1.5, 1, 0, 100, 0, 9);
    QCOMPARE(view.currentlaser->diameter(), diameter);
    // Centred on the aimed point.
    const QRectF r = view.currentlaser->sceneBoundingRect();
    QCOMPARE(r.center(), QPointF(300, 200));
    if (conversion == 0)
        QCOMPARE(view.conversionrate, 1.0);
}

void tst_view::placementItems()
{
    VexGraphicView view;
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::darkRed);
    view.showImage(img);
    view.pattern = 2;
    view.spotsize = 10;
    view.conversionrate = 1;
    view.spacing = 1;
    view.lensid = 12;
    view.power = 150;
    view.radius = 40;
    view.exposure = 20;
    view.repetitionrate = 3;
    view.currzoom = 1.5;

    // A 2 x 2 grid of 10 with spacing 1 is a square of 30 centred on the point.
    view.applyLaser(1, 100, 100);
    customLaser *burn = view.currentlaser;
    QCOMPARE(burn->pos(), QPointF(85, 85));
    QCOMPARE(burn->boundingRect().size(), QSizeF(30, 30));
    QCOMPARE(burn->data(0), QVariant(1));
    QCOMPARE(burn->zValue(), 900.0);
    QVERIFY(qobject_cast<QGraphicsBlurEffect *>(burn->graphicsEffect()));
    QCOMPARE(qobject_cast<QGraphicsBlurEffect *>(burn->graphicsEffect())->blurRadius(), 3.0);
    QVERIFY(!(burn->flags() & QGraphicsItem::ItemIsSelectable));
    QCOMPARE(burn->data(1).type(), QVariant::Int);
    QCOMPARE(burn->data(1).toInt(), 2);
    QCOMPARE(burn->data(5), QVariant(40));
    QCOMPARE(burn->data(6).toDouble(), 1.5);
    QCOMPARE(burn->data(11).toDouble(), 100.0);
    QCOMPARE(burn->data(12).type(), QVariant::Double);
    QCOMPARE(burn->data(13).toDouble(), 10.0);
    QCOMPARE(burn->data(16).toDouble(), 20.0);
    QCOMPARE(burn->ringRadius(), 40.0);
    QCOMPARE(burn->repetitionCount(), 4);

    // The window's own aiming beam off the picture leaves the scene size alone.
    ViewWindowDouble window(&view);
    window.placeAimingBeam();
    QCOMPARE(view.scene->sceneRect(), QRectF(0, 0, 400, 300));
    customLaser *beam = view.currentlaser;
    QCOMPARE(beam->data(0), QVariant(0));
    QVERIFY(beam->isSelected());
    QVERIFY(beam->acceptHoverEvents());
    QVERIFY(!beam->graphicsEffect());
    emit view.notifyLaser(1);
    QCOMPARE(view.laserstate, 3);

    view.previewLaser(2, 200, 150, 2);
    customLaser *hidden = view.currentlaser;
    QCOMPARE(hidden->data(0).toString(), QStringLiteral("Preview"));
    QCOMPARE(hidden->opacity(), 0.0);
    QCOMPARE(hidden->zValue(), 801.0);
    QCOMPARE(hidden->data(12).type(), QVariant::Int);
    QVERIFY(hidden->isSelected());

    // Reloaded: radius = stored radius x the view's rate, whatever the zoom
    // was when it was fired (2 here), as the shot itself was drawn.
    view.conversionrate = 0.5;
    view.loadPreloadedLaser(10, 2, 50, 50, 0, 8, 12, 100, 1, 2, 0, 100, 100, 0.7);
    customLaser *reloaded = view.currentlaser;
    QCOMPARE(reloaded->ringRadius(), 50.0);
    QCOMPARE(reloaded->data(6).toDouble(), 2.0);
    QCOMPARE(reloaded->data(0).toString(), QStringLiteral("Preloaded"));
    QVERIFY(!reloaded->graphicsEffect()); // mode 2 has no blur
    QCOMPARE(reloaded->data(8), QVariant(1));
    QCOMPARE(reloaded->data(7).toDouble(), 0.7);
}

void tst_view::keptBlurMatchesPlainBlur_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("mirror");
    QTest::newRow("grid at 1") << 3 << 1.0 << false;
    QTest::newRow("grid at 0.5 mirrored") << 3 << 0.5 << true;
    QTest::newRow("half rings at 1.5") << 16 << 1.5 << false;
    QTest::newRow("half rings mirrored") << 16 << 0.8 << true;
}

// A burn's kept blurred picture looks like a fresh blur at any zoom and
// mirroring, and covers the spots that reach beyond the bounding rectangle.
void tst_view::keptBlurMatchesPlainBlur()
{
    QFETCH(int, pattern);
    QFETCH(double, scale);
    QFETCH(bool, mirror);

    auto render = [&](bool kept) {
        QGraphicsScene scene(0, 0, 200, 200);
        auto *item = new customLaser;
        item->setLaserMode(1);
        item->setPattern(pattern);
        item->setValue(QStringLiteral("Diameter"), 12);
        item->setValue(QStringLiteral("Spacing"), 0.5);
        item->setValue(QStringLiteral("Radius"), 60);
        item->setValue(QStringLiteral("Power"), 255);
        item->setPos(30, 40);
        if (kept) {
            auto *blur = new BurnBlurEffect;
            blur->setBlurRadius(3);
            blur->setPaintedArea(item->boundingRect(), item->paintedRect());
            item->setGraphicsEffect(blur);
        } else {
            auto *blur = new QGraphicsBlurEffect;
            blur->setBlurRadius(3);
            item->setGraphicsEffect(blur);
        }
        scene.addItem(item);
        QImage img(int(200 * scale), int(200 * scale), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        QPainter p(&img);
        QTransform t = QTransform::fromScale(scale, scale);
        if (mirror)
            t = QTransform(-scale, 0, 0, -scale, img.width(), img.height());
        p.setTransform(t);
        scene.render(&p, QRectF(0, 0, 200, 200), QRectF(0, 0, 200, 200));
        // Twice: the second paint comes from the kept picture.
        img.fill(Qt::black);
        scene.render(&p, QRectF(0, 0, 200, 200), QRectF(0, 0, 200, 200));
        return img;
    };
    const QImage plain = render(false);
    const QImage kept = render(true);
   
    int worst = 0;
    qint64 plainSum = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb a = pixelAt(plain, x, y);
            const QRgb b = pixelAt(kept, x, y);
            plainSum += qGreen(a);
            worst = qMax(worst, qAbs(qGreen(a) - qGreen(b)));
        }
    QVERIFY(plainSum > 0);
    if (pattern == 16) {
        // The lowest spot of the inner half ring (radius 60 - 100 = -40) lies
        // below the pattern's rectangle; the bounding rectangle takes it in,
        // so no blur cuts it off.
        const QPointF centre = QPointF(30, 40) + QPointF(60 + 6, 60 + 40 + 6);
        QPoint at(int(centre.x() * scale), int(centre.y() * scale));
        if (mirror)
            at = QPoint(kept.width(), kept.height()) - at;
        QVERIFY(qGreen(pixelAt(kept, at.x(), at.y())) > 100);
        QVERIFY(qGreen(pixelAt(plain, at.x(), at.y())) > 100);
    } else {
        // Resampling of spots a few pixels wide differs a little.
        QVERIFY2(worst <= 64, qPrintable(QString::number(worst)));
    }
}

void tst_view::identicalBurnsShareBlur_data()
{
    QTest::addColumn<double>("power");
    QTest::addColumn<int>("spotsize");
    QTest::addColumn<bool>("shared");
    QTest::newRow("identical") << 150.0 << 100 << true;
    QTest::newRow("other intensity") << 180.0 << 100 << false;
    QTest::newRow("other diameter") << 150.0 << 120 << false;
}

// Burns that paint the same are blurred once per zoom; any difference in what
// they paint gives each its own picture.
void tst_view::identicalBurnsShareBlur()
{
    QFETCH(double, power);
    QFETCH(int, spotsize);
    QFETCH(bool, shared);

    VexGraphicView view;
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::darkRed);
    view.showImage(img);
    view.pattern = 1;
    view.spotsize = 100;
    view.spotmag = 1;
    view.conversionrate = 0.2;
    view.power = 150;
    view.laserstartrangevalue = 100;
    view.laserendrangevalue = 200;
    view.applyLaser(1, 60, 60);
    customLaser *first = view.currentlaser;
    view.power = power;
    view.spotsize = spotsize;
    view.applyLaser(1, 260, 160);
    customLaser *second = view.currentlaser;

    // Whole scene units at scale 2: both burns fall alike on the pixel grid.
    QImage out(800, 600, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    QPainter p(&out);
    view.scene->render(&p, QRectF(0, 0, 800, 600), QRectF(0, 0, 400, 300));
    p.end();

    auto kept = [](customLaser *item) { return static_cast<BurnBlurEffect *>(item->graphicsEffect())->keptPicture(); };
    QVERIFY(!kept(first).isNull());
    QVERIFY(!kept(second).isNull());
    QCOMPARE(kept(first).cacheKey() == kept(second).cacheKey(), shared);
}

void tst_view::removalByTag()
{
    VexGraphicView view;
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::darkRed);
    view.showImage(img);
    view.pattern = 1;
    view.spotsize = 10;
    view.conversionrate = 1;

    view.applyLaser(1, 50, 50);                  // burn
    view.applyLaser(0, 10, 10);                  // aiming beam, selected
    view.aimingbeamcount = 1;
    view.applyLaser(3, 10, 10);                  // micropulse aiming beam
    view.previewLaser(1, 100, 100, 1);           // planned, selected
    customLaser *keptPreview = view.currentlaser;
    view.previewLaser(1, 150, 150, 1);
    keptPreview->setSelected(false);
    view.loadPreloadedLaser(0, 1, 200, 200, 0, 1, 0, 10, 1, 1, 0, 100, 0, 1);
    auto *draw = new QGraphicsPathItem;
    view.tagItem(draw, QStringLiteral("FreeDrawItem"));
    draw->setFlag(QGraphicsItem::ItemIsSelectable);
    view.scene->addItem(draw);
    draw->setSelected(true);
    auto *stored = new QGraphicsPathItem;
    view.tagItem(stored, QStringLiteral("FreeDrawItemPreloaded"));
    stored->setFlag(QGraphicsItem::ItemIsSelectable);
    view.scene->addItem(stored);
    stored->setSelected(true);
    auto *grid = view.scene->addEllipse(0, 0, 10, 10);
    view.tagItem(grid, QStringLiteral("grid"));
    auto *fovea = view.scene->addEllipse(0, 0, 10, 10);
    view.tagItem(fovea, QStringLiteral("fovea"));

    auto tags = [&view] {
        QStringList t;
        for (QGraphicsItem *i : view.scene->items())
            if (i != view.imageitem)
                t << VexGraphicView::tagOf(i);
        t.sort();
        return t.join(QLatin1Char(' '));
    };
    QCOMPARE(tags(), QStringLiteral("0 1 3 FreeDrawItem FreeDrawItemPreloaded Preloaded Preview Preview fovea grid"));

    view.setItemsVisible(QStringLiteral("grid"), false);
    QVERIFY(!grid->isVisible());
    QVERIFY(fovea->isVisible());

    view.removeSelectedLasers();
    QCOMPARE(tags(), QStringLiteral("1 FreeDrawItem FreeDrawItemPreloaded Preloaded Preview fovea grid"));
    QVERIFY(keptPreview->scene());

    view.freedrawcount = 3;
    view.removeSelectedFreeDraw();
    QCOMPARE(view.freedrawcount, 0);
    QCOMPARE(tags(), QStringLiteral("1 FreeDrawItemPreloaded Preloaded Preview fovea grid"));

    view.applyLaser(4, 10, 10);
    view.aimingbeamcount = 1;
    view.moveAimingBeam(33, 44);
    QCOMPARE(view.currentlaser->pos(), QPointF(33, 44));
    QCOMPARE(keptPreview->pos(), QPointF(95, 95));
    view.removeAimingBeam();
    QCOMPARE(view.aimingbeamcount, 0);
    QCOMPARE(tags(), QStringLiteral("1 FreeDrawItemPreloaded Preloaded Preview fovea grid"));
    // The last placed item stays usable after its removal.
    QVERIFY(view.currentlaser->boundingRect().width() > 0);

    // Burns and planned burns come back as planned burns at the same centres.
    view.spotsize = 20;
    view.refreshPreviews(2.5);
    QCOMPARE(view.timepast, 2.5);
    QCOMPARE(tags(), QStringLiteral("FreeDrawItemPreloaded Preloaded Preview Preview fovea grid"));
    QStringList centres;
    for (QGraphicsItem *i : view.scene->items())
        if (VexGraphicView::tagOf(i) == QLatin1String("Preview")) {
            QCOMPARE(i->boundingRect().width(), 20.0);
            centres << QStringLiteral("%1,%2").arg(i->sceneBoundingRect().center().x()).arg(i->sceneBoundingRect().center().y());
        }
    centres.sort();
    QCOMPARE(centres.join(QLatin1Char(' ')), QStringLiteral("100,100 50,50"));

    view.removeSelectedPreloaded();
    view.removeSelectedFreeDrawPreloaded();
    view.removeGrid();
    view.removeFovea();
    QCOMPARE(tags(), QStringLiteral("Preview Preview"));
    QVERIFY(!view.foveaplaced && !view.griddrawn);
}

// The operations that nothing in the program calls, each on a fresh view:
// what it is given, and what it must leave.
void tst_view::offeredOperations()
{
    struct Case
    {
        const char *name;
        std::function<void(VexGraphicView &)> act;
        std::function<QString(VexGraphicView &)> result;
        QString expected;
    };
    auto working = [](VexGraphicView &v) { return rgbText(pixelAt(v.workingimage, 0, 0)); };
    auto shown = [](VexGraphicView &v) { return rgbText(v.imageitem->pixmap().toImage().pixel(0, 0)); };
    auto tags = [](VexGraphicView &v) {
        QStringList t;
        for (QGraphicsItem *i : v.scene->items())
            if (i != v.imageitem)
                t << VexGraphicView::tagOf(i) + (i->data(0).type() == QVariant::Int ? QStringLiteral("i") : QString());
        t.sort();
        return t.join(QLatin1Char(' '));
    };
    // Integer burns 0, 1 and 3, a text "1", a planned burn and the lens item.
    auto items = [](VexGraphicView &v) {
        v.applyLaser(0, 10, 10);
        v.applyLaser(1, 20, 20);
        v.applyLaser(3, 30, 30);
        v.previewLaser(1, 40, 40, 1);
        auto *text = new QGraphicsRectItem(0, 0, 5, 5);
        v.scene->addItem(text);
        v.tagItem(text, QStringLiteral("1"));
        auto *lens = new QGraphicsPixmapItem;
        v.scene->addItem(lens);
        v.tagItem(lens, QStringLiteral("clipped"));
    };
    const QTransform plain2 = QTransform::fromScale(2, 2);
    const Case cases[] = {
        {"second removePreview: planned burn redrawn at its centre with the new size",
         [&](VexGraphicView &v) { items(v); v.spotsize = 30; v.removePreviewAgain(); },
         [&](VexGraphicView &v) {
             const QGraphicsItem *p = v.itemsTagged({QStringLiteral("Preview")}).value(0);
             return tags(v) + QStringLiteral(" @%1,%2 w%3").arg(p->sceneBoundingRect().center().x())
                                  .arg(p->sceneBoundingRect().center().y()).arg(p->boundingRect().width());
         },
         QStringLiteral("0i 1 1i 3i Preview clipped @40,40 w30")},
        {"removal of items tagged 1, integer or text", [&](VexGraphicView &v) { items(v); v.removeAllBurns(); }, tags,
         QStringLiteral("0i 3i Preview clipped")},
        {"removal of the integer tags 0 and 1", [&](VexGraphicView &v) { items(v); v.removeIntegerTagged(); }, tags,
         QStringLiteral("1 3i Preview clipped")},
        {"removal of the lens item", [&](VexGraphicView &v) { items(v); v.removeClipped(); }, tags,
         QStringLiteral("0i 1 1i 3i Preview")},
        {"brightness bake of 0 changes nothing", [](VexGraphicView &v) { v.applyBrightness(0); }, working,
         rgbText(qRgb(250, 100, 3))},
        {"brightness bake", [](VexGraphicView &v) { v.applyBrightness(10); }, working, rgbText(qRgb(255, 110, 13))},
        {"channel bakes", [](VexGraphicView &v) { v.applyRed(-50); v.applyGreen(0); v.applyBlue(-5); }, working,
         rgbText(qRgb(200, 100, 0))},
        {"reset to the source, nothing shown",
         [](VexGraphicView &v) { v.applyBrightness(-40); v.refreshOutImage(); v.resetToSource(); },
         [&](VexGraphicView &v) { return working(v) + shown(v); }, rgbText(qRgb(250, 100, 3)) + rgbText(qRgb(210, 60, 0))},
        // Red 250 + 10 is held at 255 before brightness takes 20 off; the
        // other order would give 240.
        {"colour offsets, then brightness",
         [](VexGraphicView &v) { v.redoffset = 10; v.greenoffset = 0; v.blueoffset = 0; v.brightness = -20;
             v.reapplyColourThenBrightness(); },
         [&](VexGraphicView &v) { return working(v) + QString::number(v.redoffset + v.brightness); },
         rgbText(qRgb(235, 80, 0)) + QStringLiteral("0")},
        {"the same from the source, shown",
         [](VexGraphicView &v) { v.applyBrightness(-100); v.redoffset = 10; v.blueoffset = 0; v.brightness = -20;
             v.reapplyFromSource(); },
         [&](VexGraphicView &v) { return working(v) + shown(v); }, rgbText(qRgb(235, 80, 0)) + rgbText(qRgb(235, 80, 0))},
        {"brightness/contrast in place, black kept out of contrast",
         [](VexGraphicView &v) { v.brightnessContrastInPlace(-10, 50); }, working, rgbText(qRgb(240, 90, 0))},
        {"end of the drag keeps the adjusted picture",
         [](VexGraphicView &v) { v.updateBrightnessContrastTemp(5, 0); v.dragactive = 1; v.adjusttimer->start(100);
             v.endImageDrag(); },
         [&](VexGraphicView &v) { return working(v) + QString::number(v.dragactive + v.adjusttimer->isActive()); },
         rgbText(qRgb(255, 105, 8)) + QStringLiteral("0")},
        // Middle 150, so 65 to 235 spread over 0 to 255: red 250 - 92 = 158
        // gives 139.5, green 25 and blue 0 fall below.
        {"colour shift", [](VexGraphicView &v) { v.colourShift(100, 200); },
         [&](VexGraphicView &v) { return shown(v) + working(v); }, rgbText(qRgb(139, 0, 0)) + rgbText(qRgb(250, 100, 3))},
        {"absolute zoom: 0 is 1, lens 13 upright",
         [](VexGraphicView &v) { v.lensid = 13; v.setZoom(3); v.setAbsoluteZoom(0); },
         [](VexGraphicView &v) { return QStringLiteral("%1 %2 %3").arg(v.currzoom).arg(v.transform().m11()).arg(v.transform().m22()); },
         QStringLiteral("1 1 1")},
        {"absolute zoom: other lenses mirrored",
         [](VexGraphicView &v) { v.lensid = 12; v.setAbsoluteZoom(2); },
         [](VexGraphicView &v) { return QStringLiteral("%1 %2 %3").arg(v.currzoom).arg(v.transform().m11()).arg(v.transform().m22()); },
         QStringLiteral("2 -2 -2")},
        {"the view transform", [&](VexGraphicView &v) { v.setTransform(plain2); },
         [&](VexGraphicView &v) { return QString::number(v.viewTransform() == plain2); }, QStringLiteral("1")},
        {"both scroll bars to 0",
         [](VexGraphicView &v) { v.setZoom(4); v.horizontalScrollBar()->setValue(50); v.verticalScrollBar()->setValue(60);
             v.resetScrollBars(); },
         [](VexGraphicView &v) { return QStringLiteral("%1 %2").arg(v.horizontalScrollBar()->value()).arg(v.verticalScrollBar()->value()); },
         QStringLiteral("0 0")},
    };
    for (const Case &c : cases) {
        VexGraphicView view;
        view.resize(200, 150);
        QImage img(100, 80, QImage::Format_RGB32);
        img.fill(qRgb(250, 100, 3));
        view.showImage(img);
        view.pattern = 1;
        view.spotsize = 10;
        view.conversionrate = 1;
        c.act(view);
        const QString got = c.result(view);
        QVERIFY2(got == c.expected, qPrintable(QStringLiteral("%1: %2, expected %3")
                                                   .arg(QLatin1String(c.name), got, c.expected)));
    }
}

// The lists of items by tag stay in step with the scene however items come
// and go, and list them in the scene's own order.
void tst_view::tagListsFollowTheScene()
{
    VexGraphicView view;
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::darkRed);
    view.showImage(img);
    view.pattern = 1;
    view.spotsize = 10;
    view.conversionrate = 1;
    auto listed = [&view](const QStringList &tags) {
        QList<QGraphicsItem *> walked;
        for (QGraphicsItem *i : view.scene->items())
            if (tags.contains(VexGraphicView::tagOf(i)))
                walked << i;
        return walked;
    };
    const QStringList all = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("Preview"),
                             QStringLiteral("Preloaded"), QStringLiteral("FreeDrawItem"), QStringLiteral("fovea"),
                             QStringLiteral("disc"), QStringLiteral("grid")};

    // A mix of z values and of items added before and after others.
    for (int i = 0; i < 4; ++i) {
        view.applyLaser(1, 20 + i * 30, 50);
        view.previewLaser(1, 20 + i * 30, 90, 1);
        view.loadPreloadedLaser(0, 1, 20 + i * 30, 130, 0, 1, 0, 10, 1, 1, 0, 100, 0, 1);
    }
    view.applyLaser(0, 10, 10);
    view.applyLaser(3, 10, 10);
    view.addMarkup(QStringLiteral("fovea"), 100, 200, 50);
    view.addMarkup(QStringLiteral("disc"), 300, 200, 100);
    QVERIFY(view.griddrawn);
    view.applyLaser(1, 200, 50);
    QCOMPARE(view.itemsTagged(all), listed(all));
    QCOMPARE(view.itemsTagged(all).size(), 18);

    // Deleted without the view: gone from the lists, and the removals do
    // not touch them.
    customLaser *burn = view.currentlaser;
    delete burn;
    view.currentlaser = nullptr;
    QGraphicsItem *fovea = view.itemsTagged({QStringLiteral("fovea")}).value(0);
    delete fovea;
    QCOMPARE(view.itemsTagged(all), listed(all));
    QCOMPARE(view.itemsTagged({QStringLiteral("1")}).size(), 4);
    view.removeFovea();
    QVERIFY(!view.foveaplaced);

    // Taken out of the scene without the view, and put back.
    QGraphicsItem *grid = view.itemsTagged({QStringLiteral("grid")}).value(0);
    view.scene->removeItem(grid);
    QVERIFY(view.itemsTagged({QStringLiteral("grid")}).isEmpty());
    view.scene->addItem(grid);
    QCOMPARE(view.itemsTagged({QStringLiteral("grid")}), QList<QGraphicsItem *>{grid});

    // A new tag files the item under it alone.
    view.tagItem(grid, QStringLiteral("disc"));
    QVERIFY(view.itemsTagged({QStringLiteral("grid")}).isEmpty());
    QCOMPARE(view.itemsTagged({QStringLiteral("disc")}).size(), 2);
    view.removeDisc();
    QVERIFY(!grid->scene());

    // Removed by tag: out of the scene and out of the lists, for good.
    const QList<QGraphicsItem *> beams = view.itemsTagged({QStringLiteral("0"), QStringLiteral("3")});
    QCOMPARE(beams.size(), 2);
    view.removeAimingBeam();
    for (QGraphicsItem *b : beams)
        QVERIFY(!b->scene());
    QCOMPARE(view.itemsTagged(all), listed(all));
    view.scene->addItem(beams.first());
    QVERIFY(view.itemsTagged({QStringLiteral("0")}).isEmpty());
    view.scene->removeItem(beams.first());

}

namespace {

// One pixel per micrometre, the given spot size, mid-range power.
void setUpSmallLaser(VexGraphicView &view, int spotsize)
{
    view.conversionrate = 1;
    view.spotsize = spotsize;
    view.spacing = 0.5;
    view.power = 150;
    view.exposure = 100;
    view.laserstartrangevalue = 100;
    view.laserendrangevalue = 200;
}

// A 420 x 330 view holding a plain picture of the size, single spots of the
// size; not shown yet.
void preparePlainImage(VexGraphicView &view, QSize size, int spotsize)
{
    view.resize(420, 330);
    QImage img(size, QImage::Format_RGB32);
    img.fill(QColor(150, 70, 40));
    view.showImage(img);
    setUpSmallLaser(view, spotsize);
    view.pattern = 1;
}

// The view shown at the zoom; false when the window is not shown.
bool showAtZoom(VexGraphicView &view, double zoom)
{
    view.show();
    view.setZoom(zoom);
    return QTest::qWaitForWindowExposed(&view, patienceMs());
}

// Both: a plain picture shown at the zoom.
bool showPlainImage(VexGraphicView &view, QSize size, int spotsize, double zoom)
{
    preparePlainImage(view, size, spotsize);
    return showAtZoom(view, zoom);
}

// A 420 x 330 view showing a 400 x 300 picture that varies from pixel to
// pixel, so that any misplaced pixel shows; spots of 14 at the zoom; false
// when the window is not shown.
bool showTexturedImage(VexGraphicView &view, double zoom)
{
    view.resize(420, 330);
    QImage img(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = qRgb(150 + x % 100, 60 + y % 90, (x * y) % 60);
    }
    view.showImage(img);
    setUpSmallLaser(view, 14);
    view.show();
    view.setZoom(zoom);
    return QTest::qWaitForWindowExposed(&view, patienceMs());
}

// A filled triangle, as a free drawing is drawn.
QGraphicsPathItem *triangle(QPointF a, QPointF b, QPointF c, const QColor &fill)
{
    auto *drawing = new QGraphicsPathItem;
    QPainterPath path(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    drawing->setPath(path);
    drawing->setBrush(fill);
    return drawing;
}

} // namespace

// The kept picture of the settled scene shows pixel for pixel what painting
// every item gives, after each kind of change; and it is really reused while
// only the moving items change.
void tst_view::keptPictureMatchesPainting()
{
    VexGraphicView view;
    QVERIFY(showTexturedImage(view, 0.9));

    view.addMarkup(QStringLiteral("fovea"), 120, 150, 50);
    view.addMarkup(QStringLiteral("disc"), 300, 150, 80);
    QGraphicsPathItem *drawing = triangle({30, 30}, {90, 40}, {60, 90}, QColor(255, 0, 0, 40));
    view.scene->addItem(drawing);
    view.tagItem(drawing, QStringLiteral("FreeDrawItem"));
    for (int i = 0; i < 12; ++i) {
        view.pattern = 1 + i % 3;
        view.applyLaser(i % 2 ? 5 : 1, 40 + i * 28, 60 + (i % 4) * 40);
    }
    view.pattern = 3;
    view.previewLaser(1, 200, 250, 3);
    view.loadPreloadedLaser(100, 1, 250, 200, 0, 2, 0, 14, 1, 1, 0.5, 120, 0, 1);
    view.applyLaser(0, 100, 100); // the aiming beam: everything after it is painted each time
    customLaser *beam = view.currentlaser;
    view.aimingbeamcount = 1;
    view.applyLaser(1, 110, 110);

    auto grab = [&view] { return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    auto reference = [&] {
        view.setBurnLayerEnabled(false);
        const QImage plain = grab();
        view.setBurnLayerEnabled(true);
        grab(); // kept afresh for the next change
        grab();
        return plain;
    };
    // Items join the kept picture from the paint after the one that first shows them.
    grab();
    grab();

    struct Step
    {
        const char *name;
        std::function<void()> change;
        bool reused; // the picture kept before the change still serves
        // The first paint after the change uses a kept picture; an item
        // placed under settled ones is painted with them until it settles.
        bool kept = true;
    };
    customLaser *kept = nullptr;
    const Step steps[] = {
        {"nothing changed", [] {}, true},
        {"the aiming beam moves", [&] { view.moveAimingBeam(140, 60); }, true},
        {"more burns fired", [&] { view.applyLaser(1, 150, 70); view.applyLaser(5, 160, 80); }, true},
        {"the grid hidden", [&] { view.setItemsVisible(QStringLiteral("grid"), false); }, false},
        {"red-free", [&] { view.setRedFree(); }, false},
        {"a planned burn under the burns", [&] { view.previewLaser(1, 60, 200, 3); }, false, false},
        {"a drawing dragged", [&] { drawing->setPos(15, 5); }, false},
        {"a burn deleted",
         [&] {
             kept = static_cast<customLaser *>(view.itemsTagged({QStringLiteral("1")}).last());
             delete kept;
         },
         false},
        {"zoom", [&] { view.setZoom(1.3); }, false},
        {"mirrored", [&] { view.setMirrored(); }, false},
    };
    for (const Step &step : steps) {
        const int uses = view.burnLayerUses();
        const int builds = view.burnLayerBuilds();
        step.change();
        const QImage shown = grab();
        QVERIFY2(view.burnLayerUses() == uses + (step.kept ? 1 : 0), step.name);
        QVERIFY2(!step.kept || (view.burnLayerBuilds() == builds) == step.reused, step.name);
        const QImage ref = reference();
        QVERIFY2(shown == ref, step.name);
    }
    QVERIFY(beam->scene());

    // Rendering the view elsewhere paints every item, as before.
    const int uses = view.burnLayerUses();
    QImage printed(view.viewport()->size(), QImage::Format_RGB32);
    {
        QPainter p(&printed);
        view.render(&p, QRectF(), view.viewport()->rect());
    }
    view.setBurnLayerEnabled(false);
    QImage plain(view.viewport()->size(), QImage::Format_RGB32);
    {
        QPainter p(&plain);
        view.render(&p, QRectF(), view.viewport()->rect());
    }
    QCOMPARE(view.burnLayerUses(), uses);
    QVERIFY(printed == plain);
}

// Settled items move under the view's container in runs; the scene's
// stacking order (z value, then the order items were added) is what it would
// be without it, also for items added later beneath settled ones, and hit
// tests still find settled items.
void tst_view::settledItemsKeepTheStackingOrder()
{
    VexGraphicView view;
    QVERIFY(showPlainImage(view, QSize(400, 300), 6, 0.9));

    // Every item as it was added; the expected order sorts them by z value
    // alone, keeping the order of addition among equal ones.
    QList<QGraphicsItem *> added{view.imageitem};
    // A marker, then the grid drawn afresh after it once both markers stand.
    auto markup = [&](const char *type, double x, double y) {
        view.addMarkup(QLatin1String(type), x, y, 30);
        for (const char *tag : {type, "grid"})
            for (QGraphicsItem *item : view.itemsTagged({QLatin1String(tag)}))
                if (!added.contains(item))
                    added << item;
    };
    auto burn = [&](int mode, double x, double y) {
        view.applyLaser(mode, x, y);
        added << view.currentlaser;
    };
    auto planned = [&](double x, double y) {
        view.previewLaser(1, x, y, 1);
        added << view.currentlaser;
    };
    // Items join the kept picture between paints.
    auto settle = [&] {
        view.viewport()->grab();
        QCoreApplication::processEvents();
        view.viewport()->grab();
    };
    auto check = [&](const char *when) {
        QList<QGraphicsItem *> expected;
        for (QGraphicsItem *item : qAsConst(added))
            if (item->scene() == view.scene)
                expected << item;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const QGraphicsItem *a, const QGraphicsItem *b) { return a->zValue() < b->zValue(); });
        QList<QGraphicsItem *> shown;
        for (QGraphicsItem *item : view.scene->items(Qt::AscendingOrder))
            if (!VexGraphicView::isSettledContainer(item))
                shown << item;
        if (shown != expected) {
            auto name = [](const QList<QGraphicsItem *> &l) {
                QStringList out;
                for (const QGraphicsItem *i : l)
                    out << QStringLiteral("%1@%2").arg(VexGraphicView::tagOf(i)).arg(i->zValue());
                return out.join(QLatin1Char(' '));
            };
            qWarning("shown:    %s\nexpected: %s", qPrintable(name(shown)), qPrintable(name(expected)));
        }
        QVERIFY2(shown == expected, when);
    };

    markup("fovea", 100, 100);
    markup("disc", 300, 150);
    for (int i = 0; i < 30; ++i)
        burn(1, 20 + i * 12, 40);
    planned(60, 60);
    view.loadPreloadedLaser(100, 1, 200, 200, 0, 1, 0, 6, 1, 1, 0.5, 120, 0, 1);
    customLaser *stored = view.currentlaser;
    added << stored;
    settle();
    check("after the first items settled");
    QVERIFY(view.settledContainer());
    QVERIFY(VexGraphicView::isSettledContainer(stored->parentItem()));

    planned(80, 60);     // beneath the settled burns
    markup("HEPoint", 150, 150); // beneath everything but the image and markers
    burn(0, 250, 250);   // the aiming beam: what follows stays above it
    burn(1, 260, 250);
    check("with items added beneath settled ones");
    settle();
    check("after those settled");
    QVERIFY(!VexGraphicView::isSettledContainer(view.currentlaser->parentItem()));

    view.removeAimingBeam();
    for (int i = 0; i < 600; ++i)
        burn(1, 10 + (i % 60) * 6, 100 + (i / 60) * 6);
    QGraphicsItem *late = view.currentlaser;
    settle();
    settle();
    check("after several runs settled");
    planned(30, 200);
    markup("ma", 40, 220);
    delete added.takeAt(10);
    for (QGraphicsItem *item : view.itemsTagged({QStringLiteral("Preview")}).mid(1))
        delete added.takeAt(added.indexOf(item));
    check("after additions and removals across runs");
    settle();
    check("at the end");

    // Settled items are still found where they are: under the pointer
    // those that take pointer events (a stored burn can be selected and
    // dragged), by their rectangle the others too.
    QVERIFY(view.scene->items(stored->sceneBoundingRect().center()).contains(stored));
    QVERIFY(VexGraphicView::isSettledContainer(late->parentItem()));
    const QPointF lateCentre = late->sceneBoundingRect().center();
    QVERIFY(view.scene->items(lateCentre, Qt::IntersectsItemBoundingRect).contains(late));
    QVERIFY(!view.scene->items(lateCentre).contains(late));

    // And painted as when every item is painted.
    const QImage kept = view.viewport()->grab().toImage();
    view.setBurnLayerEnabled(false);
    QCOMPARE(view.viewport()->grab().toImage(), kept);
}

// A settled item that grows or moves without telling (a larger picture in
// the image item, a plain drawing dragged) is still painted and found in
// full, with the kept picture and without it.
void tst_view::settledItemsFollowTheirGeometry()
{
    VexGraphicView view;
    view.resize(420, 330);
    QImage small(100, 80, QImage::Format_RGB32);
    small.fill(Qt::red);
    view.showImage(small);
    setUpSmallLaser(view, 6);
    view.pattern = 1;
    auto *drawing = new QGraphicsPathItem;
    QPainterPath path(QPointF(0, 0));
    path.addRect(0, 0, 20, 20);
    drawing->setPath(path);
    drawing->setBrush(Qt::blue);
    drawing->setPen(Qt::NoPen);
    drawing->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable);
    view.addToScene(drawing);
    view.tagItem(drawing, QStringLiteral("FreeDrawItem"));
    for (int i = 0; i < 20; ++i)
        view.applyLaser(1, 10 + i * 4, 40);
    view.show();
    view.setZoom(1);
    QVERIFY(QTest::qWaitForWindowExposed(&view, patienceMs()));
    view.viewport()->grab();
    QCoreApplication::processEvents();
    view.viewport()->grab();
    QVERIFY(VexGraphicView::isSettledContainer(view.imageitem->parentItem()));
    QVERIFY(VexGraphicView::isSettledContainer(drawing->parentItem()));

    QImage large(400, 300, QImage::Format_RGB32);
    large.fill(Qt::green);
    view.showImage(large);
    drawing->setPos(350, 250);
    for (const bool kept : {true, false}) {
        view.setBurnLayerEnabled(kept);
        view.horizontalScrollBar()->setValue(0);
        view.verticalScrollBar()->setValue(0);
        view.viewport()->grab();
        const QImage shown = view.viewport()->grab().toImage();
        const QPoint corner = view.mapFromScene(QPointF(330, 200));
        QCOMPARE(QColor(shown.pixel(corner)), QColor(Qt::green));
        const QPoint moved = view.mapFromScene(QPointF(360, 260));
        QCOMPARE(QColor(shown.pixel(moved)), QColor(Qt::blue));
    }
    QVERIFY(view.scene->items(QPointF(360, 260)).contains(drawing));
}

// Burns deleted by the thousand from their runs leave the view consistent:
// what is kept is painted as when every item is painted.
void tst_view::deletingManySettledBurns()
{
    VexGraphicView view;
    QVERIFY(showPlainImage(view, QSize(384, 288), 30, 1));
    for (int i = 0; i < 3000; ++i)
        view.applyLaser(1, 20 + (i % 200) * 1.8, 20 + (i / 200) * 2.4);
    view.viewport()->grab();
    view.viewport()->grab();
    view.applyLaser(0, 194, 146);
    for (int i = 0; i < 20; ++i) {
        view.applyLaser(1, 194 + i, 146);
        QApplication::processEvents();
    }
    const QList<QGraphicsItem *> all = view.itemsTagged({QStringLiteral("1")});
    QVERIFY(VexGraphicView::isSettledContainer(all.last()->parentItem()));
    for (int i = 50; i < all.size(); ++i)
        delete all[i];
    QApplication::processEvents();
    view.viewport()->grab();
    QCOMPARE(view.itemsTagged({QStringLiteral("1")}).size(), 50);
    const QImage kept = view.viewport()->grab().toImage();
    view.setBurnLayerEnabled(false);
    QCOMPARE(view.viewport()->grab().toImage(), kept);
}


// Burns fired while the kept picture serves join it a few at a time, painted
// into it only where they lie: the picture is not made again, and what is
// shown stays pixel for pixel what painting every item gives, for burns over
// settled ones, at the viewport's edge, of several patterns, and for a
// drawing that joins with them and is dragged afterwards.
void tst_view::burnsJoinTheKeptPictureWhereTheyLie()
{
    VexGraphicView view;
    QVERIFY(showTexturedImage(view, 1.4)); // part of the image lies outside the viewport
    view.pattern = 1;
    for (int i = 0; i < 40; ++i)
        view.applyLaser(1, 30 + (i % 10) * 30, 40 + (i / 10) * 30);
    auto grab = [&view] { return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    auto paintAndWait = [&] {
        grab();
        QCoreApplication::processEvents();
    };
    auto everyItemPainted = [&] {
        view.setBurnLayerEnabled(false);
        const QImage plain = grab();
        view.setBurnLayerEnabled(true);
        return plain;
    };
    paintAndWait();
    paintAndWait();
    const int builds = view.burnLayerBuilds();
    const int joins = view.burnLayerJoins();

    QGraphicsPathItem *drawing = triangle({50, 50}, {120, 60}, {80, 130}, QColor(255, 0, 0, 60));
    drawing->setZValue(900); // among the burns, not beneath them
    view.addToScene(drawing);
    view.tagItem(drawing, QStringLiteral("FreeDrawItem"));
    // One shot at a time, each shown before the next, as a trainee fires.
    for (int i = 0; i < 60; ++i) {
        view.pattern = i % 7 == 0 ? 3 : 1;
        // Over settled burns, then along the right and lower edges.
        const double x = i < 30 ? 35 + (i % 10) * 30 : 250 + (i % 10) * 15;
        const double y = i < 30 ? 45 + (i / 10) * 30 : 200 + (i % 3) * 20;
        view.applyLaser(1, x, y);
        paintAndWait();
    }
    paintAndWait();
    QVERIFY(view.burnLayerJoins() >= joins + 3);
    QCOMPARE(view.burnLayerBuilds(), builds);
    QVERIFY(VexGraphicView::isSettledContainer(drawing->parentItem()->parentItem()));
    const int uses = view.burnLayerUses();
    const QImage shown = grab();
    QCOMPARE(view.burnLayerUses(), uses + 1);
    QCOMPARE(view.burnLayerBuilds(), builds);
    QVERIFY(shown == everyItemPainted());

    // Many placed at once, as stored burns are loaded, join together (the
    // comparison above gave up the picture: a new one is made first).
    paintAndWait();
    const int rebuilt = view.burnLayerBuilds();
    const int before = view.burnLayerJoins();
    for (int i = 0; i < 100; ++i)
        view.applyLaser(1, 20 + (i % 20) * 19, 30 + (i / 20) * 45);
    paintAndWait();
    paintAndWait();
    QCOMPARE(view.burnLayerJoins(), before + 1);
    QCOMPARE(view.burnLayerBuilds(), rebuilt);
    QVERIFY(grab() == everyItemPainted());

    // The drawing, joined with the burns, moved without telling.
    drawing->setPos(40, 10);
    QVERIFY(grab() == everyItemPainted());

    // While the laser is ready, the burns fired stack above the aiming beam
    // and stay out of the picture; they join once the beam goes.
    paintAndWait();
    paintAndWait();
    const int beforeBeam = view.burnLayerJoins();
    view.applyLaser(0, 200, 150);
    QList<QGraphicsItem *> fired;
    for (int i = 0; i < 40; ++i) {
        view.applyLaser(1, 150 + (i % 8) * 12, 120 + (i / 8) * 12);
        fired << view.currentlaser;
        paintAndWait();
    }
    QCOMPARE(view.burnLayerJoins(), beforeBeam);
    QVERIFY(!fired.last()->parentItem());
    view.removeAimingBeam();
    paintAndWait();
    paintAndWait();
    QCOMPARE(view.burnLayerJoins(), beforeBeam + 1);
    for (const QGraphicsItem *burn : qAsConst(fired))
        QVERIFY(burn->parentItem() && VexGraphicView::isSettledContainer(burn->parentItem()));
    QVERIFY(grab() == everyItemPainted());
}

namespace {

// Processor time of this thread, in milliseconds: what other work on the
// machine does leaves it alone.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace

// Stored burns reopened by the thousand at one point settle into the kept
// picture about as fast as as many spread over the image: moving items that
// lie over one another under the container does not walk all the others for
// each (which cost the square of their number).
void tst_view::storedBurnsAtOnePointSettleAsFastAsSpread()
{
    const int burns = 6000;
    const QSize size(800, 600);
    double settleMs[2] = {};
    for (const bool atOnePoint : {false, true}) {
        // As a reopening does: the stored burns are made, then the view is
        // shown, the whole image in it.
        VexGraphicView view;
        preparePlainImage(view, size, 10);
        const int columns = 90;
        const int rows = (burns + columns - 1) / columns;
        for (int i = 0; i < burns; ++i) {
            const double x = atOnePoint ? size.width() / 2 : (i % columns + 0.5) * size.width() / columns;
            const double y = atOnePoint ? size.height() / 2 : (i / columns + 0.5) * size.height() / rows;
            // 3 x 3 spots of 10.
            view.loadPreloadedLaser(100, 1, x, y, 0, 3, 0, 10, 1, 1, 0.5, 120, 0, 1);
        }
        const QGraphicsItem *top = view.currentlaser;
        QVERIFY(showAtZoom(view, 0.5));
        // Painted once; they settle when that paint is done.
        view.viewport()->grab();
        const double start = threadCpuMs();
        QCoreApplication::processEvents();
        settleMs[atOnePoint] = threadCpuMs() - start;
        QVERIFY(VexGraphicView::isSettledContainer(top->parentItem()));
        // Still all there, painted as when every item is painted.
        QCOMPARE(view.itemsTagged({QStringLiteral("Preloaded")}).size(), burns);
        const QImage kept = view.viewport()->grab().toImage();
        view.setBurnLayerEnabled(false);
        QCOMPARE(view.viewport()->grab().toImage(), kept);
    }
    QVERIFY2(settleMs[1] <= 3 * settleMs[0] + 10,
             qPrintable(QStringLiteral("settling %1 stored burns took %2 ms at one point, %3 ms spread")
                            .arg(burns)
                            .arg(settleMs[1], 0, 'f', 1)
                            .arg(settleMs[0], 0, 'f', 1)));
}

// Once thousands of stored burns settled at once, the items under the
// pointer are still looked up where they lie, not among every item in the
// scene: as fast as when the same burns settled a few hundred at a time.
void tst_view::itemsAreLookedUpWhereTheyLieAfterManySettled()
{
    const QSize size(800, 600);
    const int columns = 60, rows = 50;
    double lookupMs[2] = {};
    for (const bool atOnce : {false, true}) {
        VexGraphicView view;
        QVERIFY(showPlainImage(view, size, 10, 0.5));
        const int chunk = atOnce ? columns * rows : 200;
        for (int i = 0; i < columns * rows; ++i) {
            view.loadPreloadedLaser(100, 1, (i % columns + 0.5) * size.width() / columns,
                                    (i / columns + 0.5) * size.height() / rows, 0, 1, 0, 10, 1, 1, 0.5, 120, 0, 1);
            if ((i + 1) % chunk == 0) {
                view.viewport()->grab();
                QCoreApplication::processEvents();
                view.viewport()->grab();
            }
        }
        QVERIFY(VexGraphicView::isSettledContainer(view.currentlaser->parentItem()));
        // While the laser is ready the burns fired stay above the aiming
        // beam, out of the container, each looked up by itself.
        view.pattern = 1;
        view.applyLaser(0, 5, 5);
        for (int i = 0; i < columns * rows; ++i)
            view.applyLaser(1, (i % columns + 0.25) * size.width() / columns,
                            (i / columns + 0.25) * size.height() / rows);
        view.viewport()->grab();
        QCoreApplication::processEvents();
        QVERIFY(!view.currentlaser->parentItem());
        int found = 0;
        const double start = threadCpuMs();
        for (int k = 0; k < 2000; ++k)
            found += view.scene->items(QPointF((k * 37) % size.width(), (k * 53) % size.height())).size();
        lookupMs[atOnce] = threadCpuMs() - start;
        QVERIFY(found > 2000);
    }
    QVERIFY2(lookupMs[1] <= 3 * lookupMs[0] + 5,
             qPrintable(QStringLiteral("2000 look-ups: %1 ms after the burns settled at once, %2 ms a few at a time")
                            .arg(lookupMs[1], 0, 'f', 1)
                            .arg(lookupMs[0], 0, 'f', 1)));
}

QTEST_MAIN(tst_view)
#include "tst_view.moc"
