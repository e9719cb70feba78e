#pragma once

#include <QString>
#include <QVariant>

// Values that only the installation knows; they are read from the
// deployment file beside the executable at every start.
struct DeploymentValues
{
    QString encryptionkey;  // pass phrase, 54 characters
    QString encryptionsalt; // salt, 13 characters
    QString maproot;        // server root address, https, ending in "/"
    QString userid;         // the installation's user id, decimal
    QString activationkey;
    // Optional. A PEM file of CA certificates trusted besides the system's,
    // for a server whose certificate a private CA signed (the loopback
    // stand-in). Certificate errors are never ignored.
    QString cafile;
    // Optional, 0 or 1: whether the treatment window works online.
    int isonline = 0;
};

namespace appsettings {

// File name of the deployment settings inside the installation folder.
QString deploymentFileName();
QString deploymentFilePath(const QString &installDir);

// Reads and checks the deployment file. On failure returns false and puts a
// sentence for the user into *error.
bool readDeployment(const QString &installDir, DeploymentValues *values, QString *error);

// Writes the deployment file readable by its owner only.
bool writeDeployment(const QString &installDir, const DeploymentValues &values, QString *error);

// Publishes every start-up setting as a dynamic property of the application
// object, in the fixed order the rest of the program expects.
void publishSettings(const QString &installDir, const DeploymentValues &values);

// Adds the CA certificates of values.cafile (when set) to the ones every
// TLS connection of the process trusts, beside the system's. False, with a
// sentence in *error, when the file holds no certificate.
bool trustDeploymentCa(const DeploymentValues &values, QString *error);

// Reads one application setting (a dynamic property of the application
// object); a key nobody has written reads as an invalid value.
QVariant value(const char *key);
// The same setting read as text ("" when unwritten).
QString text(const char *key);

// The installation folder: the executable's folder, forward slashes, no
// trailing slash.
QString installationFolder();

// The installation's user files folder (no trailing "/"), built from the
// installation folder given at start-up rather than read from a setting: the
// one folder whose contents the application reset may delete. The empty text
// before the settings are published.
QString userFilesFolder();

// The installation's user id as published at start-up.
QString installationUserId();

// Messages that the display texts do not hold carry both forms: the English
// one for the display language "" and the Chinese one for any other value
// (as dbclass keeps it).
QString bilingual(const QString &language, const QString &english, const QString &chinese);
QString installationActivationKey();

} // namespace appsettings
