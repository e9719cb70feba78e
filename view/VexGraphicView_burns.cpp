/*
 * Creates laser-burn items and adds them to the scene, for three cases: shots being fired or
 * aimed, planned burns shown as previews, and stored burns loaded back. Each path makes a
 * customLaser and records it as currentlaser, then sets its mode and pattern. setShotValues then
 * sizes it in scene units from spot size, magnification and conversionrate, and its intensity
 * comes from annotationxml::burnIntensity. Each path then tags the item, stores its raw values in
 * data slots 1 to 16 (fillBurnData), centres it on the point, sets its flags, blur and z value,
 * and hands it to addToScene.
 */
#include "VexGraphicView.h"

#include "BurnBlurEffect.h"
#include "annotationxml.h"
#include "customLaser.h"

#include <QDebug>
#include <QGraphicsBlurEffect>
#include <QGraphicsScene>

namespace {
// Lets aiming beams, previews and loaded burns be dragged and selected, and report their moves.
const QGraphicsItem::GraphicsItemFlags movableFlags = QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable
    | QGraphicsItem::ItemSendsGeometryChanges | QGraphicsItem::ItemSendsScenePositionChanges;

// Written as NumSpots and into data slot 12.
const int spotsPerRing = 20;
} // namespace

// Only lens 13 is remapped: a size of 250 becomes 175. A lens-13 size that is not in the table is
// cut to an integer, so 275.6 becomes 275. Other lenses keep their size as given.
double VexGraphicView::mappedSpotSize(int lens, double size) const
{
    if (lens != 13)
        return size;
    // The lens-13 contact lens has its own spot-size scale.
    static const struct { double from, to; } table[] = {
        {150, 125}, {200, 150}, {250, 175}, {300, 200}, {350, 225}, {400, 250}, {450, 275}, {500, 300}};
    for (const auto &row : table)
        if (size == row.from)
            return row.to;
    // The table is matched by exact equality, so a fractional size never matches a row and is
    // truncated here.
    return double(int(size));
}

double VexGraphicView::powerToIntensity(double laserpower, double rangestart, double rangeend) const
{
    // One formula for the burns on screen and the intensities in the burn files.
    return annotationxml::burnIntensity(laserpower, false, micropulsevalue, rangestart, rangeend, powercalibration,
                                        exposure);
}

double VexGraphicView::defaultPowerToIntensity(double laserpower) const
{
    // The machine's default range, without calibration or exposure.
    return annotationxml::burnIntensity(laserpower, false, micropulsevalue, defaultrangestart, defaultrangeend, 0, 0);
}

// Value i goes to data slot i+1. Slot 6 holds the zoom, 11 x, 12 the spots per ring, 14 y and 16
// the exposure.
void VexGraphicView::fillBurnData(customLaser *item, const QVector<QVariant> &slotValues)
{
    for (int i = 0; i < slotValues.size(); ++i)
        item->setData(i + 1, slotValues.at(i));
}

void VexGraphicView::fillBurnData(customLaser *item, double x, double y, bool realSpotsPerRing)
{
    // Fired shots store the ring count in slot 12 as a double. Previews store it as an int.
    fillBurnData(item, {pattern, lensid, spacing, power, radius, currzoom, conversionrate, repetitionrate, imagedegree,
                        opticdisc, x, realSpotsPerRing ? QVariant(double(spotsPerRing)) : QVariant(spotsPerRing),
                        spotsize, y, spotmag, exposure});
}

// Modes 0 and 3 get full intensity. Modes 4 and 5 go through the micropulse form of the formula.
// Every other mode maps the power onto the laser's current range.
double VexGraphicView::shotIntensity(int lasermode) const
{
    switch (lasermode) {
    case 0:
    case 3:
        return 255; // aiming beams
    case 4:
    case 5:
        qDebug() << "micropulse power" << power << "threshold" << micropulsevalue;
        return annotationxml::burnIntensity(power, true, micropulsevalue, laserstartrangevalue, laserendrangevalue,
                                            powercalibration, exposure);
    default:
        return powerToIntensity(power, laserstartrangevalue, laserendrangevalue);
    }
}

void VexGraphicView::setShotValues(customLaser *item, double intensity)
{
    setShotValues(item, lensid, spotsize, spotmag, spacing, intensity, radius, opticdisc);
}

// The lens selects the spot-size scale, and the diameter is the mapped size × magnification ×
// conversionrate. For example, lens 13, size 200, magnification 1.5 and rate 2 give 150 × 1.5 × 2
// = 450. The ring radius is scaled by conversionrate as well.
void VexGraphicView::setShotValues(customLaser *item, double lens, double size, double magnification,
                                   double spacingvalue, double intensity, double ringradius, double opticdiscvalue)
{
    const double mapped = mappedSpotSize(int(lens), size);
    qDebug() << "spot size" << size << "mapped" << mapped << "spotmag" << magnification << "conversionrate"
             << conversionrate;
    item->setValue(QStringLiteral("Lens"), lens);
    item->setValue(QStringLiteral("Diameter"), mapped * magnification * conversionrate);
    item->setValue(QStringLiteral("Spacing"), spacingvalue);
    item->setValue(QStringLiteral("Power"), intensity);
    item->setValue(QStringLiteral("Radius"), ringradius * conversionrate);
    item->setValue(QStringLiteral("repetitionRate"), repetitionrate);
    item->setValue(QStringLiteral("NumSpots"), spotsPerRing);
    item->setValue(QStringLiteral("imagedegree"), imagedegree);
    item->setValue(QStringLiteral("opticdisc"), opticdiscvalue);
}

void VexGraphicView::addBlur(customLaser *item)
{
    auto *blur = new BurnBlurEffect;
    blur->setBlurRadius(blurradius);
    // Gives the effect the item's full bounds and the part that is actually painted.
    blur->setPaintedArea(item->boundingRect(), item->paintedRect());
    // The item owns the effect, so it outlives every call.
    blur->setAppearance([item] { return item->appearance(); });
    item->setGraphicsEffect(blur);
}

// Uses only the pattern rectangle's size. A 40×30 pattern centred on (100,100) is placed at
// (80,85).
void VexGraphicView::centreOn(customLaser *item, double x, double y)
{
    const QRectF r = item->patternRect();
    item->setPos(x - r.width() / 2, y - r.height() / 2);
}

void VexGraphicView::applyLaser(int lasermode, double x, double y)
{
    // A rate of 0 would make Diameter and Radius 0, so 1 is used instead.
    if (conversionrate == 0)
        conversionrate = 1;

    auto *item = new customLaser;
    currentlaser = item;
    item->setLaserMode(lasermode);
    item->setPattern(pattern);

    setShotValues(item, shotIntensity(lasermode));

    tagItem(item, lasermode);
    fillBurnData(item, x, y, true);
    centreOn(item, x, y);

    // Modes 0, 3 and 4 are the aiming ones: they can be dragged, get hover events and are
    // selected, and they have no blur. Every other mode is blurred.
    const bool aiming = lasermode == 0 || lasermode == 3 || lasermode == 4;
    if (aiming) {
        item->setFlags(movableFlags);
        item->setAcceptHoverEvents(true);
    } else {
        // addBlur reads blurradius, so the radius must be set before the call.
        blurradius = 3;
        addBlur(item);
    }
    item->setOpacity(1);
    // Fired and loaded burns sit at 900, above previews at 801.
    item->setZValue(900);

    // Shots near the edge must not enlarge the scene.
    const QRectF sceneRect = scene->sceneRect();
    // addToScene may file the item among the settled items, depending on its z value.
    addToScene(item);
    // Setting the rectangle rebuilds the scene's index, so only when it grew.
    if (scene->sceneRect() != sceneRect)
        scene->setSceneRect(sceneRect);
    if (aiming)
        item->setSelected(true);
}

void VexGraphicView::previewLaser(double lasermode, double x, double y, double patternnumber)
{
    const int mode = int(lasermode);
    auto *item = new customLaser;
    currentlaser = item;
    item->setLaserMode(mode);
    item->setPattern(int(patternnumber));

    // Calibration shows planned burns on the machine's default range.
    setShotValues(item, viewmode == 7 && mode != 0 ? defaultPowerToIntensity(power) : shotIntensity(mode));

    tagItem(item, QStringLiteral("Preview"));
    fillBurnData(item, x, y, false);
    centreOn(item, x, y);

    blurradius = 3;
    addBlur(item);
    item->setFlags(movableFlags);
    // A mode-2 preview is invisible but can still be selected and dragged.
    item->setOpacity(mode == 2 ? 0 : 1);
    item->setZValue(801);
    addToScene(item);
    item->setSelected(true);
}

void VexGraphicView::loadPreloadedLaser(double storedexposure, double lasermode, double x, double y,
                                        double storedopticdisc, double storedpattern, double storedlens,
                                        double storedspotsize, double storedspotmag, double storedzoom,
                                        double storedspacing, double storedpower, double storedradius,
                                        double storedconversionrate)
{
    // Without a disc diameter the burns were fired at one pixel per
    // micrometre (see applyLaser); they come back at that size.
    if (conversionrate == 0)
        conversionrate = 1;
    const int mode = int(lasermode);
    auto *item = new customLaser;
    currentlaser = item;
    item->setLaserMode(mode);
    item->setPattern(int(storedpattern));

    // Scene units, as when it was fired: the view's zoom at the shot (kept in
    // slot 6) did not size the rings then and does not now.
    setShotValues(item, storedlens, storedspotsize, storedspotmag, storedspacing, mode == 0 ? 255 : storedpower,
                  storedradius, storedopticdisc);

    tagItem(item, QStringLiteral("Preloaded"));
    // Slot 8 (repetition rate) is stored as 1, and slot 9 takes the view's current image degree
    // rather than a stored one.
    fillBurnData(item, {storedpattern, storedlens, storedspacing, storedpower, storedradius, storedzoom,
                        storedconversionrate, 1, imagedegree, storedopticdisc, x, double(spotsPerRing), storedspotsize,
                        y, storedspotmag, storedexposure});
    centreOn(item, x, y);

    blurradius = 3;
    // Mode-2 burns get no blur effect.
    if (mode != 2)
        addBlur(item);
    item->setFlags(movableFlags);
    item->setOpacity(1);
    item->setZValue(900);
    addToScene(item);
    item->setSelected(true);
}
