#pragma once

#include <QList>
#include <QObject>

class VexGraphicView;

namespace testsupport {

// Stands in for the treatment window around a VexGraphicView: reacts to the
// view's signals the way the window does, through direct connections, so the
// view sees the window's answer before it goes on, and drives the view the
// way the window's laser controls do.
class ViewWindowDouble : public QObject
{
    Q_OBJECT
public:
    explicit ViewWindowDouble(VexGraphicView *v);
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

    int spotcounter = 0;       // spots counted from notifyClicked
    double burnsadded = 0;     // sum of addBurn
    QList<int> lasersignals;   // every notifyLaser value, in order

signals:
    void setNewBurnFile(int number, bool laserclicked);

public slots:
    void setLaserInterface(int ison);
    void updateClickcounter(int inval);
    void addBurnCount(double burnnum);

protected:
    VexGraphicView *view;
};

} // namespace testsupport
