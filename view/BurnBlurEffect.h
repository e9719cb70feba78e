#pragma once

#include <QGraphicsBlurEffect>
#include <QPixmap>

#include <list>

// The blur of a burn item. A burn does not change once placed, so the blurred
// picture is kept for the current zoom and drawn again from there: a scene with
// thousands of burns repaints without blurring each one anew. The kept
// pictures of all burns share one memory budget; the least recently drawn are
// dropped first.
class BurnBlurEffect : public QGraphicsBlurEffect
{
    Q_OBJECT
public:
    explicit BurnBlurEffect(QObject *parent = nullptr);
    ~BurnBlurEffect() override;

    // The part of the item that its spots cover beyond its bounding
    // rectangle is blurred too.
    void setPaintedArea(const QRectF &bounding, const QRectF &painted);
    QRectF boundingRectFor(const QRectF &rect) const override;

    // Bytes of blurred pictures kept by all burns together.
    static qint64 keptBytes();

protected:
    void draw(QPainter *painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    void drop();
    void keep(const QPixmap &picture);

    double overhangx = 0;
    double overhangy = 0;
    QPixmap kept;
    QTransform keptLinear;
    QRectF keptRect;
    QPointF keptOffset;
    bool listed = false;
    std::list<BurnBlurEffect *>::iterator place;
};
