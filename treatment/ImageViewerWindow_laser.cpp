#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"

void ImageViewerWindow::setSelector(QString, QString)
{
    // Filled in later.
}

void ImageViewerWindow::updateDiameter(double)
{
    // Filled in later.
}

void ImageViewerWindow::updateLens(QString)
{
    // Filled in later.
}

void ImageViewerWindow::updateSpacing(double)
{
    // Filled in later.
}

void ImageViewerWindow::updatePattern(double, QPointF)
{
    // Filled in later.
}

void ImageViewerWindow::updateRepetition(double)
{
    // Filled in later.
}

void ImageViewerWindow::updatePower(double)
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectLaser_currentIndexChanged(QString)
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectNumBurns_valueChanged(int)
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectSpotDuration_valueChanged(int)
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectPower_editingFinished()
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectLaser_activated(QString)
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectSpotPattern1_currentIndexChanged(QString)
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectLens1_currentIndexChanged(QString)
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectSpacing_currentIndexChanged(QString)
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectRadius_valueChanged(QString)
{
    // Filled in later.
}

void ImageViewerWindow::on_Selectrepetitionrate_valueChanged(int)
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectSpotSize_currentIndexChanged(int)
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectPower_valueChanged(int)
{
    // Filled in later.
}

void ImageViewerWindow::on_timepast_activated(int)
{
    // Filled in later.
}

void ImageViewerWindow::on_micropulse_clicked(bool)
{
    // Filled in later.
}

void ImageViewerWindow::on_SelectSpotSize_currentIndexChanged(QString)
{
    // Filled in later.
}

void ImageViewerWindow::on_micropulse2_clicked(bool)
{
    // Filled in later.
}

void ImageViewerWindow::on_halvepowerbutton_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::setLensMagnification(int)
{
    // Filled in later.
}

void ImageViewerWindow::loadLensList()
{
    // Filled in later.
}
