/*
 * Every slot forwards to a SliderPreview built over the brightness and contrast slider and spin
 * box pairs, whose callback emits both slider values. A slider press starts a watch, release or
 * finished typing ends it, Reset zeroes both rows, and done settles the last preview before the
 * dialog closes.
 */
#include "bandcDialog.h"
#include "ui_bandcDialog.h"

#include "sliderpreview.h"

#include <QAbstractButton>

bandcDialog::bandcDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::bandcDialog)
{
    ui->setupUi(this);
    const QVector<SliderPreview::Row> rows = {{ui->brightnessSlider, ui->BrightnessSpinBox},
                                              {ui->contrastSlider, ui->ContrastSpinBox}};
    preview = std::make_unique<SliderPreview>(this, rows, [this] { sendPreview(); });
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

bandcDialog::~bandcDialog()
{
    delete ui;
}

void bandcDialog::sendPreview()
{
    // Both values always go out together and are read from the sliders, not the spin boxes:
    // brightness at 20 with contrast at 0 sends (20, 0).
    emit changedBrightnessContrastTemp(ui->brightnessSlider->value(), ui->contrastSlider->value());
}

void bandcDialog::on_brightnessSlider_sliderPressed()
{
    preview->watch(ui->brightnessSlider, ui->brightnessSlider->value());
}

void bandcDialog::on_brightnessSlider_sliderReleased()
{
    preview->stop();
}

void bandcDialog::on_contrastSlider_sliderPressed()
{
    preview->watch(ui->contrastSlider, ui->contrastSlider->value());
}

void bandcDialog::on_contrastSlider_sliderReleased()
{
    preview->stop();
}

void bandcDialog::ImageManipulationtimer()
{
    preview->tick();
}

void bandcDialog::on_buttonBox_accepted()
{
    emit notifyFinished();
}

void bandcDialog::on_BrightnessSpinBox_valueChanged(int value)
{
    preview->spinChanged(ui->brightnessSlider, value);
}

void bandcDialog::on_ContrastSpinBox_valueChanged(int value)
{
    preview->spinChanged(ui->contrastSlider, value);
}

void bandcDialog::on_BrightnessSpinBox_editingFinished()
{
    preview->finishEditing();
}

void bandcDialog::on_ContrastSpinBox_editingFinished()
{
    preview->finishEditing();
}

void bandcDialog::on_brightnessSlider_sliderMoved(int position)
{
    // The spin box's change reaches spinChanged, which finds the timer already running from the
    // press and so starts no new watch.
    ui->BrightnessSpinBox->setValue(position);
}

void bandcDialog::on_contrastSlider_sliderMoved(int position)
{
    ui->ContrastSpinBox->setValue(position);
}

void bandcDialog::on_buttonBox_clicked(QAbstractButton *button)
{
    // Ampersands are dropped so a mnemonic label such as "&Reset" still matches; OK and Cancel
    // leave here.
    if (button->text().remove(QLatin1Char('&')) != QLatin1String("Reset"))
        return;
    ui->brightnessSlider->setValue(0);
    ui->BrightnessSpinBox->setValue(0);
    ui->contrastSlider->setValue(0);
    ui->ContrastSpinBox->setValue(0);
    emit notifyBandCReset();
    // Taken after the reset signal, so the zeros count as shown and OK's flush sends nothing
    // unless a slider moves again.
    preview->settled();
}

// OK applies what the view was last sent: it is sent what the sliders show
// first when it lags behind them. Cancel sends nothing more.
void bandcDialog::done(int result)
{
    preview->dialogDone(result == QDialog::Accepted);
    QDialog::done(result);
}
