#pragma once

#include <functional>
#include <utility>

#include <QGraphicsItem>

// A scene item that tells its holder when it is deleted, so that lists of
// items kept beside the scene (the view's items by tag) never hold one that
// is gone, and when it changes how it shows (so that a kept picture of it is
// not used). The item types the view tags are made as TrackedItem<T>.
class ItemWatch
{
public:
    virtual ~ItemWatch()
    {
        if (gone)
            gone();
    }
    // Called when the item is deleted (an empty handler is not called).
    void setGoneHandler(std::function<void()> handler) { gone = std::move(handler); }
    // Called after a change of scene, position, transform, visibility,
    // opacity, selection, z value or parent.
    void setChangedHandler(std::function<void()> handler) { changed = std::move(handler); }

    // Whether a change of the item alters what is painted.
    static bool altersPainting(QGraphicsItem::GraphicsItemChange change)
    {
        switch (change) {
        case QGraphicsItem::ItemPositionHasChanged:
        case QGraphicsItem::ItemTransformHasChanged:
        case QGraphicsItem::ItemRotationHasChanged:
        case QGraphicsItem::ItemScaleHasChanged:
        case QGraphicsItem::ItemTransformOriginPointHasChanged:
        case QGraphicsItem::ItemVisibleHasChanged:
        case QGraphicsItem::ItemEnabledHasChanged:
        case QGraphicsItem::ItemSelectedHasChanged:
        case QGraphicsItem::ItemParentHasChanged:
        case QGraphicsItem::ItemZValueHasChanged:
        case QGraphicsItem::ItemOpacityHasChanged:
        case QGraphicsItem::ItemSceneHasChanged:
            return true;
        default:
            return false;
        }
    }

protected:
    void notifyChange(QGraphicsItem::GraphicsItemChange change)
    {
        if (changed && altersPainting(change))
            changed();
    }

private:
    std::function<void()> gone;
    std::function<void()> changed;
};

template <typename Item>
class TrackedItem : public Item, public ItemWatch
{
public:
    using Item::Item;

protected:
    QVariant itemChange(QGraphicsItem::GraphicsItemChange change, const QVariant &value) override
    {
        notifyChange(change);
        return Item::itemChange(change, value);
    }
};
