#include "VexGraphicView.h"

#include "cryptofunctions.h"
#include "imagefilters.h"

#include <QDebug>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>

using namespace imagefilters;

namespace {

// The filter button that is on, for the previews to end with.
Shown shownFilter(bool redfree, bool green)
{
    if (redfree)
        return Shown::RedFree;
    if (green)
        return Shown::Green;
    return Shown::Colour;
}

// Brightness (when not 0) then contrast, or each colour offset that is not 0.
void bakeAdjustment(QImage &img, const VexGraphicView::Adjustment &a)
{
    if (img.isNull())
        return;
    if (!a.colour) {
        if (a.amounts[0] != 0)
            bakeBrightness(img, a.amounts[0]);
        bakeContrast(img, a.amounts[1]);
        return;
    }
    const Channel channels[] = {Red, Green, Blue};
    for (int c = 0; c < 3; ++c)
        if (a.amounts[c] != 0)
            bakeChannel(img, channels[c], a.amounts[c]);
}

} // namespace

bool VexGraphicView::loadImageFile(const QString &imagePath)
{
    QString nse = imagePath;
    if (nse.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive))
        nse.chop(4);
    if (!nse.endsWith(QLatin1String(".nse")))
        nse += QLatin1String(".nse");
    bool ok = false;
    const QByteArray plain = decryptimagedata(nse, &ok);
    if (!ok || plain.isEmpty())
        return false;
    QImage image;
    if (!boundedinput::decodeImage(plain, &image))
        return false;
    showImage(image);
    return true;
}

void VexGraphicView::showImage(const QImage &image)
{
    // The passes work on 32-bit words; other formats are converted once here.
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        sourceimage = image;
    else
        sourceimage = image.convertToFormat(QImage::Format_RGB32);
    workingimage = sourceimage;
    outputimage = sourceimage;
    acceptedimage = sourceimage;
    acceptedadjustments.clear();
    resetpending = false;
    imagewidth = sourceimage.width();
    imageheight = sourceimage.height();
    redfree = false;
    green = false;
    colourmode = false;
    scene->setSceneRect(0, 0, imagewidth, imageheight);
    displayImage(workingimage);
    measureField();
}

void VexGraphicView::measureField()
{
    fieldwidth = fieldWidth(workingimage);
    sourcefieldwidth = fieldWidth(sourceimage);
    fieldheight = fieldHeight(sourceimage);
}

void VexGraphicView::displayImage(const QImage &image)
{
    if (!imageitem) {
        imageitem = new QGraphicsPixmapItem;
        addToScene(imageitem);
    }
    imageitem->setPixmap(QPixmap());
    if (image.format() == QImage::Format_RGB32) {
        // Opaque 32-bit pixels are what a raster pixmap holds: the pixmap
        // shares the image's buffer, so showing a 12 MP preview copies
        // nothing. The passes let go of it (releaseShownPicture) before they
        // write into that image again.
        displaypixmap = QPixmap::fromImage(image);
        imageitem->setPixmap(displaypixmap);
        return;
    }
    // Other formats are converted for the screen: reuse one pixmap buffer for
    // that, which the item lets go of first so painting into it does not copy.
    if (displaypixmap.size() != image.size() || displaypixmap.hasAlphaChannel() != image.hasAlphaChannel()) {
        displaypixmap = QPixmap::fromImage(image);
        imageitem->setPixmap(displaypixmap);
        return;
    }
    {
        QPainter p(&displaypixmap);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, image);
    }
    imageitem->setPixmap(displaypixmap);
}

void VexGraphicView::releaseShownPicture()
{
    // Written while the screen still shared it, outputimage would first be
    // copied whole; nothing is painted before the new picture is shown.
    if (imageitem)
        imageitem->setPixmap(QPixmap());
    displaypixmap = QPixmap();
}

void VexGraphicView::refreshOutImage()
{
    if (redfree || green) {
        releaseShownPicture();
        if (redfree)
            redFree(workingimage, outputimage);
        else
            greenOnly(workingimage, outputimage);
        showOutput();
    } else {
        if (isrop) {
            // The lens is cut from outputimage: the picture with what was
            // accepted, not the image as loaded.
            outputimage = workingimage;
            redrawLens(lenscentre.x(), lenscentre.y());
        }
        displayImage(workingimage);
    }
    brightnesstotal = contrasttotal = redtotal = greentotal = bluetotal = 0;
}

void VexGraphicView::setColour()
{
    redfree = false;
    green = false;
    colourmode = false;
    refreshOutImage();
}

void VexGraphicView::setRedFree()
{
    redfree = true;
    green = false;
    colourmode = false;
    refreshOutImage();
}

void VexGraphicView::setGreen()
{
    green = true;
    redfree = false;
    colourmode = false;
    refreshOutImage();
}

void VexGraphicView::finishPreview()
{
    if (redfree)
        redFree(outputimage, outputimage);
    else if (green)
        greenOnly(outputimage, outputimage);
    showOutput();
}

void VexGraphicView::showOutput()
{
    displayImage(outputimage);
    if (isrop)
        redrawLens(lenscentre.x(), lenscentre.y());
}

void VexGraphicView::updateBrightnessContrastTemp(int bAmount, int cAmount)
{
    brightness = bAmount;
    contrast = cAmount;
    if (workingimage.isNull())
        return;
    releaseShownPicture();
    brightnessContrastPreview(workingimage, outputimage, brightness, contrast, shownFilter(redfree, green));
    showOutput();
}

void VexGraphicView::updateRedGreenBlue(int rAmount, int gAmount, int bAmount)
{
    redoffset = rAmount;
    greenoffset = gAmount;
    blueoffset = bAmount;
    if (workingimage.isNull())
        return;
    releaseShownPicture();
    colourBalance(workingimage, outputimage, redoffset, greenoffset, blueoffset, shownFilter(redfree, green));
    showOutput();
}

void VexGraphicView::bakeBrightnessContrast()
{
    bakeAdjustment(workingimage, {false, {brightness, contrast, 0}});
    brightness = 0;
    contrast = 0;
}

void VexGraphicView::bakeColourOffsets()
{
    bakeAdjustment(workingimage, {true, {redoffset, greenoffset, blueoffset}});
    redoffset = 0;
    greenoffset = 0;
    blueoffset = 0;
}

void VexGraphicView::acceptAdjustment(const Adjustment &adjustment)
{
    if (resetpending) {
        // The working image already is the picture without that kind.
        const bool colour = resetcolour;
        acceptedadjustments.erase(std::remove_if(acceptedadjustments.begin(), acceptedadjustments.end(),
                                                 [colour](const Adjustment &a) { return a.colour == colour; }),
                                  acceptedadjustments.end());
        resetpending = false;
    }
    if (adjustment.colour)
        bakeColourOffsets();
    else
        bakeBrightnessContrast();
    if (adjustment.amounts[0] != 0 || adjustment.amounts[1] != 0 || adjustment.amounts[2] != 0)
        acceptedadjustments.append(adjustment);
    acceptedimage = workingimage;
    // The preview spares the near-black surround from contrast and the bake
    // does not: the screen shows what was kept.
    refreshOutImage();
}

void VexGraphicView::applyLastBrightnessContrast()
{
    acceptAdjustment({false, {brightness, contrast, 0}});
}

void VexGraphicView::applyLastRedGreenBlue()
{
    acceptAdjustment({true, {redoffset, greenoffset, blueoffset}});
}

void VexGraphicView::setFinalImageColour()
{
    applyLastBrightnessContrast();
    applyLastRedGreenBlue();
}

void VexGraphicView::cancelAdjustment()
{
    brightness = contrast = 0;
    redoffset = greenoffset = blueoffset = 0;
    resetpending = false;
    workingimage = acceptedimage;
    refreshOutImage();
}

void VexGraphicView::resetKind(bool colour)
{
    resetpending = true;
    resetcolour = colour;
    workingimage = sourceimage; // the bakes detach it
    for (const Adjustment &a : qAsConst(acceptedadjustments))
        if (a.colour != colour)
            bakeAdjustment(workingimage, a);
    refreshOutImage();
}

void VexGraphicView::resetBAndC()
{
    brightness = 0;
    contrast = 0;
    resetKind(false);
}

void VexGraphicView::resetColour()
{
    redoffset = greenoffset = blueoffset = 0;
    redtotal = greentotal = bluetotal = 0;
    resetKind(true);
}

// --- Offered operations that nothing calls ----------------------------------------

void VexGraphicView::applyBrightness(int amount)
{
    if (amount != 0 && !workingimage.isNull())
        bakeBrightness(workingimage, amount);
}

void VexGraphicView::applyRed(int amount)
{
    if (amount != 0 && !workingimage.isNull())
        bakeChannel(workingimage, Red, amount);
}

void VexGraphicView::applyGreen(int amount)
{
    if (amount != 0 && !workingimage.isNull())
        bakeChannel(workingimage, Green, amount);
}

void VexGraphicView::applyBlue(int amount)
{
    if (amount != 0 && !workingimage.isNull())
        bakeChannel(workingimage, Blue, amount);
}

void VexGraphicView::resetToSource()
{
    workingimage = sourceimage; // the next bake detaches it
}

void VexGraphicView::reapplyColourThenBrightness()
{
    bakeColourOffsets();
    bakeBrightnessContrast();
}

void VexGraphicView::reapplyFromSource()
{
    workingimage = sourceimage;
    reapplyColourThenBrightness();
    refreshOutImage();
}

void VexGraphicView::brightnessContrastInPlace(int bAmount, int cAmount)
{
    if (!workingimage.isNull())
        brightnessContrastPreview(workingimage, workingimage, bAmount, cAmount);
}

void VexGraphicView::endImageDrag()
{
    dragactive = 0;
    adjusttimer->stop();
    if (!outputimage.isNull())
        workingimage = outputimage.copy();
}

void VexGraphicView::colourShift(int low, int high)
{
    if (workingimage.isNull())
        return;
    const int bottom = (low + high) / 2 - 85;
    // Each step clamps, as every channel computation does.
    int red[256], green[256], blue[256];
    for (int c = 0; c < 256; ++c) {
        auto band = [bottom](int v) { return clampChannel((v - bottom) * 255.0 / 170.0); };
        red[c] = band(clampChannel(clampChannel(c - 17) - 75));
        green[c] = band(clampChannel(c - 75));
        blue[c] = band(clampChannel(clampChannel(c - 50) - 75));
    }
    mapPixels(workingimage, outputimage, [&](quint32 p) {
        return 0xff000000u | (quint32(red[(p >> 16) & 0xff]) << 16) | (quint32(green[(p >> 8) & 0xff]) << 8)
               | quint32(blue[p & 0xff]);
    });
    finishPreview();
}
