#pragma once

#include <functional>
#include <utility>

// A scene item that tells its holder when it is deleted, so that lists of
// items kept beside the scene (the view's items by tag) never hold one that
// is gone. The item types the view tags are made as TrackedItem<T>.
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

private:
    std::function<void()> gone;
};

template <typename Item>
class TrackedItem : public Item, public ItemWatch
{
public:
    using Item::Item;
};
