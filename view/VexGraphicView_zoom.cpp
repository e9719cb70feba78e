#include "VexGraphicView.h"

#include <QCoreApplication>

#include <QDebug>
#include <QGraphicsScene>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {
// Zoom limits; the factors are sums of steps, so compare with a little slack.
const double maxZoom = 9.0;
const double minZoomToStepOut = 0.11;
// Zooming out never goes below this scale (it would end at 0 or mirror).
const double minScale = 0.1;
const double slack = 1e-9;

QTransform withScales(const QTransform &t, double h, double v)
{
    return QTransform(h, t.m12(), t.m13(), t.m21(), v, t.m23(), t.m31(), t.m32(), t.m33());
}
} // namespace

bool VexGraphicView::isInvertingLens(int lens)
{
    return lens >= 1 && lens <= 100 && lens != 13;
}

void VexGraphicView::flipHorizontal()
{
    const QTransform t = transform();
    const double dx = t.m31() > 0 ? 0 : t.m11() * scene->width();
    setTransform(QTransform(-t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), dx, t.m32(), t.m33()));
}

void VexGraphicView::flipVertical()
{
    const QTransform t = transform();
    const double dy = t.m32() > 0 ? 0 : t.m22() * scene->height();
    setTransform(QTransform(t.m11(), t.m12(), t.m13(), t.m21(), -t.m22(), t.m23(), t.m31(), dy, t.m33()));
}

void VexGraphicView::mirrorBoth()
{
    // An image that ignores calibration is always shown upright.
    if (ignorecalibration)
        return;
    flipVertical();
    flipHorizontal();
}

void VexGraphicView::setZoomStep(bool in, double step)
{
    zoomin = in;
    zoomstep = step;
}

void VexGraphicView::setZoom(double zoom)
{
    setTransform(withScales(transform(), zoom, zoom));
    currzoom = zoom;
}

void VexGraphicView::stepZoom()
{
    qDebug() << "currzoom transform" << currzoom;
    qDebug() << "zoomamount transform" << zoomstep;
    const QTransform t = transform();
    double h = t.m11();
    double v = t.m22();
    if (zoomin) {
        if (currzoom >= maxZoom - slack)
            return;
        h = h < 0 ? h - zoomstep : h + zoomstep;
        v = v < 0 ? v - zoomstep : v + zoomstep;
        currzoom += zoomstep;
    } else {
        if (currzoom <= minZoomToStepOut + slack)
            return;
        // Toward zero by one step, but never past the smallest scale (a scale
        // already below it stays as it is).
        auto shrink = [this](double s) {
            const double m = std::abs(s);
            const double n = std::max(m - zoomstep, std::min(m, minScale));
            return s < 0 ? -n : n;
        };
        h = shrink(h);
        v = shrink(v);
        currzoom = std::max(currzoom - zoomstep, std::min(currzoom, minScale));
    }
    setTransform(withScales(t, h, v));
}

void VexGraphicView::setOriginalScale()
{
    resetTransform();
    currzoom = 1;
    if (isInvertingLens(lensid))
        mirrorBoth();
}

void VexGraphicView::fitImageInWindow()
{
    qDebug() << "fitImageInWindow 1";
    // A window just shown may still have layout passes queued (its panels
    // take their final sizes after the first polish): fit to the settled size.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    qDebug() << "inW - " << width();
    qDebug() << "inImageWidth - " << imagewidth;
    // Before an image is shown there is nothing to fit.
    if (imagewidth <= 0 || imageheight <= 0)
        return;
    double scale = width() / imagewidth;
    if (scale * imageheight > height())
        scale = height() / imageheight;
    setTransform(QTransform::fromScale(scale, scale));
    qDebug() << "newScale - " << scale;
    currzoom = scale;
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    if (isInvertingLens(lensid))
        mirrorBoth();
}

void VexGraphicView::setMirrored()
{
    mirrored = 1;
    mirrorBoth();
}

void VexGraphicView::clearMirrored()
{
    mirrored = 0;
    mirrorBoth();
}

// --- Offered operations that nothing calls ----------------------------------------

void VexGraphicView::setAbsoluteZoom(double zoom)
{
    const double z = zoom == 0 ? 1 : zoom;
    setTransform(QTransform::fromScale(z, z));
    currzoom = z;
    if (lensid != 13)
        mirrorBoth();
}

QTransform VexGraphicView::viewTransform() const
{
    return transform();
}

void VexGraphicView::resetScrollBars()
{
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
}
