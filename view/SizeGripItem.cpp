/*
 * Lets the user resize a parent item with eight handle children placed on the corners and edge
 * midpoints of the grip's rectangle. A drag runs from a handle's itemChange, which first clamps
 * the proposed position, to handleMoved, which picks the setter for that handle's flags. Each
 * setter changes rect_ and calls applyRect, which hands the rectangle to the resizer and then lays
 * all handles out again. The grip itself paints nothing; only the handles are seen.
 */
#include "SizeGripItem.h"

#include <QBrush>

#include <algorithm>

// The handle is an 8 by 8 square centred on its position, so that position is the exact corner or
// edge point it stands for.
SizeGripItem::HandleItem::HandleItem(int positionFlags, SizeGripItem *parent)
    : QGraphicsRectItem(-4, -4, 8, 8, parent), positionFlags(positionFlags), grip(parent)
{
    setBrush(QBrush(Qt::lightGray, Qt::SolidPattern));
    setFlag(ItemIsMovable);
    // Without this flag itemChange gets no position changes, and a drag would neither be clamped
    // nor reach the grip.
    setFlag(ItemSendsGeometryChanges);
}

QPointF SizeGripItem::HandleItem::constrainPosition(const QPointF &position) const
{
    QPointF p = position;
    const QRectF r = grip->rect();
    const int flags = positionFlags;
    const bool vertical = flags & (Top | Bottom);
    const bool horizontal = flags & (Left | Right);
    // Edge handles slide along one axis only; corners move freely.
    if (vertical && !horizontal)
        p.setX(pos().x());
    if (horizontal && !vertical)
        p.setY(pos().y());
    // An edge may not pass the opposite edge.
    if (flags & Top)
        p.setY(std::min(p.y(), r.bottom()));
    if (flags & Bottom)
        p.setY(std::max(p.y(), r.top()));
    if (flags & Left)
        p.setX(std::min(p.x(), r.right()));
    // Example for rect (0,0,100,50): a Right handle dragged to (-20,40) is held at (0,25), since
    // the y of its current position is kept and x is raised to the left edge; the rectangle can
    // shrink to zero width but never turn inside out.
    if (flags & Right)
        p.setX(std::max(p.x(), r.left()));
    return p;
}

QVariant SizeGripItem::HandleItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // For ItemPositionChange the returned point replaces the proposed one, so the handle never
    // shows at a clamped-away place; ItemPositionHasChanged then reports the point actually taken.
    if (change == ItemPositionChange)
        return constrainPosition(value.toPointF());
    if (change == ItemPositionHasChanged)
        grip->handleMoved(positionFlags, value.toPointF());
    return QGraphicsRectItem::itemChange(change, value);
}

SizeGripItem::SizeGripItem(Resizer *resizer, QGraphicsItem *parent)
    : QGraphicsItem(parent), resizer(resizer)
{
    if (parentItem())
        rect_ = parentItem()->boundingRect();
    for (int f : {TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left})
        handleItems.append(new HandleItem(f, this));
    placeHandles();
}

SizeGripItem::~SizeGripItem()
{
    // The grip owns the resizer, so it is deleted here; the handles are child items and are
    // deleted with the grip.
    delete resizer;
}

QRectF SizeGripItem::boundingRect() const
{
    return rect_;
}

void SizeGripItem::paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *)
{
}

void SizeGripItem::handleMoved(int flags, const QPointF &pos)
{
    switch (flags) {
    case TopLeft: setTopLeftCorner(pos); break;
    case Top: setTopEdge(pos.y()); break;
    case TopRight: setTopRightCorner(pos); break;
    case Right: setRightEdge(pos.x()); break;
    case BottomRight: setBottomRightCorner(pos); break;
    case Bottom: setBottomEdge(pos.y()); break;
    case BottomLeft: setBottomLeftCorner(pos); break;
    case Left: setLeftEdge(pos.x()); break;
    default: break;
    }
}

void SizeGripItem::setTopLeftCorner(const QPointF &pos)
{
    // prepareGeometryChange must come before rect_ changes, since boundingRect returns rect_ and
    // the scene has to learn of the old bounds first.
    prepareGeometryChange();
    rect_.setTopLeft(pos);
    applyRect();
}

void SizeGripItem::setTopRightCorner(const QPointF &pos)
{
    prepareGeometryChange();
    rect_.setTopRight(pos);
    applyRect();
}

void SizeGripItem::setBottomLeftCorner(const QPointF &pos)
{
    prepareGeometryChange();
    rect_.setBottomLeft(pos);
    applyRect();
}

void SizeGripItem::setBottomRightCorner(const QPointF &pos)
{
    prepareGeometryChange();
    rect_.setBottomRight(pos);
    applyRect();
}

void SizeGripItem::setTopEdge(qreal y)
{
    prepareGeometryChange();
    rect_.setTop(y);
    applyRect();
}

void SizeGripItem::setBottomEdge(qreal y)
{
    prepareGeometryChange();
    rect_.setBottom(y);
    applyRect();
}

void SizeGripItem::setLeftEdge(qreal x)
{
    prepareGeometryChange();
    rect_.setLeft(x);
    applyRect();
}

void SizeGripItem::setRightEdge(qreal x)
{
    prepareGeometryChange();
    rect_.setRight(x);
    applyRect();
}

void SizeGripItem::applyRect()
{
    resizeParentItem();
    placeHandles();
}

void SizeGripItem::resizeParentItem()
{
    if (resizer)
        (*resizer)(parentItem(), rect_);
}

void SizeGripItem::placeHandles()
{
    for (HandleItem *h : qAsConst(handleItems)) {
        // Placing a handle must not feed back into the rectangle.
        h->setFlag(ItemSendsGeometryChanges, false);
        switch (h->handleFlags()) {
        case TopLeft: h->setPos(rect_.topLeft()); break;
        // Edge handles sit at midpoints: for rect (0,0,120,50) the Top handle goes to (60,0) and
        // the Right one to (120,25).
        case Top: h->setPos(rect_.left() + rect_.width() / 2, rect_.top()); break;
        case TopRight: h->setPos(rect_.topRight()); break;
        case Right: h->setPos(rect_.right(), rect_.top() + rect_.height() / 2); break;
        case BottomRight: h->setPos(rect_.bottomRight()); break;
        case Bottom: h->setPos(rect_.left() + rect_.width() / 2, rect_.bottom()); break;
        case BottomLeft: h->setPos(rect_.bottomLeft()); break;
        case Left: h->setPos(rect_.left(), rect_.top() + rect_.height() / 2); break;
        default: break;
        }
        h->setFlag(ItemSendsGeometryChanges, true);
    }
}
