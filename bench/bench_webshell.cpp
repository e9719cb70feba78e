// The web shell's peak memory as the user meets it: webshell-harness under an
// X server (its own Xvfb when there is no display) on pages of the loopback
// stand-in that send what no page should: XML frames without end, frames of
// a multipart stream without end, a picture declaring 20000 x 20000 pixels,
// HTML frames without end, and all of them at once. Each page runs in a
// fresh harness for a while (past the engine's timers), then its peak
// resident memory (VmHWM) is read; the baseline is the shell on its own
// start page in the same run. Then how soon an endless XML document, as a
// frame and as the start page, is told "Page not loaded", against the same
// stream as HTML in the same run. Last, what the program's relay of each
// reply costs the engine on an endless HTML frame: time until told, CPU time
// by then and peak memory, against Qt's own reply (--direct), runs of the two
// alternating; and how long a page's synchronous request to a server that
// sends without end just above the least rate, or whose answer comes after
// a chain of slow redirects, holds the shell, against Qt's own synchronous
// request. One figure a line, each with its ratio.
//   bench_webshell
#include "StandinCertificates.h"
#include "StandinModel.h"
#include "StandinServer.h"
#include "StandinShellPages.h"
#include "appsettings.h"
#include "benchsupport.h"
#include "makeinstallation.h"
#include "xdisplay.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace {

int fail(const QString &why)
{
    QTextStream(stderr) << "bench_webshell: " << why << "\n";
    return 1;
}


// Peak resident memory of a process, in MiB (VmHWM); -1 when it is gone.
double peakMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

QByteArray htmlPage(const QString &body)
{
    return (QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>bench</title></head><body>")
            + body + QStringLiteral("</body></html>"))
        .toUtf8();
}

// A PNG of 20000 x 20000 pixels, all grey, of about a megabyte.
QByteArray hugePng()
{
    QImage picture(20000, 20000, QImage::Format_Grayscale8);
    picture.fill(128);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG", 0); // compressed the most
    return png;
}

struct Outcome
{
    double peak = -1;
    bool alive = false;
};

// One harness run until it tells; -1 where it did not.
struct Told
{
    qint64 ms = -1;
    qint64 cpuMs = -1;
    double peak = -1;
};

// The middle of the figures that were measured (>= 0); -1 when none was.
double median(QList<double> figures)
{
    figures.erase(std::remove_if(figures.begin(), figures.end(), [](double f) { return f < 0; }), figures.end());
    if (figures.isEmpty())
        return -1;
    std::sort(figures.begin(), figures.end());
    const int n = figures.size();
    return n % 2 ? figures.at(n / 2) : (figures.at(n / 2 - 1) + figures.at(n / 2)) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(bench::quiet);
    QTextStream out(stdout);
    const QString harness = QCoreApplication::applicationDirPath() + QStringLiteral("/webshell-harness");
    if (!QFile::exists(harness))
        return fail(QStringLiteral("%1 is missing").arg(harness));

    const bench::XDisplay display;
    if (!display.ok())
        return fail(QStringLiteral("no display, and Xvfb could not be started"));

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
    standin::CertificateSet certs;
    if (!standin::makeLoopbackCertificates(dir.filePath(QStringLiteral("tls")), QStringLiteral("bench"), &certs, &error))
        return fail(error);
    standin::Server server;
    if (!server.setCertificate(certs.serverCertificate, certs.serverKey, &error) || !server.start(0, &error))
        return fail(error);
    standin::ShellPages shellPages(&model, &server);
    shellPages.install();
    values.cafile = certs.caCertificate;
    values.maproot = server.rootUrl();
    if (!appsettings::writeDeployment(install, values, &error))
        return fail(error);

    // The pages, each the start page of one run.
    const QByteArray png = hugePng();
    server.route("GET", QStringLiteral("huge.png"), [png](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(png, "image/png");
    });
    const QStringList xmlTypes = {QStringLiteral("image/svg+xml"), QStringLiteral("application/xhtml+xml"),
                                  QStringLiteral("text/xml"), QStringLiteral("application/xml")};
    auto frames = [&](const QString &kind, int count) {
        QString html;
        for (int i = 0; i < count; ++i) {
            const QString page = QStringLiteral("%1-%2.asp").arg(kind).arg(i);
            QByteArray type = "text/html", start = "<html><body><p>";
            if (kind == QLatin1String("xml")) {
                type = xmlTypes.at(i % xmlTypes.size()).toLatin1();
                start = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"><g>";
            } else if (kind == QLatin1String("multipart")) {
                type = "multipart/x-mixed-replace; boundary=kesta";
                start = "--kesta\r\nContent-Type: text/html\r\n\r\n<p>";
            }
            server.route("GET", page, [type, start](const standin::HttpRequest &) {
                return standin::HttpReply::bytes(start, type);
            });
            server.fail(page, standin::Failure::endless());
            html += QStringLiteral("<iframe src=\"%1\" width=\"300\" height=\"80\"></iframe>").arg(page);
        }
        return html;
    };
    const QString xml = frames(QStringLiteral("xml"), 4);
    const QString multipart = frames(QStringLiteral("multipart"), 6);
    const QString html = frames(QStringLiteral("html"), 4);
    const QString manyHtml = frames(QStringLiteral("many"), 12);
    const QString picture = QStringLiteral("<img src=\"huge.png\">");
    struct Scenario
    {
        QString name;
        QString body; // empty: the stand-in's own start page
    };
    const QList<Scenario> scenarios = {
        {QStringLiteral("the start page (baseline)"), QString()},
        {QStringLiteral("four XML frames without end (SVG, XHTML, XML)"), xml},
        {QStringLiteral("six multipart/x-mixed-replace frames without end"), multipart},
        {QStringLiteral("a 20000 x 20000 PNG of %1 MB").arg(png.size() / 1048576.0, 0, 'f', 1), picture},
        {QStringLiteral("four HTML frames without end"), html},
        {QStringLiteral("twelve HTML frames without end"), manyHtml},
        {QStringLiteral("all of them at once"), xml + multipart + picture + html},
    };

    // Each run lasts past the engine's timers that fire after a failed load.
    const int runMs = 20000;
    auto run = [&](const QString &body) {
        if (body.isEmpty())
            shellPages.install();
        else
            server.route("GET", QString(), [body](const standin::HttpRequest &) {
                return standin::HttpReply::bytes(htmlPage(body), "text/html");
            });
        QProcess shell;
        // Its own log lines would only clutter the figures.
        shell.setStandardOutputFile(QProcess::nullDevice());
        shell.setStandardErrorFile(QProcess::nullDevice());
        shell.start(harness, {install});
        Outcome o;
        if (!shell.waitForStarted())
            return o;
        const qint64 pid = shell.processId();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < runMs && shell.state() == QProcess::Running) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const double now = peakMiB(pid);
            if (now > o.peak)
                o.peak = now;
        }
        o.alive = shell.state() == QProcess::Running;
        shell.kill();
        shell.waitForFinished();
        return o;
    };

    double baseline = 0;
    for (const Scenario &s : scenarios) {
        const Outcome o = run(s.body);
        if (s.body.isEmpty())
            baseline = o.peak;
        out << "web shell peak memory (VmHWM), " << s.name << ": " << o.peak << " MiB"
            << (o.alive ? "" : " (the shell died)") << (s.body.isEmpty() ? "" : " (goal under 1536)") << "\n";
        if (!s.body.isEmpty() && baseline > 0)
            out << "web shell peak memory, " << s.name << " vs the start page: " << o.peak / baseline << " x\n";
        out.flush();
    }

    // How soon the shell tells of a document without end that the engine
    // parses as XML, against the same stream as HTML in this run: the user
    // waits that long, with a window that may not repaint meanwhile.
    server.clearFailures();
    // The harness on the start page the stand-in serves now, until it tells.
    auto harnessRun = [&](const QStringList &extra) -> Told {
        QProcess shell;
        shell.setStandardErrorFile(QProcess::nullDevice());
        shell.start(harness, QStringList{install, QStringLiteral("--until-told")} + extra);
        Told t;
        if (shell.waitForStarted()) {
            const qint64 pid = shell.processId();
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 180000 && shell.state() == QProcess::Running) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                t.peak = std::max(t.peak, peakMiB(pid));
            }
            for (const QByteArray &line : shell.readAllStandardOutput().split('\n')) {
                if (line.startsWith("told "))
                    t.ms = line.mid(5).split(' ').value(0).toLongLong();
                else if (line.startsWith("cpu "))
                    t.cpuMs = line.mid(4).trimmed().toLongLong();
            }
        }
        shell.kill();
        shell.waitForFinished();
        server.clearFailures();
        return t;
    };
    auto toldRun = [&](const QByteArray &type, bool framed, const QStringList &extra = {}) -> Told {
        const QByteArray start = type == "text/html"
                                     ? QByteArray("<html><body>")
                                     : QByteArray("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>");
        const QString stream = QStringLiteral("stream.asp");
        server.route("GET", framed ? stream : QString(), [type, start](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(start, type);
        });
        server.fail(framed ? stream : QString(), standin::Failure::endless("<p>more</p>\n"));
        if (framed)
            server.route("GET", QString(), [stream](const standin::HttpRequest &) {
                return standin::HttpReply::bytes(
                    htmlPage(QStringLiteral("<iframe src=\"%1\" width=\"300\" height=\"80\"></iframe>").arg(stream)),
                    "text/html");
            });
        return harnessRun(extra);
    };
    for (const bool framed : {true, false}) {
        const qint64 html = toldRun("text/html", framed).ms;
        const QString where = framed ? QStringLiteral("frame") : QStringLiteral("start page");
        out << "endless HTML " << where << " told after (baseline): " << html << " ms\n";
        for (const QByteArray &type : {QByteArray("text/xsl"), QByteArray(), QByteArray("application/xml")}) {
            const QString name = type.isEmpty() ? QStringLiteral("untyped XML") : QString::fromLatin1(type);
            const qint64 xml = toldRun(type, framed).ms;
            out << "endless " << name << " " << where << " told after: " << xml << " ms" << (xml < 0 ? " (never)" : "")
                << "\n";
            if (xml > 0 && html > 0)
                out << "endless " << name << " " << where << " told vs HTML: " << double(xml) / html
                    << " x (goal at most 3)\n";
            out.flush();
        }
    }

    // What the relay costs the engine: the same endless HTML frame through
    // the relay and with Qt's own reply, alternating, the pair's order
    // swapped each time so that neither always runs on a warmer machine.
    const int pairs = 3;
    QList<double> ms[2], cpu[2], peak[2]; // [0]: relay, [1]: direct
    for (int i = 0; i < pairs; ++i)
        for (const bool direct : {i % 2 == 1, i % 2 == 0}) {
            const Told t = toldRun("text/html", true, direct ? QStringList{QStringLiteral("--direct")} : QStringList());
            ms[direct] << double(t.ms);
            cpu[direct] << double(t.cpuMs);
            peak[direct] << t.peak;
        }
    const QString how[2] = {QStringLiteral("through the relay"), QStringLiteral("with Qt's own reply (baseline)")};
    for (const int d : {1, 0}) {
        out << "endless HTML frame " << how[d] << ", told after (median of " << pairs << "): " << median(ms[d])
            << " ms\n";
        out << "endless HTML frame " << how[d] << ", CPU time by then (median of " << pairs << "): "
            << median(cpu[d]) << " ms\n";
        out << "endless HTML frame " << how[d] << ", peak memory (VmHWM, median of " << pairs << "): "
            << median(peak[d]) << " MiB\n";
        out.flush();
    }
    const struct
    {
        const char *what;
        const QList<double> *figures;
    } ratios[] = {{"told after", ms}, {"CPU time", cpu}, {"peak memory", peak}};
    for (const auto &r : ratios) {
        const double relay = median(r.figures[0]), direct = median(r.figures[1]);
        if (relay > 0 && direct > 0)
            out << "endless HTML frame, relay vs Qt's own reply, " << r.what << ": " << relay / direct
                << " x (goal at most 1.25)\n";
        else
            out << "endless HTML frame, relay vs Qt's own reply, " << r.what << ": not measured\n";
    }
    out.flush();

    // How long a page's synchronous request holds the whole shell, against
    // Qt's own synchronous request, which waited 30 seconds for each request
    // the engine made. The start page asks `address` as it loads and, once
    // the request has returned, says so in the words the harness waits for;
    // `failServer` sets how the server answers (before each run: a run
    // clears it).
    const auto reportHeld = [&](const QString &what, const QString &address, const std::function<void()> &failServer,
                                const char *goal) {
        const QString asking =
            QStringLiteral("<script>var x = new XMLHttpRequest(); x.open('GET', '%1', false);"
                           "try { x.send(null); } catch (e) {}"
                           "document.body.textContent = 'Page not loaded: the synchronous request returned';</script>")
                .arg(address);
        server.route("GET", QString(), [asking](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(htmlPage(asking), "text/html");
        });
        qint64 held[2] = {-1, -1};
        for (const bool direct : {true, false}) {
            failServer();
            held[direct] = harnessRun(direct ? QStringList{QStringLiteral("--direct")} : QStringList()).ms;
        }
        out << what << ", shell held with Qt's own request (baseline): " << held[1] << " ms\n";
        out << what << ", shell held through the relay: " << held[0] << " ms\n";
        if (held[0] > 0 && held[1] > 0)
            out << what << ", held vs Qt's own: " << double(held[0]) / held[1] << " x (goal at most " << goal << ")\n";
        out.flush();
    };

    // A server that sends without end just above the least rate (2,000 bytes
    // a second).
    server.route("GET", QStringLiteral("trickle.json"), [](const standin::HttpRequest &) {
        return standin::HttpReply::bytes("[", "application/json");
    });
    reportHeld(QStringLiteral("synchronous request at 2,000 bytes a second without end"), QStringLiteral("trickle.json"),
               [&] { server.fail(QStringLiteral("trickle.json"), standin::Failure::steady(250, 500)); }, "1.1");

    // 4 redirects and then the answer, each hop answered after 12 seconds:
    // the engine asks for each hop anew, and Qt's own request waited its 30
    // seconds afresh at each (a minute in all); the program holds the shell
    // 30 seconds for the whole chain.
    const int redirects = 4;
    QStringList chain;
    for (int i = 0; i < redirects; ++i)
        chain << QStringLiteral("hop%1.json").arg(i);
    chain << QStringLiteral("end.json");
    for (int i = 0; i < redirects; ++i) {
        const QByteArray next = chain.at(i + 1).toLatin1();
        server.route("GET", chain.at(i),
                     [next](const standin::HttpRequest &) { return standin::HttpReply::redirect(next); });
    }
    server.route("GET", chain.last(), [](const standin::HttpRequest &) {
        return standin::HttpReply::bytes("[]", "application/json");
    });
    reportHeld(QStringLiteral("synchronous request through %1 redirects and the answer, 12 s each").arg(redirects),
               chain.first(),
               [&] {
                   for (const QString &page : chain)
                       server.fail(page, standin::Failure::delay(12000));
               },
               "0.55");
    return 0;
}
