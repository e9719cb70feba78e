#pragma once

#include <QString>

// Writes a complete sample installation: the five databases with display
// texts, reference data, case library and plans in every state; the encrypted
// fundus images and thumbnails; testimage.nse; resourceuserfiles/; and the
// owner-only deployment settings file.
namespace installation {

extern const char *const sampleUserName; // "trainee"
extern const char *const samplePassword; // documented in the README

struct Options
{
    bool small = false;  // two cases and small images: for tests
    bool force = false;  // overwrite an existing installation
    // Empty values are drawn at random from the system's secure generator.
    QString passphrase;    // 54 characters
    QString salt;          // 13 characters
    QString userId;        // decimal
    QString activationKey;
    QString maproot = QStringLiteral("https://kesta.example.org/");
    QString userName = QString::fromLatin1(sampleUserName);
    QString password = QString::fromLatin1(samplePassword);
};

// True when dir already holds an installation (deployment file or databases).
bool installationExists(const QString &dir);

// Returns false with a sentence in *error when the installation exists and
// opts.force is not set, when a value given in opts is malformed, or when
// anything cannot be written.
bool makeInstallation(const QString &dir, const Options &opts, QString *error);

} // namespace installation
