#pragma once

// Opening an image in the treatment window the way the plan page does, for
// the treatment window's test files.

#include "ImageViewerWindow.h"
#include "VexGraphicView.h"
#include "ViewWindowDouble.h"
#include "dbclass.h"

#include <QPointF>
#include <QString>

// The paramlist the plan page builds for that image.
inline QString planPageParamlist(int planid, int imagenumber, const QString &type, int treatmentid)
{
    dbclass db;
    return db.getparamlist(planid, imagenumber, type, treatmentid);
}

// Key "1", the view in the main stage, then the local opening.
inline void openAsPlanPage(ImageViewerWindow &window, const QString &params)
{
    window.setWinNum(QStringLiteral("1"));
    window.addViewToMainStage(params);
    window.openRadeduvImage(testsupport::planPageImagePath(params.section(QLatin1Char('_'), 0, 0)), params);
}

// Arms the view as Apply Laser does (a new burn file, the aiming beam, armed,
// laser interaction) for the pattern, then fires it n times with the mouse
// along the middle of the image, step image widths apart. Grids take
// spacing 0.375 (index 3).
inline void fireAcross(ImageViewerWindow *window, int pattern, int shots, double step)
{
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    view->fitImageInWindow();
    view->pattern = pattern;
    if (pattern > 1) {
        view->spacing = 0.375;
        view->spacingindex = 3;
    }
    view->lensid = 10;
    view->laserid = 1;
    view->spotsize = 300;
    view->power = 250;
    view->exposure = 100;
    view->loadPowerCalibration(1);
    view->removeAimingBeam();
    emit window->setNewBurnFile(view->burnfilecount, true);
    view->aimingbeamcount = 1;
    view->applyLaser(0, -1700, -1700);
    view->laserstate = 2;
    view->setInteractionMode(8);
    for (int i = 0; i < shots; ++i) {
        const QPoint at = view->mapFromScene(QPointF(view->imagewidth * (0.3 + step * i), view->imageheight * 0.5));
        testsupport::pointerMove(view->viewport(), at + QPoint(4, 4));
        testsupport::clickAt(view->viewport(), at);
    }
}
