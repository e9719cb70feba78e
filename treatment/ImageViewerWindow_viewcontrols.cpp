// The controls that act on the image view without touching the laser: zoom,
// markers, grid, pan, pen colours and the display filters.
#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"
#include "sliderpreview.h"

#include <QDebug>
#include <QKeyEvent>

namespace {

QString zoomPercent(double zoom)
{
    if (zoom == 1.0)
        return QStringLiteral("100");
    return QString::number(zoom * 100, 'f', 0);
}

} // namespace

void ImageViewerWindow::setzoom()
{
    qDebug() << "setzoom - " << view->currzoom;
    const QString percent = zoomPercent(view->currzoom);
    ui->zoomSlider->setValue(int(view->currzoom * 100));
    ui->zoomslidertext->setText(percent + QStringLiteral(" %"));
}

void ImageViewerWindow::on_originalSizeButton_clicked()
{
    fitFollowsView = false;
    view->setOriginalScale();
    setzoom();
}

void ImageViewerWindow::on_fitToWindowButton_clicked()
{
    view->fitImageInWindow();
    setzoom();
    fitFollowsView = view->imagewidth > 0 && view->imageheight > 0;
    followedFit = view->transform();
}

bool ImageViewerWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The view's own zoom changes (lens view, mirroring, zoom clicks) leave
    // another transform: only an untouched fit is made again.
    if (watched == view && event->type() == QEvent::Resize && fitFollowsView && view->transform() == followedFit)
        on_fitToWindowButton_clicked();
    return QMainWindow::eventFilter(watched, event);
}

void ImageViewerWindow::on_zoomInButton_clicked()
{
    fitFollowsView = false;
    view->setZoomStep(true, 0.2);
    view->stepZoom();
    setzoom();
}

void ImageViewerWindow::on_zoomOutButton_clicked()
{
    fitFollowsView = false;
    view->setZoomStep(false, 0.2);
    view->stepZoom();
    setzoom();
}

void ImageViewerWindow::on_zoomSlider_sliderReleased()
{
    zoomToSlider(ui->zoomSlider->value());
}

void ImageViewerWindow::zoomToSlider(int position)
{
    fitFollowsView = false;
    view->setZoom(position / 100.0);
    // The words under the percentage stay as the opening gave them, in the
    // trainee's language.
    ui->zoomslidertext->setText(zoomPercent(view->currzoom) + QStringLiteral(" %"));
    // An absolute zoom drops the inversion that these lenses show.
    const int lens = view->lensid;
    if (lens >= 1 && lens <= 100 && lens != 13 && lens != 56)
        view->setMirrored();
}

void ImageViewerWindow::on_zoomSlider_sliderMoved(int) {}

void ImageViewerWindow::on_zoomSlider_valueChanged(int) {}

// A click on the groove, a key or the wheel zoom at once (setzoom's setValue
// is no such move); a drag zooms where it is released.
void ImageViewerWindow::on_zoomSlider_actionTriggered(int)
{
    if (movedWithoutDrag(ui->zoomSlider))
        zoomToSlider(ui->zoomSlider->sliderPosition());
}

namespace {

// What the fovea and the disc tools share; kind is the view's markup kind.
void markerTool(Ui::ImageViewerWindow *ui, VexGraphicView *view, int kind)
{
    ui->PenButton->setChecked(false);
    ui->scrollButton->setChecked(false);
    ui->LaserButton->setChecked(false);
    ui->ApplyBurn->setEnabled(false);
    ui->MainStage->setCursor(Qt::ArrowCursor);
    view->setInteractionMode(10);
    view->markupkind = kind;
    view->interactionmode = 10;
    view->pencolour = 0;
    (kind == 9 ? ui->discButton : ui->foveaButton)->setChecked(false);
    ui->penColoursgroupBox->hide();
}

} // namespace

void ImageViewerWindow::on_foveaButton_clicked(bool)
{
    markerTool(ui, view, 9);
}

void ImageViewerWindow::on_discButton_clicked(bool)
{
    markerTool(ui, view, 10);
}

void ImageViewerWindow::on_selectFoveaAndDisc_clicked(bool checked)
{
    view->setItemsVisible(QStringLiteral("fovea"), checked);
    view->setItemsVisible(QStringLiteral("disc"), checked);
    view->setMarkersVisible(checked);
    ui->foveaButton->setChecked(checked);
    ui->discButton->setChecked(checked);
    ui->gridOpacitySlider->setEnabled(checked);
}

void ImageViewerWindow::on_gridOpacitySlider_sliderMoved(int position)
{
    view->setGridOpacity(double(position) / 100);
}

// The moves that are not a drag (a drag goes through sliderMoved).
void ImageViewerWindow::on_gridOpacitySlider_actionTriggered(int)
{
    if (movedWithoutDrag(ui->gridOpacitySlider))
        view->setGridOpacity(double(ui->gridOpacitySlider->sliderPosition()) / 100);
}

void ImageViewerWindow::on_scrollButton_clicked()
{
    ui->PenButton->setChecked(false);
    ui->LaserButton->setChecked(false);
    ui->scrollButton->setChecked(true);
    ui->ApplyBurn->setChecked(false);
    view->setInteractionMode(1);
    previousmode = 1;
    view->pencolour = 0;
    ui->foveaButton->setChecked(false);
    ui->discButton->setChecked(false);
    setPenButtons();
}

void ImageViewerWindow::on_blackPenButton_clicked()
{
    view->pencolour = 1;
    view->fillcolour = 0;
    setPenButtons();
}

void ImageViewerWindow::on_redPenButton_clicked()
{
    view->pencolour = 2;
    view->fillcolour = 1;
    setPenButtons();
}

void ImageViewerWindow::on_greenPenButton_clicked()
{
    view->pencolour = 3;
    view->fillcolour = 2;
    setPenButtons();
}

void ImageViewerWindow::on_bluePenButton_clicked()
{
    view->pencolour = 4;
    view->fillcolour = 3;
    setPenButtons();
}

void ImageViewerWindow::setPenButtons()
{
    ui->penColoursgroupBox->show();
    QToolButton *const pens[] = {ui->blackPenButton, ui->redPenButton, ui->greenPenButton, ui->bluePenButton};
    const int colour = view->pencolour;
    if (colour == 0) {
        for (QToolButton *b : pens) {
            b->setEnabled(false);
            b->setChecked(false);
        }
        ui->nofillButton->setEnabled(false);
        ui->PenButton->setChecked(false);
        ui->penColoursgroupBox->hide();
    } else if (colour >= 1 && colour <= 4) {
        for (int i = 0; i < 4; ++i) {
            pens[i]->setEnabled(true);
            pens[i]->setChecked(i == colour - 1);
        }
        ui->nofillButton->setEnabled(true);
    }
}

void ImageViewerWindow::on_nofillButton_clicked()
{
    if (ui->nofillButton->isChecked()) {
        view->fillcolour = 4;
        ui->nofillButton->setToolTip(QStringLiteral("Background fill OFF"));
    } else {
        ui->nofillButton->setToolTip(QStringLiteral("Background fill ON"));
        // The fill that belongs to the pen colour (black pen, black fill...).
        if (view->pencolour >= 1 && view->pencolour <= 4)
            view->fillcolour = view->pencolour - 1;
    }
}

void ImageViewerWindow::on_redFreeButton_clicked()
{
    ui->colourBalanceButton->setEnabled(false);
    view->setRedFree();
}

void ImageViewerWindow::on_colourButton_clicked()
{
    ui->colourBalanceButton->setEnabled(true);
    view->setColour();
}

void ImageViewerWindow::on_greenButton_clicked()
{
    ui->colourBalanceButton->setEnabled(false);
    view->setGreen();
}

void ImageViewerWindow::keyReleaseEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Minus:
    case Qt::Key_Space:
    case Qt::Key_0:
        event->accept();
        break;
    default:
        QMainWindow::keyReleaseEvent(event);
    }
}
