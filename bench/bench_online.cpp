// Times opening a 12-megapixel image in the image view from the loopback
// stand-in over TLS (meta data, image, preferences, annotations) against
// opening the same image from the installation (local databases and the
// encrypted image file), and their ratio. One figure a line.

#include "StandinCertificates.h"
#include "StandinImagePages.h"
#include "StandinModel.h"
#include "StandinServer.h"
#include "VexGraphicView.h"
#include "benchsupport.h"
#include "appsettings.h"
#include "cryptofunctions.h"
#include "fundus.h"
#include "makeinstallation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// Reports why the bench cannot go on, prefixed with its name, on standard error, and returns 1 so
// that main can return it as the exit status.
int fail(const QString &why)
{
    QTextStream(stderr) << "bench_online: " << why << "\n";
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    bench::offscreenByDefault();
    qInstallMessageHandler(bench::quiet);
    QApplication app(argc, argv);
    QTextStream out(stdout);

    QTemporaryDir dir;
    const QString install = dir.filePath(QStringLiteral("install"));
    installation::Options opts;
    opts.small = true;
    QString error;
    DeploymentValues values;
    if (!bench::openInstallation(install, opts, &values, &error))
        return fail(error);

    standin::Model model;
    model.sessionUserId = values.userid;
    if (!model.loadInstallation(install, &error))
        return fail(error);
    // A saved treatment image: its stored burns load in both roads.
    QString imageId, actionId, annotationId;
    // Takes the first annotation that has at least one burn action and whose image has an
    // encrypted file, and uses its first action; if none qualifies, imageId stays empty and the
    // bench stops below.
    for (const standin::Annotation &a : model.annotations) {
        const QList<const standin::Action *> list = model.burnActions(a.id);
        const standin::Image *im = model.image(a.imageid);
        if (!list.isEmpty() && im && !im->nsePath.isEmpty()) {
            imageId = a.imageid;
            annotationId = a.id;
            actionId = list.first()->id;
            break;
        }
    }
    if (imageId.isEmpty())
        return fail(QStringLiteral("no saved treatment image"));

    // The image becomes a 12-megapixel photograph, in the installation (encrypted)
    // and on the server (as a server keeps it: the plain file).
    const installation::FundusModel eye(7, installation::Eye::Right, installation::FundusFindings());
    // A 4000 x 3000 render gives the 12 megapixels that both openings load.
    const QImage picture = eye.render({QPointF(0, 0), 0.95, 6}, QSize(4000, 3000)).image;
    QByteArray jpeg;
    standin::Image *image = model.image(imageId);
    if (!bench::writeEncryptedJpeg(picture, image->nsePath, &jpeg))
        return fail(QStringLiteral("cannot write the large image"));
    image->bytes = jpeg;

    standin::CertificateSet certs;
    if (!standin::makeLoopbackCertificates(dir.filePath(QStringLiteral("tls")), QStringLiteral("bench"), &certs, &error))
        return fail(error);
    values.cafile = certs.caCertificate;
    if (!appsettings::trustDeploymentCa(values, &error))
        return fail(error);
    standin::Server server;
    if (!server.setCertificate(certs.serverCertificate, certs.serverKey, &error) || !server.start(0, &error))
        return fail(error);
    standin::ImagePages pages(&model, &server);
    pages.install();
    qApp->setProperty("maproot", server.rootUrl());
    qApp->setProperty("DRROP", QStringLiteral("DR"));

    // The offline opening and the online opening each extend this key with their own suffixes, so
    // both reach the same image, action and annotation.
    const QString key = imageId + QLatin1Char('_') + actionId + QLatin1Char('_') + annotationId + QStringLiteral("_4");
    QString imagePath = image->nsePath;
    // The offline view is given the image's path with .jpg in place of .nse.
    imagePath.replace(QLatin1String(".nse"), QLatin1String(".jpg"));

    // Each run builds a fresh view, so nothing loaded by one run is reused by the next.
    const double offlineMs = bench::medianMs([&] {
        VexGraphicView view;
        view.loadRadeduvMetaData(key + QStringLiteral("_4_0_0_1_1_T"), imagePath);
    });

    // One manager serves every online opening, so its connection stays open between runs; only the
    // first opening pays for the TLS handshake.
    QNetworkAccessManager manager;
    bool complete = true;
    auto openOnline = [&] {
        VexGraphicView view;
        view.setNetworkManager(&manager);
        view.requestMetaData(key + QStringLiteral("_0"));
        QElapsedTimer limit;
        limit.start();
        // Four replies are expected: meta data, image, preferences and annotations. Events are
        // handled for at most 5 ms at a time, and the wait is given up after 60 s.
        while (view.replycount < 4 && limit.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // complete stays false once any run falls short; the width of 4000 shows that the large
        // image, not some other, arrived.
        complete = complete && view.replycount == 4 && view.imagewidth == 4000;
    };
    QElapsedTimer first;
    first.start();
    openOnline(); // the first opening also makes the TLS connection
    const double coldMs = first.nsecsElapsed() / 1e6;
    const double onlineMs = bench::medianMs(openOnline);
    // This is checked only after all runs, so an incomplete run in the median fails the whole
    // bench.
    if (!complete)
        return fail(QStringLiteral("the online opening did not complete"));

    out << "open 4000x3000 image offline (databases, decryption, stored burns): " << offlineMs << " ms\n";
    out << "open 4000x3000 image online from the stand-in over TLS, connection open: " << onlineMs << " ms, "
        << onlineMs / offlineMs << " x offline (target at most 2)\n";
    out << "open 4000x3000 image online, first opening with the TLS handshake: " << coldMs << " ms, "
        << coldMs / offlineMs << " x offline\n";
    return 0;
}
