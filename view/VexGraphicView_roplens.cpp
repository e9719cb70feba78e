/*
 * Builds and drives a lens view, which is an elliptic cut-out of the image laid over a faint
 * boundary overlay at the scene centre. setROPLens applies the magnification and mirroring, and
 * for isrop it creates both pixmap items and enters mode 1. setLensMode switches among modes.
 * Modes 1 and 2 show the lens over a hidden main image. Modes 0 and 3 move the view onto
 * lensscene. cutLens masks a lens-sized piece of workingimage or outputimage with an ellipse.
 * Stopping undoes only what starting recorded in lensviewstarted and lensviewmirrored.
 */
#include "VexGraphicView.h"
#include "appsettings.h"

#include "ropLens.h"
#include "trackeditem.h"

#include <QCoreApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
// Only the exact text "1" turns the boundary on; any other value leaves the overlay transparent.
bool showRetinaBoundary()
{
    return appsettings::text("showRetinaBoundary") == QLatin1String("1");
}
} // namespace

void VexGraphicView::createRetinaBoundary()
{
    // The overlay is centred on the scene: a 1000x800 scene with a 600x400 field puts its top-left
    // at (200,200).
    const QPoint centre(int(scene->width()) / 2, int(scene->height()) / 2);
    const QPoint topLeft = centre - QPoint(sourcefieldwidth / 2, fieldheight / 2);
    // qMax keeps the pixmap at least 1x1 for a zero field, so the overlay item is made in every
    // case.
    QPixmap overlay(qMax(sourcefieldwidth, 1), qMax(fieldheight, 1));
    overlay.fill(Qt::transparent);
    if (showRetinaBoundary()) {
        QPainter p(&overlay);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QBrush(Qt::white), 5, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
        // The ellipse is inset by 5 px so the 5 px pen is not clipped at the pixmap edge.
        p.drawEllipse(QRect(QPoint(5, 5), QPoint(overlay.width() - 6, overlay.height() - 6)));
    }
    lensimageitem = new QGraphicsPixmapItem(overlay);
    lensimageitem->setFlags(QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsFocusable);
    addToScene(lensimageitem);
    lensimageitem->setPos(topLeft);
    lensimageitem->setOpacity(0.3);
}

void VexGraphicView::removeLensItems()
{
    // A new lens replaces the old one instead of leaving a stale cut-out behind.
    if (lensitem) {
        // Each item is discarded only while it is still in a scene, but its pointer is nulled in
        // every case, so later calls see no lens.
        if (lensitem->scene())
            discard(lensitem);
        lensitem = nullptr;
    }
    if (lensimageitem) {
        if (lensimageitem->scene())
            discard(lensimageitem);
        lensimageitem = nullptr;
    }
}

// Any non-zero on starts the lens view and zero stops it; calibration length is recalculated
// either way.
void VexGraphicView::setROPLens(int on)
{
    calculateCalibrationLength();
    if (on == 0) {
        // Only what starting did is undone: a laser change without a lens
        // view, or after one already stopped, leaves the picture as it is.
        if (!lensviewstarted)
            return;
        // Stopping restores zoom 1 and flips back only if the matching start flipped.
        setZoom(1);
        if (lensviewmirrored)
            mirrorBoth();
        lensviewstarted = false;
        lensviewmirrored = false;
        return;
    }
    // A magnification of 0 is treated as 1, so the scale never collapses to nothing.
    setZoom(ropmagnification == 0 ? 1 : ropmagnification);
    lensviewstarted = true;
    // Each start toggles lensviewmirrored together with the flip, so the matching stop knows
    // whether to flip back.
    if (lensid != 13 && !ignorecalibration) {
        mirrorBoth();
        lensviewmirrored = !lensviewmirrored;
    }
    // Without isrop only zoom and mirroring change; no lens items are created.
    if (!isrop)
        return;

    interactionmode = 11;
    lensviewmode = 0;
    // The lens is square, sized from the source field width.
    lenswidth = lensheight = ropLens::sizeForField(sourcefieldwidth);
    lenscentre = scene->sceneRect().center();
    createLensPixmap();
    setLensMode(0, 0, 1);
    lensstate = 1;
    roplensON = true;
}

void VexGraphicView::createLensPixmap()
{
    // Old items go first, so a second overlay or lens never piles up.
    removeLensItems();
    createRetinaBoundary();
    // The lens starts with the whole working image; cutLens later replaces it with the elliptic
    // cut.
    lensitem = new TrackedItem<QGraphicsPixmapItem>(QPixmap::fromImage(workingimage));
    tagItem(lensitem, QStringLiteral("clipped"));
    lensitem->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsFocusable);
    lensitem->setZValue(801);
    addToScene(lensitem);
}

// Mode 1 starts the lens, mode 2 shows it again, and modes 0 and 3 switch to lensscene; other
// modes only store lensmode, and x and y are never read.
void VexGraphicView::setLensMode(double x, double y, int mode)
{
    lensmode = mode;
    switch (mode) {
    case 1:
        lensstate = 1;
        lensviewmode = 1;
        if (imageitem)
            imageitem->setOpacity(0);
        if (lensimageitem)
            lensimageitem->setOpacity(0.3);
        if (lensitem)
            lensitem->setOpacity(1);
        // The first cut is always at the scene centre, whatever x and y are.
        drawLensImage(scene->sceneRect().center().x(), scene->sceneRect().center().y());
        setViewCursor(5);
        break;
    case 2:
        if (imageitem)
            imageitem->setOpacity(0);
        // The overlay is restored only when it is fully hidden, which keeps any other opacity it
        // was given.
        if (lensimageitem && lensimageitem->opacity() == 0)
            lensimageitem->setOpacity(0.3);
        if (lensitem)
            lensitem->setOpacity(1);
        lensviewmode = 1;
        lensdropped = false;
        setViewCursor(5);
        break;
    case 0:
    case 3: {
        // Without a lensscene, modes 0 and 3 change nothing beyond lensmode.
        if (!lensscene)
            break;
        QImage shown;
        if (mode == 0) {
            roplensON = false;
            if (mirrored)
                clearMirrored();
            // For example, an imagewidth of 1200 at magnification 3 gives a 400 px wide copy; the
            // max keeps the width at least 1.
            const double mag = ropmagnification == 0 ? 1 : ropmagnification;
            const int w = std::max(1, int(imagewidth / mag));
            shown = workingimage.scaledToWidth(w, Qt::SmoothTransformation);
        } else {
            shown = QImage(sourceimage.size(), QImage::Format_ARGB32_Premultiplied);
            shown.fill(Qt::transparent);
            QPainter p(&shown);
            // The whole scene, lens and overlay included, is drawn stretched to the size of
            // sourceimage.
            scene->render(&p, QRectF(shown.rect()), scene->sceneRect());
            p.end();
            setZoom(1);
            if (mirrored)
                clearMirrored();
        }
        // The pixmap item is created once and reused on later switches.
        if (!lenssceneitem) {
            lenssceneitem = new QGraphicsPixmapItem;
            lensscene->addItem(lenssceneitem);
        }
        lenssceneitem->setPixmap(QPixmap::fromImage(shown));
        const QRectF area = sourceimage.rect();
        lensscene->setSceneRect(area);
        // The picture is centred in the sourceimage area: a 400 px picture in a 1200 px area lands
        // at x = 600 - 200 = 400.
        lenssceneitem->setPos(area.center() - QPointF(shown.width() / 2.0, shown.height() / 2.0));
        setScene(lensscene);
        lensstate = 2;
        setViewCursor(0);
        Q_UNUSED(x)
        Q_UNUSED(y)
        break;
    }
    default:
        break;
    }
}

void VexGraphicView::cutLens(const QImage &picture, double x, double y)
{
    // Without a lens item, a picture or a positive lens size, the previous pixmap stays.
    if (!lensitem || picture.isNull() || lenswidth <= 0 || lensheight <= 0)
        return;
    const int w = int(lenswidth);
    const int h = int(lensheight);
    const int x0 = int(std::trunc(x - lenswidth / 2));
    const int y0 = int(std::trunc(y - lensheight / 2));
    // A corner left of or above the image starts the cut at 0, widens it by the overhang and
    // shifts the mask back. For x0 = -30 and w = 100, this gives cutx 0, cutw 130 and maskx -30,
    // so the ellipse still spans -30..70.
    const int cutx = x0 > 0 ? x0 : 0;
    const int cutw = x0 > 0 ? w : w - x0;
    const int maskx = x0 > 0 ? 0 : x0;
    const int cuty = y0 > 0 ? y0 : 0;
    const int cuth = y0 > 0 ? h : h - y0;
    const int masky = y0 > 0 ? 0 : y0;

    QImage cut(cutw, cuth, QImage::Format_ARGB32_Premultiplied);
    cut.fill(Qt::transparent);
    {
        QPainter p(&cut);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Radii equal to the full width and height turn the rounded rectangle into a w x h
        // ellipse.
        p.drawRoundedRect(QRectF(maskx, masky, w, h), w, h, Qt::AbsoluteSize);
        // Only the ellipse keeps the picture.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.drawImage(QPoint(0, 0), picture.copy(cutx, cuty, cutw, cuth));
    }
    lensitem->setPixmap(QPixmap::fromImage(cut));
    // The item sits at the clamped corner, matching where the picture was copied from.
    lensitem->setPos(std::max(x0, 0), std::max(y0, 0));
}

void VexGraphicView::drawLensImage(double x, double y)
{
    // This path cuts from workingimage, while redrawLens cuts from outputimage.
    roplensON = true;
    cutLens(workingimage, x, y);
}

void VexGraphicView::redrawLens(double x, double y)
{
    if (!lensitem)
        return;
    cutLens(outputimage, x, y);
    // The main image is hidden only when the boundary setting is off.
    if (!showRetinaBoundary() && imageitem)
        imageitem->setOpacity(0);
}

// The view returns to mode 2 at the stored lens centre; the bool argument is ignored.
void VexGraphicView::reapplyROPLens(bool)
{
    interactionmode = 11;
    setLensMode(lenscentre.x(), lenscentre.y(), 2);
    setViewCursor(5);
}
