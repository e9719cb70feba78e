#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "GeneralWebDialog.h"
#include "ImageViewerWindow.h"
#include "SynchWindow.h"
#include "VexWebPage.h"
#include "appsettings.h"
#include "boundedinput.h"
#include "postonce.h"
#include "serverreply.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QTimer>
#include <QPointer>
#include <QScreen>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

namespace {

MainWindow::WorkWindowFactory &workWindowFactory()
{
    static MainWindow::WorkWindowFactory factory;
    return factory;
}

qint64 &shellReplyCap()
{
    static qint64 cap = MainWindow::defaultMaxReplyBytes;
    return cap;
}

qint64 &shellDocumentCap()
{
    static qint64 cap = MainWindow::defaultMaxDocumentBytes;
    return cap;
}

qint64 &shellImagePixels()
{
    static qint64 cap = MainWindow::defaultMaxImagePixels;
    return cap;
}

bool &shellRelays()
{
    static bool relayed = true;
    return relayed;
}

QString contentType(const QNetworkReply *reply)
{
    return reply->header(QNetworkRequest::ContentTypeHeader).toString().section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

// A type the web engine does not go by: it tells what the content is from
// its first bytes (and the address's extension), as when no type is stated.
bool sniffedByTheEngine(const QString &type)
{
    return type.isEmpty() || type == QLatin1String("unknown/unknown") || type == QLatin1String("application/unknown")
           || type == QLatin1String("*/*");
}

// Whether the web engine would parse the reply's content and lay it out
// (markup, text, scripts, style sheets; content whose type it sniffs and
// shows as well), rather than show a picture or hand it over as a file.
bool parsedByTheEngine(const QNetworkReply *reply)
{
    if (reply->rawHeader("Content-Disposition").trimmed().toLower().startsWith("attachment"))
        return false;
    const QString type = contentType(reply);
    // A multipart stream (x-mixed-replace) hands each of its parts to the
    // engine as a document of its own.
    return sniffedByTheEngine(type) || type.startsWith(QLatin1String("text/")) || type.contains(QLatin1String("xml"))
           || type.contains(QLatin1String("script")) || type.contains(QLatin1String("json"))
           || type.startsWith(QLatin1String("multipart/"));
}

// Whether a reply's head, once it has come, tells a document the engine
// parses (a redirect's head tells nothing of what follows it).
bool documentHead(const QNetworkReply *reply)
{
    return !serverreply::endedOnRedirect(reply) && parsedByTheEngine(reply);
}

// Whether the engine may parse the document as XML: what a type names XML,
// an XSL style sheet, what it sniffs (as XML when the body starts so), and
// a multipart stream, whose parts may be any of those.
bool mayBeXml(const QNetworkReply *reply)
{
    const QString type = contentType(reply);
    return sniffedByTheEngine(type) || type.contains(QLatin1String("xml")) || type == QLatin1String("text/xsl")
           || type.startsWith(QLatin1String("multipart/"));
}

// Set on a reply handed over as a download: its own box tells its fate.
const char *const downloadProperty = "kestaDownload";

// What the documents of one page and of all its frames may take in together:
// each is held to the document cap, but a page of many frames would add up
// their parsed forms without end. Counted from nothing when the page's main
// frame starts loading anew.
boundedinput::SharedCap *pageDocumentsCap(const QNetworkRequest &request)
{
    auto *frame = qobject_cast<QWebFrame *>(request.originatingObject());
    QWebPage *page = frame ? frame->page() : nullptr;
    if (!page)
        return nullptr;
    const QString name = QStringLiteral("kestaPageDocuments");
    if (auto *found = page->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return static_cast<boundedinput::SharedCap *>(found);
    auto *cap = new boundedinput::SharedCap(MainWindow::pageDocumentsFactor * shellDocumentCap(), page);
    cap->setObjectName(name);
    QObject::connect(page->mainFrame(), &QWebFrame::loadStarted, cap, &boundedinput::SharedCap::restart);
    return cap;
}

// The shell's manager: its posts each on a connection of their own
// (postonce); besides the caps of every reply (boundedinput), the
// pages, frames and parts of them that the web engine loads are held to the
// document cap once their head tells what they are, and the documents of a
// page together to pageDocumentsFactor times that. The treatment windows'
// requests carry their kind and caps of their own: what they read is no page.
class ShellNetworkManager : public postonce::NetworkManager
{
public:
    using postonce::NetworkManager::NetworkManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        // A page's synchronous request holds the engine until it has ended:
        // carried out apart, held to the bounds while the engine waits.
        if (!request.attribute(QNetworkRequest::User).isValid()
            && request.attribute(QNetworkRequest::SynchronousRequestAttribute).toBool() && shellRelays())
            return takeSynchronously(op, request, outgoingData);
        QNetworkReply *reply = postonce::NetworkManager::createRequest(op, request, outgoingData);
        if (!request.attribute(QNetworkRequest::User).isValid()) {
            // The engine is handed a relay, which the program can end as the
            // engine takes best (below).
            if (shellRelays())
                reply = boundedinput::relay(reply, this);
            VexWebPage::forgetEndedWithoutError(request.url());
            // Before the engine connects to the reply: the check reads the
            // picture's first bytes before the engine takes them.
            boundedinput::capImagePixels(reply, shellImagePixels());
            const qint64 cap = shellDocumentCap();
            const QPointer<boundedinput::SharedCap> pageCap = pageDocumentsCap(request);
            connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap, pageCap] {
                if (!documentHead(reply))
                    return;
                // An XML document the engine has begun to parse and then sees
                // fail leaves it calling into freed memory from a timer a few
                // seconds later, which ends the program: given up, it ends as
                // a server's closed stream does, and its frame is told why
                // in its place. The engine takes for XML not only what a type
                // names XML but an XSL style sheet, a multipart stream's part
                // and whatever it sniffs as XML where the type is none or
                // unknown: every document but one stated as HTML (which it
                // never takes for anything else) ends so. What it may take
                // for XML comes to it whole or not at all: it parses and lays
                // out such a document as it arrives, again and again, and an
                // endless one held the main thread for tens of seconds.
                if (contentType(reply) != QLatin1String("text/html")) {
                    boundedinput::endWithoutError(reply);
                    if (mayBeXml(reply))
                        boundedinput::holdUntilWhole(reply);
                    connect(reply, &QNetworkReply::finished, reply, [reply] {
                        if ((boundedinput::cutForSize(reply) || boundedinput::timedOut(reply))
                            && !reply->property(downloadProperty).toBool())
                            VexWebPage::noteEndedWithoutError(reply);
                    });
                }
                // Its own cap first: a document that passes it is told as
                // such, even when the page's passes with it.
                boundedinput::capReplyBody(reply, cap);
                if (pageCap)
                    boundedinput::shareCap(reply, pageCap);
            });
        }
        return reply;
    }

private:
    QNetworkReply *takeSynchronously(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
    {
        // Its cookies as this manager gives and keeps them for any request.
        QNetworkCookieJar *jar = cookieJar();
        QNetworkRequest asked = request;
        if (jar && loadControl(request, QNetworkRequest::CookieLoadControlAttribute) == QNetworkRequest::Automatic) {
            const QList<QNetworkCookie> cookies = jar->cookiesForUrl(request.url());
            if (!cookies.isEmpty())
                asked.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
        }
        const qint64 replyCap = shellReplyCap(), documentCap = shellDocumentCap(), pixels = shellImagePixels();
        QNetworkReply *reply = synchronousChain->take(
            op, asked, outgoingData,
            [replyCap, documentCap, pixels](QNetworkReply *taken) {
                boundedinput::capImagePixels(taken, pixels);
                boundedinput::capReplyBody(taken, replyCap);
                boundedinput::boundWait(taken);
                connect(taken, &QNetworkReply::metaDataChanged, taken, [taken, documentCap] {
                    if (documentHead(taken))
                        boundedinput::capReplyBody(taken, documentCap);
                });
            },
            this);
        if (jar && loadControl(request, QNetworkRequest::CookieSaveControlAttribute) == QNetworkRequest::Automatic)
            jar->setCookiesFromUrl(reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>(),
                                   reply->url());
        return reply;
    }

    static int loadControl(const QNetworkRequest &request, QNetworkRequest::Attribute attribute)
    {
        return request.attribute(attribute, QNetworkRequest::Automatic).toInt();
    }

    // The engine follows a synchronous request's redirects itself, each hop
    // a request of its own: the chain holds them all to one wait.
    boundedinput::SynchronousChain *synchronousChain = new boundedinput::SynchronousChain(this);
};

QRect placedOnScreen(int less)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    return QRect(50, 50, area.width() - less, area.height() - less);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    maproot = appsettings::text("maproot");

    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // Plug-ins would run native code that a page downloads: kept off.
    QWebSettings::globalSettings()->setAttribute(QWebSettings::PluginsEnabled, false);

    systemChecked = false;

    webpage = new VexWebPage(this);
    webpage->setForwardUnsupportedContent(true);
    QWebSettings::clearMemoryCaches();

    cookieJar = new QNetworkCookieJar(this);
    manager = new ShellNetworkManager(this);
    // The probe, the pages and the windows' requests all go through it: a
    // server that never answers ends each of them after the bound (the probe
    // then like an unreachable server).
    boundedinput::boundWait(manager);
    // A page, frame or file streamed without end would otherwise fill the
    // memory until the program dies.
    boundedinput::capReplyBodies(manager, shellReplyCap());
    connect(manager, &QNetworkAccessManager::finished, this, &MainWindow::systemCheck);
    connect(manager, &QNetworkAccessManager::finished, this, &MainWindow::replyEnded);
    connect(manager, &QNetworkAccessManager::sslErrors, this, &MainWindow::handleSslErrors);

    probe = manager->get(QNetworkRequest(QUrl(maproot)));
    manager->setCookieJar(cookieJar);

    ui->webView->setContextMenuPolicy(Qt::NoContextMenu);
    ui->webView->setPage(webpage);
    webpage->setNetworkAccessManager(manager);
    webpage->loadFromProgram(QUrl(maproot));

    connect(webpage, &VexWebPage::createLaunchviewer, this, &MainWindow::openLaunchviewer_SLOT);
    connect(webpage, &VexWebPage::createVEXviewer, this, &MainWindow::openVEXviewer_SLOT);
    connect(webpage, &VexWebPage::createSynchWindow, this, &MainWindow::openSynchWindow_SLOT);
    connect(webpage, &VexWebPage::createGenWebViewer, this, &MainWindow::openGenWebView);
    connect(webpage, &QWebPage::unsupportedContent, this, &MainWindow::unsupportedContent);
}

MainWindow::~MainWindow()
{
    // The page aborts its requests as it goes, after this part of the window
    // is gone, and the manager and the replies report each as finished:
    // nothing of theirs may reach this window any more.
    disconnect(manager, nullptr, this, nullptr);
    for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>())
        disconnect(reply, nullptr, this, nullptr);
    disconnect(webpage, nullptr, this, nullptr);
    delete ui;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A question or notice of this close runs a loop of its own: a close
    // that comes in it belongs to the one under way, which decides.
    if (answering) {
        event->ignore();
        return;
    }
    // Asked before the shell hides: hidden first, it left no window of the
    // program's own shown, and Qt's quit asked the treatment windows again
    // each time a question of theirs closed, so that Cancel never held.
    closeWhenAnswered = false;
    awaited.clear();
    QScopedValueRollback<bool> asking(answering, true);

    // Every treatment window, also one of a work window the shell opened,
    // is asked before any window closes: a Cancel then keeps every window
    // as it was, the ones with nothing to ask too.
    QList<QPointer<ImageViewerWindow>> asked;
    QList<ImageViewerWindow::CloseAnswer> answers;
    for (ImageViewerWindow *viewer : findChildren<ImageViewerWindow *>())
        asked << viewer;
    for (const QPointer<ImageViewerWindow> &viewer : qAsConst(asked)) {
        // A question before may have closed it (a notice of its own).
        const ImageViewerWindow::CloseAnswer answer = viewer && viewer->isVisible()
                                                          ? viewer->askToClose()
                                                          : ImageViewerWindow::CloseAnswer::Nothing;
        if (answer == ImageViewerWindow::CloseAnswer::Keep) {
            event->ignore();
            return;
        }
        answers << answer;
    }

    // None was kept: the shell closes once the last window closing on its
    // answer has gone, also when it goes while the answers are still being
    // carried out (an offline save's notice runs a loop, in which another
    // window's answer can come and close that window).
    closeWhenAnswered = true;
    for (int i = 0; i < asked.size(); ++i) {
        // One with nothing to ask closes with the other windows below:
        // while an answer is awaited it stays as it was.
        const QPointer<ImageViewerWindow> &viewer = asked.at(i);
        if (answers.at(i) == ImageViewerWindow::CloseAnswer::Nothing || !viewer || !viewer->isVisible()
            || viewer->closeAsAnswered(answers.at(i)))
            continue;
        if (!viewer->closingOnAnswer()) {
            // Kept (a save that could not be sent): the close ends here, and
            // the windows not yet closed stay as they were.
            closeWhenAnswered = false;
            event->ignore();
            return;
        }
        awaited << viewer;
        connect(viewer, &QObject::destroyed, this, &MainWindow::answeredWindowGone, Qt::UniqueConnection);
    }
    if (answerAwaited()) {
        // The other windows stay until the answer; the shell then closes
        // them as at any close.
        event->ignore();
        return;
    }
    closeWhenAnswered = false;

    QList<QPointer<QWidget>> opened;
    for (QWidget *window : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        opened << window;
    for (const QPointer<QWidget> &window : qAsConst(opened)) {
        if (!window || !window->isWindow() || !window->isVisible() || window->close())
            continue;
        // Kept: something new to ask came up since (burns fired while a
        // question stood); the shell stays, nothing more is asked.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool MainWindow::answerAwaited() const
{
    // Closed is gone: its deletion may still wait for the event loop.
    for (const QPointer<ImageViewerWindow> &viewer : awaited)
        if (viewer && viewer->isVisible())
            return true;
    return false;
}

void MainWindow::answeredWindowGone()
{
    // From the event loop: the window is still being taken apart here. While
    // the close still carries out answers, its own end decides.
    QTimer::singleShot(0, this, [this] {
        if (!closeWhenAnswered || answering || answerAwaited())
            return;
        // The windows opened since are asked as at any close.
        close();
    });
}

QWebView *MainWindow::webView() const
{
    return ui->webView;
}

void MainWindow::setMaxReplyBytes(qint64 bytes)
{
    shellReplyCap() = bytes > 0 ? bytes : defaultMaxReplyBytes;
}

void MainWindow::setMaxDocumentBytes(qint64 bytes)
{
    shellDocumentCap() = bytes > 0 ? bytes : defaultMaxDocumentBytes;
}

void MainWindow::setMaxImagePixels(qint64 pixels)
{
    shellImagePixels() = pixels > 0 ? pixels : defaultMaxImagePixels;
}

void MainWindow::setRelayedReplies(bool relayed)
{
    shellRelays() = relayed;
}

void MainWindow::setWorkWindowFactory(WorkWindowFactory factory)
{
    workWindowFactory() = std::move(factory);
}

ImageViewerWindow *MainWindow::viewerWindow(const QString &key) const
{
    if (key == QLatin1String("1"))
        return viewer1;
    if (key == QLatin1String("2"))
        return viewer2;
    if (key == QLatin1String("22"))
        return viewer22;
    return nullptr;
}

GeneralWebDialog *MainWindow::generalWindow(const QString &key) const
{
    if (key == QLatin1String("1"))
        return general1;
    if (key == QLatin1String("2"))
        return general2;
    if (key == QLatin1String("3"))
        return general3;
    if (key == QLatin1String("4"))
        return general4;
    return nullptr;
}

QPointer<GeneralWebDialog> *MainWindow::generalSlot(const QString &key)
{
    if (key == QLatin1String("1"))
        return &general1;
    if (key == QLatin1String("2"))
        return &general2;
    if (key == QLatin1String("3"))
        return &general3;
    if (key == QLatin1String("4"))
        return &general4;
    return nullptr;
}

void MainWindow::openVEXviewer_SLOT(QString paramlist)
{
    const QStringList fields = paramlist.split(QLatin1Char('_'));
    // The window key is the sixth field; a shorter paramlist names no window.
    if (fields.size() < 6) {
        qDebug() << "paramlist without a window key ignored:" << paramlist;
        return;
    }
    const QString key = fields.at(5);
    if (key == QLatin1String("1"))
        openViewer(viewer1, key, paramlist, true);
    else if (key == QLatin1String("2"))
        openViewer(viewer2, key, paramlist, false);
    else if (key == QLatin1String("22"))
        openViewer(viewer22, key, paramlist, false);
}

void MainWindow::openViewer(QPointer<ImageViewerWindow> &slot, const QString &key, const QString &paramlist,
                            bool pageLinks)
{
    // The window open under this key goes first; when it stays (unsaved
    // burns kept, or its save still on its way) the new one is not opened.
    if (slot) {
        if (!slot->close())
            return;
        slot = nullptr;
    }
    auto *window = new ImageViewerWindow(this);
    slot = window;
    window->setWinNum(key);
    window->addViewToMainStage(paramlist);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setNetworkManager(manager);
    window->setGeometry(placedOnScreen(100));
    window->showNormal();
    window->openOnlineImage(paramlist);
    // The opening can refuse the image and close the window at once.
    if (!slot)
        return;
    connect(window, &ImageViewerWindow::notifyClosed, this, &MainWindow::userClosedWindow);
    if (pageLinks) {
        connect(window, &ImageViewerWindow::loadUserPage, this, &MainWindow::loadUserPage);
        connect(window, &ImageViewerWindow::reloadUserPage, this, &MainWindow::reloadUserPage);
    }
}

void MainWindow::openLaunchviewer_SLOT(QString)
{
    if (!workWindowFactory()) {
        qDebug() << "no work window to open in this build";
        return;
    }
    QWidget *window = workWindowFactory()(this);
    if (!window)
        return;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlags(window->windowFlags() | Qt::Window);
    window->setGeometry(placedOnScreen(150));
    window->showNormal();
}

void MainWindow::openSynchWindow_SLOT(QString)
{
    auto *window = new SynchWindow(this);
    window->setWindowFlags(window->windowFlags() | Qt::Window);
    window->showNormal();
}

void MainWindow::systemCheck(QNetworkReply *reply)
{
    if (systemChecked)
        return;
    systemChecked = true;
    // A reply given up can end without an error (boundedinput::endWithoutError).
    if (reply->error() == QNetworkReply::NoError && !boundedinput::cutForSize(reply) && !boundedinput::timedOut(reply)
        && !boundedinput::imageRefused(reply).isValid())
        return;
    closing = true;
    if (boundedinput::cutForSize(reply)) {
        // The server answered: what it sent was no page the program shows.
        const QString language = appsettings::text("displaylanguage");
        QMessageBox box(
            QMessageBox::Warning,
            appsettings::bilingual(language, QStringLiteral("Page not loaded"), QStringLiteral("页面未加载")),
            appsettings::bilingual(language,
                                   QStringLiteral("The server sent more than %1 MB for its start page %2, more than "
                                                  "the program takes in for one page, so it cannot be shown. Please "
                                                  "try again and, if the problem persists, please inform your system "
                                                  "administrator. The system will now close. Error code is KESTA "
                                                  "1001.3.1"),
                                   QStringLiteral("服务器为起始页面%2发送的数据超过%1 MB，超出程序为一个页面接收的上限，"
                                                  "无法显示。请重试；如果问题持续出现，请通知系统管理员。系统将关闭。"
                                                  "错误代码：KESTA 1001.3.1"))
                .arg(boundedinput::megabytes(boundedinput::sizeCut(reply)))
                .arg(boundedinput::shownText(reply->url().toDisplayString(), 300)),
            QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } else {
        QMessageBox::question(this, QStringLiteral("Network error"),
                              QStringLiteral("The system is having difficulty accessing the internet. Please try again "
                                             "and, if the problem persists, please inform your system administrator. "
                                             "The system will now close. Error code is KESTA 1001.3.1"),
                              QMessageBox::Ok);
    }
    QCoreApplication::quit();
}

void MainWindow::replyEnded(QNetworkReply *reply)
{
    // The probe's failure ends the program (systemCheck); the treatment
    // windows' requests (they carry their kind) and downloads say so in
    // their own boxes.
    const QSize picture = boundedinput::imageRefused(reply);
    if ((!boundedinput::cutForSize(reply) && !picture.isValid()) || reply == probe
        || reply->request().attribute(QNetworkRequest::User).isValid() || reply->property(downloadProperty).toBool())
        return;
    // One box at a time: a page whose many parts are cut says it once.
    if (tooLargeShown || closing)
        return;
    tooLargeShown = true;
    const QString language = appsettings::text("displaylanguage");
    const QString address = boundedinput::shownText(reply->url().toDisplayString(), 300);
    const QString text =
        picture.isValid()
            ? appsettings::bilingual(language,
                                     QStringLiteral("The server sent a picture of %1 x %2 pixels for %3, more than "
                                                    "the program shows, so its loading was stopped."),
                                     QStringLiteral("服务器为%3发送的图片为%1 x %2像素，超出程序显示的上限，"
                                                    "已停止加载。"))
                  .arg(picture.width())
                  .arg(picture.height())
                  .arg(address)
        : boundedinput::cutForShare(reply)
            ? appsettings::bilingual(language,
                                     QStringLiteral("The server sent more than %1 MB for the page and its frames "
                                                    "together, more than the program takes in for one page, so the "
                                                    "loading of %2 was stopped."),
                                     QStringLiteral("服务器为页面及其框架共发送的数据超过%1 MB，超出程序为一个页面"
                                                    "接收的上限，已停止加载%2。"))
                  .arg(boundedinput::megabytes(boundedinput::sizeCut(reply)))
                  .arg(address)
            : appsettings::bilingual(language,
                                     QStringLiteral("The server sent more than %1 MB for %2, more than the program "
                                                    "takes in for one page or file, so its loading was stopped."),
                                     QStringLiteral("服务器为%2发送的数据超过%1 MB，超出程序为一个页面或文件"
                                                    "接收的上限，已停止加载。"))
                  .arg(boundedinput::megabytes(boundedinput::sizeCut(reply)))
                  .arg(address);
    QMessageBox box(QMessageBox::Warning,
                    appsettings::bilingual(language, QStringLiteral("Page not loaded"), QStringLiteral("页面未加载")),
                    text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    tooLargeShown = false;
}

void MainWindow::handleSslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    qDebug() << "handleSslErrors: ";
    for (const QSslError &error : errors)
        QMessageBox::question(this, QStringLiteral("Certficate error"), error.errorString(), QMessageBox::Ok);
}

void MainWindow::userClosedWindow(QString winnum)
{
    QPointer<ImageViewerWindow> *slot = nullptr;
    if (winnum == QLatin1String("1"))
        slot = &viewer1;
    else if (winnum == QLatin1String("2"))
        slot = &viewer2;
    else if (winnum == QLatin1String("22"))
        slot = &viewer22;
    if (!slot || !*slot)
        return;
    disconnect(slot->data(), &ImageViewerWindow::notifyClosed, this, &MainWindow::userClosedWindow);
    *slot = nullptr;
}

void MainWindow::loadUserPage(QUrl url)
{
    webpage->loadFromProgram(url);
}

void MainWindow::reloadUserPage()
{
    webpage->triggerAction(QWebPage::Reload);
}

void MainWindow::userClosedGenWindow(QString winnum)
{
    QPointer<GeneralWebDialog> *slot = generalSlot(winnum);
    if (!slot || !*slot)
        return;
    GeneralWebDialog *window = *slot;
    disconnect(window, &GeneralWebDialog::openVEXviewer_SLOTGenWeb, this, nullptr);
    disconnect(window, &GeneralWebDialog::notifyGenClosed, this, nullptr);
    disconnect(window, &GeneralWebDialog::openGenWebViewGenWeb, this, nullptr);
    disconnect(window, &GeneralWebDialog::unsupportedContentGenWeb, this, nullptr);
    *slot = nullptr;
}

void MainWindow::openGenWebView(QUrl urlRef, QString newWinNum)
{
    QPointer<GeneralWebDialog> *slot = generalSlot(newWinNum);
    if (!slot)
        return;
    if (!*slot) {
        auto *window = new GeneralWebDialog(this);
        *slot = window;
        window->setwebpage(manager);
        window->setWinNum(newWinNum);
        connect(window, &GeneralWebDialog::openVEXviewer_SLOTGenWeb, this, &MainWindow::openVEXviewer_SLOT);
        if (newWinNum == QLatin1String("2"))
            connect(window, &GeneralWebDialog::openGenWebViewGenWeb, this, &MainWindow::openGenWebViewFromChild);
        else
            connect(window, &GeneralWebDialog::openGenWebViewGenWeb, this, &MainWindow::openGenWebView);
        connect(window, &GeneralWebDialog::unsupportedContentGenWeb, this, &MainWindow::unsupportedContent);
    }
    GeneralWebDialog *window = *slot;
    window->show();
    window->raise();
    // Loaded from the event loop: the request may come from this window's own
    // page while it is still deciding on a navigation.
    QMetaObject::invokeMethod(
        window, [window, urlRef] { window->loadpage(urlRef); }, Qt::QueuedConnection);
}

void MainWindow::openGenWebViewFromChild(QUrl, QString) {}

void MainWindow::unsupportedContent(QNetworkReply *reply)
{
    if (!reply)
        return;
    reply->setProperty(downloadProperty, true);
    boundedinput::takenAsFile(reply);
    const QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Save as . . ."),
                                                          QStringLiteral("./TIRNAXReport.xls"),
                                                          QStringLiteral("XLS files (*.xls)"));
    if (fileName.isEmpty()) {
        reply->abort();
        reply->deleteLater();
        return;
    }
    // The reply is handed over while its body may still be arriving: the
    // file is written once the whole of it is there.
    if (reply->isFinished())
        saveDownload(reply, fileName);
    else
        connect(reply, &QNetworkReply::finished, this, [this, reply, fileName] { saveDownload(reply, fileName); });
}

void MainWindow::saveDownload(QNetworkReply *reply, const QString &fileName)
{
    reply->deleteLater();
    const QString language = appsettings::text("displaylanguage");
    // The error text carries the server's reason phrase: shown as plain text.
    auto notSaved = [this, &language](const QString &text) {
        QMessageBox box(QMessageBox::Warning,
                        appsettings::bilingual(language, QStringLiteral("File not saved"), QStringLiteral("文件未保存")),
                        boundedinput::shownText(text), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    if (boundedinput::cutForSize(reply)) {
        notSaved(appsettings::bilingual(language,
                                        QStringLiteral("The file could not be downloaded: the server sent more than "
                                                       "%1 MB."),
                                        QStringLiteral("无法下载文件：服务器发送的数据超过%1 MB。"))
                     .arg(boundedinput::megabytes(boundedinput::sizeCut(reply))));
        return;
    }
    if (boundedinput::timedOut(reply)) {
        // Given up after the server stopped sending: not the user's cancel.
        notSaved(appsettings::bilingual(language, QStringLiteral("The file could not be downloaded: the server %1."),
                                        QStringLiteral("无法下载文件：服务器%1。"))
                     .arg(boundedinput::timedOutText(reply, language)));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        notSaved(appsettings::bilingual(language, QStringLiteral("The file could not be downloaded: %1"),
                                        QStringLiteral("无法下载文件：%1"))
                     .arg(reply->errorString()));
        return;
    }
    const QByteArray bytes = reply->readAll();
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        notSaved(appsettings::bilingual(language, QStringLiteral("The file could not be written to %1: %2"),
                                        QStringLiteral("无法将文件写入%1：%2"))
                     .arg(fileName, file.errorString()));
        return;
    }
    QMessageBox::question(this, QStringLiteral("File Saved"), QStringLiteral("File has been downloaded"),
                          QMessageBox::Ok);
}

void MainWindow::on_actionAbout_QT_triggered()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("About QT"),
                    QStringLiteral("This application uses QT version 5.4 (running on Qt %1).<br><br>"
                                   "Qt is a C++ toolkit for cross-platform application development. Qt provides "
                                   "single-source portability across all major desktop operating systems, as well "
                                   "as embedded and mobile platforms.<br><br>"
                                   "Qt is available under multiple licensing options designed to accommodate the "
                                   "needs of various users: commercial licences, and the GNU LGPL version 3 and "
                                   "GNU GPL version 2.0 or later for open-source applications.<br><br>"
                                   "See <a href=\"https://www.qt.io/licensing/\">qt.io/licensing</a> for an overview "
                                   "of Qt licensing.")
                        .arg(QLatin1String(qVersion())),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::RichText);
    box.exec();
}
