#include "VexGraphicView.h"

#include "annotationxml.h"
#include "burnfiles.h"

#include <QFileInfo>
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
    currentBurnFileStored = false;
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
    burnfiles::startBurnFileIn(burnfiles::WorkingFolder(userFilePath), burnFolder(), burnfilename, header);
}

void VexGraphicView::appendBurnsToFile(const QString &, const QString &, const QString &, QPointF point)
{
    int lost = 0;
    bool appended = false;
    const QString folder = burnFolder();
    if (currentBurnFileStored && !folder.isEmpty()) {
        // The next free number: a file the save kept may hold the next one.
        for (int n = burnfilecount;; ++n) {
            const QString name = burnfiles::burnFileName(userid, annotationid, actionid, n + 1);
            if (name.isEmpty() || !QFileInfo::exists(folder + QLatin1Char('/') + name)) {
                setNewBurnFile(n, storedFileByApplyLaser);
                break;
            }
        }
    }
    // Only aiming beams and drawings are written: the burns need not be walked.
    const QList<QGraphicsItem *> items = itemsTagged(
        {QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("FreeDrawItem")});
    if (!burnfiles::recordSceneIn(burnfiles::WorkingFolder(userFilePath), folder, burnfilename, items,
                                  currentValues(*this, point), &lost, &appended))
        unrecordedshots += lost; // Save must not report these as saved
    else if (appended)
        recordedburnfiles.insert(folder + QLatin1Char('/') + burnfilename); // Save checks it is still there
}

QString VexGraphicView::burnFolder()
{
    // A view that moves to another annotation starts a new opening there;
    // the old one's files stay for its next opening to offer.
    if (!opening || !opening->belongsTo(userid, annotationid)) {
        opening.reset();
        const burnfiles::WorkingFolder folder(userFilePath);
        const QString annotation = folder.annotationFolder(userid, annotationid);
        // A claim that failed (told at the opening) is not tried again at
        // every parameter change and shot: with every folder number taken
        // each try walks them all.
        if (annotation.isEmpty() || annotation == burnFolderRefusedFor)
            return QString();
        opening = burnfiles::Opening::claim(folder, userid, annotationid, &burnFolderRefusedWhy);
        if (!opening) {
            burnFolderRefusedFor = annotation;
            return QString();
        }
    }
    return opening->folder();
}
