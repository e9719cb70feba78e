// Checks a freshly generated small sample installation the way the program
// will use it: every file and row it reads, the encryption, the picture
// geometry that the image view measures, and plans in every state.
#include "TestSupport.h"

#include "annotationxml.h"
#include "appsettings.h"
#include "cryptofunctions.h"
#include "makeinstallation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using namespace testsupport;

namespace {

// Opens one SQLite file from the installation's resourcedatabase folder. The connection is named
// after the file, so asking for the same file again reuses that connection rather than adding a
// second one under the same name.
QSqlDatabase openDb(const QString &dir, const QString &file)
{
    const QString name = QStringLiteral("check-") + file;
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name) : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(dir + QStringLiteral("/resourcedatabase/") + file);
    db.open();
    return db;
}

// The image view's field measurement: the last pure-black pixel from the
// edge towards the middle on the middle row (and column).
int measure(const QImage &img, bool horizontal)
{
    const int w = img.width(), h = img.height();
    int last = -1;
    // Scans from the edge up to and including the midpoint, which is index 192 on a 384-wide row.
    // Any pure-black pixel in that half moves last inward, so a black spot inside the field would
    // shrink the result. The pixel reads assume a 32-bit format, which is why the caller converts
    // to RGB32 first.
    for (int k = 0; k <= (horizontal ? w : h) / 2; ++k) {
        const QRgb c = horizontal ? reinterpret_cast<const QRgb *>(img.constScanLine(h / 2))[k]
                                  : reinterpret_cast<const QRgb *>(img.constScanLine(k))[w / 2];
        // Only the colour bits are compared, so alpha is ignored and only exact zero counts as
        // black; near-black JPEG noise such as 0x010101 does not.
        if ((c & 0xffffff) == 0)
            last = k;
    }
    // Worked case: black border pixels 0..55 on a 384 row give last = 55 and 384 - 110 = 274,
    // within the caller's 2 px tolerance of 272. With no black pixel at all, last stays -1 and the
    // result is the full size plus 2.
    return (horizontal ? w : h) - 2 * last;
}

} // namespace

class TestInstallation : public QObject
{
    Q_OBJECT
private:
    // Owns the scratch folder; the generated installation is removed with it when the object is
    // destroyed.
    QTemporaryDir tmp;
    QString dir;
    // One handle per database file, opened once and shared by every slot. The displayDb and refDb
    // names do not follow the file names; go by the queries each is used with.
    QSqlDatabase mainDb, demoDb, displayDb, setupDb, refDb;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        dir = tmp.path() + QStringLiteral("/install");
        QElapsedTimer t;
        t.start();
        // Every later slot reads from this installation, so a failure here leaves them nothing to
        // check.
        QVERIFY(makeSmallInstallation(dir));
        qInfo("small installation written in %lld ms", t.elapsed());
        mainDb = openDb(dir, QStringLiteral("KESTA.db"));
        demoDb = openDb(dir, QStringLiteral("KESTA_Demo.db"));
        displayDb = openDb(dir, QStringLiteral("SysConfig.db"));
        setupDb = openDb(dir, QStringLiteral("KESTA_Setup.db"));
        refDb = openDb(dir, QStringLiteral("KESTA_display.db"));
    }

    void cleanupTestCase()
    {
        // The member handles are released before the connections are dropped, so no copy of a
        // connection is still alive at that point.
        mainDb = demoDb = displayDb = setupDb = refDb = QSqlDatabase();
        dropConnections();
    }

    void deploymentFileMatchesAndIsOwnerOnly()
    {
        DeploymentValues v;
        QString error;
        // The error text is passed as the failure message, so a parse problem shows why.
        QVERIFY2(appsettings::readDeployment(dir, &v, &error), qPrintable(error));
        QCOMPARE(v.encryptionkey, QString::fromLatin1(testPassphrase));
        QCOMPARE(v.encryptionsalt, QString::fromLatin1(testSalt));
        QCOMPARE(v.userid, QString::fromLatin1(testUserId));
        const QFile::Permissions p = QFile::permissions(appsettings::deploymentFilePath(dir));
        // Only the owner may read or write the file, because it holds the encryption key and salt;
        // any group or other bit fails the check.
        QVERIFY(!(p & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)));
        QVERIFY(QDir(dir + QStringLiteral("/resourceuserfiles")).exists());
    }

    void refusesToOverwriteWithoutForce()
    {
        QTemporaryDir other;
        const QString d = other.path() + QStringLiteral("/inst");
        installation::Options opts;
        opts.small = true;
        QString error;
        // This runs in its own scratch folder so the shared installation keeps the known test
        // secrets.
        QVERIFY2(installation::makeInstallation(d, opts, &error), qPrintable(error));
        DeploymentValues first;
        QVERIFY(appsettings::readDeployment(d, &first, &error));
        // Fresh secrets are drawn: nothing shared with the test values.
        QVERIFY(first.encryptionkey != QString::fromLatin1(testPassphrase));
        // Only the lengths of the drawn secrets are fixed, 54 and 13 characters; their values
        // change on every run.
        QCOMPARE(first.encryptionkey.size(), 54);
        QCOMPARE(first.encryptionsalt.size(), 13);

        error.clear();
        // A second run without force must fail, name the --force option in its error, and leave
        // the existing key untouched, as the reread just below confirms.
        QVERIFY(!installation::makeInstallation(d, opts, &error));
        QVERIFY(error.contains(QLatin1String("--force")));
        DeploymentValues after;
        QVERIFY(appsettings::readDeployment(d, &after, &error));
        QCOMPARE(after.encryptionkey, first.encryptionkey);

        opts.force = true;
        QVERIFY2(installation::makeInstallation(d, opts, &error), qPrintable(error));
        QVERIFY(appsettings::readDeployment(d, &after, &error));
        // With force set, the installation is rewritten and a new key is drawn, so the key differs
        // from the first one.
        QVERIFY(after.encryptionkey != first.encryptionkey);

        // Malformed given values are refused before anything is written.
        QTemporaryDir third;
        installation::Options bad;
        bad.small = true;
        // A 5-character salt against the 13 that generated salts have; the call must fail before
        // the resourcedatabase folder is created.
        bad.salt = QStringLiteral("short");
        QVERIFY(!installation::makeInstallation(third.path() + QStringLiteral("/x"), bad, &error));
        QVERIFY(!QFileInfo::exists(third.path() + QStringLiteral("/x/resourcedatabase")));
    }

    void imagesAndTextsDecryptWithTheProgramsFunctions()
    {
        bool ok = false;
        // testimage.nse is decrypted in memory and must decode as a JPEG, which shows the key in
        // the deployment file matches the one the images were written with.
        const QByteArray test = decryptimagedata(dir + QStringLiteral("/resourceimages/testimage.nse"), &ok);
        QVERIFY(ok);
        QVERIFY(!QImage::fromData(test, "JPG").isNull());

        // The first screen by id gives a real picture name to try the file-based path on.
        const QString href = queryValue(refDb, QStringLiteral("select im1href from screens order by screenid")).toString();
        QVERIFY(href.endsWith(QLatin1String(".jpg")));
        // The program's own file path: decrypt beside the .nse, load, delete.
        const QString jpg = dir + QStringLiteral("/resourceimages/") + href;
        QVERIFY(decryptimagefile(jpg));
        QImage img(jpg);
        // The picture is fully loaded by the QImage constructor, so the plain copy can go at once;
        // leaving it would fail the no-.jpg check in everyScreenSlotIsConsistent.
        QFile::remove(jpg);
        QCOMPARE(img.size(), QSize(384, 288));

        // In the setup database both the user id and the first name are stored encrypted; the id
        // must decrypt to the deployment's user id, and the name only has to be non-empty.
        QCOMPARE(decryptstring(queryValue(setupDb, QStringLiteral("select userid from userdetails")).toString()), QString::fromLatin1(testUserId));
        QCOMPARE(decryptstring(queryValue(setupDb, QStringLiteral("select fname from userdetails")).toString()).isEmpty(), false);
    }

    void everyScreenSlotIsConsistent()
    {
        const QString images = dir + QStringLiteral("/resourceimages/");
        const int lasers = queryValue(refDb, QStringLiteral("select count(*) from lasers")).toInt();
        int filled = 0;
        // Columns 0..6 are the seven image ids of a screen and columns 7..13 their matching hrefs,
        // so slot k pairs r[k] with r[k + 7].
        for (const QVariantList &r : queryRows(refDb, QStringLiteral("select im1id,im2id,im3id,im4id,im5id,im6id,im7id,"
                                                                "im1href,im2href,im3href,im4href,im5href,im6href,im7href from screens"))) {
            for (int k = 0; k < 7; ++k) {
                const int id = r[k].toInt();
                const QString href = r[k + 7].toString();
                // A slot is either empty, with id 0 and no href, or filled with both; a
                // half-filled slot fails here.
                QCOMPARE(id > 0, !href.isEmpty());
                if (id == 0)
                    continue;
                ++filled;
                // Exactly one ".jpg" and no spaces, so the replace below yields a single
                // predictable .nse name.
                QVERIFY(href.endsWith(QLatin1String(".jpg")) && href.count(QLatin1String(".jpg")) == 1 && !href.contains(QLatin1Char(' ')));
                QString nse = href;
                nse.replace(QLatin1String(".jpg"), QLatin1String(".nse"));
                QVERIFY2(QFileInfo::exists(images + nse), qPrintable(nse));
                QVERIFY2(QFileInfo::exists(images + QStringLiteral("thumbnails/") + nse), qPrintable(nse));
                QCOMPARE(queryValue(refDb, QStringLiteral("select count(*) from images where imageid=%1").arg(id)).toInt(), 1);
                // Each image needs one power row per laser; with 4 lasers, an image with only 3
                // rows fails.
                QCOMPARE(queryValue(refDb, QStringLiteral("select count(*) from image_laser_power where imageid=%1").arg(id)).toInt(), lasers);
            }
        }
        QCOMPARE(filled, 12); // one DR case of 7 and one ROP case of 5
        // Nothing plain is left where the log-in would find it.
        QVERIFY(QDir(images).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty());
        QVERIFY(QDir(images + QStringLiteral("thumbnails")).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty());
    }

    void picturesHaveACentredFieldOnPureBlack()
    {
        const QString images = dir + QStringLiteral("/resourceimages/");
        // The count is at least 12 because the picture folder also holds testimage.nse, which is
        // skipped below.
        const QStringList files = QDir(images).entryList({QStringLiteral("*.nse")}, QDir::Files);
        QVERIFY(files.size() >= 12);
        for (const QString &f : files) {
            if (f == QLatin1String("testimage.nse"))
                continue;
            bool ok = false;
            const QImage img = QImage::fromData(decryptimagedata(images + f, &ok), "JPG").convertToFormat(QImage::Format_RGB32);
            QVERIFY(ok && !img.isNull());
            // 272 px on a 384 x 288 picture.
            const int width = measure(img, true), height = measure(img, false);
            // The tolerance absorbs the measure's off-by-two at the field edge and JPEG blur at
            // the border.
            QVERIFY2(qAbs(width - 272) <= 2 && qAbs(height - 272) <= 2, qPrintable(QStringLiteral("%1: %2 x %3").arg(f).arg(width).arg(height)));
            // Centred: the right half mirrors the left.
            int lastRight = img.width();
            const QRgb *mid = reinterpret_cast<const QRgb *>(img.constScanLine(img.height() / 2));
            // Walking from the right edge inward, lastRight ends at the innermost black pixel of
            // the right half.
            for (int x = img.width() - 1; x >= img.width() / 2; --x)
                if ((mid[x] & 0xffffff) == 0)
                    lastRight = x;
            // Worked case: right border 328..383 gives lastRight 328 and right = 55; a measured
            // width of 274 gives left = (384 - 274) / 2 = 55, so the two sides match. A right half
            // with no black at all gives -1.
            const int right = img.width() - 1 - lastRight, left = (img.width() - width) / 2;
            QVERIFY2(qAbs(right - left) <= 3, qPrintable(QStringLiteral("%1: %2 / %3").arg(f).arg(left).arg(right)));
            // A corner pixel must be black too, so the field sits on a black ground rather than
            // the border being just a ring.
            QCOMPARE(img.pixel(2, 2) & 0xffffff, 0u);
        }
    }

    void imageRowsCarryCalibration()
    {
        for (const QVariantList &r : queryRows(refDb, QStringLiteral("select imageid,discdiameter,micropulsethreshold,foveax,foveay,discx,discy,"
                                                                "laserstartrangevalue,laserendrangevalue,ignorecalibration from images"))) {
            QVERIFY(r[1].toDouble() > 0);
            QVERIFY(r[2].toInt() > 0);
            // The fovea and disc coordinates count as unset when zero and must come as all four or
            // none; one set coordinate alone fails with the image id.
            const int set = (r[3].toDouble() != 0) + (r[4].toDouble() != 0) + (r[5].toDouble() != 0) + (r[6].toDouble() != 0);
            QVERIFY2(set == 0 || set == 4, qPrintable(r[0].toString()));
            QVERIFY(r[7].toDouble() < r[8].toDouble());
            // An image marked to ignore calibration must have no annotations in the working
            // database.
            if (r[9].toInt() == 1)
                QCOMPARE(queryValue(mainDb, QStringLiteral("select count(*) from annotations where imageid=%1").arg(r[0].toInt())).toInt(), 0);
        }
        QCOMPARE(queryValue(refDb, QStringLiteral("select count(*) from images where ignorecalibration=1")).toInt(), 1);
        QVERIFY(queryValue(refDb, QStringLiteral("select count(*) from images where foveax<>0")).toInt() >= 2);
    }

    // A trainee must see over-treatment: with the track's usual exposure, the
    // burn intensity (what the view paints) rises across the laser's whole
    // clinical range instead of turning plain white a little above threshold.
    void burnsGradeAcrossTheClinicalRange()
    {
        // The join picks each image's own track laser: laser 2 for imagedegree '130', the ROP
        // pictures, and laser 1 for the rest.
        const QList<QVariantList> rows = queryRows(refDb, QStringLiteral(
            "select i.imageid, i.imagedegree, i.laserstartrangevalue, i.laserendrangevalue, i.exposureRangeStart, "
            "i.exposureRangeMid, i.exposureRangeEnd, p.powercalibrationvalue from images i join image_laser_power p "
            "on p.imageid=i.imageid and p.laserid = (case when i.imagedegree='130' then 2 else 1 end)"));
        QVERIFY(!rows.isEmpty());
        for (const QVariantList &r : rows) {
            const bool rop = r[1].toString() == QLatin1String("130");
            // The track's usual exposure in ms is 200 for ROP and 100 for DR, and threshold and
            // usual are the matching powers in mW. Every check below compares intensities at one
            // exposure, except the last two.
            const double exposure = rop ? 200 : 100;
            auto I = [&](double power, double ms) {
                // Only power and exposure vary; the image's laser range, its calibration value and
                // the fixed other arguments stay the same for every call on that image.
                return annotationxml::burnIntensity(power, false, 20, r[2].toDouble(), r[3].toDouble(), r[7].toDouble(), ms);
            };
            const QString where = QStringLiteral("image %1").arg(r[0].toInt());
            const double threshold = rop ? 200 : 150, usual = rop ? 400 : 300;
            // Light grey near threshold, grey-white at the usual dose.
            QVERIFY2(I(threshold, exposure) >= 60 && I(threshold, exposure) <= 150, qPrintable(where));
            QVERIFY2(I(usual, exposure) >= I(threshold, exposure) + 15 && I(usual, exposure) <= 210, qPrintable(where));
            // Every step up to well above the usual dose shows.
            const QList<double> rising = rop ? QList<double>{200, 300, 400, 600, 800} : QList<double>{250, 400, 800, 1000};
            for (int k = 1; k < rising.size(); ++k)
                QVERIFY2(I(rising[k], exposure) >= I(rising[k - 1], exposure) + 10,
                         qPrintable(QStringLiteral("%1: %2 mW vs %3 mW").arg(where).arg(rising[k]).arg(rising[k - 1])));
            QVERIFY2(I(rising.last(), exposure) >= 210, qPrintable(where));
            // At 1500 mW, the top of the calibration range, the intensity must be exactly the
            // maximum of 255.
            QCOMPARE(I(1500, exposure), 255.0);
            // Calibration mode shows and saves the range values in 100 to 1500 mW.
            QVERIFY2(r[2].toDouble() >= 100 && r[3].toDouble() <= 1500, qPrintable(where));
            // The exposure ranges: the power that gives the usual burn's look
            // at 10, 30 and 100 ms, more for the shorter exposures.
            QVERIFY2(r[4].toDouble() > r[5].toDouble() && r[5].toDouble() > r[6].toDouble() && r[6].toDouble() > 0,
                     qPrintable(where));
            // The end of the exposure range is the power at 100 ms and the start the power at 10
            // ms; each must give the usual burn's intensity within 3. The mid value is only
            // checked for order.
            QVERIFY2(qAbs(I(r[6].toDouble(), 100) - I(usual, exposure)) <= 3, qPrintable(where));
            QVERIFY2(qAbs(I(r[4].toDouble(), 10) - I(usual, exposure)) <= 3, qPrintable(where));
        }
    }

    void displayTextsAreComplete()
    {
        // The ids of the labels the program reads; each must exist once and be non-blank in both
        // languages.
        static const int ids[] = {
            1, 15, 23, 34, 35, 37, 78, 79, 80, 83, 84, 88, 193, 204, 205, 287, 305, 318, 319, 324, 326, 328, 329, 330, 331, 332,
            333, 334, 337, 343, 352, 353, 357, 359, 360, 361, 365, 368, 369, 370, 371, 372, 373, 374, 375, 376, 377, 378, 379,
            380, 381, 382, 383, 384, 385, 386, 387, 390, 391, 393, 396, 397, 406, 408, 409, 411, 412, 413, 414, 415, 416, 417,
            418, 419, 420, 421, 422, 423, 424, 425, 434, 438, 441, 442, 443, 444, 445, 446, 447, 448, 449, 450, 451, 452, 456,
            458, 460, 463, 464, 465, 469, 471, 473, 474, 475, 476, 479, 480, 481, 482, 483, 488, 490, 492, 495, 497, 498, 499,
            500, 501, 506, 508, 509, 510, 511, 512, 513, 514, 515, 604, 607, 609, 610, 611, 612, 613, 614, 615, 616, 617, 618,
            619, 620, 621, 622, 624, 625, 626, 627, 628, 629, 630, 631, 632, 633, 634, 636, 640, 641, 642, 643, 646, 647, 648,
            649, 651, 652, 653, 654, 656, 658, 659, 660, 662, 677, 678, 693, 694, 695, 696, 697};
        for (int id : ids) {
            const QList<QVariantList> r = queryRows(displayDb, QStringLiteral("select Englishlabel,chineselabel from labels where labelid=%1").arg(id));
            QVERIFY2(r.size() == 1, qPrintable(QString::number(id)));
            QVERIFY2(!r[0][0].toString().trimmed().isEmpty() && !r[0][1].toString().trimmed().isEmpty(), qPrintable(QString::number(id)));
        }
        // Texts the program parses back into numbers.
        const QList<QVariantList> exact = queryRows(displayDb, QStringLiteral("select labelid,englishlabel,chineselabel from labels where labelid in (359,361,694,695) order by labelid"));
        QCOMPARE(exact.size(), 4);
        QCOMPARE(exact[0][1].toString() + QLatin1Char('|') + exact[0][2].toString(), QString::fromUtf8("microns|微米"));
        QCOMPARE(exact[1][1].toString() + QLatin1Char('|') + exact[1][2].toString(), QString::fromUtf8("ms|毫秒"));
        // Only the joined strings are compared: labels 694 and 695 reading 100 and 200 in both
        // languages give 100100 and 200200.
        QCOMPARE(exact[2][1].toString() + exact[2][2].toString(), QStringLiteral("100100"));
        QCOMPARE(exact[3][1].toString() + exact[3][2].toString(), QStringLiteral("200200"));
        // Exactly one help text row has both languages filled.
        QCOMPARE(queryValue(displayDb, QStringLiteral("select count(*) from labels where labeltitle='helptext' and englishlabel<>'' and chineselabel<>''")).toInt(), 1);
        // Both differences are never negative, so a zero sum means label ids and titles are each
        // unique. count(distinct) skips nulls, so a null title also makes the sum non-zero.
        QCOMPARE(queryValue(displayDb, QStringLiteral("select count(*) - count(distinct labelid) + count(*) - count(distinct labeltitle) from labels")).toInt(), 0);
    }

    void lookupListsFitTheWindowsPositionRules()
    {
        // Machines: ids 1..n without gaps in both tracks.
        const QList<QVariantList> machines = queryRows(refDb, QStringLiteral("select id,dr,rop from machines order by id"));
        QCOMPARE(machines.size(), 7);
        for (int k = 0; k < machines.size(); ++k)
            QCOMPARE(machines[k], (QVariantList{k + 1, 1, 1}));
        const QList<QVariantList> spacing = queryRows(refDb, QStringLiteral("select id,title from spacing order by id"));
        QCOMPARE(spacing.size(), 21);
        for (int k = 0; k < 21; ++k)
            QCOMPARE(spacing[k][1].toString(), QString::number(k * 0.25, 'f', 2));
        QCOMPARE(queryValue(refDb, QStringLiteral("select min(id) from spotpatterns where dr=1")).toInt(), 1);
        QCOMPARE(queryValue(refDb, QStringLiteral("select min(id) from spotpatterns where rop=1")).toInt(), 1);
        QVERIFY(queryValue(refDb, QStringLiteral("select count(*) from lenses where rop=1")).toInt() >= 1);
        QCOMPARE(queryValue(refDb, QStringLiteral("select count(*) from lenses where id=1")).toInt(), 1);
        // The third DR laser is the micropulse one; laser 4 exists for DR.
        QCOMPARE(queryRows(refDb, QStringLiteral("select id from lasers where dr=1 order by id")).value(2).value(0).toInt(), 3);
        QCOMPARE(queryValue(refDb, QStringLiteral("select dr from lasers where id=4")).toInt(), 1);
    }

    void patientPlansNumberScreensLikeTheRebuild_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("working") << QStringLiteral("KESTA.db");
        QTest::newRow("demo") << QStringLiteral("KESTA_Demo.db");
    }
    void patientPlansNumberScreensLikeTheRebuild()
    {
        QFETCH(QString, file);
        // The data row only names the file; the matching handle opened in initTestCase is picked
        // here.
        QSqlDatabase db = file == QLatin1String("KESTA.db") ? mainDb : demoDb;
        // Plans and screens are paired by position once each is sorted, so patient k + 1 must hold
        // the k-th screen and its unit.
        const QList<QVariantList> screens = queryRows(refDb, QStringLiteral("select distinct unitid,screenid,screentitle,chinesetitle from screens order by screenid"));
        const QList<QVariantList> plans = queryRows(db, QStringLiteral("select patientid,screenid,unitid,userid from patientplans order by patientid"));
        QCOMPARE(plans.size(), screens.size());
        for (int k = 0; k < plans.size(); ++k) {
            QCOMPARE(plans[k][0].toInt(), k + 1);
            QCOMPARE(plans[k][1].toInt(), screens[k][1].toInt());
            QCOMPARE(plans[k][2].toInt(), screens[k][0].toInt());
        }
        // No treatment plan may point at a patient without a patient plan.
        QCOMPARE(queryValue(db, QStringLiteral("select count(*) from treatmentplans where patientid not in (select patientid from patientplans)")).toInt(), 0);
    }

    void plansCoverEveryStateConsistently_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("working") << QStringLiteral("KESTA.db");
        QTest::newRow("demo") << QStringLiteral("KESTA_Demo.db");
    }
    void plansCoverEveryStateConsistently()
    {
        QFETCH(QString, file);
        QSqlDatabase db = file == QLatin1String("KESTA.db") ? mainDb : demoDb;
        // Status by the program's rule.
        QSet<int> statuses;
        QSet<QString> tracks;
        // Columns 1..9 are the values a complete plan needs, column 10 is spacing, and column 11
        // is the track.
        for (const QVariantList &p : queryRows(db, QStringLiteral("select planid,machineid,laserid,lensid,patternid,spotsize,power,exposure,"
                                                             "numburnsplanned,numtreatmentsplanned,spacing,DRROP from treatmentplans"))) {
            const int plan = p[0].toInt();
            bool complete = true;
            for (int k = 1; k <= 9; ++k)
                complete = complete && p[k].toInt() != 0;
            // Spacing only matters for patterns above 1, so a single-spot plan with spacing 0
            // still counts as complete.
            complete = complete && (p[4].toInt() <= 1 || p[10].toInt() != 0);
            // Statuses override in order: 0 incomplete, 1 complete, 2 once any treatment exists,
            // and 3 once a treatment has status 5.
            int status = complete ? 1 : 0;
            if (queryValue(db, QStringLiteral("select count(*) from treatments where planid=%1").arg(plan)).toInt() > 0)
                status = 2;
            if (queryValue(db, QStringLiteral("select count(*) from treatments where planid=%1 and status=5").arg(plan)).toInt() > 0)
                status = 3;
            statuses << status;
            tracks << p[11].toString();
            // Every planning action carries the plan's nine values.
            const QString planning = QStringLiteral(
                "select count(*) from actions a join annotations n on a.annotationid=n.annotationid "
                "where a.actiontype in (2,4) and (n.planid=%1 or n.treatmentid in (select treatmentid from treatments where planid=%1)) "
                "and not (a.machine=%2 and a.laser=%3 and a.lens=%4 and a.spotpattern=%5 and a.spotdiameter=%6 and a.power=%7 "
                "and a.exposure=%8 and a.numburns=%9 and a.spacing=%10)");
            // arg() fills the lowest placeholder first, and every occurrence of it, so %1 gets the
            // plan id twice. The loop then gives %2..%9 columns 1..8 and %10 column 10, skipping
            // column 9, the planned treatment count, which actions do not carry.
            QString sql = planning.arg(plan);
            for (int k = 1; k <= 10; ++k)
                if (k != 9)
                    sql = sql.arg(p[k].toString());
            QCOMPARE(queryValue(db, sql).toInt(), 0);
            // Set up or not, a plan has what the program gives a plan it
            // makes: an annotation per usable image of its case, each with
            // one planning action.
            const int screen = queryValue(db, QStringLiteral("select screenid from patientplans where patientid = "
                                                             "(select patientid from treatmentplans where planid=%1)").arg(plan)).toInt();
            // The leading 0 keeps the list valid SQL even when a screen has no image ids. Images
            // that ignore calibration are left out, because those get no annotations.
            QString images = QStringLiteral("select imageid from images where ignorecalibration <> 1 and imageid in (0");
            for (const QVariant &image : queryRows(refDb, QStringLiteral("select im1id,im2id,im3id,im4id,im5id,im6id,im7id from screens "
                                                                        "where screenid=%1").arg(screen)).value(0))
                if (image.toInt() > 0)
                    images += QLatin1Char(',') + image.toString();
            const QList<QVariantList> usable = queryRows(refDb, images + QStringLiteral(") order by imageid"));
            QVERIFY2(!usable.isEmpty(), qPrintable(QString::number(plan)));
            // Comparing the sorted id lists proves exactly one plan annotation per usable image of
            // the screen, with none extra and none missing.
            QCOMPARE(queryRows(db, QStringLiteral("select imageid from annotations where planid=%1 order by imageid").arg(plan)), usable);
            QCOMPARE(queryValue(db, QStringLiteral("select count(*) from annotations n where n.planid=%1 and (select count(*) from actions a "
                                                   "where a.annotationid=n.annotationid and a.actiontype=2) <> 1").arg(plan)).toInt(), 0);
        }
        // Across the plans of each file, all four statuses must occur.
        QCOMPARE(statuses, (QSet<int>{0, 1, 2, 3}));
        // Only the working file must hold both tracks; the demo file may have just one.
        if (file == QLatin1String("KESTA.db"))
            QCOMPARE(tracks, (QSet<QString>{QStringLiteral("DR"), QStringLiteral("ROP")}));

        // Exactly one of plan/treatment set; never a guide plan.
        QCOMPARE(queryValue(db, QStringLiteral("select count(*) from annotations where (planid is null) = (treatmentid is null) or guideplanid is not null")).toInt(), 0);
        QCOMPARE(queryValue(db, QStringLiteral("select count(*) from annotations where planid=0 or treatmentid=0")).toInt(), 0);
        // Plan actions on plan annotations, treatment actions on treatment ones.
        QCOMPARE(queryValue(db, QStringLiteral("select count(*) from actions a join annotations n on a.annotationid=n.annotationid "
                                        "where (a.actiontype in (2,3) and n.planid is null) or (a.actiontype in (4,5) and n.treatmentid is null)")).toInt(), 0);
        QCOMPARE(queryValue(db, QStringLiteral("select count(*) from actions where actiontype not in (2,3,4,5)")).toInt(), 0);
        QVERIFY(queryValue(db, QStringLiteral("select count(*) from actions where actiontype=5")).toInt() > 0);
        QVERIFY(queryValue(db, QStringLiteral("select count(*) from actions where actiontype=3")).toInt() > 0);
        // Exactly one action in the file is marked as the exam base.
        QCOMPARE(queryValue(db, QStringLiteral("select count(*) from actions where exambase=1")).toInt(), 1);

        // Recorded burns: well-formed, counted, on the picture.
        for (const QVariantList &a : queryRows(db, QStringLiteral("select annotations,numclicks,spotpattern from actions where actiontype in (3,5)"))) {
            QXmlStreamReader xml(a[0].toString());
            int lasers = 0;
            QStringList children;
            // Every start element other than Laserproperties is collected after the latest laser
            // tag, nested ones included, and is checked when that laser element closes.
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == QLatin1String("laser")) {
                    ++lasers;
                    children.clear();
                } else if (xml.isStartElement() && xml.name() != QLatin1String("Laserproperties")) {
                    children << xml.name().toString();
                } else if (xml.isEndElement() && xml.name() == QLatin1String("laser")) {
                    // A failing comparison here returns from the whole slot, so the remaining
                    // actions of this file are not checked.
                    QCOMPARE(children.size(), 20);
                    QCOMPARE(children.first(), QStringLiteral("currLaser"));
                    QCOMPARE(children.last(), QStringLiteral("keepme"));
                }
            }
            QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
            QVERIFY(lasers > 0);
            // The click count must equal the laser blocks times the spot pattern squared; two
            // laser blocks with pattern 3 need 18 clicks.
            QCOMPARE(a[1].toInt(), lasers * a[2].toInt() * a[2].toInt());
        }
    }

    void userRowsBelongToTheInstallationUser()
    {
        // The sample user id is compared as a number in the plan databases.
        const int user = QString::fromLatin1(testUserId).toInt();
        static const char *const columns[][2] = {{"annotations", "userid"}, {"actions", "actionuserid"}, {"actions", "annotationuserid"},
                                                 {"treatmentplans", "userid"}, {"treatments", "userid"}, {"patientplans", "userid"}};
        // A null user column fails as well as a wrong one, since the query counts both.
        for (const QSqlDatabase &db : {mainDb, demoDb})
            for (const auto &c : columns)
                QCOMPARE(queryValue(db, QStringLiteral("select count(*) from %1 where %2 is null or %2<>%3").arg(QLatin1String(c[0]), QLatin1String(c[1])).arg(user)).toInt(), 0);
        // The log-in's query with the documented sample credentials.
        QSqlQuery q(setupDb);
        q.prepare(QStringLiteral("select userid from userdetails where username=:u and password=:p"));
        q.bindValue(QStringLiteral(":u"), QString::fromLatin1(installation::sampleUserName));
        // The password column holds the hex MD5 of the sample password, which is how the log-in
        // matches it; exactly one row must come back.
        q.bindValue(QStringLiteral(":p"), QString::fromLatin1(QCryptographicHash::hash(QByteArray(installation::samplePassword), QCryptographicHash::Md5).toHex()));
        QVERIFY(q.exec());
        int n = 0;
        while (q.next())
            ++n;
        QCOMPARE(n, 1);
        // The working database keeps the user id in plain text, while the setup database holds it
        // encrypted.
        QCOMPARE(queryValue(mainDb, QStringLiteral("select userid from userdetails")).toString(), QString::fromLatin1(testUserId));
    }

    void schemaUsesNumericTypesAndNoConstraints()
    {
        // Columns that must be TEXT, named in lower case because each column name is lowered
        // before the lookup.
        static const QSet<QString> textColumns = {
            QStringLiteral("labeltitle"), QStringLiteral("englishlabel"), QStringLiteral("chineselabel"), QStringLiteral("username"),
            QStringLiteral("password"), QStringLiteral("fname"), QStringLiteral("sname"), QStringLiteral("displayname"), QStringLiteral("email"),
            QStringLiteral("preflang"), QStringLiteral("foldertitle"), QStringLiteral("chinesetitle"), QStringLiteral("foldertype"),
            QStringLiteral("unitname"), QStringLiteral("screentitle"), QStringLiteral("screenintro"), QStringLiteral("chineseintro"),
            QStringLiteral("imagename"), QStringLiteral("va"), QStringLiteral("valog"), QStringLiteral("imagedegree"), QStringLiteral("opticdisc"),
            QStringLiteral("title"), QStringLiteral("patienttitle"), QStringLiteral("plantitle"), QStringLiteral("drrop"),
            QStringLiteral("treatmenttitle"), QStringLiteral("actiondate"), QStringLiteral("actiontime"), QStringLiteral("timetaken"),
            QStringLiteral("annotations"), QStringLiteral("comments"), QStringLiteral("colourfilter"), QStringLiteral("plantype"),
            QStringLiteral("reference"), QStringLiteral("activationkey")};
        for (const QSqlDatabase &db : {mainDb, demoDb, displayDb, setupDb, refDb}) {
            for (const QVariantList &t : queryRows(db, QStringLiteral("select name,sql from sqlite_master where type='table'"))) {
                const QString table = t[0].toString(), sql = t[1].toString().toUpper();
                // The table SQL is upper-cased first, so these words are found in any letter case.
                QVERIFY2(!sql.contains(QLatin1String("NOT NULL")) && !sql.contains(QLatin1String("UNIQUE")) && !sql.contains(QLatin1String("REFERENCES")),
                         qPrintable(table));
                if (table == QLatin1String("actions"))
                    QVERIFY(!sql.contains(QLatin1String("PRIMARY KEY")));
                for (const QVariantList &c : queryRows(db, QStringLiteral("pragma table_info(%1)").arg(table))) {
                    const QString name = c[1].toString().toLower(), type = c[2].toString().toUpper();
                    // && binds tighter than ||, so a column is TEXT when it is listed above, is an
                    // im...href column, or is the userid of userdetails.
                    if (textColumns.contains(name) || name.startsWith(QLatin1String("im")) && name.endsWith(QLatin1String("href"))
                        || (name == QLatin1String("userid") && table == QLatin1String("userdetails")))
                        QCOMPARE(type, QStringLiteral("TEXT"));
                    else
                        QVERIFY2(type == QLatin1String("INTEGER") || type == QLatin1String("REAL"), qPrintable(table + QLatin1Char('.') + name));
                }
            }
        }
    }
};

// QTEST_MAIN supplies main(), and the moc include below is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestInstallation)
#include "tst_installation.moc"
