#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"

void ImageViewerWindow::on_setRangeStart_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_setRangeMid_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_setRangeEnd_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_saveConfigurations_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_selectMachine_currentIndexChanged(int)
{
    // Filled in later.
}

void ImageViewerWindow::on_machinebaselinebutton_clicked(bool)
{
    // Filled in later.
}

void ImageViewerWindow::on_setExposureStart_clicked(bool)
{
    // Filled in later.
}

void ImageViewerWindow::on_setExposureMid_clicked(bool)
{
    // Filled in later.
}

void ImageViewerWindow::on_setExposureEnd_clicked(bool)
{
    // Filled in later.
}

void ImageViewerWindow::on_savePower_clicked(bool)
{
    // Filled in later.
}

void ImageViewerWindow::on_saveExposure_clicked(bool)
{
    // Filled in later.
}

void ImageViewerWindow::on_calibrateExposureGroupBox_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_calibrationgroupBox_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_setExposureStart_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_previewcalibration_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::setMachineDefaults(int)
{
    // Filled in later.
}

void ImageViewerWindow::saveConfigurations(int)
{
    // Filled in later.
}
