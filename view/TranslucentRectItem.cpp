#include "TranslucentRectItem.h"

#include <QPainter>

#include <algorithm>

TranslucentRectItem::TranslucentRectItem() = default;

TranslucentRectItem::~TranslucentRectItem() = default;

QRectF TranslucentRectItem::boundingRect() const
{
    return QRectF(0, 0, width, height);
}

void TranslucentRectItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    // The opacity is an alpha value; held to 0..255 so that an out-of-range
    // value paints fully clear or fully white instead of an invalid colour.
    const int alpha = std::clamp(static_cast<int>(opacity), 0, 255);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QBrush(QColor(255, 255, 255, alpha), Qt::SolidPattern));
    painter->drawRect(boundingRect());
}

void TranslucentRectItem::setValue(const QString &name, qreal value)
{
    if (name == QLatin1String("opacity")) {
        opacity = value;
        update();
    } else if (name == QLatin1String("width")) {
        prepareGeometryChange();
        width = value;
    } else if (name == QLatin1String("height")) {
        prepareGeometryChange();
        height = value;
    }
}
