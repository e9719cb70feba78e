/*
 * Drives a VexGraphicView in tests the way its treatment window would. Free helpers find an
 * image's file through the reference database, pick scene items by tag, send pointer events
 * straight to a viewport, read <laser> children out of stored text and grab viewport pixels with
 * the beam items hidden. ViewWindowDouble connects to the view with direct connections, so each
 * view signal is answered and logged before the emit returns. Its driver methods set view fields
 * and then call view methods, and every burn-file restart goes out through its setNewBurnFile
 * signal, which the view handles before the double logs the count.
 */
#include "ViewWindowDouble.h"

#include "VexGraphicView.h"
#include "dbclass.h"

#include <QApplication>
#include <QDomDocument>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace testsupport {

// Tries the screens columns im1id to im7id in turn and returns at the first k whose column holds
// the id, joining the application's imagepath property with that row's im<k>href. For example, an
// id found only in im3id misses at k = 1 and 2 and answers at k = 3. A failed exec counts as no
// match, and when all seven miss the result is empty. A non-numeric imageid binds as 0, as
// QString::toInt gives.
QString planPageImagePath(const QString &imageid)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("mainreferenceconnection")));
    for (int k = 1; k <= 7; ++k) {
        // Column names cannot be bound as parameters, so k goes into the statement text and the
        // query is prepared again for each column before the id is bound.
        q.prepare(QStringLiteral("select im%1href from screens where im%1id = :id").arg(k));
        q.bindValue(QStringLiteral(":id"), imageid.toInt());
        if (q.exec() && q.next())
            return qApp->property("imagepath").toString() + q.value(0).toString();
    }
    return QString();
}

QList<QGraphicsItem *> itemsTagged(const VexGraphicView &view, const QString &tag)
{
    QList<QGraphicsItem *> out;
    const QList<QGraphicsItem *> items = view.scene->items();
    for (QGraphicsItem *item : items)
        if (VexGraphicView::tagOf(item) == tag)
            out << item;
    return out;
}

void pointerMove(QWidget *viewport, QPoint pos, Qt::MouseButtons buttons)
{
    // The event names no changed button and carries the held buttons as its state, so a drag is a
    // series of these with Qt::LeftButton. sendEvent runs the viewport's handler before returning.
    QMouseEvent move(QEvent::MouseMove, pos, viewport->mapToGlobal(pos), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
}

void clickAt(QWidget *viewport, QPoint pos, Qt::MouseButton button)
{
    // The move comes first so the view has handled the pointer at pos before the press arrives
    // there.
    pointerMove(viewport, pos);
    QTest::mousePress(viewport, button, Qt::NoModifier, pos);
    QTest::mouseRelease(viewport, button, Qt::NoModifier, pos);
}

QList<QHash<QString, QString>> laserElements(const QString &text)
{
    QList<QHash<QString, QString>> out;
    // The slice runs from the first "<laser>" to the end of the last "</laser>" (8 is that tag's
    // length) and is wrapped in <r> so several sibling elements parse as one document. For
    // example, "a<laser><p>1</p></laser><laser><q>2</q></laser>b" gives [{p:1}, {q:2}]. No opening
    // tag, a closing tag only before it, or a slice that does not parse gives an empty list.
    const int first = text.indexOf(QLatin1String("<laser>"));
    const int last = text.lastIndexOf(QLatin1String("</laser>"));
    if (first < 0 || last < first)
        return out;
    QDomDocument d;
    if (!d.setContent(QStringLiteral("<r>") + text.mid(first, last + 8 - first) + QStringLiteral("</r>")))
        return out;
    const QDomNodeList lasers = d.elementsByTagName(QStringLiteral("laser"));
    for (int i = 0; i < lasers.size(); ++i) {
        QHash<QString, QString> values;
        // A repeated child name keeps the later text, since QHash::insert replaces; text() joins
        // the text of the child's own descendants.
        for (QDomElement c = lasers.at(i).firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            values.insert(c.tagName(), c.text());
        out << values;
    }
    return out;
}

QImage viewAround(VexGraphicView *view, QPoint at, int radius)
{
    QList<QGraphicsItem *> beams;
    // The items tagged "0", "3" and "4" are hidden only for the grab: QWidget::grab renders the
    // viewport at once, and they are shown again before returning so the scene is left as found.
    for (const char *tag : {"0", "3", "4"})
        beams += itemsTagged(*view, QLatin1String(tag));
    for (QGraphicsItem *b : beams)
        b->hide();
    // The grabbed square has side 2 * radius, with its top-left corner radius up and left of at;
    // for example, at (100, 80) with radius 10 grabs (90, 70) to (110, 90). RGB32 drops alpha, so
    // grabs compare by colour only.
    const QImage shown = view->viewport()
                             ->grab(QRect(at - QPoint(radius, radius), QSize(2 * radius, 2 * radius)))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    for (QGraphicsItem *b : beams)
        b->show();
    return shown;
}

ViewWindowDouble::ViewWindowDouble(VexGraphicView *v)
    : view(v)
{
    // Direct connections run each slot inside the view's emit, so the double's changes to
    // laserstate, counters and preferences are in place when that emit returns.
    connect(view, &VexGraphicView::notifyLaser, this, &ViewWindowDouble::setLaserInterface, Qt::DirectConnection);
    connect(view, &VexGraphicView::notifyClicked, this, &ViewWindowDouble::updateClickcounter,
            Qt::DirectConnection);
    connect(view, &VexGraphicView::addBurn, this, &ViewWindowDouble::addBurnCount, Qt::DirectConnection);
    connect(this, &ViewWindowDouble::setNewBurnFile, view, &VexGraphicView::setNewBurnFile, Qt::DirectConnection);
    // This is connected after the forward to the view, and Qt calls slots in connection order, so
    // the logged number is the view's burnfilecount after the view has handled the new burn file.
    connect(this, &ViewWindowDouble::setNewBurnFile, this, [this] { burnfilesstarted << view->burnfilecount; },
            Qt::DirectConnection);
    connect(view, &VexGraphicView::SetDefaultPreference, this, &ViewWindowDouble::loadPreferences,
            Qt::DirectConnection);
}

void ViewWindowDouble::openRadeduvImage(const QString &imagePath, const QString &paramlist)
{
    view->removeSelectedFreeDraw();
    view->removeSelectedFreeDrawPreloaded();
    // Fields are separated by '_', and QStringList::value gives an empty string past the end. For
    // example, "12_34_56_2" sets image 12, action 34, annotation 56 and view mode 2, and the whole
    // paramlist still goes to loadRadeduvMetaData once the ids are in place.
    const QStringList f = paramlist.split(QLatin1Char('_'));
    view->setImageid(f.value(0));
    view->setActionid(f.value(1));
    view->setAnnotationid(f.value(2));
    view->setViewmode(f.value(3));
    view->loadRadeduvMetaData(paramlist, imagePath);
}

void ViewWindowDouble::placeAimingBeam()
{
    view->removeAimingBeam();
    view->aimingbeamcount = 1;
    view->applyLaser(view->micropulse2 ? 4 : 0, -1700, -1700);
}

void ViewWindowDouble::applyLaserOn()
{
    view->removeAimingBeam();
    // The burn file starts, with laserclicked true, before the beam is placed, so burnfilesstarted
    // already holds the new number when applyLaser runs.
    emit setNewBurnFile(view->burnfilecount, true);
    placeAimingBeam();
    view->laserstate = 2;
    view->setInteractionMode(8);
}

void ViewWindowDouble::laserOn()
{
    view->removeAimingBeam();
    placeAimingBeam();
    view->laserstate = 2;
    view->setInteractionMode(8);
}

void ViewWindowDouble::parameterChanged()
{
    view->removeAimingBeam();
    emit setNewBurnFile(view->burnfilecount, false);
}

void ViewWindowDouble::penTool()
{
    view->setInteractionMode(5);
    view->freedrawcount = 0;
    view->removeAimingBeam();
    view->laserstate = 0;
}

void ViewWindowDouble::save(const QString &clock)
{
    view->timetaken = clock;
    view->saveActionsRadeduv(QStringLiteral("1"), QStringLiteral("0"), QString());
}

void ViewWindowDouble::restartBurnFile(bool removeAimingBeam)
{
    // The new burn file is announced with the view's current burnfilecount and laserclicked false.
    // Only numburns, repetitionrate, lens and radius call this with the aiming beam kept.
    if (removeAimingBeam)
        view->removeAimingBeam();
    emit setNewBurnFile(view->burnfilecount, false);
}

void ViewWindowDouble::loadPreferences(const QString &key, const QString &value)
{
    // In view mode "5" every key is ignored, so nothing changes and no burn file restarts.
    if (view->viewmodetext == QLatin1String("5"))
        return;
    // Parsed as a base-10 int, so text that is not a whole number gives 0; exposure alone is read
    // again as a double. Keys not handled below are ignored.
    const int v = value.toInt(nullptr, 10);
    if (key == QLatin1String("machine")) {
        const bool changed = view->machine != v;
        view->machine = v;
        // The range values are reset on every machine call, even when the machine is unchanged;
        // only a change restarts the burn file.
        view->defaultrangestart = 100;
        view->defaultrangemid = 100;
        view->defaultrangeend = 200;
        if (changed)
            restartBurnFile(true);
    } else if (key == QLatin1String("power")) {
        if (view->power != v) {
            view->power = v;
            restartBurnFile(true);
        }
    } else if (key == QLatin1String("numburns")) {
        if (view->numburnsplanned != v) {
            view->numburnsplanned = v;
            restartBurnFile(false);
        }
    } else if (key == QLatin1String("exposure")) {
        const double e = value.toDouble();
        if (view->exposure != e) {
            view->exposure = e;
            restartBurnFile(true);
        }
    } else if (key == QLatin1String("spotdiameter")) {
        if (view->spotsize != v) {
            view->spotsize = v;
            restartBurnFile(true);
        }
    } else if (key == QLatin1String("repetitionrate")) {
        if (view->repetitionrate != v) {
            view->repetitionrate = v;
            restartBurnFile(false);
        }
    } else if (key == QLatin1String("laser")) {
        if (view->laserid != v) {
            view->laserid = v;
            view->spotmag = 1.0;
            view->loadPowerCalibration(v);
            restartBurnFile(true);
        }
    } else if (key == QLatin1String("lens")) {
        // Negative lens ids count as 0. The magnification is looked up on every call, even for the
        // same lens, and is 0 for lens 0; a change of lens also clears pattern, spacing and
        // radius.
        const int lens = v < 0 ? 0 : v;
        view->spotmag = 1.0;
        view->ropmagnification = lens > 0 ? view->db->getimagemag(lens) : 0;
        if (view->lensid != lens) {
            view->lensid = lens;
            view->pattern = 0;
            view->spacing = 0;
            view->radius = 0;
            restartBurnFile(false);
        }
    } else if (key == QLatin1String("spotpattern")) {
        if (view->pattern != v) {
            view->pattern = v;
            view->spacing = 0;
            restartBurnFile(true);
        }
    } else if (key == QLatin1String("spacing")) {
        // Entry k of the spacing list shows (k - 1) x 0.25; the view keeps half of it.
        if (view->spacingindex != v) {
            view->spacingindex = v;
            // For example, entry 3 gives (3 - 1) x 0.25 x 0.5 = 0.25, and entries 1 and 0 both
            // give 0.
            view->spacing = v > 0 ? (v - 1) * 0.25 * 0.5 : 0;
            restartBurnFile(true);
        }
    } else if (key == QLatin1String("radius")) {
        if (view->radius != v) {
            view->radius = v;
            restartBurnFile(false);
        }
    }
}

void ViewWindowDouble::setLaserInterface(int ison)
{
    // Every value is logged; 1 sets laserstate 3, 0 sets 2, and any other value changes nothing in
    // the view.
    lasersignals.append(ison);
    if (ison == 1)
        view->laserstate = 3;
    else if (ison == 0)
        view->laserstate = 2;
}

void ViewWindowDouble::updateClickcounter(int inval)
{
    spotcounter += inval;
}

void ViewWindowDouble::addBurnCount(double burnnum)
{
    burnsadded += burnnum;
}

} // namespace testsupport
