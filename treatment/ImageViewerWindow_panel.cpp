// The panel laid out per view mode: which groups a plan, a treatment, a
// finished treatment or calibration shows, and which of them may be used.
#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"
#include "dbclass.h"

#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>

#include <initializer_list>

namespace {

void hideAll(std::initializer_list<QWidget *> widgets)
{
    for (QWidget *w : widgets)
        w->hide();
}

void showAll(std::initializer_list<QWidget *> widgets)
{
    for (QWidget *w : widgets)
        w->show();
}

// enableAll defaults to enabling; disableAll calls it with false.
void enableAll(std::initializer_list<QWidget *> widgets, bool enabled = true)
{
    for (QWidget *w : widgets)
        w->setEnabled(enabled);
}

void disableAll(std::initializer_list<QWidget *> widgets)
{
    enableAll(widgets, false);
}

} // namespace

// The view must hold the new mode first, because LaunchViewer switches on view->viewmode rather
// than on its argument.
void ImageViewerWindow::SwitchMode(int inval)
{
    view->setViewmodeNumber(inval);
    LaunchViewer(inval);
}

// Puts the panel into a blank state of hidden groups and disabled controls; each layout starts
// from here and then shows what it needs.
void ImageViewerWindow::hideInterface()
{
    Ui::ImageViewerWindow *u = ui;
    hideAll({u->markascompleted, u->markasnotcompleted, u->treatmentGroupBox, u->examGroupBox, u->MyResourcesGroupBox,
             u->applytimegroupbox, u->saveConfigurations, u->laserPreviewButton, u->setRangeEnd, u->setRangeMid,
             u->setRangeStart, u->BurnsGroupBox, u->ClickTally, u->ApplyBurnGroupBox, u->ExposureGroupBox,
             u->PowerGroupBox});
    disableAll({u->zoomInButton, u->zoomOutButton});
    // In ROP, the drag and pen tools are hidden; elsewhere they stay visible but disabled.
    if (DRROP == QLatin1String("ROP"))
        hideAll({u->scrollButton, u->PenButton});
    else
        disableAll({u->scrollButton, u->PenButton});
    disableAll({u->fitToWindowButton, u->originalSizeButton, u->colourBalanceButton, u->brightnessButton,
                u->resetButton, u->greenButton, u->redFreeButton, u->commentsBox, u->SelectLaser, u->SelectLens1,
                u->SelectSpotPattern1, u->SelectNumBurns, u->SaveButton, u->SelectSpotDuration, u->SelectSpotSize,
                u->SelectSpacing, u->FinishButton, u->ApplyBurn, u->SelectPower});
    hideAll({u->SpotDiameterGroupBox, u->LaserButton, u->repetitionrateGroupBox});
    // The colour filter is the one left checked.
    u->colourButton->setChecked(true);
    hideAll({u->CounterGroupbox, u->SelectRadiusGroupBox, u->CommentsGroupBox, u->LaserGroupBox, u->LensGroupbox,
             u->Spotpatterngroupbox, u->SpacingGroupbox, u->FinishButton, u->SaveButton, u->tipsGroupbox, u->examLabel,
             u->foveaButton, u->annotationsgroupBox, u->discButton});
}

// Shows the groups most layouts share. Radius, repetition rate and comments are left to
// applyRingRadius and to each mode.
void ImageViewerWindow::showInterface()
{
    Ui::ImageViewerWindow *u = ui;
    showAll({u->BurnsGroupBox, u->ClickTally, u->ApplyBurnGroupBox, u->ExposureGroupBox, u->PowerGroupBox});
    enableAll({u->zoomInButton, u->zoomOutButton});
    if (DRROP == QLatin1String("ROP"))
        hideAll({u->scrollButton, u->PenButton});
    else
        enableAll({u->scrollButton, u->PenButton});
    enableAll({u->fitToWindowButton, u->originalSizeButton, u->colourBalanceButton, u->brightnessButton, u->resetButton,
               u->greenButton, u->redFreeButton, u->colourButton, u->commentsBox, u->SelectLaser, u->SelectLens1,
               u->SelectSpotPattern1, u->SelectNumBurns, u->SaveButton, u->SelectSpotDuration, u->SelectSpotSize,
               u->SelectSpacing, u->SelectPower, u->FinishButton, u->ApplyBurn});
    showAll({u->SpotDiameterGroupBox, u->LaserButton});
    u->colourButton->setChecked(true);
    showAll({u->CounterGroupbox, u->LaserGroupBox, u->LensGroupbox, u->Spotpatterngroupbox, u->SpacingGroupbox,
             u->FinishButton, u->SaveButton, u->tipsGroupbox});
    // Values change by stepping only, never by typing.
    for (QAbstractSpinBox *box : std::initializer_list<QAbstractSpinBox *>{u->SelectPower, u->SelectRadius,
                                                                             u->SelectSpotDuration})
        box->findChild<QLineEdit *>()->setReadOnly(true);
}

void ImageViewerWindow::LaunchViewer(int)
{
    Ui::ImageViewerWindow *u = ui;
    // The burn counter restarts at 0 and the tally is recomputed against the planned burns.
    u->SpotCounter->setText(QStringLiteral("0"));
    updateClickTally();
    view->pencolour = 0;
    setPenButtons();

    const bool rop = DRROP == QLatin1String("ROP");
    // In the ROP track the drag and pen tools are hidden; elsewhere the drag
    // tool is the one chosen.
    auto dragToolRule = [&] {
        if (rop)
            hideAll({u->scrollButton, u->PenButton});
        else
            u->scrollButton->setChecked(true);
    };
    // The nine set-up controls locked in modes 2, 6 and 8.
    const QList<QWidget *> lockedSetUp = {u->SelectLaser, u->SelectLens1,   u->SelectSpotPattern1,
                                          u->SelectRadius, u->SelectNumBurns, u->SelectPower,
                                          u->SelectSpacing, u->SelectSpotDuration, u->SelectSpotSize};
    auto lockSetUp = [&] {
        for (QWidget *w : lockedSetUp)
            w->setEnabled(false);
    };

    switch (view->viewmode) {
    // Mode 0 hides the whole panel, including the tally.
    case 0:
        hideInterface();
        u->ClickTally->hide();
        break;
    // Mode 1 offers the laser button without ApplyBurn or the counter, with the drag tool active.
    case 1:
        hideInterface();
        showInterface();
        disableAll({u->SaveButton, u->FinishButton});
        dragToolRule();
        hideAll({u->CounterGroupbox, u->FinishButton, u->ApplyBurnGroupBox});
        u->LaserButton->show();
        u->LaserButton->setEnabled(true);
        hideAll({u->applytimegroupbox, u->markascompleted});
        u->markasnotcompleted->show();
        view->setInteractionMode(1);
        previousmode = 1;
        u->deleteButton->hide();
        u->tips->setText(QString());
        u->selectFoveaAndDisc->setChecked(false);
        u->foveaButton->setChecked(false);
        u->discButton->setChecked(false);
        u->gridOpacitySlider->setEnabled(false);
        u->TimergroupBox->hide();
        break;
    // Mode 2 shows a locked plan: the set-up and comments are disabled, and the tools group is
    // hidden.
    case 2:
        hideInterface();
        showInterface();
        disableAll({u->FinishButton, u->SaveButton});
        dragToolRule();
        hideAll({u->CounterGroupbox, u->FinishButton, u->ApplyBurnGroupBox, u->LaserButton, u->SaveButton});
        view->setInteractionMode(1);
        previousmode = 1;
        u->commentsBox->setEnabled(false);
        lockSetUp();
        u->TimergroupBox->hide();
        u->Selectrepetitionrate->setEnabled(false);
        u->ToolsgroupBox->hide();
        u->MyResourcesGroupBox->show();
        u->tips->setText(QStringLiteral("This plan is currently locked."));
        break;
    // Mode 3 leaves the panel exactly as it was.
    case 3:
        break;
    // Mode 4 offers ApplyBurn, the counter, tally and timer, and Finish, while hiding the
    // planned-burns box and the fit buttons.
    case 4:
        hideInterface();
        showInterface();
        u->FinishButton->setEnabled(true);
        u->SaveButton->setEnabled(false);
        hideAll({u->MyResourcesGroupBox, u->SelectNumBurns, u->BurnsGroupBox});
        u->SelectRadius->setEnabled(true);
        dragToolRule();
        u->ApplyBurn->setChecked(false);
        u->PenButton->hide();
        view->setInteractionMode(1);
        hideAll({u->fitToWindowButton, u->originalSizeButton});
        u->FinishButton->show();
        u->resetButton->hide();
        showAll({u->SpotDiameterGroupBox, u->CounterGroupbox, u->ClickTally});
        hideAll({u->SaveButton, u->LaserButton});
        u->TimergroupBox->show();
        // The spacer is squeezed to 1 pixel to make room for the timer.
        u->spacergroupbox->setMaximumHeight(1);
        u->applytimegroupbox->hide();
        u->tips->setText(QString());
        if (view->micropulse2)
            u->SelectSpotDuration->setEnabled(false);
        break;
    // Mode 5 hides the bottom frame and offers only the image and filter controls.
    case 5:
        u->BottomFrame->hide();
        hideInterface();
        enableAll({u->colourButton, u->greenButton, u->redFreeButton, u->zoomInButton, u->zoomOutButton,
                   u->fitToWindowButton, u->originalSizeButton, u->colourBalanceButton, u->brightnessButton,
                   u->resetButton});
        u->scrollButton->setChecked(true);
        view->setInteractionMode(1);
        hideAll({u->TimergroupBox, u->ToolsgroupBox});
        break;
    // Mode 6 allows saving and shows the comments group, but the comments box inside it is hidden
    // and the set-up is locked.
    case 6:
        hideInterface();
        showInterface();
        u->SaveButton->setEnabled(true);
        u->FinishButton->setEnabled(false);
        dragToolRule();
        hideAll({u->CounterGroupbox, u->FinishButton, u->ApplyBurnGroupBox, u->LaserButton});
        view->setInteractionMode(1);
        u->commentsBox->setEnabled(true);
        lockSetUp();
        hideAll({u->TimergroupBox, u->applytimegroupbox, u->deleteButton});
        u->tips->setText(QString());
        u->CommentsGroupBox->show();
        hideAll({u->commentsBox, u->markascompleted, u->markasnotcompleted});
        break;
    // Mode 7 (calibration) skips hideInterface, so anything an earlier layout showed and this
    // branch does not hide stays visible.
    case 7:
        showInterface();
        enableAll({u->colourButton, u->greenButton, u->redFreeButton, u->zoomInButton, u->zoomOutButton,
                   u->fitToWindowButton, u->originalSizeButton, u->colourBalanceButton, u->brightnessButton,
                   u->resetButton});
        u->scrollButton->setChecked(true);
        view->setInteractionMode(1);
        u->PowerGroupBox->show();
        hideAll({u->TimergroupBox, u->PenButton, u->scrollButton});
        showAll({u->calibrationgroupBox, u->calibrateExposureGroupBox});
        u->scrollButton->setEnabled(true);
        u->LaserButton->show();
        u->LaserButton->setEnabled(true);
        hideAll({u->ApplyBurnGroupBox, u->CounterGroupbox, u->BurnsGroupBox, u->MyResourcesGroupBox,
                 u->applytimegroupbox});
        u->SelectPower->setEnabled(true);
        u->PowerGroupBox->setTitle(QStringLiteral("System Burn Level"));
        hideAll({u->FinishButton, u->SaveButton});
        u->saveConfigurations->show();
        hideAll({u->examLabel, u->CommentsGroupBox});
        // Each selection runs that list's change slot.
        u->SelectLaser->setCurrentIndex(1);
        // Lens row 5 is set before the pattern and spacing, because the lens slot resets both.
        u->SelectLens1->setCurrentIndex(5);
        u->SelectSpotPattern1->setCurrentIndex(1);
        u->SelectSpacing->setCurrentIndex(2);
        showAll({u->foveaButton, u->discButton, u->annotationsgroupBox});
        hideAll({u->markascompleted, u->markasnotcompleted});
        // Calibration starts with a duration of 50.
        u->SelectSpotDuration->setValue(50);
        u->SelectSpotDuration->setEnabled(true);
        hideAll({u->ExposureGroupBox, u->previewcalibrationgroupbox, u->InfoGroupBox});
        break;
    // Mode 8 is laid out like mode 6, but the exam and burns groups are hidden too and the
    // comments box stays in view.
    case 8:
        hideInterface();
        showInterface();
        u->SaveButton->setEnabled(true);
        u->FinishButton->setEnabled(false);
        dragToolRule();
        hideAll({u->CounterGroupbox, u->FinishButton, u->ApplyBurnGroupBox, u->LaserButton});
        view->setInteractionMode(1);
        u->commentsBox->setEnabled(true);
        lockSetUp();
        hideAll({u->TimergroupBox, u->applytimegroupbox, u->deleteButton, u->examGroupBox, u->BurnsGroupBox,
                 u->markascompleted, u->markasnotcompleted});
        break;
    default:
        break;
    }

    // The layout hides the Radius box; a ring pattern chosen already keeps it.
    applyRingRadius();
    // The view takes the boxes' values after the layout, so it matches what the panel shows.
    view->exposure = u->SelectSpotDuration->value();
    view->power = u->SelectPower->value();
    if (view->micropulse2)
        u->halvepowerbutton->show();
    setModeCaption();
}

namespace {

// The panel widget a page may switch by name. The burn count can only be
// switched on and the burn button only off, so each is found for one way only.
QWidget *switchableWidget(const Ui::ImageViewerWindow &u, const QString &key, bool enabling)
{
    // For any other key, nullptr is returned and the callers do nothing.
    if (key == QLatin1String("NumBurns"))
        return enabling ? u.SelectNumBurns : nullptr;
    if (key == QLatin1String("ApplyBurn"))
        return enabling ? nullptr : u.ApplyBurn;
    if (key == QLatin1String("Save"))
        return u.SaveButton;
    if (key == QLatin1String("Lens"))
        return u.SelectLens1;
    if (key == QLatin1String("SpotPattern"))
        return u.SelectSpotPattern1;
    if (key == QLatin1String("Finish"))
        return u.FinishButton;
    if (key == QLatin1String("Laser"))
        return u.SelectLaser;
    return nullptr;
}

} // namespace

void ImageViewerWindow::enableObjectByName(QString key)
{
    if (QWidget *w = switchableWidget(*ui, key, true))
        w->setEnabled(true);
}

void ImageViewerWindow::disableObjectByName(QString key)
{
    if (QWidget *w = switchableWidget(*ui, key, false))
        w->setEnabled(false);
}

// The caption comes from database labels per mode, with modes 6 and 8 sharing one. Modes not
// listed get an empty caption.
void ImageViewerWindow::setModeCaption()
{
    QString caption;
    switch (view->viewmode) {
    case 1: caption = dbc->getdisplaylabelbyid(480); break;
    case 4: caption = dbc->getdisplaylabelbyid(482); break;
    case 5: caption = dbc->getdisplaylabelbyid(483); break;
    case 6:
    case 8: caption = dbc->getdisplaylabelbyid(481); break;
    case 7: caption = QStringLiteral("Calibration Mode"); break;
    default: break;
    }
    ui->modelabel->setText(caption);
    // The status bar repeats the caption and adds the current resource choice.
    statuslabel->setText(QStringLiteral("KESTA Laser Simulation Tool :  ") + caption + QLatin1Char(' ')
                         + ui->MyResources->currentText());
}

// Disables the controls without hiding them, so the panel keeps its layout but nothing can be
// used.
void ImageViewerWindow::disableInterface()
{
    Ui::ImageViewerWindow *u = ui;
    disableAll({u->saveConfigurations, u->laserPreviewButton, u->zoomInButton, u->zoomOutButton});
    if (DRROP == QLatin1String("ROP"))
        hideAll({u->scrollButton, u->PenButton});
    else
        disableAll({u->scrollButton, u->PenButton});
    disableAll({u->fitToWindowButton, u->originalSizeButton, u->colourBalanceButton, u->brightnessButton,
                u->resetButton, u->greenButton, u->redFreeButton, u->commentsBox, u->SelectLaser, u->SelectLens1,
                u->SelectSpotPattern1, u->SelectNumBurns, u->SaveButton, u->SelectSpotDuration, u->SelectSpotSize,
                u->SelectSpacing, u->SelectPower, u->FinishButton, u->ApplyBurn, u->deleteButton, u->LaserButton,
                u->colourButton, u->ClickTally, u->selectExam, u->Selectrepetitionrate, u->foveaButton,
                u->discButton});
}

void ImageViewerWindow::resetNumBurns()
{
    // Setting 0 runs the planned-burns slot when the value changes, which updates the tally and
    // starts a new burn file.
    ui->SelectNumBurns->setValue(0);
}

void ImageViewerWindow::disableTools()
{
    // As elsewhere, ROP hides the drag and pen tools rather than disabling them.
    if (DRROP == QLatin1String("ROP"))
        hideAll({ui->scrollButton, ui->PenButton});
    else
        disableAll({ui->scrollButton, ui->PenButton});
    ui->LaserButton->setEnabled(false);
}

void ImageViewerWindow::enableTools()
{
    // Even here, ROP keeps the drag and pen tools hidden; only other tracks re-enable them.
    if (DRROP == QLatin1String("ROP"))
        hideAll({ui->scrollButton, ui->PenButton});
    else
        enableAll({ui->scrollButton, ui->PenButton});
    ui->LaserButton->setEnabled(true);
}

void ImageViewerWindow::enableImageControls()
{
    enableAll({ui->zoomInButton, ui->zoomOutButton, ui->fitToWindowButton, ui->originalSizeButton,
               ui->colourBalanceButton, ui->brightnessButton, ui->resetButton});
}

void ImageViewerWindow::enableImageControls2()
{
    // Does the same as enableImageControls.
    enableImageControls();
}

void ImageViewerWindow::enableFilterButtons()
{
    enableAll({ui->colourButton, ui->greenButton, ui->redFreeButton});
}

void ImageViewerWindow::enableFilterButtons2()
{
    // Does the same as enableFilterButtons.
    enableFilterButtons();
}
