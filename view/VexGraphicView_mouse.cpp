/*
 * Turns mouse and key input on VexGraphicView into actions chosen by interactionmode: panning,
 * zooming, image-drag adjustment, free drawing, laser aiming and firing, calibration markers, and
 * the lens. Press, move and release handlers each record the last pointer position, which
 * lensUnderPointer uses to decide whether laser and lens actions may go ahead. Events the view
 * does not consume are rebuilt as scene mouse events by forwardMouse, so scene items can still be
 * picked up and dragged. Free drawing builds currentpath from press to release. Image-drag
 * adjustment runs on adjusttimer between press and release, turning pointer travel into filter
 * steps.
 */
#include "VexGraphicView.h"

#include "burnfiles.h"
#include "customLaser.h"
#include "imagefilters.h"
#include "trackeditem.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QDebug>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include <cstdlib>

namespace {

// Fill of a finished drawing by fill colour number: translucent black, red,
// green or blue, or clear.
QColor drawingFill(int fill)
{
    switch (fill) {
    case 0: return QColor(0, 0, 0, 40);
    case 1: return QColor(255, 0, 0, 40);
    case 2: return QColor(0, 255, 0, 40);
    case 3: return QColor(0, 0, 255, 40);
    default: return QColor(0, 0, 0, 0);
    }
}

// Pen colour numbers 2, 3 and 4 give red, green and blue. Every other number, including 0 and 1,
// gives black.
QColor drawingPen(int pen)
{
    switch (pen) {
    case 2: return QColor(Qt::red);
    case 3: return QColor(Qt::green);
    case 4: return QColor(Qt::blue);
    default: return QColor(Qt::black);
    }
}

// Shown on the lens once it is placed (lensviewmode 2 or above) while the pointer moves in
// interaction mode 11.
const char *const lensToolTip =
    "Use the right click of your mouse to drop the lens. Use the right click of your mouse again to pick it up to move it.";

} // namespace

int VexGraphicView::spotsPerClick(int patternid)
{
    return burnfiles::spotsPerClick(patternid);
}

// --- Cursors -----------------------------------------------------------------------

bool VexGraphicView::lensUnderPointer() const
{
    // Without isrop there is no lens to check, so every position counts as under the lens.
    if (!isrop)
        return true;
    if (!lensitem || !lensitem->scene())
        return false;
    // The position stored by the last mouse event is used when there is one, because the global
    // cursor can differ from the point that event reported.
    const QPoint p = haslastpointer ? lastpointer : viewport()->mapFromGlobal(QCursor::pos());
    return lensitem->contains(lensitem->mapFromScene(mapToScene(p)));
}

void VexGraphicView::setViewCursor(int type)
{
    // Type 3 and any unlisted type leave the current cursor unchanged. Types 2 and 5 show the
    // forbidden cursor when the pointer is off the lens.
    switch (type) {
    case 0:
        viewport()->setCursor(Qt::PointingHandCursor);
        break;
    case 1:
        viewport()->setCursor(Qt::BlankCursor);
        break;
    case 2:
        viewport()->setCursor(lensUnderPointer() ? Qt::CrossCursor : Qt::ForbiddenCursor);
        break;
    case 4:
        viewport()->setCursor(Qt::SizeAllCursor);
        break;
    case 5:
        viewport()->setCursor(lensUnderPointer() ? Qt::OpenHandCursor : Qt::ForbiddenCursor);
        break;
    default:
        break;
    }
}

void VexGraphicView::setCursorType(int type)
{
    // The numbering here is the reverse of setViewCursor: 0 is blank and 1 is the pointing hand.
    if (type == 0)
        viewport()->setCursor(Qt::BlankCursor);
    else if (type == 1)
        viewport()->setCursor(Qt::PointingHandCursor);
}

// --- Forwarding to the scene -----------------------------------------------------------

void VexGraphicView::forwardMouse(QMouseEvent *event, int type)
{
    QGraphicsSceneMouseEvent sceneEvent(static_cast<QEvent::Type>(type));
    sceneEvent.setWidget(viewport());
    const QPointF scenePos = mapToScene(event->pos());
    const QPoint screenPos = event->globalPos();
    // Only presses, releases and double clicks carry a button, so button-down positions are left
    // unset for moves.
    if (event->button() != Qt::NoButton) {
        sceneEvent.setButtonDownScenePos(event->button(), scenePos);
        sceneEvent.setButtonDownScreenPos(event->button(), screenPos);
    }
    sceneEvent.setScenePos(scenePos);
    sceneEvent.setScreenPos(screenPos);
    // The last position is set equal to the current one, so scene items see no movement delta from
    // a single forwarded event.
    sceneEvent.setLastScenePos(scenePos);
    sceneEvent.setLastScreenPos(screenPos);
    sceneEvent.setButtons(event->buttons());
    sceneEvent.setButton(event->button());
    sceneEvent.setModifiers(event->modifiers());
    sceneEvent.setAccepted(false);
    // The event is sent synchronously and starts unaccepted, so the scene's items decide whether
    // to take it.
    QApplication::sendEvent(scene, &sceneEvent);
}

void VexGraphicView::forwardMousePress(QMouseEvent *event)
{
    forwardMouse(event, QEvent::GraphicsSceneMousePress);
}

void VexGraphicView::forwardMouseMove(QMouseEvent *event)
{
    forwardMouse(event, QEvent::GraphicsSceneMouseMove);
}

void VexGraphicView::forwardMouseRelease(QMouseEvent *event)
{
    forwardMouse(event, QEvent::GraphicsSceneMouseRelease);
}

void VexGraphicView::forwardMouseDoubleClick(QMouseEvent *event)
{
    forwardMouse(event, QEvent::GraphicsSceneMouseDoubleClick);
}

// --- Press ---------------------------------------------------------------------------------

void VexGraphicView::mousePressEvent(QMouseEvent *event)
{
    // The press position is recorded for every mode; panning in mode 1 measures the drag from it.
    lastpointer = event->pos();
    haslastpointer = true;
    pressx = event->pos().x();
    pressy = event->pos().y();
    switch (interactionmode) {
    case 1:
        // A right press does not capture a new scroll origin, so a right-button pan continues from
        // the values last saved.
        if (event->button() != Qt::RightButton) {
            scrollx = horizontalScrollBar()->value();
            scrolly = verticalScrollBar()->value();
        }
        panning = true;
        break;
    case 2:
    case 7:
        stepZoom();
        break;
    case 3:
    case 4:
        if (event->button() == Qt::LeftButton)
            startImageDrag();
        break;
    case 5:
        freeDrawPress(event);
        break;
    case 8:
        laserPress(event);
        break;
    case 10:
        markerPress(event);
        break;
    case 11:
        // The first right press drops the lens with a crosshair cursor. Each later right press
        // picks it up again through setLensMode at the pointer.
        if (event->button() == Qt::RightButton && roplensON) {
            if (!lensdropped) {
                lensviewmode = 2;
                setViewCursor(2);
                lensdropped = true;
            } else {
                const QPointF p = mapToScene(event->pos());
                setLensMode(p.x(), p.y(), 2);
                setViewCursor(5);
            }
        }
        break;
    default:
        break;
    }
}

void VexGraphicView::laserPress(QMouseEvent *event)
{
    // A right press never fires. On standby (laserstate 1) it switches to lens mode 11 with the
    // lens picked up; in laserstate 2 it marks the lens as dropped. In both cases the aiming beam
    // is removed.
    if (event->button() == Qt::RightButton) {
        scrollx = horizontalScrollBar()->value();
        scrolly = verticalScrollBar()->value();
        if (laserstate == 1) {
            qDebug() << "On Standby - roplensON? " << (roplensON ? "true" : "false");
            if (roplensON) {
                setInteractionMode(11);
                lensviewmode = 1;
                setViewCursor(1);
                lensdropped = false;
                removeAimingBeam();
            }
        } else if (laserstate == 2 && roplensON) {
            lensviewmode = 1;
            setViewCursor(1);
            lensdropped = true;
            removeAimingBeam();
        }
        return;
    }

    // One press is one shot, however many aiming beams the scene holds, so
    // that clicks, burns and burn-file elements are counted once.
    bool fired = false;
    // Only aiming beams fire or end a shot; the burns need not be walked.
    const QList<QGraphicsItem *> items = itemsTagged({QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("4")});
    for (QGraphicsItem *item : items) {
        // Only the first aiming beam found fires, and only while the pointer is over the lens.
        if (!fired && isAimingBeam(item) && lensUnderPointer()) {
            fired = true;
            bool burnsignalled = false;
            emit notifyLaser(1);
            const QPointF centre = itemCentre(item);
            switch (viewmode) {
            case 1:
                // Micropulse takes precedence over the second micropulse setting, and an ordinary
                // shot is type 1. View modes 1, 4 and 6 record the shot in the burn file; mode 7
                // only previews it.
                previewLaser(micropulse ? 2 : (micropulse2 ? 5 : 1), centre.x(), centre.y(), pattern);
                appendBurnsToFile(QString(), QString(), QString(), centre);
                burncount += 1;
                emit addBurn(1.0);
                burnsignalled = true;
                break;
            case 4:
                applyLaser(micropulse2 ? 5 : 1, centre.x(), centre.y());
                burncount += 1;
                appendBurnsToFile(QString(), QString(), QString(), centre);
                break;
            case 6:
                previewLaser(micropulse ? 2 : 1, centre.x(), centre.y(), pattern);
                appendBurnsToFile(QString(), QString(), QString(), centre);
                break;
            case 7:
                previewLaser(1, centre.x(), centre.y(), pattern);
                break;
            default:
                break;
            }
            emit notifyClicked(spotsPerClick(pattern));
            clickcount += 1;
            // In laserstate 2, a shot not already signalled as a burn adds one here, so a
            // view-mode-1 shot is never counted twice.
            if (laserstate == 2 && !burnsignalled)
                emit addBurn(1.0);
        }
        // Every unselected item whose data slot 0 holds the integer 0 emits a stop, including
        // after a shot on the same press.
        if (!item->isSelected() && item->data(0).type() == QVariant::Int && item->data(0).toInt() == 0)
            emit notifyLaser(0);
    }
}

void VexGraphicView::freeDrawPress(QMouseEvent *event)
{
    // A press on an existing drawing reaches the scene, so it can be picked up.
    const QPointF scenePoint = mapToScene(event->pos());
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *item : items) {
        // Only the first hit is forwarded. A new drawing is started below whether or not a hit was
        // found.
        if (!isSettledContainer(item) && item->boundingRect().contains(item->mapFromScene(scenePoint))) {
            qDebug() << "Mouse press to scene freedraw here";
            forwardMousePress(event);
            break;
        }
    }

    const QColor pen = drawingPen(pencolour);
    const QColor fill = drawingFill(fillcolour);
    currentpath = new TrackedItem<QGraphicsPathItem>;
    tagItem(currentpath, QStringLiteral("FreeDrawItem"));
    // Data slots 3 and 4 hold the pen and fill colour names, and finishFreeDraw adds the release
    // point in slots 1 and 2.
    currentpath->setData(3, burnfiles::colourName(pen));
    currentpath->setData(4, burnfiles::colourName(fill));

    freedrawpoint = mapToScene(event->pos());
    QPainterPath path(freedrawpoint);
    // Winding fill keeps self-crossing freehand outlines filled throughout, instead of leaving
    // alternate regions empty.
    path.setFillRule(Qt::WindingFill);
    currentpath->setPath(path);
    currentpath->setPen(QPen(pen, 1));
    currentpath->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsFocusable
                          | QGraphicsItem::ItemIsSelectable);
    addToScene(currentpath);
    // lastdrawx and lastdrawy stay where the last move left them: only a
    // move adds a point and records where it was.
}

void VexGraphicView::markerPress(QMouseEvent *event)
{
    const QPointF p = mapToScene(event->pos());
    if (markupkind == 9) {
        removeFovea();
        // Each press replaces the fovea at the pointer. The 50 passed here is not used, because
        // addMarkup sizes the fovea from foveawidth.
        addMarkup(QStringLiteral("fovea"), p.x(), p.y(), 50);
        forwardMousePress(event);
    } else if (markupkind == 10) {
        // A disc is created only if none is placed. After that, presses are forwarded so the scene
        // can drag the existing disc.
        if (!discplaced) {
            removeDisc();
            addMarkup(QStringLiteral("disc"), p.x(), p.y(), discwidth);
        }
        forwardMousePress(event);
    }
}

// --- Move ----------------------------------------------------------------------------------------

void VexGraphicView::mouseMoveEvent(QMouseEvent *event)
{
    lastpointer = event->pos();
    haslastpointer = true;
    const int x = event->pos().x();
    const int y = event->pos().y();
    switch (interactionmode) {
    case 1:
        if (panning) {
            // Scrolling moves against the drag. For example, scrollx 50 with a press at x = 100
            // and a move to x = 130 gives 50 + 100 − 130 = 20.
            horizontalScrollBar()->setValue(scrollx + pressx - x);
            verticalScrollBar()->setValue(scrolly - (y - pressy));
        }
        break;
    case 5:
        if (currentpath) {
            freedrawpoint = mapToScene(event->pos());
            // A point is added only after the pointer moves more than freedrawstep viewport pixels
            // on either axis from the last point added. This limits how many points the path
            // holds.
            if (std::abs(x - lastdrawx) > freedrawstep || std::abs(y - lastdrawy) > freedrawstep) {
                QPainterPath path = currentpath->path();
                path.lineTo(freedrawpoint);
                currentpath->setPath(path);
                lastdrawx = x;
                lastdrawy = y;
            }
        } else {
            forwardMouseMove(event);
        }
        break;
    case 8: {
        setViewCursor(1);
        const QPointF p = mapToScene(event->pos());
        const QRectF r = currentlaser ? currentlaser->patternRect() : QRectF();
        const double w = r.width();
        const double h = r.height();
        if (aimingbeamcount > 0) {
            if (lensUnderPointer()) {
                // Subtracting half the pattern size centres the aiming beam on the pointer.
                moveAimingBeam(p.x() - w / 2, p.y() - h / 2); // the pointer stays blank
            } else {
                viewport()->setCursor(Qt::ForbiddenCursor);
            }
        } else {
            // The first move with no aiming beam creates one, using type 3 for micropulse, 4 for
            // the second micropulse setting, or 0 otherwise.
            applyLaser(micropulse ? 3 : (micropulse2 ? 4 : 0), p.x() - w / 2, p.y() - h / 2);
            aimingbeamcount += 1;
        }
        break;
    }
    case 10:
        qDebug() << "Mouse move calibrate here";
        forwardMouseMove(event);
        // The grid is rebuilt on each move so it follows a fovea or disc being dragged.
        removeGrid();
        if (foveaplaced && discplaced && !griddrawn)
            drawGrid();
        break;
    case 11:
        // Until the lens is dropped, it follows the pointer, but only while the pointer is over
        // the image.
        if (lensviewmode < 2) {
            const QPointF p = mapToScene(event->pos());
            if (imageitem && imageitem->scene() && imageitem->contains(imageitem->mapFromScene(p))) {
                lenscentre = p;
                setViewCursor(1);
                redrawLens(lenscentre.x(), lenscentre.y());
            } else {
                setViewCursor(5);
            }
        } else {
            if (lensUnderPointer())
                viewport()->setCursor(lensdropped ? Qt::CrossCursor : Qt::OpenHandCursor);
            else
                viewport()->setCursor(Qt::ForbiddenCursor);
            if (lensitem)
                lensitem->setToolTip(QString::fromLatin1(lensToolTip));
        }
        forwardMouseMove(event);
        break;
    default:
        break;
    }
}

// --- Release ---------------------------------------------------------------------------------

void VexGraphicView::mouseReleaseEvent(QMouseEvent *event)
{
    lastpointer = event->pos();
    haslastpointer = true;
    switch (interactionmode) {
    case 1:
        panning = false;
        forwardMouseRelease(event);
        break;
    case 3:
        displayImage(workingimage);
        // Mode 3 shows the adjusted working image on release, while mode 4 commits the output
        // image as the new working image.
        refreshOutImage();
        break;
    case 4:
        workingimage = outputimage.copy();
        break;
    case 5:
        if (currentpath)
            finishFreeDraw(event);
        break;
    case 8:
        emit notifyLaser(0);
        forwardMouseRelease(event);
        break;
    case 10:
        forwardMouseRelease(event);
        removeGrid();
        if (foveaplaced && discplaced && !griddrawn)
            drawGrid();
        break;
    case 11:
        if (panning) {
            lensdropped = false;
            panning = false;
            setViewCursor(5);
        }
        break;
    default:
        break;
    }
    // The timer is stopped only for the drag modes that started it.
    if (dragactive && (interactionmode == 3 || interactionmode == 4)) {
        dragactive = 0;
        adjusttimer->stop();
    }
}

void VexGraphicView::finishFreeDraw(QMouseEvent *event)
{
    QPainterPath path = currentpath->path();
    path.closeSubpath();
    const QPoint release = event->pos();
    // The release point is stored in viewport coordinates, the same point that is written to the
    // burn file below.
    currentpath->setData(1, release.x());
    currentpath->setData(2, release.y());
    currentpath->setBrush(QBrush(drawingFill(fillcolour)));
    currentpath->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable
                          | QGraphicsItem::ItemIsFocusable);
    currentpath->setPath(path);
    currentpath->setSelected(true);

    freedrawcount += 1;
    // A finished drawing counts as a burn and is appended to the burn file like a laser shot.
    burncount += 1;
    emit addBurn(1.0);
    appendBurnsToFile(QString(), QString(), QString(),
                      QPointF(release));
    forwardMouseRelease(event);
    // Clearing currentpath ends the drawing, so later moves in mode 5 are forwarded to the scene.
    currentpath = nullptr;
    // The finished drawing no longer holds back what was placed above it.
    joinretry = 0;
}

void VexGraphicView::mouseDoubleClickEvent(QMouseEvent *event)
{
    forwardMouseDoubleClick(event);
}

// --- Keys --------------------------------------------------------------------------------------

void VexGraphicView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Delete:
        deletePressed();
        break;
    case Qt::Key_Up:
        // The arrow keys grow or shrink the disc by 10; resizeDisc ignores them outside disc
        // calibration.
        resizeDisc(10);
        break;
    case Qt::Key_Down:
        resizeDisc(-10);
        break;
    default:
        break;
    }
}

void VexGraphicView::deletePressed()
{
    switch (interactionmode) {
    case 1:
        removeSelectedFreeDraw();
        removeAimingBeam();
        // View modes 1, 6 and 7 also delete selected laser items in pan mode, and only view mode 1
        // deletes preloaded items.
        if (viewmode == 1 || viewmode == 6 || viewmode == 7)
            removeSelectedLasers();
        if (viewmode == 1)
            removeSelectedPreloaded();
        break;
    case 5:
    case 8:
        if (viewmode == 6) {
            removeSelectedFreeDraw();
            removeAimingBeam();
        } else if (viewmode == 7) {
            removeSelectedFreeDraw();
            removeAimingBeam();
            removeSelectedLasers();
            // In view mode 7, Delete also clears the calibration markers, and in mode 10 it always
            // does.
            removeFovea();
            removeDisc();
            removeGrid();
        } else if (viewmode == 1) {
            removeSelectedFreeDraw();
            removeSelectedFreeDrawPreloaded();
            removeAimingBeam();
            removeSelectedLasers();
            removeSelectedPreloaded();
        }
        break;
    case 10:
        removeFovea();
        removeDisc();
        removeGrid();
        removeAimingBeam();
        removeSelectedLasers();
        break;
    default:
        break;
    }
}

void VexGraphicView::resizeDisc(double change)
{
    // Resizing applies only while calibrating the disc in view mode 7 with a disc already placed.
    if (viewmode != 7 || markupkind != 10 || !discplaced)
        return;
    const QList<QGraphicsItem *> items = itemsTagged({QStringLiteral("disc")});
    for (QGraphicsItem *item : items) {
        if (!item->scene())
            continue;
        // The centre is taken before removal, so the rebuilt disc stays centred in the same place.
        // addMarkup then overwrites discwidth and discheight from the new item.
        const QPointF centre = itemCentre(item);
        removeDisc();
        discwidth += change;
        discheight += change;
        addMarkup(QStringLiteral("disc"), centre.x(), centre.y(), discwidth + change);
        discplaced = true;
    }
}

// --- Mouse-drag adjustment (interaction modes 3 and 4) ---------------------------------------------

void VexGraphicView::startImageDrag()
{
    beginImageDrag(viewport()->mapFromGlobal(QCursor::pos()));
}

void VexGraphicView::startImageDrag(QMouseEvent *event)
{
    beginImageDrag(event->pos());
}

void VexGraphicView::beginImageDrag(QPoint from)
{
    // Each filter step needs 10 pixels of pointer travel. The timer samples the pointer every 100
    // ms until release stops it.
    dragactive = 1;
    dragstep = 10;
    dragstartx = draglastx = from.x();
    dragstarty = draglasty = from.y();
    adjusttimer->start(100);
}

void VexGraphicView::ImageManipulationtimer()
{
    if (!dragactive || workingimage.isNull())
        return;
    const QPoint p = viewport()->mapFromGlobal(QCursor::pos());
    // Nothing is recomputed while the pointer has not moved since the last tick.
    if (p.x() == draglastx && p.y() == draglasty)
        return;
    draglastx = p.x();
    draglasty = p.y();
    // The y axis is inverted so that moving up is positive. For example, a start at (100, 100) and
    // a pointer at (135, 80) give (3, 2), and a travel of −15 truncates to −1.
    dragdelta = QPoint((p.x() - dragstartx) / dragstep, (dragstarty - p.y()) / dragstep);
    imagefilters::dragAdjust(workingimage, outputimage, dragdelta.x(), dragdelta.y());
    // The filter always works from the unchanged workingimage into outputimage, so each tick
    // replaces the previous preview rather than adding to it.
    finishPreview();
}
