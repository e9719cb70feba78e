#pragma once

#include <QDialog>

namespace Ui {
class computercheck;
}

// Holder of the system check. The log-in window creates one for every check
// but never shows it; the work is done by the free functions below.
class computercheck : public QDialog
{
    Q_OBJECT
public:
    explicit computercheck(QWidget *parent = nullptr);
    ~computercheck() override;

private:
    Ui::computercheck *ui;
};

// True when the sample image "testimage.nse" in the image folder decrypts
// with the installation's pass phrase and salt into an image. The check runs
// in memory: no decrypted copy is ever written.
bool testImageDecryption();

// True when neither the image folder nor its "thumbnails/" sub-folder holds a
// "*.jpg" file (any case): such files are decrypted copies left behind.
bool noDecryptedImagesLeft();

// Removes those decrypted copies from both folders.
void removeDecryptedImages();
