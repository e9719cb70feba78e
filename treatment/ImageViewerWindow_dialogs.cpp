#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"

void ImageViewerWindow::on_brightnessButton_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_colourBalanceButton_clicked()
{
    // Filled in later.
}
