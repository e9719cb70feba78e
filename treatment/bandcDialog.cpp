#include "bandcDialog.h"
#include "ui_bandcDialog.h"

#include <QAbstractButton>
#include <QTimer>

bandcDialog::bandcDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::bandcDialog)
{
    ui->setupUi(this);
    adjusttimer = new QTimer(this);
    lastvalue = 0;
    prevvalue = 0;
    activeslider = 1;
    timerinterval = 100;
    connect(adjusttimer, &QTimer::timeout, this, &bandcDialog::ImageManipulationtimer);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

bandcDialog::~bandcDialog()
{
    delete ui;
}

// Starts watching a slider: no position can equal its maximum + 1, so the
// first change seen is only remembered, not sent.
void bandcDialog::watch(int slider, int value)
{
    activeslider = slider;
    lastvalue = value;
    prevvalue = (slider == 1 ? ui->brightnessSlider : ui->contrastSlider)->maximum() + 1;
    adjusttimer->start(timerinterval);
}

void bandcDialog::sendPreview()
{
    emit changedBrightnessContrastTemp(ui->brightnessSlider->value(), ui->contrastSlider->value());
}

void bandcDialog::on_brightnessSlider_sliderPressed()
{
    watch(1, ui->brightnessSlider->value());
}

void bandcDialog::on_brightnessSlider_sliderReleased()
{
    adjusttimer->stop();
}

void bandcDialog::on_contrastSlider_sliderPressed()
{
    watch(2, ui->contrastSlider->value());
}

void bandcDialog::on_contrastSlider_sliderReleased()
{
    adjusttimer->stop();
}

void bandcDialog::ImageManipulationtimer()
{
    int v;
    if (activeslider == 1)
        v = ui->brightnessSlider->value();
    else if (activeslider == 2)
        v = ui->contrastSlider->value();
    else
        return;
    if (v == lastvalue)
        return;
    if (lastvalue != prevvalue) {
        lastvalue = v;
        prevvalue = v;
        return;
    }
    lastvalue = v;
    prevvalue = v + 1;
    sendPreview();
}

void bandcDialog::on_buttonBox_accepted()
{
    emit notifyFinished();
}

void bandcDialog::on_BrightnessSpinBox_valueChanged(int value)
{
    ui->brightnessSlider->setValue(value);
    if (!adjusttimer->isActive())
        watch(1, value);
}

void bandcDialog::on_ContrastSpinBox_valueChanged(int value)
{
    ui->contrastSlider->setValue(value);
    if (!adjusttimer->isActive())
        watch(2, value);
}

void bandcDialog::on_BrightnessSpinBox_editingFinished()
{
    adjusttimer->stop();
    sendPreview();
}

void bandcDialog::on_ContrastSpinBox_editingFinished()
{
    adjusttimer->stop();
    sendPreview();
}

void bandcDialog::on_brightnessSlider_sliderMoved(int position)
{
    ui->BrightnessSpinBox->setValue(position);
}

void bandcDialog::on_contrastSlider_sliderMoved(int position)
{
    ui->ContrastSpinBox->setValue(position);
}

void bandcDialog::on_buttonBox_clicked(QAbstractButton *button)
{
    if (button->text().remove(QLatin1Char('&')) != QLatin1String("Reset"))
        return;
    ui->brightnessSlider->setValue(0);
    ui->BrightnessSpinBox->setValue(0);
    ui->contrastSlider->setValue(0);
    ui->ContrastSpinBox->setValue(0);
    emit notifyBandCReset();
}
