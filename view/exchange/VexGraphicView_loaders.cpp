// The picture, the stored preferences and the stored burns and drawings of
// an image opened from the local databases.
#include "VexGraphicView.h"
#include "sqlhelpers.h"
#include "appsettings.h"

#include "annotationxml.h"
#include "burnfiles.h"
#include "dbclass.h"
#include "trackeditem.h"
#include "windowquestions.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QPen>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// "#aarrggbb" (also "#aaaarrrrggggbbbb") and "transparent" carry an alpha.
bool storedNameHasAlpha(const QString &name)
{
    return (name.startsWith(QLatin1Char('#')) && (name.size() == 9 || name.size() == 17))
           || name.compare(QLatin1String("transparent"), Qt::CaseInsensitive) == 0;
}

const QString wrapOpen = QStringLiteral("<Laserproperties>");
const QString wrapClose = QStringLiteral("</Laserproperties>");

// Whether the text is the root tags around elements that hold neither of
// them: removing every root tag and wrapping it again would give the same.
bool isWrapped(const QString &xml)
{
    if (xml.size() < wrapOpen.size() + wrapClose.size() || !xml.startsWith(wrapOpen) || !xml.endsWith(wrapClose))
        return false;
    const QStringRef inside = xml.midRef(wrapOpen.size(), xml.size() - wrapOpen.size() - wrapClose.size());
    return !inside.contains(wrapOpen) && !inside.contains(wrapClose);
}

QString loadAllFlag(const QString &key)
{
    const QStringList fields = key.split(QLatin1Char('_'));
    return fields.size() > 5 ? fields.at(5) : QString();
}

} // namespace

// --- Databases in use elsewhere ------------------------------------------------------

bool VexGraphicView::databasesAnswer(bool opening)
{
    // Each statement on a locked database waits SQLite's busy timeout before
    // it fails; the opening runs dozens, and would go on with what failed as
    // empty values. One read of each database waits once instead.
    const QStringList names = {maindb.connectionName(), db->workingDatabase().connectionName(),
                               QStringLiteral("displayconnection"), QStringLiteral("settingsconnection"),
                               QStringLiteral("mainreferenceconnection")};
    if (sqlhelpers::firstBusyConnection(names).isEmpty())
        return true;
    if (opening) {
        emit notifyLoadProblem(sqlhelpers::busyImageText(db->displayLanguage()));
    } else {
        windowquestions::tell(this, QMessageBox::Warning, says(QStringLiteral("Load action"), QStringLiteral("载入操作")),
                              says(QStringLiteral("The database is busy: another program is using it, so this action "
                                                  "cannot be loaded now. Your work on screen is kept. Please close the "
                                                  "other program or wait a moment, then try again."),
                                   QStringLiteral("数据库正忙：另一个程序正在使用它，因此现在无法载入此操作。屏幕上的"
                                                  "工作均被保留。请关闭该程序或稍候片刻，然后重试。")));
    }
    return false;
}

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
        windowquestions::ask(box, this);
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
        // Starts this opening's burn folder and offers the burns that
        // earlier openings left unsaved: stored, discarded or kept for later.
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

    const bool all = loadall == QLatin1String("1");
    const QStringList documents = storedActionDocuments(all);
    // The whole annotation as one document, as the server sends it; one
    // action's text as it is stored.
    QString text;
    if (all) {
        int size = 0;
        for (const QString &d : documents)
            size += d.size();
        text.reserve(size);
        text += wrapOpen;
        for (const QString &d : documents) {
            // Each is a stored action wrapped on its own: its inside is taken
            // as it is, without a copy of the whole.
            if (isWrapped(d)) {
                text += d.midRef(wrapOpen.size(), d.size() - wrapOpen.size() - wrapClose.size());
            } else {
                QString inside = d;
                inside.remove(wrapOpen);
                inside.remove(wrapClose);
                text += inside;
            }
        }
        text += wrapClose;
    } else {
        text = documents.value(0);
    }

    // The markup file is the working folder's copy of what is on screen.
    const burnfiles::WorkingFolder folder(userFilePath);
    folder.ensureFolder(folder.annotationFolder(userid, annotationid));
    if (!burnfiles::writeMarkupFile(folder, userid, annotationid, text))
        qDebug() << "markup file not written";

    if (all) {
        // The joined text was for the markup file only.
        text.clear();
        // Row by row: one damaged row costs only its own burns.
        recreateStoredItems(annotationxml::parse(documents));
    } else {
        recreateStoredItems(annotationxml::parse(text));
    }
}

QStringList VexGraphicView::storedActionDocuments(bool all) const
{
    if (!all)
        return {db->getactionxml(actionid)};
    // The rows getannotationxml joins, each wrapped on its own.
    QStringList documents;
    QSqlQuery q(db->workingDatabase());
    // One row at a time: the query keeps no copy of the rows read.
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select annotations from actions where annotationid=:annid and actiontype<>2 and actiontype<>4"));
    q.bindValue(QStringLiteral(":annid"), annotationid);
    if (!q.exec()) {
        qDebug() << "stored actions not read" << q.lastError().text();
        return documents;
    }
    while (q.next()) {
        QString xml = q.value(0).toString();
        // A row stored as one whole document is one already (the usual case,
        // and a large text): it is kept as it is, not copied twice over.
        if (isWrapped(xml)) {
            documents << xml;
            continue;
        }
        xml.remove(wrapOpen);
        xml.remove(wrapClose);
        documents << annotationxml::document(xml);
    }
    return documents;
}

void VexGraphicView::recreateStoredItems(const QString &text)
{
    recreateStoredItems(annotationxml::parse(text));
}

void VexGraphicView::recreateStoredItems(const annotationxml::Parsed &parsed)
{
    if (parsed.rejected > 0)
        qDebug() << parsed.rejected << "stored actions or elements left out: damaged or out of range";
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
            auto *item = new TrackedItem<QGraphicsPathItem>(d.path);
            tagItem(item, QStringLiteral("FreeDrawItemPreloaded"));
            QColor pen;
            pen.setNamedColor(d.pencol);
            item->setPen(QPen(pen, 1));
            QColor fill;
            fill.setNamedColor(d.fillcol);
            // A name with its alpha (as drawings are written now) keeps it, so
            // a drawing without fill comes back without; a plain "#rrggbb"
            // name gets the translucent fill stored drawings always had.
            if (!storedNameHasAlpha(d.fillcol))
                fill.setAlpha(50);
            item->setBrush(QBrush(fill, Qt::SolidPattern));
            item->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable
                           | QGraphicsItem::ItemIsFocusable);
            addToScene(item);
        }
        // "startclicks" and "zoomsliderText" come only from the server.
    }
}
