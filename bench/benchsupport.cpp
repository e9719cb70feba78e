/*
 * Shared benchmark helpers: choosing the offscreen platform, silencing log output, timing a
 * callable over several runs, writing an encrypted JPEG and preparing a sample installation.
 * openInstallation runs its steps in a fixed order (make the folder, read the deployment, publish
 * it, register the database connections) and stops at the first one that fails.
 */
#include "benchsupport.h"

#include "appsettings.h"
#include "cryptofunctions.h"
#include "dbclass.h"
#include "makeinstallation.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <vector>

namespace bench {

void offscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

double medianMs(const std::function<void()> &work, int runs)
{
    return spreadMs(work, runs).median;
}

Spread spreadMs(const std::function<void()> &work, int runs)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        // nsecsElapsed divided by 1e6 keeps fractions of a millisecond.
        t.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(t.begin(), t.end());
    // After sorting, the middle element is taken, which is the upper middle for an even count:
    // runs 4 with times 1, 2, 3 and 9 give median 3 and slowest 9.
    return {t[t.size() / 2], t.back()};
}

bool writeEncryptedJpeg(const QImage &picture, const QString &path, QByteArray *jpeg)
{
    QByteArray plain;
    {
        QBuffer buffer(&plain);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "JPG", 90))
            return false;
    }
    bool ok = false;
    const QByteArray cipher = encryptimagedata(plain, &ok);
    QFile file(path);
    if (!ok || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(cipher) != cipher.size())
        return false;
    file.close();
    // jpeg is filled only after the whole cipher has been written, so on any failure it is left
    // untouched.
    if (jpeg)
        *jpeg = plain;
    return true;
}

bool openInstallation(const QString &folder, const installation::Options &opts, DeploymentValues *values,
                      QString *error)
{
    if (!installation::makeInstallation(folder, opts, error))
        return false;
    if (!appsettings::readDeployment(folder, values, error))
        return false;
    appsettings::publishSettings(folder, *values);
    if (!dbclass::registerConnections()) {
        *error = QStringLiteral("the databases do not open");
        return false;
    }
    return true;
}

} // namespace bench
