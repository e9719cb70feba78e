#pragma once

#include <QDialog>

#include <memory>

class QAbstractButton;
class SliderPreview;

namespace Ui {
class bandcDialog;
}

// Brightness and contrast of the treatment image. While a slider moves
// (dragged, clicked, keys, wheel) or a spin box is typed in, a 100 ms timer
// sends previews (at most one every 200 ms); OK makes what the sliders show
// part of the image, Reset shows the image without every adjustment of this
// kind accepted so far (OK keeps that), and Cancel leaves the image as the
// dialog found it, Reset included.
class bandcDialog : public QDialog
{
    Q_OBJECT
public:
    explicit bandcDialog(QWidget *parent = nullptr);
    ~bandcDialog() override;

    void done(int result) override;

signals:
    void changedBrightnessContrastTemp(int bAmount, int cAmount);
    void notifyFinished();
    void notifyBandCReset();

public slots:
    void on_brightnessSlider_sliderPressed();
    void on_brightnessSlider_sliderReleased();
    void on_contrastSlider_sliderPressed();
    void on_contrastSlider_sliderReleased();
    void ImageManipulationtimer();
    void on_buttonBox_accepted();
    void on_BrightnessSpinBox_valueChanged(int);
    void on_ContrastSpinBox_valueChanged(int);
    void on_BrightnessSpinBox_editingFinished();
    void on_ContrastSpinBox_editingFinished();
    void on_brightnessSlider_sliderMoved(int position);
    void on_contrastSlider_sliderMoved(int position);
    void on_buttonBox_clicked(QAbstractButton *button);

private:
    void sendPreview();

    Ui::bandcDialog *ui;
    std::unique_ptr<SliderPreview> preview;
};
