/*
 * Every slot forwards to a SliderPreview over the red, green and blue slider and spin box pairs,
 * whose callback sends all three slider values. A press or release starts or ends a slider's
 * watch, finished typing sends at once, Reset zeroes every row, and done chooses whether a lagging
 * preview still goes out.
 */
#include "colourDialogue.h"
#include "ui_colourDialogue.h"

#include "sliderpreview.h"

#include <QAbstractButton>

colourDialogue::colourDialogue(QWidget *parent)
    : QDialog(parent), ui(new Ui::colourDialogue)
{
    ui->setupUi(this);
    const QVector<SliderPreview::Row> rows = {
        {ui->redSlider, ui->redSpinBox}, {ui->greenSlider, ui->greenSpinBox}, {ui->blueSlider, ui->blueSpinBox}};
    preview = std::make_unique<SliderPreview>(this, rows, [this] { sendPreview(); });
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

colourDialogue::~colourDialogue()
{
    delete ui;
}

void colourDialogue::sendPreview()
{
    // The values are read from the sliders in a fixed order: red at 10, green at 0 and blue at 5
    // go out as (10, 0, 5).
    emit changedRedGreenBlueTemp(ui->redSlider->value(), ui->greenSlider->value(), ui->blueSlider->value());
}

void colourDialogue::ImageManipulationtimer()
{
    preview->tick();
}

void colourDialogue::on_redSlider_sliderPressed()
{
    // The watch starts from the slider's current value, so the first change the timer sees is only
    // remembered and a preview is sent from the change after it.
    preview->watch(ui->redSlider, ui->redSlider->value());
}

void colourDialogue::on_greenSlider_sliderPressed()
{
    preview->watch(ui->greenSlider, ui->greenSlider->value());
}

void colourDialogue::on_blueSlider_sliderPressed()
{
    preview->watch(ui->blueSlider, ui->blueSlider->value());
}

void colourDialogue::on_redSlider_sliderReleased()
{
    preview->stop();
}

void colourDialogue::on_greenSlider_sliderReleased()
{
    preview->stop();
}

void colourDialogue::on_blueSlider_sliderReleased()
{
    preview->stop();
}

void colourDialogue::on_redSpinBox_editingFinished()
{
    preview->finishEditing();
}

void colourDialogue::on_greenSpinBox_editingFinished()
{
    preview->finishEditing();
}

void colourDialogue::on_blueSpinBox_editingFinished()
{
    preview->finishEditing();
}

void colourDialogue::on_redSpinBox_valueChanged(int value)
{
    // While the slider itself is setting this box the helper ignores the change; otherwise the
    // slider follows the box and a watch starts if none is running.
    preview->spinChanged(ui->redSlider, value);
}

void colourDialogue::on_greenSpinBox_valueChanged(int value)
{
    preview->spinChanged(ui->greenSlider, value);
}

void colourDialogue::on_blueSpinBox_valueChanged(int value)
{
    preview->spinChanged(ui->blueSlider, value);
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
    // Taken after notifyColourReset, so the zeros count as what the view shows and OK sends them
    // again only after a new move.
    preview->settled();
}

// OK applies what the view was last sent: it is sent what the sliders show
// first when it lags behind them. Cancel sends nothing more.
void colourDialogue::done(int result)
{
    preview->dialogDone(result == QDialog::Accepted);
    QDialog::done(result);
}
