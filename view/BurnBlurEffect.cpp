#include "BurnBlurEffect.h"

#include <QHash>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <list>

// Qt's own blur, the one QGraphicsBlurEffect applies (exported by QtWidgets).
Q_DECL_IMPORT void qt_blurImage(QImage &blurImage, qreal radius, bool quality, int transposed = 0);

namespace {
// Larger device pictures are blurred directly rather than kept.
const int maxKeptSide = 1024;
const qint64 budgetBytes = 96ll * 1024 * 1024;
// A shared picture is drawn at most this share of a device pixel away from
// where the item would put it; finer steps mean more pictures per zoom.
const int phaseSteps = 16;

struct Kept
{
    QPixmap picture;
    // From the item's device origin to the picture's top-left corner.
    QPointF offset;
    std::list<QByteArray>::iterator place;
};

// Most recently drawn first. GUI thread only, like the scene.
std::list<QByteArray> recent;
QHash<QByteArray, Kept> pictures;
qint64 totalBytes = 0;
quint64 serials = 0;

qint64 bytesOf(const QPixmap &p)
{
    return qint64(p.width()) * p.height() * 4;
}

void forget(QHash<QByteArray, Kept>::iterator it)
{
    totalBytes -= bytesOf(it->picture);
    recent.erase(it->place);
    pictures.erase(it);
}

template<typename T>
void append(QByteArray &key, T value)
{
    key.append(reinterpret_cast<const char *>(&value), int(sizeof value));
}
} // namespace

BurnBlurEffect::BurnBlurEffect(QObject *parent)
    : QGraphicsBlurEffect(parent), serial(++serials)
{
}

BurnBlurEffect::~BurnBlurEffect()
{
    dropOwn();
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

void BurnBlurEffect::setAppearance(std::function<QByteArray()> a)
{
    dropOwn();
    appearance = std::move(a);
}

QPixmap BurnBlurEffect::keptPicture() const
{
    const auto it = pictures.constFind(keptKey);
    return it == pictures.constEnd() ? QPixmap() : it->picture;
}

qint64 BurnBlurEffect::keptBytes()
{
    return totalBytes;
}

void BurnBlurEffect::dropOwn()
{
    // Shared pictures may serve other burns; they leave by age only.
    if (!appearance && !keptKey.isEmpty()) {
        const auto it = pictures.find(keptKey);
        if (it != pictures.end())
            forget(it);
    }
    keptKey.clear();
}

void BurnBlurEffect::sourceChanged(ChangeFlags flags)
{
    dropOwn();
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
    // The picture depends on the scale and mirroring and on where the origin
    // falls within a device pixel; whole-pixel shifts (scrolling, other
    // places of the same burn) are applied when it is drawn.
    const QPointF origin = world.map(QPointF(0, 0));
    QByteArray key;
    key.reserve(160);
    if (appearance) {
        key.append('S');
        const QByteArray a = appearance();
        append(key, a.size());
        key.append(a);
        append(key, int(std::lround((origin.x() - std::floor(origin.x())) * phaseSteps)) % phaseSteps);
        append(key, int(std::lround((origin.y() - std::floor(origin.y())) * phaseSteps)) % phaseSteps);
    } else {
        key.append('O');
        append(key, serial);
    }
    for (double v : {world.m11(), world.m12(), world.m21(), world.m22(), rect.x(), rect.y(), rect.width(),
                     rect.height(), blurRadius(), painter->opacity()})
        append(key, v);
    append(key, int(blurHints()));

    auto it = pictures.find(key);
    if (it == pictures.end()) {
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
        if (source.isNull())
            return;
        QImage blurred = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // QGraphicsBlurEffect spreads its radius by 2.5, in device pixels.
        qt_blurImage(blurred, 2.5 * blurRadius(), blurHints() & QGraphicsBlurEffect::QualityHint);
        // This effect's previous picture (another zoom) is of no more use.
        if (keptKey != key)
            dropOwn();
        recent.push_front(key);
        Kept kept{QPixmap::fromImage(std::move(blurred)), QPointF(offset) - origin, recent.begin()};
        totalBytes += bytesOf(kept.picture);
        it = pictures.insert(key, std::move(kept));
        while (totalBytes > budgetBytes && recent.back() != key)
            forget(pictures.find(recent.back()));
        it = pictures.find(key);
    } else if (it->place != recent.begin()) {
        recent.splice(recent.begin(), recent, it->place);
    }
    keptKey = key;
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->drawPixmap((origin + it->offset).toPoint(), it->picture);
    painter->restore();
}
