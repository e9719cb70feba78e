// The brightness/contrast and colour dialogs: each is wired to the view only
// for the time of its modal run.
#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"
#include "bandcDialog.h"
#include "colourDialogue.h"
#include "windowquestions.h"

void ImageViewerWindow::on_brightnessButton_clicked()
{
    // Lives on the stack for this handler only; the four links route live previews, cancel, accept
    // and reset from the dialog to the view.
    bandcDialog dialog;
    const QMetaObject::Connection links[] = {
        connect(&dialog, &bandcDialog::changedBrightnessContrastTemp, view, &VexGraphicView::updateBrightnessContrastTemp),
        connect(&dialog, &QDialog::rejected, view, &VexGraphicView::cancelAdjustment),
        connect(&dialog, &QDialog::accepted, view, &VexGraphicView::applyLastBrightnessContrast),
        connect(&dialog, &bandcDialog::notifyBandCReset, view, &VexGraphicView::resetBAndC),
    };
    // The modal run ends before the links are removed, so the accept or reject reaches the view
    // first.
    windowquestions::ask(dialog, this);
    // Removed explicitly so nothing from this dialog reaches the view after the handler returns.
    for (const QMetaObject::Connection &link : links)
        disconnect(link);
}

void ImageViewerWindow::on_colourBalanceButton_clicked()
{
    // Same pattern as the brightness dialog, with colour previews and colour reset; cancel goes to
    // the same cancelAdjustment.
    colourDialogue dialog;
    const QMetaObject::Connection links[] = {
        connect(&dialog, &colourDialogue::changedRedGreenBlueTemp, view, &VexGraphicView::updateRedGreenBlue),
        connect(&dialog, &QDialog::rejected, view, &VexGraphicView::cancelAdjustment),
        connect(&dialog, &QDialog::accepted, view, &VexGraphicView::applyLastRedGreenBlue),
        connect(&dialog, &colourDialogue::notifyColourReset, view, &VexGraphicView::resetColour),
    };
    windowquestions::ask(dialog, this);
    for (const QMetaObject::Connection &link : links)
        disconnect(link);
}
