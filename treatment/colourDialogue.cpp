#include "colourDialogue.h"
#include "ui_colourDialogue.h"

#include <QAbstractButton>
#include <QTimer>

colourDialogue::colourDialogue(QWidget *parent)
    : QDialog(parent), ui(new Ui::colourDialogue)
{
    ui->setupUi(this);
    adjusttimer = new QTimer(this);
    lastvalue = 0;
    prevvalue = 0;
    activeslider = 1;
    timerinterval = 100;
    connect(adjusttimer, &QTimer::timeout, this, &colourDialogue::ImageManipulationtimer);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

colourDialogue::~colourDialogue()
{
    delete ui;
}

namespace {

QSlider *sliderOf(Ui::colourDialogue *ui, int slider)
{
    switch (slider) {
    case 1:
        return ui->redSlider;
    case 2:
        return ui->greenSlider;
    case 3:
        return ui->blueSlider;
    default:
        return nullptr;
    }
}

} // namespace

// Starts watching a slider: no position can equal its maximum + 1, so the
// first change seen is only remembered, not sent.
void colourDialogue::watch(int slider, int value)
{
    activeslider = slider;
    lastvalue = value;
    prevvalue = sliderOf(ui, slider)->maximum() + 1;
    adjusttimer->start(timerinterval);
}

void colourDialogue::sendPreview()
{
    emit changedRedGreenBlueTemp(ui->redSlider->value(), ui->greenSlider->value(), ui->blueSlider->value());
}

void colourDialogue::spinChanged(int slider, int value)
{
    sliderOf(ui, slider)->setValue(value);
    if (!adjusttimer->isActive())
        watch(slider, value);
}

void colourDialogue::ImageManipulationtimer()
{
    QSlider *slider = sliderOf(ui, activeslider);
    if (!slider)
        return;
    const int v = slider->value();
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

void colourDialogue::on_redSlider_sliderPressed()
{
    watch(1, ui->redSlider->value());
}

void colourDialogue::on_greenSlider_sliderPressed()
{
    watch(2, ui->greenSlider->value());
}

void colourDialogue::on_blueSlider_sliderPressed()
{
    watch(3, ui->blueSlider->value());
}

void colourDialogue::on_redSlider_sliderReleased()
{
    adjusttimer->stop();
}

void colourDialogue::on_greenSlider_sliderReleased()
{
    adjusttimer->stop();
}

void colourDialogue::on_blueSlider_sliderReleased()
{
    adjusttimer->stop();
}

void colourDialogue::on_redSpinBox_editingFinished()
{
    adjusttimer->stop();
    sendPreview();
}

void colourDialogue::on_greenSpinBox_editingFinished()
{
    adjusttimer->stop();
    sendPreview();
}

void colourDialogue::on_blueSpinBox_editingFinished()
{
    adjusttimer->stop();
    sendPreview();
}

void colourDialogue::on_redSpinBox_valueChanged(int value)
{
    spinChanged(1, value);
}

void colourDialogue::on_greenSpinBox_valueChanged(int value)
{
    spinChanged(2, value);
}

void colourDialogue::on_blueSpinBox_valueChanged(int value)
{
    spinChanged(3, value);
}

void colourDialogue::on_redSlider_sliderMoved(int position)
{
    ui->redSpinBox->setValue(position);
}

void colourDialogue::on_greenSlider_sliderMoved(int position)
{
    ui->greenSpinBox->setValue(position);
}

void colourDialogue::on_blueSlider_sliderMoved(int position)
{
    ui->blueSpinBox->setValue(position);
}

void colourDialogue::on_buttonBox_clicked(QAbstractButton *button)
{
    if (button->text().remove(QLatin1Char('&')) != QLatin1String("Reset"))
        return;
    ui->redSlider->setValue(0);
    ui->redSpinBox->setValue(0);
    ui->greenSlider->setValue(0);
    ui->greenSpinBox->setValue(0);
    ui->blueSlider->setValue(0);
    ui->blueSpinBox->setValue(0);
    emit notifyColourReset();
}
