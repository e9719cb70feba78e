/*
 * Draws a lens outline, a transparent square under a dotted white circle, either straight into the
 * scene from paint() or into a fresh pixmap from makeLensPixmap(). Both go through drawLens, so
 * the two pictures match. Everything drawn is sized from size, which setSize changes.
 */
#include "lens.h"

#include <QDebug>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace {
const int kPenWidth = 10;
}

lens::lens() = default;

lens::~lens() = default;

QRectF lens::boundingRect() const
{
    // The transparent square (size - 50) and the circle (5, 5, size - 56)
    // drawn with a 10-pixel pen both end at size - 46.
    const qreal extent = std::max(0, size - 46);
    return QRectF(0, 0, extent, extent);
}

void lens::setSize(int newsize)
{
    // Must come before size changes, so that the scene's index still holds the old boundingRect
    // when it is told of the change.
    prepareGeometryChange();
    size = newsize;
}

void lens::setImage(const QImage &image)
{
    const QPixmap converted = QPixmap::fromImage(image);
    Q_UNUSED(converted)
}

void lens::drawLens(QPainter *painter) const
{
    // With the default size of 300 the square is 250 wide; a side of 0 or less is skipped.
    const int side = size - 50;
    if (side > 0) {
        QPixmap clear(side, side);
        clear.fill(Qt::transparent);
        painter->drawPixmap(0, 0, clear);
    }
    QPen pen(QBrush(Qt::white), kPenWidth, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::transparent);
    // For size 300 the circle spans 5 to 249, and half the 10-pixel pen carries it to 254.
    painter->drawEllipse(QRectF(5, 5, size - 56, size - 56));
}

void lens::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    qDebug() << "Lens loading here";
    drawLens(painter);
}

QPixmap lens::makeLensPixmap() const
{
    // At least 1, so the pixmap is never empty when size is 46 or less. Antialiasing is set here
    // only.
    const int extent = std::max(1, size - 46);
    QPixmap result(extent, extent);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    drawLens(&painter);
    return result;
}
