// Burn files and annotation XML in the working folder, and the auxiliary
// graphics items of the image view.
#include "SizeGripItem.h"
#include "TestSupport.h"
#include "annotationxml.h"
#include "burnfiles.h"
#include "indentor.h"
#include "lens.h"
#include "ropLens.h"
#include "slitLamp.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <sys/stat.h>
#include <cstdio>
#include <memory>
#include <random>

using namespace burnfiles;
using testsupport::fileBytes;
using annotationxml::LaserValues;

namespace {

// Tag names of the root's direct children, in document order. Text that does not parse leaves a
// null root and so gives an empty list, since the setContent result is not checked.
QStringList childTags(const QString &elementXml)
{
    QDomDocument doc;
    doc.setContent(elementXml);
    QStringList tags;
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        tags << e.tagName();
    return tags;
}

// The values recordScene gets for beams and drawings here. The beam element the tests expect
// (kSampleLaser) writes intensity 127.5 as laserPower and micropulse2 as 1, while a drawing's
// element writes power 150 as laserPower.
LaserValues sampleValues()
{
    LaserValues v;
    v.laserid = 2;
    v.micropulse2 = true;
    v.pattern = 3;
    v.lensid = 5;
    v.spacing = 0.375;
    v.power = 150;
    v.intensity = 127.5;
    v.zoom = 1.25;
    v.x = 350.5;
    v.y = 200;
    v.spotsize = 200;
    v.exposure = 100;
    v.spotmag = 1;
    v.micropulsevalue = 20;
    return v;
}

// The exact laser element expected from one beam recorded with sampleValues(). Burn files are
// compared byte for byte, so its child order and number text (0.375, 127.5, 350.5) must match what
// recordScene writes.
const char *kSampleLaser =
    "<laser><currLaser>2</currLaser><micropulse>0</micropulse><micropulse2>1</micropulse2>"
    "<currPattern>3</currPattern><currLens>5</currLens><currSpacing>0.375</currSpacing>"
    "<laserPower>127.5</laserPower><currRadius>0</currRadius><currZoom>1.25</currZoom>"
    "<repetitionrate>1</repetitionrate><imagedegree>0</imagedegree><opticdisc>0</opticdisc>"
    "<clickpointx>350.5</clickpointx><numspots>1</numspots><laserDiameter>200</laserDiameter>"
    "<clickpointy>200</clickpointy><exposure>100</exposure><spotMag>1</spotMag>"
    "<micropulsethreshold>20</micropulsethreshold><keepme>1</keepme></laser>";

// laserclicked true puts spotsPerClick(3), which the written file shows as 9, into burnspottally;
// false puts 0. spotdiameter 0.75 and repetitionrate 1000000 are written as "0.75" and "1e+06".
Header sampleHeader(bool laserclicked)
{
    Header h;
    h.annotationid = QStringLiteral("345");
    h.burnspottally = laserclicked ? spotsPerClick(3) : 0;
    h.laser = 2;
    h.spacing = 3;
    h.exposure = 100;
    h.power = 150;
    h.curractionid = QStringLiteral("678");
    h.annotationuserid = QStringLiteral("40");
    h.lens = 5;
    h.spotpattern = 3;
    h.numburns = 250;
    h.actionuserid = QStringLiteral("12");
    h.radius = 0;
    h.spotdiameter = 0.75;
    h.machine = 1;
    h.repetitionrate = 1000000;
    return h;
}

QGraphicsPathItem *addDrawing(QGraphicsScene &scene, const QPointF &from, const QPointF &to)
{
    // A closed triangle through from, to and (to.x, from.y); for example, (10, 10) and (40, 30)
    // give corners (10, 10), (40, 30) and (40, 10).
    QPainterPath path(from);
    path.lineTo(to);
    path.lineTo(to.x(), from.y());
    path.closeSubpath();
    auto *item = scene.addPath(path, QPen(Qt::red, 1));
    // Data 0 marks the item as a drawing for recordScene, and data 3 and 4 hold the colour names
    // that come back as pencol #ff0000 and fillcol #000000 in drawingsWrittenOnce.
    item->setData(0, QStringLiteral("FreeDrawItem"));
    item->setData(3, QColor(Qt::red).name());
    item->setData(4, QColor(Qt::black).name());
    return item;
}

// One line per result: whether it parsed, what was left out, where it
// failed, and every entry with all the values the view takes from it.
QString summary(const annotationxml::Parsed &p)
{
    QStringList out;
    // Failed rows are told apart by error position only. The message text is kept only for the
    // depth error, so the other rows do not rest on the parser's wording.
    out << QStringLiteral("ok %1 rejected %2").arg(p.ok ? 1 : 0).arg(p.rejected);
    if (!p.errorMessage.isEmpty()) {
        out << QStringLiteral("error %1:%2").arg(p.errorLine).arg(p.errorColumn);
        if (p.errorMessage.contains(QLatin1String("nested deeper")))
            out << p.errorMessage;
    }
    // QString::number's default 'g' format with 6 significant digits, so 1.25 prints as 1.25 and
    // 200.0 as 200.
    auto n = [](double v) { return QString::number(v); };
    for (const annotationxml::Entry &e : p.entries) {
        switch (e.kind) {
        case annotationxml::Entry::Burn: {
            const annotationxml::StoredBurn &b = e.burn;
            out << QStringLiteral("burn %1,%2 mode %3 pattern %4 lens %5 size %6 mag %7 zoom %8 spacing %9")
                       .arg(n(b.x), n(b.y), n(b.lasermode), n(b.pattern), n(b.lens), n(b.spotsize), n(b.spotmag),
                            n(b.zoom), n(b.spacing))
                       + QStringLiteral(" power %1 radius %2 exposure %3 disc %4")
                             .arg(n(b.power), n(b.radius), n(b.exposure), n(b.opticdisc));
            break;
        }
        case annotationxml::Entry::Drawing: {
            // Colours are printed quoted, so an empty one shows as ''.
            QString d = QStringLiteral("drawing '%1' '%2'").arg(e.drawing.pencol, e.drawing.fillcol);
            const QPainterPath &path = e.drawing.path;
            for (int i = 0; i < path.elementCount(); ++i) {
                const QPainterPath::Element el = path.elementAt(i);
                // Any element that is not a move prints as L, curve parts included.
                d += QStringLiteral(" %1%2,%3").arg(el.isMoveTo() ? QLatin1Char('M') : QLatin1Char('L')).arg(el.x).arg(el.y);
            }
            // Only a fill rule other than the default winding one is named.
            if (path.fillRule() != Qt::WindingFill)
                d += QStringLiteral(" odd-even");
            out << d;
            break;
        }
        case annotationxml::Entry::StartClicks:
            out << QStringLiteral("startclicks '%1'").arg(e.text);
            break;
        case annotationxml::Entry::ZoomSliderText:
            out << QStringLiteral("zoom '%1'").arg(e.text);
            break;
        }
    }
    return out.join(QStringLiteral(" | "));
}

// Applies each new grip rectangle to the grip's parent. The cast assumes that parent is a
// QGraphicsRectItem, as every grip in these tests is built on one from addRect.
class ItemResizer : public SizeGripItem::Resizer
{
public:
    void operator()(QGraphicsItem *item, const QRectF &rect) override
    {
        static_cast<QGraphicsRectItem *>(item)->setRect(rect);
    }
};

} // namespace

// Qt Test runs these slots in declaration order, and each test with a matching _data slot runs
// once per row, named by the row.
class TestAux : public QObject
{
    Q_OBJECT

private slots:
    // --- numbers ---
    void numberFormat_data();
    void numberFormat();
    void numbersMatchPrintfAndIgnoreLocale();
    void burnIntensity_data();
    void burnIntensity();

    // --- working folder ---
    void refusedIds_data();
    void refusedIds();
    void linksOutOfTheWorkingFolder();
    void removeUserFolder();

    // --- burn files ---
    void spotsPerClick_data();
    void spotsPerClick();
    void burnFileLineByLine();
    void headerOnlyFileHoldsNothing();
    void drawingsWrittenOnce();
    void readerAcceptsCrLfAndLastKeyWins();
    void burnFilesInNameOrder();
    void markupFile();
    void onlyRegularFilesAreOpened_data();
    void onlyRegularFilesAreOpened();
    void openingsTakeAFreeFolder_data();
    void openingsTakeAFreeFolder();

    // --- annotation XML ---
    void parseBurnsAndDrawings();
    void parseLaserModes_data();
    void parseLaserModes();
    void parseMalformed();
    void parseDocuments_data();
    void parseDocuments();

    // --- items ---
    void translucentRectangles_data();
    void translucentRectangles();
    void ropLensSizeFromField_data();
    void ropLensSizeFromField();
    void sizeGripSetters_data();
    void sizeGripSetters();
    void sizeGripHandleDrag_data();
    void sizeGripHandleDrag();
    void lensGeometry();
};

// --- numbers -------------------------------------------------------------------

void TestAux::numberFormat_data()
{
    // The rows expect printf's %g: six significant digits, exponent form when the exponent is
    // below -4 or at least 6, and trailing zeros dropped. For example, 0.0001 stays fixed but
    // 0.00001 becomes 1e-05, and 123456.7 rounds to 123457 while 1234567 becomes 1.23457e+06.
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("fraction") << 0.75 << "0.75";
    QTest::newRow("whole") << 150.0 << "150";
    QTest::newRow("million") << 1000000.0 << "1e+06";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("spacing") << 0.375 << "0.375";
    QTest::newRow("third") << 1.0 / 3 << "0.333333";
    QTest::newRow("six digits") << 123456.7 << "123457";
    QTest::newRow("seven digits") << 1234567.0 << "1.23457e+06";
    QTest::newRow("small") << 0.0001 << "0.0001";
    QTest::newRow("smaller") << 0.00001 << "1e-05";
    QTest::newRow("negative") << -12.5 << "-12.5";
    // 385336.5 is exactly representable, so this is a true tie, and it rounds to the even 385336.
    QTest::newRow("tie to even") << 385336.5 << "385336";
    // 0.1 + 0.2 lies slightly above 0.3 in binary, but six digits hide the difference.
    QTest::newRow("sum") << 0.1 + 0.2 << "0.3";
}

void TestAux::numberFormat()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(annotationxml::formatNumber(value), text);
}

void TestAux::numbersMatchPrintfAndIgnoreLocale()
{
    // The C locale is set first so snprintf writes a dot and can serve as the reference.
    std::setlocale(LC_NUMERIC, "C");
    // A fixed seed keeps the 20000 values the same on every run.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        // For odd i, a 53-bit random integer is divided by 2^53 to give a fraction in [0, 1), then
        // scaled by 2 to a power from -40 to 39. For even i, an integer below 10^8 is divided by
        // 10^0 to 10^9, giving short decimal fractions such as 1234.5678.
        const double v = (i % 2) ? std::ldexp(double(rng() >> 11) / 9007199254740992.0, int(rng() % 80) - 40)
                                 : double(rng() % 100000000) / std::pow(10.0, int(rng() % 10));
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", v);
        QCOMPARE(annotationxml::formatNumber(v), QString::fromLatin1(expected));
    }
    // A comma locale, as the application takes it from the environment.
    QVERIFY2(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), "the de_DE.UTF-8 locale is missing (./scripts/setup makes it)");
    // The default QLocale is saved before it is set to German. It is put back at the end, together
    // with the C numeric locale, so later tests see the usual settings.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Neither the C numeric locale nor Qt's default locale may turn the dot into a comma.
    QCOMPARE(annotationxml::formatNumber(0.75), QStringLiteral("0.75"));
    QCOMPARE(headerText(sampleHeader(true)).section(QLatin1Char('\n'), 14, 14), QStringLiteral("spotdiameter|0.75"));
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(saved);
}

void TestAux::burnIntensity_data()
{
    QTest::addColumn<double>("power");
    QTest::addColumn<bool>("micropulse2");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<double>("exposure");
    QTest::addColumn<double>("intensity");
    // Range 100..200, calibration 0: 60 maps to 0, 240 to 255.
    QTest::newRow("middle") << 150.0 << false << 20 << 0.0 << 127.5;
    // The rows trace a linear map: (150 - 60) / 180 x 255 = 127.5. Exposure 10.9 adds its whole
    // part, 10, to give 137.5. Under micropulse2, 2400 is divided by threshold 20 to give 120, and
    // (120 - 60) / 180 x 255 = 85.
    QTest::newRow("exposure whole ms added") << 150.0 << false << 20 << 10.9 << 137.5;
    QTest::newRow("micropulse divides") << 2400.0 << true << 20 << 0.0 << 85.0;
    // Results outside 0..255 are held at the ends: 51.53 lies below 60, and 300 maps past 255.
    QTest::newRow("below range") << 51.53 << false << 20 << 0.0 << 0.0;
    QTest::newRow("above range") << 300.0 << false << 20 << 0.0 << 255.0;
    // With threshold 0 the micropulse2 division is skipped, and 150 keeps its plain 127.5.
    QTest::newRow("threshold zero") << 150.0 << true << 0 << 0.0 << 127.5;
}

void TestAux::burnIntensity()
{
    QFETCH(double, power);
    QFETCH(bool, micropulse2);
    QFETCH(int, threshold);
    QFETCH(double, exposure);
    QFETCH(double, intensity);
    // The range 100..200 and calibration 0 are fixed; only the row's values vary.
    QCOMPARE(annotationxml::burnIntensity(power, micropulse2, threshold, 100, 200, 0, exposure), intensity);
}

// --- working folder ----------------------------------------------------------------

void TestAux::refusedIds_data()
{
    QTest::addColumn<QString>("userid");
    QTest::addColumn<QString>("annotationid");
    QTest::addColumn<QString>("actionid");
    QTest::addColumn<bool>("accepted");
    // The rows accept plain decimal digits, leading zeros included. They refuse -1, an empty id,
    // path parts, a sign, a trailing space, other digit forms and 19 digits.
    QTest::newRow("plain") << "12" << "345" << "678" << true;
    QTest::newRow("leading zero") << "012" << "0" << "0" << true;
    QTest::newRow("start value -1") << "12" << "-1" << "678" << false;
    QTest::newRow("empty user") << "" << "345" << "678" << false;
    QTest::newRow("parent") << ".." << "345" << "678" << false;
    QTest::newRow("escaping annotation") << "12" << "../../etc" << "678" << false;
    QTest::newRow("slash in action") << "12" << "345" << "6/7" << false;
    QTest::newRow("absolute") << "/tmp" << "345" << "678" << false;
    QTest::newRow("sign") << "+12" << "345" << "678" << false;
    QTest::newRow("space") << "12 " << "345" << "678" << false;
    QTest::newRow("wide digits") << QString::fromUtf8("\xef\xbc\x91\xef\xbc\x92") << "345" << "678" << false;
    QTest::newRow("too long") << "1234567890123456789" << "345" << "678" << false;
}

void TestAux::refusedIds()
{
    QFETCH(QString, userid);
    QFETCH(QString, annotationid);
    QFETCH(QString, actionid);
    QFETCH(bool, accepted);
    // Each row gets its own temporary folder, removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString base = dir.path() + QStringLiteral("/users/");
    // The working folder is base, one level inside the temporary folder, so anything written
    // beside it counts as outside.
    const WorkingFolder folder(base);
    const QString name = burnFileName(userid, annotationid, actionid, 2);
    QCOMPARE(!name.isEmpty(), accepted);
    // An annotation folder path needs only the user and annotation ids to be plain decimals; the
    // action id plays no part.
    QCOMPARE(!folder.annotationFolder(userid, annotationid).isEmpty(), isPlainDecimalId(userid) && isPlainDecimalId(annotationid));
    // Even with a name forged past the builder nothing is written outside.
    const QString forged = QStringLiteral("savedLasers_%1_%2_%3_2.txt").arg(userid, annotationid, actionid);
    // The forged name carries the ids unchecked, so startBurnFile's own checks must refuse exactly
    // the rows the name builder refuses.
    QCOMPARE(startBurnFile(folder, userid, annotationid, forged, sampleHeader(false)), accepted);
    QStringList written;
    // Every file and folder under the temporary folder, at any depth.
    QDirIterator it(dir.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        written << it.next();
    for (const QString &path : qAsConst(written))
        QVERIFY2((path + QLatin1Char('/')).startsWith(base), qPrintable(path));
    if (accepted) {
        QCOMPARE(name, QStringLiteral("savedLasers_%1_%2_%3_2.txt").arg(userid, annotationid, actionid));
        QVERIFY(QFile::exists(base + userid + QLatin1Char('/') + annotationid + QLatin1Char('/') + name));
    } else {
        QVERIFY(written.isEmpty());
        // With nothing written, removing the user folder still succeeds for any plain decimal id,
        // just as removing a folder that is already gone does in removeUserFolder.
        QCOMPARE(folder.removeUserFolder(userid), isPlainDecimalId(userid));
    }
    // A working folder with an empty base yields no user folder.
    QCOMPARE(WorkingFolder(QString()).userFolder(QStringLiteral("12")), QString());
}

void TestAux::linksOutOfTheWorkingFolder()
{
    QTemporaryDir dir;
    const QString base = dir.path() + QStringLiteral("/users");
    const QString outside = dir.path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(base));
    QVERIFY(QDir().mkpath(outside));
    // User 12's folder is a link to a folder outside the working folder.
    QVERIFY(QFile::link(outside, base + QStringLiteral("/12")));
    const WorkingFolder folder(base + QLatin1Char('/'));
    const QString name = burnFileName(QStringLiteral("12"), QStringLiteral("345"), QStringLiteral("678"), 2);

    // Creating the annotation folder through the link and starting a burn file there must both
    // fail, and nothing may appear in the target.
    QVERIFY(!folder.ensureFolder(folder.annotationFolder(QStringLiteral("12"), QStringLiteral("345"))));
    QVERIFY(!startBurnFile(folder, QStringLiteral("12"), QStringLiteral("345"), name, sampleHeader(true)));
    QVERIFY(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // Removing the user folder removes the link, not what it points at.
    QFile keep(outside + QStringLiteral("/keep.txt"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    QVERIFY(folder.removeUserFolder(QStringLiteral("12")));
    // QFileInfo reports no link once the entry is gone, so this checks that the link itself was
    // removed while keep.txt stays in place.
    QVERIFY(!QFileInfo(base + QStringLiteral("/12")).isSymLink());
    QVERIFY(QFile::exists(outside + QStringLiteral("/keep.txt")));
}

void TestAux::removeUserFolder()
{
    QTemporaryDir dir;
    // Here the working folder is the temporary folder itself, so user folders 12 and 13 sit
    // directly inside it.
    const WorkingFolder folder(dir.path() + QLatin1Char('/'));
    const QString other = dir.path() + QStringLiteral("/13/1");
    QVERIFY(QDir().mkpath(other));
    // The historic folder and the burn file give user 12 more than one subfolder to remove.
    QVERIFY(folder.ensureFolder(folder.historicFolder(QStringLiteral("12"), QStringLiteral("345"))));
    QVERIFY(startBurnFile(folder, QStringLiteral("12"), QStringLiteral("345"),
                          burnFileName(QStringLiteral("12"), QStringLiteral("345"), QStringLiteral("678"), 2),
                          sampleHeader(true)));
    QVERIFY(folder.removeUserFolder(QStringLiteral("12")));
    QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/12")));
    // Another user's folder survives.
    QVERIFY(QFileInfo::exists(other));
    QVERIFY(folder.removeUserFolder(QStringLiteral("12"))); // already gone
}

// --- burn files ------------------------------------------------------------------------

void TestAux::spotsPerClick_data()
{
    // The rows give spots per click by pattern number; patterns outside the table, 0 and 11 here,
    // give 0.
    QTest::addColumn<int>("pattern");
    QTest::addColumn<int>("spots");
    QTest::newRow("single") << 1 << 1;
    QTest::newRow("2 x 2") << 2 << 4;
    QTest::newRow("7 x 7") << 7 << 49;
    QTest::newRow("three rings") << 8 << 60;
    QTest::newRow("half ring") << 9 << 11;
    QTest::newRow("10 x 10") << 10 << 100;
    QTest::newRow("three half rings") << 16 << 33;
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("no such pattern") << 11 << 0;
}

void TestAux::spotsPerClick()
{
    QFETCH(int, pattern);
    QFETCH(int, spots);
    QCOMPARE(burnfiles::spotsPerClick(pattern), spots);
}

void TestAux::burnFileLineByLine()
{
    QTemporaryDir dir;
    const WorkingFolder folder(dir.path() + QLatin1Char('/'));
    const QString user = QStringLiteral("12"), ann = QStringLiteral("345");
    const QString name = burnFileName(user, ann, QStringLiteral("678"), 2);
    QCOMPARE(name, QStringLiteral("savedLasers_12_345_678_2.txt"));
    // Started with laserclicked true, so burnspottally is 9.
    QVERIFY(startBurnFile(folder, user, ann, name, sampleHeader(true)));

    QGraphicsScene scene;
    auto *beam = scene.addRect(0, 0, 10, 10);
    beam->setData(0, 0); // an aiming beam, tagged with the integer laser mode
    auto *burn = scene.addRect(0, 0, 10, 10);
    burn->setData(0, 1); // a fired burn: not recorded again
    // A string tag that is neither a beam mode nor a drawing; the expected file shows that it
    // writes nothing.
    scene.addRect(0, 0, 5, 5)->setData(0, QStringLiteral("Preview"));
    // Each recordScene call appends one element for the beam. The expected line holds two
    // identical kSampleLaser elements, so with these values the beam's tags 0 and 3 write the same
    // element.
    QVERIFY(recordScene(folder, user, ann, name, scene.items(), sampleValues()));
    beam->setData(0, 3);
    QVERIFY(recordScene(folder, user, ann, name, scene.items(), sampleValues()));

    const QString path = folder.burnFile(user, ann, name);
    // The base ended with '/', yet the expected path has a single slash after it.
    QCOMPARE(path, dir.path() + QStringLiteral("/12/345/savedLasers_12_345_678_2.txt"));
    // Splitting on newline gives exactly 18 parts, so the file ends with the annotations line and
    // no trailing newline.
    const QList<QByteArray> lines = fileBytes(path).split('\n');
    // completed|0 is written although sampleHeader sets no completed value, and the elements are
    // joined with no separator.
    const QList<QByteArray> expected = {
        "annotationid|345", "burnspottally|9", "laser|2", "spacing|3", "exposure|100", "power|150",
        "curractionid|678", "annotationuserid|40", "lens|5", "spotpattern|3", "completed|0",
        "numburns|250", "actionuserid|12", "radius|0", "spotdiameter|0.75", "machine|1",
        "repetitionrate|1e+06", QByteArray("annotations|") + kSampleLaser + kSampleLaser};
    QCOMPARE(lines, expected);

    const Content content = readBurnFile(path);
    QVERIFY(content.opened);
    // keep() holds here; the header-only file in the next test, which has no elements, does not
    // keep.
    QVERIFY(content.keep());
    QCOMPARE(content.value(QStringLiteral("burnspottally")), QStringLiteral("9"));
    QCOMPARE(content.value(QStringLiteral("spotdiameter")), QStringLiteral("0.75"));
    // micropulse is not a header key, yet value gives "0"; a missing radius reads as empty in
    // readerAcceptsCrLfAndLastKeyWins.
    QCOMPARE(content.value(QStringLiteral("micropulse")), QStringLiteral("0"));
    // storedAction wraps the annotations line in a <Laserproperties> root.
    QCOMPARE(storedAction(content), QStringLiteral("<Laserproperties>") + kSampleLaser + kSampleLaser
                                        + QStringLiteral("</Laserproperties>"));
    const annotationxml::Parsed parsed = annotationxml::parse(storedAction(content));
    QVERIFY(parsed.ok);
    QCOMPARE(parsed.entries.size(), 2);
    QCOMPARE(parsed.entries[0].burn.x, 350.5);
    QCOMPARE(parsed.entries[0].burn.power, 127.5);
    // micropulse 0 with micropulse2 1 reads back as laser mode 6, as parseLaserModes also expects.
    QCOMPARE(parsed.entries[0].burn.lasermode, 6);
}

void TestAux::headerOnlyFileHoldsNothing()
{
    QTemporaryDir dir;
    // A base without a trailing slash works the same.
    const WorkingFolder folder(dir.path());
    const QString user = QStringLiteral("12"), ann = QStringLiteral("345");
    const QString name = burnFileName(user, ann, QStringLiteral("678"), 3);
    QVERIFY(startBurnFile(folder, user, ann, name, sampleHeader(false)));
    const QByteArray bytes = fileBytes(folder.burnFile(user, ann, name));
    // 17 newlines and no trailing one: the 18 header lines end with an empty annotations value.
    QVERIFY(bytes.endsWith("\nannotations|"));
    QCOMPARE(bytes.count('\n'), 17);
    const Content content = readBurnFile(folder.burnFile(user, ann, name));
    QCOMPARE(content.lines.size(), 18);
    QVERIFY(!content.keep());
    QCOMPARE(content.value(QStringLiteral("burnspottally")), QStringLiteral("0"));
    QCOMPARE(content.value(QStringLiteral("annotations")), QString());
    // Appending with no file started writes nothing and creates nothing.
    QVERIFY(!appendToBurnFile(folder, user, ann, QString(), QString::fromLatin1(kSampleLaser)));
    QVERIFY(!appendToBurnFile(folder, user, ann, burnFileName(user, ann, QStringLiteral("678"), 4),
                              QString::fromLatin1(kSampleLaser)));
    QCOMPARE(burnFilesIn(folder.annotationFolder(user, ann)).size(), 1);
}

void TestAux::drawingsWrittenOnce()
{
    QTemporaryDir dir;
    const WorkingFolder folder(dir.path());
    const QString user = QStringLiteral("12"), ann = QStringLiteral("345");
    const QString first = burnFileName(user, ann, QStringLiteral("678"), 2);
    const QString second = burnFileName(user, ann, QStringLiteral("678"), 3);

    QGraphicsScene scene;
    auto *a = addDrawing(scene, QPointF(10, 10), QPointF(40, 30));
    // a's position moves after drawing, but its shape stays in item coordinates, which is what the
    // stream must match below.
    a->setPos(500, 500); // dragged after drawing: recorded in item coordinates
    // Before any burn file exists nothing is written and the drawing stays due.
    QVERIFY(!recordScene(folder, user, ann, first, scene.items(), sampleValues()));
    QVERIFY(!isRecorded(a));

    QVERIFY(startBurnFile(folder, user, ann, first, sampleHeader(false)));
    auto *b = addDrawing(scene, QPointF(100, 100), QPointF(120, 150));
    // A copy of sampleValues with the click point set to the last drawing's corner; clickpointx
    // 120 is checked below.
    LaserValues at = sampleValues();
    at.x = 120;
    at.y = 150;
    // Both a and b go in, and both are then marked as recorded, so a later call skips them.
    QVERIFY(recordScene(folder, user, ann, first, scene.items(), at));
    QVERIFY(isRecorded(a) && isRecorded(b));

    // A later drawing, after a parameter change: only the new one goes in.
    QVERIFY(startBurnFile(folder, user, ann, second, sampleHeader(false)));
    auto *c = addDrawing(scene, QPointF(0, 0), QPointF(5, 5));
    // a and b are already recorded, so the second file gets only c.
    QVERIFY(recordScene(folder, user, ann, second, scene.items(), at));

    const Content one = readBurnFile(folder.burnFile(user, ann, first));
    const Content two = readBurnFile(folder.burnFile(user, ann, second));
    // lines.last() is the annotations line of each file.
    QCOMPARE(one.lines.last().count(QLatin1String("<FreeDrawItem>")), 2);
    QCOMPARE(two.lines.last().count(QLatin1String("<FreeDrawItem>")), 1);
    QVERIFY(one.keep() && two.keep());

    const QString element = storedAction(two);
    // mid drops "<Laserproperties>" (17 characters) and "</Laserproperties>" (18 characters),
    // leaving only the drawing element.
    const QStringList tags = childTags(element.mid(17, element.size() - 17 - 18));
    // Unlike a beam's element, a drawing's has no micropulse, micropulse2, currZoom or
    // micropulsethreshold, and it ends with pencol, fillcol and stream.
    QCOMPARE(tags, QStringList({"currLaser", "currPattern", "currLens", "currSpacing", "laserPower",
                                "currRadius", "repetitionrate", "imagedegree", "opticdisc", "clickpointx",
                                "numspots", "laserDiameter", "clickpointy", "exposure", "spotMag",
                                "keepme", "pencol", "fillcol", "stream"}));
    QVERIFY(element.contains(QLatin1String("<laserPower>150</laserPower>"))); // the power, not an intensity
    QVERIFY(element.contains(QLatin1String("<clickpointx>120</clickpointx>")));
    // A drawing records no spots.
    QVERIFY(element.contains(QLatin1String("<numspots>0</numspots>")));
    QVERIFY(element.contains(QLatin1String("<pencol>#ff0000</pencol><fillcol>#000000</fillcol>")));

    // The stream is the item's shape, element by element, and reads back as such.
    const annotationxml::Parsed first2 = annotationxml::parse(storedAction(one));
    QVERIFY(first2.ok);
    QCOMPARE(first2.entries.size(), 2);
    const QPainterPath shapeA = a->shape();
    bool foundA = false;
    for (const annotationxml::Entry &e : first2.entries) {
        QCOMPARE(e.kind, annotationxml::Entry::Drawing);
        QCOMPARE(e.drawing.pencol, QStringLiteral("#ff0000"));
        // Entries with another element count cannot be a's shape, so they are skipped. foundA
        // turns true once an entry matches a's shape element by element, within 1e-3.
        if (e.drawing.path.elementCount() != shapeA.elementCount())
            continue;
        bool same = true;
        for (int i = 0; i < shapeA.elementCount(); ++i) {
            const auto p = shapeA.elementAt(i), q = e.drawing.path.elementAt(i);
            same = same && p.type == q.type && qAbs(p.x - q.x) < 1e-3 && qAbs(p.y - q.y) < 1e-3;
        }
        foundA = foundA || same;
    }
    QVERIFY(foundA);
    // c only needs to be in the scene.
    Q_UNUSED(c)
}

void TestAux::readerAcceptsCrLfAndLastKeyWins()
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/savedLasers_1_2_3_2.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Lines ending in CRLF, a value followed by a second bar, a line with no bar and a repeated
    // key.
    f.write("machine|1\r\nmicropulse|1|ignored\r\nno bar here\r\nmachine|2\r\nannotations|<laser><keepme>1</keepme></laser>\r\n");
    f.close();
    const Content content = readBurnFile(path);
    // The line without a bar still counts as a line.
    QCOMPARE(content.lines.size(), 5);
    QCOMPARE(content.value(QStringLiteral("machine")), QStringLiteral("2"));
    // The value ends at the second bar.
    QCOMPARE(content.value(QStringLiteral("micropulse")), QStringLiteral("1"));
    // A missing micropulse key reads as "0", and other missing keys read as empty.
    QCOMPARE(content.value(QStringLiteral("micropulse2")), QStringLiteral("0"));
    QCOMPARE(content.value(QStringLiteral("radius")), QString());
    QVERIFY(content.keep());
    QCOMPARE(storedAction(content), QStringLiteral("<Laserproperties><laser><keepme>1</keepme></laser></Laserproperties>"));
    // A missing file gives content with opened false.
    QVERIFY(!readBurnFile(dir.path() + QStringLiteral("/missing.txt")).opened);
}

void TestAux::burnFilesInNameOrder()
{
    QTemporaryDir dir;
    // Files left empty: QFile creates each one on open and closes it at the end of the loop body.
    for (const char *name : {"savedLasers_1_2_3_2.txt", "savedLasers_1_2_3_10.txt", "savedlasers_1_2_3_4.txt",
                             "markup_xml.txt", "savedLasers_1_2_3_5.dat"}) {
        QFile f(dir.path() + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // A folder and a link with burn-file names, neither of which may be listed.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("savedLasers_dir.txt")));
    QVERIFY(QFile::link(dir.path() + QStringLiteral("/markup_xml.txt"), dir.path() + QStringLiteral("/savedLasers_link.txt")));
    QStringList names;
    for (const QString &p : burnFilesIn(dir.path()))
        names << QFileInfo(p).fileName();
    // Only regular files named savedLasers_*.txt, in exactly that case, are listed, sorted as
    // text, so 10 comes before 2.
    QCOMPARE(names, QStringList({"savedLasers_1_2_3_10.txt", "savedLasers_1_2_3_2.txt"}));
}

void TestAux::markupFile()
{
    QTemporaryDir dir;
    const WorkingFolder folder(dir.path());
    const QString user = QStringLiteral("12"), ann = QStringLiteral("345");
    // Writing fails while the annotation folder does not exist; the writer does not create it.
    QVERIFY(!writeMarkupFile(folder, user, ann, QStringLiteral("<Laserproperties/>")));
    QVERIFY(folder.ensureFolder(folder.annotationFolder(user, ann)));
    QVERIFY(writeMarkupFile(folder, user, ann, QStringLiteral("<Laserproperties>x</Laserproperties>")));
    QVERIFY(writeMarkupFile(folder, user, ann, QStringLiteral("<Laserproperties/>")));
    QCOMPARE(folder.markupFile(user, ann), dir.path() + QStringLiteral("/12/345/markup_xml.txt"));
    // The second write replaces the first, and a newline is added after the text.
    QCOMPARE(fileBytes(folder.markupFile(user, ann)), QByteArray("<Laserproperties/>\n"));
}

// A file of the working folder is opened only when the entry itself is a
// regular file: a link is not followed (whatever it points at), and a FIFO,
// a device or a folder is neither opened nor waited on.
void TestAux::onlyRegularFilesAreOpened_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("opened");
    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("link to a regular file") << "link" << false;
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("device") << "device" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("missing") << "missing" << false;
}

void TestAux::onlyRegularFilesAreOpened()
{
    QFETCH(QString, entry);
    QFETCH(bool, opened);
    QTemporaryDir dir;
    // The target holds 5 known bytes, so a successful open can be checked by what it reads.
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write("burns"), qint64(5));
    }
    // For the missing row the path stays at "entry", which is never created.
    QString path = dir.filePath(QStringLiteral("entry"));
    if (entry == QLatin1String("file"))
        path = target;
    else if (entry == QLatin1String("link"))
        QVERIFY(QFile::link(target, path));
    else if (entry == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (entry == QLatin1String("device"))
        path = QStringLiteral("/dev/null");
    else if (entry == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));

    // The QFile starts with no name. openRegularFile gives it the path, and the test checks that
    // the result and the open state agree.
    QFile file;
    QCOMPARE(openRegularFile(file, path), opened);
    QCOMPARE(file.isOpen(), opened);
    if (opened)
        QCOMPARE(file.readAll(), QByteArray("burns"));
}

// An opening takes a folder number nobody has, up to the last one; when
// every number is taken, the folders that hold nothing and that no opening
// holds are cleared for it, and a folder a living opening holds is left as
// it is, its token with it.
void TestAux::openingsTakeAFreeFolder_data()
{
    QTest::addColumn<QString>("others"); // what the folders of the other numbers hold
    QTest::addColumn<int>("number");     // the number the new opening takes; 0: any but the held one
    // When the other folders hold a file, only the last number, maxOpenings, is free.
    QTest::newRow("only the last number free") << "a file" << maxOpenings;
    QTest::newRow("every number taken, the others empty") << "nothing" << 0;
}

void TestAux::openingsTakeAFreeFolder()
{
    QFETCH(QString, others);
    QFETCH(int, number);
    QTemporaryDir dir;
    const WorkingFolder folder(dir.path());
    const QString user = QStringLiteral("12"), ann = QStringLiteral("345");
    // The first claim on an empty annotation folder takes opening_1 and writes a token file for
    // it.
    const std::shared_ptr<Opening> held = Opening::claim(folder, user, ann);
    QVERIFY(held);
    const QString annotation = folder.annotationFolder(user, ann);
    QCOMPARE(held->folder(), annotation + QStringLiteral("/opening_1"));
    const QByteArray token = fileBytes(openingTokenFile(held->folder()));
    // The token must exist with content; it is compared again after the second claim.
    QVERIFY(!token.isEmpty() && token != "<missing>");
    // With "a file", each number from 2 to maxOpenings - 1 gets a folder holding notes.txt,
    // leaving maxOpenings free. With "nothing", every number up to maxOpenings gets an empty
    // folder.
    const int last = others == QLatin1String("a file") ? maxOpenings - 1 : maxOpenings;
    for (int n = 2; n <= last; ++n) {
        const QString f = annotation + QStringLiteral("/opening_%1").arg(n);
        QVERIFY(QDir().mkdir(f));
        if (others == QLatin1String("a file")) {
            QFile kept(f + QStringLiteral("/notes.txt"));
            QVERIFY(kept.open(QIODevice::WriteOnly));
        }
    }

    // When every number is taken, this claim has to clear an empty folder other than the held one.
    const std::shared_ptr<Opening> next = Opening::claim(folder, user, ann);
    QVERIFY(next);
    // Number 0 accepts any folder except the held one.
    if (number > 0)
        QCOMPARE(next->folder(), annotation + QStringLiteral("/opening_%1").arg(number));
    QVERIFY(next->folder() != held->folder());
    // The held opening's token and lock file are untouched by the new claim.
    QCOMPARE(fileBytes(openingTokenFile(held->folder())), token);
    QVERIFY(QFileInfo::exists(openingLockFile(held->folder())));
}

// --- annotation XML --------------------------------------------------------------------

void TestAux::parseBurnsAndDrawings()
{
    // Six entries are expected: startclicks, two burns, two drawings and the zoom text. The third
    // FreeDrawItem has no stream and makes no entry.
    const QString text = QStringLiteral(
        "<Laserproperties><startclicks>7</startclicks>"
        "<laser><clickpointx>10</clickpointx><clickpointy>20</clickpointy><currZoom>2</currZoom>"
        "<currPattern>4</currPattern><laserPower>99.5</laserPower><currLaserMode>3</currLaserMode></laser>"
        "<laser><clickpointx>30</clickpointx></laser>"
        "<FreeDrawItem><pencol>#ff0000</pencol><fillcol>#00ff00</fillcol><stream>"
        "<type>0</type><x>10</x><y>10</y><type>1</type><x>20</x><y>10</y><type>2</type><x>5</x><y>5</y>"
        "<type>1</type><x>20</x><y>20</y></stream></FreeDrawItem>"
        "<FreeDrawItem><stream><type>0</type><x>1</x><y>1</y></stream><pencol>#0000ff</pencol></FreeDrawItem>"
        "<FreeDrawItem><pencol>#000000</pencol></FreeDrawItem>"
        "<zoomsliderText>Zoom 2x</zoomsliderText></Laserproperties>\n");
    const annotationxml::Parsed p = annotationxml::parse(text);
    QVERIFY(p.ok);
    QCOMPARE(p.entries.size(), 6);
    // startclicks is kept as text.
    QCOMPARE(p.entries[0].kind, annotationxml::Entry::StartClicks);
    QCOMPARE(p.entries[0].text, QStringLiteral("7"));
    const annotationxml::StoredBurn &b1 = p.entries[1].burn, &b2 = p.entries[2].burn;
    QCOMPARE(b1.x, 10.0);
    QCOMPARE(b1.zoom, 2.0);
    QCOMPARE(b1.pattern, 4.0);
    QCOMPARE(b1.power, 99.5);
    // Missing children keep the previous burn's values.
    QCOMPARE(b2.x, 30.0);
    // y 20 and zoom 2 come from the first burn.
    QCOMPARE(b2.y, 20.0);
    QCOMPARE(b2.zoom, 2.0);
    const annotationxml::StoredDrawing &d1 = p.entries[3].drawing, &d2 = p.entries[4].drawing;
    QCOMPARE(d1.fillcol, QStringLiteral("#00ff00"));
    QCOMPARE(d1.path.elementCount(), 3); // the curve-to point adds nothing
    // So the third element is the last point, (20, 20): the type 2 point is dropped, and the
    // line-to after it follows directly.
    QCOMPARE(d1.path.elementAt(2).x, 20.0);
    QCOMPARE(d1.path.elementAt(2).y, 20.0);
    QCOMPARE(d1.path.fillRule(), Qt::WindingFill);
    // Colours carry over; one given after the stream does not apply to it.
    QCOMPARE(d2.pencol, QStringLiteral("#ff0000"));
    // fillcol carries over from the first drawing as well.
    QCOMPARE(d2.fillcol, QStringLiteral("#00ff00"));
    QCOMPARE(p.entries[5].kind, annotationxml::Entry::ZoomSliderText);
    QCOMPARE(p.entries[5].text, QStringLiteral("Zoom 2x"));
    // An empty root gives no entries.
    QVERIFY(annotationxml::parse(QStringLiteral("<Laserproperties></Laserproperties>")).entries.isEmpty());
}

void TestAux::parseLaserModes_data()
{
    QTest::addColumn<QString>("micropulse");
    QTest::addColumn<QString>("micropulse2");
    QTest::addColumn<int>("mode");
    // Both flags give 2, only micropulse2 gives 6, and neither gives 1; any root name serves, here
    // <a>.
    QTest::newRow("both") << "1" << "1" << 2;
    QTest::newRow("second only") << "0" << "1" << 6;
    QTest::newRow("neither") << "0" << "0" << 1;
}

void TestAux::parseLaserModes()
{
    QFETCH(QString, micropulse);
    QFETCH(QString, micropulse2);
    QFETCH(int, mode);
    const annotationxml::Parsed p = annotationxml::parse(
        QStringLiteral("<a><laser><micropulse>%1</micropulse><micropulse2>%2</micropulse2></laser></a>").arg(micropulse, micropulse2));
    // One laser element gives one burn entry.
    QCOMPARE(p.entries.size(), 1);
    QCOMPARE(p.entries[0].burn.lasermode, mode);
}

void TestAux::parseMalformed()
{
    // A lone newline has no root element, so parsing fails with a message.
    const annotationxml::Parsed p = annotationxml::parse(QByteArray("\n"));
    QVERIFY(!p.ok);
    QVERIFY(!p.errorMessage.isEmpty());
    const annotationxml::Parsed q = annotationxml::parse(QStringLiteral("<a>\n<laser></a>"));
    QVERIFY(!q.ok);
    // The unclosed <laser> is found on the second line, where </a> closes the wrong element.
    QCOMPARE(q.errorLine, 2);
}

// Stored documents as they come: whole, with values carried from one element
// to the next, damaged part-way, nested too deep, with elements the view does
// not know, and drawings. A single document is read from text and from bytes
// alike; several are read as one opening reads its actions.
void TestAux::parseDocuments_data()
{
    QTest::addColumn<QStringList>("documents");
    QTest::addColumn<bool>("several");
    QTest::addColumn<QString>("expected");

    // fullBurn below is what this element alone reads as: mode 6 from micropulse 0 and micropulse2
    // 1, and power taken from laserPower.
    const QString full = QStringLiteral(
        "<laser><currLaser>2</currLaser><micropulse>0</micropulse><micropulse2>1</micropulse2><currPattern>3</currPattern>"
        "<currLens>5</currLens><currSpacing>0.375</currSpacing><laserPower>127.5</laserPower><currRadius>40</currRadius>"
        "<currZoom>1.25</currZoom><repetitionrate>1</repetitionrate><imagedegree>0</imagedegree><opticdisc>3</opticdisc>"
        "<clickpointx>350.5</clickpointx><numspots>1</numspots><laserDiameter>200</laserDiameter>"
        "<clickpointy>200</clickpointy><exposure>100</exposure><spotMag>1</spotMag>"
        "<micropulsethreshold>20</micropulsethreshold><keepme>1</keepme></laser>");
    const QString fullBurn = QStringLiteral(
        "burn 350.5,200 mode 6 pattern 3 lens 5 size 200 mag 1 zoom 1.25 spacing 0.375 power 127.5 radius 40 "
        "exposure 100 disc 3");
    // doc wraps elements in the root, one makes a single-document row, and burnAt builds a burn
    // with only a click point.
    auto doc = [](const QString &elements) { return QStringLiteral("<Laserproperties>") + elements + QStringLiteral("</Laserproperties>"); };
    auto one = [](const QString &text) { return QStringList{text}; };
    auto burnAt = [](int x, int y) {
        return QStringLiteral("<laser><clickpointx>%1</clickpointx><clickpointy>%2</clickpointy></laser>").arg(x).arg(y);
    };

    // Both copies of full read the same, and the newline after the root is accepted.
    QTest::newRow("whole burns") << one(doc(full + full) + QStringLiteral("\n")) << false
                                 << QStringLiteral("ok 1 rejected 0 | ") + fullBurn + QStringLiteral(" | ") + fullBurn;
    // A self-closed root is a whole document with no entries.
    QTest::newRow("empty root") << one(QStringLiteral("<Laserproperties/>")) << false << "ok 1 rejected 0";

    // Missing values come from the last burn read, out-of-range ones leave
    // the burn out without passing anything on, and unreadable text is 0.
    QTest::newRow("carry-over")
        << one(doc(full
                   + "<laser><clickpointx>10</clickpointx><micropulse>1</micropulse></laser>"
                     "<laser><clickpointx>11</clickpointx><laserDiameter>5000</laserDiameter><currZoom>9</currZoom><micropulse>0</micropulse></laser>"
                     "<laser><clickpointy>12</clickpointy><currRadius>9e6</currRadius></laser>"
                     "<laser><clickpointy>abc</clickpointy><exposure> 50 </exposure><clickpointx>1</clickpointx><clickpointx>2</clickpointx></laser>"
                     "<laser><spotMag>4.5</spotMag></laser><laser><currSpacing>nan</currSpacing></laser><laser><laserPower>inf</laserPower></laser>"
                     "<laser><micropulse>1</micropulse><micropulse2>0</micropulse2></laser>"
                     "<laser/>"))
        << false
        << QStringLiteral(
               "ok 1 rejected 5 | %1"
               " | burn 10,200 mode 2 pattern 3 lens 5 size 200 mag 1 zoom 1.25 spacing 0.375 power 127.5 radius 40 exposure 100 disc 3"
               " | burn 2,0 mode 2 pattern 3 lens 5 size 200 mag 1 zoom 1.25 spacing 0.375 power 127.5 radius 40 exposure 50 disc 3"
               " | burn 2,0 mode 2 pattern 3 lens 5 size 200 mag 1 zoom 1.25 spacing 0.375 power 127.5 radius 40 exposure 50 disc 3"
               " | burn 2,0 mode 2 pattern 3 lens 5 size 200 mag 1 zoom 1.25 spacing 0.375 power 127.5 radius 40 exposure 50 disc 3")
               .arg(fullBurn);

    // A fault anywhere costs the whole document, and what it left out
    // before the fault is not counted.
    QTest::newRow("malformed mid-way")
        << one(doc(full + "<laser><laserDiameter>5000</laserDiameter></laser>\n<laser><clickpointx>1</clickpointx></lasr>" + full))
        << false << "ok 0 rejected 0 | error 2:42";
    // left(900) keeps 900 characters on one line, and the error lies one column past them.
    QTest::newRow("cut off") << one(doc(full + full).left(900)) << false << "ok 0 rejected 0 | error 1:901";
    QTest::newRow("cut off on a later line") << one(doc(full + QStringLiteral("\n") + full).left(700)) << false
                                            << "ok 0 rejected 0 | error 2:115";
    // Empty text fails at 1:1, and so does text with no markup.
    QTest::newRow("nothing") << one(QString()) << false << "ok 0 rejected 0 | error 1:1";
    QTest::newRow("no markup") << one(QStringLiteral("burns")) << false << "ok 0 rejected 0 | error 1:1";
    // Found where the second root's name has been read.
    QTest::newRow("two roots") << one(doc(full) + doc(full)) << false << "ok 0 rejected 0 | error 1:620";

    // The depth bound holds for any element, wherever it is.
    auto nested = [](int levels) { return QString("<a>").repeated(levels) + QStringLiteral("5") + QString("</a>").repeated(levels); };
    const QString deeper = nested(64); // 65 levels inside the root
    // With the root counted as level 1, the deepest element here is at level 64, both inside
    // clickpointx and inside x. clickpointx reads the nested text "5", giving burn 5,200, and the
    // unknown x changes nothing.
    QTest::newRow("nested to the limit")
        << one(doc(full + "<laser><clickpointx>" + nested(61) + "</clickpointx></laser><x>" + nested(62) + "</x>"))
        << false
        << QStringLiteral("ok 1 rejected 0 | %1 | %2").arg(fullBurn, QString(fullBurn).replace(QLatin1String("350.5,200"), QLatin1String("5,200")));
    // One level beyond that costs the whole document, the rejected laserDiameter before it
    // included, and is reported with no position.
    QTest::newRow("nested too deep") << one(doc(full + "<laser><laserDiameter>5000</laserDiameter></laser>" + deeper + full))
                                     << false << "ok 0 rejected 0 | error 0:0 | elements nested deeper than 64 levels";
    // The depth error is reported even though a stray </b> follows, so it comes before the later
    // damage.
    QTest::newRow("nested too deep, then damaged") << one(doc(deeper + "</b>")) << false
                                                   << "ok 0 rejected 0 | error 0:0 | elements nested deeper than 64 levels";

    // Only direct children of the root count, by their whole name; text,
    // comments, attributes and unknown children change nothing.
    QTest::newRow("unknown elements")
        << one(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- stored -->\n<root kind=\"x\">text<startclicks>7</startclicks>")
               + "<group>" + burnAt(1, 1) + "<stream><type>0</type><x>1</x><y>1</y></stream></group><p:laser>" + burnAt(2, 2).mid(7).replace(QLatin1String("</laser>"), QLatin1String("</p:laser>"))
               + "<Laser><clickpointx>3</clickpointx></Laser>"
               + "<laser currPattern=\"9\"><!-- c --><unknown>1e300</unknown><clickpointx><![CDATA[ 4]]></clickpointx><?pi x?>"
                 "<clickpointy>5<b>6</b>7</clickpointy><currLaserMode>3</currLaserMode><keepme>1</keepme>tail</laser>"
                 "<stream><type>0</type><x>1</x><y>1</y></stream><pencol>#123456</pencol>"
                 "<zoomsliderText>Zoom <b>2</b>x</zoomsliderText><startclicks></startclicks></root>")
        << false
        << QStringLiteral("ok 1 rejected 0 | startclicks '7' | burn 4,567 mode 1 pattern 0 lens 0 size 0 mag 0 zoom 0 "
                          "spacing 0 power 0 radius 0 exposure 0 disc 0 | zoom 'Zoom 2x' | startclicks ''");

    // Colours carry over from one drawing to the next, each stream is a
    // drawing of its own, and a drawing's other values are not read.
    QTest::newRow("drawings")
        << one(doc(QStringLiteral(
               "<FreeDrawItem><laserDiameter>1e300</laserDiameter><pencol>#ff0000</pencol><fillcol>#8000ff00</fillcol>"
               "<stream><type>0</type><x>10</x><y>20</y><type>1</type><x>30</x><y>20</y><type>2</type><x>1</x><y>1</y>"
               "<x>5</x><type>1</type><y>6</y><type>1.5</type><x>7</x><y>8</y><type>1</type><y>9</y></stream>"
               "<stream><type>0</type><x>1</x><y>2</y><x>1e300</x><y>3</y></stream>"
               "<pencol> </pencol><stream></stream></FreeDrawItem>"
               "<FreeDrawItem><stream><type> 1 </type><x>4</x><y>5</y></stream><fillcol>a&amp;b</fillcol><stream/></FreeDrawItem>"
               "<FreeDrawItem><pencol>#000000</pencol></FreeDrawItem><stream><type>0</type><x>0</x><y>0</y></stream>")))
        << false
        << QStringLiteral("ok 1 rejected 1 | drawing '#ff0000' '#8000ff00' M10,20 L30,20 L5,6 M7,8 L7,9 | drawing '' '#8000ff00' M0,0"
                          " | drawing '' '#8000ff00' M0,0 L4,5 | drawing '' 'a&b' M0,0");

    // Several documents: values carry over from one to the next, and one that
    // does not parse costs only itself (counted once) and passes nothing on.
    QTest::newRow("documents carry over") << QStringList{doc(full), doc("<laser><clickpointx>1</clickpointx></laser>")} << true
                                          << QStringLiteral("ok 1 rejected 0 | %1 | %2").arg(fullBurn, QString(fullBurn).replace(QLatin1String("350.5,200"), QLatin1String("1,200")));
    // Document 1 gives burn 1,1 and one rejection. Document 2 fails and passes nothing on, so
    // document 3's burn keeps only x 1 and reads 1,3 in mode 1. Document 4 fails on depth.
    // Document 5 fails at its final '<', and its pencol red is not carried, so document 6's
    // drawing has empty colours. That makes four rejections, and 1:86 lies one past the 85
    // characters of document 5, the last one that failed.
    QTest::newRow("documents, one damaged")
        << QStringList{doc(burnAt(1, 1) + "<laser><currRadius>9e6</currRadius></laser>"),
                       doc(full + "<laser><laserDiameter>5000</laserDiameter></laser><laser>"),
                       doc("<laser><clickpointy>3</clickpointy></laser>"),
                       doc(deeper),
                       doc("<FreeDrawItem><pencol>red</pencol></FreeDrawItem>") + "<",
                       doc("<FreeDrawItem><stream><type>0</type><x>0</x><y>0</y></stream></FreeDrawItem>")}
        << true
        << "ok 1 rejected 4 | error 1:86 | burn 1,1 mode 1 pattern 0 lens 0 size 0 mag 0 zoom 0 spacing 0 power 0 radius 0 exposure 0 disc 0"
           " | burn 1,3 mode 1 pattern 0 lens 0 size 0 mag 0 zoom 0 spacing 0 power 0 radius 0 exposure 0 disc 0"
           " | drawing '' '' M0,0";
    // Neither parses, so ok is 0, each counts as one rejection, and the error shown is the second
    // document's.
    QTest::newRow("documents, none parses") << QStringList{QStringLiteral("<a>"), QStringLiteral("<b></c>")} << true
                                            << "ok 0 rejected 2 | error 1:7";
    // An empty list parses as ok, with nothing in it.
    QTest::newRow("no documents") << QStringList() << true << "ok 1 rejected 0";
}

void TestAux::parseDocuments()
{
    QFETCH(QStringList, documents);
    QFETCH(bool, several);
    QFETCH(QString, expected);
    // Several documents go through the list overload in one call. A single one is read both as
    // QString and as UTF-8 bytes, and both must give the same summary.
    if (several) {
        QCOMPARE(summary(annotationxml::parse(documents)), expected);
        return;
    }
    QCOMPARE(summary(annotationxml::parse(documents.value(0))), expected);
    QCOMPARE(summary(annotationxml::parse(documents.value(0).toUtf8())), expected);
}

// --- items ---------------------------------------------------------------------------------

void TestAux::translucentRectangles_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<int>("alpha");
    QTest::newRow("slit lamp") << 0 << 150.0 << 150;
    QTest::newRow("indentor") << 1 << 150.0 << 150;
    QTest::newRow("rop lens") << 2 << 150.0 << 150;
    QTest::newRow("opacity above 255") << 0 << 300.0 << 255;
    QTest::newRow("fraction dropped") << 1 << 99.9 << 99;
}

void TestAux::translucentRectangles()
{
    QFETCH(int, kind);
    QFETCH(double, opacity);
    QFETCH(int, alpha);
    // slitLamp, indentor and ropLens are driven through their common TranslucentRectItem base.
    std::unique_ptr<TranslucentRectItem> item;
    if (kind == 0)
        item.reset(new slitLamp);
    else if (kind == 1)
        item.reset(new indentor);
    else
        item.reset(new ropLens);
    // All three start at opacity 150 before any setValue.
    QCOMPARE(item->opacityValue(), 150.0);
    item->setValue(QStringLiteral("width"), 40);
    item->setValue(QStringLiteral("height"), 300);
    item->setValue(QStringLiteral("Opacity"), 20); // names are case-sensitive
    item->setValue(QStringLiteral("opacity"), opacity);
    // width and height set the bounding rectangle from the origin.
    QCOMPARE(item->boundingRect(), QRectF(0, 0, 40, 300));

    // The canvas is 20 pixels larger each way, so points past the rectangle can be checked as
    // untouched.
    QImage image(60, 320, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item->paint(&painter, nullptr, nullptr);
    painter.end();
    const QColor inside = image.pixelColor(20, 150);
    // The inside alpha follows opacity with the fraction dropped and values above 255 held at 255:
    // 99.9 gives 99, and 300 gives 255.
    QCOMPARE(inside.alpha(), alpha);
    // rgb() drops alpha, so this checks the fill colour alone.
    QCOMPARE(QColor(image.pixelColor(20, 150).rgb()), QColor(Qt::white));
    // (50, 150) lies right of the 40-wide rectangle, and (20, 310) below its 300 height.
    QCOMPARE(image.pixelColor(50, 150).alpha(), 0);
    QCOMPARE(image.pixelColor(20, 310).alpha(), 0);
}

void TestAux::ropLensSizeFromField_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("size");
    // Fields below 100, and 0, give size 0.
    QTest::newRow("950") << 950 << 594;
    QTest::newRow("1000") << 1000 << 660;
    QTest::newRow("below 100") << 99 << 0;
    QTest::newRow("unmeasured") << 0 << 0;
}

void TestAux::ropLensSizeFromField()
{
    QFETCH(int, field);
    QFETCH(int, size);
    QCOMPARE(ropLens::sizeForField(field), size);
}

void TestAux::sizeGripSetters_data()
{
    QTest::addColumn<int>("setter");
    QTest::addColumn<QPointF>("value");
    QTest::addColumn<QRectF>("rect");
    // The parent starts at (0, 0, 100, 50).
    QTest::newRow("top left") << 0 << QPointF(10, 5) << QRectF(10, 5, 90, 45);
    // Corner setters move the two edges that meet there: (120, -10) moves the right edge to 120
    // and the top to -10, giving (0, -10) with size 120 x 60.
    QTest::newRow("top right") << 1 << QPointF(120, -10) << QRectF(0, -10, 120, 60);
    QTest::newRow("bottom left") << 2 << QPointF(20, 70) << QRectF(20, 0, 80, 70);
    QTest::newRow("bottom right") << 3 << QPointF(60, 30) << QRectF(0, 0, 60, 30);
    // Edge setters use one coordinate of value, and the other is ignored.
    QTest::newRow("top edge") << 4 << QPointF(0, 20) << QRectF(0, 20, 100, 30);
    QTest::newRow("bottom edge") << 5 << QPointF(0, 80) << QRectF(0, 0, 100, 80);
    QTest::newRow("left edge") << 6 << QPointF(30, 0) << QRectF(30, 0, 70, 50);
    QTest::newRow("right edge") << 7 << QPointF(150, 0) << QRectF(0, 0, 150, 50);
}

void TestAux::sizeGripSetters()
{
    QFETCH(int, setter);
    QFETCH(QPointF, value);
    QFETCH(QRectF, rect);
    QGraphicsScene scene;
    auto *parent = scene.addRect(0, 0, 100, 50, QPen(Qt::NoPen)); // no pen margin in its bounds
    // The grip is a child of the rectangle and takes its rect; ItemResizer passes each change back
    // to the parent.
    auto *grip = new SizeGripItem(new ItemResizer, parent);
    QCOMPARE(grip->rect(), QRectF(0, 0, 100, 50));
    QCOMPARE(grip->handles().size(), 8);
    // Handle 0 carries the TopLeft flag, handle 3 sits at the middle of the right edge, and handle
    // 5 at the middle of the bottom edge.
    QCOMPARE(grip->handles()[0]->handleFlags(), int(SizeGripItem::TopLeft));
    QCOMPARE(grip->handles()[3]->pos(), QPointF(100, 25));
    QCOMPARE(grip->handles()[5]->pos(), QPointF(50, 50));
    // Each handle is an 8 x 8 square centred on its position.
    QCOMPARE(grip->handles()[0]->rect(), QRectF(-4, -4, 8, 8));
    switch (setter) {
    case 0: grip->setTopLeftCorner(value); break;
    case 1: grip->setTopRightCorner(value); break;
    case 2: grip->setBottomLeftCorner(value); break;
    case 3: grip->setBottomRightCorner(value); break;
    case 4: grip->setTopEdge(value.y()); break;
    case 5: grip->setBottomEdge(value.y()); break;
    case 6: grip->setLeftEdge(value.x()); break;
    default: grip->setRightEdge(value.x()); break;
    }
    QCOMPARE(grip->rect(), rect);
    QCOMPARE(parent->rect(), rect);
    // After any setter the handles are laid out again: handle 4 at the bottom-right corner and
    // handle 1 at the middle of the top edge.
    QCOMPARE(grip->handles()[4]->pos(), rect.bottomRight());
    QCOMPARE(grip->handles()[1]->pos(), QPointF(rect.center().x(), rect.top()));
}

void TestAux::sizeGripHandleDrag_data()
{
    QTest::addColumn<int>("handle");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<QRectF>("rect");
    // A dragged edge handle stops at the opposite edge, leaving zero height or width rather than a
    // flipped rectangle. Handle 1 takes only the y of its target, and handle 7 only the x.
    QTest::newRow("top below bottom stops at bottom") << 1 << QPointF(70, 80) << QRectF(0, 50, 100, 0);
    QTest::newRow("top moves vertically only") << 1 << QPointF(70, 10) << QRectF(0, 10, 100, 40);
    QTest::newRow("left past right stops at right") << 7 << QPointF(130, 40) << QRectF(100, 0, 0, 50);
    QTest::newRow("bottom right corner moves freely") << 4 << QPointF(140, 90) << QRectF(0, 0, 140, 90);
    // The corner handle stops too: y -20 above the top leaves height 0, while x moves freely to
    // 150.
    QTest::newRow("bottom right corner above top") << 4 << QPointF(150, -20) << QRectF(0, 0, 150, 0);
}

void TestAux::sizeGripHandleDrag()
{
    QFETCH(int, handle);
    QFETCH(QPointF, to);
    QFETCH(QRectF, rect);
    QGraphicsScene scene;
    auto *parent = scene.addRect(0, 0, 100, 50, QPen(Qt::NoPen)); // no pen margin in its bounds
    auto *grip = new SizeGripItem(new ItemResizer, parent);
    // Setting the handle's position alone drives the resize.
    grip->handles()[handle]->setPos(to);
    QCOMPARE(grip->rect(), rect);
    QCOMPARE(parent->rect(), rect);
}

void TestAux::lensGeometry()
{
    lens item;
    // getSize gives back 300, yet the bounding rectangle and the pixmap are 254 x 254.
    item.setSize(300);
    QCOMPARE(item.getSize(), 300);
    QCOMPARE(item.boundingRect(), QRectF(0, 0, 254, 254));
    const QImage image = item.makeLensPixmap().toImage();
    QCOMPARE(image.size(), QSize(254, 254));
    QCOMPARE(image.pixelColor(127, 127).alpha(), 0); // the inside stays clear
    int white = 0;
    // At least one bright, mostly opaque pixel along the middle row shows that the ring is drawn.
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, 127); // across the circle's middle
        white += c.alpha() > 128 && c.red() > 200 ? 1 : 0;
    }
    QVERIFY(white > 0);
    // At size 40 the bounding rectangle is empty.
    item.setSize(40);
    QCOMPARE(item.boundingRect(), QRectF());
}

// Creates the application object Qt Test needs and runs TestAux.
QTEST_MAIN(TestAux)
#include "tst_aux.moc"
