#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"

void ImageViewerWindow::SwitchMode(int)
{
    // Filled in later.
}

void ImageViewerWindow::LaunchViewer(int)
{
    // Filled in later.
}

void ImageViewerWindow::hideInterface()
{
    // Filled in later.
}

void ImageViewerWindow::showInterface()
{
    // Filled in later.
}

void ImageViewerWindow::enableObjectByName(QString)
{
    // Filled in later.
}

void ImageViewerWindow::disableObjectByName(QString)
{
    // Filled in later.
}

void ImageViewerWindow::setModeCaption()
{
    // Filled in later.
}

void ImageViewerWindow::disableInterface()
{
    // Filled in later.
}

void ImageViewerWindow::resetNumBurns()
{
    // Filled in later.
}

void ImageViewerWindow::disableTools()
{
    // Filled in later.
}

void ImageViewerWindow::enableTools()
{
    // Filled in later.
}

void ImageViewerWindow::enableImageControls()
{
    // Filled in later.
}

void ImageViewerWindow::enableImageControls2()
{
    // Filled in later.
}

void ImageViewerWindow::enableFilterButtons()
{
    // Filled in later.
}

void ImageViewerWindow::enableFilterButtons2()
{
    // Filled in later.
}
