#pragma once

#include <QGraphicsItem>
#include <QLinearGradient>

// Common ground of the slit lamp, the indentor and the ROP lens rectangle:
// a white rectangle of a given size whose opacity is an alpha value 0..255.
class TranslucentRectItem : public QGraphicsItem
{
public:
    TranslucentRectItem();
    ~TranslucentRectItem() override;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // "opacity", "width" or "height" (case-sensitive); any other name is ignored.
    void setValue(const QString &name, qreal value);

    qreal opacityValue() const { return opacity; }
    qreal widthValue() const { return width; }
    qreal heightValue() const { return height; }

protected:
    qreal opacity = 150;
    qreal width = 0;
    qreal height = 0;
    QLinearGradient gradient; // kept for shaded variants; the flat fill does not use it
};
