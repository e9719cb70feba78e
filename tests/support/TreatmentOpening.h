#pragma once

// Opening an image in the treatment window the way the plan page does, for
// the treatment window's test files.

#include "ImageViewerWindow.h"
#include "ViewWindowDouble.h"
#include "dbclass.h"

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
