// The picture, the stored preferences and the stored burns and drawings of
// an image opened from the local databases.
#include "VexGraphicView.h"
#include "appsettings.h"

#include "annotationxml.h"
#include "burnfiles.h"
#include "dbclass.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QPen>

namespace {

QString loadAllFlag(const QString &key)
{
    const QStringList fields = key.split(QLatin1Char('_'));
    return fields.size() > 5 ? fields.at(5) : QString();
}

} // namespace

QString VexGraphicView::actionKey(const QString &loadall) const
{
    return imageid + QLatin1Char('_') + actionid + QLatin1Char('_') + annotationid + QLatin1Char('_') + viewmodetext
           + QStringLiteral("_0_") + loadall;
}

// --- Picture ---------------------------------------------------------------------

void VexGraphicView::loadRadeduvImage(QString path)
{
    // Decrypted in memory: no plain copy of the picture is written to disk.
    if (!loadImageFile(path)) {
        QMessageBox box;
        box.setText(QStringLiteral("There is a problem with one of the images. The image name is ") + path
                    + QStringLiteral(". Please notify the Administrator."));
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    }
    // The stored fovea and disc, placed hidden: only view modes 5 and 7, which
    // load no annotation, keep them.
    if (foveax != 0 && foveay != 0 && discx != 0 && discy != 0) {
        addMarkup(QStringLiteral("fovea"), foveax + foveadiameter / 2, foveay + foveadiameter / 2, 50);
        addMarkup(QStringLiteral("disc"), discx + discdiameter / 2, discy + discdiameter / 2, discdiameter);
        setItemsVisible(QStringLiteral("fovea"), false);
        setItemsVisible(QStringLiteral("disc"), false);
        setMarkersVisible(false);
    }
    emit updateElementByName(QStringLiteral("clickFitToWindow"), QString());
    loadRadeduvPreferences(actionKey(QStringLiteral("1")));
}

// --- Preferences ---------------------------------------------------------------------

void VexGraphicView::loadRadeduvPreferences(QString key)
{
    sendRadeduvPreferences(key, true);
}

void VexGraphicView::sendRadeduvPreferences(const QString &key, bool newOpening)
{
    const QString loadall = loadAllFlag(key);
    if (newOpening) {
        // Burn files of earlier openings that were never saved go now.
        removeUserFolder(annotationid, userid, actionid);
        burnfilecount = 1;
    }
    if (viewmodetext == QLatin1String("5"))
        return;

    const int action = actionid.toInt(nullptr, 10);
    auto value = [&](const char *column) { return db->getactionvalue(action, QLatin1String(column)); };
    auto preference = [&](const char *name, const QString &text) {
        emit SetDefaultPreference(QLatin1String(name), text);
    };
    auto element = [&](const char *name, const QString &text) { emit updateElementByName(QLatin1String(name), text); };

    const QString numburns = value("numburns");
    const QString clicks = db->getnumclicks(annotationid.toInt(nullptr, 10));
    preference("numburns", numburns);
    element("burnsPlanned", numburns);
    element("burnsPerformed", clicks);
    element("overallclicks", clicks);
    element("totaltimetaken", QString());
    preference("exposure", value("exposure"));
    preference("laser", value("laser"));
    preference("lens", value("lens"));
    preference("spotpattern", value("spotpattern"));
    preference("power", value("power"));
    preference("machine", viewmodetext == QLatin1String("7") ? QStringLiteral("2") : value("machine"));
    preference("spacing", value("spacing"));
    preference("spotdiameter", value("spotdiameter"));
    preference("usercomments", value("comments"));
    preference("redfree", value("redfree"));
    preference("green", value("green"));
    preference("coloured", value("coloured"));
    preference("radius", value("radius"));
    preference("repetitionrate", value("repetitionrate"));
    preference("displaylang", appsettings::text("displaylanguage"));

    if (viewmodetext != QLatin1String("7"))
        loadRadeduvAnnotations(actionKey(loadall));
}

// --- Stored burns and drawings -----------------------------------------------------

void VexGraphicView::loadRadeduvAnnotations(QString key)
{
    const QString loadall = loadAllFlag(key);
    removeFoveaDiscGrid();
    emit updateElementByName(QStringLiteral("startclicks"), QString::number(db->getburncount(annotationid)));
    emit updateElementByName(QStringLiteral("markascompletedvalue"),
                             QString::number(db->isannotationcompleted(annotationid.toInt(nullptr, 10))));

    const QString text = loadall == QLatin1String("1") ? db->getannotationxml(annotationid) : db->getactionxml(actionid);

    // The markup file is the working folder's copy of what is on screen.
    const burnfiles::WorkingFolder folder(userFilePath);
    folder.ensureFolder(folder.annotationFolder(userid, annotationid));
    if (!burnfiles::writeMarkupFile(folder, userid, annotationid, text))
        qDebug() << "markup file not written";

    recreateStoredItems(text);
}

void VexGraphicView::recreateStoredItems(const QString &text)
{
    const annotationxml::Parsed parsed = annotationxml::parse(text);
    if (!parsed.ok) {
        qDebug() << "not OK";
        qDebug() << "Default annotation XML Error at line" << parsed.errorLine << "column" << parsed.errorColumn << ":"
                 << parsed.errorMessage << "Action:" << actionid;
        return;
    }
    for (const annotationxml::Entry &entry : parsed.entries) {
        if (entry.kind == annotationxml::Entry::Burn) {
            const annotationxml::StoredBurn &b = entry.burn;
            loadPreloadedLaser(b.exposure, b.lasermode, b.x, b.y, b.opticdisc, b.pattern, b.lens, b.spotsize,
                               b.spotmag, b.zoom, b.spacing, b.power, b.radius, 0);
        } else if (entry.kind == annotationxml::Entry::Drawing) {
            const annotationxml::StoredDrawing &d = entry.drawing;
            // Not the pen's current path: a stored drawing is never drawn on.
            auto *item = new QGraphicsPathItem(d.path);
            item->setData(0, QStringLiteral("FreeDrawItemPreloaded"));
            QColor pen;
            pen.setNamedColor(d.pencol);
            item->setPen(QPen(pen, 1));
            QColor fill;
            fill.setNamedColor(d.fillcol);
            fill.setAlpha(50);
            item->setBrush(QBrush(fill, Qt::SolidPattern));
            item->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable
                           | QGraphicsItem::ItemIsFocusable);
            scene->addItem(item);
        }
        // "startclicks" and "zoomsliderText" come only from the server.
    }
}
