/*
 * Builds a complete trainee installation in a folder. It renders every catalogue case's fundus
 * photographs, encrypts them with their thumbnails, and fills the display, reference, setup, main
 * and demo SQLite databases. makeInstallation sets the order: check the options, create the
 * folder, remove the old deployment file and images, create the empty schema, render, write a test
 * image, write the databases, and only then write the deployment file. Database and Inserter wrap
 * one transaction per file and one prepared insert per table; the first failure stops all later
 * rows and is reported by finish. WorkingWriter fills the plan, treatment, annotation and action
 * tables from fixed sample plans, using the same calibrationFor and FundusModel geometry that
 * rendering and writeReference use.
 */
#include "makeinstallation.h"

#include "BotanWrapper.h"
#include "appsettings.h"
#include "catalogue.h"
#include "fundus.h"
#include "schema.h"
#include "texts.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace installation {

const char *const sampleUserName = "trainee";
const char *const samplePassword = "kesta-trainee";

namespace {

// Paths relative to the installation directory. The thumbnail folder sits inside the image folder,
// so removeOldImages lists the two separately.
const QString dbFolder = QStringLiteral("/resourcedatabase/");
const QString imageFolder = QStringLiteral("/resourceimages/");
const QString thumbFolder = QStringLiteral("/resourceimages/thumbnails/");

// Draws each character uniformly from alphabet with the system generator; used for the pass
// phrase, salt and activation key. A length of 0 gives an empty string.
QString randomText(int length, const QString &alphabet)
{
    QRandomGenerator *g = QRandomGenerator::system();
    QString s;
    for (int k = 0; k < length; ++k)
        s += alphabet.at(int(g->bounded(uint(alphabet.size()))));
    return s;
}

const QString alnum = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
const QString upperDigits = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");

// ---------------------------------------------------------------------------
// Images

struct ImageResult
{
    // Per-image geometry passed from rendering to writeReference: pixel centres and diameters of
    // disc and fovea, whether markers are stored, and the thumbnail bytes. imageId stays 0 for a
    // job that failed.
    int imageId = 0;
    QPointF discCentre, foveaCentre;
    double discDiameter = 0;
    double foveaDiameter = 0;
    // True only when the catalogue asks for markers and both the disc and the fovea fall inside
    // the picture.
    bool markers = false;
    QByteArray thumbnailJpeg;
};

struct ImageJob
{
    // c and image point into the Catalogue, which must outlive the worker threads. Each thread
    // writes only to the job it claimed, so result and error need no lock.
    const CaseEntry *c;
    const ImageEntry *image;
    ImageResult result;
    QString error;
};

// Encodes in memory only. An empty array means the encoder failed, and renderImages reports that
// as an error.
QByteArray jpeg(const QImage &img, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, "JPG", quality))
        return QByteArray();
    return bytes;
}

// Uses the caller's already keyed wrapper and truncates any existing file. A failed encryption,
// open, short write or flush all give the same "cannot write" message.
bool writeEncrypted(BotanWrapper &w, const QByteArray &plain, const QString &path, QString *error)
{
    bool ok = false;
    const QByteArray cipher = w.encryptbytes(plain, &ok);
    QFile f(path);
    if (!ok || !f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(cipher) != cipher.size() || !f.flush()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// Replaces every ".jpg" in the name, not only a trailing one; for example "a.jpg" becomes "a.nse".
QString nseName(const QString &jpgName)
{
    QString n = jpgName;
    n.replace(QLatin1String(".jpg"), QLatin1String(".nse"));
    return n;
}

// Draws, compresses and encrypts every photograph and its thumbnail. The
// plain JPEG never touches the disk.
bool renderImages(const QString &dir, const Catalogue &cat, const Options &opts, const QString &pass, const QString &salt,
                  QMap<int, ImageResult> *results, QString *error)
{
    // Full pictures are 1600x1200, or 384x288 for a small installation. makeInstallation repeats
    // these sizes so that burn points land on the same pixels as the stored markers.
    const QSize size = opts.small ? QSize(384, 288) : QSize(1600, 1200);
    const QSize thumb = opts.small ? QSize(96, 72) : QSize(160, 120);
    std::vector<ImageJob> jobs;
    // One model per case, keyed by screen id and shared by all of that case's images. render is
    // const, so several threads read one model at the same time.
    QMap<int, std::shared_ptr<FundusModel>> models;
    for (const CaseEntry &c : cat.cases) {
        models.insert(c.screenId, std::make_shared<FundusModel>(c.seed, c.eye, c.findings));
        for (const ImageEntry &e : c.images)
            jobs.push_back(ImageJob{&c, &e, ImageResult(), QString()});
    }
    // Work queue. Each thread claims the next index with an atomic post-increment until the index
    // passes the job count, so each job runs exactly once whatever the number of threads.
    std::atomic<size_t> next(0);
    auto work = [&]() {
        // Each thread keys its own wrapper instead of sharing one between threads.
        BotanWrapper w;
        w.setpassphrase(pass);
        w.setsalt(salt);
        for (size_t k = next++; k < jobs.size(); k = next++) {
            ImageJob &job = jobs[k];
            const FundusModel &model = *models.value(job.c->screenId);
            const FundusPicture pic = model.render(job.image->view, size);
            const QByteArray full = jpeg(pic.image, 90);
            // The thumbnail ignores aspect ratio. Both full and thumbnail sizes are 4:3 in either
            // mode, so nothing is distorted.
            const QByteArray small = jpeg(pic.image.scaled(thumb, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85);
            if (full.isEmpty() || small.isEmpty()) {
                job.error = QStringLiteral("cannot encode %1 as JPEG").arg(job.image->file);
                continue;
            }
            // Short-circuit: the thumbnail is written only if the full image was. Either failure
            // leaves job.error set and the result untouched.
            if (!writeEncrypted(w, full, dir + imageFolder + nseName(job.image->file), &job.error)
                || !writeEncrypted(w, small, dir + thumbFolder + nseName(job.image->file), &job.error))
                continue;
            ImageResult &r = job.result;
            r.imageId = job.image->imageId;
            r.discCentre = pic.discCentre;
            r.foveaCentre = pic.foveaCentre;
            r.discDiameter = pic.discDiameter;
            // The fovea marker is 50 px wide at 1600 px and scales with width; for example it is
            // 12 px in a 384 px small picture.
            r.foveaDiameter = 50.0 * size.width() / 1600.0;
            r.markers = job.image->markers && pic.discVisible && pic.foveaVisible;
            r.thumbnailJpeg = small;
        }
    };
    // Between 1 and 16 worker threads, whatever thread count is reported.
    const int threads = qBound(1, QThread::idealThreadCount(), 16);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();
    // Runs after every thread has joined. The first failing job in catalogue order is reported,
    // and by then results may already hold entries for earlier images.
    for (const ImageJob &job : jobs) {
        if (!job.error.isEmpty()) {
            *error = job.error;
            return false;
        }
        results->insert(job.result.imageId, job.result);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Databases

class Database
{
public:
    // Each instance opens its own SQLite connection, named with a UUID suffix so several files can
    // be open at once. It starts one transaction, which finish commits.
    explicit Database(const QString &file)
        : file(file), name(QStringLiteral("installation-") + QUuid::createUuid().toString())
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ok = db.open() && db.transaction();
        if (!ok)
            error = db.lastError().text();
    }
    // The member handle is reset before removeDatabase so that no QSqlDatabase still refers to the
    // connection being removed.
    ~Database()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    // Commits every row; else says in *message what went wrong in which file.
    bool finish(QString *message)
    {
        // Commits only if nothing has failed. After an earlier error the transaction is left
        // uncommitted when the connection closes.
        if (ok && !db.commit()) {
            ok = false;
            error = db.lastError().text();
        }
        if (!ok)
            *message = file + QStringLiteral(": ") + error;
        return ok;
    }
    QSqlDatabase db;
    // Cleared by the first failure anywhere. Inserter checks it before every step, so after one
    // error nothing more is written and error keeps that first message.
    bool ok = false;
    QString error;

private:
    QString file;
    QString name;
};

// One prepared insert per table, run once per row.
class Inserter
{
public:
    // Builds "insert into table (a,b,c) values (?,?,?)" with one placeholder per column and
    // prepares it once. Nothing is prepared if the database has already failed, and a prepare
    // error is prefixed with the table name.
    Inserter(Database &d, const QString &table, const QStringList &columns)
        : database(d), query(d.db)
    {
        QStringList marks;
        for (int k = 0; k < columns.size(); ++k)
            marks << QStringLiteral("?");
        const QString statement = QStringLiteral("insert into %1 (%2) values (%3)").arg(table, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        if (database.ok && !query.prepare(statement)) {
            database.ok = false;
            database.error = table + QStringLiteral(": ") + query.lastError().text();
        }
    }
    // Values are bound by position, so the list must follow the column order. An exec failure
    // marks the whole database as failed, and later rows are skipped.
    void row(const QVariantList &values)
    {
        if (!database.ok)
            return;
        for (int k = 0; k < values.size(); ++k)
            query.bindValue(k, values.at(k));
        if (!query.exec()) {
            database.ok = false;
            database.error = query.lastError().text();
        }
    }

private:
    Database &database;
    QSqlQuery query;
};

// An integer-typed null variant. Binding it writes SQL NULL into columns such as planid,
// treatmentid or status.
const QVariant null = QVariant(QVariant::Int);

// Lens lookup rows: id, English and Chinese titles, image and spot magnification, and the DR and
// ROP track flags. writeReference also uses the id as the display order, so ids 14 and 15 are
// simply absent.
struct LensRow { int id; const char *title; const char *chinese; double imagemag, spotmag; int dr, rop; };
const LensRow lensRows[] = {
    {1, "Volk Area Centralis", "Volk Area Centralis 接触镜", 1.06, 0.94, 1, 0},
    {2, "Volk HR Centralis", "Volk HR Centralis 接触镜", 1.08, 0.93, 1, 0},
    {3, "Volk Super Macular 2.2", "Volk Super Macular 2.2 接触镜", 1.50, 0.67, 1, 0},
    {4, "Mainster Standard focal laser lens", "Mainster 标准局灶激光镜", 0.96, 1.05, 1, 0},
    {5, "Mainster High Mag", "Mainster 高倍镜", 1.25, 0.80, 1, 0},
    {6, "Volk TransEquator", "Volk TransEquator 接触镜", 0.69, 1.44, 1, 0},
    {7, "Volk Equator Plus", "Volk Equator Plus 接触镜", 0.44, 2.27, 1, 0},
    {8, "Mainster Wide-Field", "Mainster 广角镜", 0.67, 1.50, 1, 0},
    {9, "Volk QuadrAspheric", "Volk QuadrAspheric 接触镜", 0.51, 1.97, 1, 0},
    {10, "Volk SuperQuad 160", "Volk SuperQuad 160 接触镜", 0.50, 2.00, 1, 0},
    {11, "Volk High res Wide Field", "Volk 高分辨率广角镜", 0.50, 2.00, 1, 0},
    {12, "Mainster PRP 165", "Mainster PRP 165 接触镜", 0.51, 1.96, 1, 0},
    {13, "3-Mirror", "三面镜", 1.00, 1.00, 1, 0},
    {16, "20D indirect lens", "20D 间接检眼镜镜片", 3.13, 3.13, 0, 1},
    {17, "28D indirect lens", "28D 间接检眼镜镜片", 2.27, 2.27, 0, 1},
};

// Power offset per laser: the burn a given power makes depends on the wavelength.
const int laserIds[] = {1, 2, 3, 4};
// Offset C for each laser id. It is stored in image_laser_power for every image and added to the
// power range in calibrationFor and burnsXml; laser 1 and unknown ids get 0.
double powerCalibration(int laserId)
{
    switch (laserId) {
    case 2: return 60;
    case 3: return -10;
    case 4: return 30;
    default: return 0;
    }
}

struct Calibration
{
    // Range values come from calibrationFor and are written to the images table. burnsXml
    // recomputes them from the same seed rather than reading them back.
    double start, end;              // the power range values the burn intensity is read from
    double exposure10, exposure30, exposure100; // power for the usual burn at 10, 30 and 100 ms
};

// The burn intensity is (P + 40 - (C + start)) x 255 / (end - start + 80)
// plus the exposure in milliseconds, clamped to 0..255: with the track's
// usual exposure the power alone must carry a burn from light grey near
// threshold through grey-white at the usual dose to intense white well above
// it, so the range spans the laser's whole clinical range, not its first
// hundred milliwatts.
struct TrackDose
{
    int laser;          // the track's laser in the sample plans
    double exposure;    // its usual exposure, ms
    double threshold;   // power of a barely visible burn, mW
    double usual;       // power of the usual treatment burn, mW
    double saturation;  // power from which a burn is plain white, mW
};
// Plain white from 1000 / 800 mW keeps every range value within the 100 to
// 1500 mW that calibration mode lets its author set.
const TrackDose drDose = {1, 100, 150, 300, 1000}; // 532 nm PRP
const TrackDose ropDose = {2, 200, 200, 400, 800};  // 810 nm diode

// Deterministic per case and image (seed times 31 plus image id), so writeReference and burnsXml
// get the same range. Worked DR example: slope = 175/850 ≈ 0.206, lo ≈ 150 + 20/0.206 ≈ 247.1, hi
// ≈ 247.1 + 1238.6 ≈ 1485.7. With C = 0 and both random draws 0, start = 287 and end = 1446.
Calibration calibrationFor(const CaseEntry &c, int imageId)
{
    std::mt19937 g(c.seed * 31u + quint32(imageId));
    std::uniform_real_distribution<double> u(0, 1);
    const TrackDose &d = c.rop ? ropDose : drDose;
    // Intensity 80 (light grey) at threshold and 255 at saturation.
    const double slope = (255.0 - 80.0) / (d.saturation - d.threshold);
    const double lo = d.threshold + (d.exposure - 80.0) / slope; // where the power term is 0
    const double hi = lo + 255.0 / slope;
    const double C = powerCalibration(d.laser);
    // Images of one track differ a little, as real fundi do.
    const double start = std::round(lo + 40 - C + 20 * u(g));
    const double end = std::round(hi - 40 - C + 40 * u(g));
    // The power that gives the usual burn's look at a shorter or longer exposure.
    const double l = start + C - 40, h = end + C + 40;
    const double usualLook = d.exposure + 255.0 * (d.usual - l) / (h - l);
    auto powerFor = [&](double ms) { return std::round(l + (usualLook - ms) * (h - l) / 255.0); };
    return {start, end, powerFor(10), powerFor(30), powerFor(100)};
}

// Fills the reference database in one transaction: folders, units, one screen row per case, one
// images row per image with calibration and marker geometry, per-laser power offsets, and the
// machine, laser, lens, pattern and spacing lookup lists. The inner scope ends every prepared
// query before finish commits.
bool writeReference(const QString &file, const Catalogue &cat, const QMap<int, ImageResult> &images, QString *error)
{
    Database d(file);
    {
        Inserter folders(d, QStringLiteral("folders"), {QStringLiteral("folderid"), QStringLiteral("foldertitle"), QStringLiteral("chinesetitle"),
                                                        QStringLiteral("foldertype"), QStringLiteral("folderdisplayorder")});
        for (const FolderEntry &f : cat.folders)
            folders.row({f.id, f.english, f.chinese, f.type, f.order});
        Inserter units(d, QStringLiteral("units"), {QStringLiteral("unitid"), QStringLiteral("unitname"), QStringLiteral("chinesetitle"), QStringLiteral("folderid")});
        for (const UnitEntry &u : cat.units)
            units.row({u.id, u.english, u.chinese, u.folderId});

        QStringList screenCols = {QStringLiteral("screenid"), QStringLiteral("unitid"), QStringLiteral("screentitle"), QStringLiteral("chinesetitle"),
                                  QStringLiteral("screenintro"), QStringLiteral("chineseintro")};
        // Seven image-id columns, then seven href columns. A case with more than seven images
        // lists only its first seven, and empty slots get 0 and an empty string.
        for (int k = 1; k <= 7; ++k)
            screenCols << QStringLiteral("im%1id").arg(k);
        for (int k = 1; k <= 7; ++k)
            screenCols << QStringLiteral("im%1href").arg(k);
        Inserter screens(d, QStringLiteral("screens"), screenCols);
        Inserter imageRows(d, QStringLiteral("images"),
                           {QStringLiteral("imageid"), QStringLiteral("imagename"), QStringLiteral("va"), QStringLiteral("valog"), QStringLiteral("imagedegree"),
                            QStringLiteral("opticdisc"), QStringLiteral("ignorecalibration"), QStringLiteral("micropulsethreshold"),
                            QStringLiteral("machinebaseline"), QStringLiteral("laserrangestart"), QStringLiteral("laserrangemid"),
                            QStringLiteral("laserrangeend"), QStringLiteral("laserstartrangevalue"), QStringLiteral("lasermidrangevalue"),
                            QStringLiteral("laserendrangevalue"), QStringLiteral("exposureRangeStart"), QStringLiteral("exposureRangeMid"),
                            QStringLiteral("exposureRangeEnd"), QStringLiteral("foveax"), QStringLiteral("foveay"), QStringLiteral("foveadiameter"),
                            QStringLiteral("discx"), QStringLiteral("discy"), QStringLiteral("discdiameter"), QStringLiteral("calibrationlength")});
        Inserter power(d, QStringLiteral("image_laser_power"), {QStringLiteral("imageid"), QStringLiteral("laserid"), QStringLiteral("powercalibrationvalue")});
        for (const CaseEntry &c : cat.cases) {
            QVariantList ids, hrefs;
            for (int k = 0; k < 7; ++k) {
                if (k < c.images.size()) {
                    ids << c.images[k].imageId;
                    hrefs << c.images[k].file;
                } else {
                    ids << 0;
                    hrefs << QString(QLatin1String(""));
                }
            }
            screens.row(QVariantList{c.screenId, c.unitId, c.titleEnglish, c.titleChinese, c.introEnglish, c.introChinese} + ids + hrefs);
            for (const ImageEntry &e : c.images) {
                // value() returns a zeroed ImageResult for an image that was not rendered, so such
                // an image gets no markers and zero geometry.
                const ImageResult r = images.value(e.imageId);
                const Calibration cal = calibrationFor(c, e.imageId);
                // The mid value is the rounded midpoint; for example 287 and 1446 give 867, since
                // 866.5 rounds away from zero.
                const double mid = std::round((cal.start + cal.end) / 2);
                // Markers are stored by their top-left corners.
                const bool m = r.markers && !e.ignoreCalibration;
                // Example: a fovea centre at (1000, 600) with the 50 px diameter is stored as
                // (975, 575). Without markers, or for an image that ignores calibration, all four
                // corner values are 0.
                const double fx = m ? r.foveaCentre.x() - r.foveaDiameter / 2 : 0;
                const double fy = m ? r.foveaCentre.y() - r.foveaDiameter / 2 : 0;
                const double dx = m ? r.discCentre.x() - r.discDiameter / 2 : 0;
                const double dy = m ? r.discCentre.y() - r.discDiameter / 2 : 0;
                // calibrationlength is the pixel distance from disc to fovea. It is written even
                // when markers are off.
                const double length = std::hypot(r.foveaCentre.x() - r.discCentre.x(), r.foveaCentre.y() - r.discCentre.y());
                // imagedegree is 130 for ROP cases and 45 otherwise. The cup-to-disc ratio is
                // written as text with one decimal. The machine baseline is 110 for ROP, or 100
                // plus image id mod 11, which gives 100 to 110. Start, mid and end are written
                // twice: once as the range and once as the range values.
                imageRows.row({e.imageId, e.name, c.va, c.valog, c.rop ? QStringLiteral("130") : QStringLiteral("45"),
                               QString::number(c.findings.cupDisc, 'f', 1), e.ignoreCalibration ? 1 : 0, 20,
                               c.rop ? 110.0 : 100.0 + (e.imageId % 11), cal.start, mid, cal.end, cal.start, mid, cal.end,
                               cal.exposure10, cal.exposure30, cal.exposure100, std::round(fx), std::round(fy), std::round(r.foveaDiameter), std::round(dx),
                               std::round(dy), std::round(r.discDiameter), std::round(length)});
                // Every image gets one row for each of the four lasers, holding that laser's fixed
                // offset.
                for (int laser : laserIds)
                    power.row({e.imageId, laser, powerCalibration(laser)});
            }
        }

        // Makes an Inserter for a simple lookup table with id, both titles, the DR and ROP flags
        // and a display order.
        auto lookup = [&](const QString &table) {
            return Inserter(d, table, {QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("chinesetitle"), QStringLiteral("dr"),
                                       QStringLiteral("rop"), QStringLiteral("displayorder")});
        };
        QMap<int, DisplayText> texts;
        for (const DisplayText &t : displayTexts())
            texts.insert(t.id, t);
        // English and Chinese strings looked up by display-text id, from the same list that
        // writeLabels stores.
        auto en = [&](int id) { return QString::fromUtf8(texts.value(id).english); };
        auto zh = [&](int id) { return QString::fromUtf8(texts.value(id).chinese); };
        {
            Inserter machines = lookup(QStringLiteral("machines"));
            // Seven machines named by display texts 415 to 421, each with its id as display order.
            for (int id = 1; id <= 7; ++id)
                machines.row({id, en(414 + id), zh(414 + id), 1, 1, id});
        }
        {
            Inserter lasers = lookup(QStringLiteral("lasers"));
            // Lasers 1 and 2 are offered on both tracks; lasers 3 and 4 have the ROP flag 0.
            lasers.row({1, en(422), zh(422), 1, 1, 1});
            lasers.row({2, en(423), zh(423), 1, 1, 2});
            // The third laser of the DR list works in micropulse mode; laser 4
            // has a fixed exposure on the plan page.
            lasers.row({3, QStringLiteral("577 nm Yellow Micropulse Laser"), QStringLiteral("577nm 黄激光（微脉冲）"), 1, 0, 3});
            lasers.row({4, QStringLiteral("659 nm Red Laser"), QStringLiteral("659nm 红激光"), 1, 0, 4});
        }
        {
            Inserter lenses(d, QStringLiteral("lenses"), {QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("chinesetitle"), QStringLiteral("dr"),
                                                          QStringLiteral("rop"), QStringLiteral("displayorder"), QStringLiteral("imagemag"),
                                                          QStringLiteral("spotmag")});
            for (const LensRow &l : lensRows)
                lenses.row({l.id, QString::fromUtf8(l.title), QString::fromUtf8(l.chinese), l.dr, l.rop, l.id, l.imagemag, l.spotmag});
        }
        {
            Inserter patterns = lookup(QStringLiteral("spotpatterns"));
            patterns.row({1, en(424), zh(424), 1, 1, 1});
            // Patterns 2 to 7 are square grids named with their size; for example id 3 ends in
            // "(3x3)". Only pattern 1 carries the ROP flag.
            for (int n = 2; n <= 7; ++n)
                patterns.row({n, en(425) + QStringLiteral(" (%1x%1)").arg(n), zh(425) + QStringLiteral(" (%1x%1)").arg(n), 1, 0, n});
            patterns.row({8, QStringLiteral("Three rings"), QStringLiteral("三环"), 1, 0, 8});
            patterns.row({9, QStringLiteral("Half ring"), QStringLiteral("半环"), 1, 0, 9});
            patterns.row({10, en(425) + QStringLiteral(" (10x10)"), zh(425) + QStringLiteral(" (10x10)"), 1, 0, 10});
            // Id 16 gets display order 11, so it is listed right after id 10.
            patterns.row({16, QStringLiteral("Three half rings"), QStringLiteral("三个半环"), 1, 0, 11});
        }
        {
            Inserter spacing = lookup(QStringLiteral("spacing"));
            // Spacing ids 1 to 21 map to 0.00 to 5.00 in steps of 0.25; for example id 5 is
            // "1.00". burnPoints and burnsXml use the same (id - 1) × 0.25 rule.
            for (int id = 1; id <= 21; ++id) {
                const QString v = QString::number((id - 1) * 0.25, 'f', 2);
                spacing.row({id, v, v, 1, 1, id});
            }
        }
    }
    return d.finish(error);
}

// Copies every display text, with its title and both languages, into the labels table of the
// display database.
bool writeLabels(const QString &file, QString *error)
{
    Database d(file);
    {
        Inserter labels(d, QStringLiteral("labels"), {QStringLiteral("labelid"), QStringLiteral("labeltitle"), QStringLiteral("englishlabel"), QStringLiteral("chineselabel")});
        for (const DisplayText &t : displayTexts())
            labels.row({t.id, QString::fromUtf8(t.title), QString::fromUtf8(t.english), QString::fromUtf8(t.chinese)});
    }
    return d.finish(error);
}

// Writes the single sample user to the setup database. The user id, first and last names and email
// are encrypted with the installation's pass phrase and salt. The user name is stored as given,
// and the password as the hex MD5 digest of its UTF-8 bytes.
bool writeUser(const QString &file, const Options &opts, const QString &userId, const QString &pass, const QString &salt, QString *error)
{
    BotanWrapper w;
    w.setpassphrase(pass);
    w.setsalt(salt);
    const QString fname = w.encrypttext(QStringLiteral("Alex"));
    const QString sname = w.encrypttext(QStringLiteral("Morgan"));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(opts.password.toUtf8(), QCryptographicHash::Md5).toHex());
    Database d(file);
    {
        Inserter user(d, QStringLiteral("userdetails"), {QStringLiteral("userid"), QStringLiteral("username"), QStringLiteral("password"), QStringLiteral("fname"),
                                                         QStringLiteral("sname"), QStringLiteral("displayname"), QStringLiteral("email"), QStringLiteral("preflang")});
        user.row({w.encrypttext(userId), opts.userName, digest, fname, sname, fname + QLatin1Char(' ') + sname,
                  w.encrypttext(QStringLiteral("trainee@example.org")), QString(QLatin1String(""))});
    }
    return d.finish(error);
}

// ---------------------------------------------------------------------------
// Plans, treatments, annotations and recorded burns

struct PlanSpec
{
    // One sample plan as written to treatmentplans. A zero in a setting means it is not chosen
    // yet, and plan() then treats the plan as unfinished.
    int planId;
    int screenId;
    QString title;
    QString track;
    // spot is turned into a diameter of spot/1500 DD in burnPoints; spacing is a spacing lookup
    // id, 0 for none.
    int machine, laser, lens, pattern, spot, power, exposure, burns, treatments, spacing;
    // Decides whether plan() writes no treatment, a started one, or a finished one with status 5.
    int treatmentState; // 0 none, 1 started, 2 finished
    // Also adds a row to opentabs.
    bool open;
};

struct Ids
{
    // Next free annotation, action and treatment ids, advanced as rows are written. The demo
    // database starts them at different values so its ids differ from the main one's.
    int annotation, action, treatment;
};

class WorkingWriter
{
public:
    // Prepares the five working-database inserters once. Patients are numbered 1, 2, ... in the
    // catalogue's case order, and patientOf maps each screen to its patient id.
    WorkingWriter(Database &d, const Catalogue &cat, int userId, QSize size)
        : d(d), cat(cat), userId(userId), size(size),
          annotations(d, QStringLiteral("annotations"), {QStringLiteral("annotationid"), QStringLiteral("screenid"), QStringLiteral("userid"),
                                                         QStringLiteral("imageid"), QStringLiteral("planid"), QStringLiteral("treatmentid"),
                                                         QStringLiteral("guideplanid"), QStringLiteral("completed"), QStringLiteral("status")}),
          actions(d, QStringLiteral("actions"),
                  {QStringLiteral("actionid"), QStringLiteral("annotationid"), QStringLiteral("actionuserid"), QStringLiteral("annotationuserid"),
                   QStringLiteral("actiontype"), QStringLiteral("actiondate"), QStringLiteral("actiontime"), QStringLiteral("timetaken"),
                   QStringLiteral("examstep"), QStringLiteral("annotations"), QStringLiteral("machine"), QStringLiteral("laser"), QStringLiteral("lens"),
                   QStringLiteral("spotpattern"), QStringLiteral("spacing"), QStringLiteral("numburns"), QStringLiteral("numclicks"),
                   QStringLiteral("power"), QStringLiteral("exposure"), QStringLiteral("spotdiameter"), QStringLiteral("repetitionrate"),
                   QStringLiteral("radius"), QStringLiteral("micropulse"), QStringLiteral("micropulse2"), QStringLiteral("imagerotation"),
                   QStringLiteral("comments"), QStringLiteral("redfree"), QStringLiteral("green"), QStringLiteral("coloured"),
                   QStringLiteral("brightness"), QStringLiteral("colourfilter"), QStringLiteral("actionlocked"), QStringLiteral("completed"),
                   QStringLiteral("exambase")}),
          plans(d, QStringLiteral("treatmentplans"),
                {QStringLiteral("planid"), QStringLiteral("patientid"), QStringLiteral("userid"), QStringLiteral("plantitle"), QStringLiteral("DRROP"),
                 QStringLiteral("machineid"), QStringLiteral("laserid"), QStringLiteral("lensid"), QStringLiteral("patternid"),
                 QStringLiteral("spotsize"), QStringLiteral("power"), QStringLiteral("exposure"), QStringLiteral("numburnsplanned"),
                 QStringLiteral("numtreatmentsplanned"), QStringLiteral("spacing")}),
          treatments(d, QStringLiteral("treatments"),
                     {QStringLiteral("treatmentid"), QStringLiteral("planid"), QStringLiteral("screenid"), QStringLiteral("treatmenttitle"),
                      QStringLiteral("patientid"), QStringLiteral("userid"), QStringLiteral("status"), QStringLiteral("submitted"),
                      QStringLiteral("machineid"), QStringLiteral("laserid"), QStringLiteral("lensid"), QStringLiteral("patternid"),
                      QStringLiteral("spotsize"), QStringLiteral("power"), QStringLiteral("exposure"), QStringLiteral("numburnsplanned"),
                      QStringLiteral("numtreatmentsplanned"), QStringLiteral("spacing")}),
          opentabs(d, QStringLiteral("opentabs"), {QStringLiteral("planid"), QStringLiteral("plantype")})
    {
        int rank = 0;
        for (const CaseEntry &c : cat.cases)
            patientOf.insert(c.screenId, ++rank);
    }

    // One patient plan per case for the given owner, titled "unit - case title". A case whose unit
    // is not found gets an empty unit name.
    void patientPlans(int owner)
    {
        Inserter pp(d, QStringLiteral("patientplans"), {QStringLiteral("patientid"), QStringLiteral("userid"), QStringLiteral("unitid"),
                                                        QStringLiteral("screenid"), QStringLiteral("patienttitle")});
        for (const CaseEntry &c : cat.cases) {
            QString unit;
            for (const UnitEntry &u : cat.units)
                if (u.id == c.unitId)
                    unit = u.english;
            pp.row({patientOf.value(c.screenId), owner, c.unitId, c.screenId, unit + QStringLiteral(" - ") + c.titleEnglish});
        }
    }

    // Writes one plan with its open tab, planning annotations and actions, two saved planning
    // patterns and, depending on treatmentState, a treatment with its annotations and saved burns.
    // Ids are taken from ids in this fixed order, so the same plan sequence always yields the same
    // ids.
    void plan(const PlanSpec &p, Ids &ids)
    {
        const CaseEntry *c = caseOf(p.screenId);
        const int patient = patientOf.value(c->screenId);
        plans.row({p.planId, patient, userId, p.title, p.track, p.machine, p.laser, p.lens, p.pattern, p.spot, p.power, p.exposure, p.burns,
                   p.treatments, p.spacing});
        if (p.open)
            opentabs.row({p.planId, p.track});
        // A plan is complete only when every setting is non-zero and a multi-spot pattern (id
        // above 1) also has a spacing. The first sample plan has lens 0, so it is deferred.
        const bool complete = p.machine && p.laser && p.lens && p.pattern && p.spot && p.power && p.exposure && p.burns && p.treatments
                              && (p.pattern <= 1 || p.spacing);
        if (!complete) {
            // Its annotations are written after every other plan's, so that
            // theirs keep the ids the tools and the README name.
            unfinished << p;
            return;
        }
        const QMap<int, int> planAnnotation = planningAnnotations(p, *c, ids);
        // Planned burn patterns, saved twice on one image: the macula for
        // focal treatment, else the third image.
        const bool focal = p.pattern == 1 && !c->rop;
        // planned indexes the case's images: the second image for focal treatment, else the third.
        // It is skipped if the case has too few images or if that image ignores calibration and so
        // has no plan annotation.
        const int planned = focal ? 1 : 2;
        if (c->images.size() > planned && planAnnotation.contains(c->images[planned].imageId)) {
            const ImageEntry &e = c->images[planned];
            // The points are split over two saved actions; for example 10 points give 5 and 5, and
            // 7 give 3 and 4, with the extra point in the second.
            const QVector<QPointF> pts = burnPoints(*c, e, p, focal ? 22 : 10, 0);
            action(ids.action++, planAnnotation.value(e.imageId), 3, p, burnsXml(*c, e, p, pts.mid(0, pts.size() / 2)),
                   pts.size() / 2, 0, false, QDate(2026, 11, 3));
            action(ids.action++, planAnnotation.value(e.imageId), 3, p, burnsXml(*c, e, p, pts.mid(pts.size() / 2)),
                   pts.size() - pts.size() / 2, 0, false, QDate(2026, 11, 4));
        }
        if (p.treatmentState == 0)
            return;
        const int treatment = ids.treatment++;
        const bool finished = p.treatmentState == 2;
        // Status 5 and submitted 1 are written only for a finished treatment. A started treatment
        // has a NULL status.
        treatments.row({treatment, p.planId, c->screenId, QStringLiteral("Treatment"), patient, userId, finished ? QVariant(5) : null,
                        finished ? 1 : 0, p.machine, p.laser, p.lens, p.pattern, p.spot, p.power, p.exposure, p.burns, p.treatments, p.spacing});
        // Treatment annotations with a copy of the planning action, then the
        // saved burns: on the images the case is treated on.
        QVector<int> treated;
        // treated holds 1-based image slots. The count runs over all images, including those that
        // ignore calibration, and the first entry is the image that gets two sittings.
        if (c->rop)
            treated = {2, 4};
        else if (finished)
            treated = {3, 4, 5};
        else
            treated = {4, 5};
        bool examBaseWritten = false;
        int slot = 0;
        for (const ImageEntry &e : c->images) {
            ++slot;
            if (e.ignoreCalibration)
                continue;
            const bool burnt = treated.contains(slot);
            // In a finished treatment every image's annotation is completed; in a started one only
            // the first treated image's is.
            const bool completedImage = finished || slot == treated.first();
            const int ann = ids.annotation++;
            annotations.row({ann, c->screenId, userId, e.imageId, null, treatment, null, completedImage ? 1 : 0, 1});
            action(ids.action++, ann, 4, p, QString(), 0, 0, false, QDate(2026, 11, 10));
            if (!burnt)
                continue;
            const QVector<QPointF> pts = burnPoints(*c, e, p, c->rop ? 140 : 14, slot);
            // The first treated image got two sittings, the others one.
            const int saves = slot == treated.first() ? 2 : 1;
            for (int sIdx = 0; sIdx < saves; ++sIdx) {
                // The sittings split the points by integer division; for example 14 points over 2
                // saves give ranges 0..7 and 7..14.
                const int from = pts.size() * sIdx / saves, to = pts.size() * (sIdx + 1) / saves;
                // Only the first saved burn action of a finished treatment is marked as the exam
                // base.
                const bool exam = finished && !examBaseWritten;
                examBaseWritten = examBaseWritten || exam;
                action(ids.action++, ann, 5, p, burnsXml(*c, e, p, pts.mid(from, to - from)), to - from, completedImage ? 1 : 0, exam,
                       QDate(2026, 11, 10 + sIdx * 7));
            }
        }
    }

    // The program gives a plan its annotations and planning actions when it
    // makes it, before anything is set up, and keeps the actions equal to
    // the plan: a treatment copies them, and the treatment window opens with
    // the copy. A plan not set up yet has them too, with the values it has.
    void unfinishedPlans(Ids &ids)
    {
        // Must run after every plan() call so the deferred plans' annotation ids come after all
        // others. Clearing the list makes a second call write nothing.
        for (const PlanSpec &p : unfinished)
            planningAnnotations(p, *caseOf(p.screenId), ids);
        unfinished.clear();
    }

private:
    // One plan annotation per calibrated image, each with the planning
    // action; by image id.
    QMap<int, int> planningAnnotations(const PlanSpec &p, const CaseEntry &c, Ids &ids)
    {
        // Images that ignore calibration get no plan annotation, so the map may lack an image that
        // plan() then skips.
        QMap<int, int> planAnnotation;
        for (const ImageEntry &e : c.images) {
            if (e.ignoreCalibration)
                continue;
            const int ann = ids.annotation++;
            planAnnotation.insert(e.imageId, ann);
            annotations.row({ann, c.screenId, userId, e.imageId, p.planId, null, null, 0, 1});
            action(ids.action++, ann, 2, p, QString(), 0, 0, false, QDate(2026, 11, 2));
        }
        return planAnnotation;
    }

    // Falls back to the first case when no screen matches, so the catalogue must not be empty.
    const CaseEntry *caseOf(int screenId) const
    {
        for (const CaseEntry &c : cat.cases)
            if (c.screenId == screenId)
                return &c;
        return &cat.cases.first();
    }

    // Pattern centres in image pixels where a careful trainee would aim.
    QVector<QPointF> burnPoints(const CaseEntry &c, const ImageEntry &e, const PlanSpec &p, int wanted, int salt)
    {
        // Built with the case's seed, eye and findings, the same arguments renderImages used, so
        // vessels, ridge and image mapping match the pictures.
        const FundusModel model(c.seed, c.eye, c.findings);
        // Worked example for a 3x3 pattern, spot 300, spacing 5: spotDD = 0.2, gap = 0.2, extent =
        // 1.0 DD, pitch = 1.2 DD. ROP cases use 1.5 spot diameters between single spots instead.
        const double spotDD = p.spot / 1500.0;
        const double gap = p.spacing > 0 ? (p.spacing - 1) * 0.25 * spotDD : 0;
        const int n = p.pattern >= 1 && p.pattern <= 7 ? p.pattern : 1;
        const double extent = n * spotDD + (n - 1) * gap;
        const double pitch = c.rop ? spotDD * 1.5 : extent + qMax(spotDD, 0.15);
        const QPointF fovea = FundusModel::foveaPosition();
        // Points must lie within 90% of the field circle's radius, measured from the image centre.
        const double fieldR = FundusModel::fieldDiameterPixels(e.view, size) / 2.0 * 0.9;
        // Seeded by case, image and salt, so each image and sitting gets its own fixed jitter.
        // Planning passes salt 0 and treatment passes the slot number.
        std::mt19937 g(c.seed + quint32(e.imageId) * 13u + quint32(salt));
        std::uniform_real_distribution<double> jitter(-0.08, 0.08);
        QVector<QPointF> pts;
        const double reach = e.view.ddPerField / 2;
        const bool focal = p.pattern == 1 && !c.rop;
        // Staggered grid: rows are 0.87 pitch apart, odd rows are shifted half a pitch, and the
        // field's width in DD around the view centre is scanned until wanted points are found.
        for (double y = -reach; y <= reach && pts.size() < wanted; y += pitch * 0.87) {
            // The row parity comes from a rounded row index, so floating error accumulated in y
            // cannot flip it.
            const int row = int(std::round((y + reach) / (pitch * 0.87)));
            for (double x = -reach + (row % 2) * pitch / 2; x <= reach && pts.size() < wanted; x += pitch) {
                // Jitter moves each point by up to 8% of the pitch on each axis.
                const QPointF r = e.view.centre + QPointF(x + jitter(g) * pitch, y + jitter(g) * pitch);
                const QPointF img = model.imagePoint(e.view, size, r);
                if (std::hypot(img.x() - size.width() / 2.0, img.y() - size.height() / 2.0) > fieldR)
                    continue;
                const double df = std::hypot(r.x() - fovea.x(), r.y() - fovea.y());
                const double dd = std::hypot(r.x(), r.y());
                if (c.rop) {
                    const double ridge = model.ridgeDistance(r);
                    // ROP burns go in the band 0.25 to 2.5 DD beyond the ridge, measured along the
                    // direction of the point from the disc.
                    if (dd < ridge + 0.25 || dd > ridge + 2.5)
                        continue;
                } else if (focal) {
                    // Focal burns lie 0.4 to 1.9 DD from the fovea and at least one spot diameter
                    // away from any vessel at least 0.02 DD wide.
                    if (df < 0.4 || df > 1.9 || model.vesselClearance(r, 0.02) < spotDD)
                        continue;
                } else {
                    // Scatter burns stay 3 DD from the fovea and 1.5 DD from the disc, and clear
                    // vessels at least 0.035 DD wide by half the pattern plus 0.05 DD.
                    if (df < 3.0 || dd < 1.5 || model.vesselClearance(r, 0.035) < extent / 2 + 0.05)
                        continue;
                }
                pts << img;
            }
        }
        return pts;
    }

    // One <laser> element per point. The intensity follows the formula above TrackDose with this
    // image's calibration; for example power 250 at exposure 100 with l = 247 and h = 1486 gives
    // 255·3/1239 + 100 ≈ 100.6, stored as 101.
    QString burnsXml(const CaseEntry &c, const ImageEntry &e, const PlanSpec &p, const QVector<QPointF> &pts)
    {
        const Calibration cal = calibrationFor(c, e.imageId);
        const double C = powerCalibration(p.laser);
        const double lo = cal.start + C - 40, hi = cal.end + C + 40;
        const double intensity = qBound(0.0, 255.0 * (p.power - lo) / (hi - lo) + std::trunc(double(p.exposure)), 255.0);
        const double spacingValue = p.spacing > 0 ? (p.spacing - 1) * 0.25 : 0;
        // Six significant digits, so whole numbers print without a decimal point.
        auto num = [](double v) { return QString::number(v, 'g', 6); };
        QString xml = QStringLiteral("<Laserproperties>");
        for (const QPointF &pt : pts) {
            // Each arg call replaces the lowest-numbered markers left. The first three fill laser,
            // pattern and lens. The four-string call fills %4 to %7 with half the spacing value,
            // the intensity, zoom 1 or 0.6, and x. Spot, y and exposure then fill %8 to %10.
            xml += QStringLiteral("<laser><currLaser>%1</currLaser><micropulse>0</micropulse><micropulse2>0</micropulse2>"
                                  "<currPattern>%2</currPattern><currLens>%3</currLens><currSpacing>%4</currSpacing>"
                                  "<laserPower>%5</laserPower><currRadius>0</currRadius><currZoom>%6</currZoom>"
                                  "<repetitionrate>1</repetitionrate><imagedegree>0</imagedegree><opticdisc>0</opticdisc>"
                                  "<clickpointx>%7</clickpointx><numspots>1</numspots><laserDiameter>%8</laserDiameter>"
                                  "<clickpointy>%9</clickpointy><exposure>%10</exposure><spotMag>1</spotMag>"
                                  "<micropulsethreshold>20</micropulsethreshold><keepme>1</keepme></laser>")
                       .arg(p.laser)
                       .arg(p.pattern)
                       .arg(p.lens)
                       .arg(num(spacingValue * 0.5), num(std::round(intensity)), num(c.rop ? 1.0 : 0.6), num(std::round(pt.x())))
                       .arg(p.spot)
                       .arg(num(std::round(pt.y())))
                       .arg(p.exposure);
        }
        return xml + QStringLiteral("</Laserproperties>");
    }

    // Writes one actions row. Types 2 and 4 count as planning, with zero time taken and "None" as
    // comment; other types take 3 minutes plus one per 20 clicks. numclicks is clicks times spots
    // per click; for example 5 clicks of a 3x3 pattern give 45.
    void action(int id, int annotation, int type, const PlanSpec &p, const QString &xml, int clicks, int completed, bool examBase, const QDate &date)
    {
        const int perClick = p.pattern >= 1 && p.pattern <= 7 ? p.pattern * p.pattern : 1;
        const bool planning = type == 2 || type == 4;
        const int minutes = planning ? 0 : 3 + clicks / 20;
        // Clock minutes (10 to 49, from id mod 40) and the seconds of time taken both come from
        // the id, so rows vary yet stay reproducible.
        actions.row({id, annotation, userId, userId, type, date, QStringLiteral("10:%1:05.000").arg(10 + id % 40, 2, 10, QLatin1Char('0')),
                     planning ? QStringLiteral("00 : 00 : 00") : QStringLiteral("00 : %1 : %2").arg(minutes, 2, 10, QLatin1Char('0')).arg(id % 60, 2, 10, QLatin1Char('0')),
                     1, xml, p.machine, p.laser, p.lens, p.pattern, p.spacing, p.burns, clicks * perClick, double(p.power), double(p.exposure),
                     double(p.spot), 1.0, 0, 0, 0, 0.0, planning ? QStringLiteral("None") : QStringLiteral("Treated~as~planned"), 0, 0, 0, 0.0,
                     QString(QLatin1String("")), 0, completed, examBase ? 1 : 0});
    }

    Database &d;
    const Catalogue &cat;
    int userId;
    QSize size;
    QMap<int, int> patientOf;
    QVector<PlanSpec> unfinished; // plans whose annotations are still to be written
    // Declared after d, which their constructors use, so d must stay earlier in the member list.
    Inserter annotations, actions, plans, treatments, opentabs;
};

// Returns preferred if it is a case of the requested track, else the first case of that track,
// else the first case in the catalogue.
int firstScreen(const Catalogue &cat, bool rop, int preferred)
{
    for (const CaseEntry &c : cat.cases)
        if (c.screenId == preferred && c.rop == rop)
            return preferred;
    for (const CaseEntry &c : cat.cases)
        if (c.rop == rop)
            return c.screenId;
    return cat.cases.first().screenId;
}

// Seven plans with ids base+1 to base+7, with fields in PlanSpec order. The first has no lens and
// stays unfinished. The next three DR plans are planned only, started and finished, followed by a
// closed focal plan and two ROP plans, planned and started.
QVector<PlanSpec> samplePlans(const Catalogue &cat, int base)
{
    auto dr = [&](int s) { return firstScreen(cat, false, s); };
    auto rop = [&](int s) { return firstScreen(cat, true, s); };
    auto title = [](int id) { return QStringLiteral("Plan/Visit No. %1").arg(id); };
    const QString DR = QStringLiteral("DR"), ROP = QStringLiteral("ROP");
    return {
        {base + 1, dr(2), title(base + 1), DR, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, true},
        {base + 2, dr(1), QStringLiteral("PRP session 1 - new vessels at the disc"), DR, 1, 1, 10, 3, 300, 250, 100, 1500, 3, 5, 0, true},
        {base + 3, dr(4), QStringLiteral("Early PRP - severe NPDR"), DR, 1, 1, 10, 3, 300, 250, 100, 1500, 3, 5, 1, true},
        {base + 4, dr(3), QStringLiteral("Fill-in PRP"), DR, 1, 1, 10, 3, 300, 260, 100, 800, 1, 5, 2, true},
        {base + 5, dr(6), QStringLiteral("Focal laser - macular oedema"), DR, 1, 1, 1, 1, 100, 120, 100, 80, 1, 0, 0, false},
        {base + 6, rop(8), title(base + 6), ROP, 2, 2, 16, 1, 200, 300, 200, 1000, 1, 0, 0, true},
        {base + 7, rop(10), QStringLiteral("ROP laser - avascular retina"), ROP, 2, 2, 16, 1, 200, 300, 200, 1000, 1, 0, 1, true},
    };
}

// Fills the main or the demo working database. The demo takes its annotation, action and treatment
// ids from 90001, 900001 and 9001, and its plan ids from 9001, so they differ from the main
// database's.
bool writeWorking(const QString &file, const Catalogue &cat, int userId, QSize size, bool demo,
                  QString *error)
{
    Database d(file);
    {
        WorkingWriter w(d, cat, userId, size);
        w.patientPlans(userId);
        Ids ids = demo ? Ids{90001, 900001, 9001} : Ids{1, 1, 1};
        QVector<PlanSpec> plans = samplePlans(cat, demo ? 9000 : 0);
        if (demo) // the demo shows the DR track only: one plan in each state
            plans = {plans[0], plans[1], plans[2], plans[3]};
        for (const PlanSpec &p : plans)
            w.plan(p, ids);
        // Must follow every plan() call so the deferred plans' annotations get the later ids.
        w.unfinishedPlans(ids);

        // A second userdetails row holding the permissions, keyed by the user id as text.
        Inserter perms(d, QStringLiteral("userdetails"), {QStringLiteral("userid"), QStringLiteral("canaddtreatment"), QStringLiteral("canaddplan"),
                                                          QStringLiteral("cansynch")});
        perms.row({QString::number(userId), 1.0, 1.0, 1.0});
        Inserter people(d, QStringLiteral("people"), {QStringLiteral("peopleid"), QStringLiteral("userid")});
        people.row({userId, userId});
        Inserter peoplePerms(d, QStringLiteral("people_permissions"), {QStringLiteral("peopleid"), QStringLiteral("userid")});
        peoplePerms.row({userId, userId});
    }
    return d.finish(error);
}

// Deletes .nse and .jpg files in the image and thumbnail folders and skips a folder that does not
// exist. The first file that cannot be removed stops the run with its path.
bool removeOldImages(const QString &dir, QString *error)
{
    for (const QString &folder : {dir + imageFolder, dir + thumbFolder}) {
        QDir d(folder);
        if (!d.exists())
            continue;
        for (const QString &name : d.entryList({QStringLiteral("*.nse"), QStringLiteral("*.jpg")}, QDir::Files)) {
            if (!d.remove(name)) {
                *error = QStringLiteral("cannot remove %1").arg(d.filePath(name));
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Either the deployment file or the database folder counts, so a run that stopped before writing
// the deployment file is still detected.
bool installationExists(const QString &dir)
{
    return QFileInfo::exists(appsettings::deploymentFilePath(dir)) || QFileInfo::exists(dir + dbFolder);
}

bool makeInstallation(const QString &dirIn, const Options &opts, QString *error)
{
    // Absolute and cleaned, so the ".jpg" check and every derived path see the same text.
    const QString dir = QDir::cleanPath(QDir(dirIn).absolutePath());
    if (dir.contains(QLatin1String(".jpg"))) {
        // The program finds a decrypted image by replacing ".jpg" in its whole path.
        *error = QStringLiteral("The installation folder's path must not contain \".jpg\": %1").arg(dir);
        return false;
    }
    if (installationExists(dir) && !opts.force) {
        *error = QStringLiteral("%1 already holds an installation. Nothing was changed; use --force to overwrite it "
                                "(its plans and treatments will be lost).").arg(dir);
        return false;
    }
    DeploymentValues v;
    // Missing values are generated: a 54-character pass phrase, a 13-character salt, a user id
    // from 1000 to 9999, and an activation key of four five-character groups joined by '-'.
    // Supplied values are checked below.
    v.encryptionkey = opts.passphrase.isEmpty() ? randomText(54, alnum) : opts.passphrase;
    v.encryptionsalt = opts.salt.isEmpty() ? randomText(13, alnum) : opts.salt;
    v.userid = opts.userId.isEmpty() ? QString::number(1000 + QRandomGenerator::system()->bounded(9000)) : opts.userId;
    v.activationkey = opts.activationKey.isEmpty()
                          ? QStringList{randomText(5, upperDigits), randomText(5, upperDigits), randomText(5, upperDigits),
                                        randomText(5, upperDigits)}.join(QLatin1Char('-'))
                          : opts.activationKey;
    v.maproot = opts.maproot;
    if (v.encryptionkey.size() != 54 || v.encryptionsalt.size() != 13) {
        *error = QStringLiteral("The pass phrase must hold 54 characters and the salt 13.");
        return false;
    }
    // One to nine digits with no leading zero, so the id always fits in an int for toInt below.
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,8}$"));
    if (!digits.match(v.userid).hasMatch()) {
        *error = QStringLiteral("The user id must be a positive decimal number.");
        return false;
    }
    if (opts.userName.isEmpty() || opts.password.isEmpty()) {
        *error = QStringLiteral("The sample user needs a user name and a password.");
        return false;
    }

    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    // A half-written installation must not look complete: the deployment file
    // goes last, and an old one is removed first.
    QFile::remove(appsettings::deploymentFilePath(dir));
    // Old images are removed before the schema is recreated, so files from an earlier catalogue
    // cannot remain.
    if (!removeOldImages(dir, error) || !createEmptySchema(dir, error))
        return false;

    const Catalogue cat = caseLibrary(opts.small);
    QMap<int, ImageResult> images;
    if (!renderImages(dir, cat, opts, v.encryptionkey, v.encryptionsalt, &images, error))
        return false;
    {
        // The log-in's system check only needs a small image that decrypts.
        BotanWrapper w;
        w.setpassphrase(v.encryptionkey);
        w.setsalt(v.encryptionsalt);
        // images.first() is the lowest image id, since QMap orders by key. Its thumbnail is
        // encrypted again under the test image's name.
        if (!writeEncrypted(w, images.first().thumbnailJpeg, dir + imageFolder + QStringLiteral("testimage.nse"), error))
            return false;
    }

    // The same sizes as in renderImages, so burn points match the stored marker geometry.
    const QSize size = opts.small ? QSize(384, 288) : QSize(1600, 1200);
    const int userId = v.userid.toInt();
    // Each database is written in turn. The first failure stops the rest and leaves no deployment
    // file.
    if (!writeLabels(dir + dbFolder + databaseFileName(DatabaseFile::Display), error)
        || !writeReference(dir + dbFolder + databaseFileName(DatabaseFile::Reference), cat, images, error)
        || !writeUser(dir + dbFolder + databaseFileName(DatabaseFile::Setup), opts, v.userid, v.encryptionkey, v.encryptionsalt, error)
        || !writeWorking(dir + dbFolder + databaseFileName(DatabaseFile::Main), cat, userId, size, false, error)
        || !writeWorking(dir + dbFolder + databaseFileName(DatabaseFile::Demo), cat, userId, size, true, error))
        return false;
    // Written last; only a run that got this far leaves a deployment file.
    return appsettings::writeDeployment(dir, v, error);
}

} // namespace installation
