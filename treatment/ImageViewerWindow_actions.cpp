#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"

void ImageViewerWindow::resetActions(QString)
{
    // Filled in later.
}

void ImageViewerWindow::on_resetButton_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_MyResources_currentIndexChanged(QString)
{
    // Filled in later.
}

void ImageViewerWindow::on_MyResources_activated(QString)
{
    // Filled in later.
}

void ImageViewerWindow::on_loadAllbutton_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::fillActionList(QString, QString)
{
    // Filled in later.
}

void ImageViewerWindow::loadAction(QString)
{
    // Filled in later.
}

void ImageViewerWindow::setActionPanel(QString, QString)
{
    // Filled in later.
}

void ImageViewerWindow::loadActionOnline(QString)
{
    // Filled in later.
}
