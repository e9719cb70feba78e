#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"

void ImageViewerWindow::setObjectTextValueByName(QString, QString)
{
    // Filled in later.
}

void ImageViewerWindow::loadPreferences(QString, QString)
{
    // Filled in later.
}
