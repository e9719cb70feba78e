// The laser's states (off, standby, ready, treat) as the laser button, Apply
// Laser and the view's shots move them, the counters, and the micropulse
// threshold.
#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"
#include "dbclass.h"
#include "setupvalues.h"
#include "windowquestions.h"

#include <QDebug>
#include <QMessageBox>

#include <initializer_list>

namespace {

// The off-image point where the aiming beam waits when the laser is readied.
constexpr double parkedBeam = -1700;

void setEnabledAll(std::initializer_list<QWidget *> widgets, bool enabled)
{
    for (QWidget *w : widgets)
        w->setEnabled(enabled);
}

} // namespace

// Seven values are checked. On a gap, database message 632 is shown and false is returned; callers
// then uncheck their buttons.
bool ImageViewerWindow::laserSetUpComplete()
{
    // A number shown unset reads as 0; so does a spot size list showing none.
    const bool complete = ui->SelectLaser->currentIndex() != 0 && ui->SelectLens1->currentIndex() != 0
                          && ui->SelectSpotPattern1->currentIndex() != 0
                          && setupvalues::shownSize(ui->SelectSpotSize) > 0 && ui->SelectSpotDuration->value() != 0
                          && ui->SelectPower->value() != 0 && ui->SelectRadius->value() != 0;
    if (!complete) {
        QMessageBox box(QMessageBox::Information, QString(), dbc->getdisplaylabelbyid(632), QMessageBox::Ok);
        windowquestions::ask(box, this);
    }
    return complete;
}

// Checked readies the laser: laserstate 2, interaction mode 8 and a blank cursor. Unchecked sets
// standby (laserstate 1) and restores the tools that suit the viewmode.
void ImageViewerWindow::on_LaserButton_clicked(bool checked)
{
    Ui::ImageViewerWindow *u = ui;
    // Calibration mode is recomputed on every click from viewmode 7.
    calibrationmode = view->viewmode == 7;
    view->removeAimingBeam();
    view->aimingbeamcount = 0;

    if (checked) {
        // An incomplete set-up unchecks both ApplyBurn and LaserButton, so neither shows as
        // active.
        if (!laserSetUpComplete()) {
            u->ApplyBurn->setChecked(false);
            u->LaserButton->setChecked(false);
            return;
        }
        u->micropulse->setEnabled(true);
        u->LaserButton->setToolTip(laserofftext);
        view->aimingbeamcount = 1;
        view->laserstate = 2;
        // The mode in use before 8 is saved here; the unchecked branch reads it to restore the
        // tool.
        previousmode = view->interactionmode;
        view->setInteractionMode(8);
        for (QToolButton *b : {u->foveaButton, u->discButton}) {
            b->setChecked(false);
            b->setEnabled(false);
        }
        if (DRROP == QLatin1String("ROP")) {
            u->scrollButton->hide();
            u->PenButton->hide();
        } else {
            for (QToolButton *b : {u->PenButton, u->scrollButton}) {
                b->setChecked(false);
                b->setEnabled(false);
            }
        }
        u->timepast->setEnabled(false);
        laserstatus = QStringLiteral("Ready");
        // Micropulse 2 parks the beam in mode 4, otherwise in mode 0.
        view->applyLaser(view->micropulse2 ? 4 : 0, parkedBeam, parkedBeam);
        u->MainStage->setCursor(Qt::BlankCursor);
        return;
    }

    u->LaserButton->setToolTip(laserontext);
    view->laserstate = 1;
    u->micropulse->setEnabled(false);
    // Coming back from mode 11 rechecks the drag tool and asks for the ROP lens to be applied
    // again.
    if (previousmode == 11) {
        u->scrollButton->setChecked(true);
        u->LaserButton->setChecked(false);
        view->setInteractionMode(11);
        emit reapplyROPLens(true);
    }
    switch (view->viewmode) {
    case 6:
        u->PenButton->setEnabled(true);
        u->PenButton->show();
        view->setInteractionMode(1);
        previousmode = 1;
        u->scrollButton->setChecked(true);
        u->scrollButton->show();
        break;
    case 7:
        calibrationmode = true;
        break;
    case 1:
        setEnabledAll({u->PenButton, u->scrollButton}, true);
        // Mode 1 reselects the tool used before the laser: drag for previous mode 1, pen for
        // previous mode 5.
        if (previousmode == 1)
            on_scrollButton_clicked();
        else if (previousmode == 5)
            on_PenButton_clicked();
        break;
    default:
        break;
    }
    setEnabledAll({u->foveaButton, u->discButton}, true);
    u->ApplyBurn->setText(standbytext);
    laserstatus = QStringLiteral("OFF");
    u->MainStage->setCursor(Qt::ArrowCursor);
    u->scrollButton->setEnabled(true);
    u->discButton->setChecked(false);
    setEnabledAll({u->SelectLaser, u->SelectLens1, u->SelectSpotPattern1, u->SelectSpacing, u->SelectPower}, true);
    // Under micropulse 2 the duration stays disabled because the exposure is fixed.
    u->SelectSpotDuration->setEnabled(!view->micropulse2);
    setEnabledAll({u->SelectSpotSize, u->SelectRadius, u->Selectrepetitionrate, u->zoomInButton, u->zoomOutButton,
                   u->brightnessButton, u->colourBalanceButton, u->fitToWindowButton, u->originalSizeButton},
                  true);
}

void ImageViewerWindow::on_LaserButton_clicked() {}

void ImageViewerWindow::turnlaseron(bool onoff)
{
    qDebug() << "turns laser off here" << (onoff ? "true" : "false");
    // Forwards to the click slot, so onoff true readies the laser and false sets standby.
    on_LaserButton_clicked(onoff);
}

// Checked works like the laser button, but also starts a burn file with flag true and locks the
// set-up lists. Unchecked returns to standby.
void ImageViewerWindow::on_ApplyBurn_clicked()
{
    Ui::ImageViewerWindow *u = ui;
    const bool rop = DRROP == QLatin1String("ROP");
    view->removeAimingBeam();
    view->aimingbeamcount = 0;

    if (u->ApplyBurn->isChecked()) {
        if (!laserSetUpComplete()) {
            u->ApplyBurn->setChecked(false);
            return;
        }
        // The view starts a burn file for this set-up.
        emit setNewBurnFile(view->burnfilecount, true);
        u->micropulse->setEnabled(true);
        // The mode 4 beam is used only outside ROP; in ROP, micropulse 2 still parks a mode 0
        // beam.
        if (!rop && view->micropulse2) {
            qDebug() << "Micropulse here ";
            view->applyLaser(4, parkedBeam, parkedBeam);
        } else {
            view->applyLaser(0, parkedBeam, parkedBeam);
        }
        view->aimingbeamcount = 1;
        view->laserstate = 2;
        u->ApplyBurn->setText(readytext);
        u->MainStage->setCursor(Qt::BlankCursor);
        if (rop) {
            u->scrollButton->hide();
            u->PenButton->hide();
        } else {
            for (QToolButton *b : {u->PenButton, u->scrollButton}) {
                b->setChecked(false);
                b->setEnabled(false);
            }
        }
        view->setInteractionMode(8);
        u->timepast->setEnabled(false);
        laserstatus = QStringLiteral("Ready");
        // Power, repetition rate and planned burns are left out of this list, so they stay usable
        // while the laser is ready.
        setEnabledAll({u->SelectLaser, u->SelectLens1, u->SelectSpotPattern1, u->SelectSpacing, u->SelectSpotDuration,
                       u->SelectSpotSize, u->SelectRadius},
                      false);
        // Recording mode 8 means a later laser-button click does not restore a drag or pen tool
        // from this state.
        previousmode = 8;
        return;
    }

    view->laserstate = 1;
    u->micropulse->setEnabled(false);
    // When online, the saved lasers are uploaded under "Preferences_" followed by the view's
    // annotationid.
    if (isonline != 0)
        uploadSavedLasers(QStringLiteral("0"), QStringLiteral("Preferences_") + view->annotationid, QStringLiteral("1"));
    u->ApplyBurn->setText(standbytext);
    laserstatus = QStringLiteral("Standby");
    u->MainStage->setCursor(Qt::ArrowCursor);
    setEnabledAll({u->PenButton, u->scrollButton, u->SelectLaser, u->SelectLens1, u->SelectSpotPattern1,
                   u->SelectSpacing, u->SelectPower},
                  true);
    // Micropulse 2 keeps the duration locked and offers the halve-power button.
    if (view->micropulse2) {
        u->SelectSpotDuration->setEnabled(false);
        u->halvepowerbutton->show();
    } else {
        u->SelectSpotDuration->setEnabled(true);
        u->halvepowerbutton->hide();
    }
    setEnabledAll({u->SelectSpotSize, u->SelectRadius, u->zoomInButton, u->zoomOutButton, u->brightnessButton,
                   u->colourBalanceButton, u->fitToWindowButton, u->originalSizeButton},
                  true);
    // Standby uses mode 11 in ROP and 1 elsewhere; previousmode is set to 1 either way.
    view->setInteractionMode(rop ? 11 : 1);
    previousmode = 1;
}

// ison 1 sets laserstate 3 and labels the button Treat; ison 0 goes back to state 2 only from
// Ready or Standby. Any other value changes nothing.
void ImageViewerWindow::setLaserInterface(int ison)
{
    Ui::ImageViewerWindow *u = ui;
    if (ison == 1) {
        view->laserstate = 3;
        u->ApplyBurn->setText(QStringLiteral("Treat"));
        setEnabledAll({u->brightnessButton, u->colourBalanceButton, u->fitToWindowButton, u->originalSizeButton},
                      false);
    } else if (ison == 0) {
        if (laserstatus == QLatin1String("Ready") || laserstatus == QLatin1String("Standby"))
            view->laserstate = 2;
        // The button shows the saved status, e.g. "OFF" after the laser button turned the laser
        // off.
        u->ApplyBurn->setText(laserstatus);
        // Fit and original size stay locked until the laser goes off.
        setEnabledAll({u->brightnessButton, u->colourBalanceButton}, true);
    }
}

// Selects the pen tool and turns the laser fully off (laserstate 0), disabling ApplyBurn.
void ImageViewerWindow::on_PenButton_clicked()
{
    Ui::ImageViewerWindow *u = ui;
    u->PenButton->setChecked(true);
    for (QToolButton *b : {u->foveaButton, u->scrollButton, u->LaserButton})
        b->setChecked(false);
    u->ApplyBurn->setEnabled(false);
    view->setInteractionMode(5);
    // After the mode has given the pen its colour: the colour buttons are
    // offered with it and the pen tool stays checked.
    setPenButtons();
    // Storing 5 lets the laser button restore the pen on its way back to standby.
    previousmode = 5;
    view->freedrawcount = 0;
    view->removeAimingBeam();
    setEnabledAll({u->zoomInButton, u->zoomOutButton, u->fitToWindowButton, u->originalSizeButton}, true);
    view->laserstate = 0;
    u->MainStage->setCursor(Qt::ArrowCursor);
    u->LaserButton->setChecked(false);
    u->discButton->setChecked(false);
}

// --- Counters ------------------------------------------------------------------------------

void ImageViewerWindow::updateClickcounter(int inval)
{
    // Clicks count only while ApplyBurn is checked, i.e. while the laser is ready.
    if (!ui->ApplyBurn->isChecked())
        return;
    // The label's text is the stored count; text that is not a number reads as 0.
    ui->SpotCounter->setText(QString::number(ui->SpotCounter->text().toInt() + inval));
    updateClickTally();
}

void ImageViewerWindow::updateClickTally()
{
    // For example, 10 planned and 3 counted show 7. Fewer than 1 planned shows "0". More counted
    // than planned shows a negative number.
    const int planned = ui->SelectNumBurns->value();
    ui->ClickTally->setText(planned < 1 ? QStringLiteral("0")
                                        : QString::number(planned - ui->SpotCounter->text().toInt()));
}

void ImageViewerWindow::addStoredClicks(int clicks)
{
    // Unlike updateClickcounter, this adds whether or not ApplyBurn is checked.
    ui->SpotCounter->setText(QString::number(ui->SpotCounter->text().toInt() + clicks));
    updateClickTally();
}

void ImageViewerWindow::clearClickcounter()
{
    // The tally is not refreshed here, so it keeps its previous text until the next update.
    ui->SpotCounter->setText(QStringLiteral("0"));
}

void ImageViewerWindow::addBurnCount(double burnnum)
{
    // Viewmode 1 only enables saving; viewmode 4 raises the planned burns; other modes ignore the
    // count.
    switch (view->viewmode) {
    case 1:
        ui->SaveButton->setEnabled(true);
        break;
    case 4:
        // Runs the planned-burns slot: tally, the view's number, a new burn file.
        ui->SelectNumBurns->setValue(int(ui->SelectNumBurns->value() + burnnum));
        break;
    default:
        break;
    }
}

// --- Micropulse threshold -----------------------------------------------------------------

void ImageViewerWindow::on_micropulsevalue_textChanged(QString)
{
    // Non-numeric text stores 0.
    view->micropulsevalue = ui->micropulsevalue->text().toInt();
}

void ImageViewerWindow::on_applymicropulsethresholdbutton_clicked()
{
    // The threshold is written through the database class using the box's current text;
    // non-numeric text writes 0.
    dbc->setmicropulsethreshold(ui->micropulsevalue->text().toInt());
}

// --- Slots that nothing connects ---------------------------------------------------------------

void ImageViewerWindow::on_laserPreviewButton_clicked() {}

void ImageViewerWindow::fireLaser(QPointF point)
{
    view->removeAimingBeam();
    view->removeSelectedLasers();
    // The loop runs repetitionrate + 1 times: rate 0 gives one preview and rate 2 gives three.
    for (int i = 0; i <= view->repetitionrate; ++i)
        view->previewLaser(0, point.x(), point.y(), view->pattern);
}

void ImageViewerWindow::clearLaser()
{
    view->removeSelectedLasers();
}
