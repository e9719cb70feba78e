// Set-up and timing shared by the benchmarks.
#pragma once

#include "appsettings.h"

#include <QString>
#include <QtGlobal>

#include <functional>

class QImage;
namespace installation {
struct Options;
}

namespace bench {

// Runs the benchmark without a display unless QT_QPA_PLATFORM names one;
// call before the application object is made.
void offscreenByDefault();

// Message handler that drops the program's log lines, so only figures print.
void quiet(QtMsgType, const QMessageLogContext &, const QString &);

// Median of several runs of work, in milliseconds.
double medianMs(const std::function<void()> &work, int runs = 5);

// The median and the slowest of several runs, in milliseconds: the slowest
// shows a stall that comes once in so many runs, which the median hides.
struct Spread
{
    double median = 0;
    double slowest = 0;
};
Spread spreadMs(const std::function<void()> &work, int runs);

// Encodes picture as a JPEG of quality 90, encrypts it with the current key
// and writes it to path (replacing it). The plain JPEG goes to jpeg if given.
bool writeEncryptedJpeg(const QImage &picture, const QString &path, QByteArray *jpeg = nullptr);

// Writes a sample installation into folder, reads and publishes its
// deployment settings into values and opens its databases.
bool openInstallation(const QString &folder, const installation::Options &opts, DeploymentValues *values,
                      QString *error);

} // namespace bench
