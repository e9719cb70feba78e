#include "BurnBlurEffect.h"

#include <QPainter>

#include <cmath>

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
    // The blur radius counts in device pixels, so the picture depends on the
    // scale only; mirroring and shifts are applied when it is drawn.
    const double scale = std::sqrt(std::abs(world.determinant()));
    const QRectF rect = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates));
    const QSize size(int(std::ceil(rect.width() * scale)) + 1, int(std::ceil(rect.height() * scale)) + 1);
    if (world.isRotating() || scale <= 0 || size.width() > maxKeptSide || size.height() > maxKeptSide) {
        QGraphicsBlurEffect::draw(painter);
        return;
    }

    if (!listed || scale != keptScale || rect != keptRect) {
        QPixmap picture(size);
        picture.fill(Qt::transparent);
        {
            QPainter p(&picture);
            p.setRenderHints(painter->renderHints());
            p.scale(scale, scale);
            p.translate(-rect.topLeft());
            QGraphicsBlurEffect::draw(&p);
        }
        keep(picture);
        keptScale = scale;
        keptRect = rect;
    } else if (place != recent.begin()) {
        recent.splice(recent.begin(), recent, place);
    }
    painter->save();
    painter->translate(rect.topLeft());
    painter->scale(1 / scale, 1 / scale);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawPixmap(0, 0, kept);
    painter->restore();
}
