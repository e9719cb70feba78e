#pragma once

#include <QString>
#include <QByteArray>

// Each function builds its own wrapper with the installation's pass phrase
// and salt (settings "encryptionkey" and "encryptionsalt").

// Decrypts <path with ".jpg" replaced by ".nse"> into path. On failure the
// partial output is removed and false is returned.
bool decryptimagefile(const QString &path);

// Reads an ".nse" file and returns its plain bytes without writing anything
// to disk; empty on any failure.
QByteArray decryptimagedata(const QString &nsePath, bool *ok = nullptr);

// Encrypts plain bytes with the installation's key (used by the installation
// generator and tests; the program itself never writes ".nse" files).
QByteArray encryptimagedata(const QByteArray &plain, bool *ok = nullptr);

QString encryptstring(const QString &text);
QString decryptstring(const QString &text);
void emptyCryptoHelper();
