#pragma once

#include <QObject>
#include <QString>
#include <QByteArray>

#include <botan/secmem.h>

// Password-based AES-256/CBC/PKCS7 over the installation's pass phrase and salt.
// Key schedule: PBKDF2(HMAC-SHA-1, 8192 iterations, 48 bytes) gives the master
// secret; KDF2(SHA-1) with two fixed labels turns it into the key and the IV.
// The bytes on disk must stay exactly as the installed image library has them.
class BotanWrapper : public QObject
{
    Q_OBJECT
public:
    explicit BotanWrapper(QObject *parent = nullptr);
    ~BotanWrapper() override;

    void setpassphrase(const QString &passphrase);
    void setsalt(const QString &salt);

    QString hashtext(const QString &text);
    QString hashtexthex(const QString &text);
    QString encrypttext(const QString &text);
    QString decrypttext(const QString &text);
    bool decryptfile(const QString &source, const QString &destination);
    bool encryptfile(const QString &source, const QString &destination);
    QString tobase64(const QString &text);
    QString frombase64(const QString &text);

    // In-memory forms: nothing plain touches the disk. Empty result and
    // *ok = false on any failure.
    QByteArray encryptbytes(const QByteArray &plain, bool *ok = nullptr);
    QByteArray decryptbytes(const QByteArray &cipher, bool *ok = nullptr);

    // Drops the key material derived so far in this process (every later
    // cipher operation derives it again); for benchmarks and tests.
    static void forgetDerivedKeys();

    static const char *const keyLabel;   // "kskey"
    static const char *const ivLabel;    // "ksivl"
    static constexpr int saltLength = 48;
    static constexpr int iterations = 8192;

private:
    bool deriveKeys(Botan::secure_vector<uint8_t> &key, Botan::secure_vector<uint8_t> &iv);
    QByteArray runCipher(const QByteArray &input, bool encrypt, bool *ok);

    Botan::secure_vector<uint8_t> m_salt;
    QString m_passphrase;
    // There is no usable default pass phrase: a wrapper refuses every cipher
    // operation until it has been given both the pass phrase and the salt.
    bool m_passphraseSet = false;
    bool m_saltSet = false;
};
