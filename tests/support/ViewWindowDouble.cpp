#include "ViewWindowDouble.h"

#include "VexGraphicView.h"

namespace testsupport {

ViewWindowDouble::ViewWindowDouble(VexGraphicView *v)
    : view(v)
{
    connect(view, &VexGraphicView::notifyLaser, this, &ViewWindowDouble::setLaserInterface, Qt::DirectConnection);
    connect(view, &VexGraphicView::notifyClicked, this, &ViewWindowDouble::updateClickcounter,
            Qt::DirectConnection);
    connect(view, &VexGraphicView::addBurn, this, &ViewWindowDouble::addBurnCount, Qt::DirectConnection);
    connect(this, &ViewWindowDouble::setNewBurnFile, view, &VexGraphicView::setNewBurnFile, Qt::DirectConnection);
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

void ViewWindowDouble::setLaserInterface(int ison)
{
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
