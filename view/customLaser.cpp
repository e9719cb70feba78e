/*
 * Paints a laser spot pattern as a graphics item. Named values and lists set its fields. paint
 * picks colours by lasermode and alpha by power, then draws through forEachSpot, which paintedRect
 * also walks to size the item. appearance packs the fields paint reads into a byte key, and
 * optional handlers hear of destruction and of changes that alter painting.
 */
#include "customLaser.h"

#include "trackeditem.h"

#include <QPainter>
#include <QStringList>

#include <cmath>

customLaser::customLaser() = default;

customLaser::~customLaser()
{
    if (destroyedHandler)
        destroyedHandler();
}

QVariant customLaser::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // Only changes that ItemWatch::altersPainting reports reach the handler; the base result is
    // returned unchanged.
    if (changedHandler && ItemWatch::altersPainting(change))
        changedHandler();
    return QGraphicsItem::itemChange(change, value);
}

namespace {
// Values come from stored treatments too: NaN gives 0 and anything beyond
// an int's reach is held at a bound far above any real spot or lens id.
int wholePart(double value)
{
    // NaN is the only value that is not equal to itself.
    if (!(value == value))
        return 0;
    // For example, 3.7 gives 3 and 1e12 is held at 1e9.
    return int(qBound(-1e9, value, 1e9));
}
} // namespace

void customLaser::setValue(const QString &name, double value)
{
    // Unknown names are ignored. repetitionRate is stored plus one, so 2 gives 3.
    if (name == QLatin1String("Spacing"))
        spacing = value;
    else if (name == QLatin1String("Diameter"))
        spotdiameter = wholePart(value);
    else if (name == QLatin1String("Power"))
        power = value;
    else if (name == QLatin1String("Radius"))
        radius = value;
    else if (name == QLatin1String("NumSpots"))
        numspots = value;
    else if (name == QLatin1String("Lens"))
        lens = wholePart(value);
    else if (name == QLatin1String("repetitionRate"))
        repetitions = wholePart(value + 1);
    else if (name == QLatin1String("imagedegree"))
        imagedegree = value;
    else if (name == QLatin1String("opticdisc"))
        opticdisc = value;
}

void customLaser::setValues(int a, int b, int c, int d)
{
    values[0] = a;
    values[1] = b;
    values[2] = c;
    values[3] = d;
}

void customLaser::setValuesFromList(const QString &list)
{
    const QStringList parts = list.split(QLatin1Char(','));
    // At most three parts are read; text that is not a number reads as 0, and absent parts keep
    // their old values.
    for (int i = 0; i < 3 && i < parts.size(); ++i)
        listvalues[i] = parts.at(i).toDouble();
}

QRectF customLaser::boundingRect() const
{
    // The bounds include ring spots that fall outside the pattern rectangle.
    return paintedRect();
}

QRectF customLaser::patternRect() const
{
    const double d = spotdiameter;
    const double gap = d * spacing;
    switch (pattern) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 10: {
        const int n = pattern;
        // For example, pattern 3 with d 10 and spacing 0.5 gives a gap of 5 and a side of 3*10 +
        // 2*5 = 40.
        const double side = n * d + (n - 1) * gap;
        return QRectF(0, 0, side, side);
    }
    case 8:
        return QRectF(0, 0, 2 * radius + d, 2 * radius + d);
    case 9:
    case 16:
        // Half rings keep the full width but only half the height.
        return QRectF(0, 0, 2 * radius + d, (2 * radius + d) / 2);
    default:
        // A single spot; unknown patterns paint nothing but keep a spot's size.
        return QRectF(0, 0, d, d);
    }
}

void customLaser::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    QColor fill = colour;
    QColor outline = colour;
    const QColor orange(237, 79, 2, 255);
    const QColor paleYellow(255, 255, 200, 255);

    auto dottedPen = [](const QColor &c, int width) {
        return QPen(QBrush(c, Qt::SolidPattern), width, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    };
    // Other lasermodes fill and outline with colour and keep the painter's current pen.
    switch (lasermode) {
    case 0:
        fill = Qt::red;
        painter->setPen(QPen(orange, 1));
        break;
    case 1:
    case 5:
        fill = paleYellow;
        painter->setPen(Qt::NoPen);
        break;
    case 2:
        fill = paleYellow;
        outline = Qt::green;
        painter->setPen(dottedPen(outline, 3));
        break;
    case 3:
        fill = Qt::red;
        painter->setPen(QPen(QColor(Qt::green), 1));
        break;
    case 4:
    case 6:
        fill = paleYellow;
        outline = Qt::blue;
        painter->setPen(dottedPen(outline, 1));
        break;
    default:
        break;
    }

    int alpha;
    // Power is clamped to 0..255 and stored back, and its whole part becomes the fill alpha.
    if (power >= 255) {
        power = 255;
        alpha = 255;
    } else if (power <= 0) {
        power = 0;
        alpha = 0;
    } else {
        alpha = int(power);
    }
    fill.setAlpha(alpha);
    painter->setBrush(QBrush(fill, Qt::SolidPattern));

    const double d = spotdiameter;
    auto spot = [&](double x, double y) { painter->drawEllipse(QRectF(x, y, d, d)); };
    // Pattern 1 draws its spot repetitions + 1 times, and a repetitions of 0 is raised to 1 and
    // stored.
    if (pattern == 1) {
        spot(0, 0);
        // Each repaint of a translucent spot makes it more opaque.
        if (repetitions == 0)
            repetitions = 1;
        for (int i = 0; i < repetitions; ++i)
            spot(0, 0);
        return;
    }
    forEachSpot(spot);
}

QByteArray customLaser::appearance() const
{
    // What paint() reads, as paint() reads it.
    const int alpha = power >= 255 ? 255 : power <= 0 ? 0 : int(power);
    // repeats counts only for pattern 1, and an invalid colour stores 0 plus a flag, so it cannot
    // match a real colour of 0.
    const int repeats = pattern == 1 ? qMax(repetitions, 1) : 0;
    const QRgb rgba = colour.isValid() ? colour.rgba() : 0;
    const bool valid = colour.isValid();
    QByteArray key;
    auto add = [&key](const auto &v) { key.append(reinterpret_cast<const char *>(&v), int(sizeof v)); };
    add(lasermode);
    add(pattern);
    add(spotdiameter);
    add(spacing);
    add(alpha);
    add(radius);
    add(numspots);
    add(repeats);
    add(rgba);
    add(valid);
    return key;
}

QRectF customLaser::paintedRect() const
{
    QRectF r = patternRect();
    // Only ring patterns place spots outside their rectangle.
    if (pattern == 8 || pattern == 9 || pattern == 16) {
        const double d = spotdiameter;
        forEachSpot([&](double x, double y) { r |= QRectF(x, y, d, d); });
    }
    return r;
}

void customLaser::forEachSpot(const std::function<void(double, double)> &spot) const
{
    const double d = spotdiameter;
    const double gap = d * spacing;
    const int count = int(numspots);
    // The step is an integer: 7 spots give 51, so a full ring draws 0..357, which is 8 spots. A
    // count of 0, or one above 360, gives step 0 and no ring spots.
    const int step = count > 0 ? 360 / count : 0;
    // Spots on a ring of radius R around (r + D/2, r + D/2); angle 0 along +x,
    // turning clockwise on screen.
    auto ring = [&](double R, int from, int to, bool inclusive) {
        if (step <= 0)
            return;
        for (int a = from; inclusive ? a <= to : a < to; a += step) {
            const double rad = a * M_PI / 180.0;
            spot(radius + R * std::cos(rad), radius + R * std::sin(rad));
        }
    };

    switch (pattern) {
    case 1:
        spot(0, 0);
        break;
    case 2: case 3: case 4: case 5: case 6: case 7: case 10: {
        const int n = pattern;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                spot(i * (d + gap), j * (d + gap));
        break;
    }
    case 8:
        // Three concentric rings, each 50 smaller in radius than the one before.
        for (double R : {radius, radius - 50, radius - 100})
            ring(R, 0, 360, false);
        break;
    case 9:
        // Angles from 180 to 360 inclusive have sines of 0 or below, so the half ring opens upward
        // on screen; 4 spots give 180, 270 and 360.
        ring(radius, 180, 360, true);
        break;
    case 16:
        for (double R : {radius, radius - 50, radius - 100})
            ring(R, 180, 360, true);
        break;
    default:
        break;
    }
}
