// kesta-standin: serves a sample installation's images, meta data,
// preferences and stored actions over HTTPS on the loopback, so that the
// online road of the program can be tried by hand, and the user
// verification, database upload and update list of the offline edition.
// Every request is logged to standard error.
#include "StandinCertificates.h"
#include "StandinImagePages.h"
#include "StandinModel.h"
#include "StandinOfflinePages.h"
#include "StandinServer.h"
#include "StandinShellPages.h"
#include "appsettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Writes one line to standard error in the local 8-bit encoding and flushes at once, so lines keep
// their order and appear without delay when standard error goes to a file or a pipe.
void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kesta-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves an installation's images, meta data, preferences and stored actions, and the web shell's pages, over HTTPS on 127.0.0.1."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("installation"), QStringLiteral("The installation folder."));
    // The default port is kept as text and converted only when the server starts listening below,
    // where it is checked like a given value.
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (default 4443)."),
                                  QStringLiteral("port"), QStringLiteral("4443"));
    QCommandLineOption certsOption(QStringLiteral("certs"),
                                   QStringLiteral("Folder of the throw-away test CA and server certificate "
                                                  "(default <installation>/standin-tls); made when missing."),
                                   QStringLiteral("folder"));
    QCommandLineOption configureOption(
        QStringLiteral("configure"),
        QStringLiteral("Point the installation's deployment file at this server: maproot, cafile and isonline=1."));
    QCommandLineOption uploadsOption(QStringLiteral("uploads"),
                                     QStringLiteral("Folder for uploaded databases (default <installation>/standin-uploads)."),
                                     QStringLiteral("folder"));
    QCommandLineOption updatesOption(QStringLiteral("updates"),
                                     QStringLiteral("XML file served as the English update list (default: a harmless sample)."),
                                     QStringLiteral("file"));
    QCommandLineOption chineseUpdatesOption(QStringLiteral("updates-china"),
                                            QStringLiteral("XML file served as the Chinese update list."),
                                            QStringLiteral("file"));
    QCommandLineOption delayUploadOption(QStringLiteral("delay-upload"),
                                         QStringLiteral("Answer each upload only after this many milliseconds."),
                                         QStringLiteral("ms"));
    QCommandLineOption failUploadOption(QStringLiteral("fail-upload"),
                                        QStringLiteral("Answer every upload with this HTTP error status."),
                                        QStringLiteral("status"));
    QCommandLineOption silentOption(
        QStringLiteral("silent"),
        QStringLiteral("Take every request to this page (a path after the root, e.g. i_image/getMetaDataVEXV2.asp; "
                       "may be given more than once) and never answer it, as a server that hangs."),
        QStringLiteral("page"));
    QCommandLineOption trickleOption(
        QStringLiteral("trickle"),
        QStringLiteral("Answer every request to this page (may be given more than once) with the status and headers "
                       "but no length, then one byte of the page a second without end, as a server that trickles."),
        QStringLiteral("page"));
    QCommandLineOption endlessOption(
        QStringLiteral("endless"),
        QStringLiteral("Answer every request to this page (may be given more than once) with a body without length "
                       "that never ends, as fast as the program takes it."),
        QStringLiteral("page"));
    QCommandLineOption swallowOption(
        QStringLiteral("swallow"),
        QStringLiteral("Take every request to this page (may be given more than once) without storing anything or "
                       "ever answering, as a server that lost it."),
        QStringLiteral("page"));
    QCommandLineOption redirectOption(
        QStringLiteral("redirect"),
        QStringLiteral("Answer every request to this page (may be given more than once) with a 302 redirect to "
                       "the same page, a loop, as a faulty proxy or portal might."),
        QStringLiteral("page"));
    QCommandLineOption steadyOption(
        QStringLiteral("steady"),
        QStringLiteral("Answer every request to this page (may be given more than once) with the status and headers "
                       "but no length, then 42 KB of the page every 30 seconds without end: faster than the least "
                       "rate, never finished."),
        QStringLiteral("page"));
    QCommandLineOption closeIdleOption(
        QStringLiteral("close-idle"),
        QStringLiteral("Close every kept-alive connection idle for this many milliseconds with the TLS close notice "
                       "alone, TCP kept open until the client answers, as some servers and proxies do."),
        QStringLiteral("ms"));
    // The order of the addOption() calls only sets the order in which --help lists the options.
    parser.addOption(closeIdleOption);
    parser.addOption(redirectOption);
    parser.addOption(steadyOption);
    parser.addOption(silentOption);
    parser.addOption(swallowOption);
    parser.addOption(trickleOption);
    parser.addOption(endlessOption);
    parser.addOption(delayUploadOption);
    parser.addOption(failUploadOption);
    parser.addOption(uploadsOption);
    parser.addOption(updatesOption);
    parser.addOption(chineseUpdatesOption);
    parser.addOption(portOption);
    parser.addOption(certsOption);
    parser.addOption(configureOption);
    // process() deals with --help and unknown options itself and ends the program for them.
    parser.process(app);
    // Exactly one positional argument, the installation folder, is required; otherwise the help
    // text is shown and the exit code is 2.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    // The folder is made absolute, so the default certificate and upload folders derived from it,
    // and a cafile path written by --configure, do not depend on the working directory.
    const QString installDir = QDir(parser.positionalArguments().first()).absolutePath();
    DeploymentValues values;
    QString error;
    if (!appsettings::readDeployment(installDir, &values, &error)) {
        say(error);
        return 1;
    }
    // The model needs the pass phrase and salt to read users and images.
    appsettings::publishSettings(installDir, values);

    standin::Model model;
    // The session user is the one named in the deployment file; an empty id makes the start page
    // list every case.
    model.sessionUserId = values.userid;
    if (!model.loadInstallation(installDir, &error)) {
        say(QStringLiteral("cannot read the installation: ") + error);
        return 1;
    }

    // Certificates are looked for in the chosen folder first, and a new CA and server certificate
    // are made there only when none are found, so later runs reuse a CA that a configured
    // installation already trusts.
    const QString certDir = parser.isSet(certsOption) ? parser.value(certsOption)
                                                      : installDir + QStringLiteral("/standin-tls");
    standin::CertificateSet certs;
    if (!standin::findCertificates(certDir, QStringLiteral("standin"), &certs)) {
        if (!standin::makeLoopbackCertificates(certDir, QStringLiteral("standin"), &certs, &error)) {
            say(QStringLiteral("cannot make the test certificates: ") + error);
            return 1;
        }
        say(QStringLiteral("made a throw-away test CA: %1").arg(certs.caCertificate));
    }

    standin::Server server;
    server.setLogging(true);
    // The verification request carries the password digest.
    server.maskInLog("p");
    // Every setup failure says why and returns 1 before the event loop ever runs.
    if (!server.setCertificate(certs.serverCertificate, certs.serverKey, &error)) {
        say(error);
        return 1;
    }
    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    // A port that is not a number sets portOk to false. The range check keeps the quint16 cast
    // from wrapping, so a value such as 70000 is refused before start() is tried.
    if (!portOk || port < 0 || port > 65535 || !server.start(quint16(port), &error)) {
        say(QStringLiteral("cannot listen on port %1: %2").arg(parser.value(portOption), error));
        return 1;
    }
    // Routes, page failures and update lists are all set up from here on, before app.exec() starts
    // the event loop at the end.
    standin::ImagePages pages(&model, &server);
    pages.install();
    const QString uploadDir = parser.isSet(uploadsOption) ? parser.value(uploadsOption)
                                                          : installDir + QStringLiteral("/standin-uploads");
    // By default, uploaded databases go to a folder beside the installation's own files.
    standin::OfflinePages offline(&model, &server, uploadDir);
    offline.install();
    // Each of these options may be repeated; every page it names gets that failure, and the line
    // written records it in the log.
    for (const QString &page : parser.values(silentOption)) {
        server.fail(page, standin::Failure::hold());
        say(QStringLiteral("never answering %1").arg(page));
    }
    for (const QString &page : parser.values(swallowOption)) {
        server.fail(page, standin::Failure::swallow());
        say(QStringLiteral("losing every request to %1").arg(page));
    }
    for (const QString &page : parser.values(trickleOption)) {
        // The argument is 1000 milliseconds per byte, the byte a second that the log line reports.
        server.fail(page, standin::Failure::trickle(1000));
        say(QStringLiteral("trickling %1, a byte a second").arg(page));
    }
    for (const QString &page : parser.values(endlessOption)) {
        server.fail(page, standin::Failure::endless());
        say(QStringLiteral("streaming %1 without end").arg(page));
    }
    for (const QString &page : parser.values(redirectOption)) {
        server.fail(page, standin::Failure::redirect(-1));
        say(QStringLiteral("redirecting %1 to itself without end").arg(page));
    }
    for (const QString &page : parser.values(steadyOption)) {
        // These are 30000 milliseconds and 42 * 1024 = 43008 bytes, matching the option's 42 KB
        // every 30 seconds.
        server.fail(page, standin::Failure::steady(30000, 42 * 1024));
        say(QStringLiteral("sending %1 42 KB every 30 seconds without end").arg(page));
    }
    if (parser.isSet(closeIdleOption)) {
        bool ok = false;
        const int ms = parser.value(closeIdleOption).toInt(&ok);
        // A value that is not a whole number, or a negative one, ends the program with 1; zero is
        // accepted.
        if (!ok || ms < 0) {
            say(QStringLiteral("--close-idle wants milliseconds, not %1").arg(parser.value(closeIdleOption)));
            return 1;
        }
        server.closeIdleAfter(ms);
        say(QStringLiteral("closing connections idle for %1 ms with the TLS close notice alone").arg(ms));
    }
    // The delay and the status are read with an unchecked toInt(), so a value that is not a number
    // becomes 0.
    if (parser.isSet(delayUploadOption))
        server.fail(QLatin1String(standin::OfflinePages::uploadPage),
                    standin::Failure::delay(parser.value(delayUploadOption).toInt()));
    if (parser.isSet(failUploadOption))
        server.fail(QLatin1String(standin::OfflinePages::uploadPage),
                    standin::Failure::error(parser.value(failUploadOption).toInt()));
    // There are two passes: the empty language for the English list and "China" for the Chinese
    // one. Each starts from the built-in sample and is replaced by the whole content of the named
    // file when its option is given; an unreadable file ends the program.
    for (const QString &language : {QString(), QStringLiteral("China")}) {
        const QCommandLineOption &option = language.isEmpty() ? updatesOption : chineseUpdatesOption;
        QByteArray list = standin::OfflinePages::sampleUpdateList(language);
        if (parser.isSet(option)) {
            QFile f(parser.value(option));
            if (!f.open(QIODevice::ReadOnly)) {
                say(QStringLiteral("cannot read the update list %1").arg(f.fileName()));
                return 1;
            }
            list = f.readAll();
        }
        offline.setUpdateList(language, list);
    }
    // The web shell's start page (the session begins there) and its other pages.
    standin::ShellPages shellPages(&model, &server);
    // The shell pages are installed last, on the same server and model as the image and offline
    // pages.
    shellPages.install();

    // The body of every post, as it came (the log is the record of a session).
    bool lastWasPost = false;
    // lastWasPost is written here and read by the logLine handler below. Both handlers capture
    // locals of main by reference, which stay alive until app.exec() returns.
    QObject::connect(&server, &standin::Server::requestRecorded, [&lastWasPost](const standin::HttpRequest &r) {
        lastWasPost = r.method == "POST";
        for (const auto &h : r.headers)
            say(QStringLiteral("    %1: %2").arg(QString::fromLatin1(h.first), QString::fromLatin1(h.second)));
        // A multipart upload carries a whole database: its parts are logged
        // once stored, not its bytes.
        if (!r.body.isEmpty() && !r.header("Content-Type").startsWith("multipart/"))
            say(QStringLiteral("    body: ") + QString::fromUtf8(r.body.left(8000)));
    });
    int uploadsSeen = 0;
    // After a POST, the log line that starts with "  -> " is followed by the model's action and
    // annotation counts, which shows what the post changed.
    QObject::connect(&server, &standin::Server::logLine, [&model, &lastWasPost, &offline, &uploadsSeen](const QString &line) {
        if (lastWasPost && line.startsWith(QLatin1String("  -> ")))
            say(QStringLiteral("    model: %1 actions, %2 annotations").arg(model.actions.size()).arg(model.annotations.size()));
        // uploadsSeen counts the uploads already reported. The loop reports each newer upload
        // once, in order, even when several were stored since the last log line.
        while (uploadsSeen < offline.uploads.size()) {
            const standin::Upload &u = offline.uploads.at(uploadsSeen++);
            say(QStringLiteral("    upload: %1 parts; file \"%2\", %3 bytes, stored as %4")
                    .arg(QString::number(u.parts.size()), u.fileName, QString::number(u.size), u.storedPath));
        }
    });

    // This runs after start(), so rootUrl() already carries the listening port. The CA path goes
    // into cafile so the program can verify this server, and isonline set to 1 switches the
    // installation to the online road; a failed write ends with 1.
    if (parser.isSet(configureOption)) {
        values.maproot = server.rootUrl();
        values.cafile = certs.caCertificate;
        values.isonline = 1;
        if (!appsettings::writeDeployment(installDir, values, &error)) {
            say(error);
            return 1;
        }
        say(QStringLiteral("deployment file updated: maproot %1, cafile %2, isonline 1")
                .arg(values.maproot, values.cafile));
    }

    say(QStringLiteral("serving %1 at %2 (%3 images, %4 annotations, %5 actions; session user %6)")
            .arg(installDir, server.rootUrl())
            .arg(model.images.size())
            .arg(model.annotations.size())
            .arg(model.actions.size())
            .arg(model.sessionUserId));
    say(QStringLiteral("the program trusts it with cafile=%1 in the deployment file").arg(certs.caCertificate));
    // From here the event loop runs, and the installed routes and failures answer requests.
    return app.exec();
}
