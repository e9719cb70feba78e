#include "BurnBlurEffect.h"

#include <QPainter>

#include <QImage>

// Qt's own blur, the one QGraphicsBlurEffect applies (exported by QtWidgets).
Q_DECL_IMPORT void qt_blurImage(QImage &blurImage, qreal radius, bool quality, int transposed = 0);

namespace {
// Larger device pictures are blurred directly rather than kept.
const int maxKeptSide = 1024;
const qint64 budgetBytes = 96ll * 1024 * 1024;

// Most recently drawn first. GUI thread only, like the scene.
std::list<BurnBlurEffect *> recent;
qint64 totalBytes = 0;

qint64 bytesOf(const QPixmap &p)
{
    return qint64(p.width()) * p.height() * 4;
}
} // namespace

BurnBlurEffect::BurnBlurEffect(QObject *parent)
    : QGraphicsBlurEffect(parent)
{
}

BurnBlurEffect::~BurnBlurEffect()
{
    drop();
}

void BurnBlurEffect::setPaintedArea(const QRectF &bounding, const QRectF &painted)
{
    // Qt hands boundingRectFor() the item's rectangle in logical or in device
    // coordinates (scaled, possibly mirrored), so the extra room is kept as a
    // share of the rectangle's size, the same on opposite sides.
    const double w = bounding.width(), h = bounding.height();
    const double dx = qMax(qMax(0.0, bounding.left() - painted.left()), qMax(0.0, painted.right() - bounding.right()));
    const double dy = qMax(qMax(0.0, bounding.top() - painted.top()), qMax(0.0, painted.bottom() - bounding.bottom()));
    overhangx = w > 0 ? dx / w : 0;
    overhangy = h > 0 ? dy / h : 0;
    updateBoundingRect();
}

QRectF BurnBlurEffect::boundingRectFor(const QRectF &rect) const
{
    const double dx = rect.width() * overhangx, dy = rect.height() * overhangy;
    return QGraphicsBlurEffect::boundingRectFor(rect.adjusted(-dx, -dy, dx, dy));
}

qint64 BurnBlurEffect::keptBytes()
{
    return totalBytes;
}

void BurnBlurEffect::drop()
{
    if (!listed)
        return;
    recent.erase(place);
    totalBytes -= bytesOf(kept);
    kept = QPixmap();
    listed = false;
}

void BurnBlurEffect::keep(const QPixmap &picture)
{
    drop();
    kept = picture;
    recent.push_front(this);
    place = recent.begin();
    listed = true;
    totalBytes += bytesOf(kept);
    while (totalBytes > budgetBytes && recent.back() != this)
        recent.back()->drop();
}

void BurnBlurEffect::sourceChanged(ChangeFlags flags)
{
    drop();
    QGraphicsBlurEffect::sourceChanged(flags);
}

void BurnBlurEffect::draw(QPainter *painter)
{
    const QTransform world = painter->worldTransform();
    const QRectF rect = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates));
    const QRectF device = world.mapRect(rect);
    if (world.isRotating() || device.width() > maxKeptSide || device.height() > maxKeptSide || blurRadius() <= 1) {
        QGraphicsBlurEffect::draw(painter);
        return;
    }
    // The picture depends on the scale and mirroring only; shifts (scrolling,
    // moving) are applied when it is drawn.
    const QPointF origin = world.map(QPointF(0, 0));
    const QTransform linear(world.m11(), world.m12(), world.m21(), world.m22(), 0, 0);
    if (!listed || linear != keptLinear || rect != keptRect) {
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
        if (source.isNull())
            return;
        QImage blurred = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // QGraphicsBlurEffect spreads its radius by 2.5, in device pixels.
        qt_blurImage(blurred, 2.5 * blurRadius(), blurHints() & QGraphicsBlurEffect::QualityHint);
        keep(QPixmap::fromImage(std::move(blurred)));
        keptLinear = linear;
        keptRect = rect;
        keptOffset = QPointF(offset) - origin;
    } else if (place != recent.begin()) {
        recent.splice(recent.begin(), recent, place);
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->drawPixmap((origin + keptOffset).toPoint(), kept);
    painter->restore();
}
