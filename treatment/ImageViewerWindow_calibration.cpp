// Calibration mode (view mode 7): the author records the power guide levels,
// the machine baseline and the exposure levels of an image with the current
// laser power and posts them to the server. The machine defaults apply in
// every mode.
#include "ImageViewerWindow.h"
#include "BurnUpload.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"
#include "setupvalues.h"
#include "windowquestions.h"

#include <QDebug>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QMessageBox>

namespace {

// Passed to postForm as the request kind of every calibration post, whichever of the three pages
// is used.
const int kindCalibration = 9;
// View mode in which setMachineDefaults resets the baseline and loads the fine power settings
// instead of only a step of 5.
const int calibrationMode = 7;

// Levels recorded from the lowest to the highest.
bool inOrder(double start, double mid, double end)
{
    // Equal neighbours pass: 100, 100, 200 is in order, while 150, 120, 200 fails on the first
    // test.
    return start <= mid && mid <= end;
}

} // namespace

void ImageViewerWindow::on_setRangeStart_clicked()
{
    // A power equal to the baseline is taken as is; only a lower one is replaced. Example:
    // baseline 110, power 90 shows the notice and then writes 110 as the start.
    if (view->machinebaseline > view->power) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Machine Baseline Power compromised"),
                        QStringLiteral("The start of the power range for this image cannot be lower than the "
                                       "machine baseline power."),
                        QMessageBox::Ok, this);
        // If the notice is not acknowledged the start field keeps its old text.
        if (!windowquestions::ask(box, this))
            return;
        ui->burnrangeStart->setText(QString::number(view->machinebaseline));
        return;
    }
    ui->burnrangeStart->setText(QString::number(view->power));
}

void ImageViewerWindow::on_setRangeMid_clicked()
{
    // The mid and end levels take the current power with no baseline check.
    ui->burnrangeMid->setText(QString::number(view->power));
}

void ImageViewerWindow::on_setRangeEnd_clicked()
{
    ui->burnrangeEnd->setText(QString::number(view->power));
}

void ImageViewerWindow::on_saveConfigurations_clicked()
{
    // Type 1 selects the general configuration page in saveConfigurations.
    saveConfigurations(1);
}

void ImageViewerWindow::on_selectMachine_currentIndexChanged(int index)
{
    // A machine's place in the list is its id.
    setMachineDefaults(index);
    // Emitted only after setMachineDefaults has rewritten the view's machine and power settings,
    // passing the view's current burn file count unchanged.
    emit setNewBurnFile(view->burnfilecount, false);
}

// Only the label changes: the start level is still checked against the
// baseline the image was loaded with.
void ImageViewerWindow::on_machinebaselinebutton_clicked(bool)
{
    // This label text, not view->machinebaseline, is what saveConfigurations posts as the
    // baseline.
    ui->machinebaselinelabel->setText(QString::number(view->power));
}

// The exposure levels are the power that gives the reference burn at each
// exposure, so they record the power spin box.
void ImageViewerWindow::on_setExposureStart_clicked(bool)
{
    // Reads the spin box rather than view->power, unlike the burn range buttons.
    ui->exposureRangeStart->setText(QString::number(ui->SelectPower->value()));
}

void ImageViewerWindow::on_setExposureMid_clicked(bool)
{
    ui->exposureRangeMid->setText(QString::number(ui->SelectPower->value()));
}

void ImageViewerWindow::on_setExposureEnd_clicked(bool)
{
    ui->exposureRangeEnd->setText(QString::number(ui->SelectPower->value()));
}

void ImageViewerWindow::on_savePower_clicked(bool)
{
    // Checks the three laser spin boxes, not the burn range texts; values out of order show a
    // notice and nothing is posted.
    if (!inOrder(ui->laserstartrangevalue->value(), ui->lasermidrangevalue->value(), ui->laserendrangevalue->value())) {
        QMessageBox box;
        box.setText(QStringLiteral("You should check the ranges you have selected - they appear to be out of order."));
        windowquestions::ask(box, this);
        return;
    }
    // Type 2 still sends every field, not only the power ones.
    saveConfigurations(2);
}

void ImageViewerWindow::on_saveExposure_clicked(bool)
{
    // An empty level reads as 0.
    if (!inOrder(ui->exposureRangeStart->text().toDouble(), ui->exposureRangeMid->text().toDouble(),
                 ui->exposureRangeEnd->text().toDouble())) {
        QMessageBox box;
        box.setText(QStringLiteral("You should check the ranges you have selected - they appear to be out of order"));
        windowquestions::ask(box, this);
        return;
    }
    // Type 3 posts the same full field set to the exposure page.
    saveConfigurations(3);
}

void ImageViewerWindow::on_calibrateExposureGroupBox_clicked() {}

void ImageViewerWindow::on_calibrationgroupBox_clicked() {}

// The other overload of this name records the level.
void ImageViewerWindow::on_setExposureStart_clicked() {}

void ImageViewerWindow::on_previewcalibration_clicked() {}

void ImageViewerWindow::setMachineDefaults(int machine)
{
    // The machine index is stored first; the range defaults below are the same for every machine.
    view->machine = machine;
    view->defaultrangestart = 100;
    view->defaultrangemid = 100;
    view->defaultrangeend = 200;
    // In mode 7 the baseline is reset before the baseline label is filled below, so the label
    // shows 110; other modes keep the loaded baseline.
    if (view->viewmode == calibrationMode) {
        view->machinebaseline = 110;
        ui->SelectPower->setSingleStep(1);
        // 150 lies inside the 40 to 1000 range applied to this box at the end.
        ui->SelectPower->setValue(150);
        ui->PowerSuffix->setText(QString());
    } else {
        ui->SelectPower->setSingleStep(5);
    }

    // The visible fields are filled from the view's loaded laser and exposure values, not from the
    // default range values set above.
    ui->burnrangeStart->setText(QString::number(view->laserrangestart));
    ui->burnrangeMid->setText(QString::number(view->laserrangemid));
    ui->burnrangeEnd->setText(QString::number(view->laserrangeend));
    // The spin boxes take ints, so a fractional view value is truncated: 120.7 shows as 120.
    ui->laserstartrangevalue->setValue(int(view->laserstartrangevalue));
    ui->lasermidrangevalue->setValue(int(view->lasermidrangevalue));
    ui->laserendrangevalue->setValue(int(view->laserendrangevalue));
    ui->exposureRangeStart->setText(QString::number(view->exposurerangestart));
    ui->exposureRangeMid->setText(QString::number(view->exposurerangemid));
    ui->exposureRangeEnd->setText(QString::number(view->exposurerangeend));
    ui->machinebaselinelabel->setText(QString::number(view->machinebaseline));

    // A power shown unset stays so.
    setupvalues::setChoiceRange(ui->SelectPower, 40, 1000);
}

void ImageViewerWindow::saveConfigurations(int type)
{
    QString page;
    // Types 1 to 3 pick the page; any other type is logged and nothing is posted.
    switch (type) {
    case 1:
        page = QStringLiteral("i_image/updateConfigurationsV2.asp");
        break;
    case 2:
        page = QStringLiteral("i_image/updatePowerConfigurationsV2.asp");
        break;
    case 3:
        page = QStringLiteral("i_image/updateExposureConfigurationsV2.asp");
        break;
    default:
        qDebug() << "no calibration page for type" << type;
        return;
    }

    // Every type sends the same fields, read from the widgets as they stand, so an empty text
    // field is sent empty.
    QList<QPair<QString, QString>> fields = {
        {QStringLiteral("startrange"), ui->burnrangeStart->text()},
        {QStringLiteral("midrange"), ui->burnrangeMid->text()},
        {QStringLiteral("endrange"), ui->burnrangeEnd->text()},
        {QStringLiteral("startrangevalue"), QString::number(ui->laserstartrangevalue->value())},
        {QStringLiteral("endrangevalue"), QString::number(ui->laserendrangevalue->value())},
        {QStringLiteral("midrangevalue"), QString::number(ui->lasermidrangevalue->value())},
        {QStringLiteral("exposurestartrange"), ui->exposureRangeStart->text()},
        {QStringLiteral("exposuremidrange"), ui->exposureRangeMid->text()},
        {QStringLiteral("exposureendrange"), ui->exposureRangeEnd->text()},
        {QStringLiteral("baseline"), ui->machinebaselinelabel->text()},
        {QStringLiteral("imageid"), view->imageid},
        {QStringLiteral("calibrationlength"), QString::number(view->calibrationlength)},
    };
    // The markers as the scene holds them, fovea before disc.
    const QList<QGraphicsItem *> items = view->scene->items();
    // The outer loop over tags fixes the order: all fovea fields precede all disc fields whatever
    // the scene order. Each item with the tag adds x, y and diameter; two fovea items add those
    // three names twice, and a missing marker adds none.
    for (const char *marker : {"fovea", "disc"}) {
        const QString tag = QLatin1String(marker);
        for (const QGraphicsItem *item : items) {
            if (VexGraphicView::tagOf(item) != tag)
                continue;
            fields.append({tag + QLatin1Char('x'), QString::number(item->pos().x())});
            fields.append({tag + QLatin1Char('y'), QString::number(item->pos().y())});
            // The diameter is the width of the item's bounding rectangle, while x and y come from
            // its pos().
            fields.append({tag + QLatin1String("diameter"), QString::number(item->boundingRect().width())});
        }
    }
    // Sent as request kind 9 whatever the type.
    postForm(page, BurnUpload::formBody(fields), kindCalibration);
}
