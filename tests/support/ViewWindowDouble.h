#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

class QGraphicsItem;
class QWidget;
class VexGraphicView;

namespace testsupport {

// The plan page's path of an image: the setting imagepath followed by the
// file name that the image's case screen gives; empty when no screen has it.
QString planPageImagePath(const QString &imageid);

// The items of the view's scene that carry the tag, top of the stacking order first.
QList<QGraphicsItem *> itemsTagged(const VexGraphicView &view, const QString &tag);

// Pointer moves sent to a view's viewport as the window system sends them
// (QTest's own moves carry no buttons and vanish when the cursor is already
// there).
void pointerMove(QWidget *viewport, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton);
// A move to the point, then a press and a release of the button there.
void clickAt(QWidget *viewport, QPoint pos, Qt::MouseButton button = Qt::LeftButton);

// The children of every <laser> element in text (a burn file's annotations
// line, or a post's annotations), by name.
QList<QHash<QString, QString>> laserElements(const QString &text);
// What the view's viewport shows around a point, with the aiming beams (which
// follow the mouse) hidden.
QImage viewAround(VexGraphicView *view, QPoint at, int radius);

// Stands in for the treatment window around a VexGraphicView: reacts to the
// view's signals the way the window does, through direct connections, so the
// view sees the window's answer before it goes on, and drives the view the
// way the window's laser controls do.
class ViewWindowDouble : public QObject
{
    Q_OBJECT
public:
    explicit ViewWindowDouble(VexGraphicView *v);
    // The window's offline opening: drawings go, the paramlist's ids and view
    // mode go into the view, then the view loads everything.
    void openRadeduvImage(const QString &imagePath, const QString &paramlist);
    // What the window does before it shows a new aiming beam itself.
    void placeAimingBeam();
    // Apply Laser switched on (the parameter checks passed): a new burn file
    // for this set-up, an aiming beam, "Ready", laser interaction.
    void applyLaserOn();
    // The laser button switched on: aiming beam, "Ready", laser interaction;
    // no new burn file.
    void laserOn();
    // A laser parameter handler, after the test wrote the new value into the
    // view: the aiming beam goes and a new burn file starts.
    void parameterChanged();
    // The pen tool: free drawing, laser off.
    void penTool();
    // Save offline: the clock text goes into the view, then the view saves.
    void save(const QString &clock);

    // Numbers of the burn files started, in order (the view's count after each).
    QList<int> burnfilesstarted;

    int spotcounter = 0;       // spots counted from notifyClicked
    double burnsadded = 0;     // sum of addBurn
    QList<int> lasersignals;   // every notifyLaser value, in order

signals:
    void setNewBurnFile(int number, bool laserclicked);

public slots:
    void setLaserInterface(int ison);
    void updateClickcounter(int inval);
    void addBurnCount(double burnnum);
    // The stored laser set-up of an opened action, one key at a time, as the
    // window's panel takes it: the value goes into the view, and a value that
    // changes a list or spin box runs its change handler, which restarts the
    // burn file. Nothing of the set-up in view mode 5.
    void loadPreferences(const QString &key, const QString &value);

protected:
    void restartBurnFile(bool removeAimingBeam);

    VexGraphicView *view;
};

} // namespace testsupport
