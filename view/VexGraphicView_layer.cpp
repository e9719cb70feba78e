// The kept picture of the settled scene. Items that no longer change (the
// image, the markers, the burns fired a while ago) move, bottom of the stack
// first, under one container item that sits below every other item, in runs
// of a few hundred (see settleditems.h). Painting stacks items from the
// bottom up, so the container's subtree painted once, with the background,
// onto an opaque picture is, pixel for pixel, what painting it again would
// give. While the picture serves, the container reports a bounding rectangle
// outside the paint and lets Qt know that its children paint only inside it,
// so Qt walks neither the container nor its thousands of children: a frame
// costs what still moves, not what the scene holds. The picture is made
// during a paint of the whole viewport, so that a scroll, which paints
// strips, does not pay for it. Burns fired since join it a few at a time,
// between paints: the picture is painted again only where they lie, so that
// neither a shot nor the picture's upkeep costs more with more burns.
#include "VexGraphicView.h"

#include "customLaser.h"
#include "settleditems.h"
#include "trackeditem.h"

#include <QBackingStore>
#include <QGraphicsEffect>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTimer>

#include <cmath>
#include <vector>

namespace {

// Placed items painted with the moving ones before they join the kept
// picture, and the most that wait when they could not join last time.
constexpr quint64 joinAfter = 16;
constexpr quint64 joinRetryMost = 256;
// From this many items settling at once, the scene's index is made afresh
// rather than kept up item by item (see settleItems); a few burns fired
// since the last paint keep it as it is.
constexpr std::size_t settleUnindexedFrom = 256;

// What is looked at, on every use, of a kept item that does not report all
// its changes itself: the pixmap items, markers and drawings (a drawing or
// the disc may be dragged without telling).
struct Watched
{
    const QGraphicsItem *item = nullptr;
    QPointF pos;
    QRectF bounds;
    QTransform transform;
    qint64 pixmapKey = 0;
    double opacity = 1;
    bool visible = true;
    bool selected = false;

    static Watched of(const QGraphicsItem *item)
    {
        Watched w;
        w.item = item;
        w.pos = item->pos();
        w.bounds = item->boundingRect();
        w.transform = item->transform();
        if (const auto *pixmap = qgraphicsitem_cast<const QGraphicsPixmapItem *>(item))
            w.pixmapKey = pixmap->pixmap().cacheKey();
        w.opacity = item->opacity();
        w.visible = item->isVisible();
        w.selected = item->isSelected();
        return w;
    }

    bool operator==(const Watched &o) const
    {
        return item == o.item && pos == o.pos && bounds == o.bounds && transform == o.transform
               && pixmapKey == o.pixmapKey && opacity == o.opacity && visible == o.visible && selected == o.selected;
    }
};

// The kept items that may change without telling (all but the burns), from
// the item down.
void watchFrom(std::vector<Watched> &watched, const QGraphicsItem *item)
{
    if (dynamic_cast<const customLaser *>(item))
        return;
    if (!VexGraphicView::isSettledContainer(item))
        watched.push_back(Watched::of(item));
    for (const QGraphicsItem *child : item->childItems())
        watchFrom(watched, child);
}

// What the viewport paints beneath the scene's background, which shows
// through where the background's edge covers a pixel only in part.
QColor beneathScene(const QWidget *viewport)
{
    return viewport->autoFillBackground() ? viewport->palette().brush(viewport->backgroundRole()).color()
                                          : QColor(Qt::black);
}

// The area an item covers, in scene coordinates: its bounding rectangle and
// its children's.
QRectF coveredArea(const QGraphicsItem *item)
{
    return item->mapRectToScene(item->boundingRect() | item->childrenBoundingRect());
}

} // namespace

struct VexGraphicView::BurnLayer
{
    QImage picture;
    QTransform transform;
    QSize size;
    QBrush background;
    QPainter::RenderHints hints;
    std::vector<Watched> watched;
    // Items filed up to this order could join when the picture was made.
    quint64 order = 0;
    // A kept item changed, joined or left since the picture was made.
    bool stale = false;
    // The picture is still to be painted, in the paint under way.
    bool pending = true;
    // Paints that used it.
    int uses = 0;
};

void VexGraphicView::setBurnLayerEnabled(bool on)
{
    burnlayeron = on;
    delete burnlayer;
    burnlayer = nullptr;
    if (viewport())
        viewport()->update();
}

const QGraphicsItem *VexGraphicView::settledContainer() const
{
    return settled;
}

bool VexGraphicView::isSettledContainer(const QGraphicsItem *item)
{
    return dynamic_cast<const SettledItems *>(item) != nullptr;
}

SettledItems *VexGraphicView::runOf(const QGraphicsItem *item) const
{
    QGraphicsItem *parent = item->parentItem();
    if (!settled || !parent || parent->parentItem() != settled)
        return nullptr;
    return static_cast<SettledItems *>(parent);
}

qreal VexGraphicView::settledMargin() const
{
    // A burn's blur spreads a few device pixels beyond it (2.5 times its
    // radius), whatever the zoom; 16 leaves room for every effect the view
    // gives.
    const QTransform t = viewportTransform();
    const qreal scale = qMin(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
    return scale > 0 ? 16 / scale : 16;
}

SettledItems *VexGraphicView::newRun()
{
    auto *run = new SettledItems(0);
    run->setMargin(settledMargin());
    run->onChildren = [this](QGraphicsItem *child, bool joined) { settledChildrenChanged(child, joined); };
    // Runs share one z value, so each new one stacks above the ones before.
    run->setParentItem(settled);
    settledruns.push_back(run);
    return run;
}

void VexGraphicView::moveIntoRun(QGraphicsItem *item, SettledItems *run)
{
    item->setParentItem(run);
    if (!run->interactive && SettledItems::takesPointer(item))
        run->interactive = true;
    // Burns never change shape once placed; other items may (a new
    // picture in the image item), and are few.
    if (!dynamic_cast<customLaser *>(item))
        settledother.insert(item);
    run->lowZ = qMin(run->lowZ, item->zValue());
    run->topZ = qMax(run->topZ, item->zValue());
    settled->topZ = qMax(settled->topZ, item->zValue());
    run->include(coveredArea(item));
}

void VexGraphicView::addToScene(QGraphicsItem *item)
{
    scene->addItem(item);
    if (!settled || item->parentItem() || item->zValue() >= settled->topZ || settledruns.empty())
        return;
    // Stacked below a settled item, it goes among the settled items, where
    // its z value places it: after every settled item of a z value up to
    // its own, in the run that holds the last of them; the picture waits
    // until it settles too.
    SettledItems *run = settledruns.front();
    for (auto it = settledruns.rbegin(); it != settledruns.rend(); ++it) {
        if ((*it)->lowZ <= item->zValue()) {
            run = *it;
            break;
        }
    }
    movingsettled = true;
    moveIntoRun(item, run);
    movingsettled = false;
    settledlive.insert(item);
    burnLayerStale();
}

void VexGraphicView::burnLayerStale()
{
    if (burnlayer)
        burnlayer->stale = true;
}

void VexGraphicView::burnLayerItemChanged(const QGraphicsItem *item)
{
    if (movingsettled)
        return;
    SettledItems *run = runOf(item);
    if (!run)
        return;
    burnLayerStale();
    run->include(coveredArea(item));
}

void VexGraphicView::settledChildrenChanged(QGraphicsItem *child, bool joined)
{
    if (!joined) {
        settledlive.remove(child);
        settledother.remove(child);
    }
    if (!movingsettled)
        burnLayerStale();
}

bool VexGraphicView::frozenCandidate(const QGraphicsItem *item) const
{
    // Only items whose deletion the view learns of may be kept: the image,
    // the retina boundary, and the tagged items; never the moving ones (the
    // lens is cut afresh at every move).
    if ((item->parentItem() && !runOf(item)) || item == lensitem || isSettledContainer(item))
        return false;
    if (item == imageitem || item == lensimageitem)
        return true;
    const auto it = taggeditems.constFind(item);
    if (it == taggeditems.constEnd() || it->order > paintedorder)
        return false;
    return !isAimingBeam(item) && item != currentpath;
}

bool VexGraphicView::burnLayerCurrent() const
{
    const BurnLayer &l = *burnlayer;
    if (l.stale || l.transform != viewportTransform() || l.size != viewport()->size()
        || l.background != scene->backgroundBrush() || l.hints != renderHints())
        return false;
    for (const Watched &w : l.watched)
        if (!(Watched::of(w.item) == w) || w.item->scene() != scene)
            return false;
    return true;
}

std::vector<QGraphicsItem *> VexGraphicView::settleItems()
{
    if (!settled) {
        settled = new SettledItems;
        scene->addItem(settled);
    }
    // The scene's own stacking order, bottom first: the settled items are
    // at its start; the items above join while they are settled, up to the
    // first that may still move. Each is above every settled item, so it
    // goes to the end of the last run.
    const QList<QGraphicsItem *> all = scene->items(Qt::AscendingOrder);
    std::vector<QGraphicsItem *> moved;
    for (QGraphicsItem *item : all) {
        if (item == settled || item->parentItem())
            continue;
        if (!frozenCandidate(item))
            break;
        moved.push_back(item);
    }
    // Qt takes an item out of the scene's index as it moves under the
    // container, walking every item indexed where it lies: thousands stacked
    // at one point (stored burns reopened) would cost the square of their
    // number. Many move with the scene unindexed; a new index is made once,
    // at the end.
    const QGraphicsScene::ItemIndexMethod indexing = scene->itemIndexMethod();
    const bool unindexed = moved.size() >= settleUnindexedFrom && indexing == QGraphicsScene::BspTreeIndex;
    const int depth = unindexed ? scene->bspTreeDepth() : 0;
    if (unindexed)
        scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    movingsettled = true;
    SettledItems *run = settledruns.empty() ? nullptr : settledruns.back();
    for (QGraphicsItem *item : moved) {
        if (!run || run->count >= SettledItems::runSize)
            run = newRun();
        moveIntoRun(item, run);
    }
    movingsettled = false;
    if (unindexed) {
        scene->setItemIndexMethod(indexing);
        // The new index keeps the depth the old one had: left to itself it
        // would size its tree for every item in the scene, though the
        // settled ones are never filed in it.
        if (depth > 0)
            scene->setBspTreeDepth(depth);
        // It learns the scene's rectangle only when that changes, and till
        // then files every item in one place, so that each look-up walks
        // them all: it is told the rectangle, which stays as it is.
        emit scene->sceneRectChanged(scene->sceneRect());
        // Filed now rather than at the next look-up, which a shot or a
        // pointer move would wait for.
        scene->items(QRectF(-1e9, -1e9, 1, 1));
    }
    return moved;
}

void VexGraphicView::buildBurnLayer(QPainter *painter)
{
    BurnLayer &l = *burnlayer;
    l.transform = viewportTransform();
    l.size = viewport()->size();
    l.background = scene->backgroundBrush();
    l.hints = renderHints();

    // The same pixel format as the device painted on, where it is an image.
    QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    if (QPaintDevice *device = painter->paintEngine() ? painter->paintEngine()->paintDevice() : nullptr)
        if (device->devType() == QInternal::Image)
            format = static_cast<QImage *>(device)->format();
    const qreal ratio = viewport()->devicePixelRatioF();
    l.picture = QImage(l.size * ratio, format);
    l.picture.setDevicePixelRatio(ratio);
    l.picture.fill(beneathScene(viewport()));

    settled->standBack();
    QPainter p(&l.picture);
    p.setRenderHints(painter->renderHints());
    p.setWorldTransform(painter->worldTransform());
    p.save();
    QGraphicsView::drawBackground(&p, mapToScene(viewport()->rect()).boundingRect());
    p.restore();
    QGraphicsItem *items[] = {settled};
    QStyleOptionGraphicsItem option;
    QGraphicsView::drawItems(&p, 1, items, &option);
    p.end();
    settled->standAside(keptaside);

    for (const QGraphicsItem *child : settled->childItems())
        watchFrom(l.watched, child);
    l.pending = false;
    ++burnlayerbuilds;
}

void VexGraphicView::joinWaitingItems()
{
    joinqueued = false;
    if (!burnlayer || burnlayer->pending || !scene || !settled || !settledlive.isEmpty() || !burnLayerCurrent())
        return;
    const std::vector<QGraphicsItem *> joined = settleItems();
    if (joined.empty()) {
        // Something that still moves lies beneath them (the aiming beam,
        // while the laser is ready): asked again only after twice as many,
        // or once something leaves the scene.
        joinretry = qMin<quint64>(2 * (paintedorder - burnlayer->order), joinRetryMost);
        return;
    }
    burnlayer->order = paintedorder;
    joinretry = 0;
    // Where they lie on the viewport, with room for their blur and for the
    // rounding the view allows items when it looks for what to paint; many
    // (stored burns loaded at once) are taken together in one rectangle.
    const qreal margin = settledMargin();
    QRegion area;
    QRect all;
    for (const QGraphicsItem *item : joined) {
        const QRect r = mapFromScene(coveredArea(item).adjusted(-margin, -margin, margin, margin))
                            .boundingRect()
                            .adjusted(-2, -2, 2, 2);
        all |= r;
        if (joined.size() <= joinAfter * 4)
            area += r;
    }
    if (joined.size() > joinAfter * 4)
        area = all;
    area &= viewport()->rect();
    BurnLayer &l = *burnlayer;
    if (!area.isEmpty()) {
        // There the picture is made again, as a build makes it: what lies
        // beneath the scene, then the background and every settled item
        // found there, bottom first. The view paints its own area through
        // its usual paint, which then draws the container alone.
        {
            QPainter p(&l.picture);
            p.setClipRegion(area);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(viewport()->rect(), beneathScene(viewport()));
        }
        const bool indirect = optimizationFlags() & IndirectPainting;
        setOptimizationFlag(IndirectPainting, true);
        joiningkept = true;
        // The region's corner is rendered at the offset given.
        viewport()->render(&l.picture, area.boundingRect().topLeft(), area, {});
        joiningkept = false;
        setOptimizationFlag(IndirectPainting, indirect);
    }
    for (const QGraphicsItem *item : joined)
        watchFrom(l.watched, item);
    ++burnlayerjoins;
}

void VexGraphicView::drawItems(QPainter *painter, int numItems, QGraphicsItem *items[],
                               const QStyleOptionGraphicsItem options[])
{
    if (!joiningkept) {
        QGraphicsView::drawItems(painter, numItems, items, options);
        return;
    }
    QGraphicsItem *only[] = {settled};
    QStyleOptionGraphicsItem option;
    QGraphicsView::drawItems(painter, 1, only, &option);
}

void VexGraphicView::drawForeground(QPainter *painter, const QRectF &rect)
{
    // The kept picture holds what lies under the items, never over them.
    if (!joiningkept)
        QGraphicsView::drawForeground(painter, rect);
}

bool VexGraphicView::prepareKeptPaint(const QRegion &region)
{
    const bool whole = (QRegion(viewport()->rect()) - region).isEmpty();
    // Items placed among the settled ones while they may still change (a
    // planned burn under the burns, the lens, a drawing under way) are
    // painted with all the others until they settle.
    bool liveInside = false;
    for (auto it = settledlive.begin(); it != settledlive.end();) {
        if (frozenCandidate(*it)) {
            it = settledlive.erase(it);
        } else {
            liveInside = true;
            ++it;
        }
    }
    const bool usable = !liveInside && burnlayer && burnLayerCurrent();
    const quint64 waiting = burnlayer ? paintedorder - burnlayer->order : paintedorder;
    // Items placed since the picture was made (burns fired, stored burns
    // loaded) are painted with the moving ones until they join it (see
    // paintEvent).
    if (usable)
        return true;
    if (whole && !liveInside) {
        settleItems();
        delete burnlayer;
        burnlayer = nullptr;
        // Nothing to keep: no paint of the whole viewport is asked for until
        // the tagged items change.
        burnlayerrefused = settledruns.empty();
        if (burnlayerrefused)
            return false;
        burnlayer = new BurnLayer;
        burnlayer->order = paintedorder;
        return true;
    }
    // A paint of a part: the settled items are painted as they are, and a
    // paint of the whole viewport is asked for to keep them again.
    if (!liveInside) {
        if (burnlayer && burnlayer->uses < 8)
            burnlayerpause = 32;
        if (burnlayerpause > 0)
            --burnlayerpause;
        else if (!burnlayerrefused && (burnlayer || waiting >= 256))
            viewport()->update();
    }
    delete burnlayer;
    burnlayer = nullptr;
    return false;
}

void VexGraphicView::paintEvent(QPaintEvent *event)
{
    if (joiningkept) {
        QGraphicsView::paintEvent(event);
        return;
    }
    // The runs cover their items before anything is painted: a new zoom
    // changes how far the blur of a settled burn reaches in the scene, and
    // an item other than a burn may have moved or grown without telling.
    if (!settledruns.empty()) {
        const qreal m = settledMargin();
        for (SettledItems *run : settledruns)
            run->setMargin(m);
        for (QGraphicsItem *item : qAsConst(settledother))
            if (SettledItems *run = runOf(item))
                run->include(coveredArea(item));
    }
    keptpaint = burnlayeron && scene && prepareKeptPaint(event->region());
    if (keptpaint) {
        ++burnlayeruses;
        ++burnlayer->uses;
        // Rectangles waiting to be indexed are indexed now, while the
        // container still reports its own.
        scene->items(QRectF(-1e9, -1e9, 1, 1));
        // Where no part of the viewport is.
        const QPointF away = mapToScene(QPoint(-100, -100));
        keptaside = QRectF(away, QSizeF(0, 0));
        settled->standAside(keptaside);
    }
    QGraphicsView::paintEvent(event);
    if (keptpaint)
        settled->standBack();
    paintedorder = tagorder;
    // Once a few items placed since the picture was made have been shown,
    // they join it, when this paint is done.
    if (keptpaint && paintedorder - burnlayer->order >= qMax(joinAfter, joinretry) && !joinqueued) {
        joinqueued = true;
        QTimer::singleShot(0, this, [this] { joinWaitingItems(); });
    }
    keptpaint = false;
}

void VexGraphicView::drawBackground(QPainter *painter, const QRectF &rect)
{
    // Only the view's own paints: render() hands other painters and transforms.
    if (!keptpaint || painter->device() != viewport()) {
        QGraphicsView::drawBackground(painter, rect);
        return;
    }
    if (burnlayer->pending)
        buildBurnLayer(painter);
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->setOpacity(1);
    painter->drawImage(QPoint(0, 0), burnlayer->picture);
    painter->restore();
}
