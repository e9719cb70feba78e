/*
 * Places and removes the fovea, disc and grid calibration markers and a few other scene items for
 * VexGraphicView. addMarkup builds each marker as a tracked, tagged scene item and records its
 * position and size in view fields. Once both fovea and disc are placed, drawGrid uses
 * getFoveaDiscMargin to size a grid centred on the fovea, and calculateCalibrationLength stores
 * the distance between the two markers. The markers are found again by tag through
 * findFoveaAndDisc, so opacity, visibility and removal act on whatever fovea, disc and grid items
 * the scene holds. The same file also has pixel sampling and pen-path helpers that work on
 * currentpath.
 */
#include "VexGraphicView.h"

#include "slitLamp.h"
#include "trackeditem.h"

#include <QBrush>
#include <QColor>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPen>

#include <cmath>

namespace {

// Square caps and bevel joins keep the ends and corners of the crosses and grid lines sharp.
QPen markerPen(const QColor &colour, qreal width)
{
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

bool isMarkerTag(const QString &tag)
{
    return tag == QLatin1String("grid") || tag == QLatin1String("fovea") || tag == QLatin1String("disc");
}

QStringList markerTags()
{
    return {QStringLiteral("grid"), QStringLiteral("fovea"), QStringLiteral("disc")};
}

} // namespace

void VexGraphicView::addMarkup(const QString &type, double x, double y, double diameter)
{
    if (type == QLatin1String("fovea")) {
        removeFovea();
        // A fovea size below 1 falls back to 50. Otherwise the size recorded from the previous
        // cross is reused, so the fovea ignores the diameter argument.
        const double s = foveawidth < 1 ? 50 : foveawidth;
        QPainterPath cross;
        cross.moveTo(0, 0);
        cross.lineTo(s, s);
        cross.moveTo(s, 0);
        cross.lineTo(0, s);
        auto *item = new TrackedItem<QGraphicsPathItem>(cross);
        addToScene(item);
        // Offsetting by half the size puts the centre of the cross on (x, y). For example, x = 300
        // with s = 50 gives a position of 275.
        item->setPos(x - s / 2, y - s / 2);
        item->setRotation(0);
        foveamarkerx = item->pos().x();
        foveamarkery = item->pos().y();
        // Measured before the marker pen is set, with the default pen.
        foveawidth = item->boundingRect().width();
        foveaheight = item->boundingRect().height();
        foveascalex = foveascaley = 1;
        item->setPen(markerPen(Qt::black, 2));
        tagItem(item, QStringLiteral("fovea"));
        item->setOpacity(0.5);
        foveaplaced = true;
    } else if (type == QLatin1String("disc")) {
        removeDisc();
        // A diameter below 1 falls back to 200, which covers the discwidth of 0 that markerPress
        // may pass before any disc exists.
        const double d = diameter < 1 ? 200 : diameter;
        auto *item = new TrackedItem<QGraphicsEllipseItem>(0, 0, d, d);
        item->setBrush(Qt::NoBrush);
        // The disc can be dragged and selected only in view mode 7; in other modes it stays fixed.
        if (viewmode == 7)
            item->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable);
        item->setTransformOriginPoint(d / 2, d / 2);
        addToScene(item);
        // The ellipse's rectangle starts at the origin, so subtracting its centre puts the disc's
        // centre on (x, y).
        item->setPos(QPointF(x, y) - item->boundingRect().center());
        discmarkerx = item->pos().x();
        discmarkery = item->pos().y();
        discwidth = item->boundingRect().width();
        discheight = item->boundingRect().height();
        discscalex = discscaley = 1;
        item->setPen(markerPen(Qt::black, 2));
        tagItem(item, QStringLiteral("disc"));
        item->setOpacity(0.5);
        discplaced = true;
    } else if (type == QLatin1String("HEPoint") || type == QLatin1String("ma")) {
        // Haemorrhage points and "ma" markers are fixed 100 by 100 rings centred on (x, y). They
        // are not recorded in fields, and their tag is the type string itself.
        auto *item = new TrackedItem<QGraphicsEllipseItem>(0, 0, 100, 100);
        item->setBrush(Qt::NoBrush);
        addToScene(item);
        item->setPos(QPointF(x, y) - item->boundingRect().center());
        const bool he = type == QLatin1String("HEPoint");
        item->setPen(markerPen(he ? QColor(6, 211, 189) : QColor(Qt::white), 1));
        tagItem(item, type);
        emit notifyOfMarkup(type, true);
    }
    // The grid is removed and rebuilt after every call, even for an unknown type, so it follows
    // the latest fovea and disc positions.
    removeGrid();
    if (foveaplaced && discplaced)
        drawGrid();
}

void VexGraphicView::findFoveaAndDisc(const QGraphicsItem *&fovea, const QGraphicsItem *&disc) const
{
    // The last in the scene's order wins, should there be more than one.
    const QList<QGraphicsItem *> items = itemsTagged({QStringLiteral("fovea"), QStringLiteral("disc")});
    // Each output pointer is written only when a matching item is found, so callers must set both
    // to nullptr first.
    for (const QGraphicsItem *item : items) {
        const QString tag = tagOf(item);
        if (tag == QLatin1String("fovea"))
            fovea = item;
        else if (tag == QLatin1String("disc"))
            disc = item;
    }
}

double VexGraphicView::getFoveaDiscMargin() const
{
    const QGraphicsItem *fovea = nullptr;
    const QGraphicsItem *disc = nullptr;
    findFoveaAndDisc(fovea, disc);
    if (!fovea || !disc)
        return 0;
    auto centre = [](const QGraphicsItem *item) {
        const QRectF r = item->boundingRect();
        const QTransform t = item->transform();
        // The centre is the position plus half the scaled bounding size. This uses only the scale
        // terms of the transform and assumes the bounding rectangle starts at the item's origin.
        return QPointF(item->pos().x() + r.width() * t.m11() / 2, item->pos().y() + r.height() * t.m22() / 2);
    };
    const QPointF f = centre(fovea);
    const QPointF c = centre(disc);
    const double dx = std::abs(f.x() - c.x());
    const double dy = std::abs(f.y() - c.y());
    // Coincident centres: measure along the horizontal axis.
    const double theta = dx == 0 && dy == 0 ? 0 : std::atan2(dy, dx);
    const QRectF dr = disc->boundingRect();
    const double rx = dr.width() * disc->transform().m11() / 2;
    const double ry = dr.height() * disc->transform().m22() / 2;
    // The result is the centre-to-centre distance less the disc's radius along that direction. For
    // example, a fovea centre at (300, 100) and a circular disc of radius 100 centred at (0, 100)
    // give theta 0 and 300 − 100 = 200. The result is negative when the fovea lies inside the
    // disc, and 0 when either marker is missing.
    return std::sqrt(dx * dx + dy * dy)
           - std::sqrt((rx * std::cos(theta)) * (rx * std::cos(theta)) + (ry * std::sin(theta)) * (ry * std::sin(theta)));
}

void VexGraphicView::drawGrid()
{
    const double a = getFoveaDiscMargin();
    // A fovea inside the disc leaves no room for a grid.
    if (a > 0) {
        // The grid is drawn around the local point (q, q), with rings of radius a/6, a/2 and a.
        // For example, a = 200 gives q ≈ 16.7, rings of about 33, 100 and 200, and ticks out to
        // about 217.
        const double q = a / 12;
        const QPointF c(q, q);
        QPainterPath path;
        path.addEllipse(c, a / 6, a / 6);
        path.addEllipse(c, a / 2, a / 2);
        path.addEllipse(c, a, a);
        // The four axis ticks run from the outer ring out to 13a/12.
        const double tick = 13 * a / 12;
        path.moveTo(q, q - tick);
        path.lineTo(q, q - a);
        path.moveTo(q, q + a);
        path.lineTo(q, q + tick);
        path.moveTo(q - tick, q);
        path.lineTo(q - a, q);
        path.moveTo(q + a, q);
        path.lineTo(q + tick, q);
        // These unit vectors at 45° make the four diagonals, which run from the inner ring out to
        // the tick length.
        const double d = std::sqrt(0.5);
        const QPointF diagonals[] = {{d, -d}, {-d, -d}, {-d, d}, {d, d}};
        for (const QPointF &u : diagonals) {
            path.moveTo(c + u * tick);
            path.lineTo(c + u * (a / 6));
        }
        auto *item = new TrackedItem<QGraphicsPathItem>(path);
        item->setBrush(Qt::NoBrush);
        item->setPen(markerPen(Qt::white, 3));
        item->setOpacity(0.5);
        addToScene(item);
        // Subtracting q moves the local centre (q, q) onto the fovea's centre, taken from the
        // recorded fovea position plus half its recorded size.
        item->setPos(foveamarkerx + foveawidth / 2 - q, foveamarkery + foveaheight / 2 - q);
        tagItem(item, QStringLiteral("grid"));
        griddrawn = true;
    }
    calculateCalibrationLength();
}

void VexGraphicView::calculateCalibrationLength()
{
    const QGraphicsItem *fovea = nullptr;
    const QGraphicsItem *disc = nullptr;
    findFoveaAndDisc(fovea, disc);
    // A missing marker counts as standing at the origin.
    calibrationlength = QLineF(disc ? disc->pos() : QPointF(), fovea ? fovea->pos() : QPointF()).length();
}

void VexGraphicView::setGridOpacity(double value)
{
    bool any = false;
    const QList<QGraphicsItem *> items = itemsTagged(markerTags());
    for (QGraphicsItem *item : items) {
        if (isMarkerTag(tagOf(item))) {
            item->setOpacity(value);
            any = true;
        }
    }
    // The stored opacity changes only when at least one marker exists to take it.
    if (any)
        gridopacity = value;
}

void VexGraphicView::setMarkersVisible(bool visible)
{
    const QList<QGraphicsItem *> items = itemsTagged(markerTags());
    for (QGraphicsItem *item : items)
        if (isMarkerTag(tagOf(item)))
            item->setVisible(visible);
}

void VexGraphicView::removeFoveaDiscGrid()
{
    const QList<QGraphicsItem *> items = itemsTagged(markerTags());
    for (QGraphicsItem *item : items) {
        // Pixmap items are never removed here, even if they carry a marker tag.
        if (item->type() == QGraphicsPixmapItem::Type)
            continue;
        if (isMarkerTag(tagOf(item))) {
            discard(item);
            // Removing any marker also resets the aiming-beam count. The placed and drawn flags
            // below are cleared even when nothing was found.
            aimingbeamcount = 0;
        }
    }
    foveaplaced = false;
    discplaced = false;
    griddrawn = false;
}

// --- Offered operations -------------------------------------------------------------

void VexGraphicView::addTestRectangle(QMouseEvent *event)
{
    const QPointF p = mapToScene(event->pos());
    // This plain rectangle is neither tagged nor tracked, so the tag-based helpers never find it.
    auto *item = new QGraphicsRectItem(0, 0, 200, 200);
    item->setBrush(QBrush(Qt::red, Qt::SolidPattern));
    item->setPen(QPen(Qt::green, 6));
    item->setFlag(QGraphicsItem::ItemIsMovable);
    addToScene(item);
    item->setPos(std::round(p.x()), std::round(p.y()));
}

QColor VexGraphicView::getPixelColour(double x, double y) const
{
    const int px = int(x);
    const int py = int(y);
    // The casts truncate toward zero, so coordinates between −1 and 0 read column or row 0.
    // Anything outside the image returns an invalid QColor.
    if (px < 0 || py < 0 || px >= workingimage.width() || py >= workingimage.height())
        return QColor();
    // The pixel is read as a raw 32-bit word, so the result is only meaningful when workingimage
    // uses a 32-bit-per-pixel format.
    const quint32 p = reinterpret_cast<const quint32 *>(workingimage.constScanLine(py))[px];
    return QColor::fromRgba(p);
}

void VexGraphicView::startPenPath(QMouseEvent *event)
{
    if (!currentpath)
        return;
    QPainterPath path = currentpath->path();
    // Closing the current subpath before moving starts a separate outline at the pointer, rather
    // than a line joined to the last one.
    path.closeSubpath();
    path.moveTo(mapToScene(event->pos()));
    currentpath->setPath(path);
    currentpath->setBrush(QColor(255, 255, 255, 20));
    currentpath->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable
                          | QGraphicsItem::ItemIsFocusable);
    currentpath->setSelected(true);
    penpathmoves = 0;
}

void VexGraphicView::extendPenPath(QMouseEvent *event)
{
    if (!currentpath)
        return;
    QPainterPath path = currentpath->path();
    path.lineTo(mapToScene(event->pos()));
    currentpath->setPath(path);
    // penpathmoves counts the segments added since startPenPath reset it.
    ++penpathmoves;
}

void VexGraphicView::addSlitLamp(double x, double y, double width, double height)
{
    auto *item = new TrackedItem<slitLamp>;
    item->setValue(QStringLiteral("width"), width);
    item->setValue(QStringLiteral("height"), height);
    tagItem(item, QStringLiteral("Slitlamp"));
    addToScene(item);
    // The slit lamp is centred horizontally on x, with its top edge at y.
    item->setPos(x - width / 2, y);
    slitlampitem = item;
}

QPoint VexGraphicView::centredOffset(int a, int b, int c, int d)
{
    // Each value is halved separately with integer division before subtracting. For example, (4,
    // 3) gives 2 − 1 = 1, where (4 − 3)/2 would give 0.
    return QPoint(a / 2 - b / 2, c / 2 - d / 2);
}
