#pragma once

#include <QGraphicsItem>
#include <QPainterPath>
#include <QRectF>

#include <functional>
#include <limits>

// The container of the settled items, and each of its runs. The container
// lies below every other item and holds runs of at most runSize items, each
// run wholly above the one before, as the items stood in the scene; inside a
// run the items keep their own z values and their order. A run reports the
// area its items cover, so that a hit test or a paint of a small area walks
// only the runs there, not every settled item.
class SettledItems : public QGraphicsItem
{
public:
    static constexpr int runSize = 256;

    explicit SettledItems(qreal z = std::numeric_limits<qreal>::lowest())
    {
        setFlag(ItemContainsChildrenInShape);
        setZValue(z);
    }
    ~SettledItems() override { onChildren = {}; }

    QRectF boundingRect() const override { return aside ? asideRect : area; }
    // A run of items that take no pointer events (fired burns) has no shape,
    // so that the items under the pointer, which Qt looks up on every move
    // while the aiming beam takes hover events, are found without walking
    // them; queries by bounding rectangle still reach them.
    QPainterPath shape() const override
    {
        return interactive || !parentItem() ? QGraphicsItem::shape() : QPainterPath();
    }
    void paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *) override {}

    // Whether an item can take pointer events: flags, hover, a cursor, a
    // tool tip or children (a drawing's size grips).
    static bool takesPointer(const QGraphicsItem *item)
    {
        const GraphicsItemFlags pointer = ItemIsMovable | ItemIsSelectable | ItemIsFocusable;
        return (item->flags() & pointer) || item->acceptHoverEvents() || item->acceptTouchEvents()
               || item->hasCursor() || !item->toolTip().isEmpty() || !item->childItems().isEmpty();
    }
    // Some item of the run takes pointer events (kept once set: the view
    // sets an item's flags as it makes it).
    bool interactive = false;

    // Covers the rectangle (scene coordinates; the container and its runs
    // stay at the origin), and so does the container of this run.
    void include(const QRectF &rect)
    {
        if (rect.isEmpty() || tight.contains(rect))
            return;
        tight = tight.isEmpty() ? rect : tight.united(rect);
        setArea();
    }
    // Room around the items for what their effects paint beyond them.
    void setMargin(qreal m)
    {
        if (m == margin)
            return;
        margin = m;
        setArea();
    }

    // For the paint under way only: the container is where no paint reaches.
    // No geometry change is announced, since the index must keep its real
    // rectangle; the paint begins and ends with the index up to date.
    void standAside(const QRectF &rect)
    {
        aside = true;
        asideRect = rect;
    }
    void standBack() { aside = false; }

    // The lowest and highest z value an item of this run had.
    qreal lowZ = std::numeric_limits<qreal>::max();
    qreal topZ = std::numeric_limits<qreal>::lowest();
    int count = 0;
    // Called as an item joins (true) or leaves (false) a run.
    std::function<void(QGraphicsItem *, bool)> onChildren;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override
    {
        if (change == ItemChildAddedChange || change == ItemChildRemovedChange) {
            count += change == ItemChildAddedChange ? 1 : -1;
            if (onChildren)
                onChildren(value.value<QGraphicsItem *>(), change == ItemChildAddedChange);
        }
        return QGraphicsItem::itemChange(change, value);
    }

private:
    void setArea()
    {
        const QRectF wanted = tight.adjusted(-margin, -margin, margin, margin);
        if (wanted == area)
            return;
        prepareGeometryChange();
        area = wanted;
        if (auto *outer = dynamic_cast<SettledItems *>(parentItem()))
            outer->include(area);
    }

    QRectF tight;
    qreal margin = 0;
    QRectF area;
    QRectF asideRect;
    bool aside = false;
};
