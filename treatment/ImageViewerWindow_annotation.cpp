#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"

void ImageViewerWindow::deleteCurrentAction()
{
    // Filled in later.
}

void ImageViewerWindow::setActionExamBase(int)
{
    // Filled in later.
}

void ImageViewerWindow::on_deleteButton_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_selectExam_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::on_markascompleted_clicked(bool)
{
    // Filled in later.
}

void ImageViewerWindow::on_commentsBox_textChanged()
{
    // Filled in later.
}

void ImageViewerWindow::on_markasnotcompleted_clicked()
{
    // Filled in later.
}

void ImageViewerWindow::setActionCompleted(int)
{
    // Filled in later.
}
