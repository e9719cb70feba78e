/*
 * Each function builds a BotanWrapper, gives it the pass phrase and salt read from the settings at
 * that moment, and runs one cipher operation. Repeated calls with the same settings reuse the key
 * material that BotanWrapper caches for the process.
 */
#include "cryptofunctions.h"
#include "BotanWrapper.h"
#include "appsettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QVariant>

namespace {
void configure(BotanWrapper &w)
{
    w.setpassphrase(appsettings::text("encryptionkey"));
    w.setsalt(appsettings::text("encryptionsalt"));
}
}

bool decryptimagefile(const QString &path)
{
    QString source = path;
    // Every ".jpg" in the path is replaced, not only the extension, so "img.jpg" is read from
    // "img.nse".
    source.replace(QLatin1String(".jpg"), QLatin1String(".nse"));
    BotanWrapper w;
    configure(w);
    const bool ok = w.decryptfile(source, path);
    if (!ok)
        QFile::remove(path); // never leave a half-written image behind
    return ok;
}

QByteArray decryptimagedata(const QString &nsePath, bool *ok)
{
    if (ok)
        *ok = false;
    QFile in(nsePath);
    if (!in.open(QIODevice::ReadOnly))
        return QByteArray();
    BotanWrapper w;
    configure(w);
    // The whole file is read into memory; when the file cannot be opened, ok stays false.
    return w.decryptbytes(in.readAll(), ok);
}

QByteArray encryptimagedata(const QByteArray &plain, bool *ok)
{
    BotanWrapper w;
    configure(w);
    return w.encryptbytes(plain, ok);
}

QString encryptstring(const QString &text)
{
    BotanWrapper w;
    configure(w);
    return w.encrypttext(text);
}

QString decryptstring(const QString &text)
{
    BotanWrapper w;
    configure(w);
    return w.decrypttext(text);
}

void emptyCryptoHelper()
{
}
