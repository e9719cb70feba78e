#include "computercheck.h"
#include "appsettings.h"
#include "ui_computercheck.h"

#include "cryptofunctions.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QStringList>
#include <QVariant>

namespace {
QString imageFolder()
{
    return appsettings::text("imagepath");
}

// The decrypted copies in one folder: plain files and no links, no hidden
// files, names matching "*.jpg" in any case.
QStringList decryptedCopies(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return QStringList();
    return dir.entryList(QStringList{QStringLiteral("*.jpg")},
                         QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
}

QStringList checkedFolders()
{
    const QString folder = imageFolder();
    return {folder, folder + QStringLiteral("/thumbnails/")};
}
} // namespace

computercheck::computercheck(QWidget *parent)
    : QDialog(parent), ui(new Ui::computercheck)
{
    ui->setupUi(this);
}

computercheck::~computercheck()
{
    delete ui;
}

bool testImageDecryption()
{
    // Built from the folder and the file name alone, so a folder whose own
    // name contains ".jpg" is still found.
    const QString source = imageFolder() + QStringLiteral("testimage.nse");
    bool ok = false;
    QByteArray plain = decryptimagedata(source, &ok);
    if (!ok || plain.isEmpty())
        return false;
    // A wrong key passes the padding check now and then; the plain bytes must
    // also be an image.
    QBuffer buffer(&plain);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const bool image = !reader.format().isEmpty() && reader.size().isValid();
    plain.fill('\0'); // no decrypted image lingers in memory
    return image;
}

bool noDecryptedImagesLeft()
{
    int count = 0;
    for (const QString &folder : checkedFolders())
        count += decryptedCopies(folder).size();
    return count == 0;
}

void removeDecryptedImages()
{
    for (const QString &folder : checkedFolders()) {
        for (const QString &name : decryptedCopies(folder))
            QFile::remove(folder + QLatin1Char('/') + name);
    }
}
