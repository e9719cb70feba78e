/*
 * Builds and paints synthetic fundus photographs. The FundusModel constructor turns a seed, an eye
 * and a set of findings into geometry in disc-diameter (DD) units, with the disc at the origin and
 * the fovea at kFovea: vessel polylines grown from fixed trunks, new-vessel fronds, and a list of
 * lesions that each carry their own seed. render then maps that geometry through a FundusView into
 * a pixel image in layered passes, from background to illumination and black surround, and reports
 * where the disc and fovea land. Every random choice comes from seeded generators, so the same
 * seed, findings and view give the same picture.
 */
#include "fundus.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <algorithm>
#include <functional>
#include <cmath>
#include <random>

namespace installation {

namespace {

// Thin wrapper over std::mt19937 so that all geometry and texture are repeatable from a seed. The
// engine's sequence is fixed by the standard, but the distribution classes are not, so exact
// pictures are repeatable only with the same standard library. Each call draws from the shared
// engine, so inserting or removing a call shifts every later value.
class Rng
{
public:
    explicit Rng(quint32 seed) : g(seed) {}
    // A new distribution object per call keeps no cached state between calls; u draws from [a, b),
    // i from [a, b] inclusive, n is zero-mean with standard deviation sd.
    double u(double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); }
    double n(double sd) { return std::normal_distribution<double>(0.0, sd)(g); }
    int i(int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); }
    bool chance(double p) { return u(0, 1) < p; }
    // Raw 32-bit engine output, used to give lesions their own seeds.
    quint32 next() { return quint32(g()); }

private:
    std::mt19937 g;
};

double length(const QPointF &p)
{
    return std::sqrt(p.x() * p.x() + p.y() * p.y());
}

// Signed shortest turn from current to target, wrapped into [-pi, pi]; e.g. target 3, current -3
// gives 6, wrapped to about -0.283. The steering code scales this to turn a heading part of the
// way towards a direction without spinning the long way round.
double angleDiff(double target, double current)
{
    double d = target - current;
    while (d > M_PI)
        d -= 2 * M_PI;
    while (d < -M_PI)
        d += 2 * M_PI;
    return d;
}

// Catmull-Rom through the points, sampled about every `step` DD.
QVector<QPointF> spline(const QVector<QPointF> &c, double step)
{
    // Uniform Catmull-Rom through the control points: the first and last points stand in for their
    // own missing neighbours, so the curve starts and ends on them. Each segment gets max(1,
    // length/step) samples from t = 0 up to just before 1, and the final point is appended once at
    // the end. Example: a 0.2 DD segment with step 0.04 yields 5 samples.
    QVector<QPointF> out;
    for (int k = 0; k + 1 < c.size(); ++k) {
        const QPointF p0 = c[qMax(0, k - 1)], p1 = c[k], p2 = c[k + 1], p3 = c[qMin(c.size() - 1, k + 2)];
        const int n = qMax(1, int(length(p2 - p1) / step));
        for (int j = 0; j < n; ++j) {
            const double t = double(j) / n, t2 = t * t, t3 = t2 * t;
            out << 0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 + (-p0 + 3 * p1 - 3 * p2 + p3) * t3);
        }
    }
    out << c.last();
    return out;
}

// Fovea centre in DD: 2.5 DD along +x (temporal in model space) and slightly below the disc. Both
// the vessel steering and the render passes measure from this point.
const QPointF kFovea(2.5, -0.3);

// Colours for one rendering mode; render picks colourPalette or angiogramPalette once and every
// pass reads from it.
struct Palette
{
    QColor artery, vein, arteryReflex, discRim, discCup, discHalo;
    QColor microaneurysm, haemorrhage, exudate, cottonWool, scarPigment, scarCentre, newVessel, fibrosis, preretinal;
};

Palette colourPalette(bool infant)
{
    // Infant (ROP) eyes get lighter vessels and a pinker disc; the remaining colours are shared by
    // both ages.
    Palette p;
    p.artery = infant ? QColor(190, 58, 46) : QColor(166, 40, 30);
    p.vein = infant ? QColor(140, 28, 34) : QColor(104, 14, 22);
    p.arteryReflex = QColor(240, 170, 130, 80);
    p.discRim = infant ? QColor(246, 190, 156) : QColor(244, 186, 122);
    p.discCup = QColor(253, 236, 200);
    p.discHalo = infant ? QColor(240, 170, 140, 90) : QColor(236, 150, 95, 80);
    p.microaneurysm = QColor(150, 18, 14);
    p.haemorrhage = QColor(128, 16, 12);
    p.exudate = QColor(246, 222, 118);
    p.cottonWool = QColor(248, 240, 222);
    p.scarPigment = QColor(62, 36, 22);
    p.scarCentre = QColor(214, 180, 128);
    p.newVessel = QColor(170, 30, 36);
    p.fibrosis = QColor(226, 214, 196);
    p.preretinal = QColor(112, 10, 8);
    return p;
}

// Fluorescein angiogram: vessels and leakage bright, blood dark.
Palette angiogramPalette()
{
    // Exudates are fully transparent here, and render also skips drawing them in angiogram mode.
    Palette p;
    p.artery = QColor(238, 238, 238);
    p.vein = QColor(214, 214, 214);
    p.arteryReflex = QColor(255, 255, 255, 60);
    p.discRim = QColor(170, 170, 170);
    p.discCup = QColor(205, 205, 205);
    p.discHalo = QColor(120, 120, 120, 60);
    p.microaneurysm = QColor(250, 250, 250);
    p.haemorrhage = QColor(30, 30, 30);
    p.exudate = QColor(0, 0, 0, 0);
    p.cottonWool = QColor(40, 40, 40);
    p.scarPigment = QColor(210, 210, 210);
    p.scarCentre = QColor(45, 45, 45);
    p.newVessel = QColor(255, 255, 255);
    p.fibrosis = QColor(250, 250, 250);
    p.preretinal = QColor(25, 25, 25);
    return p;
}

// Smooth random field in 0..255, sized w x h: a coarse random grid
// interpolated with a smoothstep in both directions.
QImage noiseField(Rng &rng, int gw, int gh, int w, int h)
{
    // The grid has two extra columns and rows so that the i + 1 and next-row reads below stay
    // inside it: x0 is at most gw - 1 and y0 at most gh - 1. Grid values are the only random
    // draws, so each call consumes (gw + 2) * (gh + 2) values from rng.
    QVector<float> grid((gw + 2) * (gh + 2));
    for (float &v : grid)
        v = float(rng.u(0, 255));
    QVector<int> x0(w);
    QVector<float> fx(w);
    for (int x = 0; x < w; ++x) {
        // Maps pixel x to grid space; with gw = 10 and w = 1000 each grid cell spans 100 pixels.
        // The smoothstep t*t*(3 - 2t) makes the blend flat at cell edges so no creases show.
        const double gx = double(x) * gw / w;
        x0[x] = int(gx);
        const double t = gx - x0[x];
        fx[x] = float(t * t * (3 - 2 * t));
    }
    QImage out(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        const double gy = double(y) * gh / h;
        const int y0 = int(gy);
        double t = gy - y0;
        const float fy = float(t * t * (3 - 2 * t));
        const float *r0 = grid.constData() + y0 * (gw + 2), *r1 = r0 + (gw + 2);
        uchar *line = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int i = x0[x];
            const float a = r0[i] + (r0[i + 1] - r0[i]) * fx[x];
            const float b = r1[i] + (r1[i + 1] - r1[i]) * fx[x];
            // Bilinear blend with smoothstep weights: first along x on the two grid rows, then
            // between them along y. The result stays within the grid's 0..255 range.
            line[x] = uchar(a + (b - a) * fy);
        }
    }
    return out;
}

// Box blur of a premultiplied ARGB layer, radius 1, in place (two passes).
void softenLayer(QImage &img)
{
    // Applies a 1-2-1 kernel horizontally into tmp, then vertically back into img, clamping at the
    // borders. Each of the four 8-bit channels is averaged separately, with +2 to round; e.g.
    // neighbours 100, 200, 100 give (100 + 400 + 100 + 2) / 4 = 150. Because the layer is
    // premultiplied, averaging alpha and colour alike keeps edges consistent.
    const int w = img.width(), h = img.height();
    QImage tmp(img.size(), img.format());
    for (int pass = 0; pass < 2; ++pass) {
        const QImage &src = pass == 0 ? img : tmp;
        QImage &dst = pass == 0 ? tmp : img;
        for (int y = 0; y < h; ++y) {
            const QRgb *s = reinterpret_cast<const QRgb *>(src.constScanLine(y));
            const QRgb *sUp = reinterpret_cast<const QRgb *>(src.constScanLine(qMax(0, y - 1)));
            const QRgb *sDn = reinterpret_cast<const QRgb *>(src.constScanLine(qMin(h - 1, y + 1)));
            QRgb *d = reinterpret_cast<QRgb *>(dst.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const QRgb a = pass == 0 ? s[qMax(0, x - 1)] : sUp[x];
                const QRgb b = s[x];
                const QRgb c = pass == 0 ? s[qMin(w - 1, x + 1)] : sDn[x];
                auto ch = [&](int shift) { return ((((a >> shift) & 0xff) + 2 * ((b >> shift) & 0xff) + ((c >> shift) & 0xff) + 2) / 4) << shift; };
                d[x] = ch(24) | ch(16) | ch(8) | ch(0);
            }
        }
    }
}

} // namespace

QPointF FundusModel::foveaPosition()
{
    return kFovea;
}

// All randomness below comes from the one rng seeded here, in a fixed order: trunk jitter, branch
// growth, then each lesion type. Changing the number or order of draws anywhere changes every
// later vessel and lesion for every existing seed. plus widens every vessel by 55% in plus
// disease; beyondRidge is only ever true for ROP eyes.
FundusModel::FundusModel(quint32 seed, Eye eye, const FundusFindings &f)
    : m_eye(eye), m_findings(f), m_seed(seed)
{
    Rng rng(seed);
    const bool rop = f.rop;
    const double plus = f.plusDisease ? 1.55 : 1.0;
    auto beyondRidge = [&](const QPointF &p) { return rop && length(p) > ridgeDistance(p); };

    // Main trunks: superior/inferior temporal arcades around the macula,
    // superior/inferior nasal vessels and small nasal branches.
    struct Trunk { QVector<QPointF> c; double w0, w1; bool artery; };
    // Each trunk is a control polyline leaving the disc, with start width w0 and end width w1 in
    // DD and an artery flag. The first eight run out as upper and lower arcades on the +x side and
    // as nasal vessels on the -x side; the last four are short.
    QVector<Trunk> trunks = {
        {{{0.02, 0.08}, {0.15, 0.45}, {0.5, 1.1}, {1.2, 1.65}, {2.2, 1.95}, {3.3, 1.85}, {4.4, 1.45}, {5.6, 1.0}, {6.9, 0.7}, {8.6, 0.5}}, 0.095, 0.04, false},
        {{{0.05, 0.05}, {0.25, 0.5}, {0.75, 1.25}, {1.6, 1.9}, {2.7, 2.2}, {3.8, 2.05}, {5.0, 1.7}, {6.3, 1.35}, {8.2, 1.1}}, 0.07, 0.03, true},
        {{{0.02, -0.08}, {0.18, -0.5}, {0.55, -1.2}, {1.3, -1.85}, {2.3, -2.3}, {3.4, -2.25}, {4.5, -1.9}, {5.7, -1.5}, {7.0, -1.2}, {8.7, -1.0}}, 0.095, 0.04, false},
        {{{0.06, -0.05}, {0.3, -0.55}, {0.85, -1.4}, {1.7, -2.15}, {2.8, -2.5}, {3.9, -2.4}, {5.1, -2.05}, {6.4, -1.75}, {8.3, -1.5}}, 0.07, 0.03, true},
        {{{-0.02, 0.08}, {-0.2, 0.5}, {-0.6, 1.2}, {-1.1, 2.2}, {-1.8, 3.4}, {-2.6, 4.7}, {-3.5, 6.0}, {-4.8, 7.6}}, 0.085, 0.035, false},
        {{{-0.05, 0.05}, {-0.3, 0.45}, {-0.85, 1.05}, {-1.5, 1.9}, {-2.3, 3.0}, {-3.2, 4.2}, {-4.2, 5.4}, {-5.6, 6.9}}, 0.065, 0.028, true},
        {{{-0.02, -0.08}, {-0.22, -0.5}, {-0.6, -1.25}, {-1.05, -2.3}, {-1.7, -3.5}, {-2.5, -4.8}, {-3.4, -6.1}, {-4.7, -7.7}}, 0.085, 0.035, false},
        {{{-0.05, -0.05}, {-0.35, -0.45}, {-0.9, -1.0}, {-1.6, -1.85}, {-2.4, -2.9}, {-3.3, -4.1}, {-4.3, -5.3}, {-5.7, -6.8}}, 0.065, 0.028, true},
        {{{-0.05, 0.02}, {-0.6, 0.15}, {-1.5, 0.35}, {-2.8, 0.5}, {-4.3, 0.4}, {-6.2, 0.6}}, 0.045, 0.02, false},
        {{{-0.05, -0.02}, {-0.6, -0.2}, {-1.6, -0.45}, {-2.9, -0.6}, {-4.4, -0.55}, {-6.3, -0.8}}, 0.04, 0.018, true},
        {{{0.05, 0.0}, {0.35, 0.1}, {0.8, 0.15}, {1.3, 0.2}}, 0.03, 0.015, true},
        {{{0.05, -0.02}, {0.35, -0.12}, {0.8, -0.2}, {1.25, -0.3}}, 0.03, 0.015, false},
    };

    // Branch growth: a steered random walk that tapers, forks, avoids the
    // foveal avascular zone and never crosses the temporal raphe.
    std::function<void(QPointF, double, double, bool, int)> grow = [&](QPointF p, double ang, double w, bool artery, int depth) {
        // Cap on the total vessel count, checked only on entry, so a walk already under way can
        // still finish and push the count past it.
        if (m_vessels.size() > 1400)
            return;
        Vessel v;
        v.artery = artery;
        v.points << p;
        v.widths << float(w * plus);
        // side records whether the branch started above or below the fovea; the raphe tests below
        // keep it on that half.
        const double side = p.y() - kFovea.y() >= 0 ? 1.0 : -1.0;
        // nextFork is the travelled distance at which the next side branch may split off.
        double travelled = 0, nextFork = rng.u(0.35, 0.8);
        // Width shrinks by 0.04/taper per 0.04 DD step: with taper 2.4 the factor is about 0.983,
        // halving the width in about 41 steps (1.65 DD); ROP's 1.6 halves it in about 27 steps.
        const double taper = rop ? 1.6 : 2.4;
        const double wiggle = rop && f.plusDisease ? 0.22 : 0.1;
        for (int step = 0; step < 400; ++step) {
            const double radial = std::atan2(p.y(), p.x());
            // Each step adds random heading noise and pulls the heading 5% of the way towards
            // pointing straight out from the disc.
            ang += rng.n(wiggle) + 0.05 * angleDiff(radial, ang);
            const QPointF toFovea = kFovea - p;
            const double df = length(toFovea);
            if (df < 1.4) // small macular branches point at the fovea
                ang += 0.06 * angleDiff(std::atan2(toFovea.y(), toFovea.x()), ang);
            // Inside the band just temporal to the fovea, the heading is pushed hard towards
            // straight up or down on the branch's own side, so branches curve away from the
            // horizontal raphe.
            if (p.x() > kFovea.x() + 0.2 && std::abs(p.y() - kFovea.y()) < 0.5)
                ang += 0.25 * angleDiff(side > 0 ? M_PI / 2 : -M_PI / 2, ang);
            p += 0.04 * QPointF(std::cos(ang), std::sin(ang));
            travelled += 0.04;
            w *= 1.0 - 0.04 / taper;
            // The foveal stop radius oscillates between 0.28 and 0.48 DD with the heading, giving
            // an irregular avascular zone. df was measured before this step's move, so the check
            // lags the position by one step.
            if (df < 0.38 + 0.1 * std::sin(ang * 5) || length(p) > 10.5 || w < 0.011)
                break;
            // A branch that reaches the other side of the raphe is cut off there rather than
            // crossing it.
            if (p.x() > kFovea.x() + 0.2 && (p.y() - kFovea.y()) * side < 0)
                break;
            if (beyondRidge(p))
                break;
            v.points << p;
            v.widths << float(w * plus);
            // Within 0.8 DD inside the ROP ridge, forks come much sooner, which crowds branches
            // near the ridge.
            const bool nearRidge = rop && length(p) > ridgeDistance(p) - 0.8;
            // A fork is only allowed while the branch is wide enough and less than four levels
            // deep. The child recurses at once, so it is appended to m_vessels before its parent,
            // and the parent narrows by 8% after feeding it.
            if (travelled >= nextFork && w > 0.022 && depth < 4) {
                nextFork = travelled + (nearRidge ? rng.u(0.12, 0.3) : rng.u(0.5, 1.2));
                const double turn = qDegreesToRadians(rng.u(35, 75)) * (rng.chance(0.5) ? 1 : -1);
                grow(p, ang + turn, w * rng.u(0.55, 0.78), artery, depth + 1);
                w *= 0.92;
            }
        }
        // A walk that stopped on its first step has one point and is dropped.
        if (v.points.size() > 1)
            m_vessels << v;
    };

    // Control points more than 0.4 DD from the disc are jittered by about 0.12 DD, so each eye's
    // arcades differ while the exits from the disc stay put.
    for (Trunk &t : trunks) {
        for (QPointF &c : t.c)
            if (length(c) > 0.4)
                c += QPointF(rng.n(0.12), rng.n(0.12));
        // Sampling at 0.04 DD spacing makes pts.size() * 0.04 close to the trunk's length, which
        // total uses to interpolate width.
        const QVector<QPointF> pts = spline(t.c, 0.04);
        Vessel v;
        v.artery = t.artery;
        double travelled = 0, nextFork = rng.u(0.5, 0.9);
        const double phase = rng.u(0, 6.28), freq = rng.u(3, 6);
        const double total = pts.size() * 0.04;
        for (int k = 0; k < pts.size(); ++k) {
            QPointF p = pts[k];
            const double r = length(p);
            // The end points are skipped because the normal needs both neighbours. The normal
            // offset follows a sine along the path; at r = 1 in plus disease its amplitude is 0.11
            // * exp(-1/3) + 0.02, about 0.1 DD, falling to the plain 0.02 DD far out.
            if (k > 0 && k + 1 < pts.size()) {
                // Gentle tortuosity; much more in plus disease near the disc.
                const QPointF d = pts[k + 1] - pts[k - 1];
                const QPointF nrm(-d.y() / length(d), d.x() / length(d));
                const double amp = (f.plusDisease ? 0.11 * std::exp(-r / 3.0) : 0.0) + 0.02 * qMin(1.0, r);
                p += nrm * amp * std::sin(phase + travelled * freq);
            }
            // The trunk ends at the first sample past the ROP ridge; beyond it the retina is meant
            // to be avascular.
            if (beyondRidge(p))
                break;
            double w = t.w0 + (t.w1 - t.w0) * qMin(1.0, travelled / total);
            // Venous beading: between 1.2 and 5.5 DD from the disc, a vein swells by up to 38%
            // once every 0.28 DD along its length. Only the positive half of the sine is used, so
            // the width never drops below the base taper.
            if (f.venousBeading && !t.artery && r > 1.2 && r < 5.5)
                w *= 1.0 + 0.38 * std::max(0.0, std::sin(travelled * 2 * M_PI / 0.28));
            v.points << p;
            v.widths << float(w * plus);
            // Side branches start at 50-72% of the trunk width, turned 35-70 degrees from the
            // local direction, at depth 1. The trunk itself does not narrow after a fork, and it
            // is appended after every branch it spawned.
            if (travelled >= nextFork && k + 1 < pts.size()) {
                const bool nearRidge = rop && length(p) > ridgeDistance(p) - 0.8;
                nextFork = travelled + (nearRidge ? rng.u(0.15, 0.3) : rng.u(0.45, 1.0));
                const QPointF d = pts[k + 1] - pts[qMax(0, k - 1)];
                const double ang = std::atan2(d.y(), d.x());
                const double turn = qDegreesToRadians(rng.u(35, 70)) * (rng.chance(0.5) ? 1 : -1);
                grow(p, ang + turn, w * rng.u(0.5, 0.72), t.artery, 1);
            }
            travelled += 0.04;
        }
        m_vessels << v;
    }

    // Lesions, placed once per eye.
    auto randomPoint = [&](double rmin, double rmax) {
        // Points are uniform over the area of an annulus centred at (1, 0), hence the square root
        // of a uniform r squared. Candidates within 0.8 DD of the disc centre or 0.25 DD of the
        // fovea are redrawn until one lands outside both.
        for (;;) {
            const double a = rng.u(0, 2 * M_PI), r = std::sqrt(rng.u(rmin * rmin, rmax * rmax));
            const QPointF p(r * std::cos(a) + 1.0, r * std::sin(a));
            if (length(p) > 0.8 && length(p - kFovea) > 0.25)
                return p;
        }
    };
    auto add = [&](Lesion::Kind k, QPointF at, double size, double angle = 0) {
        // Each lesion gets its own seed so render can redraw its shape identically in every view,
        // independent of how many other lesions exist.
        m_lesions << Lesion{k, at, size, angle, rng.next()};
    };
    if (f.laserScars) {
        // Old panretinal scars: rows in the mid-periphery outside the arcades.
        for (double y = -8; y <= 8; y += 0.42)
            for (double x = -7; x <= 9.5; x += 0.42) {
                // A 0.42 DD grid, jittered, over the whole field; the tests keep a band 2.2-9 DD
                // from the disc that stays at least 3.4 DD from the fovea. The random 22% gap is
                // only drawn when a point passes the other tests, so changing those tests changes
                // the draw sequence.
                const QPointF p(x + rng.n(0.06), y + rng.n(0.06));
                const double r = length(p);
                if (r < 2.2 || r > 9 || length(p - kFovea) < 3.4 || rng.chance(0.22))
                    continue;
                add(Lesion::LaserScar, p, rng.u(0.2, 0.3));
            }
    }
    for (int k = 0; k < f.hardExudateClusters; ++k) {
        // Even-numbered clusters sit around the macula, odd ones anywhere 1-5 DD from (1, 0); each
        // holds 6 to 26 exudates scattered with a 0.22 DD spread.
        const QPointF c = k % 2 ? randomPoint(1, 5) : kFovea + QPointF(rng.u(-1.6, 1.6), rng.u(-1.4, 1.4));
        const int n = rng.i(6, 26);
        for (int j = 0; j < n; ++j)
            add(Lesion::HardExudate, c + QPointF(rng.n(0.22), rng.n(0.22)), rng.u(0.015, 0.055));
    }
    if (f.circinateExudates) {
        // A ring of exudates, radius about 0.62 DD and flattened to 80% vertically, around a
        // centre up and to the -x side of the fovea, with microaneurysms at its centre.
        const QPointF c = kFovea + QPointF(rng.u(-0.9, -0.6), rng.u(0.4, 0.7));
        for (int j = 0; j < 120; ++j) {
            const double a = rng.u(0, 2 * M_PI), r = 0.62 + rng.n(0.07);
            add(Lesion::HardExudate, c + QPointF(r * std::cos(a), 0.8 * r * std::sin(a)), rng.u(0.02, 0.07));
        }
        for (int j = 0; j < 10; ++j)
            add(Lesion::Microaneurysm, c + QPointF(rng.n(0.18), rng.n(0.15)), rng.u(0.03, 0.05));
        for (int j = 0; j < 30; ++j) // exudates spreading towards the fovea
            add(Lesion::HardExudate, kFovea + QPointF(rng.n(0.35), rng.n(0.3)), rng.u(0.015, 0.045));
    }
    for (int k = 0; k < f.microaneurysms; ++k)
        add(Lesion::Microaneurysm, randomPoint(0.3, k % 3 ? 4.5 : 8), rng.u(0.025, 0.05));
    for (int k = 0; k < f.dotBlotHaemorrhages; ++k) {
        // About 40% become larger blot haemorrhages (0.12-0.3 DD) instead of dots (0.05-0.1 DD).
        const bool blot = rng.chance(0.4);
        add(blot ? Lesion::BlotHaemorrhage : Lesion::DotHaemorrhage, randomPoint(0.5, 8.5), blot ? rng.u(0.12, 0.3) : rng.u(0.05, 0.1));
    }
    for (int k = 0; k < f.flameHaemorrhages; ++k) {
        const QPointF p = randomPoint(0.6, 3.5);
        // The flame's angle, in degrees, is the direction of its position from the disc, so each
        // streak points radially.
        add(Lesion::FlameHaemorrhage, p, rng.u(0.2, 0.4), qRadiansToDegrees(std::atan2(p.y(), p.x())));
    }
    for (int k = 0; k < f.cottonWoolSpots; ++k) {
        // Along the arcades, near the disc.
        const double a = rng.u(0.3, 2.8) * (rng.chance(0.5) ? 1 : -1);
        const double r = rng.u(1.0, 3.2);
        add(Lesion::CottonWool, QPointF(r * std::cos(a * 0.6) + 0.3, r * std::sin(a)), rng.u(0.18, 0.34), rng.u(0, 180));
    }
    // Draws count short random walks from around centre; whenever a walk strays beyond radius, its
    // heading is pulled 15% back towards centre, so the strands stay tangled in a clump.
    auto frond = [&](QPointF centre, double radius, int count) {
        for (int k = 0; k < count; ++k) {
            Vessel v;
            QPointF p = centre + QPointF(rng.n(radius * 0.3), rng.n(radius * 0.3));
            double ang = rng.u(0, 2 * M_PI);
            const int steps = rng.i(10, 28);
            for (int s = 0; s < steps; ++s) {
                v.points << p;
                v.widths << float(rng.u(0.009, 0.014));
                ang += rng.n(0.45) + 0.15 * angleDiff(std::atan2((centre - p).y(), (centre - p).x()), ang) * (length(p - centre) > radius ? 1 : 0);
                p += 0.035 * QPointF(std::cos(ang), std::sin(ang));
            }
            m_newVessels << v;
        }
    };
    if (f.nvd) {
        frond(QPointF(0, 0), 0.75, 40);
        add(Lesion::Fibrosis, QPointF(0.1, 0.35), 0.7);
    }
    for (int k = 0; k < f.nve; ++k) {
        // Neovascularisation elsewhere grows from a vein along the arcades.
        const Vessel &trunk = m_vessels[k % 2 == 0 ? 0 : 2];
        const QPointF c = trunk.points[qMin(trunk.points.size() - 1, int(rng.u(0.35, 0.7) * trunk.points.size()))]
                          + QPointF(0, k % 2 == 0 ? 0.25 : -0.25);
        frond(c, rng.u(0.4, 0.65), 30);
        add(Lesion::Fibrosis, c, 0.6);
    }
    for (int k = 0; k < f.irma; ++k) {
        // IRMA are single tight random walks of 18 steps of 0.03 DD, stored with the new vessels
        // so they are drawn with them.
        const QPointF c = randomPoint(1.2, 4);
        Vessel v;
        QPointF p = c;
        double ang = rng.u(0, 2 * M_PI);
        for (int s = 0; s < 18; ++s) {
            v.points << p;
            v.widths << 0.013f;
            ang += rng.n(0.7);
            p += 0.03 * QPointF(std::cos(ang), std::sin(ang));
        }
        m_newVessels << v;
    }
    if (f.preretinalHaemorrhage)
        add(Lesion::PreretinalHaemorrhage, QPointF(rng.u(2.4, 3.4), -2.9), rng.u(1.2, 1.6));
}

// Example: height 1536 and fieldDiameter 0.9 give (1536 - 1382.4) / 16 = 9.6, rounded to 10, so
// the margin is 80 px and the field 1376 px across. The margin is never below 8 px.
int FundusModel::fieldDiameterPixels(const FundusView &view, const QSize &size)
{
    // The field's left, right, top and bottom edges fall on 8-pixel JPEG block
    // boundaries (for sizes whose width minus height is a multiple of 16), so
    // the blocks just outside them stay exactly black after compression.
    const int h = size.height();
    const int margin = 8 * qMax(1, qRound((h - view.fieldDiameter * h) / 16.0));
    return h - 2 * margin;
}

QPointF FundusModel::imagePoint(const FundusView &view, const QSize &size, const QPointF &p) const
{
    // Pixels per DD; the sign flip on x puts temporal on the left for a right eye and the minus on
    // y makes model y point up. render's painter transform uses the same mapping.
    const double s = fieldDiameterPixels(view, size) / view.ddPerField;
    const double mirror = m_eye == Eye::Right ? -1.0 : 1.0;
    return QPointF(size.width() / 2.0 + mirror * (p.x() - view.centre.x()) * s, size.height() / 2.0 - (p.y() - view.centre.y()) * s);
}

// Shortest distance from q to any vessel segment, clamping the projection onto each segment. A
// segment is skipped when the width at its far end is below minWidth; if none qualify the result
// is 1e9.
double FundusModel::vesselClearance(const QPointF &q, double minWidth) const
{
    double best = 1e9;
    for (const Vessel &v : m_vessels)
        for (int k = 1; k < v.points.size(); ++k) {
            if (v.widths[k] < minWidth)
                continue;
            const QPointF a = v.points[k - 1], d = v.points[k] - a;
            const double len2 = d.x() * d.x() + d.y() * d.y();
            double t = len2 > 0 ? ((q - a).x() * d.x() + (q - a).y() * d.y()) / len2 : 0;
            t = qBound(0.0, t, 1.0);
            best = qMin(best, length(q - (a + t * d)));
        }
    return best;
}

double FundusModel::ridgeDistance(const QPointF &p) const
{
    // The ridge radius depends only on the direction of p from the disc.
    return ridgeAt(std::atan2(p.y(), p.x()));
}

// Example with ridgeRadius 6: straight along +x the radius is 6 * 1.22 = 7.32 plus at most 0.15,
// and on the -x half it is 6 plus at most 0.15. The wave makes three cycles per turn with a phase
// from m_seed % 7.
double FundusModel::ridgeAt(double th) const
{
    // Further out temporally, with a slight waviness of its own per eye.
    return m_findings.ridgeRadius * (1.0 + 0.22 * qMax(0.0, std::cos(th))) + 0.15 * std::sin(3 * th + m_seed % 7);
}

FundusPicture FundusModel::render(const FundusView &view, const QSize &size) const
{
    const int W = size.width(), H = size.height();
    // Same scale as imagePoint: R is half the field diameter and s the pixels per DD.
    const double R = fieldDiameterPixels(view, size) / 2.0;  // field radius, px
    const double s = 2.0 * R / view.ddPerField;              // px per DD
    const double mirror = m_eye == Eye::Right ? -1.0 : 1.0;  // right eye: temporal to the left
    const bool infant = m_findings.rop;
    const bool fa = view.angiogram;
    const Palette pal = fa ? angiogramPalette() : colourPalette(infant);
    // The background seed mixes the model seed with the view centre, so each view of one eye gets
    // its own texture yet stays repeatable. Vessels and lesions use the model geometry and their
    // own seeds and do not depend on this.
    Rng rng(m_seed ^ quint32(qRound(view.centre.x() * 1000) * 7919 + qRound(view.centre.y() * 1000) * 104729));

    FundusPicture out;
    out.fieldDiameter = fieldDiameterPixels(view, size);
    out.discCentre = imagePoint(view, size, QPointF(0, 0));
    out.foveaCentre = imagePoint(view, size, kFovea);
    out.discDiameter = s;
    // Disc and fovea count as visible only when their centre is at least half a disc diameter
    // inside the field edge.
    auto insideField = [&](const QPointF &q) {
        return std::hypot(q.x() - W / 2.0, q.y() - H / 2.0) < R - 0.5 * s;
    };
    out.discVisible = insideField(out.discCentre);
    out.foveaVisible = insideField(out.foveaCentre);

    // 1. Background: pigment, choroidal pattern, macular darkening.
    QImage img(W, H, QImage::Format_RGB32);
    // Three noise scales: a coarse field for broad brightness, a medium one for small variations
    // and a fine one for choroidal mottling; they consume rng in this order before tone.
    const QImage low = noiseField(rng, 10, 8, W, H);
    const QImage mid = noiseField(rng, 60, 45, W, H);
    const QImage chor = noiseField(rng, 110, 82, W, H);
    const double tone = rng.u(0.92, 1.06);
    const double baseR = fa ? 78 : infant ? 236 * tone : 204 * tone;
    const double baseG = fa ? 78 : infant ? 128 * tone : 80 * tone;
    const double baseB = fa ? 78 : infant ? 92 * tone : 38 * tone;
    double ridgeR = m_findings.ridgeRadius;
    for (int y = 0; y < H; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        const uchar *nl = low.constScanLine(y), *nm = mid.constScanLine(y), *nc = chor.constScanLine(y);
        // Inverse of imagePoint, so every pixel is shaded from its position in DD.
        const double py = view.centre.y() - (y - H / 2.0) / s;
        for (int x = 0; x < W; ++x) {
            const double px = view.centre.x() + mirror * (x - W / 2.0) / s;
            const double a = nl[x] / 255.0, b = nm[x] / 255.0;
            const double c = nc[x] / 255.0; // fine choroidal mottling
            // The coarse field sets brightness between 0.9 and 1.1 and the medium field adds up to
            // 0.04 either way; mid-grey noise in both gives exactly 1.0.
            double f = 0.9 + 0.2 * a + 0.08 * (b - 0.5);
            double rr = baseR * f, gg = baseG * f, bb = baseB * f;
            if (!fa) {
                const double chorAmount = infant ? 0.07 : 0.035;
                // Green and blue follow c squared, red follows c linearly, so bright mottles come
                // out less red relative to their surroundings.
                const double tig = 1.0 - chorAmount + chorAmount * 2.0 * c * c; // tigroid pattern
                gg *= tig;
                bb *= tig;
                rr *= 1.0 - chorAmount * 0.4 + chorAmount * 0.8 * c;
            } else {
                const double t = 0.85 + 0.3 * c;
                rr *= t;
                gg *= t;
                bb *= t;
            }
            const double dfx = px - kFovea.x(), dfy = py - kFovea.y();
            const double d2 = dfx * dfx + dfy * dfy;
            // Within 3 DD of the fovea: a broad and a narrow Gaussian darkening, with green and
            // blue multiplied by its square so the macula turns deeper red. At the fovea itself in
            // an adult colour view mac is 1 - 0.3 - 0.12 = 0.58, so red keeps 58% and green and
            // blue about 34%.
            if (d2 < 9.0) {
                const double mac = 1.0 - (fa ? 0.45 : infant ? 0.12 : 0.3) * std::exp(-d2 / (2 * 0.62 * 0.62))
                                   - (fa ? 0.25 : 0.12) * std::exp(-d2 / (2 * 0.17 * 0.17));
                rr *= mac;
                gg *= mac * mac;
                bb *= mac * mac;
            }
            if (infant && ridgeR > 0) {
                // Avascular peripheral retina beyond the ridge: grey-white, flat.
                const double r = std::sqrt(px * px + py * py);
                const double rr0 = ridgeDistance(QPointF(px, py));
                if (r > rr0) {
                    // The grey-white blend ramps in over 0.5 DD past the ridge up to 55% (colour)
                    // or 30% (angiogram); 0.25 DD beyond the ridge in colour gives t = 0.275.
                    const double t = qMin(1.0, (r - rr0) / 0.5) * (fa ? 0.3 : 0.55);
                    const double grey = fa ? 50 : 200 + 20 * (a - 0.5);
                    rr = rr * (1 - t) + grey * t;
                    gg = gg * (1 - t) + (fa ? 50 : grey * 0.9) * t;
                    bb = bb * (1 - t) + (fa ? 50 : grey * 0.88) * t;
                }
            }
            line[x] = qRgb(qBound(0, int(rr), 255), qBound(0, int(gg), 255), qBound(0, int(bb), 255));
        }
    }

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps DD to pixels exactly as imagePoint does, so every later drawing call works in model
    // units and pen widths are in DD.
    QTransform t;
    t.translate(W / 2.0, H / 2.0);
    t.scale(mirror * s, -s);
    t.translate(-view.centre.x(), -view.centre.y());
    p.setTransform(t);
    p.setPen(Qt::NoPen);

    // Draws an elliptical spot of radius rx and ry, rotated by angle degrees: solid colour out to
    // (1 - edge) of the radius, then fading to transparent at the rim. Each call saves and
    // restores the painter, so later passes start from the shared transform.
    auto softSpot = [&](QPointF at, double rx, double ry, double angle, QColor c, double edge) {
        p.save();
        p.setPen(Qt::NoPen);
        p.translate(at);
        p.rotate(angle);
        p.scale(1.0, ry / rx);
        QRadialGradient g(QPointF(0, 0), rx);
        QColor c0 = c, c1 = c;
        c1.setAlpha(0);
        g.setColorAt(0, c0);
        g.setColorAt(qBound(0.0, 1.0 - edge, 1.0), c0);
        g.setColorAt(1, c1);
        p.setBrush(g);
        p.drawEllipse(QPointF(0, 0), rx, rx);
        p.restore();
    };

    // 2. Optic disc: halo, neuroretinal rim, cup.
    const double cd = m_findings.cupDisc;
    softSpot(QPointF(0, 0), 0.8, 0.85, 0, pal.discHalo, 0.6);
    softSpot(QPointF(0, 0), 0.52, 0.57, 0, pal.discRim, 0.18);
    QColor cup = pal.discCup;
    // The cup grows with the cup-to-disc ratio; at cupDisc 0.4 it is 0.26 by 0.28 DD, slightly off
    // centre towards -x.
    softSpot(QPointF(-0.04, 0.02), 0.5 * cd + 0.06, 0.55 * cd + 0.06, 0, cup, 0.5);
    if (!fa && !infant) {
        // A crescent of peripapillary pigment on the temporal side.
        QColor pig(90, 45, 25, 45);
        p.setPen(QPen(pig, 0.035));
        p.setBrush(Qt::NoBrush);
        // Arc angles are in sixteenths of a degree: 120 degrees centred on +x, the temporal side
        // in model space.
        p.drawArc(QRectF(-0.55, -0.6, 1.1, 1.2), -60 * 16, 120 * 16);
        p.setPen(Qt::NoPen);
    }

    // 3. Lesions below the vessels.
    for (const Lesion &l : m_lesions) {
        // Re-seeding from the lesion's own seed gives the same shape in every view and in both
        // lesion passes.
        Rng lr(l.seed);
        switch (l.kind) {
        case Lesion::LaserScar: {
            if (fa) {
                softSpot(l.at, l.size * 0.5, l.size * 0.5, 0, pal.scarPigment, 0.3);
                softSpot(l.at, l.size * 0.25, l.size * 0.25, 0, pal.scarCentre, 0.4);
                break;
            }
            QColor pig = pal.scarPigment;
            pig.setAlpha(lr.i(150, 220));
            softSpot(l.at, l.size * 0.5, l.size * lr.u(0.42, 0.5), lr.u(0, 180), pig, 0.35);
            QColor cen = pal.scarCentre;
            cen.setAlpha(lr.i(150, 220));
            softSpot(l.at + QPointF(lr.n(0.02), lr.n(0.02)), l.size * 0.32, l.size * lr.u(0.25, 0.32), lr.u(0, 180), cen, 0.5);
            for (int k = 0; k < 3; ++k) {
                QColor clump = pal.scarPigment;
                clump.setAlpha(200);
                softSpot(l.at + QPointF(lr.n(l.size * 0.12), lr.n(l.size * 0.12)), l.size * 0.07, l.size * 0.06, 0, clump, 0.5);
            }
            break;
        }
        case Lesion::HardExudate:
            // Exudates are left out of angiograms entirely.
            if (fa)
                break;
            softSpot(l.at, l.size, l.size * lr.u(0.7, 1.0), lr.u(0, 180), pal.exudate, 0.3);
            break;
        case Lesion::DotHaemorrhage:
            // size acts as a diameter here but as a radius for exudates.
            softSpot(l.at, l.size * 0.5, l.size * 0.5, 0, pal.haemorrhage, 0.35);
            break;
        case Lesion::BlotHaemorrhage:
            for (int k = 0; k < 4; ++k) {
                QColor c = pal.haemorrhage;
                c.setAlpha(200);
                softSpot(l.at + QPointF(lr.n(l.size * 0.2), lr.n(l.size * 0.2)), l.size * lr.u(0.3, 0.5), l.size * lr.u(0.25, 0.45),
                         lr.u(0, 180), c, 0.4);
            }
            break;
        case Lesion::Microaneurysm:
            softSpot(l.at, l.size * 0.5, l.size * 0.5, 0, pal.microaneurysm, 0.25);
            break;
        default:
            break;
        }
    }

    // 4. Vessels, on their own layer so that overlapping pieces of one vessel
    // do not darken each other; softened a little as optics would.
    {
        QImage layer(W, H, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.setTransform(t);
        // Segments of the chosen kind are drawn one by one with round caps. Within one vessel the
        // colour is opaque, so overlaps do not build up darker joints.
        auto drawVessels = [&](const QVector<Vessel> &vs, bool arteries, bool reflex) {
            for (const Vessel &v : vs) {
                if (v.artery != arteries)
                    continue;
                QColor c = arteries ? pal.artery : pal.vein;
                if (reflex)
                    c = pal.arteryReflex;
                for (int k = 1; k < v.points.size(); ++k) {
                    // The reflex is a narrow pale stripe down the middle of an artery, skipped
                    // wherever it would be under 0.9 px wide.
                    const double w = reflex ? v.widths[k] * (arteries ? 0.28 : 0.18) : v.widths[k];
                    if (reflex && w * s < 0.9)
                        continue;
                    lp.setPen(QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    lp.drawLine(v.points[k - 1], v.points[k]);
                }
            }
        };
        // Veins go first so arteries lie on top where they cross; reflexes come last and only for
        // arteries in colour pictures.
        drawVessels(m_vessels, false, false);
        drawVessels(m_vessels, true, false);
        if (!fa) {
            drawVessels(m_vessels, true, true);
        }
        lp.end();
        // Only at higher magnifications, above 40 px per DD, is the vessel layer blurred.
        if (s > 40)
            softenLayer(layer);
        p.save();
        p.resetTransform();
        // The layer is drawn in pixel coordinates at slight transparency, so background texture
        // shows faintly through every vessel.
        p.setOpacity(fa ? 0.95 : 0.9);
        p.drawImage(0, 0, layer);
        p.restore();
    }

    // 5. Lesions above the vessels.
    for (const Lesion &l : m_lesions) {
        Rng lr(l.seed);
        switch (l.kind) {
        case Lesion::FlameHaemorrhage: {
            QColor c = pal.haemorrhage;
            c.setAlpha(210);
            // Two overlapping thin ellipses along the lesion's radial angle, the second offset
            // slightly and turned a few degrees, to make a streaked flame.
            softSpot(l.at, l.size * 0.5, l.size * 0.12, l.angle, c, 0.6);
            c.setAlpha(150);
            softSpot(l.at + QPointF(lr.n(0.03), lr.n(0.03)), l.size * 0.4, l.size * 0.09, l.angle + lr.n(8), c, 0.7);
            break;
        }
        case Lesion::CottonWool:
            for (int k = 0; k < 4; ++k) {
                QColor c = pal.cottonWool;
                c.setAlpha(fa ? 120 : 150);
                softSpot(l.at + QPointF(lr.n(l.size * 0.15), lr.n(l.size * 0.15)), l.size * lr.u(0.35, 0.55),
                         l.size * lr.u(0.25, 0.4), l.angle + lr.n(20), c, 0.75);
            }
            break;
        case Lesion::Fibrosis: {
            QColor c = pal.fibrosis;
            c.setAlpha(fa ? 190 : 70);
            softSpot(l.at, l.size * 0.6, l.size * 0.5, lr.u(0, 180), c, fa ? 0.9 : 0.8);
            break;
        }
        case Lesion::PreretinalHaemorrhage: {
            // Boat shape: blood settles, leaving a flat upper level.
            QPainterPath boat;
            // The flat top runs along l.at.y; with Qt's angle convention and the flipped y of the
            // transform, the half-ellipse from 0 to 180 degrees hangs h below it in the picture.
            // The gradient runs from the lighter level down to the darker bottom.
            const double w = l.size, h = l.size * 0.62;
            boat.moveTo(l.at + QPointF(-w / 2, 0));
            boat.lineTo(l.at + QPointF(w / 2, 0));
            boat.arcTo(QRectF(l.at.x() - w / 2, l.at.y() - h, w, 2 * h), 0, 180);
            boat.closeSubpath();
            QLinearGradient g(l.at, l.at - QPointF(0, h));
            QColor top = pal.preretinal, bottom = pal.preretinal;
            top = top.lighter(fa ? 100 : 125);
            top.setAlpha(235);
            bottom.setAlpha(250);
            g.setColorAt(0, top);
            g.setColorAt(1, bottom);
            QColor rim = bottom;
            rim.setAlpha(70);
            p.setPen(QPen(rim, 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(g);
            p.drawPath(boat);
            p.setPen(Qt::NoPen);
            break;
        }
        default:
            break;
        }
    }
    // New vessels and IRMA are painted straight onto the image, not through the vessel layer, so
    // overlapping strands add up.
    for (const Vessel &v : m_newVessels) {
        QColor c = pal.newVessel;
        c.setAlpha(fa ? 230 : 200);
        for (int k = 1; k < v.points.size(); ++k) {
            p.setPen(QPen(c, v.widths[k], Qt::SolidLine, Qt::RoundCap));
            p.drawLine(v.points[k - 1], v.points[k]);
        }
    }
    // In angiograms the fibrosis patches beside new vessels gain a large bright blur.
    if (fa && (m_findings.nvd || m_findings.nve > 0)) {
        // Late leakage from new vessels.
        for (const Lesion &l : m_lesions)
            if (l.kind == Lesion::Fibrosis)
                softSpot(l.at, l.size * 0.8, l.size * 0.7, 0, QColor(255, 255, 255, 150), 0.9);
    }
    p.setPen(Qt::NoPen);

    // 6. Retinopathy of prematurity: demarcation line / ridge / proliferation.
    if (infant && ridgeR > 0) {
        QPainterPath ridge;
        // The ridge is traced every 2 degrees, 0.06 DD outside the avascular boundary used by the
        // background and vessels.
        for (int k = 0; k <= 360; k += 2) {
            const double th = qDegreesToRadians(double(k));
            const double r = ridgeAt(th) + 0.06;
            const QPointF q(r * std::cos(th), r * std::sin(th));
            if (k == 0)
                ridge.moveTo(q);
            else
                ridge.lineTo(q);
        }
        const int stage = m_findings.ropStage;
        // Stage 1 or below draws a thin 0.06 DD line, stage 2 a 0.16 DD ridge, stage 3 and above
        // 0.22 DD. The strokes go darker shadow (stage 2 up, invisible in angiograms), broad pale
        // glow, main band, then a narrow highlight.
        const double width = stage <= 1 ? 0.06 : stage == 2 ? 0.16 : 0.22;
        p.setBrush(Qt::NoBrush);
        if (stage >= 2) {
            p.setPen(QPen(QColor(120, 60, 50, fa ? 0 : 60), width * 1.9, Qt::SolidLine, Qt::RoundCap));
            p.drawPath(ridge);
        }
        p.setPen(QPen(fa ? QColor(235, 235, 235, 60) : QColor(246, 222, 210, 70), width * 1.7, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(ridge);
        QColor rc = fa ? QColor(235, 235, 235, 200) : QColor(244, 218, 206, 190);
        p.setPen(QPen(rc, width, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(ridge);
        p.setPen(QPen(fa ? QColor(255, 255, 255, 120) : QColor(255, 245, 238, 160), width * 0.35, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(ridge);
        if (stage >= 3) {
            // Extraretinal fibrovascular proliferation on the posterior edge.
            Rng pr(m_seed + 17);
            for (int k = 0; k < 360; k += 3) {
                if (pr.chance(0.35))
                    continue;
                const double th = qDegreesToRadians(k + pr.u(0, 3));
                const double r = ridgeAt(th) - 0.04;
                QColor c = fa ? QColor(255, 255, 255, 140) : QColor(214, 84, 86, 150);
                softSpot(QPointF(r * std::cos(th), r * std::sin(th)), pr.u(0.08, 0.16), pr.u(0.06, 0.1), qRadiansToDegrees(th), c, 0.6);
            }
        }
        p.setPen(Qt::NoPen);
    }

    // 7. Foveal reflex.
    if (!fa)
        softSpot(kFovea, 0.045, 0.04, 0, QColor(255, 250, 230, infant ? 90 : 170), 0.6);
    p.end();

    // 8. Illumination fall-off, grain, and the pure black surround. Inside
    // the field no pixel may come out black, even after JPEG.
    quint32 lcg = rng.next() | 1u;
    // The illumination centre is jittered by about 2% of the field radius, while the black
    // surround stays centred exactly.
    const double cx = W / 2.0 + rng.n(0.02) * R, cy = H / 2.0 + rng.n(0.02) * R;
    for (int y = 0; y < H; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        const double dy = y + 0.5 - H / 2.0;
        const double ly = y + 0.5 - cy;
        for (int x = 0; x < W; ++x) {
            const double dx = x + 0.5 - W / 2.0;
            const double rr = std::sqrt(dx * dx + dy * dy);
            // Pixels whose centre lies at or beyond R are forced to pure black.
            if (rr >= R) {
                line[x] = qRgb(0, 0, 0);
                continue;
            }
            const double lx = x + 0.5 - cx;
            const double q = std::sqrt(lx * lx + ly * ly) / R;
            // Brightness falls from 1.06 at the illumination centre to 0.58 at the edge of the
            // field.
            double v = 1.06 - 0.48 * std::pow(qMin(1.0, q), 2.4);
            // The rim fades towards black as in a real photograph; a soft edge
            // also keeps JPEG ringing from lifting the black surround.
            const double rim = (R - rr) / qMax(0.05 * R, 64.0);
            // The rim fade spans max(5% of R, 64) px: with R = 688 that is 64 px. It is a
            // smoothstep from 0.06 at the very edge up to 1.
            if (rim < 1.0)
                v *= 0.06 + 0.94 * rim * rim * (3 - 2 * rim);
            if (infant && !fa)
                v -= 0.06 * q * q;
            lcg = lcg * 1664525u + 1013904223u;
            // The top byte of the state, taken mod 7 and shifted, gives grain from -3 to +3 added
            // equally to all three channels.
            const int grain = int((lcg >> 24) % 7) - 3;
            const QRgb c = line[x];
            int r = int(qRed(c) * v) + grain, g = int(qGreen(c) * v) + grain, b = int(qBlue(c) * v) + grain;
            if (rr > R - 34) {
                // Neutral at the very rim: no colour signal for JPEG to smear
                // into the black surround.
                const double t = qBound(0.0, (rr - (R - 34)) / 10.0, 1.0);
                const int grey = (r * 3 + g * 6 + b) / 10;
                r = int(r + (grey - r) * t);
                g = int(g + (grey - g) * t);
                b = int(b + (grey - b) * t);
            }
            // Angiograms are made grey by copying red into green and blue.
            if (fa)
                g = b = r;
            r = qBound(0, r, 255);
            g = qBound(0, g, 255);
            b = qBound(0, b, 255);
            // Any field pixel whose brightest channel is under 18 becomes grey 18, so that inside
            // the field nothing reads as black.
            if (qMax(r, qMax(g, b)) < 18)
                r = g = b = 18;
            line[x] = qRgb(r, g, b);
        }
    }
    out.image = img;
    return out;
}

} // namespace installation
