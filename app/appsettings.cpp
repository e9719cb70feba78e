/*
 * Reads the deployment settings file beside the executable, checks every value it must hold and
 * can write it back readable by its owner only. publishSettings then stores those values, and the
 * paths derived from the installation folder, as dynamic properties of the application object.
 * value, text and the installation accessors read those properties back. So readDeployment and
 * publishSettings must run before any reader gets anything but empty or invalid values. bilingual
 * picks between an English and a Chinese message by the display language.
 */
#include "appsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace appsettings {

QString deploymentFileName()
{
    return QStringLiteral("kesta-deployment.ini");
}

QString deploymentFilePath(const QString &installDir)
{
    // installDir is joined with a single '/', so it should come without a trailing slash: "/opt/k"
    // gives "/opt/k/kesta-deployment.ini".
    return installDir + QLatin1Char('/') + deploymentFileName();
}

bool readDeployment(const QString &installDir, DeploymentValues *values, QString *error)
{
    const QString path = deploymentFilePath(installDir);
    // Checked before QSettings is used, since QSettings opens a missing file without error and
    // every field would then be reported as empty instead of the file as absent.
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("The deployment settings file \"%1\" is missing. "
                                "This installation cannot start without it.").arg(path);
        return false;
    }
#ifdef Q_OS_UNIX
    // The file holds the pass phrase that opens every image and stored text:
    // like a private key, it must not be readable by anyone but its owner.
    const QFileDevice::Permissions shared = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // Any group or other read or write bit refuses the file: mode 0640 fails on ReadGroup, while
    // 0600 passes.
    if (QFileInfo(path).permissions() & shared) {
        *error = QStringLiteral("The deployment settings file \"%1\" can be read or changed by other users "
                                "of this computer, so its secrets are not protected. KESTA will not start "
                                "until only its owner can read and write it: run\n    chmod 600 \"%1\"\n"
                                "and start KESTA again.").arg(path);
        return false;
    }
#endif
    QSettings s(path, QSettings::IniFormat);
    // Reports a file that cannot be opened or cannot be parsed as INI; values are only read after
    // this passes.
    if (s.status() != QSettings::NoError) {
        *error = QStringLiteral("The deployment settings file \"%1\" cannot be read.").arg(path);
        return false;
    }
    s.beginGroup(QStringLiteral("deployment"));
    values->encryptionkey = s.value(QStringLiteral("encryptionkey")).toString();
    values->encryptionsalt = s.value(QStringLiteral("encryptionsalt")).toString();
    values->maproot = s.value(QStringLiteral("maproot")).toString();
    values->userid = s.value(QStringLiteral("userid")).toString();
    values->activationkey = s.value(QStringLiteral("activationkey")).toString();
    values->cafile = s.value(QStringLiteral("cafile")).toString();
    // Read as text with "0" as default, so an absent key means offline. Only the exact text "1"
    // gives 1; any other text gives 0 and is also reported as a problem below.
    const QString online = s.value(QStringLiteral("isonline"), QStringLiteral("0")).toString();
    values->isonline = online == QLatin1String("1") ? 1 : 0;
    s.endGroup();

    // Problems are gathered rather than returned one at a time, so a single message names every
    // bad field. values stays filled even when the check fails.
    QStringList problems;
    // size() counts UTF-16 code units, not bytes.
    if (values->encryptionkey.size() != 54)
        problems << QStringLiteral("encryptionkey must hold 54 characters");
    if (values->encryptionsalt.size() != 13)
        problems << QStringLiteral("encryptionsalt must hold 13 characters");
    const QUrl root(values->maproot);
    if (!root.isValid() || root.scheme() != QLatin1String("https") || root.host().isEmpty()
        || !values->maproot.endsWith(QLatin1Char('/')))
        problems << QStringLiteral("maproot must be an https address naming a host and ending in \"/\"");
    // The id is stored as an integer in every plan row: one that does not fit
    // would silently become 0 there.
    // A plain scan: compiling a pattern here would cost every start-up.
    const bool digitsOnly = !values->userid.isEmpty()
                            && std::all_of(values->userid.cbegin(), values->userid.cend(),
                                           [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    // Both tests are needed: the digit scan refuses a sign such as "+5" or "-5" that toInt
    // accepts, and toInt refuses "2147483648", which is all digits but does not fit an int.
    bool idFits = false;
    values->userid.toInt(&idFits);
    if (!digitsOnly || !idFits)
        problems << QStringLiteral("userid must be a decimal number no larger than %1").arg(std::numeric_limits<int>::max());
    if (values->activationkey.isEmpty())
        problems << QStringLiteral("activationkey is empty");
    if (online != QLatin1String("0") && online != QLatin1String("1"))
        problems << QStringLiteral("isonline must be 0 or 1");
    // Only checks that a named file can be read at start-up; its certificates are not looked at
    // here.
    if (!values->cafile.isEmpty() && !QFileInfo(values->cafile).isReadable())
        problems << QStringLiteral("cafile names a file that cannot be read");
    // The message joins problems with "; ", for example "...is incomplete: encryptionkey must hold
    // 54 characters; activationkey is empty."
    if (!problems.isEmpty()) {
        *error = QStringLiteral("The deployment settings file \"%1\" is incomplete: %2.")
                     .arg(path, problems.join(QStringLiteral("; ")));
        return false;
    }
    return true;
}

bool writeDeployment(const QString &installDir, const DeploymentValues &values, QString *error)
{
    const QString path = deploymentFilePath(installDir);
    // Create the file owner-only before any secret goes into it.
    {
        // Truncate creates or empties the file, and the owner-only mode is set before QSettings
        // writes any secret into it.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    {
        // Kept in its own scope so the QSettings object is gone before the mode is set again
        // below.
        QSettings s(path, QSettings::IniFormat);
        s.beginGroup(QStringLiteral("deployment"));
        s.setValue(QStringLiteral("encryptionkey"), values.encryptionkey);
        s.setValue(QStringLiteral("encryptionsalt"), values.encryptionsalt);
        s.setValue(QStringLiteral("maproot"), values.maproot);
        s.setValue(QStringLiteral("userid"), values.userid);
        s.setValue(QStringLiteral("activationkey"), values.activationkey);
        // Optional values are written only when set; reading the file back gives the same
        // defaults, an empty cafile and isonline 0.
        if (!values.cafile.isEmpty())
            s.setValue(QStringLiteral("cafile"), values.cafile);
        if (values.isonline != 0)
            s.setValue(QStringLiteral("isonline"), QString::number(values.isonline));
        s.endGroup();
        s.sync();
        // Checked after sync(), which is when a write failure shows in status().
        if (s.status() != QSettings::NoError) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    // QSettings replaces the file on sync; put the owner-only mode back.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void publishSettings(const QString &installDir, const DeploymentValues &values)
{
    // The application object must exist: instance() is used without a check.
    QCoreApplication *app = QCoreApplication::instance();
    // Folder paths end in "/" so that file names can be appended directly: installDir "/opt/k"
    // gives "/opt/k/resourceimages/".
    const QString imagepath = installDir + QStringLiteral("/resourceimages/");
    const QString dbpath = installDir + QStringLiteral("/resourcedatabase/");
    const QString userFilePath = installDir + QStringLiteral("/resourceuserfiles/");
    const QString dbpathmain = dbpath + QStringLiteral("KESTA.db");
    const QString dbpathdemo = dbpath + QStringLiteral("KESTA_Demo.db");
    const QString dbpathdisplay = dbpath + QStringLiteral("SysConfig.db");
    const QString dbpathsettings = dbpath + QStringLiteral("KESTA_Setup.db");
    const QString dbpathmainreference = dbpath + QStringLiteral("KESTA_display.db");

    app->setProperty("displaylanguage", QStringLiteral("China"));
    app->setProperty("displaylanguage", QString());
    app->setProperty("OS", QStringLiteral("windows"));
    app->setProperty("encryptionkey", values.encryptionkey);
    app->setProperty("encryptionsalt", values.encryptionsalt);
    app->setProperty("imagepath", imagepath);
    app->setProperty("dbpath", dbpath);
    app->setProperty("userFilePath", userFilePath);
    app->setProperty("dataTransferLocation", QStringLiteral("SET_IN_VERIFYUSERDATA_ASP_FILE_ON_SERVER"));
    // Published as an int, unlike systemcheckenabled and showRetinaBoundary, which are the texts
    // "0" and "1".
    app->setProperty("isonline", values.isonline);
    app->setProperty("demoavailable", 0);
    app->setProperty("resetmainapp", 0);
    app->setProperty("systemcheckenabled", QStringLiteral("0"));
    app->setProperty("versionnumber", QStringLiteral("RADEDUV 1001.3.3.2.1"));
    app->setProperty("versionnumber", QStringLiteral("RADEDUV 1001.4.1.4"));
    app->setProperty("versionnumber", QStringLiteral("RADEDUV 1001.5.1.3.1"));
    app->setProperty("versionnumberSuffix", QString());
    app->setProperty("versionid", QStringLiteral("3.3.2"));
    app->setProperty("versionid", QStringLiteral("4.1"));
    app->setProperty("versionid", QStringLiteral("5.1"));
    app->setProperty("cancalibrate", 1);
    app->setProperty("cancalibrate", 0);
    app->setProperty("instanceid", QStringLiteral("0"));
    app->setProperty("maproot", values.maproot);
    app->setProperty("showRetinaBoundary", QStringLiteral("1"));
    app->setProperty("dbpathmain", dbpathmain);
    app->setProperty("dbpathdemo", dbpathdemo);
    app->setProperty("dbpathdisplay", dbpathdisplay);
    app->setProperty("dbpathsettings", dbpathsettings);
    app->setProperty("dbpathmainreference", dbpathmainreference);

    // Not settings of their own: kept on the side for the log-in and the
    // upload, which need the installation's identity. Not published as
    // "userid"/"instanceid" before a log-in succeeds.
    app->setProperty("_installationuserid", values.userid);
    // The folder is kept exactly as given; userFilesFolder derives the folder that a reset may
    // clear from this value.
    app->setProperty("_installationfolder", installDir);
    app->setProperty("_installationactivationkey", values.activationkey);
}

QVariant value(const char *key)
{
    // Before the application object exists (or after it is gone) nothing has
    // been published: every key reads as unwritten.
    const QCoreApplication *app = QCoreApplication::instance();
    // The invalid QVariant becomes "" through text().
    return app ? app->property(key) : QVariant();
}

QString text(const char *key)
{
    return value(key).toString();
}

QString installationFolder()
{
    // applicationDirPath() has no trailing slash; fromNativeSeparators turns Windows backslashes
    // into '/'.
    return QDir::fromNativeSeparators(QCoreApplication::applicationDirPath());
}

QString userFilesFolder()
{
    const QString installDir = text("_installationfolder");
    // Empty or blank means not yet published. Without this check, QDir("") would resolve to the
    // current working directory and the reset folder would land there.
    if (installDir.trimmed().isEmpty())
        return QString();
    // cleanPath folds a doubled slash: a folder given as "/opt/k/" gives
    // "/opt/k/resourceuserfiles". A relative folder is made absolute against the current
    // directory.
    return QDir::cleanPath(QDir(installDir).absolutePath() + QStringLiteral("/resourceuserfiles"));
}

QString installationUserId()
{
    // "" until publishSettings has run.
    return text("_installationuserid");
}

QString installationActivationKey()
{
    // "" until publishSettings has run.
    return text("_installationactivationkey");
}

} // namespace appsettings

QString appsettings::bilingual(const QString &language, const QString &english, const QString &chinese)
{
    // Any non-empty language selects the Chinese text, so "China" does and so would any other
    // value; only "" gives English.
    return language.isEmpty() ? english : chinese;
}
