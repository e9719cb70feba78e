#include "VexGraphicView.h"

#include "annotationxml.h"
#include "burnfiles.h"

#include <QGraphicsScene>

namespace {

annotationxml::LaserValues currentValues(const VexGraphicView &v, QPointF point)
{
    annotationxml::LaserValues values;
    values.pattern = v.pattern;
    values.lensid = v.lensid;
    values.spacing = v.spacing;
    values.power = v.power;
    values.radius = v.radius;
    values.zoom = v.currzoom;
    values.conversionrate = v.conversionrate;
    values.repetitionrate = v.repetitionrate;
    values.imagedegree = v.imagedegree;
    values.opticdisc = v.opticdisc;
    values.x = point.x();
    values.y = point.y();
    values.spotsize = v.spotsize;
    values.spotmag = v.spotmag;
    values.exposure = v.exposure;
    values.laserid = v.laserid;
    values.micropulse = v.micropulse;
    values.micropulse2 = v.micropulse2;
    values.micropulsevalue = v.micropulsevalue;
    values.intensity = annotationxml::burnIntensity(v.power, v.micropulse2, v.micropulsevalue, v.laserstartrangevalue,
                                                    v.laserendrangevalue, v.powercalibration, v.exposure);
    return values;
}

} // namespace

QString VexGraphicView::annotationFolder() const
{
    return burnfiles::WorkingFolder(userFilePath).annotationFolder(userid, annotationid);
}

void VexGraphicView::setNewBurnFile(int n, bool laserclicked)
{
    burnfilecount = n + 1;
    // Ids become folder and file names: anything but plain decimal ids leaves
    // no name, and nothing is written.
    burnfilename = burnfiles::burnFileName(userid, annotationid, actionid, n + 1);

    burnfiles::Header header;
    header.annotationid = annotationid;
    header.burnspottally = laserclicked ? spotsPerClick(pattern) : 0;
    header.laser = laserid;
    header.spacing = spacingindex;
    header.exposure = exposure;
    header.power = power;
    header.curractionid = actionid;
    header.annotationuserid = actionowner;
    header.lens = lensid;
    header.spotpattern = pattern;
    header.numburns = numburnsplanned;
    header.actionuserid = userid;
    header.radius = radius;
    header.spotdiameter = spotsize;
    header.machine = machine;
    header.repetitionrate = repetitionrate;
    // Failures leave the file unwritten, silently, as the shots that follow do.
    burnfiles::startBurnFile(burnfiles::WorkingFolder(userFilePath), userid, annotationid, burnfilename, header);
}

void VexGraphicView::appendBurnsToFile(const QString &, const QString &, const QString &, QPointF point)
{
    int lost = 0;
    // Only aiming beams and drawings are written: the burns need not be walked.
    const QList<QGraphicsItem *> items = itemsTagged(
        {QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("FreeDrawItem")});
    if (!burnfiles::recordScene(burnfiles::WorkingFolder(userFilePath), userid, annotationid, burnfilename, items,
                                currentValues(*this, point), &lost))
        unrecordedshots += lost; // Save must not report these as saved
}
