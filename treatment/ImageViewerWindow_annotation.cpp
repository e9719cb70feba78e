// What the trainee can do with the loaded action besides saving burns:
// delete it, keep it as the exam template, mark it completed or not, and
// the notes that travel with the next upload.
#include "ImageViewerWindow.h"
#include "BurnUpload.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"
#include "windowquestions.h"

#include <QMessageBox>

namespace {

// Request kinds the view's reply handling tells apart.
const int kindDeleted = 7;
const int kindStored = 8;

} // namespace

void ImageViewerWindow::deleteCurrentAction()
{
    postForm(QStringLiteral("i_image/deleteAction.asp"), BurnUpload::formBody({{QStringLiteral("actionid"), view->actionid}}),
             kindDeleted);
}

void ImageViewerWindow::setActionExamBase(int yesno)
{
    postForm(QStringLiteral("i_image/setExamBase.asp"),
             BurnUpload::formBody({{QStringLiteral("actionid"), view->actionid}, {QStringLiteral("setaction"), QString::number(yesno)}}),
             kindStored);
}

void ImageViewerWindow::on_deleteButton_clicked()
{
    if (isexambase) {
        QMessageBox box;
        box.setText(QStringLiteral("This annotation is currently stored as the template for your exam.\n\nPlease "
                                   "select a different annotation to use for the exam before deleting this one."));
        windowquestions::ask(box, this);
        return;
    }
    // Asked before anything else: without a server nothing can be deleted.
    if (!requireNetworkManager())
        return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Delete Action"),
                    QStringLiteral("Are you sure you want to permanently delete this annotation?"),
                    QMessageBox::Yes | QMessageBox::Cancel, this);
    if (!windowquestions::ask(box, this) || box.standardButton(box.clickedButton()) != QMessageBox::Yes)
        return;
    disableInterface();
    deleteCurrentAction();
}

void ImageViewerWindow::on_selectExam_clicked()
{
    // Before the notice: telling the user the settings will be preloaded and
    // then sending nothing would mislead.
    if (!requireNetworkManager())
        return;
    QMessageBox box(QMessageBox::Information, tr("Load Examination Settings"),
                    tr("When you come to perform your examination treatment, these settings will be "
                       "preloaded for you.\n\nYou will be able to change them during your examination "
                       "treatment, and can reset them here at any time before your examination."),
                    QMessageBox::Ok, this);
    if (!windowquestions::ask(box, this))
        return;
    disableInterface();
    setActionExamBase(1);
}

void ImageViewerWindow::on_markascompleted_clicked(bool checked)
{
    if (!isonline)
        view->setCompletedRadeduv(checked);
    else
        setActionCompleted(checked ? 1 : 0);
}

void ImageViewerWindow::on_commentsBox_textChanged()
{
    view->comments = ui->commentsBox->toPlainText();
}

void ImageViewerWindow::on_markasnotcompleted_clicked()
{
    if (!isonline)
        view->setCompletedRadeduv(false);
    else
        setActionCompleted(0);
}

void ImageViewerWindow::setActionCompleted(int completed)
{
    postForm(QStringLiteral("i_image/setCompletedV2.asp"),
             BurnUpload::formBody({{QStringLiteral("actionid"), view->actionid}, {QStringLiteral("completed"), QString::number(completed)}}),
             kindStored);
}
