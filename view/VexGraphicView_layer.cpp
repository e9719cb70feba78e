// The kept picture of the settled scene. Painting stacks items from the
// bottom up, each over what is below it, so the picture of the bottom of the
// stack (the background, the image and everything up to the first item that
// may still move) painted once onto an opaque picture is, pixel for pixel,
// what painting those items again would give; only the items above are
// painted on every frame. The picture is made during a paint of the whole
// viewport, so that a scroll, which paints strips, does not pay for it.
#include "VexGraphicView.h"

#include "customLaser.h"

#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QSet>
#include <QStyleOptionGraphicsItem>

#include <vector>

namespace {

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

} // namespace

struct VexGraphicView::BurnLayer
{
    QImage picture;
    QTransform transform;
    QSize size;
    QBrush background;
    QPainter::RenderHints hints;
    QSet<const QGraphicsItem *> items;
    std::vector<Watched> watched;
    // A kept item changed since the picture was made.
    bool stale = false;
    // Paints that used it.
    int uses = 0;
};

void VexGraphicView::setBurnLayerEnabled(bool on)
{
    burnlayeron = on;
    delete burnlayer;
    burnlayer = nullptr;
    // The kept picture needs the items of each paint handed over.
    setOptimizationFlag(QGraphicsView::IndirectPainting, on);
    if (viewport())
        viewport()->update();
}

void VexGraphicView::burnLayerItemChanged(const QGraphicsItem *item)
{
    if (burnlayer && !burnlayer->stale && burnlayer->items.contains(item))
        burnlayer->stale = true;
}

bool VexGraphicView::frozenCandidate(const QGraphicsItem *item) const
{
    // Only items whose deletion the view learns of may be kept: the image,
    // the retina boundary, and the tagged items; never the moving ones (the
    // lens is cut afresh at every move).
    if (item->parentItem() || item == lensitem)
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

void VexGraphicView::buildBurnLayer(QPainter *painter, int count, QGraphicsItem *items[],
                                    const QStyleOptionGraphicsItem options[])
{
    delete burnlayer;
    burnlayer = new BurnLayer;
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
    // What the widget paints beneath the scene's background, which shows
    // through where the background's edge covers a pixel only in part.
    const QBrush beneath = viewport()->palette().brush(viewport()->backgroundRole());
    l.picture.fill(viewport()->autoFillBackground() ? beneath.color() : QColor(Qt::black));

    QPainter p(&l.picture);
    p.setRenderHints(painter->renderHints());
    p.setWorldTransform(painter->worldTransform());
    p.save();
    drawBackground(&p, mapToScene(viewport()->rect()).boundingRect());
    p.restore();
    QGraphicsView::drawItems(&p, count, items, options);
    p.end();

    for (int i = 0; i < count; ++i) {
        l.items.insert(items[i]);
        if (!dynamic_cast<const customLaser *>(items[i]))
            l.watched.push_back(Watched::of(items[i]));
    }
    ++burnlayerbuilds;
}

void VexGraphicView::paintEvent(QPaintEvent *event)
{
    paintregion = event->region();
    QGraphicsView::paintEvent(event);
    paintregion = QRegion();
    paintedorder = tagorder;
}

void VexGraphicView::drawItems(QPainter *painter, int numItems, QGraphicsItem *items[],
                               const QStyleOptionGraphicsItem options[])
{
    // Only the view's own paints: render() hands other painters and transforms.
    if (!burnlayeron || paintregion.isEmpty() || painter->device() != viewport()) {
        QGraphicsView::drawItems(painter, numItems, items, options);
        return;
    }
    // The items come bottom first. The kept ones must all lie below the others.
    const bool whole = (QRegion(viewport()->rect()) - paintregion).isEmpty();
    int kept = 0;
    bool usable = burnlayer && burnLayerCurrent();
    if (usable) {
        while (kept < numItems && burnlayer->items.contains(items[kept]))
            ++kept;
        for (int i = kept; i < numItems && usable; ++i)
            usable = !burnlayer->items.contains(items[i]);
    }
    if (usable) {
        // Settled items placed since the picture was made (burns fired, stored
        // burns loaded) join it once they are many: at once while the whole
        // viewport is painted, else with a paint of the whole viewport soon.
        int settled = 0;
        while (kept + settled < numItems && frozenCandidate(items[kept + settled]))
            ++settled;
        if (settled >= 16 && (whole || settled >= 256)) {
            if (whole)
                usable = false;
            else
                viewport()->update();
        }
    }
    if (!usable) {
        kept = 0;
        while (kept < numItems && frozenCandidate(items[kept]))
            ++kept;
        // Made afresh only while the whole viewport is painted; a paint of
        // a part with much to keep asks for one.
        if (whole) {
            burnlayerrefused = kept == 0;
            if (kept > 0) {
                buildBurnLayer(painter, kept, items, options);
                usable = true;
            }
        } else {
            if (burnlayer && burnlayer->uses < 8)
                burnlayerpause = 32;
            if (burnlayerpause > 0)
                --burnlayerpause;
            else if (!burnlayerrefused && (burnlayer || kept >= 256))
                viewport()->update();
        }
        if (!usable) {
            delete burnlayer;
            burnlayer = nullptr;
            QGraphicsView::drawItems(painter, numItems, items, options);
            return;
        }
    }
    ++burnlayeruses;
    ++burnlayer->uses;
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->setOpacity(1);
    painter->drawImage(QPoint(0, 0), burnlayer->picture);
    painter->restore();
    if (kept < numItems)
        QGraphicsView::drawItems(painter, numItems - kept, items + kept, options + kept);
}
