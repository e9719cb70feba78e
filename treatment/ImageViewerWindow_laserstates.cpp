#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"

void ImageViewerWindow::updateClickcounter(int)
{
    // Filled in later.
}

void ImageViewerWindow::updateClickTally()
{
    // Filled in later.
}

void ImageViewerWindow::clearClickcounter()
{
    // Filled in later.
}

void ImageViewerWindow::setLaserInterface(int)
{
    // Filled in later.
}

void ImageViewerWindow::addBurnCount(double)
{
    // Filled in later.
}

void ImageViewerWindow::fireLaser(QPointF)
{
    // Filled in later.
}

void ImageViewerWindow::clearLaser()
{
    // Filled in later.
}

void ImageViewerWindow::on_ApplyBurn_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_PenButton_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_LaserButton_clicked(bool)
{
    // Filled in later.
}

void ImageViewerWindow::turnlaseron(bool)
{
    // Filled in later.
}

void ImageViewerWindow::on_micropulsevalue_textChanged(QString)
{
    // Filled in later.
}

void ImageViewerWindow::on_applymicropulsethresholdbutton_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_laserPreviewButton_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_LaserButton_clicked()
{
    // Filled in later.
}
