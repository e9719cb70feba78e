// Paints strips of single burns at rising power, as the view fires them, with
// the calibration of a DR and a ROP image of an installation and each track's
// usual exposure, so the grading of burn appearance can be looked at.
//   bench_burnstrip <installation folder> <out.png>
#include "VexGraphicView.h"
#include "benchsupport.h"
#include "customLaser.h"

#include <QApplication>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>

namespace {
// One row of the strip: its caption, the imagedegree and laser used to pick the calibration image,
// the exposure in ms, and the powers, one burn each.
struct Track
{
    const char *name;
    const char *degree; // imagedegree of the track's images
    int laser;
    double exposure;
    QList<double> powers;
};
} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is constructed, because the platform is chosen then.
    bench::offscreenByDefault();
    qInstallMessageHandler(bench::quiet);
    QApplication app(argc, argv);
    if (argc != 3) {
        QTextStream(stderr) << "usage: bench_burnstrip <installation folder> <out.png>\n";
        return 2;
    }
    // A separate read-only connection named "reference", so the installation's database is only
    // read.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reference"));
    db.setDatabaseName(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/resourcedatabase/KESTA_display.db"));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open())
        return 1;

    const Track tracks[] = {{"DR 532 nm, 100 ms", "45", 1, 100, {100, 150, 200, 250, 300, 400, 600, 800, 1000, 1500}},
                            {"ROP 810 nm, 200 ms", "130", 2, 200, {100, 200, 300, 400, 500, 600, 800, 1000, 1200, 1500}}};
    // The view is 170 + 10 × 84 + 20 = 1030 pixels wide and 2 × 90 + 40 = 220 high, with ten cells
    // for the ten powers of each track.
    const int columns = 10, cell = 84, label = 170, rowHeight = 90;
    VexGraphicView view;
    view.resize(label + columns * cell + 20, 2 * rowHeight + 40);
    QImage fundus(view.size(), QImage::Format_RGB32);
    fundus.fill(QColor(196, 84, 38)); // an orange-red fundus
    view.showImage(fundus);
    view.conversionrate = 0.1; // a 300 micrometre spot is 30 pixels
    view.show();
    view.setZoom(1);

    QStringList captions;
    for (int t = 0; t < 2; ++t) {
        QSqlQuery q(db);
        // Takes the lowest imageid of the track's degree that has a power calibration for its
        // laser; if there is none, the program exits with 1.
        q.prepare(QStringLiteral("select i.laserstartrangevalue, i.laserendrangevalue, p.powercalibrationvalue, i.imageid "
                                 "from images i join image_laser_power p on p.imageid=i.imageid and p.laserid=:laser "
                                 "where i.imagedegree=:degree order by i.imageid limit 1"));
        q.bindValue(QStringLiteral(":laser"), tracks[t].laser);
        q.bindValue(QStringLiteral(":degree"), QLatin1String(tracks[t].degree));
        if (!q.exec() || !q.next())
            return 1;
        captions << QStringLiteral("%1 (image %2)").arg(QLatin1String(tracks[t].name)).arg(q.value(3).toInt());
        for (int k = 0; k < tracks[t].powers.size(); ++k) {
            view.pattern = 1;
            view.spotsize = 300;
            view.spotmag = 1;
            view.exposure = tracks[t].exposure;
            view.laserstartrangevalue = q.value(0).toDouble();
            view.laserendrangevalue = q.value(1).toDouble();
            view.powercalibration = q.value(2).toDouble();
            view.power = tracks[t].powers[k];
            // Each burn sits at the centre of its cell: k = 0 gives x = 170 + 42 = 212, and the
            // rows are at y = 70 and y = 160.
            view.applyLaser(1, label + k * cell + cell / 2, 40 + t * rowHeight + 30);
        }
    }
    // Pending events are processed so that the burns are painted before the viewport is grabbed.
    QApplication::processEvents();
    QImage out = view.viewport()->grab().toImage();
    QPainter p(&out);
    p.setPen(Qt::white);
    for (int t = 0; t < 2; ++t) {
        // Captions are drawn onto the grab in the left band, 60 pixels high, and each power label
        // sits in the 20 pixels below its cell.
        const int y = 40 + t * rowHeight;
        p.drawText(QRect(5, y, label - 10, 60), Qt::AlignVCenter | Qt::TextWordWrap, captions[t]);
        for (int k = 0; k < tracks[t].powers.size(); ++k)
            p.drawText(QRect(label + k * cell, y + 60, cell, 20), Qt::AlignCenter,
                       QStringLiteral("%1 mW").arg(tracks[t].powers[k]));
    }
    p.end();
    return out.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
