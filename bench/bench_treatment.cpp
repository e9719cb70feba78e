// Times the treatment window's laser cycle on a sample installation written
// into a temporary folder: Apply Laser on (Ready), one shot at the image,
// Apply Laser off, with only the stored burns of the opened action and with
// 5,000 and 20,000 burns more in the scene; one armed pointer move, which
// moves the aiming beam; one shot while armed, with none and with 20,000
// burns more, and again once those are taken out, and with 20,000 spread
// over the whole image; and Save and the reopening of another image of the treatment
// with 5,000 stored burns against none, and with 25,000 against 5,000; and
// the reopening in the window of 20,000 stored burns at one point against
// as many spread over the image. One figure a line, each with its ratio
// against the same measurement without the added burns.

#include "ImageViewerWindow.h"
#include "VexGraphicView.h"
#include "annotationxml.h"
#include "benchsupport.h"
#include "burnfiles.h"
#include "dbclass.h"
#include "makeinstallation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QMouseEvent>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTextStream>

#include <functional>

namespace {

QString imageFile(int imageid)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("mainreferenceconnection")));
    for (int k = 1; k <= 7; ++k) {
        // k is one of seven fixed column numbers.
        q.prepare(QStringLiteral("select im%1href from screens where im%1id = :id").arg(k));
        q.bindValue(QStringLiteral(":id"), imageid);
        if (q.exec() && q.next())
            return q.value(0).toString();
    }
    return QString();
}

void mouse(QWidget *viewport, QEvent::Type type, QPoint pos, Qt::MouseButton button)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent event(type, pos, viewport->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// Resident memory of this process, in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * 4096;
}

struct Opening
{
    double ms = 0;
    qint64 bytes = 0;
    int stored = 0;
};

// Opens the image of paramlist in a view of its own as the treatment window
// does, with every stored burn of its annotation.
Opening openImage(const QString &paramlist)
{
    Opening o;
    const qint64 before = residentBytes();
    VexGraphicView view;
    view.resize(1280, 800);
    QElapsedTimer clock;
    clock.start();
    view.loadRadeduvMetaData(paramlist, qApp->property("imagepath").toString()
                                            + imageFile(paramlist.section('_', 0, 0).toInt()));
    o.ms = clock.nsecsElapsed() / 1e6;
    o.bytes = residentBytes() - before;
    o.stored = view.itemsTagged({QStringLiteral("Preloaded")}).size();
    return o;
}

// Where the shot of the given number lies on an image of the given size.
using Aim = std::function<QPointF(int shot, QSizeF image)>;

// Single shots 20 pixels apart, 100 to a row.
QPointF inRows(int shot, QSizeF)
{
    return QPointF(100 + (shot % 100) * 20, 100 + (shot / 100) * 20);
}

// Writes a burn file of the given number of shots of the pattern for the
// opened image and saves it as the treatment window's Save does; the time
// of the save.
double saveBurns(const QString &paramlist, int burns, int pattern = 1, const Aim &aim = inRows)
{
    VexGraphicView view;
    view.loadRadeduvMetaData(paramlist, qApp->property("imagepath").toString()
                                            + imageFile(paramlist.section('_', 0, 0).toInt()));
    const QSizeF image = view.imageitem ? view.imageitem->boundingRect().size() : QSizeF();
    const burnfiles::WorkingFolder folder(view.userFilePath);
    const QString name = burnfiles::burnFileName(view.userid, view.annotationid, view.actionid, 2);
    burnfiles::Header h;
    h.annotationid = view.annotationid;
    h.machine = 1;
    h.laser = 1;
    h.lens = 10;
    h.spotpattern = pattern;
    h.power = 200;
    h.exposure = 100;
    h.spotdiameter = 200;
    h.actionuserid = view.userid;
    h.curractionid = view.actionid;
    // Into this opening's own folder, in place of a file of that number it started.
    const QString burnFolder = view.burnFolder();
    QFile::remove(burnFolder + QLatin1Char('/') + name);
    burnfiles::startBurnFileIn(folder, burnFolder, name, h);
    QString elements;
    for (int i = 0; i < burns; ++i) {
        annotationxml::LaserValues v;
        v.pattern = pattern;
        v.lensid = 10;
        if (pattern != 1)
            v.spacing = 0.5; // grids of spots half a spot apart
        v.power = 200;
        v.spotsize = 200;
        v.spotmag = 1;
        v.zoom = 1;
        v.exposure = 100;
        const QPointF at = aim(i, image);
        v.x = at.x();
        v.y = at.y();
        elements += annotationxml::laserElement(v);
    }
    burnfiles::appendToBurnFileIn(folder, burnFolder, name, elements);
    QElapsedTimer clock;
    clock.start();
    view.saveActionsRadeduv(QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"));
    return clock.nsecsElapsed() / 1e6;
}

// Opens the image of paramlist in a treatment window as the trainee does
// and waits until it is shown with every stored burn settled into the kept
// picture; the time from the opening to then, negative when that did not
// come within the limit.
double openInWindow(const QString &paramlist, int *stored)
{
    QElapsedTimer clock;
    clock.start();
    ImageViewerWindow window;
    window.setWinNum(QStringLiteral("1"));
    window.addViewToMainStage(paramlist);
    window.resize(1400, 950);
    window.openRadeduvImage(qApp->property("imagepath").toString()
                                + imageFile(paramlist.section('_', 0, 0).toInt()),
                            paramlist);
    window.show();
    VexGraphicView *view = window.findChild<VexGraphicView *>();
    if (!view)
        return -1;
    const QList<QGraphicsItem *> burns = view->itemsTagged({QStringLiteral("Preloaded")});
    *stored = burns.size();
    // The topmost settles last.
    const QGraphicsItem *last = burns.isEmpty() ? nullptr : burns.first();
    while (clock.elapsed() < 600000) {
        QApplication::processEvents();
        if (last && VexGraphicView::isSettledContainer(last->parentItem()))
            break;
    }
    QApplication::processEvents();
    const double ms = clock.nsecsElapsed() / 1e6;
    return last && VexGraphicView::isSettledContainer(last->parentItem()) ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    bench::offscreenByDefault();
    qInstallMessageHandler(bench::quiet);
    QApplication app(argc, argv);
    QTextStream out(stdout);

    QTemporaryDir dir;
    installation::Options opts;
    opts.small = true;
    QString error;
    DeploymentValues values;
    if (!dir.isValid() || !bench::openInstallation(dir.path(), opts, &values, &error)) {
        out << "bench_treatment: no installation: " << error << "\n";
        return 1;
    }
    app.setProperty("DRROP", QStringLiteral("DR"));

    // A treatment in progress (view mode 4), with its stored burns.
    QString paramlist;
    {
        dbclass db;
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
        if (q.exec(QStringLiteral("select treatmentid, planid from treatments where status is null order by treatmentid"))
            && q.next())
            paramlist = db.getparamlist(q.value(1).toInt(), 4, QStringLiteral("T"), q.value(0).toInt());
    }
    // Another image of the same treatment.
    auto treatmentImage = [](int imagenumber) {
        dbclass db;
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
        if (q.exec(QStringLiteral("select treatmentid, planid from treatments where status is null order by treatmentid"))
            && q.next())
            return db.getparamlist(q.value(1).toInt(), imagenumber, QStringLiteral("T"), q.value(0).toInt());
        return QString();
    };
    // Save and reopening, on another image of the treatment (image 5), before
    // the window below fires into its own.
    const QString otherImage = treatmentImage(5);
    openImage(otherImage); // caches warm
    const Opening openNone = openImage(otherImage);
    const double saveNone = saveBurns(otherImage, 0);
    const double saveFull = saveBurns(otherImage, 5000);
    const Opening openFull = openImage(otherImage);
    auto storedBytes = [&] {
        qint64 bytes = 0;
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
        q.prepare(QStringLiteral("select annotations from actions where annotationid = :a"));
        q.bindValue(QStringLiteral(":a"), otherImage.section('_', 2, 2));
        if (q.exec())
            while (q.next())
                bytes += q.value(0).toString().toUtf8().size();
        return qMax<qint64>(1, bytes);
    };
    const qint64 storedFull = storedBytes();
    // 20,000 more: the reopening should grow with the stored burns, no faster.
    saveBurns(otherImage, 20000);
    const Opening openMore = openImage(otherImage);
    const qint64 storedMore = storedBytes();

    // 20,000 shots of a 3 x 3 grid stored at one point of an image (image 2)
    // against as many spread over another (image 3), each reopened in the
    // window until shown with its burns settled: stacking them must cost no
    // more where they lie over one another.
    const QString pointImage = treatmentImage(2);
    const QString spreadImage = treatmentImage(3);
    if (pointImage.section('_', 2, 2).toInt() <= 0 || spreadImage.section('_', 2, 2).toInt() <= 0) {
        out << "bench_treatment: images 2 and 3 of the treatment have no annotation to store burns in\n";
        return 1;
    }
    saveBurns(pointImage, 20000, 3, [](int, QSizeF image) { return QPointF(image.width() / 2, image.height() / 2); });
    saveBurns(spreadImage, 20000, 3, [](int shot, QSizeF image) {
        const int columns = 160, rows = 125;
        return QPointF((shot % columns + 0.5) * image.width() / columns,
                       (shot / columns % rows + 0.5) * image.height() / rows);
    });
    int storedPoint = 0, storedSpread = 0;
    openInWindow(spreadImage, &storedSpread); // caches warm
    const double openSpread = openInWindow(spreadImage, &storedSpread);
    const double openPoint = openInWindow(pointImage, &storedPoint);
    if (openSpread < 0 || openPoint < 0) {
        out << "bench_treatment: a reopened image's stored burns did not settle within ten minutes\n";
        return 1;
    }

    ImageViewerWindow window;
    window.setWinNum(QStringLiteral("1"));
    window.addViewToMainStage(paramlist);
    window.resize(1400, 950);
    window.openRadeduvImage(app.property("imagepath").toString() + imageFile(paramlist.section('_', 0, 0).toInt()),
                            paramlist);
    window.show();
    QApplication::processEvents();
    VexGraphicView *view = window.findChild<VexGraphicView *>();
    auto *apply = window.findChild<QAbstractButton *>(QStringLiteral("ApplyBurn"));
    if (!view || !apply || view->viewmode != 4 || !apply->isEnabled()) {
        out << "bench_treatment: the treatment did not open in view mode 4\n";
        return 1;
    }
    QWidget *viewport = view->viewport();
    const QPoint centre = viewport->rect().center();

    // Off -> Ready -> one shot -> Off, as the trainee clicks it.
    auto cycle = [&] {
        apply->click();
        mouse(viewport, QEvent::MouseMove, centre + QPoint(2, 2), Qt::NoButton);
        mouse(viewport, QEvent::MouseMove, centre, Qt::NoButton);
        mouse(viewport, QEvent::MouseButtonPress, centre, Qt::LeftButton);
        mouse(viewport, QEvent::MouseButtonRelease, centre, Qt::LeftButton);
        apply->click();
        QApplication::processEvents();
    };
    // One pointer move while armed: the aiming beam follows it.
    auto armedMove = [&] {
        apply->click();
        mouse(viewport, QEvent::MouseMove, centre, Qt::NoButton);
        int step = 0;
        const double ms = bench::medianMs(
            [&] {
                step = (step + 1) % 20;
                mouse(viewport, QEvent::MouseMove, centre + QPoint(step, step), Qt::NoButton);
            },
            201);
        apply->click();
        return ms;
    };

    // One shot while armed: press, release and the repaint of what it placed;
    // with paint false the press and release alone (placing and recording).
    auto shots = [&](bool paint) {
        apply->click();
        mouse(viewport, QEvent::MouseMove, centre, Qt::NoButton);
        QApplication::processEvents();
        const double ms = bench::medianMs(
            [&] {
                mouse(viewport, QEvent::MouseButtonPress, centre, Qt::LeftButton);
                mouse(viewport, QEvent::MouseButtonRelease, centre, Qt::LeftButton);
                if (paint)
                    QApplication::processEvents();
            },
            41);
        apply->click();
        QApplication::processEvents();
        return ms;
    };
    // Single-spot burns across the image, up to the given number added.
    int added = 0;
    auto addBurns = [&](int upTo) {
        const int pattern = view->pattern;
        view->pattern = 1;
        for (; added < upTo; ++added)
            view->applyLaser(1, 20 + (added % 200) * 1.8, 20 + (added / 200) * 2.4);
        view->pattern = pattern;
        QApplication::processEvents();
    };

    // The window finishes opening from its event loop (the zoom slider's
    // value reaches the view a few ticks later): nothing is timed before
    // the view has kept one transform for half a second.
    {
        QElapsedTimer steady, limit;
        steady.start();
        limit.start();
        QTransform seen = view->viewportTransform();
        while (steady.elapsed() < 500 && limit.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
            if (view->viewportTransform() != seen) {
                seen = view->viewportTransform();
                steady.restart();
            }
        }
    }
    cycle(); // first burn files and caches
    const int clicks = view->clickcount;
    const bench::Spread baseCycles = bench::spreadMs(cycle, 21);
    const double baseCycle = baseCycles.median;
    const double baseMove = armedMove();
    const double baseShot = shots(true);
    const double baseHandling = shots(false);

    addBurns(5000);
    cycle(); // the first paint after thousands placed at once, as at an opening
    const bench::Spread fullCycles = bench::spreadMs(cycle, 21);
    const double fullCycle = fullCycles.median;
    const double fullMove = armedMove();
    if (view->clickcount != clicks + 43 + 82) {
        out << "bench_treatment: the cycles fired " << view->clickcount - clicks << " shots, not 125\n";
        return 1;
    }
    addBurns(20000);
    cycle();
    const bench::Spread cycles20k = bench::spreadMs(cycle, 21);
    const double cycle20k = cycles20k.median;
    const double shot20k = shots(true);
    const double handling20k = shots(false);
    // The same shot once the 20,000 burns are taken out again: the scene
    // holds what it held at first, the process all it has been through.
    view->removeAllBurns();
    QApplication::processEvents();
    const double shotOut = shots(true);
    // 20,000 burns over the whole image, a burn every 10 pixels or so, as
    // sessions fired over one another leave them; the ones above pack 20,000
    // into 360 x 240 pixels, some sixteen over every pixel, and a shot there
    // repaints what lies under it.
    view->removeAllBurns();
    {
        const QRectF image = view->imageitem->sceneBoundingRect();
        const int columns = 160;
        const int rows = 20000 / columns;
        const int pattern = view->pattern;
        view->pattern = 1;
        for (int i = 0; i < columns * rows; ++i)
            view->applyLaser(1, image.left() + (i % columns + 0.5) * image.width() / columns,
                             image.top() + (i / columns + 0.5) * image.height() / rows);
        view->pattern = pattern;
        QApplication::processEvents();
    }
    const double shotSpread = shots(true);

    out << "laser cycle Off-Ready-shot-Off, stored burns only: " << baseCycle << " ms\n";
    out << "laser cycle Off-Ready-shot-Off, 5000 burns in scene: " << fullCycle << " ms\n";
    out << "laser cycle Off-Ready-shot-Off, 20000 burns in scene: " << cycle20k << " ms\n";
    out << "laser cycle ratio 5000/stored burns: " << fullCycle / baseCycle << "\n";
    out << "laser cycle ratio 20000/stored burns: " << cycle20k / baseCycle << "\n";
    out << "laser cycle, slowest of 21, stored burns only: " << baseCycles.slowest << " ms\n";
    out << "laser cycle, slowest of 21, 5000 burns in scene: " << fullCycles.slowest << " ms\n";
    out << "laser cycle, slowest of 21, 20000 burns in scene: " << cycles20k.slowest << " ms\n";
    out << "laser cycle slowest ratio 20000/stored burns: " << cycles20k.slowest / baseCycles.slowest << "\n";
    out << "armed pointer move (aiming beam), stored burns only: " << baseMove << " ms\n";
    out << "armed pointer move (aiming beam), 5000 burns in scene: " << fullMove << " ms\n";
    out << "armed pointer move ratio 5000/stored burns: " << fullMove / baseMove << "\n";
    out << "one shot (press, release, repaint), stored burns only: " << baseShot << " ms\n";
    out << "one shot (press, release, repaint), 20000 burns in scene: " << shot20k << " ms\n";
    out << "one shot ratio 20000/stored burns: " << shot20k / baseShot << "\n";
    out << "one shot (press, release, repaint), the 20000 burns taken out again: " << shotOut << " ms\n";
    out << "one shot ratio 20000 burns/taken out again: " << shot20k / shotOut << "\n";
    out << "one shot (press, release, repaint), 20000 burns spread over the image: " << shotSpread << " ms\n";
    out << "one shot ratio 20000 burns spread over the image/stored burns: " << shotSpread / baseShot << "\n";
    out << "one shot ratio 20000 burns spread over the image/taken out again: " << shotSpread / shotOut << "\n";
    out << "one shot (press and release: placing and recording), stored burns only: " << baseHandling << " ms\n";
    out << "one shot (press and release: placing and recording), 20000 burns in scene: " << handling20k << " ms\n";
    out << "one shot (press and release) ratio 20000/stored burns: " << handling20k / baseHandling << "\n";
    out << "Save of a burn file without burns: " << saveNone << " ms\n";
    out << "Save of a burn file with 5000 burns: " << saveFull << " ms\n";
    out << "Save ratio 5000/no burns: " << saveFull / saveNone << "\n";
    out << "reopening, " << openNone.stored << " stored burns: " << openNone.ms << " ms, "
        << openNone.bytes / 1048576.0 << " MB more resident\n";
    out << "reopening, " << openFull.stored << " stored burns: " << openFull.ms << " ms, "
        << openFull.bytes / 1048576.0 << " MB more resident\n";
    out << "reopening ratio 5000/no stored burns: " << openFull.ms / openNone.ms << "\n";
    out << "reopening, " << openMore.stored << " stored burns: " << openMore.ms << " ms, "
        << openMore.bytes / 1048576.0 << " MB more resident\n";
    out << "reopening time per stored burn ratio " << openMore.stored << "/" << openFull.stored << ": "
        << (openMore.ms / qMax(1, openMore.stored)) / (openFull.ms / qMax(1, openFull.stored)) << "\n";
    out << "reopening in the window, " << storedPoint << " stored burns at one point: " << openPoint << " ms\n";
    out << "reopening in the window, " << storedSpread << " stored burns spread over the image: " << openSpread
        << " ms\n";
    out << "reopening 20,000 stored burns at one point / spread (goal at most 2): " << openPoint / openSpread << "\n";
    out << "reopening memory per byte of stored text: " << double(openFull.bytes - openNone.bytes) / storedFull
        << "\n";
    out << "reopening memory per byte of stored text, " << openMore.stored << " stored burns: "
        << double(openMore.bytes - openNone.bytes) / storedMore << "\n";
    return 0;
}
