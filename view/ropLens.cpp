/*
 * Redraws an image through a fixed ellipse and works out the lens window size for a fundus field.
 */
#include "ropLens.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

ropLens::ropLens() = default;

ropLens::~ropLens() = default;

void ropLens::drawImageInLens(QImage &image)
{
    if (image.isNull())
        return;
    const QImage source = image.copy(); // never paint an image onto its own pixels
    QPainter painter(&image);
    QPainterPath clip;
    clip.addEllipse(QRectF(QPointF(100, 100), QPointF(300, 300)));
    painter.setClipPath(clip);
    painter.drawImage(0, 0, source);
}

int ropLens::sizeForField(int fieldwidth)
{
    if (fieldwidth <= 0)
        return 0;
    // Divides first: a field of 450 gives 4 * 66 = 264, and a field under 100 gives 0.
    return (fieldwidth / 100) * 66;
}
