/*
 * Wraps Botan for the installation's password-based AES-256/CBC/PKCS7. A wrapper is given a pass
 * phrase and a salt; deriveKeys turns them into a key and an IV, and runCipher applies them to
 * bytes. The text forms Base64-encode the ciphertext, and the file forms read a whole source file
 * and write the result to a destination. Derived keys go into a small process-wide cache, guarded
 * by a mutex and keyed by a SHA-256 of pass phrase and salt, so wrappers built per call with the
 * same settings skip the PBKDF2 cost after the first. The hash and Base64 helpers need neither
 * pass phrase nor salt.
 */
#include "BotanWrapper.h"

#include <QFile>
#include <QSaveFile>

#include <botan/cipher_mode.h>
#include <botan/hash.h>
#include <botan/kdf.h>
#include <botan/pbkdf.h>
#include <botan/hex.h>

#include <memory>
#include <mutex>
#include <vector>

// These labels are KDF2 inputs: changing either changes every derived key or IV, and existing
// ciphertext would no longer decrypt.
const char *const BotanWrapper::keyLabel = "kskey";
const char *const BotanWrapper::ivLabel = "ksivl";

// The salt starts as saltLength zero bytes but still counts as unset until setsalt runs, so cipher
// calls refuse it.
BotanWrapper::BotanWrapper(QObject *parent)
    : QObject(parent), m_salt(saltLength, 0)
{
}

BotanWrapper::~BotanWrapper()
{
    // The pass phrase characters are overwritten with zeros before the string is released.
    m_passphrase.fill(QChar(0));
    m_passphrase.clear();
}

void BotanWrapper::setpassphrase(const QString &passphrase)
{
    m_passphrase = passphrase;
    m_passphraseSet = true;
}

// The salt is the UTF-8 bytes of the text, cut or zero-padded to saltLength: "abc" gives its 3
// bytes followed by 45 zeros, and a 60-byte text keeps its first 48.
void BotanWrapper::setsalt(const QString &salt)
{
    const QByteArray bytes = salt.toUtf8();
    std::fill(m_salt.begin(), m_salt.end(), 0);
    const int n = qMin(bytes.size(), saltLength);
    for (int i = 0; i < n; ++i)
        m_salt[size_t(i)] = uint8_t(bytes[i]);
    m_saltSet = true;
}

// Raw 20-byte SHA-1 digest, or an empty array when Botan cannot create or run the hash.
static QByteArray sha1(const QByteArray &bytes)
{
    try {
        std::unique_ptr<Botan::HashFunction> h = Botan::HashFunction::create_or_throw("SHA-160");
        h->update(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        const Botan::secure_vector<uint8_t> d = h->final();
        return QByteArray(reinterpret_cast<const char *>(d.data()), int(d.size()));
    } catch (...) {
        return QByteArray();
    }
}

QString BotanWrapper::hashtext(const QString &text)
{
    return QString::fromUtf8(sha1(text.toUtf8()));
}

// Upper-case hex of the digest: 40 characters for any input, or the empty text when hashing
// failed.
QString BotanWrapper::hashtexthex(const QString &text)
{
    return QString::fromLatin1(sha1(text.toUtf8()).toHex().toUpper());
}

QString BotanWrapper::tobase64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString BotanWrapper::frombase64(const QString &text)
{
    return QString::fromUtf8(QByteArray::fromBase64(text.toLatin1()));
}

namespace {
// Derived key material of this process, by pass phrase and salt. PBKDF2 with
// 8192 rounds costs milliseconds per call, and a page of thumbnails would pay
// it once per image for the same key. The material stays in locked-down
// secure memory and never leaves the process.
struct DerivedKeys
{
    Botan::secure_vector<uint8_t> id; // SHA-256 of pass phrase, 0, salt
    Botan::secure_vector<uint8_t> key;
    Botan::secure_vector<uint8_t> iv;
};

// Guards every read and write of the cache; the slow derivation itself runs with it released.
std::mutex derivedMutex;
// A function-local static, so the vector exists on first use from any caller.
std::vector<DerivedKeys> &derivedCache()
{
    static std::vector<DerivedKeys> cache;
    return cache;
}
// A process uses one installation key; a few entries cover tests that switch.
const size_t derivedCacheSize = 4;
}

// Answers false before any hashing when either setter has not run. On a cache miss the material is
// derived without the lock held, so two threads with the same settings may both derive and both
// insert an entry. Exceptions from Botan object creation leave this method and are caught in
// runCipher.
bool BotanWrapper::deriveKeys(Botan::secure_vector<uint8_t> &key, Botan::secure_vector<uint8_t> &iv)
{
    if (!m_passphraseSet || !m_saltSet)
        return false;
    const QByteArray pass = m_passphrase.toUtf8();
    std::unique_ptr<Botan::HashFunction> idHash = Botan::HashFunction::create_or_throw("SHA-256");
    idHash->update(reinterpret_cast<const uint8_t *>(pass.constData()), size_t(pass.size()));
    idHash->update(uint8_t(0));
    idHash->update(m_salt);
    const Botan::secure_vector<uint8_t> id = idHash->final();
    {
        std::lock_guard<std::mutex> lock(derivedMutex);
        for (const DerivedKeys &d : derivedCache()) {
            if (d.id == id) {
                key = d.key;
                iv = d.iv;
                return true;
            }
        }
    }

    std::unique_ptr<Botan::PBKDF> pbkdf = Botan::PBKDF::create_or_throw("PBKDF2(SHA-160)");
    const Botan::OctetString master =
        pbkdf->derive_key(48, std::string(pass.constData(), size_t(pass.size())),
                          m_salt.data(), m_salt.size(), iterations);
    std::unique_ptr<Botan::KDF> kdf(Botan::get_kdf("KDF2(SHA-160)"));
    // An unavailable KDF leaves key and iv untouched and answers false.
    if (!kdf)
        return false;
    // KDF2 hashes secret || counter || label || salt; with no label this is
    // the classic secret || counter || parameter, the parameter being our label.
    key = kdf->derive_key(32, master.bits_of(), std::string(keyLabel));
    iv = kdf->derive_key(16, master.bits_of(), std::string(ivLabel));

    std::lock_guard<std::mutex> lock(derivedMutex);
    std::vector<DerivedKeys> &cache = derivedCache();
    // Oldest out first: with four entries cached, a fifth pass phrase and salt pair evicts the one
    // inserted earliest.
    if (cache.size() >= derivedCacheSize)
        cache.erase(cache.begin());
    cache.push_back(DerivedKeys{id, key, iv});
    return true;
}

void BotanWrapper::forgetDerivedKeys()
{
    std::lock_guard<std::mutex> lock(derivedMutex);
    derivedCache().clear(); // secure_vector wipes its memory on release
}

// ok is cleared first and set only after finish succeeds, so every early return and every caught
// exception leaves it false with an empty result.
QByteArray BotanWrapper::runCipher(const QByteArray &input, bool encrypt, bool *ok)
{
    if (ok)
        *ok = false;
    try {
        Botan::secure_vector<uint8_t> key, iv;
        if (!deriveKeys(key, iv))
            return QByteArray();
        // CBC ciphertext is whole 16-byte blocks, at least one because of PKCS7 padding; anything
        // else is refused before Botan runs.
        if (!encrypt && (input.isEmpty() || input.size() % 16 != 0))
            return QByteArray();
        std::unique_ptr<Botan::Cipher_Mode> mode = Botan::Cipher_Mode::create_or_throw(
            "AES-256/CBC/PKCS7", encrypt ? Botan::ENCRYPTION : Botan::DECRYPTION);
        mode->set_key(key);
        mode->start(iv);
        // finish works on the buffer in place. Encryption pads to the next whole block (20 bytes
        // become 32, and 16 also become 32). Decryption with a wrong key or damaged data typically
        // throws on the padding and lands in the catch.
        Botan::secure_vector<uint8_t> buf(input.constBegin(), input.constEnd());
        mode->finish(buf);
        if (ok)
            *ok = true;
        return QByteArray(reinterpret_cast<const char *>(buf.data()), int(buf.size()));
    } catch (...) {
        return QByteArray();
    }
}

QByteArray BotanWrapper::encryptbytes(const QByteArray &plain, bool *ok)
{
    return runCipher(plain, true, ok);
}

QByteArray BotanWrapper::decryptbytes(const QByteArray &cipher, bool *ok)
{
    return runCipher(cipher, false, ok);
}

QString BotanWrapper::encrypttext(const QString &text)
{
    bool ok = false;
    const QByteArray c = runCipher(text.toUtf8(), true, &ok);
    // Empty plain text still encrypts to one 16-byte block, so a successful call never returns the
    // empty text.
    return ok ? QString::fromLatin1(c.toBase64()) : QString();
}

QString BotanWrapper::decrypttext(const QString &text)
{
    // The lenient decoder skips characters outside the alphabet, so a damaged
    // or forged text could still decrypt to something; only strict Base64 is
    // taken.
    const auto decoded = QByteArray::fromBase64Encoding(text.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    // Input that is not strict Base64 gives the empty text without reaching the cipher.
    if (!decoded)
        return QString();
    bool ok = false;
    const QByteArray p = runCipher(*decoded, false, &ok);
    return ok ? QString::fromUtf8(p) : QString();
}

// Reads the whole source into memory and writes the result in one piece. A false return can leave
// the destination empty or partly written; decryptimagefile removes it in that case.
static bool transformFile(BotanWrapper *w, const QString &source, const QString &destination, bool encrypt)
{
    // The destination is created (or emptied) before the work, as callers expect.
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = in.readAll();
    in.close();
    bool ok = false;
    const QByteArray result = encrypt ? w->encryptbytes(data, &ok) : w->decryptbytes(data, &ok);
    // On cipher failure the destination, already truncated, stays empty.
    if (!ok)
        return false;
    if (out.write(result) != result.size())
        return false;
    // flush reports whether the buffered bytes reached the file; the file is closed when out is
    // destroyed.
    return out.flush();
}

bool BotanWrapper::decryptfile(const QString &source, const QString &destination)
{
    return transformFile(this, source, destination, false);
}

bool BotanWrapper::encryptfile(const QString &source, const QString &destination)
{
    return transformFile(this, source, destination, true);
}
