#pragma once

#include <QByteArray>
#include <QGraphicsBlurEffect>
#include <QPixmap>

#include <functional>

// The blur of a burn item. A burn does not change once placed, so its blurred
// picture is kept and drawn again from there: a scene with thousands of burns
// repaints without blurring each one anew. Burns that paint the same (told by
// their appearance) share one picture per zoom, so a zoom change blurs each
// kind of burn once rather than every burn. The kept pictures share one memory
// budget; the least recently drawn are dropped first.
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

    // Bytes that tell everything the item paints; items giving equal bytes
    // share their blurred picture. Without it the picture is the effect's own.
    void setAppearance(std::function<QByteArray()> appearance);

    // The picture this effect last drew from (null when none is kept).
    QPixmap keptPicture() const;

    // Bytes of blurred pictures kept by all burns together.
    static qint64 keptBytes();

protected:
    void draw(QPainter *painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    void dropOwn();

    double overhangx = 0;
    double overhangy = 0;
    std::function<QByteArray()> appearance;
    // Tells this effect's own pictures apart from any other's, even one that
    // later lives at the same address.
    quint64 serial;
    QByteArray keptKey;
};
