#pragma once

#include <QGraphicsItem>
#include <QPixmap>

class QImage;

// Dotted white circle that outlines a contact lens over the image.
class lens : public QGraphicsItem
{
public:
    lens();
    ~lens() override;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    int getSize() const { return size; }
    void setSize(int newsize);

    // Converts the image to a pixmap; the item keeps nothing of it.
    void setImage(const QImage &image);
    // A fresh pixmap with the lens circle drawn as paint() draws it.
    QPixmap makeLensPixmap() const;

    void emptyHelper() {}
    void emptyHelper2() {}
    void emptyResult() {}

private:
    void drawLens(QPainter *painter) const;

    int size = 300;
    qreal offsetx = 0;
    qreal offsety = 0;
    QPixmap pixmap;
};
