#include "ViewWindowDouble.h"

#include "VexGraphicView.h"

namespace testsupport {

ViewWindowDouble::ViewWindowDouble(VexGraphicView *v)
    : view(v)
{
    connect(view, &VexGraphicView::notifyLaser, this, &ViewWindowDouble::setLaserInterface, Qt::DirectConnection);
}

void ViewWindowDouble::placeAimingBeam()
{
    view->removeAimingBeam();
    view->aimingbeamcount = 1;
    view->applyLaser(0, -1700, -1700);
}

void ViewWindowDouble::setLaserInterface(int ison)
{
    if (ison == 1)
        view->laserstate = 3;
    else if (ison == 0)
        view->laserstate = 2;
}

} // namespace testsupport
