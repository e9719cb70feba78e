/*
 * Declares the colour-balance dialog, whose on_<object>_<signal> slots are connected to the form's
 * widgets by name when the form is set up; its three signals carry previews, the reset and the end
 * of the dialog.
 */
#pragma once

#include <QDialog>

#include <memory>

class QAbstractButton;
class SliderPreview;

namespace Ui {
class colourDialogue;
}

// Colour balance of the treatment image: an offset for each of red, green and
// blue, previewed, applied and reset the way bandcDialog does it.
class colourDialogue : public QDialog
{
    Q_OBJECT
public:
    explicit colourDialogue(QWidget *parent = nullptr);
    // Defined out of line so the unique_ptr to SliderPreview, only forward-declared here, is
    // destroyed where that type is complete.
    ~colourDialogue() override;

    // Overridden so OK, Cancel and any other way of closing pass through the preview helper first.
    void done(int result) override;

signals:
    void changedRedGreenBlueTemp(int rAmount, int gAmount, int bAmount);
    void notifyFinished();
    void notifyColourReset();

public slots:
    void ImageManipulationtimer();
    void on_redSlider_sliderPressed();
    void on_greenSlider_sliderPressed();
    void on_blueSlider_sliderPressed();
    void on_redSlider_sliderReleased();
    void on_greenSlider_sliderReleased();
    void on_blueSlider_sliderReleased();
    void on_redSpinBox_editingFinished();
    void on_greenSpinBox_editingFinished();
    void on_blueSpinBox_editingFinished();
    void on_redSpinBox_valueChanged(int);
    void on_greenSpinBox_valueChanged(int);
    void on_blueSpinBox_valueChanged(int);
    void on_redSlider_sliderMoved(int position);
    void on_greenSlider_sliderMoved(int position);
    void on_blueSlider_sliderMoved(int position);
    void on_buttonBox_clicked(QAbstractButton *button);

private:
    void sendPreview();

    Ui::colourDialogue *ui;
    std::unique_ptr<SliderPreview> preview;
};
