#pragma once

#include <QGraphicsItem>
#include <QGraphicsRectItem>
#include <QList>
#include <QRectF>

// Eight drag handles around a parent item. Dragging a handle changes the
// grip's rectangle and hands it to the resizer, which resizes the parent.
class SizeGripItem : public QGraphicsItem
{
public:
    // Receives the new rectangle of the parent item (in the parent's coordinates).
    class Resizer
    {
    public:
        virtual ~Resizer() = default;
        virtual void operator()(QGraphicsItem *item, const QRectF &rect) = 0;
    };

    enum Position {
        Top = 0x1,
        Bottom = 0x2,
        Left = 0x4,
        TopLeft = Top | Left,
        BottomLeft = Bottom | Left,
        Right = 0x8,
        TopRight = Top | Right,
        BottomRight = Bottom | Right
    };

    class HandleItem : public QGraphicsRectItem
    {
    public:
        HandleItem(int positionFlags, SizeGripItem *parent);
        int handleFlags() const { return positionFlags; }
        // Keeps a proposed position on the handle's axis and inside the grip's rectangle.
        QPointF constrainPosition(const QPointF &position) const;

    protected:
        QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

    private:
        int positionFlags;
        SizeGripItem *grip;
    };

    // Takes ownership of the resizer (may be null).
    explicit SizeGripItem(Resizer *resizer = nullptr, QGraphicsItem *parent = nullptr);
    ~SizeGripItem() override;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    QRectF rect() const { return rect_; }
    const QList<HandleItem *> &handles() const { return handleItems; }

    void setTopLeftCorner(const QPointF &pos);
    void setTopRightCorner(const QPointF &pos);
    void setBottomLeftCorner(const QPointF &pos);
    void setBottomRightCorner(const QPointF &pos);
    void setTopEdge(qreal y);
    void setBottomEdge(qreal y);
    void setLeftEdge(qreal x);
    void setRightEdge(qreal x);
    // Hands the current rectangle to the resizer and puts the handles in place.
    void applyRect();
    void placeHandles();

private:
    void handleMoved(int flags, const QPointF &pos);
    void resizeParentItem();

    QRectF rect_;
    QList<HandleItem *> handleItems;
    Resizer *resizer;
};
