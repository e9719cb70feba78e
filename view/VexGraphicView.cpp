/*
 * Sets up the treatment image view (its scene, database connections, undo actions, adjustment
 * timer and, for ROP, a lens scene) and files the view's items by tag, the text of data(0). Two
 * maps hold the filing: taggeditems gives each item its tag and a rising order number, tagmembers
 * gives each tag its set of items; tagItem and untagItem keep both in step. Removals go through
 * discard, which takes an item off the scene, keeps it in removeditems for the destructor to
 * delete, and unfiles it. Tagged items call back through handlers when they change or die.
 */
#include "VexGraphicView.h"

#include "appsettings.h"
#include "customLaser.h"
#include "dbclass.h"
#include "settleditems.h"
#include "trackeditem.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>

namespace {
} // namespace

// A Qt child of the treatment window, which owns it (and so deletes it)
// before its layout places it in the image area.
VexGraphicView::VexGraphicView(QWidget *parent)
    : QGraphicsView(parent)
{
    userFilePath = appsettings::value("userFilePath").toString();
    resourcefolder = QStringLiteral(":/ReferenceFiles/KestaSystemFiles/");
    burnfilecount = 1;
    maproot = appsettings::value("maproot").toString();

    scene = new QGraphicsScene(this);
    scene->setBackgroundBrush(QBrush(Qt::black, Qt::SolidPattern));

    db = new dbclass(this);
    isonline = appsettings::value("isonline").toBool() ? 1 : 0;

    maindb = dbclass::openConnection(QStringLiteral("main"), "failed to open main database");
    demodb = dbclass::openConnection(QStringLiteral("democonnection"), "failed to open demo database");
    displaydb = dbclass::openConnection(QStringLiteral("displayconnection"), "failed to open display database");
    mainreferencedb = dbclass::openConnection(QStringLiteral("mainreferenceconnection"), "main reference Database not open");

    setMouseTracking(true);
    mirrored = 0;
    exambase = QStringLiteral("0");

    setRenderHint(QPainter::Antialiasing, true);
    setScene(scene);
    setBurnLayerEnabled(true);

    adjusttimer = new QTimer(this);
    connect(adjusttimer, &QTimer::timeout, this, &VexGraphicView::ImageManipulationtimer);

    undostack = new QUndoStack(this);
    undoaction = undostack->createUndoAction(this, tr("&Undo"));
    redoaction = undostack->createRedoAction(this, tr("&Redo"));

    DRROP = appsettings::value("DRROP").toString();
    isrop = DRROP == QLatin1String("ROP");
    if (isrop) {
        lensscene = new QGraphicsScene(this);
        lensscene->setBackgroundBrush(QBrush(Qt::black, Qt::SolidPattern));
        // Only the ROP setting creates lensscene and sets lensdropped; in any other mode neither
        // is set here.
        lensscene->setSceneRect(sourceimage.rect());
        lensdropped = false;
    }
}

namespace {

// The item no longer reports its deletion or changes to the view.
void silence(QGraphicsItem *item)
{
    // Both handler pairs are set to empty functions, so a later deletion or change of the item
    // calls nothing in the view; items of other types are left as they are.
    if (auto *shot = dynamic_cast<customLaser *>(item)) {
        shot->setDestroyedHandler({});
        shot->setChangedHandler({});
    } else if (auto *watched = dynamic_cast<ItemWatch *>(item)) {
        watched->setGoneHandler({});
        watched->setChangedHandler({});
    }
}

} // namespace

VexGraphicView::~VexGraphicView()
{
    // Removed items are no longer owned by the scene.
    for (QGraphicsItem *item : removeditems)
        delete item;
    // The scene deletes its items after this body; they must not call back.
    for (SettledItems *run : settledruns)
        run->onChildren = {};
    // taggeditems is only read here: silence changes the items, not the map, so the iteration
    // stays valid.
    for (auto it = taggeditems.cbegin(); it != taggeditems.cend(); ++it) {
        silence(const_cast<QGraphicsItem *>(it.key()));
    }
    setBurnLayerEnabled(false);
}

void VexGraphicView::setViewmode(const QString &mode)
{
    viewmodetext = mode;
    // Example: "3" sets viewmode 3 through setViewmodeNumber; "12" and "abc" keep the text but
    // leave viewmode as it was, the first being out of the 0..8 range and the second no number.
    bool ok = false;
    const int n = mode.toInt(&ok);
    if (ok)
        setViewmodeNumber(n);
}

void VexGraphicView::setViewmodeNumber(int mode)
{
    if (mode >= 0 && mode <= 8)
        viewmode = mode;
}

void VexGraphicView::setNetworkManager(QNetworkAccessManager *manager)
{
    // Every connection from the old manager to this view is cut, so its finished replies no longer
    // reach networkTransferFinished; a null manager leaves the view with none.
    if (networkmanager)
        disconnect(networkmanager, nullptr, this, nullptr);
    networkmanager = manager;
    if (networkmanager)
        connect(networkmanager, &QNetworkAccessManager::finished, this, &VexGraphicView::networkTransferFinished);
}

void VexGraphicView::loadPowerCalibration(int laser)
{
    // imageid goes through QString::toInt, which gives 0 when the text is not a number.
    powercalibration = db->getpowercalibrationvalue(imageid.toInt(), laser);
}

void VexGraphicView::setInteractionMode(int mode)
{
    interactionmode = mode;
    // Each listed mode sets the drag mode and, for some, the pen and fill colour indices; mode 5
    // also drops the path in progress. A mode not listed is only stored: drag mode and colours
    // keep their last values.
    switch (mode) {
    case 1:
    case 8:
        setDragMode(QGraphicsView::NoDrag);
        pencolour = 0;
        fillcolour = 4;
        break;
    case 5:
        setDragMode(QGraphicsView::NoDrag);
        currentpath = nullptr;
        pencolour = 1;
        fillcolour = 0;
        break;
    case 10:
        setDragMode(QGraphicsView::NoDrag);
        pencolour = 1;
        fillcolour = 0;
        break;
    case 6:
        setDragMode(QGraphicsView::ScrollHandDrag);
        pencolour = 0;
        fillcolour = 4;
        break;
    case 2: case 3: case 4: case 7: case 9:
        setDragMode(QGraphicsView::NoDrag);
        break;
    default:
        break;
    }
}

// --- Slots whose work belongs to the mouse handling, the lens view and the
// data exchange; they are wired now so the treatment window can connect them.

void VexGraphicView::closeDialog()
{
    close();
}

void VexGraphicView::slot_replyProgress(qint64, qint64) {}

void VexGraphicView::slot_replyProgressAnnotation(qint64, qint64) {}

void VexGraphicView::slot_replyProgressMeta(qint64, qint64) {}

void VexGraphicView::setplantype(QString type)
{
    plantype = type;
}

void VexGraphicView::setmicropulse(bool checked)
{
    micropulse = checked;
}

void VexGraphicView::setmicropulse2(bool checked)
{
    micropulse2 = checked;
}

// --- Items by tag --------------------------------------------------------------

QString VexGraphicView::tagOf(const QGraphicsItem *item)
{
    // An invalid or null data(0) gives an empty tag, which tagItem treats as no tag at all.
    const QVariant tag = item->data(0);
    if (!tag.isValid() || tag.isNull())
        return QString();
    return tag.toString();
}

bool VexGraphicView::isAimingBeam(const QGraphicsItem *item)
{
    const QVariant tag = item->data(0);
    // Only an integer tag counts: an item tagged with the text "0" is not an aiming beam, though
    // tagOf files both under "0".
    if (tag.type() != QVariant::Int)
        return false;
    const int t = tag.toInt();
    return t == 0 || t == 3 || t == 4;
}

QPointF VexGraphicView::itemCentre(const QGraphicsItem *item)
{
    // A shot is centred by its pattern's rectangle; its spots may reach beyond.
    const auto *shot = dynamic_cast<const customLaser *>(item);
    // Example: an item at (10,20) whose rectangle is 40 by 30 gives (30,35); the rectangle's own
    // top-left is not added.
    const QRectF r = shot ? shot->patternRect() : item->boundingRect();
    return item->pos() + QPointF(r.width() / 2, r.height() / 2);
}

void VexGraphicView::tagItem(QGraphicsItem *item, const QVariant &tag)
{
    // Untagging first takes the item out of the member set of any tag it had before, so a re-tag
    // leaves no stale entry.
    untagItem(item);
    item->setData(0, tag);
    const QString text = tagOf(item);
    if (text.isEmpty()) {
        // An empty tag matches no name; nothing is kept of the item.
        silence(item);
        return;
    }
    // The order number rises with each filing, so a re-tagged item counts as the latest;
    // itemsTagged uses it to break ties in z value.
    taggeditems.insert(item, TaggedEntry{text, ++tagorder});
    burnlayerrefused = false;
    tagmembers[text].insert(item);
    if (auto *shot = dynamic_cast<customLaser *>(item)) {
        // The handlers capture the raw item pointer, so a dying item unfiles itself and a changed
        // one is reported to the burn layer; silence clears them once the view can no longer take
        // the calls.
        shot->setDestroyedHandler([this, item] { untagItem(item); });
        shot->setChangedHandler([this, item] { burnLayerItemChanged(item); });
    } else if (auto *watched = dynamic_cast<ItemWatch *>(item)) {
        watched->setGoneHandler([this, item] { untagItem(item); });
        watched->setChangedHandler([this, item] { burnLayerItemChanged(item); });
    }
}

void VexGraphicView::untagItem(const QGraphicsItem *item)
{
    // The item may be in its destructor: only the picture is given up (its
    // run learns of the departure itself).
    if (burnlayer && runOf(item))
        burnLayerStale();
    // An item not filed, such as one already untagged, stops here; the burn layer check above runs
    // either way.
    const auto it = taggeditems.find(item);
    if (it == taggeditems.end())
        return;
    // An aiming beam or the lens, going, may let the items above it join
    // the kept picture.
    if (it->tag == QLatin1String("0") || it->tag == QLatin1String("3") || it->tag == QLatin1String("4")
        || it->tag == QLatin1String("clipped"))
        joinretry = 0;
    const auto members = tagmembers.find(it->tag);
    if (members != tagmembers.end()) {
        members->remove(const_cast<QGraphicsItem *>(item));
        // An emptied set is erased, so tagmembers holds only tags that still have items.
        if (members->isEmpty())
            tagmembers.erase(members);
    }
    taggeditems.erase(it);
}

QList<QGraphicsItem *> VexGraphicView::itemsTagged(const QStringList &tags, bool selectedOnly) const
{
    QList<QGraphicsItem *> found;
    for (const QString &tag : tags) {
        const auto members = tagmembers.constFind(tag);
        if (members == tagmembers.constEnd())
            continue;
        // Only items still on this view's scene count, and with selectedOnly only the selected
        // ones.
        for (QGraphicsItem *item : *members)
            if (item->scene() == scene && (!selectedOnly || item->isSelected()))
                found.append(item);
    }
    // Topmost first: the higher z value, then the later filed (the later
    // added, as the view files items as it adds them).
    std::sort(found.begin(), found.end(), [this](const QGraphicsItem *a, const QGraphicsItem *b) {
        // Example: one item at z 2 and two at z 1 filed with order 5 and 7 come out as the z 2
        // item, then order 7, then order 5.
        if (a->zValue() != b->zValue())
            return a->zValue() > b->zValue();
        return taggeditems.value(a).order > taggeditems.value(b).order;
    });
    return found;
}

void VexGraphicView::discard(QGraphicsItem *item)
{
    // The item is kept alive in removeditems rather than deleted, so it is freed only by the
    // view's destructor; it is unfiled after leaving the scene.
    scene->removeItem(item);
    removeditems.push_back(item);
    untagItem(item);
}

void VexGraphicView::removeByTags(const QStringList &tags, bool selectedOnly)
{
    // The list is taken before anything is removed, so discarding does not disturb the loop.
    const QList<QGraphicsItem *> items = itemsTagged(tags, selectedOnly);
    for (QGraphicsItem *item : items)
        discard(item);
}

void VexGraphicView::replacePreviews(const QStringList &tags)
{
    const QList<QGraphicsItem *> items = itemsTagged(tags);
    for (QGraphicsItem *item : items) {
        // The centre is read before discard, and the list was fixed beforehand, so previews added
        // by previewLaser are not themselves replaced in this pass.
        const QPointF centre = itemCentre(item);
        discard(item);
        previewLaser(1, centre.x(), centre.y(), pattern);
    }
}

void VexGraphicView::removePreview()
{
    replacePreviews({QStringLiteral("Preview")});
}

void VexGraphicView::refreshPreviews(double value)
{
    timepast = value;
    replacePreviews({QStringLiteral("Preview"), QStringLiteral("laser"), QStringLiteral("1")});
}

void VexGraphicView::removeSelectedPreloaded()
{
    removeByTags({QStringLiteral("Preloaded")}, true);
}

void VexGraphicView::removeFovea()
{
    removeByTags({QStringLiteral("fovea")}, false);
    // The placed flag is cleared even when no fovea item was found.
    foveaplaced = false;
}

void VexGraphicView::removeDisc()
{
    removeByTags({QStringLiteral("disc")}, false);
    discplaced = false;
}

void VexGraphicView::removeGrid()
{
    removeByTags({QStringLiteral("grid")}, false);
    griddrawn = false;
}

void VexGraphicView::removeSelectedLasers()
{
    removeByTags({QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("Preview")}, true);
}

void VexGraphicView::removeAimingBeam()
{
    removeByTags({QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("4")}, false);
    aimingbeamcount = 0;
}

void VexGraphicView::removeSelectedFreeDraw()
{
    removeByTags({QStringLiteral("FreeDrawItem")}, true);
    freedrawcount = 0;
}

void VexGraphicView::removeSelectedFreeDrawPreloaded()
{
    removeByTags({QStringLiteral("FreeDrawItemPreloaded")}, true);
}

void VexGraphicView::moveAimingBeam(double x, double y)
{
    // The tag lookup finds text and integer tags alike; isAimingBeam keeps the integer ones, so
    // only those move to (x, y).
    const QList<QGraphicsItem *> beams = itemsTagged({QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("4")});
    for (QGraphicsItem *beam : beams)
        if (isAimingBeam(beam))
            beam->setPos(x, y);
}

void VexGraphicView::setItemsVisible(const QString &name, bool visible)
{
    const QList<QGraphicsItem *> items = itemsTagged({name});
    for (QGraphicsItem *item : items)
        item->setVisible(visible);
}

// --- Offered removals that nothing calls -------------------------------------------

void VexGraphicView::removePreviewAgain()
{
    removePreview();
}

void VexGraphicView::removeAllBurns()
{
    // Items tagged "1" go whether the tag is text or integer.
    removeByTags({QStringLiteral("1")}, false);
}

void VexGraphicView::removeIntegerTagged()
{
    // The integer tags only: a text "0" or "1" is left.
    const QList<QGraphicsItem *> items = itemsTagged({QStringLiteral("0"), QStringLiteral("1")});
    for (QGraphicsItem *item : items)
        if (item->data(0).type() == QVariant::Int)
            discard(item);
}

void VexGraphicView::removeClipped()
{
    const QList<QGraphicsItem *> items = itemsTagged({QStringLiteral("clipped")});
    for (QGraphicsItem *item : items) {
        qDebug() << " item - " << item;
        discard(item);
        qDebug() << "Removed here";
    }
}
