// The online web shell against the loopback stand-in over TLS: its start
// page, the windows its links open, the link rules of its pages, downloads
// and its connectivity and certificate checks.
#include "TreatmentOpening.h"
#include "TestSupport.h"

#include "GeneralWebDialog.h"
#include "ImageViewerWindow.h"
#include "Launch.h"
#include "MainWindow.h"
#include "StandinCertificates.h"
#include "StandinImagePages.h"
#include "StandinModel.h"
#include "StandinServer.h"
#include "StandinShellPages.h"
#include "SynchWindow.h"
#include "VexWebPage.h"
#include "appsettings.h"
#include "boundedinput.h"
#include "dbclass.h"
#include "treatmentmw.h"
#include "workwindowlaunch.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QWebElement>
#include <QWebFrame>
#include <QWebSecurityOrigin>
#include <QWebSettings>
#include <QWebView>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using namespace testsupport;

namespace {

template <typename F>
bool settle(F done, int timeoutMs = patienceMs())
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Windows closed with delete-on-close go as they would in the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// Waits for done() while a body without end is streamed: for as long as
// sent() goes on growing, however slowly this run takes the stream in, and
// for the patience after it stops; no longer once more than most bytes are
// sent.
template <typename F>
bool settleWhileStreaming(F done, const std::function<qint64()> &sent, qint64 most)
{
    qint64 last = -1;
    QElapsedTimer still;
    still.start();
    while (!done()) {
        const qint64 now = sent();
        if (now != last) {
            last = now;
            still.restart();
        }
        if (now > most || still.elapsed() >= patienceMs())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

QList<QMessageBox::ButtonRole> toRoles(const QList<int> &roles)
{
    QList<QMessageBox::ButtonRole> asRoles;
    for (int role : roles)
        asRoles << QMessageBox::ButtonRole(role);
    return asRoles;
}

void drain(int ms = 400)
{
    settle([] { return false; }, ms);
}

// Runs the application's own event loop until something quits it (its exit
// code) or the time is up (7). The application's loop, unlike a loop of our
// own, is ready to run again after a quit.
int runApplication(std::function<void()> start, int timeoutMs = patienceMs())
{
    QTimer::singleShot(0, qApp, std::move(start));
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    limit.start(timeoutMs);
    const int code = QCoreApplication::exec();
    limit.stop();
    return code;
}

// Clicks the element with that id as a user would (a clicked link).
void click(QWebFrame *frame, const QString &id)
{
    QWebElement e = frame->findFirstElement(QLatin1Char('#') + id);
    QVERIFY2(!e.isNull(), qPrintable(id + QLatin1String(" not on ") + frame->url().toString() + QLatin1Char(' ')
                                     + frame->toPlainText().left(300)));
    e.evaluateJavaScript(QStringLiteral("this.click()"));
}

// Answers save dialogs: notes the proposed file and saves to `target`.
class SaveDialogAnswerer : public QObject
{
public:
    explicit SaveDialogAnswerer(const QString &target)
        : path(target)
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *d = qobject_cast<QFileDialog *>(w);
                if (!d || !d->isVisible())
                    continue;
                if (d != current) {
                    current = d;
                    proposed << d->selectedFiles().value(0);
                    captions << d->windowTitle();
                }
                // The dialog fills in its folder as it reads it: accept only
                // once the selection reads as the target.
                if (d->selectedFiles().value(0) != path && ++tries * timer.interval() > patienceMs()) {
                    d->reject(); // never hang the run on a dialog that will not take the name
                    continue;
                }
                if (d->selectedFiles().value(0) != path) {
                    d->setDirectory(QFileInfo(path).absolutePath());
                    if (auto *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                        name->setText(QFileInfo(path).fileName());
                    continue;
                }
                static_cast<QDialog *>(d)->accept();
            }
        });
        timer.start(30);
    }
    QString path;
    QStringList proposed, captions;
    QPointer<QFileDialog> current;
    int tries = 0;
    QTimer timer;
};

QStringList handedToDesktop;

// Puts the page's navigation decision within a test's reach.
class DecidingPage : public VexWebPage
{
public:
    using VexWebPage::VexWebPage;
    // As the engine asks: the page that asks (by default the frame's own)
    // is sent as the referrer; an empty referrer sends none.
    bool decide(QWebFrame *frame, const QString &url, NavigationType type = NavigationTypeLinkClicked,
                const QString &referrer = QStringLiteral("frame"))
    {
        QNetworkRequest request{QUrl(url)};
        const QString asker = referrer == QLatin1String("frame") ? (frame ? frame->url().toString() : QString()) : referrer;
        if (!asker.isEmpty())
            request.setRawHeader("Referer", asker.toUtf8());
        return acceptNavigationRequest(frame, request, type);
    }
};

// What a page asks of its server (below).
struct PageRequest;

} // namespace

class WebShellTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void startPageWithFixedUserAgentAndNoPlugins();
    void caseLinksOpenViewersWithTheSessionCookie();
    void replacingAWindowAsksForItsUnsavedBurns();
    void firstViewerSpeaksAsTheLaterOnes();
    void viewerSlotsAndShortParamlists();
    void generalWindowsAreReusedPerKey();
    void documentsAndProgramWindowLinks();
    void launchOnABusyDatabaseOpensNoWorkWindow_data();
    void launchOnABusyDatabaseOpensNoWorkWindow();
    void childFrameLinkLoadsInItsFrame();
    void secondOriginOpensNoProgramWindow();
    void framesOfAnotherOriginOpenNoProgramWindow();
    void serverTextsShownAsPlainText();
    void downloadIsSavedWhenWritten();
    void pageThatNeverEndsIsStopped_data();
    void pageThatNeverEndsIsStopped();
    void givenUpFrameSaysWhy_data();
    void givenUpFrameSaysWhy();
    void stoppedPageClosesItsConnection_data();
    void stoppedPageClosesItsConnection();
    void downloadThatNeverEndsIsStopped_data();
    void downloadThatNeverEndsIsStopped();
    void capsHoldAtTheirDefaults_data();
    void capsHoldAtTheirDefaults();
    void xmlFramesGivenUpLeaveTheShellAlive_data();
    void xmlFramesGivenUpLeaveTheShellAlive();
    void busyShellHoldsAStreamToItsWindow();
    void requestsOfAPageGetTheirAnswers();
    void synchronousRequestHoldsNoLongerThanTheWait_data();
    void synchronousRequestHoldsNoLongerThanTheWait();
    void redirectChainHoldsNoLongerThanTheWait_data();
    void redirectChainHoldsNoLongerThanTheWait();
    void laterRequestIsNoHop();
    void replyWholeBeforeItsRelayLoads();
    void relayEndsOnce_data();
    void relayEndsOnce();
    void longUploadIsNoSilence();
    void picturesDeclaringTooManyPixelsAreStopped_data();
    void picturesDeclaringTooManyPixelsAreStopped();
    void pictureAsAnAttachmentIsSavedWhole();
    void framesOfAPageShareOneCap();
    void multipartFramesStopAtTheirCaps();
    void frameAskedForAgainLoads();
    void xmlDocumentsComeWhole();
    void xmlStreamIsToldAsSoonAsHtml();
    void synchWindowShowsPathAndCount();
    void linkRules_data();
    void linkRules();
    void askingPageDecides_data();
    void askingPageDecides();
    // Late: it runs the application's own loop, and what Qt does as that
    // loop returns leaves the web engine unlike a fresh process's (a frame
    // asked for again no longer loaded in a later function).
    void closingTheShellAsksItsTreatmentWindows_data();
    void closingTheShellAsksItsTreatmentWindows();
    // Last: these quit the application, after which a test's own event
    // loops may return at once.
    void unreachableServerQuitsOnce_data();
    void unreachableServerQuitsOnce();
    void startPageTooLargeSaysSo_data();
    void startPageTooLargeSaysSo();
    void untrustedCertificateShowsNoPage();

private:
    std::unique_ptr<standin::Server> startServer(const standin::CertificateSet &certs);
    // A shell on the server, its start page loaded.
    std::unique_ptr<MainWindow> openShell();
    // A shell on the page that makes requests (serveRequestPage) at root,
    // loaded.
    std::unique_ptr<MainWindow> openRequestPage(const QString &root);
    void askWhileTheUserCloses(const QString &root, const PageRequest &request, int waitMs);
    // Serves `page` holding `count` frames (prefix-0.asp, ...) that each
    // answer `start` of `type`, then fail so.
    void serveFramedStreams(const QString &page, const QString &prefix, int count, const QByteArray &start,
                            const QByteArray &type, const standin::Failure &failure);
    // The bound for a server that trickles or stays silent, set before the
    // shell is made (its manager takes it then): the shell's own start page
    // must load within it, and a trickle (a byte every 250 ms) is told apart
    // from silence only while it never pauses for the whole bound. Fixed and
    // wide: a loaded machine leaves the process waiting a second or two
    // now and then, which must read as neither.
    static constexpr int stallBoundMs = 5000;
    // How long a stall is waited out: a trickle is given up after two
    // periods of the bound.
    static int stallCeilingMs() { return 2 * stallBoundMs + patienceMs(); }
    // The messages' wording of that bound ("did not answer for 5 seconds").
    static QString silentFor() { return boundedinput::replyWaitText(QString()); }

    QTemporaryDir dir;
    QString base, install;
    standin::CertificateSet trusted, untrusted;
    std::unique_ptr<standin::Server> server;
    std::unique_ptr<standin::Model> model;
    std::unique_ptr<standin::ImagePages> imagePages;
    std::unique_ptr<standin::ShellPages> shellPages;
};

void WebShellTest::initTestCase()
{
    QVERIFY(dir.isValid());
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // As in the program: a test that shows no window but boxes would
    // otherwise quit the application as its last box closes, and with it
    // close a box that has just opened, before it is answered.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    qApp->setProperty("DRROP", QStringLiteral("DR"));
    base = dir.filePath(QStringLiteral("base"));
    install = dir.filePath(QStringLiteral("install"));
    QVERIFY(makeSmallInstallation(base));
    QString error;
    const QString tls = dir.filePath(QStringLiteral("tls"));
    QVERIFY2(standin::makeLoopbackCertificates(tls, QStringLiteral("trusted"), &trusted, &error), qPrintable(error));
    QVERIFY2(standin::makeLoopbackCertificates(tls, QStringLiteral("untrusted"), &untrusted, &error), qPrintable(error));
    DeploymentValues v;
    v.cafile = trusted.caCertificate;
    QVERIFY2(appsettings::trustDeploymentCa(v, &error), qPrintable(error));
    VexWebPage::setUrlHandler([](const QUrl &url) {
        handedToDesktop << url.toString();
        return true;
    });
}

std::unique_ptr<standin::Server> WebShellTest::startServer(const standin::CertificateSet &certs)
{
    auto s = std::make_unique<standin::Server>();
    QString error;
    if (!s->setCertificate(certs.serverCertificate, certs.serverKey, &error) || !s->start(0, &error))
        qWarning("stand-in does not start: %s", qPrintable(error));
    return s;
}

void WebShellTest::init()
{
    dropConnections();
    QVERIFY(copyInstallation(base, install));
    QVERIFY(dbclass::registerConnections());
    model = std::make_unique<standin::Model>();
    QString error;
    QVERIFY2(model->loadInstallation(install, &error), qPrintable(error));
    server = startServer(trusted);
    QVERIFY(server->isListening());
    imagePages = std::make_unique<standin::ImagePages>(model.get(), server.get());
    imagePages->install();
    shellPages = std::make_unique<standin::ShellPages>(model.get(), server.get());
    shellPages->install();
    qApp->setProperty("maproot", server->rootUrl());
    qApp->setProperty("isonline", 1);
    handedToDesktop.clear();
}

void WebShellTest::cleanup()
{
    drain(100);
    boundedinput::setReplyWaitMs(0);
    boundedinput::setSynchronousWaitMs(0);
    MainWindow::setMaxReplyBytes(0);
    MainWindow::setMaxDocumentBytes(0);
    qApp->setProperty("displaylanguage", QString());
    shellPages.reset();
    imagePages.reset();
    server.reset();
    model.reset();
}

void WebShellTest::cleanupTestCase()
{
    dropConnections();
}

std::unique_ptr<MainWindow> WebShellTest::openShell()
{
    // A box the opening brings (the start page's check given up on a slow
    // run) is answered and named, never left waiting with the main thread
    // inside the shell.
    MessageBoxAnswerer boxes;
    auto shell = std::make_unique<MainWindow>();
    QSignalSpy loaded(shell->page(), &QWebPage::loadFinished);
    shell->show();
    if (!loaded.wait(patienceMs()) || !loaded.first().value(0).toBool())
        qWarning("the start page did not load");
    if (boxes.count() > 0)
        qWarning("opening the shell showed: %s", qPrintable(boxes.texts.join(QLatin1String(" | "))));
    return shell;
}

std::unique_ptr<MainWindow> WebShellTest::openRequestPage(const QString &root)
{
    auto shell = openShell();
    QSignalSpy loaded(shell->page(), &QWebPage::loadFinished);
    shell->loadUserPage(QUrl(root + QStringLiteral("xhr.asp")));
    if (!settle([&] { return !loaded.isEmpty(); }))
        qWarning("the request page did not load");
    return shell;
}

void WebShellTest::startPageWithFixedUserAgentAndNoPlugins()
{
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    QCOMPARE(shell->windowTitle(), QStringLiteral("KESTA V 1001.3.1"));
    QCOMPARE(shell->page()->mainFrame()->title(), QStringLiteral("KESTA online"));
    QVERIFY(!QWebSettings::globalSettings()->testAttribute(QWebSettings::PluginsEnabled));
    QCOMPARE(boxes.count(), 0);

    const QString agent = QStringLiteral("Mozilla/5.0 (NO PLATFORM) AppleWebKit/535.2 (KHTML, like Gecko) "
                                         "Chrome/15.0.874.121 BrovaneVexBrowser/1.0");
    QCOMPARE(agent.size(), 105);
    // The probe and the page's own load both went to the start page; the
    // page's requests name the fixed browser.
    const QList<standin::HttpRequest> starts = server->requestsTo(QString());
    QCOMPARE(starts.size(), 2);
    int fromPage = 0;
    for (const auto &r : starts)
        fromPage += r.header("User-Agent") == agent.toLatin1() ? 1 : 0;
    QCOMPARE(fromPage, 1);
    QCOMPARE(shell->page()->userAgentForUrl(QUrl(QStringLiteral("https://elsewhere.example/x"))), agent);
}

// A second "Treat" replaces the window under its key only once that window
// may close: with burns not yet sent it asks, and Cancel keeps it and opens
// nothing new.
void WebShellTest::replacingAWindowAsksForItsUnsavedBurns()
{
    MessageBoxAnswerer boxes(QMessageBox::Cancel);
    boxes.answerWithRole(QMessageBox::RejectRole);
    auto shell = openShell();
    QWebFrame *frame = shell->page()->mainFrame();
    server->clearRequests();
    auto metaRequests = [&] { return server->requestsTo(standin::ImagePages::metaDataPage).size(); };
    auto annotationRequests = [&] { return server->requestsTo(standin::ImagePages::annotationPage).size(); };

    click(frame, QStringLiteral("case1"));
    QPointer<ImageViewerWindow> first = shell->viewerWindow(QStringLiteral("1"));
    QVERIFY(first);
    QVERIFY(settle([&] { return annotationRequests() == 1; }));
    drain();
    fireAcross(first, 1, 2, 0.08);
    QCOMPARE(boxes.count(), 0);

    click(frame, QStringLiteral("case1"));
    QVERIFY(settle([&] { return boxes.count() == 1; }));
    QCOMPARE(boxes.titles.first(), QStringLiteral("Unsaved burns"));
    drain();
    QCOMPARE(shell->viewerWindow(QStringLiteral("1")), first.data());
    QVERIFY(first && first->isVisible());
    QCOMPARE(metaRequests(), 1);

    boxes.answerWithRole(QMessageBox::DestructiveRole);
    click(frame, QStringLiteral("case1"));
    QVERIFY(settle([&] { return first.isNull(); }));
    QVERIFY(shell->viewerWindow(QStringLiteral("1")));
    QCOMPARE(boxes.count(), 2);
    QVERIFY(settle([&] { return metaRequests() == 2; }));
}

// Closing the shell's own window asks each treatment window it opened
// first, as the work window does offline. The first close is kept: one
// window answered Cancel (burns unsaved) or "Wait for the answer" (a post
// under way) keeps the shell and every window it opened shown, whatever the
// earlier windows were answered, nothing is posted or stored, and nothing
// is asked again meanwhile. Hidden at once, the shell left Qt's quit asking
// again each time a question closed; a window with nothing to ask, opened
// before the one that asks, was closed before the question. A close waiting
// for an answer goes on once it has come (or its failure's notice); the
// second answer of the others ends it as ever. Either way the program ends
// once the last window is gone, whichever of an online window's answer and
// the offline notice of a work window's treatment window comes first (the
// answer arriving in the notice's loop left the shell and the program
// running). Every burn is posted or stored once, or kept for the next
// opening.
void WebShellTest::closingTheShellAsksItsTreatmentWindows_data()
{
    // A window opened before "Treat": "second", "general", "second burns",
    // "second under way" (Finish's "No - continue later", its answer held).
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("work");             // a work window's treatment window with burns opened after "Treat"
    QTest::addColumn<bool>("underWay");         // "Treat"'s window: Finish's "No - continue later", its answer held
    QTest::addColumn<QList<int>>("first");      // the roles answering the first close's questions, in turn
    QTest::addColumn<QList<int>>("second");     // the same for the second close; none: the answer comes
    // How the held posts end: "answered" (after the offline notice, if any,
    // has gone), "during notice" (while the offline notice stands), "cut"
    // (failed), "after the end" (the program ended without them).
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("posts");             // posts of the burns in all
    QTest::addColumn<int>("storedActions");     // actions the server stored
    QTest::addColumn<bool>("workStored");       // the work window's burns stored offline

    const int save = QMessageBox::AcceptRole;   // also "Close and keep them"
    const int drop = QMessageBox::DestructiveRole;
    const int cancel = QMessageBox::RejectRole; // also "Wait for the answer"
    using Roles = QList<int>;
    QTest::newRow("unsaved: Cancel, then Close without saving")
        << QString() << false << false << Roles{cancel} << Roles{drop} << QString() << 0 << 0 << false;
    QTest::newRow("unsaved: Cancel, then Save")
        << QString() << false << false << Roles{cancel} << Roles{save} << QString() << 1 << 1 << false;
    QTest::newRow("under way: Wait for the answer, which comes")
        << QString() << false << true << Roles{cancel} << Roles{} << QStringLiteral("answered") << 1 << 1 << false;
    QTest::newRow("under way: Wait for the answer, which fails")
        << QString() << false << true << Roles{cancel} << Roles{} << QStringLiteral("cut") << 1 << 1 << false;
    QTest::newRow("under way: Wait, then Close and keep them")
        << QString() << false << true << Roles{cancel} << Roles{save} << QStringLiteral("after the end") << 1 << 1
        << false;
    QTest::newRow("second window before: Cancel, then Close without saving")
        << QStringLiteral("second") << false << false << Roles{cancel} << Roles{drop} << QString() << 0 << 0 << false;
    QTest::newRow("general window before: Cancel, then Save")
        << QStringLiteral("general") << false << false << Roles{cancel} << Roles{save} << QString() << 1 << 1 << false;
    QTest::newRow("second window before, under way: Wait for the answer, which comes")
        << QStringLiteral("second") << false << true << Roles{cancel} << Roles{} << QStringLiteral("answered") << 1 << 1
        << false;
    // The window opened first is asked first: the Cancel that follows keeps
    // it, its burns too, whatever it was answered.
    QTest::newRow("burns in both: Close without saving, Cancel; then Close without saving")
        << QStringLiteral("second burns") << false << false << Roles{drop, cancel} << Roles{drop, drop} << QString() << 0
        << 0 << false;
    QTest::newRow("burns in both: Save, Cancel; then Close without saving")
        << QStringLiteral("second burns") << false << false << Roles{save, cancel} << Roles{drop, drop} << QString() << 0
        << 0 << false;
    QTest::newRow("burns in both: Save, Cancel; then Save both")
        << QStringLiteral("second burns") << false << false << Roles{save, cancel} << Roles{save, save}
        << QStringLiteral("answered") << 2 << 2 << false;
    QTest::newRow("earlier under way: Close and keep them, Cancel; then the same, Close without saving")
        << QStringLiteral("second under way") << false << false << Roles{save, cancel} << Roles{save, drop}
        << QStringLiteral("after the end") << 1 << 1 << false;
    QTest::newRow("work window after: Save, Cancel; then Close without saving both")
        << QString() << true << false << Roles{save, cancel} << Roles{drop, drop} << QString() << 0 << 0 << false;
    QTest::newRow("work window after: Save, Cancel; then Save both, the answer after the offline notice")
        << QString() << true << false << Roles{save, cancel} << Roles{save, save} << QStringLiteral("answered") << 1 << 1
        << true;
    QTest::newRow("work window after: Save, Cancel; then Save both, the answer while the offline notice stands")
        << QString() << true << false << Roles{save, cancel} << Roles{save, save} << QStringLiteral("during notice") << 1
        << 1 << true;
    QTest::newRow("work window after, under way: Wait, Cancel; then Wait, Save, the answer while the notice stands")
        << QString() << true << true << Roles{cancel, cancel} << Roles{cancel, save} << QStringLiteral("during notice")
        << 1 << 1 << true;
    QTest::newRow("work window after, under way: Close and keep them, Cancel; then Wait, Save")
        << QString() << true << true << Roles{save, cancel} << Roles{cancel, save} << QStringLiteral("answered") << 1
        << 1 << true;
}

void WebShellTest::closingTheShellAsksItsTreatmentWindows()
{
    QFETCH(QString, before);
    QFETCH(bool, work);
    QFETCH(bool, underWay);
    QFETCH(QList<int>, first);
    QFETCH(QList<int>, second);
    QFETCH(QString, answer);
    QFETCH(int, posts);
    QFETCH(int, storedActions);
    QFETCH(bool, workStored);
    // Held for the whole case: no bound runs out meanwhile.
    boundedinput::setReplyWaitMs(4 * patienceMs());
    const QString update = QLatin1String(standin::ImagePages::updateDataPage);
    struct Reset {
        ~Reset()
        {
            MainWindow::setWorkWindowFactory({});
            QGuiApplication::setQuitOnLastWindowClosed(false);
        }
    } reset;
    MainWindow::setWorkWindowFactory([](QWidget *parent) -> QWidget * { return openworkwindow(1, parent); });
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    QWebFrame *frame = shell->page()->mainFrame();
    auto annotationsAsked = [&](int n) {
        return settle([&] { return server->requestsTo(standin::ImagePages::annotationPage).size() == n; });
    };
    const int actionsBefore = model->actions.size();
    // Finish's "No - continue later": its post is held.
    auto sendAndHold = [&](ImageViewerWindow *window) {
        const int held = server->heldCount();
        server->fail(update, standin::Failure::hold());
        boxes.answerWithRole(QMessageBox::NoRole);
        QTimer::singleShot(0, window, [window] { window->on_FinishButton_clicked(); });
        return settle([&] { return server->heldCount() == held + 1; });
    };

    QPointer<QWidget> earlier;
    if (before == QLatin1String("general")) {
        click(frame, QStringLiteral("newwin3"));
        QVERIFY(settle([&] { return shell->generalWindow(QStringLiteral("3")) != nullptr; }));
        earlier = shell->generalWindow(QStringLiteral("3"));
    } else if (!before.isEmpty()) {
        click(frame, QStringLiteral("case1second"));
        earlier = shell->viewerWindow(QStringLiteral("2"));
        QVERIFY(annotationsAsked(1));
        drain();
    }
    auto *earlierViewer = qobject_cast<ImageViewerWindow *>(earlier.data());
    const bool earlierUnderWay = before == QLatin1String("second under way");
    const bool earlierBurns = before == QLatin1String("second burns") || earlierUnderWay;
    if (earlierBurns)
        fireAcross(earlierViewer, 1, 2, 0.08);
    if (earlierUnderWay)
        QVERIFY(sendAndHold(earlierViewer));

    click(frame, QStringLiteral("case1"));
    QPointer<ImageViewerWindow> viewer = shell->viewerWindow(QStringLiteral("1"));
    QVERIFY(viewer);
    QVERIFY(annotationsAsked(before.isEmpty() || before == QLatin1String("general") ? 1 : 2));
    drain();
    fireAcross(viewer, 1, 2, 0.08);
    if (underWay)
        QVERIFY(sendAndHold(viewer));

    // The work window's treatment window, offline: plan 3's treatment
    // continued, its fourth image, one 3x3 grid.
    QPointer<QWidget> workWindow;
    QPointer<ImageViewerWindow> workViewer;
    QString workBurns; // the burns stored for its image
    int workBurnsBefore = 0;
    if (work) {
        QVERIFY(execSql("main", "delete from opentabs"));
        QVERIFY(execSql("main", "insert into opentabs values (3,'DR')"));
        click(frame, QStringLiteral("launch"));
        auto *made = shell->findChild<treatmentmw *>();
        QVERIFY(made && made->isVisible());
        workWindow = made;
        made->page()->findChild<QPushButton *>("continuetreatmentbutton")->click();
        made->page()->findChild<QPushButton *>("im4thumbnail")->click();
        workViewer = made->page()->openTreatmentWindow();
        QVERIFY(workViewer && workViewer->isVisible());
        workBurns = QStringLiteral("select coalesce(sum(numclicks), 0) from actions where annotationid=")
                   + workViewer->findChild<VexGraphicView *>()->annotationid;
        workBurnsBefore = queryValue("main", workBurns).toInt();
        fireAcross(workViewer, 3, 1, 0.15);
        QCOMPARE(workViewer->findChild<VexGraphicView *>()->unsavedWork().burns, 9);
    }
    const int asked = boxes.count();
    const int actionsAtClose = model->actions.size();
    const int heldBefore = server->heldCount();
    QCOMPARE(heldBefore, (underWay ? 1 : 0) + (earlierUnderWay ? 1 : 0));
    QVERIFY(!before.isEmpty() ? earlier && earlier->isVisible() : !earlier);

    // Asked as the shell runs (webshell-harness), in the application's own
    // loop, which quits once no window of its own is shown: a shell hidden
    // at once had Qt's quit ask the treatment window again each time its
    // question closed.
    boxes.answerNextWithRoles(toRoles(first));
    boxes.answerWithRole(QMessageBox::RejectRole);
    bool closed = true;
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QTimer::singleShot(0, shell.get(), [&] { closed = shell->close(); });
    QTimer::singleShot(2000, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    QStringList questions;
    if (earlierBurns)
        questions << (earlierUnderWay ? QStringLiteral("Burns being sent") : QStringLiteral("Unsaved burns"));
    questions << (underWay ? QStringLiteral("Burns being sent") : QStringLiteral("Unsaved burns"));
    if (work)
        questions << QStringLiteral("Unsaved burns");
    QCOMPARE(boxes.titles.mid(asked), questions);
    QVERIFY(!closed);
    QVERIFY(shell->isVisible());
    QVERIFY(viewer && viewer->isVisible());
    QVERIFY(viewer->findChild<VexGraphicView *>()->unsavedWork().burns > 0 || underWay);
    if (!before.isEmpty()) {
        QVERIFY2(earlier && earlier->isVisible(), "a window opened before the one that asked was closed");
        if (earlierBurns)
            QVERIFY(earlierUnderWay ? earlierViewer->closingOnAnswer()
                                    : earlierViewer->findChild<VexGraphicView *>()->unsavedWork().burns > 0);
    }
    if (work) {
        QVERIFY(workWindow && workWindow->isVisible());
        QVERIFY(workViewer && workViewer->isVisible());
        QCOMPARE(workViewer->findChild<VexGraphicView *>()->unsavedWork().burns, 9);
        QCOMPARE(queryValue("main", workBurns).toInt(), workBurnsBefore);
    }
    QCOMPARE(server->requestsTo(update).size(), heldBefore);
    QCOMPARE(server->heldCount(), heldBefore);
    QCOMPARE(model->actions.size(), actionsAtClose);

    // The second close, or the answer awaited: the program ends once the
    // last window has gone, and not before the answers it waits for.
    if (!answer.isEmpty() && !underWay)
        server->fail(update, standin::Failure::hold()); // the second close's posts
    boxes.answerNextWithRoles(toRoles(second));
    boxes.answerWithRole(QMessageBox::AcceptRole); // the notices of the answers, or of their failure
    bool shownWhileAwaited = true;
    auto settleHeld = [&] {
        shownWhileAwaited = shownWhileAwaited && shell->isVisible() && (!earlier || earlier->isVisible())
                            && (!workWindow || workWindow->isVisible());
        if (answer == QLatin1String("cut"))
            QCOMPARE(server->cutHeld(update, true), 1);
        else
            server->releaseHeld(update);
    };
    // The work window's notice of its offline save, left standing until the
    // online window's answer has closed that window.
    QPointer<const QMessageBox> offlineNotice;
    if (answer == QLatin1String("during notice")) {
        boxes.holdBox = [&](const QMessageBox *box) {
            // The first notice while the online window stands is the work
            // window's: the online window's own comes with its answer.
            if (!offlineNotice && box->buttons().size() == 1 && viewer)
                offlineNotice = box;
            if (box != offlineNotice)
                return false;
            if (server->heldCount() > 0)
                settleHeld();
            return !viewer.isNull();
        };
    }
    QTimer releaser;
    connect(&releaser, &QTimer::timeout, this, [&] {
        if (server->heldCount() > 0 && (answer == QLatin1String("answered") || answer == QLatin1String("cut"))
            && !workViewer)
            settleHeld();
    });
    releaser.start(20);
    const int code = runApplication(
        [&] {
            if (!second.isEmpty())
                shell->close();
        },
        qMax(patienceMs(), 60000));
    releaser.stop();
    boxes.holdBox = nullptr;
    QCOMPARE(code, 0); // ended by the last window, not by the ceiling
    drain();
    QVERIFY(!shell->isVisible());
    QVERIFY(!viewer);
    QVERIFY(!earlier || !earlier->isVisible());
    QVERIFY(!workWindow || !workWindow->isVisible());
    if (answer == QLatin1String("after the end")) {
        // The posts went on without their windows.
        QVERIFY(server->heldCount() > 0);
        server->releaseHeld(update);
    } else {
        QVERIFY2(shownWhileAwaited, "the shell or a window closed before the answer it waited for");
        QCOMPARE(server->heldCount(), 0);
    }
    // The second close asks as the first; the answer awaited asks nothing.
    const QStringList later = boxes.titles.mid(asked + questions.size());
    if (!second.isEmpty())
        QCOMPARE(later.mid(0, questions.size()), questions);
    for (const QString &title : later.mid(second.isEmpty() ? 0 : questions.size()))
        QVERIFY2(!questions.contains(title), qPrintable(later.join(QLatin1String(" | "))));
    drain();
    QCOMPARE(server->requestsTo(update).size(), posts);
    QCOMPARE(model->actions.size() - actionsBefore, storedActions);
    if (work)
        QCOMPARE(queryValue("main", workBurns).toInt() - workBurnsBefore, workStored ? 9 : 0);
}

// A new shell process knows no language until the server's meta data names
// it: the first window opened then speaks it throughout, as every later
// window of the process does.
void WebShellTest::firstViewerSpeaksAsTheLaterOnes()
{
    QCOMPARE(appsettings::text("displaylanguage"), QString());
    for (standin::User &user : model->users)
        user.language = QStringLiteral("China");
    MessageBoxAnswerer boxes;
    boxes.answerWithRole(QMessageBox::RejectRole); // the Finish question's third button: nothing happens
    auto shell = openShell();
    QWebFrame *frame = shell->page()->mainFrame();
    server->clearRequests();
    const QString annotations = QString::fromLatin1(standin::ImagePages::annotationPage);

    // What the trainee reads of a window opened by "Treat": its mode, the
    // status bar, the spot size unit, the note while the stored burns are
    // on their way and the Finish question.
    auto textsOfAnOpening = [&] {
        QStringList texts;
        server->fail(annotations, standin::Failure::hold());
        click(frame, QStringLiteral("case1"));
        QPointer<ImageViewerWindow> window = shell->viewerWindow(QStringLiteral("1"));
        if (!window || !settle([&] { return server->heldCount() == 1; }))
            return QStringList{QStringLiteral("no opening")};
        drain(100);
        auto statusTexts = [&] {
            QStringList shown;
            for (const QLabel *label : window->statusBar()->findChildren<QLabel *>())
                if (label->isVisible() && !label->text().trimmed().isEmpty())
                    shown << label->text();
            return shown;
        };
        texts << statusTexts();
        server->clearFailure(annotations);
        server->releaseHeld();
        VexGraphicView *view = window->findChild<VexGraphicView *>();
        if (!settle([&] { return view->replycount >= 4; }))
            return QStringList{QStringLiteral("stored burns never came")};
        drain(100);
        texts << statusTexts();
        texts << window->findChild<QLabel *>(QStringLiteral("modelabel"))->text()
              << window->findChild<QLabel *>(QStringLiteral("SpotDiameterSuffix"))->text();
        auto *finish = window->findChild<QPushButton *>(QStringLiteral("FinishButton"));
        if (!finish->isEnabled())
            return QStringList{QStringLiteral("Finish not enabled")};
        const int asked = boxes.count();
        finish->click();
        if (boxes.count() != asked + 1)
            return QStringList{QStringLiteral("no Finish question")};
        texts << boxes.titles.last() << boxes.texts.last() << boxes.buttons.last();
        return texts;
    };

    const QStringList first = textsOfAnOpening();
    const QStringList later = textsOfAnOpening();
    QCOMPARE(first, later);
    QVERIFY2(first.contains(QStringLiteral("已保存的光斑仍在从服务器加载…")), qPrintable(first.join(QLatin1Char('|'))));
    const QSqlDatabase display = QSqlDatabase::database(QStringLiteral("displayconnection"));
    for (int label : {359, 409, 624, 625, 626})
        QVERIFY2(first.contains(dbclass::displaylabel(display, label, QStringLiteral("China"))),
                 qPrintable(QString::number(label) + QLatin1Char(' ') + first.join(QLatin1Char('|'))));
}

void WebShellTest::caseLinksOpenViewersWithTheSessionCookie()
{
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    QWebFrame *frame = shell->page()->mainFrame();
    const QUrl start = frame->url();
    server->clearRequests();

    click(frame, QStringLiteral("case1"));
    QPointer<ImageViewerWindow> first = shell->viewerWindow(QStringLiteral("1"));
    QVERIFY(first);
    QCOMPARE(first->parent(), shell.get());
    QVERIFY(settle([&] { return !server->requestsTo(standin::ImagePages::metaDataPage).isEmpty(); }));
    const standin::HttpRequest meta = server->requestsTo(standin::ImagePages::metaDataPage).first();
    QVERIFY2(meta.header("Cookie").contains(QByteArray(standin::ShellPages::cookieName) + '=' + shellPages->sessionToken()),
             meta.header("Cookie").constData());
    // The page stays where it was: the link opened a window, nothing else.
    QCOMPARE(frame->url(), start);

    auto annotationRequests = [&] { return server->requestsTo(standin::ImagePages::annotationPage).size(); };
    QVERIFY(settle([&] { return annotationRequests() == 1; }));

    click(frame, QStringLiteral("case1second"));
    QVERIFY(settle([&] { return annotationRequests() == 2; }));
    QPointer<ImageViewerWindow> second = shell->viewerWindow(QStringLiteral("2"));
    QVERIFY(second);

    // A second link for "1" replaces the first window; "2" stays.
    click(frame, QStringLiteral("case1"));
    QVERIFY(settle([&] { return first.isNull(); }));
    QVERIFY(shell->viewerWindow(QStringLiteral("1")));
    QVERIFY(shell->viewerWindow(QStringLiteral("1")) != first);
    QCOMPARE(shell->viewerWindow(QStringLiteral("2")), second.data());

    // Both windows share the shell's manager with the web page: each takes
    // only its own replies, so their openings end with one request of each
    // page apiece, and a page load of the shell leaves them alone.
    QVERIFY(settle([&] { return annotationRequests() == 3; }));
    QSignalSpy loaded(shell->page(), &QWebPage::loadFinished);
    shell->reloadUserPage();
    QVERIFY(loaded.wait(patienceMs()));
    drain();
    QCOMPARE(server->requestsTo(standin::ImagePages::metaDataPage).size(), 3);
    QCOMPARE(server->requestsTo(standin::ImagePages::imagePage).size(), 3);
    QCOMPARE(server->requestsTo(standin::ImagePages::annotationPage).size(), 3);
    QVERIFY(shell->viewerWindow(QStringLiteral("1")));
    QVERIFY(shell->viewerWindow(QStringLiteral("2")));
    QVERIFY2(boxes.count() == 0, qPrintable(boxes.texts.join(QLatin1Char('|'))));
}

void WebShellTest::viewerSlotsAndShortParamlists()
{
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    server->clearRequests();
    // Fewer than six fields: no window key, no window.
    shell->openVEXviewer_SLOT(QStringLiteral("1_2_3_4_1"));
    QVERIFY(!shell->viewerWindow(QStringLiteral("1")));
    shell->openVEXviewer_SLOT(QStringLiteral("1_0_1_4_1_5_0_1_1_T"));
    QCOMPARE(shell->findChildren<ImageViewerWindow *>().size(), 0);

    // Closing "2" empties its slot; a new "2" then opens beside nothing.
    const standin::Annotation ann = model->annotations.first();
    shell->openVEXviewer_SLOT(shellPages->caseParamlist(ann, QStringLiteral("2")));
    QPointer<ImageViewerWindow> two = shell->viewerWindow(QStringLiteral("2"));
    QVERIFY(two);
    two->close();
    QVERIFY(settle([&] { return two.isNull(); }));
    QVERIFY(!shell->viewerWindow(QStringLiteral("2")));
    shell->openVEXviewer_SLOT(shellPages->caseParamlist(ann, QStringLiteral("2")));
    QVERIFY(shell->viewerWindow(QStringLiteral("2")));

    // "22" holds a window of its own once one is opened, and none before.
    QVERIFY(!shell->viewerWindow(QStringLiteral("22")));
    shell->openVEXviewer_SLOT(shellPages->caseParamlist(ann, QStringLiteral("22")));
    QPointer<ImageViewerWindow> third = shell->viewerWindow(QStringLiteral("22"));
    QVERIFY(third);
    QVERIFY(shell->viewerWindow(QStringLiteral("2")));
    third->close();
    QVERIFY(settle([&] { return third.isNull(); }));
    QVERIFY(!shell->viewerWindow(QStringLiteral("22")));
}

void WebShellTest::generalWindowsAreReusedPerKey()
{
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    QWebFrame *frame = shell->page()->mainFrame();
    const QUrl start = frame->url();

    click(frame, QStringLiteral("newwin3"));
    QPointer<GeneralWebDialog> three = shell->generalWindow(QStringLiteral("3"));
    QVERIFY(three);
    QCOMPARE(three->winNum(), QStringLiteral("3"));
    QVERIFY(three->isVisible());
    QVERIFY(three->page()->acceptNewWindowLinks);
    QWebFrame *genFrame = three->page()->mainFrame();
    QVERIFY(settle([&] { return genFrame->title() == QLatin1String("KESTA general window"); }));
    QVERIFY(genFrame->toPlainText().contains(QStringLiteral("General window 3")));
    // The main window's page does not follow a "newwin" link.
    QCOMPARE(frame->url(), start);
    // Its requests carry the shell's session cookie.
    const QList<standin::HttpRequest> gen = server->requestsTo(standin::ShellPages::generalPage);
    QVERIFY(!gen.isEmpty());
    QVERIFY(gen.last().header("Cookie").contains(shellPages->sessionToken()));

    // Closed, it is only hidden; the next request under "3" shows it again
    // with the new address, here from a link of its own page.
    QSignalSpy closed(three.data(), &GeneralWebDialog::notifyGenClosed);
    three->close();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().value(0).toString(), QStringLiteral("3"));
    QVERIFY(!three->isVisible());
    click(genFrame, QStringLiteral("newwin3"));
    QVERIFY(settle([&] { return genFrame->toPlainText().contains(QStringLiteral("Page 2")); }));
    QCOMPARE(shell->generalWindow(QStringLiteral("3")), three.data());
    QVERIFY(three->isVisible());
    QCOMPARE(shell->findChildren<GeneralWebDialog *>().size(), 1);

    // In a general window, "synchwin" and "Launch" links open nothing, and its
    // image links reach the shell.
    click(genFrame, QStringLiteral("synch"));
    click(genFrame, QStringLiteral("launch"));
    drain();
    QCOMPARE(shell->findChildren<SynchWindow *>().size(), 0);
    QCOMPARE(shell->findChildren<ImageViewerWindow *>().size(), 0);
    QVERIFY(genFrame->toPlainText().contains(QStringLiteral("Page 2")));
    click(genFrame, QStringLiteral("case"));
    QVERIFY(shell->viewerWindow(QStringLiteral("2")));

    // Key 5 names no window.
    click(frame, QStringLiteral("newwin5"));
    drain();
    QCOMPARE(shell->findChildren<GeneralWebDialog *>().size(), 1);
    QCOMPARE(frame->url(), start);
}

void WebShellTest::documentsAndProgramWindowLinks()
{
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    QWebFrame *frame = shell->page()->mainFrame();
    const QUrl start = frame->url();
    server->clearRequests();

    click(frame, QStringLiteral("mail"));
    click(frame, QStringLiteral("manual"));
    click(frame, QStringLiteral("localfile"));
    drain();
    QCOMPARE(handedToDesktop.size(), 2);
    QVERIFY(handedToDesktop.at(0).startsWith(QStringLiteral("mailto:support@kesta.example")));
    QCOMPARE(handedToDesktop.at(1), server->rootUrl() + QStringLiteral("manual.pdf"));
    // Nothing was loaded in the view.
    QCOMPARE(frame->url(), start);
    QVERIFY(server->requestsTo(standin::ShellPages::manualPage).isEmpty());

    // "synchwin" opens another synchronisation window per link.
    click(frame, QStringLiteral("synch"));
    click(frame, QStringLiteral("synch"));
    QCOMPARE(shell->findChildren<SynchWindow *>().size(), 2);
    // "Launch" opens the work window the build provides.
    int made = 0;
    MainWindow::setWorkWindowFactory([&made](QWidget *parent) {
        ++made;
        return new QWidget(parent);
    });
    click(frame, QStringLiteral("launch"));
    MainWindow::setWorkWindowFactory({});
    QCOMPARE(made, 1);
    QCOMPARE(frame->url(), start);
    QCOMPARE(boxes.count(), 0);
}

// "Launch" opens the work window as the log-in window's launch buttons do:
// with another program holding a database it reads, or the one it writes,
// the trainee is told once that the database is busy and no work window
// opens; the shell stays on its page, and once the lock is gone the same
// link opens the work window.
void WebShellTest::launchOnABusyDatabaseOpensNoWorkWindow_data()
{
    QTest::addColumn<QString>("locked"); // the connection whose file another program holds
    QTest::addColumn<QString>("begin");  // how it holds it
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("says");
    const QString exclusive = QStringLiteral("BEGIN EXCLUSIVE");
    const QString en = QStringLiteral("The database is busy");
    QTest::newRow("KESTA.db") << "main" << exclusive << QString() << en;
    QTest::newRow("KESTA.db held for writing") << "main" << "BEGIN IMMEDIATE" << QString() << en;
    QTest::newRow("reference data, Chinese") << "mainreferenceconnection" << exclusive << "China"
                                             << QStringLiteral("数据库正忙");
    QTest::newRow("display texts") << "displayconnection" << exclusive << QString() << en;
}

void WebShellTest::launchOnABusyDatabaseOpensNoWorkWindow()
{
    QFETCH(QString, locked);
    QFETCH(QString, begin);
    QFETCH(QString, language);
    QFETCH(QString, says);
    // A short wait for locks, so that the case stays quick.
    for (const QString &name : QSqlDatabase::connectionNames()) {
        QSqlDatabase d = QSqlDatabase::database(name, false);
        d.close();
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=300"));
        QVERIFY(d.open());
    }
    qApp->setProperty("displaylanguage", language);
    struct Reset {
        ~Reset()
        {
            qApp->setProperty("displaylanguage", QString());
            MainWindow::setWorkWindowFactory({});
        }
    } reset;
    // The work window the web shell's program opens (see the shell's harness).
    MainWindow::setWorkWindowFactory([](QWidget *parent) -> QWidget * { return openworkwindow(1, parent); });
    auto shell = openShell();
    QWebFrame *frame = shell->page()->mainFrame();
    const QUrl start = frame->url();

    MessageBoxAnswerer answerer;
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        holder.setDatabaseName(QSqlDatabase::database(locked).databaseName());
        holder.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        QVERIFY(holder.open());
        QVERIFY(QSqlQuery(holder).exec(begin));
        click(frame, QStringLiteral("launch"));
        QVERIFY(QSqlQuery(holder).exec(QStringLiteral("ROLLBACK")));
        holder.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().startsWith(says), qPrintable(answerer.texts.first()));
    QCOMPARE(answerer.parents.first().data(), shell.get());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(shell->findChildren<treatmentmw *>().isEmpty());
    QCOMPARE(frame->url(), start);

    // The lock is gone: the same link opens the work window.
    click(frame, QStringLiteral("launch"));
    QCOMPARE(answerer.count(), 1);
    const QList<treatmentmw *> works = shell->findChildren<treatmentmw *>();
    QCOMPARE(works.size(), 1);
    QVERIFY(works.first()->isVisible());
    QCOMPARE(frame->url(), start);
    works.first()->close();
}

void WebShellTest::childFrameLinkLoadsInItsFrame()
{
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    QWebFrame *frame = shell->page()->mainFrame();
    const QUrl start = frame->url();
    QCOMPARE(frame->childFrames().size(), 1);
    QWebFrame *news = frame->childFrames().first();
    QVERIFY(settle([&] { return news->toPlainText().contains(QStringLiteral("News 1")); }));
    click(news, QStringLiteral("more"));
    QVERIFY(settle([&] { return news->toPlainText().contains(QStringLiteral("News 2")); }));
    QCOMPARE(frame->url(), start);
}

void WebShellTest::secondOriginOpensNoProgramWindow()
{
    MessageBoxAnswerer boxes;
    auto other = startServer(trusted);
    standin::ShellPages otherPages(model.get(), other.get());
    otherPages.install();
    auto shell = openShell();

    QSignalSpy loaded(shell->page(), &QWebPage::loadFinished);
    shell->webView()->load(QUrl(other->rootUrl()));
    QVERIFY(loaded.wait(patienceMs()));
    QWebFrame *frame = shell->page()->mainFrame();
    QCOMPARE(frame->url().port(), QUrl(other->rootUrl()).port());

    QSignalSpy viewers(shell->page(), &VexWebPage::createVEXviewer);
    QSignalSpy generals(shell->page(), &VexWebPage::createGenWebViewer);
    click(frame, QStringLiteral("case1"));
    QVERIFY(settle([&] { return frame->url().hasQuery(); }));
    // Followed as an ordinary link: the other server got the request.
    QVERIFY(frame->url().query().contains(QStringLiteral("paramlist=")));
    click(frame, QStringLiteral("newwin1"));
    click(frame, QStringLiteral("synch"));
    drain();
    QCOMPARE(viewers.size(), 0);
    QCOMPARE(generals.size(), 0);
    QCOMPARE(shell->findChildren<ImageViewerWindow *>().size(), 0);
    QCOMPARE(shell->findChildren<GeneralWebDialog *>().size(), 0);
    QCOMPARE(shell->findChildren<SynchWindow *>().size(), 0);
}

namespace {

// CPU time of the calling thread, in milliseconds.
qint64 threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

QByteArray htmlPage(const QString &body)
{
    return (QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>framed</title></head><body>")
            + body + QStringLiteral("</body></html>"))
        .toUtf8();
}

} // namespace

// A page of the server holding a frame of another origin: neither what the
// frame's script does to the top window nor a click inside the frame may
// open a program window; the server's own frame still can.
void WebShellTest::framesOfAnotherOriginOpenNoProgramWindow()
{
    MessageBoxAnswerer boxes;
    auto other = startServer(trusted);
    const standin::Annotation ann = model->annotations.first();
    const QString one = server->rootUrl() + QStringLiteral("?paramlist=") + shellPages->caseParamlist(ann, QStringLiteral("1"));
    const QString two = server->rootUrl() + QStringLiteral("?paramlist=") + shellPages->caseParamlist(ann, QStringLiteral("2"));
    other->route("GET", QStringLiteral("script.asp"), [one](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(
            htmlPage(QStringLiteral("<p>ad</p><script>top.location.href = '%1';</script>").arg(one)), "text/html");
    });
    other->route("GET", QStringLiteral("link.asp"), [two](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(
            htmlPage(QStringLiteral("<a id=\"open\" href=\"%1\">open</a>").arg(two.toHtmlEscaped())), "text/html");
    });
    server->route("GET", QStringLiteral("own.asp"), [two](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(
            htmlPage(QStringLiteral("<a id=\"open\" href=\"%1\">open</a>").arg(two.toHtmlEscaped())), "text/html");
    });
    const QString framing = QStringLiteral("<iframe id=\"f\" src=\"%1\"></iframe>");
    server->route("GET", QStringLiteral("framed-link.asp"), [&](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(
            htmlPage(framing.arg(other->rootUrl() + QStringLiteral("link.asp")) + framing.arg(QStringLiteral("own.asp"))),
            "text/html");
    });
    server->route("GET", QStringLiteral("framed-script.asp"), [&](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(htmlPage(framing.arg(other->rootUrl() + QStringLiteral("script.asp"))),
                                         "text/html");
    });
    auto shell = openShell();
    QSignalSpy viewers(shell->page(), &VexWebPage::createVEXviewer);
    QWebFrame *top = shell->page()->mainFrame();

    // A script of the foreign frame sends the top window to a paramlist.
    shell->loadUserPage(QUrl(server->rootUrl() + QStringLiteral("framed-script.asp")));
    // Watched until the navigation is decided (followed, the top window
    // shows the address), not for a while that a loaded run may not reach.
    QVERIFY(settle([&] { return other->requestsTo(QStringLiteral("script.asp")).size() == 1; }));
    settle([&] { return top->url().hasQuery() || viewers.size() > 0; });
    QCOMPARE(viewers.size(), 0);
    QVERIFY(!shell->viewerWindow(QStringLiteral("1")));

    shell->loadUserPage(QUrl(server->rootUrl() + QStringLiteral("framed-link.asp")));
    auto framesLoaded = [&] {
        const QList<QWebFrame *> frames = top->childFrames();
        return frames.size() == 2 && !frames.at(0)->findFirstElement(QStringLiteral("#open")).isNull()
               && !frames.at(1)->findFirstElement(QStringLiteral("#open")).isNull();
    };
    QVERIFY(settle(framesLoaded));
    QWebFrame *foreign = top->childFrames().at(0);
    QWebFrame *own = top->childFrames().at(1);
    QCOMPARE(foreign->securityOrigin().port(), QUrl(other->rootUrl()).port());
    click(foreign, QStringLiteral("open"));
    settle([&] { return foreign->url().hasQuery() || viewers.size() > 0; });
    QCOMPARE(viewers.size(), 0);
    QVERIFY(!shell->viewerWindow(QStringLiteral("2")));
    // The server's own frame opens its window as before.
    click(own, QStringLiteral("open"));
    QVERIFY(settle([&] { return viewers.size() == 1; }));
    QVERIFY(shell->viewerWindow(QStringLiteral("2")));
    QCOMPARE(shell->findChildren<ImageViewerWindow *>().size(), 1);
}

// What the server sends about the user is shown as the characters it holds:
// a display name with markup loads nothing and is shown, bounded, as text.
void WebShellTest::serverTextsShownAsPlainText()
{
    MessageBoxAnswerer boxes;
    const QString markup = QStringLiteral("<img src=\"file:///dev/zero\"><b>Ann</b>");
    QVERIFY(model->users.contains(model->sessionUserId.toLongLong()));
    model->users[model->sessionUserId.toLongLong()].displayname = markup + QString(5000, QLatin1Char('x'));
    auto shell = openShell();
    const standin::Annotation ann = model->annotations.first();
    shell->openVEXviewer_SLOT(shellPages->caseParamlist(ann, QStringLiteral("1")));
    QPointer<ImageViewerWindow> window = shell->viewerWindow(QStringLiteral("1"));
    QVERIFY(window);
    auto *name = window->findChild<QLabel *>(QStringLiteral("displaynamelabel"));
    QVERIFY(name);
    QVERIFY(settle([&] { return name->text().startsWith(markup); }));
    QCOMPARE(name->textFormat(), Qt::PlainText);
    QVERIFY2(name->text().size() <= 2001, qPrintable(QString::number(name->text().size())));
}

void WebShellTest::downloadIsSavedWhenWritten()
{
    // Short, so that the silent server below is given up soon.
    boundedinput::setReplyWaitMs(stallBoundMs);
    auto shell = openShell();
    QWebFrame *frame = shell->page()->mainFrame();
    {
        MessageBoxAnswerer boxes;
        SaveDialogAnswerer dialog(dir.filePath(QStringLiteral("report.xls")));
        click(frame, QStringLiteral("report"));
        QVERIFY(settle([&] { return boxes.count() > 0; }));
        QCOMPARE(dialog.captions, QStringList{QStringLiteral("Save as . . .")});
        QVERIFY2(dialog.proposed.value(0).endsWith(QStringLiteral("/TIRNAXReport.xls")), qPrintable(dialog.proposed.value(0)));
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("File Saved")});
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("File has been downloaded")});
        QCOMPARE(fileBytes(dialog.path), standin::ShellPages::reportBytes());
        // The page stays as it was, no error page in its place.
        QCOMPARE(frame->title(), QStringLiteral("KESTA online"));
    }
    {
        // A file that cannot be written (not even by root): no success box.
        MessageBoxAnswerer boxes;
        SaveDialogAnswerer dialog(QStringLiteral("/proc/kesta-report.xls"));
        click(frame, QStringLiteral("report"));
        QVERIFY(settle([&] { return boxes.count() > 0; }));
        drain();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("File not saved")});
        QCOMPARE(boxes.formats.first(), Qt::PlainText);
        QVERIFY(!QFile::exists(dialog.path));
    }
    {
        // A server that stops sending the file: given up after the bound,
        // said so, nothing written.
        server->fail(QLatin1String(standin::ShellPages::reportPage), standin::Failure::hold());
        MessageBoxAnswerer boxes;
        SaveDialogAnswerer dialog(dir.filePath(QStringLiteral("stalled.xls")));
        QNetworkReply *reply = shell->networkManager()->get(
            QNetworkRequest(QUrl(server->rootUrl() + QLatin1String(standin::ShellPages::reportPage))));
        shell->unsupportedContent(reply);
        QVERIFY(settle([&] { return boxes.count() > 0; }, stallCeilingMs()));
        drain();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("File not saved")});
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("The file could not be downloaded: the server did not answer "
                                                         "for %1.")
                                              .arg(silentFor())});
        QVERIFY(!QFile::exists(dialog.path));
    }
}

// A page that never ends (no answer, a byte now and then, or a body without
// end) is given up: the shell shows why instead of waiting or filling its
// memory, and a page too large is named in a box.
void WebShellTest::pageThatNeverEndsIsStopped_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("silent") << int(standin::Failure::Hold) << QString()
                            << QStringLiteral("The server did not answer for %2, so it was given up. Please try "
                                              "again later.")
                            << QStringList();
    QTest::newRow("trickling") << int(standin::Failure::Trickle) << QString()
                               << QStringLiteral("The server answered too slowly, so it was given up. Please try again "
                                                 "later.")
                               << QStringList();
    QTest::newRow("endless") << int(standin::Failure::Endless) << QString()
                             << QStringLiteral("The server sent more than 2 MB for it, more than the program takes in "
                                               "for one page, so its loading was stopped.")
                             << QStringList{QStringLiteral("The server sent more than 2 MB for %1, more than the program "
                                                           "takes in for one page or file, so its loading was stopped.")};
    // The shell's boxes follow the display language the trainee chose.
    QTest::newRow("endless, Chinese") << int(standin::Failure::Endless) << "China"
                                      << QStringLiteral("服务器为此页面发送的数据超过2 MB，超出程序为一个页面"
                                                        "接收的上限，已停止加载。")
                                      << QStringList{QStringLiteral("服务器为%1发送的数据超过2 MB，超出程序为一个页面或"
                                                                    "文件接收的上限，已停止加载。")};
}

void WebShellTest::pageThatNeverEndsIsStopped()
{
    QFETCH(int, how);
    QFETCH(QString, language);
    QFETCH(QString, why);
    QFETCH(QStringList, boxes);
    qApp->setProperty("displaylanguage", language);
    const QString address = server->rootUrl() + QLatin1String(standin::ShellPages::framePage);
    for (QString &text : boxes)
        text = text.arg(address);
    standin::Failure stall;
    if (how == standin::Failure::Endless) {
        MainWindow::setMaxReplyBytes(2 * 1024 * 1024);
        stall = standin::Failure::endless();
    } else {
        boundedinput::setReplyWaitMs(stallBoundMs);
        stall = how == standin::Failure::Trickle ? standin::Failure::trickle(250) : standin::Failure::hold();
    }
    why.replace(QLatin1String("%2"), silentFor());
    MessageBoxAnswerer answerer;
    auto shell = openShell();
    server->fail(QLatin1String(standin::ShellPages::framePage), stall);
    QSignalSpy loaded(shell->page(), &QWebPage::loadFinished);
    shell->loadUserPage(QUrl(address));
    QVERIFY(settle([&] { return !loaded.isEmpty(); }, stallCeilingMs()));
    QVERIFY(settle([&] { return answerer.count() >= boxes.size(); }));
    drain();
    QCOMPARE(loaded.first().first().toBool(), false);
    QCOMPARE(shell->page()->mainFrame()->toPlainText(),
             (language.isEmpty() ? QStringLiteral("Page not loaded. %1\n%2") : QStringLiteral("页面未加载。%1\n%2"))
                 .arg(why, address));
    QCOMPARE(answerer.texts, boxes);
    if (!boxes.isEmpty()) {
        QCOMPARE(answerer.titles,
                 QStringList{language.isEmpty() ? QStringLiteral("Page not loaded") : QStringLiteral("页面未加载")});
        QCOMPARE(answerer.formats.first(), Qt::PlainText);
        // The stream ended with the cut: the stand-in sends nothing more.
        const qint64 sent = server->endlessBytesSent();
        drain();
        QCOMPARE(server->endlessBytesSent(), sent);
    }
    // The shell goes on: its start page loads again.
    server->clearFailures();
    loaded.clear();
    shell->loadUserPage(QUrl(server->rootUrl()));
    QVERIFY(settle([&] { return !loaded.isEmpty(); }));
    QCOMPARE(shell->page()->mainFrame()->title(), QStringLiteral("KESTA online"));
}

// The start page's news frame given up: the few lines the frame shows say
// why, in the display language, before the address.
void WebShellTest::givenUpFrameSaysWhy_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::newRow("silent") << int(standin::Failure::Hold) << QString()
                            << QStringLiteral("Page not loaded. The server did not answer for %1, so it was given "
                                              "up. Please try again later.");
    QTest::newRow("trickling") << int(standin::Failure::Trickle) << QString()
                               << QStringLiteral("Page not loaded. The server answered too slowly, so it was given up. "
                                                 "Please try again later.");
    QTest::newRow("trickling, Chinese") << int(standin::Failure::Trickle) << "China"
                                        << QStringLiteral("页面未加载。服务器响应过慢，已放弃加载。请稍后重试。");
    QTest::newRow("endless") << int(standin::Failure::Endless) << QString()
                             << QStringLiteral("Page not loaded. The server sent more than 2 MB for it, more than the "
                                               "program takes in for one page, so its loading was stopped.");
    QTest::newRow("endless, Chinese") << int(standin::Failure::Endless) << "China"
                                      << QStringLiteral("页面未加载。服务器为此页面发送的数据超过2 MB，超出程序为一个"
                                                        "页面接收的上限，已停止加载。");
}

void WebShellTest::givenUpFrameSaysWhy()
{
    QFETCH(int, how);
    QFETCH(QString, language);
    QFETCH(QString, shown);
    qApp->setProperty("displaylanguage", language);
    if (how == standin::Failure::Endless) {
        MainWindow::setMaxReplyBytes(2 * 1024 * 1024);
        server->fail(QLatin1String(standin::ShellPages::framePage), standin::Failure::endless());
    } else {
        boundedinput::setReplyWaitMs(stallBoundMs);
        server->fail(QLatin1String(standin::ShellPages::framePage),
                     how == standin::Failure::Trickle ? standin::Failure::trickle(250) : standin::Failure::hold());
        if (how == standin::Failure::Hold)
            shown = shown.arg(silentFor());
    }
    MessageBoxAnswerer answerer;
    auto shell = std::make_unique<MainWindow>();
    QSignalSpy loaded(shell->page(), &QWebPage::loadFinished);
    shell->resize(900, 700);
    shell->show();
    QVERIFY(settle([&] { return !loaded.isEmpty(); }, stallCeilingMs()));
    drain();
    QWebFrame *top = shell->page()->mainFrame();
    QWebFrame *news = top->childFrames().value(0);
    QVERIFY(news);
    const QWebElement first = news->findFirstElement(QStringLiteral("p"));
    QCOMPARE(first.toPlainText(), shown);
    // Within the frame's own few lines, not below them.
    QVERIFY2(first.geometry().bottom() <= news->geometry().height(),
             qPrintable(QStringLiteral("the text ends at %1 in a frame %2 high")
                            .arg(first.geometry().bottom())
                            .arg(news->geometry().height())));
    QVERIFY(news->toPlainText().contains(server->rootUrl() + QLatin1String(standin::ShellPages::framePage)));
    QCOMPARE(top->title(), QStringLiteral("KESTA online"));
}

// A page or frame stopped at its cap closes its connection with the cut:
// while the box that says so is open, the stream has ended and nothing more
// is read (the box may stay open for as long as the user leaves it).
void WebShellTest::stoppedPageClosesItsConnection_data()
{
    QTest::addColumn<bool>("asFrame");
    QTest::newRow("a page") << false;
    QTest::newRow("the news frame of the start page") << true;
}

void WebShellTest::stoppedPageClosesItsConnection()
{
    QFETCH(bool, asFrame);
    MainWindow::setMaxReplyBytes(2 * 1024 * 1024);
    auto shell = openShell();
    server->fail(QLatin1String(standin::ShellPages::framePage), standin::Failure::endless());
    MessageBoxAnswerer answerer;
    bool closedWhileOpen = false;
    qint64 sentWhileOpen = 0;
    answerer.holdWhile = holdUntilStreamsClose([this] { return server->openStreams(); },
                                               [this] { return server->endlessBytesSent(); }, &closedWhileOpen,
                                               &sentWhileOpen);
    const QString frame = server->rootUrl() + QLatin1String(standin::ShellPages::framePage);
    if (asFrame)
        shell->reloadUserPage();
    else
        shell->loadUserPage(QUrl(frame));
    // Outlasts the box held open for up to the patience.
    QVERIFY(settle([&] { return answerer.count() == 1; }, 2 * patienceMs()));
    QCOMPARE(answerer.titles, QStringList{QStringLiteral("Page not loaded")});
    QVERIFY2(answerer.texts.first().contains(frame), qPrintable(answerer.texts.first()));
    QVERIFY2(closedWhileOpen, qPrintable(QStringLiteral("%1 bytes sent while the box was open, the stream still open")
                                             .arg(sentWhileOpen)));
}

// A download that never ends: given up after the bound, or stopped at the
// cap, said so in the download's own box, nothing written.
void WebShellTest::downloadThatNeverEndsIsStopped_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("text");
    QTest::newRow("trickling") << int(standin::Failure::Trickle)
                               << QStringLiteral("The file could not be downloaded: the server answered too slowly.");
    QTest::newRow("endless") << int(standin::Failure::Endless)
                             << QStringLiteral("The file could not be downloaded: the server sent more than 2 MB.");
}

void WebShellTest::downloadThatNeverEndsIsStopped()
{
    QFETCH(int, how);
    QFETCH(QString, text);
    if (how == standin::Failure::Trickle)
        boundedinput::setReplyWaitMs(stallBoundMs);
    MainWindow::setMaxReplyBytes(2 * 1024 * 1024);
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    server->fail(QLatin1String(standin::ShellPages::reportPage),
                 how == standin::Failure::Trickle ? standin::Failure::trickle(250) : standin::Failure::endless());
    SaveDialogAnswerer dialog(dir.filePath(QStringLiteral("never.xls")));
    QNetworkReply *reply = shell->networkManager()->get(
        QNetworkRequest(QUrl(server->rootUrl() + QLatin1String(standin::ShellPages::reportPage))));
    shell->unsupportedContent(reply);
    QVERIFY(settle([&] { return boxes.count() > 0; }, stallCeilingMs()));
    drain();
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("File not saved")});
    QCOMPARE(boxes.texts, QStringList{text});
    QVERIFY(!QFile::exists(dialog.path));
}

// The shell's own caps, as they stand: a page the engine parses (a
// multipart stream's parts too) is stopped at 4 MB (its parsed form takes
// many times that in memory), a file (also one of text, sent as an
// attachment) or a picture at 64 MB.
void WebShellTest::capsHoldAtTheirDefaults_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QByteArray>("type"); // empty: the stand-in's own page
    QTest::addColumn<bool>("download");
    QTest::addColumn<QString>("text");
    const QString page = QStringLiteral("The server sent more than 4 MB for %1, more than the program takes in for "
                                        "one page or file, so its loading was stopped.");
    QTest::newRow("page") << QString::fromLatin1(standin::ShellPages::framePage) << QByteArray() << false << page;
    QTest::newRow("multipart stream") << "mixed.asp" << QByteArray("multipart/x-mixed-replace; boundary=kesta") << false
                                      << page;
    const QString file = QStringLiteral("The file could not be downloaded: the server sent more than 64 MB.");
    QTest::newRow("download") << QString::fromLatin1(standin::ShellPages::reportPage) << QByteArray() << true << file;
    QTest::newRow("text as an attachment") << "table.asp" << QByteArray("text/csv") << true << file;
}

void WebShellTest::capsHoldAtTheirDefaults()
{
    QFETCH(QString, page);
    QFETCH(QByteArray, type);
    QFETCH(bool, download);
    QFETCH(QString, text);
    if (!type.isEmpty())
        server->route("GET", page, [type](const standin::HttpRequest &) {
            standin::HttpReply reply = standin::HttpReply::bytes(
                type.startsWith("multipart") ? QByteArray("--kesta\r\nContent-Type: text/html\r\n\r\n<p>")
                                             : QByteArray("a,b\r\n"),
                type);
            if (!type.startsWith("multipart"))
                reply.headers << qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=t.csv"));
            return reply;
        });
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    const QString address = server->rootUrl() + page;
    server->fail(page, standin::Failure::endless());
    SaveDialogAnswerer dialog(dir.filePath(QStringLiteral("endless.xls")));
    if (download) {
        QNetworkReply *reply = shell->networkManager()->get(QNetworkRequest(QUrl(address)));
        shell->unsupportedContent(reply);
    } else {
        shell->loadUserPage(QUrl(address));
    }
    // The shell takes the stream in at the pace of this run: waited for
    // while the stand-in goes on sending, up to four times the larger cap
    // (past that nothing stopped it).
    QVERIFY(settleWhileStreaming([&] { return boxes.count() > 0; }, [this] { return server->endlessBytesSent(); },
                                 4 * MainWindow::defaultMaxReplyBytes));
    drain();
    QCOMPARE(boxes.texts, QStringList{text.replace(QLatin1String("%1"), address)});
    QCOMPARE(boxes.titles, QStringList{download ? QStringLiteral("File not saved") : QStringLiteral("Page not loaded")});
    QVERIFY(!QFile::exists(dialog.path));
}

namespace {

// Answers every request with the head and the start of a page, then says
// nothing more: a server that stops in the middle of a page. Its page
// "framed" holds a frame for each type given ("stalled-0", ...; an empty
// type states none).
class StallingServer : public QTcpServer
{
public:
    StallingServer(const standin::CertificateSet &certs, const QList<QByteArray> &types, const QByteArray &start)
        : types(types), start(start)
    {
        // As the stand-in takes them: the certificate and its chain, and a
        // key of either kind.
        chain = QSslCertificate::fromPath(certs.serverCertificate, QSsl::Pem);
        QFile keyFile(certs.serverKey);
        const QByteArray pem = keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : QByteArray();
        key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
        listen(QHostAddress::LocalHost);
    }
    QString rootUrl() const { return QStringLiteral("https://127.0.0.1:%1/").arg(serverPort()); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor))
            return;
        QSslConfiguration conf = socket->sslConfiguration();
        conf.setLocalCertificateChain(chain);
        conf.setPrivateKey(key);
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(conf);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            QByteArray request = socket->property("received").toByteArray() + socket->readAll();
            if (!request.contains("\r\n\r\n")) {
                socket->setProperty("received", request);
                return;
            }
            socket->setProperty("received", request.mid(request.indexOf("\r\n\r\n") + 4));
            // Its own page frames those that stop.
            if (request.startsWith("GET /framed ")) {
                QString frames;
                for (int i = 0; i < types.size(); ++i)
                    frames += QStringLiteral("<iframe src=\"stalled-%1\" width=\"300\" height=\"60\"></iframe>").arg(i);
                const QByteArray page = htmlPage(frames);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                              + QByteArray::number(page.size()) + "\r\n\r\n" + page);
                return;
            }
            const int at = request.indexOf("GET /stalled-");
            const QByteArray type = at == 0 ? types.value(request.mid(13, request.indexOf(' ', 13) - 13).toInt()) : QByteArray();
            socket->write("HTTP/1.1 200 OK\r\n" + (type.isEmpty() ? QByteArray() : "Content-Type: " + type + "\r\n")
                          + "Connection: close\r\n\r\n" + start);
        });
        socket->startServerEncryption();
    }

private:
    QList<QByteArray> types;
    QByteArray start;
    QList<QSslCertificate> chain;
    QSslKey key;
};

} // namespace

// XML documents the engine has begun to parse, stopped at the document cap,
// given up for trickling or for silence in the middle of the document: each
// frame says why in its place, once, and the shell lives on. The engine,
// handed such a document as a failed load, called into what it had freed
// from a timer some ten seconds later and the program ended ("pure virtual
// method called"); the test watches past that. The engine takes a document
// for XML by more than a type naming XML: an XSL style sheet, and a body of
// no stated type (or an unknown one) that it sniffs as XML.
void WebShellTest::xmlFramesGivenUpLeaveTheShellAlive_data()
{
    QTest::addColumn<bool>("stalled"); // frames whose server stops in the middle, or frames cut and trickled
    QTest::newRow("cut at the cap, trickled") << false;
    QTest::newRow("silent in the middle, typed SVG and of no stated type") << true;
}

void WebShellTest::xmlFramesGivenUpLeaveTheShellAlive()
{
    QFETCH(bool, stalled);
    const QStringList types = {QStringLiteral("image/svg+xml"), QStringLiteral("application/xhtml+xml"),
                               QStringLiteral("text/xml"),      QStringLiteral("application/xml"),
                               QStringLiteral("text/xsl"),      QString(),
                               QStringLiteral("application/unknown")};
    MainWindow::setMaxDocumentBytes(1024 * 1024);
    boundedinput::setReplyWaitMs(stallBoundMs);
    QString frames;
    QStringList pages;
    for (int i = 0; i < (stalled ? 0 : types.size()); ++i) {
        const QByteArray type = types.at(i).toLatin1();
        const QByteArray start = type.contains("svg")
                                     ? QByteArray("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"><g>")
                                     : QByteArray("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>");
        for (const char *how : {"endless", "trickling"}) {
            const QString page = QStringLiteral("%1-%2.asp").arg(how).arg(i);
            server->route("GET", page, [start, type](const standin::HttpRequest &) {
                return standin::HttpReply::bytes(start, type);
            });
            server->fail(page, QLatin1String(how) == QLatin1String("endless") ? standin::Failure::endless()
                                                                                : standin::Failure::trickle(250));
            frames += QStringLiteral("<iframe src=\"%1\" width=\"300\" height=\"60\"></iframe>").arg(page);
            pages << server->rootUrl() + page;
        }
    }
    const QList<QByteArray> stalledTypes = {"image/svg+xml", QByteArray()};
    StallingServer stalling(trusted, stalledTypes,
                            "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"><g>" + QByteArray(100000, ' '));
    for (int i = 0; stalled && i < stalledTypes.size(); ++i)
        pages << stalling.rootUrl() + QStringLiteral("stalled-%1").arg(i);
    server->route("GET", QStringLiteral("xml-frames.asp"), [frames](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(htmlPage(frames), "text/html");
    });
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    shell->loadUserPage(QUrl(stalled ? stalling.rootUrl() + QStringLiteral("framed")
                                     : server->rootUrl() + QStringLiteral("xml-frames.asp")));
    QWebFrame *top = shell->page()->mainFrame();
    auto shown = [&] {
        QStringList texts;
        for (QWebFrame *f : top->childFrames())
            texts << f->toPlainText();
        return texts;
    };
    QVERIFY2(settle([&] {
                 const QStringList texts = shown();
                 return texts.size() == pages.size()
                        && std::all_of(texts.begin(), texts.end(),
                                       [](const QString &t) { return t.startsWith(QLatin1String("Page not loaded.")); });
             }, 4 * patienceMs()),
             qPrintable(shown().join(QLatin1String(" | "))));
    for (const QString &text : shown()) {
        QVERIFY2(text.contains(QLatin1String("sent more than 1 MB")) || text.contains(QLatin1String("frames together"))
                     || text.contains(QLatin1String("answered too slowly"))
                     || text.contains(QStringLiteral("did not answer for %1").arg(silentFor())),
                 qPrintable(text));
    }
    // A cut says so in a box too (one at a time); silence and a trickle in
    // the frame alone.
    if (stalled) {
        QCOMPARE(boxes.count(), 0);
    } else {
        QVERIFY(boxes.count() >= 1);
        QCOMPARE(QSet<QString>(boxes.titles.begin(), boxes.titles.end()), QSet<QString>{QStringLiteral("Page not loaded")});
    }
    // Watched past the engine's timer (about ten seconds on), for fifteen
    // seconds: the frames stay as they are (each says why once, it is not
    // shown again and again); the shell then loads a page as ever.
    std::vector<std::unique_ptr<QSignalSpy>> replaced;
    for (QWebFrame *f : top->childFrames())
        replaced.push_back(std::make_unique<QSignalSpy>(f, &QWebFrame::loadFinished));
    drain(15000);
    for (const auto &spy : replaced)
        QVERIFY2(spy->count() <= 1, qPrintable(QStringLiteral("a frame loaded %1 times more").arg(spy->count())));
    server->clearFailures();
    QSignalSpy loaded(shell->page(), &QWebPage::loadFinished);
    shell->loadUserPage(QUrl(server->rootUrl()));
    QVERIFY(settle([&] { return !loaded.isEmpty(); }));
    QCOMPARE(top->title(), QStringLiteral("KESTA online"));
}

namespace {

// Resident memory of this process, in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// A stand-in serving from a thread of its own: it goes on sending while the
// test's thread is busy, as a server does while the shell lays out a page,
// or waits for a synchronous request. `setup` registers its pages there.
class ThreadedServer
{
public:
    ThreadedServer(const standin::CertificateSet &certs, std::function<void(standin::Server *)> setup)
    {
        context.moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(
            &context,
            [&] {
                server = new standin::Server;
                QString error;
                if (!server->setCertificate(certs.serverCertificate, certs.serverKey, &error) || !server->start(0, &error))
                    qWarning("threaded stand-in does not start: %s", qPrintable(error));
                setup(server);
                root = server->rootUrl();
            },
            Qt::BlockingQueuedConnection);
    }
    // Serving `page` as the start of an HTML page streamed without end.
    ThreadedServer(const standin::CertificateSet &certs, const QString &page)
        : ThreadedServer(certs, [page](standin::Server *s) {
              s->route("GET", page, [](const standin::HttpRequest &) {
                  return standin::HttpReply::bytes("<html><body><p>", "text/html");
              });
              s->fail(page, standin::Failure::endless());
          })
    {
    }
    ~ThreadedServer()
    {
        QMetaObject::invokeMethod(&context, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    // Runs `f` on the server's thread, with the server.
    template <typename F>
    auto on(F f) const
    {
        decltype(f(server)) result{};
        QMetaObject::invokeMethod(const_cast<QObject *>(&context), [&] { result = f(server); },
                                  Qt::BlockingQueuedConnection);
        return result;
    }
    int requests() const
    {
        return on([](standin::Server *s) { return s->requests().size(); });
    }
    qint64 sent() const
    {
        return on([](standin::Server *s) { return s->endlessBytesSent(); });
    }
    QString root;

private:
    QThread thread;
    QObject context;
    standin::Server *server = nullptr;
};

} // namespace

// While the shell's thread is busy (a page being laid out), a page streamed
// without end does not pile up in its memory: the network thread reads no
// more than a window of the page's cap ahead of the engine. Unbounded, it
// read what the server sent the whole time (the shell reached 3.2 GB).
void WebShellTest::busyShellHoldsAStreamToItsWindow()
{
    const qint64 cap = 1024 * 1024;
    MainWindow::setMaxReplyBytes(cap);
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    // Busy for far longer than a request takes: unbounded, the stream comes
    // in all that time (a loopback stream brings gigabytes in seconds).
    const qint64 busyMs = 3000;
    ThreadedServer streaming(trusted, QStringLiteral("endless.asp"));
    QSignalSpy loaded(shell->page(), &QWebPage::loadFinished);
    shell->loadUserPage(QUrl(streaming.root + QStringLiteral("endless.asp")));
    // Busy from the moment the server has the request, before the shell
    // has read the cap's worth and stopped the page.
    QElapsedTimer asked;
    asked.start();
    while (streaming.requests() == 0 && asked.elapsed() < patienceMs())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QVERIFY(streaming.requests() > 0);
    const qint64 before = residentBytes();
    const qint64 sentBefore = streaming.sent();
    QThread::msleep(quint64(busyMs));
    const qint64 grown = residentBytes() - before;
    const qint64 sent = streaming.sent() - sentBefore;
    const QString what = QStringLiteral("%1 MB more resident, %2 MB sent while busy for %3 ms")
                             .arg(grown >> 20)
                             .arg(sent >> 20)
                             .arg(busyMs);
    // What the server could send is what the shell took in, and the window
    // (twice the cap) with the sockets' buffers bounds it; the resident
    // memory follows, looser (an instrumented allocator keeps freed blocks).
    QVERIFY2(sent < 16 * cap, qPrintable(what));
    QVERIFY2(grown < 64 * cap, qPrintable(what));
    QVERIFY(settle([&] { return !loaded.isEmpty(); }));
}

namespace {

// One request a page makes through XMLHttpRequest, and what it must read.
struct PageRequest
{
    const char *name;
    QByteArray method, page, body;
    QString expected; // status|X-Kesta header|length of the text|its start
};

// The page that makes the requests (xhr.asp) and a plain GET it can always
// make (get.asp, "200|get|5|hello").
void serveRequestPage(standin::Server *s)
{
    s->route("GET", QStringLiteral("xhr.asp"), [](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(htmlPage(QStringLiteral("<p>requests</p>")), "text/html");
    });
    s->route("GET", QStringLiteral("get.asp"), [](const standin::HttpRequest &) {
        standin::HttpReply r = standin::HttpReply::text(200, "hello");
        r.headers << qMakePair(QByteArray("X-Kesta"), QByteArray("get"));
        return r;
    });
}

// Makes the request from the page, synchronously or not, and tells what the
// page read as PageRequest::expected writes it ("threw ..." when it threw).
// The address says which kind asked ("?synchronous"), so that what a reply
// tells later names its kind.
QString requestFromPage(QWebFrame *frame, const PageRequest &r, bool synchronous)
{
    const QString script = QStringLiteral(
        "(function(m, u, b, sync) {"
        "  window.kestaRead = null;"
        "  var x = new XMLHttpRequest();"
        "  var read = function() { return x.status + '|' + (x.getResponseHeader('X-Kesta') || '') + '|'"
        "                          + x.responseText.length + '|' + x.responseText.substring(0, 12); };"
        "  x.open(m, u, !sync);"
        "  if (!sync) x.onloadend = function() { window.kestaRead = read(); };"
        "  try { x.send(b); } catch (e) { return 'threw ' + e.name; }"
        "  return sync ? read() : '';"
        "})('%1', '%2', %3, %4)")
        .arg(QString::fromLatin1(r.method),
             QString::fromLatin1(r.page) + (synchronous ? QStringLiteral("?synchronous") : QStringLiteral("?asynchronous")),
             r.body.isNull() ? QStringLiteral("null") : QLatin1Char('\'') + QString::fromLatin1(r.body) + QLatin1Char('\''),
             synchronous ? QStringLiteral("true") : QStringLiteral("false"));
    const QString read = frame->evaluateJavaScript(script).toString();
    if (synchronous || read.startsWith(QLatin1String("threw")))
        return read;
    settle([frame] { return !frame->evaluateJavaScript(QStringLiteral("window.kestaRead")).isNull(); });
    return frame->evaluateJavaScript(QStringLiteral("window.kestaRead")).toString();
}

} // namespace

// What a page asks of its server with XMLHttpRequest, synchronously or not,
// reads what the server answered: status, headers and body, a redirect
// followed, a body inflated, a HEAD's headers; a post is sent once. A
// synchronous request holds the shell's thread until it is answered, so the
// server answers from a thread of its own. The engine reads a synchronous
// reply as soon as it is handed over: handed on later, every one read as
// status 0 and an empty text although its server had answered.
void WebShellTest::requestsOfAPageGetTheirAnswers()
{
    const QByteArray big(1024 * 1024, 'k');
    const QByteArray zipped = QByteArray("zipped text ").repeated(2000);
    ThreadedServer pages(trusted, [&](standin::Server *s) {
        serveRequestPage(s);
        s->route("HEAD", QStringLiteral("get.asp"), [](const standin::HttpRequest &) {
            standin::HttpReply r = standin::HttpReply::text(200, "hello");
            r.headers << qMakePair(QByteArray("X-Kesta"), QByteArray("head"));
            return r;
        });
        s->route("POST", QStringLiteral("post.asp"), [](const standin::HttpRequest &request) {
            return standin::HttpReply::text(201, "posted " + request.body);
        });
        s->route("GET", QStringLiteral("missing.asp"), [](const standin::HttpRequest &) {
            return standin::HttpReply::text(404, "not here");
        });
        s->route("GET", QStringLiteral("moved.asp"), [](const standin::HttpRequest &) { return standin::HttpReply(); });
        s->fail(QStringLiteral("moved.asp"), standin::Failure::redirect(-1, "/get.asp"));
        s->route("GET", QStringLiteral("big.asp"), [big](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(big, "text/plain");
        });
        s->route("GET", QStringLiteral("zipped.asp"), [zipped](const standin::HttpRequest &) {
            standin::HttpReply r = standin::HttpReply::bytes(gzipped(zipped), "text/plain");
            r.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
            return r;
        });
        s->route("GET", QStringLiteral("slow.asp"), [](const standin::HttpRequest &) {
            return standin::HttpReply::text(200, "late");
        });
        s->fail(QStringLiteral("slow.asp"), standin::Failure::delay(500));
        s->route("GET", QStringLiteral("empty.asp"), [](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(QByteArray(), "text/plain");
        });
        s->route("GET", QStringLiteral("cookie.asp"), [](const standin::HttpRequest &) {
            standin::HttpReply r = standin::HttpReply::text(200, "set");
            r.headers << qMakePair(QByteArray("Set-Cookie"), QByteArray("kesta_kept=yes; Path=/; Secure"));
            return r;
        });
        // A cookie set by the page a redirect led to belongs to that page's
        // address (its path here), not to the one asked.
        s->route("GET", QStringLiteral("jar/go.asp"), [](const standin::HttpRequest &) { return standin::HttpReply(); });
        s->fail(QStringLiteral("jar/go.asp"), standin::Failure::redirect(-1, "/kept/set.asp"));
        s->route("GET", QStringLiteral("kept/set.asp"), [](const standin::HttpRequest &) {
            standin::HttpReply r = standin::HttpReply::text(200, "set");
            r.headers << qMakePair(QByteArray("Set-Cookie"), QByteArray("kesta_hop=yes; Secure"));
            return r;
        });
        s->route("GET", QStringLiteral("kept/echo.asp"), [](const standin::HttpRequest &request) {
            standin::HttpReply r = standin::HttpReply::text(200, "ok");
            r.headers << qMakePair(QByteArray("X-Kesta"),
                                   QByteArray(request.header("Cookie").contains("kesta_hop=yes") ? "hop" : "none"));
            return r;
        });
        for (const char *page : {"endless.asp", "silent.asp"})
            s->route("GET", QLatin1String(page), [](const standin::HttpRequest &) {
                return standin::HttpReply::bytes("<p>", "text/html");
            });
        s->fail(QStringLiteral("endless.asp"), standin::Failure::endless());
        s->fail(QStringLiteral("silent.asp"), standin::Failure::swallow());
        // No document: only the reply cap holds it. At a steady pace, so
        // that were it not held, it would run to the whole wait, not fill
        // the memory.
        s->route("GET", QStringLiteral("file.asp"), [](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(QByteArray(1000, 'f'), "application/octet-stream");
        });
        s->fail(QStringLiteral("file.asp"), standin::Failure::steady(50, 64 * 1024));
        return 0;
    });
    const QList<PageRequest> requests = {
        {"GET", "GET", "get.asp", QByteArray(), QStringLiteral("200|get|5|hello")},
        {"POST", "POST", "post.asp", "a=1&b=2", QStringLiteral("201||14|posted a=1&b")},
        {"404 with a body", "GET", "missing.asp", QByteArray(), QStringLiteral("404||8|not here")},
        {"302", "GET", "moved.asp", QByteArray(), QStringLiteral("200|get|5|hello")},
        {"1 MB", "GET", "big.asp", QByteArray(), QStringLiteral("200||%1|kkkkkkkkkkkk").arg(big.size())},
        {"gzip", "GET", "zipped.asp", QByteArray(), QStringLiteral("200||%1|zipped text ").arg(zipped.size())},
        {"slow", "GET", "slow.asp", QByteArray(), QStringLiteral("200||4|late")},
        {"empty", "GET", "empty.asp", QByteArray(), QStringLiteral("200||0|")},
        {"HEAD", "HEAD", "get.asp", QByteArray(), QStringLiteral("200|head|0|")},
        {"sets a cookie", "GET", "cookie.asp", QByteArray(), QStringLiteral("200||3|set")},
        {"a redirect to a page that sets a cookie", "GET", "jar/go.asp", QByteArray(), QStringLiteral("200||3|set")},
        {"that cookie sent where it was set", "GET", "kept/echo.asp", QByteArray(), QStringLiteral("200|hop|2|ok")},
        // Given up, each at a bound of its own far within the whole wait,
        // and then the page goes on.
        {"a page without end (the document cap)", "GET", "endless.asp", QByteArray(), QString()},
        {"GET after the endless page", "GET", "get.asp", QByteArray(), QStringLiteral("200|get|5|hello")},
        {"a file without end (the reply cap)", "GET", "file.asp", QByteArray(), QString()},
        {"GET after the endless file", "GET", "get.asp", QByteArray(), QStringLiteral("200|get|5|hello")},
        {"never answered (the silence bound)", "GET", "silent.asp", QByteArray(), QString()},
        {"GET after the silent one", "GET", "get.asp", QByteArray(), QStringLiteral("200|get|5|hello")},
    };
    const int bound = stallBoundMs;
    boundedinput::setReplyWaitMs(bound);
    // A synchronous request given up at its whole wait, not at the bound it
    // meets, would end far past that bound.
    const int givenUpWithin = bound + patienceMs();
    boundedinput::setSynchronousWaitMs(2 * givenUpWithin);
    MainWindow::setMaxReplyBytes(2 * 1024 * 1024);
    MessageBoxAnswerer boxes;
    auto shell = openRequestPage(pages.root);
    QWebFrame *frame = shell->page()->mainFrame();
    QCOMPARE(frame->toPlainText(), QStringLiteral("requests"));
    // Every kind read, then told at once: a failure shows them all.
    QStringList wrong;
    for (const bool synchronous : {true, false}) {
        for (const PageRequest &r : requests) {
            QElapsedTimer asked;
            asked.start();
            const QString read = requestFromPage(frame, r, synchronous);
            // A request given up fails as a page's request does whose server
            // went away (a synchronous one throws), within the bound.
            const QString expected =
                !r.expected.isNull() ? r.expected
                : synchronous        ? QStringLiteral("threw NetworkError")
                                     : QStringLiteral("0||0|");
            if (r.expected.isNull() && asked.elapsed() > givenUpWithin)
                wrong << QStringLiteral("%1: ended after %2 ms").arg(QLatin1String(r.name)).arg(asked.elapsed());
            if (read != expected)
                wrong << QStringLiteral("%1 (%2): read \"%3\", not \"%4\"")
                             .arg(QLatin1String(r.name),
                                  synchronous ? QStringLiteral("synchronous") : QStringLiteral("asynchronous"), read,
                                  expected);
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1String("; "))));
    // Each post reached the server once.
    QCOMPARE(pages.on([](standin::Server *s) { return s->requestsTo(QStringLiteral("post.asp")).size(); }), 2);
    // Every request carried the shell's session, and those after the cookie
    // was set (synchronously first) carried that too.
    const QList<standin::HttpRequest> asked = pages.on([](standin::Server *s) { return s->requests(); });
    bool set = false;
    for (const standin::HttpRequest &request : asked) {
        const QByteArray cookies = request.header("Cookie");
        QVERIFY2(cookies.contains(standin::ShellPages::cookieName), qPrintable(request.path + QLatin1String(": ") + cookies));
        QCOMPARE(cookies.contains("kesta_kept=yes"), set);
        set = set || request.path == QLatin1String("cookie.asp");
    }
    // The streams stopped at their caps say so, once each (a synchronous
    // request's page tells its own failure, and its reply, ended when it was
    // handed over, tells nothing later); nothing else does.
    drain();
    QStringList named;
    for (const QString &text : boxes.texts) {
        const int at = text.indexOf(pages.root);
        named << (at < 0 ? text : text.mid(at + pages.root.size()).section(QLatin1Char(','), 0, 0));
    }
    named.sort();
    QCOMPARE(named, QStringList({QStringLiteral("endless.asp?asynchronous"), QStringLiteral("file.asp?asynchronous")}));
}

// A page's synchronous request holds the shell's thread, and with it every
// window, for no longer than the wait in all, whatever its server sends:
// one that sends just above the least rate, without end, held it until a
// cap was reached (at 2,000 bytes a second, half an hour for 4 MB of JSON).
// Then the page is told the request failed, with nothing of what came, and
// its next request is answered. A finite answer that comes whole within
// the wait arrives whole.
void WebShellTest::synchronousRequestHoldsNoLongerThanTheWait_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("capBytes"); // the reply and document caps, 0: as they stand
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("failure"); // how the server sends: Steady, Trickle or Slow
    QTest::addColumn<int>("everyMs");
    QTest::addColumn<int>("pieceBytes");
    QTest::addColumn<QString>("expected");
    // The caps small, so that a wait not held ends at a cap after minutes
    // and fails by name, rather than after half an hour.
    QTest::newRow("JSON at 2,000 bytes a second without end")
        << 8000 << 256 * 1024 << QByteArray("application/json") << int(standin::Failure::Steady) << 250 << 500
        << QStringLiteral("threw NetworkError");
    // Given up by the least rate only after two of its periods.
    QTest::newRow("a byte now and then") << 8000 << 0 << QByteArray("application/json")
                                         << int(standin::Failure::Trickle) << 250 << 1
                                         << QStringLiteral("threw NetworkError");
    QTest::newRow("600,000 bytes over 10 seconds, within the default wait")
        << 0 << 0 << QByteArray("text/plain") << int(standin::Failure::Slow) << 250 << 15000
        << QStringLiteral("200||600000|llllllllllll");
}

void WebShellTest::synchronousRequestHoldsNoLongerThanTheWait()
{
    QFETCH(int, waitMs);
    QFETCH(int, capBytes);
    QFETCH(QByteArray, type);
    QFETCH(int, failure);
    QFETCH(int, everyMs);
    QFETCH(int, pieceBytes);
    QFETCH(QString, expected);
    const QByteArray body(failure == standin::Failure::Slow ? 600000 : 16, 'l');
    const standin::Failure how = failure == standin::Failure::Trickle  ? standin::Failure::trickle(everyMs)
                                 : failure == standin::Failure::Steady ? standin::Failure::steady(everyMs, pieceBytes)
                                                                       : standin::Failure::slow(everyMs, pieceBytes);
    ThreadedServer pages(trusted, [&](standin::Server *s) {
        serveRequestPage(s);
        s->route("GET", QStringLiteral("held.asp"), [body, type](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(body, type);
        });
        s->fail(QStringLiteral("held.asp"), how);
        return 0;
    });
    boundedinput::setReplyWaitMs(waitMs);
    MainWindow::setMaxReplyBytes(capBytes);
    MainWindow::setMaxDocumentBytes(capBytes);
    askWhileTheUserCloses(pages.root, {"held", "GET", "held.asp", QByteArray(), expected},
                          waitMs > 0 ? waitMs : boundedinput::defaultReplyWaitMs);
}

// The engine follows a synchronous request's redirects itself, each hop a
// synchronous request of its own: the request and every hop together hold
// the shell no longer than the wait. Each hop restarting it, a chain of
// hops each within the wait held the shell for minutes (ten hops of 28 s).
// The engine follows a redirect whatever error Qt ends its reply with (a
// 307 or 308 of a request with a body, whose body Qt will not send again; a
// body declared and never sent; a broken compressed body): such a hop is
// no less a hop. A chain that ends within the wait arrives whole, a post's
// body given once to each request.
void WebShellTest::redirectChainHoldsNoLongerThanTheWait_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("redirects"); // before the answer
    QTest::addColumn<int>("status");    // of each redirect
    QTest::addColumn<QString>("damage"); // what else is wrong with each redirect's reply
    QTest::addColumn<int>("hopMs");     // how long each redirect takes
    QTest::addColumn<int>("answerMs");  // how long the answer takes
    QTest::addColumn<QString>("expected");
    const QString whole = QStringLiteral("200|end|9|chain end");
    const QString failed = QStringLiteral("threw NetworkError");
    // Each hop far within the wait, all of them far past it.
    QTest::newRow("3 redirects and the answer, 5 s each")
        << QByteArray("GET") << 3 << 302 << QString() << 5000 << 5000 << failed;
    QTest::newRow("2 redirects and the answer, 1 s each")
        << QByteArray("GET") << 2 << 302 << QString() << 1000 << 1000 << whole;
    // Started well within the wait, answered past it: given a wait of its
    // own, the hop would be answered.
    QTest::newRow("a redirect after 6 s, the answer 6 s later")
        << QByteArray("GET") << 1 << 302 << QString() << 6000 << 6000 << failed;
    QTest::newRow("POST through 3 redirects of 307, 5 s each")
        << QByteArray("POST") << 3 << 307 << QString() << 5000 << 5000 << failed;
    QTest::newRow("POST through 3 redirects of 308, 5 s each")
        << QByteArray("POST") << 3 << 308 << QString() << 5000 << 5000 << failed;
    QTest::newRow("PUT through 3 redirects of 307, 5 s each")
        << QByteArray("PUT") << 3 << 307 << QString() << 5000 << 5000 << failed;
    QTest::newRow("3 redirects declaring a body never sent, 5 s each")
        << QByteArray("GET") << 3 << 302 << QStringLiteral("body never sent") << 5000 << 5000 << failed;
    QTest::newRow("3 redirects with a broken gzip body, 5 s each")
        << QByteArray("GET") << 3 << 302 << QStringLiteral("broken gzip") << 5000 << 5000 << failed;
    QTest::newRow("POST through 2 redirects of 307 and the answer, 1 s each")
        << QByteArray("POST") << 2 << 307 << QString() << 1000 << 1000 << whole;
}

void WebShellTest::redirectChainHoldsNoLongerThanTheWait()
{
    QFETCH(QByteArray, method);
    QFETCH(int, redirects);
    QFETCH(int, status);
    QFETCH(QString, damage);
    QFETCH(int, hopMs);
    QFETCH(int, answerMs);
    QFETCH(QString, expected);
    const QByteArray body = method == "GET" ? QByteArray() : QByteArray("posted=once");
    QStringList pages;
    ThreadedServer chain(trusted, [&](standin::Server *s) {
        serveRequestPage(s);
        // hop0.asp -> hop1.asp -> ... -> end.asp, the last place relative
        // and with a query, as servers write them.
        for (int i = 0; i < redirects; ++i) {
            const QString page = QStringLiteral("chain/hop%1.asp").arg(i);
            pages << page;
            const QByteArray next =
                i + 1 < redirects ? QStringLiteral("/chain/hop%1.asp").arg(i + 1).toLatin1() : QByteArray("end.asp?last=1");
            s->route(method, page, [next, status, damage](const standin::HttpRequest &) {
                standin::HttpReply r = standin::HttpReply::redirect(next, status);
                if (damage == QLatin1String("body never sent"))
                    r.declaredLength = r.body.size() + 1000;
                else if (damage == QLatin1String("broken gzip"))
                    r.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
                return r;
            });
            s->fail(page, standin::Failure::delay(hopMs));
        }
        pages << QStringLiteral("chain/end.asp");
        s->route(method, pages.last(), [](const standin::HttpRequest &) {
            standin::HttpReply r = standin::HttpReply::text(200, "chain end");
            r.headers << qMakePair(QByteArray("X-Kesta"), QByteArray("end"));
            return r;
        });
        s->fail(pages.last(), standin::Failure::delay(answerMs));
        return 0;
    });
    // The silence bound far past a hop, so that only the wait in all can
    // end the chain.
    const int wait = 10000;
    boundedinput::setReplyWaitMs(3 * wait);
    boundedinput::setSynchronousWaitMs(wait);
    askWhileTheUserCloses(chain.root, {"held", method, "chain/hop0.asp", body, expected}, wait);
    if (!expected.startsWith(QLatin1String("200")))
        return;
    // Every page asked once, as the engine asks it, with the post's body.
    for (const QString &page : qAsConst(pages)) {
        const QList<standin::HttpRequest> asked = chain.on([page](standin::Server *s) { return s->requestsTo(page); });
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().method, method);
        QCOMPARE(asked.first().body, body);
    }
}

// A hop shares its chain's wait only when it is asked for at once, as the
// engine asks: a request for the same address made once the caller's
// thread has been back in its event loop (a reader that did not follow
// the redirect, asking again later) has a wait of its own. Taken for a
// hop, it would fail after what the first left of the wait.
void WebShellTest::laterRequestIsNoHop()
{
    const int wait = 8000, answerMs = 5000;
    ThreadedServer pages(trusted, [&](standin::Server *s) {
        s->route("GET", QStringLiteral("moved.asp"),
                 [](const standin::HttpRequest &) { return standin::HttpReply::redirect("/late.asp"); });
        s->route("GET", QStringLiteral("late.asp"), [](const standin::HttpRequest &) {
            return standin::HttpReply::text(200, "late");
        });
        for (const char *page : {"moved.asp", "late.asp"})
            s->fail(QLatin1String(page), standin::Failure::delay(answerMs));
        return 0;
    });
    boundedinput::setReplyWaitMs(3 * wait);
    boundedinput::setSynchronousWaitMs(wait);
    boundedinput::SynchronousChain chain(nullptr);
    const auto take = [&](const QString &page) {
        QNetworkRequest request(QUrl(pages.root + page));
        request.setAttribute(QNetworkRequest::SynchronousRequestAttribute, true);
        return std::unique_ptr<QNetworkReply>(chain.take(QNetworkAccessManager::GetOperation, request, nullptr,
                                                         [](QNetworkReply *) {}, nullptr));
    };
    const auto moved = take(QStringLiteral("moved.asp"));
    QCOMPARE(moved->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    QCOMPARE(moved->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl(), QUrl(QStringLiteral("/late.asp")));
    QCoreApplication::processEvents();
    const auto late = take(QStringLiteral("late.asp"));
    QCOMPARE(late->error(), QNetworkReply::NoError);
    QVERIFY(!boundedinput::tooSlow(late.get()));
    QCOMPARE(late->readAll(), QByteArray("late"));
}

// Makes `request` synchronously from a shell on the request page at `root`
// while the user closes the window a second into the wait: the page reads
// what it expects, and a request that fails fails within twice `waitMs` (the
// least rate, the silence bound and the caps would each end it only later:
// two periods of the rate, minutes for a cap), however long a machine
// pauses the server. The window closes once the wait has ended, and the
// page's next requests, of both kinds, are answered.
void WebShellTest::askWhileTheUserCloses(const QString &root, const PageRequest &request, int waitMs)
{
    MessageBoxAnswerer boxes;
    auto shell = openRequestPage(root);
    QWebFrame *frame = shell->page()->mainFrame();
    QCOMPARE(frame->toPlainText(), QStringLiteral("requests"));
    QElapsedTimer asked;
    asked.start();
    std::unique_ptr<QThread> closer(QThread::create([&shell] {
        QThread::msleep(1000);
        QMetaObject::invokeMethod(shell.get(), "close", Qt::QueuedConnection);
    }));
    closer->start();
    const QString read = requestFromPage(frame, request, true);
    const qint64 heldMs = asked.elapsed();
    closer->wait();
    QCOMPARE(read, request.expected);
    QVERIFY(settle([&] { return !shell->isVisible(); }));
    if (request.expected.startsWith(QLatin1String("threw")))
        QVERIFY2(heldMs < 2 * waitMs, qPrintable(QStringLiteral("held %1 ms").arg(heldMs)));
    QCOMPARE(requestFromPage(frame, {"GET after it", "GET", "get.asp", QByteArray(), QString()}, true),
             QStringLiteral("200|get|5|hello"));
    QCOMPARE(requestFromPage(frame, {"GET after it", "GET", "get.asp", QByteArray(), QString()}, false),
             QStringLiteral("200|get|5|hello"));
    QCOMPARE(boxes.count(), 0);
}

// A reply that has ended when the engine's request returns (a local file)
// is relayed all the same and tells its end later, from the event loop:
// told nothing, its frame would never finish loading.
void WebShellTest::replyWholeBeforeItsRelayLoads()
{
    const QString local = dir.filePath(QStringLiteral("local-frame.html"));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("<html><body><p>a local file</p></body></html>") > 0);
    file.close();
    auto shell = openShell();
    QSignalSpy loaded(shell->page(), &QWebPage::loadFinished);
    shell->page()->mainFrame()->setHtml(
        QStringLiteral("<p>top</p><iframe src=\"%1\"></iframe>").arg(QUrl::fromLocalFile(local).toString()),
        QUrl::fromLocalFile(dir.filePath(QStringLiteral("top.html"))));
    QVERIFY(settle([&] { return !loaded.isEmpty(); }));
    QCOMPARE(loaded.first().first().toBool(), true);
    const QList<QWebFrame *> frames = shell->page()->mainFrame()->childFrames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.first()->toPlainText(), QStringLiteral("a local file"));
}

// The relay tells its error and its end once each, as Qt's reply does,
// whatever its reader does as it hears them: a reader that aborted on the
// error made it end again and again (five errors, each with its end).
void WebShellTest::relayEndsOnce_data()
{
    QTest::addColumn<QString>("ending"); // how the reply ends
    QTest::addColumn<QString>("reader"); // what its reader does on the error and on the end
    for (const char *ending : {"server error", "cut for its size", "silent"})
        for (const char *reader : {"abort", "delete later", "read"})
            QTest::addRow("%s, reader: %s", ending, reader) << QString::fromLatin1(ending) << QString::fromLatin1(reader);
}

void WebShellTest::relayEndsOnce()
{
    QFETCH(QString, ending);
    QFETCH(QString, reader);
    server->route("GET", QStringLiteral("ends.asp"), [](const standin::HttpRequest &) {
        return standin::HttpReply::bytes("<p>", "text/html");
    });
    if (ending == QLatin1String("server error"))
        server->fail(QStringLiteral("ends.asp"), standin::Failure::error(404));
    else if (ending == QLatin1String("cut for its size"))
        server->fail(QStringLiteral("ends.asp"), standin::Failure::endless());
    else
        server->fail(QStringLiteral("ends.asp"), standin::Failure::swallow());
    boundedinput::setReplyWaitMs(stallBoundMs);
    QNetworkAccessManager manager;
    QPointer<QNetworkReply> reply =
        boundedinput::relay(manager.get(QNetworkRequest(QUrl(server->rootUrl() + QStringLiteral("ends.asp")))), &manager);
    boundedinput::capReplyBody(reply, 64 * 1024);
    boundedinput::boundWait(reply.data());
    int errors = 0, ends = 0;
    auto act = [&] {
        if (reader == QLatin1String("abort"))
            reply->abort();
        else if (reader == QLatin1String("delete later"))
            reply->deleteLater();
        else
            reply->readAll();
    };
    connect(reply, &QNetworkReply::errorOccurred, reply, [&] {
        ++errors;
        act();
    });
    connect(reply, &QNetworkReply::finished, reply, [&] {
        ++ends;
        act();
    });
    QVERIFY(settle([&] { return ends > 0; }, stallCeilingMs()));
    drain(100);
    QCOMPARE(errors, 1);
    QCOMPARE(ends, 1);
    if (reader == QLatin1String("delete later"))
        QVERIFY(reply.isNull());
}

namespace {

// A post whose body goes out for `periods` of the silence bound, a tenth of
// it at a time, while nothing comes back; then the server answers.
class LongUpload : public QNetworkReply
{
public:
    LongUpload(int boundMs, int periods)
    {
        setOperation(QNetworkAccessManager::PostOperation);
        open(QIODevice::ReadOnly);
        const qint64 total = 10 * periods * 64 * 1024;
        connect(&step, &QTimer::timeout, this, [this, total] {
            sent += 64 * 1024;
            emit uploadProgress(sent, total);
            if (sent < total)
                return;
            step.stop();
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
            emit metaDataChanged();
            setFinished(true);
            emit finished();
        });
        step.start(qMax(1, boundMs / 10));
    }
    void abort() override
    {
        step.stop();
        if (isFinished())
            return;
        setError(OperationCanceledError, QStringLiteral("Operation canceled"));
        setFinished(true);
        emit errorOccurred(OperationCanceledError);
        emit finished();
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }

private:
    QTimer step;
    qint64 sent = 0;
};

} // namespace

// A post that takes longer than the silence bound to go out is no silence
// while it goes: the relay hands its upload's progress on to the bounds.
void WebShellTest::longUploadIsNoSilence()
{
    const int bound = stallBoundMs;
    boundedinput::setReplyWaitMs(bound);
    QObject owner;
    QNetworkReply *reply = boundedinput::relay(new LongUpload(bound, 3), &owner);
    boundedinput::boundWait(reply);
    QSignalSpy ended(reply, &QNetworkReply::finished);
    QVERIFY(settle([&] { return !ended.isEmpty(); }, 3 * bound + patienceMs()));
    QVERIFY(!boundedinput::timedOut(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
}

namespace {

// A PNG that declares a size and holds only the start of its pixels: its
// header is all a reader needs to tell the size.
QByteArray pngDeclaring(int width, int height)
{
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::gray);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    // IHDR's width and height follow the signature (8), its length and type (8).
    auto put = [&png](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    put(16, quint32(width));
    put(20, quint32(height));
    // The header's check sum, over its type and data.
    put(29, quint32(crc32Of(png.mid(12, 17))));
    return png;
}

} // namespace

// A picture of a server page that declares more pixels than the shell shows
// (a small file can declare gigabytes) is stopped before the engine decodes
// it, whatever type the server names for it, with a "Page not loaded" box in
// the display language; a picture within the bound is shown.
void WebShellTest::picturesDeclaringTooManyPixelsAreStopped_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QSize>("declared");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("box"); // empty: shown, no box
    const QString en = QStringLiteral("The server sent a picture of %1 pixels for %2, more than the program shows, "
                                      "so its loading was stopped.");
    QTest::newRow("PNG") << QByteArray("image/png") << QSize(6000, 5000) << QString() << en.arg("6000 x 5000");
    QTest::newRow("PNG sent as text") << QByteArray("text/plain") << QSize(6000, 5000) << QString()
                                      << en.arg("6000 x 5000");
    QTest::newRow("PNG, Chinese") << QByteArray("image/png") << QSize(20000, 20000) << "China"
                                  << QStringLiteral("服务器为%2发送的图片为20000 x 20000像素，超出程序显示的上限，"
                                                    "已停止加载。");
    // Its pixels counted past what an int holds.
    QTest::newRow("PNG of 46341 x 46341") << QByteArray("image/png") << QSize(46341, 46341) << QString()
                                          << en.arg("46341 x 46341");
    QTest::newRow("within the bound") << QByteArray("image/png") << QSize(5000, 5000) << QString() << QString();
}

void WebShellTest::picturesDeclaringTooManyPixelsAreStopped()
{
    QFETCH(QByteArray, type);
    QFETCH(QSize, declared);
    QFETCH(QString, language);
    QFETCH(QString, box);
    qApp->setProperty("displaylanguage", language);
    const QByteArray png = pngDeclaring(declared.width(), declared.height());
    server->route("GET", QStringLiteral("picture.asp"), [png, type](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(png, type);
    });
    server->route("GET", QStringLiteral("pictured.asp"), [](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(htmlPage(QStringLiteral("<img id=\"p\" src=\"picture.asp\">")), "text/html");
    });
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    QSignalSpy loaded(shell->page(), &QWebPage::loadFinished);
    shell->loadUserPage(QUrl(server->rootUrl() + QStringLiteral("pictured.asp")));
    QVERIFY(settle([&] { return !loaded.isEmpty() && !server->requestsTo(QStringLiteral("picture.asp")).isEmpty(); }));
    const QString address = server->rootUrl() + QStringLiteral("picture.asp");
    QVERIFY(settle([&] { return boxes.count() >= (box.isEmpty() ? 0 : 1); }));
    drain();
    QWebElement picture = shell->page()->mainFrame()->findFirstElement(QStringLiteral("#p"));
    const int shownWidth = picture.evaluateJavaScript(QStringLiteral("this.naturalWidth")).toInt();
    if (box.isEmpty()) {
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(shownWidth, declared.width());
    } else {
        QCOMPARE(boxes.titles, QStringList{language.isEmpty() ? QStringLiteral("Page not loaded")
                                                               : QStringLiteral("页面未加载")});
        QCOMPARE(boxes.texts, QStringList{box.replace(QLatin1String("%2"), address)});
        QCOMPARE(shownWidth, 0);
    }
}

// A picture sent as a file to save is not shown: however many pixels it
// declares, it is saved as it came.
void WebShellTest::pictureAsAnAttachmentIsSavedWhole()
{
    const QByteArray png = pngDeclaring(20000, 20000);
    server->route("GET", QStringLiteral("scan.asp"), [png](const standin::HttpRequest &) {
        standin::HttpReply reply = standin::HttpReply::bytes(png, "image/png");
        reply.headers << qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=scan.png"));
        return reply;
    });
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    SaveDialogAnswerer dialog(dir.filePath(QStringLiteral("scan.png")));
    QNetworkReply *reply = shell->networkManager()->get(QNetworkRequest(QUrl(server->rootUrl() + QStringLiteral("scan.asp"))));
    shell->unsupportedContent(reply);
    QVERIFY(settle([&] { return boxes.count() > 0; }));
    drain();
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("File Saved")});
    QCOMPARE(fileBytes(dialog.path), png);
}

void WebShellTest::serveFramedStreams(const QString &page, const QString &prefix, int count, const QByteArray &start,
                                      const QByteArray &type, const standin::Failure &failure)
{
    QString frames;
    for (int i = 0; i < count; ++i) {
        const QString frame = QStringLiteral("%1-%2.asp").arg(prefix).arg(i);
        server->route("GET", frame, [start, type](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(start, type);
        });
        server->fail(frame, failure);
        frames += QStringLiteral("<iframe src=\"%1\" width=\"300\" height=\"80\"></iframe>").arg(frame);
    }
    server->route("GET", page, [frames](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(htmlPage(frames), "text/html");
    });
}

// The documents of a page and its frames are held together to twice the cap
// of one (their parsed forms would otherwise add up without end as frames
// do): of four frames without end, the page's cap stops one at least before
// its own cap does, and the frame says so. The next page counts from
// nothing: it loads whole.
void WebShellTest::framesOfAPageShareOneCap()
{
    const qint64 cap = 1024 * 1024;
    MainWindow::setMaxDocumentBytes(cap);
    // Without end, in pieces much smaller than the cap, all at once.
    serveFramedStreams(QStringLiteral("parts.asp"), QStringLiteral("part"), 4, "<html><body><p>", "text/html",
                       standin::Failure::steady(10, 32 * 1024));
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    QSignalSpy loaded(shell->page(), &QWebPage::loadFinished);
    shell->loadUserPage(QUrl(server->rootUrl() + QStringLiteral("parts.asp")));
    auto given = [&] {
        QStringList texts;
        for (QWebFrame *part : shell->page()->mainFrame()->childFrames())
            if (part->toPlainText().startsWith(QStringLiteral("Page not loaded.")))
                texts << part->toPlainText();
        return texts;
    };
    QVERIFY(settle([&] { return !loaded.isEmpty() && given().size() == 4; }));
    drain();
    const QString together = QStringLiteral("The server sent more than 2 MB for this page and its frames together");
    QVERIFY2(!given().filter(together).isEmpty(), qPrintable(given().join(QLatin1Char('\n'))));
    QCOMPARE(boxes.titles.value(0), QStringLiteral("Page not loaded"));

    // Within the cap of one, and more than what is left of the page's.
    const QByteArray whole =
        htmlPage(QStringLiteral("<p>news</p>").repeated(int(cap / 2 / 11)) + QStringLiteral("<p id=\"end\">end</p>"));
    server->route("GET", QStringLiteral("whole.asp"), [whole](const standin::HttpRequest &) {
        return standin::HttpReply::bytes(whole, "text/html");
    });
    // In pieces, as it is made and sent: the stand-in shares the shell's
    // thread, and the page's count sees them while they arrive.
    server->fail(QStringLiteral("whole.asp"), standin::Failure::slow(20, 64 * 1024));
    const int told = boxes.count();
    loaded.clear();
    shell->loadUserPage(QUrl(server->rootUrl() + QStringLiteral("whole.asp")));
    QVERIFY(settle([&] { return !loaded.isEmpty(); }));
    drain();
    QCOMPARE(shell->page()->mainFrame()->findFirstElement(QStringLiteral("#end")).toPlainText(), QStringLiteral("end"));
    QCOMPARE(boxes.count(), told);
}

// Six frames that each stream a multipart document without end are each
// stopped at the document cap or at the page's: none runs on to the reply
// cap (one did, and the shell rose to gigabytes).
void WebShellTest::multipartFramesStopAtTheirCaps()
{
    const qint64 cap = 1024 * 1024;
    MainWindow::setMaxDocumentBytes(cap);
    serveFramedStreams(QStringLiteral("mixed.asp"), QStringLiteral("mixed"), 6,
                       "--kesta\r\nContent-Type: text/html\r\n\r\n<p>", "multipart/x-mixed-replace; boundary=kesta",
                       standin::Failure::endless("<p>more</p>\n"));
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    shell->loadUserPage(QUrl(server->rootUrl() + QStringLiteral("mixed.asp")));
    auto shown = [&] {
        QStringList texts;
        for (QWebFrame *f : shell->page()->mainFrame()->childFrames())
            texts << f->toPlainText();
        return texts;
    };
    QVERIFY2(settleWhileStreaming(
                 [&] {
                     const QStringList texts = shown();
                     return texts.size() == 6 && texts.filter(QRegularExpression(QStringLiteral("^Page not loaded\\."))).size() == 6;
                 },
                 [this] { return server->endlessBytesSent(); }, 4 * MainWindow::defaultMaxReplyBytes),
             qPrintable(shown().join(QLatin1String(" | ")).left(600)));
    for (const QString &text : shown())
        QVERIFY2(text.contains(QLatin1String("sent more than 1 MB for it")) || text.contains(QLatin1String("frames together")),
                 qPrintable(text.left(300)));
}

// A page asks again for a frame that was given up (a script sets its
// address again) and gets a smaller page this time: it loads, whatever
// became of the first answer; given up from inside Qt's progress report, a
// reply was finished twice and the shell died as it took the second answer.
// A document given up counts against its page just what the engine had of
// it: nothing of one held back until whole (frames beside it fit then), all
// it was handed of HTML, also of one stopped by the page's budget (what
// follows it passes the budget and is stopped too).
void WebShellTest::frameAskedForAgainLoads()
{
    struct Kind
    {
        const char *name;
        QByteArray type, start;
        bool besideFits; // the first answer is held back until whole, so the page had none of it
    };
    const QByteArray xml = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>";
    const QList<Kind> kinds = {
        {"text/xsl", "text/xsl", xml, true},
        {"no type stated", QByteArray(), xml, true},
        {"text/html", "text/html", "<html><body><p>", false},
    };
    const int cap = 1024 * 1024;
    MainWindow::setMaxDocumentBytes(cap);
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    QWebFrame *top = shell->page()->mainFrame();
    auto shown = [&](int i) { return top->childFrames().size() <= i ? QString() : top->childFrames().at(i)->toPlainText(); };
    auto loaded = [&](int i, const QString &page) {
        const QList<QWebFrame *> frames = top->childFrames();
        return frames.size() > i && frames.at(i)->findFirstElement(QStringLiteral("#small")).toPlainText() == page;
    };
    // Since the last answer the engine took for XML was given up.
    QElapsedTimer sinceXmlGivenUp;
    // One page a kind, in one shell (each page counts from nothing).
    for (int k = 0; k < kinds.size(); ++k) {
        const Kind kind = kinds.at(k);
        const QString asks = QStringLiteral("asks-%1.asp").arg(k);
        const QString frame = QStringLiteral("again-%1.asp").arg(k);
        // Twice the cap, in pieces: the first answer is stopped within a
        // piece or two of the cap, so the engine has about the cap of HTML.
        const QByteArray first = kind.start + QByteArray("<p>more</p>\n").repeated(2 * cap / 12);
        server->route("GET", frame, [kind, first](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(first, kind.type);
        });
        server->fail(frame, standin::Failure::steady(20, 64 * 1024));
        server->route("GET", asks, [frame](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(
                htmlPage(QStringLiteral("<iframe id=\"f\" src=\"%1\" width=\"300\" height=\"80\"></iframe>").arg(frame)),
                "text/html");
        });
        shell->loadUserPage(QUrl(server->rootUrl() + asks));
        QVERIFY2(settle([&] { return shown(0).startsWith(QLatin1String("Page not loaded.")); }),
                 qPrintable(kind.name + QLatin1String(": ") + shown(0).left(300)));
        QVERIFY2(shown(0).contains(QLatin1String("sent more than 1 MB for it")), qPrintable(shown(0).left(300)));
        if (kind.besideFits)
            sinceXmlGivenUp.start();
        drain();

        // The frame again, then two beside it, of these parts of the cap:
        // the page holds twice the cap.
        server->clearFailure(frame);
        const QList<QPair<QString, double>> frames = {{frame, 0.4},
                                                      {QStringLiteral("beside-%1.asp").arg(k), 0.9},
                                                      {QStringLiteral("after-%1.asp").arg(k), 0.3}};
        for (const auto &f : frames) {
            const QString page = f.first;
            const QByteArray body = htmlPage(QStringLiteral("<p>news</p>").repeated(int(f.second * cap / 11))
                                             + QStringLiteral("<p id=\"small\">%1</p>").arg(page));
            server->route("GET", page, [body](const standin::HttpRequest &) {
                return standin::HttpReply::bytes(body, "text/html");
            });
            // In pieces: the page's count sees them while they arrive.
            server->fail(page, standin::Failure::slow(20, 64 * 1024));
        }
        const int togetherBefore = boxes.texts.filter(QLatin1String("frames together")).size();
        top->evaluateJavaScript(QStringLiteral("document.getElementById('f').src = '%1';").arg(frame));
        // Wide ceilings: each frame is tens of thousands of paragraphs,
        // parsed and laid out as they come, which a heavily loaded machine
        // stretches far.
        const int ceiling = 4 * patienceMs();
        QVERIFY2(settle([&] { return loaded(0, frame); }, ceiling),
                 qPrintable(kind.name + QLatin1String(": ") + shown(0).left(300)));
        for (int i = 1; i < frames.size(); ++i) {
            // (Its value is no element: the engine would hand over the whole page.)
            top->evaluateJavaScript(QStringLiteral("var g = document.createElement('iframe'); g.src = '%1';"
                                                   "document.body.appendChild(g); null;")
                                        .arg(frames.at(i).first));
            const QString what = kind.name + QLatin1String(", ") + frames.at(i).first + QLatin1String(": ");
            if (kind.besideFits) {
                QVERIFY2(settle([&] { return loaded(i, frames.at(i).first); }, ceiling), qPrintable(what + shown(i).left(300)));
            } else {
                QVERIFY2(settle([&] { return shown(i).startsWith(QLatin1String("Page not loaded.")); }, ceiling),
                         qPrintable(what + shown(i).left(300)));
                QVERIFY2(shown(i).contains(QLatin1String("frames together")), qPrintable(what + shown(i).left(300)));
            }
        }
        drain();
        QCOMPARE(boxes.texts.filter(QLatin1String("frames together")).size() > togetherBefore, !kind.besideFits);
    }
    // Past the engine's timers (some ten seconds) after the XML answers'
    // ends, alive.
    drain(int(qMax<qint64>(0, 12000 - sinceXmlGivenUp.elapsed())));
    QVERIFY(loaded(0, QStringLiteral("again-%1.asp").arg(kinds.size() - 1)));
}

// What the engine may parse as XML (a type naming XML, an XSL style sheet,
// no type or an unknown one, a multipart stream) reaches it only once the
// whole of it has come: while it arrives its frame shows nothing, when an
// HTML frame beside it shows its start; once whole it is shown, all of it.
void WebShellTest::xmlDocumentsComeWhole()
{
    const QByteArray xhtml = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>first</p>";
    const QByteArray html = "<html><body><p>first</p>";
    const QByteArray multipart = "--kesta\r\nContent-Type: text/html\r\n\r\n<p>first</p>";
    struct Kind
    {
        QByteArray type, start, end;
    };
    const QList<Kind> kinds = {
        {"text/html", html, "<p>second</p></body></html>"},
        {"text/xsl", xhtml, "<p>second</p></body></html>"},
        {QByteArray(), xhtml, "<p>second</p></body></html>"},
        {"application/unknown", xhtml, "<p>second</p></body></html>"},
        {"TEXT/XML", xhtml, "<p>second</p></body></html>"},
        {"application/xhtml+xml", xhtml, "<p>second</p></body></html>"},
        {"multipart/x-mixed-replace; boundary=kesta", multipart, "<p>second</p>\r\n--kesta--\r\n"},
    };
    // Each kind twice: stalled after its start, and whole.
    QString stalled, whole;
    for (int i = 0; i < kinds.size(); ++i) {
        const Kind k = kinds.at(i);
        for (const bool ends : {false, true}) {
            const QString page = QStringLiteral("%1-%2.asp").arg(ends ? QStringLiteral("whole") : QStringLiteral("stalled")).arg(i);
            server->route("GET", page, [k, ends](const standin::HttpRequest &) {
                return standin::HttpReply::bytes(ends ? k.start + k.end : k.start, k.type);
            });
            // The start at once, then a space now and then without end.
            if (!ends)
                server->fail(page, standin::Failure::steady(100, k.start.size()));
            (ends ? whole : stalled) += QStringLiteral("<iframe src=\"%1\" width=\"300\" height=\"60\"></iframe>").arg(page);
        }
    }
    for (const QString &page : {QStringLiteral("stalled.asp"), QStringLiteral("whole.asp")}) {
        const QString frames = page == QLatin1String("stalled.asp") ? stalled : whole;
        server->route("GET", page, [frames](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(htmlPage(frames), "text/html");
        });
    }
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    QWebFrame *top = shell->page()->mainFrame();
    auto shown = [&] {
        QStringList texts;
        for (QWebFrame *f : top->childFrames())
            texts << f->toPlainText().simplified();
        return texts;
    };
    shell->loadUserPage(QUrl(server->rootUrl() + QStringLiteral("stalled.asp")));
    // The HTML frame shows its start; the others have had theirs as long.
    QVERIFY2(settle([&] { return shown().value(0) == QLatin1String("first"); }), qPrintable(shown().join(QLatin1String(" | "))));
    drain(300);
    QStringList expected{QStringLiteral("first")};
    while (expected.size() < kinds.size())
        expected << QString();
    QCOMPARE(shown(), expected);

    shell->loadUserPage(QUrl(server->rootUrl() + QStringLiteral("whole.asp")));
    auto allShown = [&] {
        const QStringList texts = shown();
        return texts.size() == kinds.size()
               && std::all_of(texts.begin(), texts.end(), [](const QString &t) {
                      return t.contains(QLatin1String("first")) && t.contains(QLatin1String("second"));
                  });
    };
    QVERIFY2(settle(allShown), qPrintable(shown().join(QLatin1String(" | "))));
    QCOMPARE(boxes.count(), 0);
}

// A document the engine parses as XML, streamed without end, is stopped
// and told about as the same stream as HTML is, and it takes little of the
// main thread meanwhile: the engine spent seconds of it on such a document
// before the cap stopped it (nothing repainted, no timer ran).
void WebShellTest::xmlStreamIsToldAsSoonAsHtml()
{
    // A smaller cap than the default: what the engine spends grows with
    // what it takes in, alike for every kind.
    const qint64 cap = 1024 * 1024;
    MainWindow::setMaxDocumentBytes(cap);
    struct Kind
    {
        const char *name;
        QByteArray type, start;
        bool framed;
    };
    const QByteArray xhtml = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>";
    const QList<Kind> kinds = {
        {"text/xsl frame", "text/xsl", xhtml, true},
        {"frame of no stated type", QByteArray(), xhtml, true},
        {"TEXT/XML frame", "TEXT/XML", xhtml, true},
        {"RSS frame", "application/rss+xml", "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>", true},
        {"multipart frame of an XML part", "multipart/x-mixed-replace; boundary=kesta",
         "--kesta\r\nContent-Type: application/xhtml+xml\r\n\r\n" + xhtml, true},
        {"text/xsl start page", "text/xsl", xhtml, false},
    };
    MessageBoxAnswerer boxes;
    auto shell = openShell();
    QWebFrame *top = shell->page()->mainFrame();
    struct Told
    {
        qint64 ms = -1;
        qint64 cpuMs = -1;
    };
    // How long a stream of elements without end of that type takes to be
    // told, and the main thread's time spent meanwhile (the stand-in's
    // sending included, alike for all).
    // Elements past the cap, in pieces at a steady pace, then spaces without
    // end: each kind arrives as the others do, and what the engine makes of
    // it is its own.
    const QByteArray elements = QByteArray("<p>more</p>\n").repeated(int(2 * cap / 12));
    auto tell = [&](const QString &page, const QByteArray &streamType, const QByteArray &streamStart, bool framed) {
        const QByteArray body = streamStart + elements;
        server->route("GET", page, [streamType, body](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(body, streamType);
        });
        server->fail(page, standin::Failure::steady(5, 64 * 1024));
        const QString holder = QStringLiteral("holder-") + page;
        server->route("GET", holder, [page](const standin::HttpRequest &) {
            return standin::HttpReply::bytes(
                htmlPage(QStringLiteral("<iframe src=\"%1\" width=\"300\" height=\"80\"></iframe>").arg(page)),
                "text/html");
        });
        auto shown = [&] {
            QWebFrame *f = framed ? top->childFrames().value(0) : top;
            return f ? f->toPlainText() : QString();
        };
        // From the start page, which says nothing of a stream.
        Told told;
        shell->loadUserPage(QUrl(server->rootUrl()));
        if (!settle([&] { return top->title() == QLatin1String("KESTA online"); }))
            return told;
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuBefore = threadCpuMs();
        shell->loadUserPage(QUrl(server->rootUrl() + (framed ? holder : page)));
        if (!settle([&] { return shown().startsWith(QLatin1String("Page not loaded.")); }))
            return told;
        told.ms = qMax<qint64>(1, clock.elapsed());
        told.cpuMs = threadCpuMs() - cpuBefore;
        return told;
    };
    // The main thread's own time, which neither a loaded machine's waiting
    // nor a stopped process adds to, against a fixed bound wide both ways:
    // XML held back until whole takes a fifth of it (about 100 ms), HTML
    // parsed as it comes about that bound, XML parsed as it came twice to
    // fourteen times it.
    const qint64 mostCpuMs = 500;
    // The same stream as HTML, in a frame and as the page: told at the cap
    // too.
    const Told htmlFrame = tell(QStringLiteral("html-frame.asp"), "text/html", "<html><body>", true);
    const Told htmlPage = tell(QStringLiteral("html-page.asp"), "text/html", "<html><body>", false);
    QVERIFY2(htmlFrame.ms > 0 && htmlPage.ms > 0, "the HTML stream was not told");
    QStringList wrong;
    for (int i = 0; i < kinds.size(); ++i) {
        const Kind &k = kinds.at(i);
        const Told html = k.framed ? htmlFrame : htmlPage;
        const Told xml = tell(QStringLiteral("xml-stream-%1.asp").arg(i), k.type, k.start, k.framed);
        const QString figures = QStringLiteral("%1: told after %2 ms with %3 ms of the main thread, as HTML after %4 ms with %5 ms")
                                    .arg(QLatin1String(k.name))
                                    .arg(xml.ms)
                                    .arg(xml.cpuMs)
                                    .arg(html.ms)
                                    .arg(html.cpuMs);
        if (xml.ms <= 0 || xml.cpuMs > mostCpuMs)
            wrong << figures;
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1String("; "))));
    QCOMPARE(QSet<QString>(boxes.titles.begin(), boxes.titles.end()), QSet<QString>{QStringLiteral("Page not loaded")});
}

void WebShellTest::unreachableServerQuitsOnce_data()
{
    QTest::addColumn<int>("stall");
    QTest::newRow("nobody listening") << -1;
    // Takes every request and answers none: given up after the bound.
    QTest::newRow("never answers") << int(standin::Failure::Hold);
    // Sends a byte now and then, each within the bound: given up all the same.
    QTest::newRow("trickles") << int(standin::Failure::Trickle);
}

void WebShellTest::unreachableServerQuitsOnce()
{
    QFETCH(int, stall);
    if (stall >= 0) {
        // The trickle is told by its rate, not taken for silence on a run
        // that stops the process for a second or two.
        boundedinput::setReplyWaitMs(stallBoundMs);
        server->fail(QLatin1String(standin::ShellPages::startPage),
                     stall == standin::Failure::Trickle ? standin::Failure::trickle(250) : standin::Failure::hold());
    } else {
        // A port nobody listens on.
        quint16 port = 0;
        {
            QTcpServer s;
            QVERIFY(s.listen(QHostAddress::LocalHost));
            port = s.serverPort();
        }
        qApp->setProperty("maproot", QStringLiteral("https://127.0.0.1:%1/").arg(port));
    }
    const int ceiling = stallCeilingMs();
    MessageBoxAnswerer boxes;
    std::unique_ptr<MainWindow> shell;
    // The shell quits the application: run the application's loop for it.
    QCOMPARE(runApplication([&] { shell = std::make_unique<MainWindow>(); }, ceiling), 0);
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Network error")});
    QVERIFY(boxes.texts.first().startsWith(QStringLiteral("The system is having difficulty accessing the internet.")));
    QVERIFY(boxes.texts.first().endsWith(QStringLiteral("Error code is KESTA 1001.3.1")));

    // Later failures show nothing.
    QNetworkReply *reply = shell->networkManager()->get(QNetworkRequest(QUrl(qApp->property("maproot").toString())));
    QVERIFY(settle([&] { return reply->isFinished(); }, ceiling));
    drain();
    QCOMPARE(boxes.count(), 1);
}

// A start page larger than the shell takes in is no trouble reaching the
// internet: the one box says what the server sent, and the program closes
// as when the server cannot be reached.
void WebShellTest::startPageTooLargeSaysSo_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("English") << QString() << QStringLiteral("Page not loaded")
                             << QStringLiteral("The server sent more than 2 MB for its start page %1, more than the "
                                               "program takes in for one page, so it cannot be shown. Please try again "
                                               "and, if the problem persists, please inform your system administrator. "
                                               "The system will now close. Error code is KESTA 1001.3.1");
    QTest::newRow("Chinese") << "China" << QStringLiteral("页面未加载")
                             << QStringLiteral("服务器为起始页面%1发送的数据超过2 MB，超出程序为一个页面接收的上限，"
                                               "无法显示。请重试；如果问题持续出现，请通知系统管理员。系统将关闭。"
                                               "错误代码：KESTA 1001.3.1");
}

void WebShellTest::startPageTooLargeSaysSo()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, text);
    qApp->setProperty("displaylanguage", language);
    MainWindow::setMaxReplyBytes(2 * 1024 * 1024);
    // A start page of nothing but its endless body: no frame of it loads
    // first and answers the check.
    server->route("GET", QLatin1String(standin::ShellPages::startPage), [](const standin::HttpRequest &) {
        return standin::HttpReply::bytes("<!DOCTYPE html><html><body>", "text/html");
    });
    server->fail(QLatin1String(standin::ShellPages::startPage), standin::Failure::endless());
    MessageBoxAnswerer boxes;
    std::unique_ptr<MainWindow> shell;
    QCOMPARE(runApplication([&] { shell = std::make_unique<MainWindow>(); }), 0);
    drain();
    QCOMPARE(boxes.titles, QStringList{title});
    QCOMPARE(boxes.texts, QStringList{text.arg(server->rootUrl())});
    QCOMPARE(boxes.formats.first(), Qt::PlainText);
}

void WebShellTest::untrustedCertificateShowsNoPage()
{
    auto bad = startServer(untrusted);
    standin::ShellPages badPages(model.get(), bad.get());
    badPages.install();
    qApp->setProperty("maproot", bad->rootUrl());
    MessageBoxAnswerer boxes;
    std::unique_ptr<MainWindow> shell;
    QCOMPARE(runApplication([&] { shell = std::make_unique<MainWindow>(); }), 0);
    // Each refused reply says so in its own box; on a loaded machine the
    // last of them may come after the loop ended.
    QVERIFY2(settle([&] {
                 return boxes.titles.contains(QStringLiteral("Certficate error"))
                        && boxes.titles.contains(QStringLiteral("Network error"));
             }),
             qPrintable(boxes.titles.join(QLatin1String(", "))));
    drain(300);
    QVERIFY(bad->requests().isEmpty());
    QVERIFY(bad->failedHandshakes() > 0);
    QVERIFY(!shell->page()->mainFrame()->toPlainText().contains(QStringLiteral("KESTA online")));
}

void WebShellTest::synchWindowShowsPathAndCount()
{
    SynchWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("MainWindow"));
    auto *button = w.findChild<QPushButton *>(QStringLiteral("synchFilesButton"));
    auto *path = w.findChild<QLabel *>(QStringLiteral("filepath"));
    auto *count = w.findChild<QLabel *>(QStringLiteral("numfiles"));
    QVERIFY(button && path && count);
    button->click();
    const QString firstPath = path->text();
    const QString firstCount = count->text();
    QCOMPARE(firstPath, QDir::homePath() + QStringLiteral("/KestaUserFiles"));
    QCOMPARE(firstCount, QString::number(QDir().count()));
    button->click();
    QCOMPARE(path->text(), firstPath);
    QCOMPARE(count->text(), firstCount);
}

void WebShellTest::linkRules_data()
{
    QTest::addColumn<QString>("link");   // relative to the server's root
    QTest::addColumn<bool>("withFrame"); // from a page of the server
    QTest::addColumn<bool>("newWindowLinks");
    QTest::addColumn<bool>("follows");
    QTest::addColumn<QString>("signal"); // which one, with its value
    QTest::addColumn<bool>("toDesktop");

    QTest::newRow("Launch before paramlist") << "?paramlist=1_2_3&Launch=7" << true << false << false << "launch 7" << false;
    QTest::newRow("synchwin before newwin") << "?newwin=2&synchwin=4" << true << true << false << "synch 4" << false;
    QTest::newRow("newwin, main page") << "general.asp?newwin=3" << true << false << false << "general 3" << false;
    QTest::newRow("newwin, general window") << "general.asp?newwin=3" << true << true << true << "general 3" << false;
    QTest::newRow("empty value") << "?paramlist=" << true << false << false << "viewer " << false;
    QTest::newRow("names match with case") << "?PARAMLIST=1_2" << true << false << true << "" << false;
    QTest::newRow("plain link") << "frame.asp?step=3" << true << false << true << "" << false;
    QTest::newRow("PDF in capitals") << "MANUAL.PDF" << true << false << false << "" << true;
    QTest::newRow("pdf followed by a query") << "manual.pdf?x=1" << true << false << true << "" << false;
    QTest::newRow("mailto with a paramlist") << "mailto:a@kesta.example?paramlist=1_2_3_4_1_1" << true << false << false << "" << true;
    QTest::newRow("docx") << "notes.docx" << true << false << false << "" << true;
    QTest::newRow("file pdf refused") << "file:///etc/kesta.pdf" << true << false << false << "" << false;
    QTest::newRow("smb doc refused") << "smb://server/share/kesta.doc" << true << false << false << "" << false;
    QTest::newRow("no frame, program link") << "?paramlist=1_2_3_4_1_1" << false << false << false << "" << false;
    QTest::newRow("no frame, plain link") << "frame.asp" << false << false << false << "" << false;
    QTest::newRow("no frame, document") << "manual.pdf" << false << false << false << "" << true;
}

void WebShellTest::linkRules()
{
    QFETCH(QString, link);
    QFETCH(bool, withFrame);
    QFETCH(bool, newWindowLinks);
    QFETCH(bool, follows);
    QFETCH(QString, signal);
    QFETCH(bool, toDesktop);

    QNetworkAccessManager manager;
    QWebView view;
    auto *page = new DecidingPage(&view);
    view.setPage(page);
    page->setNetworkAccessManager(&manager);
    page->acceptNewWindowLinks = newWindowLinks;
    QSignalSpy loaded(page, &QWebPage::loadFinished);
    page->loadFromProgram(QUrl(server->rootUrl()));
    QVERIFY(loaded.wait(patienceMs()));

    QStringList emitted;
    connect(page, &VexWebPage::createVEXviewer, this, [&](const QString &v) { emitted << QStringLiteral("viewer ") + v; });
    connect(page, &VexWebPage::createLaunchviewer, this, [&](const QString &v) { emitted << QStringLiteral("launch ") + v; });
    connect(page, &VexWebPage::createSynchWindow, this, [&](const QString &v) { emitted << QStringLiteral("synch ") + v; });
    connect(page, &VexWebPage::createGenWebViewer, this,
            [&](const QUrl &, const QString &v) { emitted << QStringLiteral("general ") + v; });
    const QString url = link.contains(QLatin1Char(':')) ? link : server->rootUrl() + link;
    QCOMPARE(page->decide(withFrame ? page->mainFrame() : nullptr, url), follows);
    QCOMPARE(emitted, signal.isEmpty() ? QStringList() : QStringList{signal});
    QCOMPARE(handedToDesktop, toDesktop ? QStringList{url} : QStringList());
}

void WebShellTest::askingPageDecides_data()
{
    QTest::addColumn<QString>("referrer"); // "root" for the server's own start page
    QTest::addColumn<bool>("opens");
    QTest::newRow("the server's page") << "root" << true;
    QTest::newRow("another port") << "https://127.0.0.1:1/ad.html" << false;
    QTest::newRow("another host") << "https://elsewhere.example/ad.html" << false;
    QTest::newRow("plain http, same host and port") << "http-root" << false;
    QTest::newRow("no referrer") << "" << false;
    QTest::newRow("not an address") << "::" << false;
}

// The frame that is navigated is the server's, but only a request that the
// server's own page made opens a program window; any other is an ordinary
// link.
void WebShellTest::askingPageDecides()
{
    QFETCH(QString, referrer);
    QFETCH(bool, opens);
    if (referrer == QLatin1String("root"))
        referrer = server->rootUrl() + QStringLiteral("frame.asp");
    else if (referrer == QLatin1String("http-root"))
        referrer = QString(server->rootUrl()).replace(QStringLiteral("https:"), QStringLiteral("http:"));

    QNetworkAccessManager manager;
    QWebView view;
    auto *page = new DecidingPage(&view);
    view.setPage(page);
    page->setNetworkAccessManager(&manager);
    QSignalSpy loaded(page, &QWebPage::loadFinished);
    page->loadFromProgram(QUrl(server->rootUrl()));
    QVERIFY(loaded.wait(patienceMs()));
    QSignalSpy viewers(page, &VexWebPage::createVEXviewer);
    const QString link = server->rootUrl() + QStringLiteral("?paramlist=1_2_3_4_1_1");
    for (auto type : {QWebPage::NavigationTypeLinkClicked, QWebPage::NavigationTypeOther}) {
        viewers.clear();
        QCOMPARE(page->decide(page->mainFrame(), link, type, referrer), !opens);
        QCOMPARE(viewers.size(), opens ? 1 : 0);
    }
}

QTEST_MAIN(WebShellTest)
#include "tst_webshell.moc"
