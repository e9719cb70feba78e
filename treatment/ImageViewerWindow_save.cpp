#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"

void ImageViewerWindow::on_SaveButton_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_FinishButton_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::uploadSavedLasers(QString, QString, QString)
{
    // Filled in later.
}

void ImageViewerWindow::uploadAnnotations()
{
    // Filled in later.
}

void ImageViewerWindow::uploadSnapshot(QString, QString)
{
    // Filled in later.
}

bool ImageViewerWindow::postForm(const QString &, const QString &, int)
{
    // Filled in later.
    return false;
}

QString ImageViewerWindow::escapeComments(QString text)
{
    // Filled in later.
    return text;
}
