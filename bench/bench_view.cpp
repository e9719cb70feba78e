// Times the image view's hot paths: opening a 12-megapixel encrypted picture
// as the treatment window does against decrypting and decoding it alone,
// every filter pass on a 4000 x 3000 picture against a plain copy, placing a
// 7 x 7 pattern, moving the aiming beam and repainting the whole viewport at
// fit zoom on an empty scene and on one with 5,000 and 20,000 burns.
// One figure a line. With "--render file.png [zoom]" it instead paints a
// sample fundus with burn patterns in every laser mode into that file, at fit
// zoom times the given factor.

#include "VexGraphicView.h"
#include "benchsupport.h"
#include "cryptofunctions.h"
#include "customLaser.h"
#include "imagefilters.h"

#include <QApplication>
#include <QImageReader>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QPainter>
#include <QPixmap>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// A fundus-like picture: black surround, orange-red field, a pale optic disc
// of discDiameter pixels and a few darker vessels.
QImage fundus(int w, int h, int discDiameter)
{
    QImage img(w, h, QImage::Format_RGB32);
    const double cx = w / 2.0, cy = h / 2.0, field = std::min(w, h) * 0.47;
    const double dx0 = cx + field * 0.45, dy0 = cy;
    for (int y = 0; y < h; ++y) {
        quint32 *line = reinterpret_cast<quint32 *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            if (r > field) {
                line[x] = 0xff000000u;
                continue;
            }
            const double shade = 1.0 - 0.35 * r / field;
            int red = int(210 * shade), green = int(90 * shade), blue = int(40 * shade);
            const double d = std::hypot(x - dx0, y - dy0);
            if (d < discDiameter / 2.0) {
                red = 250; green = 215; blue = 150;
            } else if (std::fabs(std::sin((y - dy0) / 90.0) * 120 - (x - dx0) * 0.25) < 3 && d < field) {
                red = 150; green = 40; blue = 30;
            }
            line[x] = qRgb(red, green, blue);
        }
    }
    return img;
}

void setUpLaser(VexGraphicView &view, int pattern)
{
    view.pattern = pattern;
    view.spotsize = 200;
    view.spotmag = 1;
    view.spacing = 0.5;
    view.radius = 1500;
    view.power = 150;
    view.exposure = 100;
    view.laserstartrangevalue = 100;
    view.laserendrangevalue = 200;
    view.defaultrangestart = 100;
    view.defaultrangeend = 200;
}

// Opening an encrypted picture: the view's whole path (decryption in memory,
// decoding, the filter state, the scene, fitting and the first paint) against
// decryption and decoding alone, each the median of several runs.
void openingFigures(QTextStream &out, const QImage &picture)
{
    // A key of the bench's own: the figures do not depend on it.
    qApp->setProperty("encryptionkey", QStringLiteral("bench pass phrase, not one of any installation 0123456789"));
    qApp->setProperty("encryptionsalt", QStringLiteral("bench salt 01"));
    QTemporaryDir dir;
    if (!bench::writeEncryptedJpeg(picture, dir.path() + QStringLiteral("/sample.nse"))) {
        out << "opening: the sample picture could not be written\n";
        return;
    }
    const QString path = dir.path() + QStringLiteral("/sample.jpg");

    const double decode = bench::medianMs([&] {
        bool decrypted = false;
        const QByteArray plain = decryptimagedata(dir.path() + QStringLiteral("/sample.nse"), &decrypted);
        QImage image;
        image.loadFromData(plain);
    });
    const double open = bench::medianMs([&] {
        VexGraphicView view;
        view.resize(1280, 800);
        view.show();
        QApplication::processEvents(); // exposed, so the repaint paints
        view.loadImageFile(path);
        view.fitImageInWindow();
        view.viewport()->repaint();
    });
    out << "open " << picture.width() << "x" << picture.height() << " encrypted JPEG in the view (decrypt, decode, "
        << "filters, scene, first paint): " << open << " ms\n";
    out << "decrypt and decode alone: " << decode << " ms\n";
    out << "opening ratio view/decode: " << open / decode << "\n";
}

int render(const QString &file, double zoom)
{
    // Disc of 150 pixels for 1500 micrometres: a 200 micrometre spot is 20 pixels.
    VexGraphicView view;
    view.resize(1200, 1000);
    view.showImage(fundus(1800, 1500, 150));
    view.conversionrate = 150 / 1500.0;
    view.show();
    view.fitImageInWindow();
    // One row per laser mode, a column per pattern.
    const int patterns[] = {1, 3, 7, 8, 9, 16};
    const double columns[] = {150, 260, 450, 760, 1100, 1420};
    for (int mode = 0; mode < 6; ++mode) {
        for (int p = 0; p < 6; ++p) {
            setUpLaser(view, patterns[p]);
            view.radius = 1000;
            const double x = columns[p], y = 160 + mode * 235;
            if (mode == 2)
                view.previewLaser(mode, x, y, patterns[p]);
            else
                view.applyLaser(mode, x, y);
            // Planned micropulse patterns are invisible by design; show them here.
            view.currentlaser->setOpacity(1);
        }
    }
    if (zoom != 1)
        view.setZoom(view.currzoom * zoom);
    QApplication::processEvents();
    return view.viewport()->grab().save(file) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    bench::offscreenByDefault();
    qInstallMessageHandler(bench::quiet);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if ((args.size() == 3 || args.size() == 4) && args.at(1) == QLatin1String("--render"))
        return render(args.at(2), args.size() == 4 ? args.at(3).toDouble() : 1);

    QTextStream out(stdout);
    using namespace imagefilters;
    const QImage source = fundus(4000, 3000, 500);
    const double pixels = 4000.0 * 3000.0;
    openingFigures(out, source);
    QImage target(source.size(), source.format());
    // The baseline: copying every scan line into an existing buffer, which is
    // what each filter pass does besides its arithmetic.
    const double copyMs = bench::medianMs([&] {
        for (int y = 0; y < source.height(); ++y)
            memcpy(target.scanLine(y), source.constScanLine(y), size_t(source.bytesPerLine()));
    });
    out << "plain copy 4000x3000: " << copyMs << " ms, " << copyMs * 1e6 / pixels << " ns/pixel\n";
    QImage fresh;
    const double allocMs = bench::medianMs([&] { fresh = source.copy(); });
    out << "QImage::copy into a new buffer 4000x3000: " << allocMs << " ms\n";
    out << "QImage::copy into a new buffer ratio to plain copy: " << allocMs / copyMs << "\n";

    struct Pass { const char *name; std::function<void()> run; };
    QImage working = source.copy();
    const Pass passes[] = {
        {"red-free", [&] { redFree(source, target); }},
        {"green", [&] { greenOnly(source, target); }},
        {"brightness/contrast preview", [&] { brightnessContrastPreview(source, target, 12, 40); }},
        {"colour-balance preview", [&] { colourBalance(source, target, 10, -5, 20); }},
        {"brightness bake", [&] { bakeBrightness(working, 3); }},
        {"contrast bake", [&] { bakeContrast(working, 10); }},
        {"single-channel bake", [&] { bakeChannel(working, Green, 4); }},
        {"field measurement", [&] { volatile int w = fieldWidth(source) + fieldHeight(source); (void)w; }},
    };
    for (const Pass &p : passes) {
        const double ms = bench::medianMs(p.run);
        out << "filter " << p.name << " 4000x3000: " << ms << " ms, " << ms * 1e6 / pixels << " ns/pixel\n";
        out << "filter " << p.name << " ratio to plain copy: " << ms / copyMs << "\n";
    }

    // The slots as the dialogs and filter buttons drive them, including
    // putting the picture on screen (the repaint that follows is not timed),
    // on a view with no burns and on one holding 5,000. Goal: each at most
    // 3 x the plain copy.
    for (const int burns : {0, 5000}) {
        VexGraphicView view;
        view.resize(1280, 800);
        view.showImage(source);
        view.conversionrate = 500 / 1500.0;
        setUpLaser(view, 1);
        for (int i = 0; i < burns; ++i)
            view.applyLaser(1, 600 + (i % 100) * 28, 300 + (i / 100) * 48);
        QApplication::processEvents();
        const double preview = bench::medianMs([&] { view.updateBrightnessContrastTemp(12, 40); });
        out << "slot brightness/contrast preview with display, " << burns << " burns: " << preview << " ms\n";
        out << "slot brightness/contrast preview ratio to plain copy, " << burns << " burns (goal at most 3): "
            << preview / copyMs << "\n";
        const double redfree = bench::medianMs([&] { view.setRedFree(); });
        out << "slot red-free with display, " << burns << " burns: " << redfree << " ms\n";
        out << "slot red-free ratio to plain copy, " << burns << " burns (goal at most 3): " << redfree / copyMs << "\n";
    }

    // Placement of one 7 x 7 pattern on an empty scene and on 5,000 burns.
    // With events processed, the figure includes repainting the burns under
    // the new pattern; the call alone is the placement itself.
    bool callOnly = false;
    auto placeOnce = [&callOnly](VexGraphicView &view) {
        setUpLaser(view, 7);
        QElapsedTimer clock;
        clock.start();
        view.applyLaser(1, 2000, 1500);
        if (!callOnly)
            QApplication::processEvents();
        const double ms = clock.nsecsElapsed() / 1e6;
        if (callOnly)
            QApplication::processEvents();
        customLaser *item = view.currentlaser;
        view.scene->removeItem(item);
        delete item;
        view.currentlaser = nullptr;
        return ms;
    };
    auto medianPlacement = [&](VexGraphicView &view) {
        std::vector<double> t;
        for (int i = 0; i < 41; ++i)
            t.push_back(placeOnce(view));
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    };
    VexGraphicView view;
    view.resize(1280, 800);
    view.showImage(source);
    view.conversionrate = 500 / 1500.0;
    view.show();
    view.fitImageInWindow();
    QApplication::processEvents();
    // Every mouse move in laser mode moves the aiming beam.
    auto beamMove = [&view] {
        setUpLaser(view, 7);
        view.applyLaser(0, 1000, 1000);
        customLaser *beam = view.currentlaser;
        const double ms = bench::medianMs([&view] { view.moveAimingBeam(1010, 1010); }, 41);
        view.scene->removeItem(beam);
        delete beam;
        view.currentlaser = nullptr;
        return ms;
    };
    struct Figures
    {
        double place = 0, call = 0, beam = 0, repaint = 0, hit = 0;
    };
    auto measure = [&] {
        Figures f;
        callOnly = false;
        f.place = medianPlacement(view);
        callOnly = true;
        f.call = medianPlacement(view);
        callOnly = false;
        f.beam = beamMove();
        f.repaint = bench::medianMs([&] { view.viewport()->repaint(); }, 5);
        // What Qt asks on every pointer move while an item takes hover
        // events (the aiming beam does): the items under the pointer, here
        // amid the burns.
        f.hit = bench::medianMs([&] { volatile int n = view.scene->items(QPointF(1500, 1000)).size(); (void)n; }, 41);
        return f;
    };
    // Single-spot burns over the picture, up to the given number.
    int added = 0;
    auto addBurns = [&](int upTo) {
        setUpLaser(view, 1);
        for (; added < upTo; ++added)
            view.applyLaser(1, 600 + (added % 100) * 28 + (added / 5000) * 7, 300 + (added / 100 % 50) * 48
                                                                                  + (added / 5000) * 11);
        QApplication::processEvents();
    };
    const Figures none = measure();
    // The empty scene painted item by item, as without the kept picture.
    view.setBurnLayerEnabled(false);
    const double plainRepaint = bench::medianMs([&] { view.viewport()->repaint(); }, 5);
    view.setBurnLayerEnabled(true);
    addBurns(5000);
    const Figures five = measure();
    addBurns(20000);
    const Figures twenty = measure();

    auto figure = [&out](const char *what, double base, double at5, double at20) {
        out << what << ", 0 burns in scene: " << base << " ms\n";
        out << what << ", 5000 burns in scene: " << at5 << " ms\n";
        out << what << ", 20000 burns in scene: " << at20 << " ms\n";
        out << what << " ratio 5000/0 burns: " << at5 / base << "\n";
        out << what << " ratio 20000/0 burns: " << at20 / base << "\n";
    };
    figure("place 7x7 pattern and repaint", none.place, five.place, twenty.place);
    figure("place 7x7 pattern (call only)", none.call, five.call, twenty.call);
    figure("aiming beam move", none.beam, five.beam, twenty.beam);
    figure("items under the pointer", none.hit, five.hit, twenty.hit);
    out << "(viewport at fit zoom " << view.currzoom << ")\n";
    figure("full viewport repaint", none.repaint, five.repaint, twenty.repaint);
    out << "full viewport repaint, 0 burns in scene, every item painted: " << plainRepaint << " ms\n";
    out << "full viewport repaint ratio 5000 burns/0 burns every item painted: " << five.repaint / plainRepaint << "\n";
    out << "full viewport repaint ratio 20000 burns/0 burns every item painted: " << twenty.repaint / plainRepaint
        << "\n";

    // After a zoom change every visible burn is blurred once more and the
    // settled scene is painted again.
    const double fit = view.currzoom;
    const double rezoom = bench::medianMs([&] {
        view.setZoom(fit * 1.01);
        view.viewport()->repaint();
        view.setZoom(fit);
        view.viewport()->repaint();
    }, 3) / 2;
    out << "viewport first repaint after a zoom change with 20000 burns: " << rezoom << " ms\n";
    out << "viewport first repaint after a zoom change ratio against the repaint with 0 burns: " << rezoom / none.repaint
        << "\n";
    return 0;
}
