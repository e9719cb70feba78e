#include "VexWebPage.h"

#include "appsettings.h"
#include "boundedinput.h"

#include <QDebug>
#include <QDesktopServices>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebSecurityOrigin>

namespace {

VexWebPage::UrlHandler &urlHandler()
{
    static VexWebPage::UrlHandler handler;
    return handler;
}

int portOrDefault(const QString &scheme, int port)
{
    if (port > 0)
        return port;
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

// Schemes the desktop may be handed; anything else (file:, smb: and the like)
// would let a page open local or network files outside the browser.
bool desktopMayOpen(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

} // namespace

VexWebPage::VexWebPage(QObject *parent)
    : QWebPage(parent), trustedRoot(QUrl(appsettings::text("maproot")))
{
    watchFrame(mainFrame());
    connect(this, &QWebPage::frameCreated, this, &VexWebPage::watchFrame);
}

void VexWebPage::setUrlHandler(UrlHandler handler)
{
    urlHandler() = std::move(handler);
}

QString VexWebPage::fixedUserAgent()
{
    return QStringLiteral("Mozilla/5.0 (NO PLATFORM) AppleWebKit/535.2 (KHTML, like Gecko) Chrome/15.0.874.121 "
                          "BrovaneVexBrowser/1.0");
}

QString VexWebPage::userAgentForUrl(const QUrl &) const
{
    return fixedUserAgent();
}

void VexWebPage::loadFromProgram(const QUrl &url)
{
    programUrl = url;
    mainFrame()->load(url);
}

bool VexWebPage::isTrustedOrigin(const QString &scheme, const QString &host, int port) const
{
    if (!trustedRoot.isValid() || trustedRoot.host().isEmpty())
        return false;
    const QString lowerScheme = scheme.toLower();
    const QString rootScheme = trustedRoot.scheme().toLower();
    return lowerScheme == rootScheme && host.compare(trustedRoot.host(), Qt::CaseInsensitive) == 0
           && portOrDefault(lowerScheme, port) == portOrDefault(rootScheme, trustedRoot.port());
}

bool VexWebPage::fromTrustedOrigin(QWebFrame *frame) const
{
    if (!frame)
        return false;
    // The frame's security origin: an about:blank or script-written frame
    // carries the origin of the page that made it.
    const QWebSecurityOrigin origin = frame->securityOrigin();
    return isTrustedOrigin(origin.scheme(), origin.host(), origin.port());
}

bool VexWebPage::askedByTrustedOrigin(const QNetworkRequest &request) const
{
    // The engine does not name the frame that asks for a navigation, but it
    // sends that frame's address as the referrer: a link clicked or a script
    // run in a frame of another origin carries that origin here, even when
    // it navigates a frame of the server. No referrer, no program window.
    const QUrl referrer(QString::fromUtf8(request.rawHeader("Referer")), QUrl::StrictMode);
    return referrer.isValid() && isTrustedOrigin(referrer.scheme(), referrer.host(), referrer.port());
}

bool VexWebPage::acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type)
{
    const QUrl url = request.url();
    if (!programUrl.isEmpty() && url == programUrl) {
        programUrl.clear();
        return true;
    }

    const QUrlQuery query(url);
    const QString lower = url.toString(QUrl::PrettyDecoded).toLower();
    if (lower.startsWith(QLatin1String("mailto:")) || lower.endsWith(QLatin1String(".pdf"))
        || lower.endsWith(QLatin1String(".doc")) || lower.endsWith(QLatin1String(".docx"))) {
        qDebug() << "NEED TO HANDLE THIS EXTERNALLY CANCEL NAVIGATION";
        if (!desktopMayOpen(url)) {
            qDebug() << "not handed to the desktop, scheme" << url.scheme();
            return false;
        }
        if (urlHandler())
            urlHandler()(url);
        else
            QDesktopServices::openUrl(url);
        return false;
    }

    static const char *const items[] = {"synchwin", "Launch", "paramlist", "newwin"};
    const char *item = nullptr;
    for (const char *name : items) {
        if (query.hasQueryItem(QLatin1String(name))) {
            item = name;
            break;
        }
    }
    if (item && fromTrustedOrigin(frame) && askedByTrustedOrigin(request)) {
        const QString value = query.queryItemValue(QLatin1String(item), QUrl::PrettyDecoded);
        const QLatin1String name(item);
        if (name == QLatin1String("synchwin")) {
            emit createSynchWindow(value);
            return false;
        }
        if (name == QLatin1String("Launch")) {
            emit createLaunchviewer(value);
            return false;
        }
        if (name == QLatin1String("paramlist")) {
            emit createVEXviewer(value);
            return false;
        }
        emit createGenWebViewer(url, value);
        return acceptNewWindowLinks;
    }
    if (item)
        qDebug() << "a link of another origin asked for a program window: followed as an ordinary link";

    // A page asking for a window of its own: there is none to give it.
    if (!frame)
        return false;
    if (type == NavigationTypeLinkClicked && frame->parentFrame())
        frame->setUrl(url);
    return true;
}

const QNetworkReply *VexWebPage::failedReply(const QUrl &url) const
{
    QNetworkAccessManager *manager = networkAccessManager();
    if (!manager)
        return nullptr;
    // The engine lets the reply go only after its error page is made; the
    // latest of that address that failed is the one.
    const QList<QNetworkReply *> replies = manager->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = replies.size() - 1; i >= 0; --i) {
        const QNetworkReply *reply = replies.at(i);
        if (reply->isFinished() && reply->error() != QNetworkReply::NoError && reply->url() == url)
            return reply;
    }
    return nullptr;
}

bool VexWebPage::supportsExtension(Extension extension) const
{
    return extension == ErrorPageExtension || QWebPage::supportsExtension(extension);
}

bool VexWebPage::extension(Extension extension, const ExtensionOption *option, ExtensionReturn *output)
{
    if (extension != ErrorPageExtension)
        return QWebPage::extension(extension, option, output);
    const auto *error = static_cast<const ErrorPageExtensionOption *>(option);
    auto *page = static_cast<ErrorPageExtensionReturn *>(output);
    // 102: the load became a download (or a document for the desktop).
    if (error->domain == WebKit && error->error == 102)
        return false;
    page->contentType = QStringLiteral("text/html");
    page->encoding = QStringLiteral("utf-8");
    // Cancelled by the network layer, or failed after a success status: the
    // page was given up while it arrived (the engine's own cancels show no
    // page). Qt's own wording ("Operation canceled", "OK") would say nothing.
    const bool givenUp = (error->domain == QtNetwork && error->error == QNetworkReply::OperationCanceledError)
                         || (error->domain == Http && error->error >= 200 && error->error < 300);
    const QString reason = givenUp ? givenUpReason(failedReply(error->url)) : error->errorString;
    page->content = errorPage(error->url, reason);
    return true;
}

QString VexWebPage::givenUpReason(const QNetworkReply *reply)
{
    const QString language = appsettings::text("displaylanguage");
    if (reply && boundedinput::cutForShare(reply))
        return appsettings::bilingual(language,
                                      QStringLiteral("The server sent more than %1 MB for this page and its frames "
                                                     "together, more than the program takes in for one page, so its "
                                                     "loading was stopped."),
                                      QStringLiteral("服务器为此页面及其框架共发送的数据超过%1 MB，超出程序为一个页面"
                                                     "接收的上限，已停止加载。"))
            .arg(boundedinput::megabytes(boundedinput::sizeCut(reply)));
    if (reply && boundedinput::cutForSize(reply))
        return appsettings::bilingual(language,
                                      QStringLiteral("The server sent more than %1 MB for it, more than the program "
                                                     "takes in for one page, so its loading was stopped."),
                                      QStringLiteral("服务器为此页面发送的数据超过%1 MB，超出程序为一个页面"
                                                     "接收的上限，已停止加载。"))
            .arg(boundedinput::megabytes(boundedinput::sizeCut(reply)));
    const QSize picture = reply ? boundedinput::imageRefused(reply) : QSize();
    if (picture.isValid())
        return appsettings::bilingual(language,
                                      QStringLiteral("The server sent a picture of %1 x %2 pixels for it, more than "
                                                     "the program shows, so its loading was stopped."),
                                      QStringLiteral("服务器为此页面发送的图片为%1 x %2像素，超出程序显示的上限，"
                                                     "已停止加载。"))
            .arg(picture.width())
            .arg(picture.height());
    if (reply && (boundedinput::timedOut(reply) || boundedinput::tooSlow(reply)))
        return appsettings::bilingual(language,
                                      QStringLiteral("The server %1, so it was given up. Please try again later."),
                                      QStringLiteral("服务器%1，已放弃加载。请稍后重试。"))
            .arg(boundedinput::timedOutText(reply, language));
    return appsettings::bilingual(language,
                                  QStringLiteral("The server did not send this page in full: it stopped answering, or "
                                                 "sent more than the program takes in for one page. Please try again "
                                                 "later."),
                                  QStringLiteral("服务器未完整发送此页面：服务器停止响应，或发送的数据超出"
                                                 "程序为一个页面接收的上限。请稍后重试。"));
}

QByteArray VexWebPage::errorPage(const QUrl &url, const QString &reason)
{
    const QString language = appsettings::text("displaylanguage");
    // The why first, in a small type: a frame a few lines high shows it
    // before the address, which may be long. No font family is named: the
    // engine would search the system's fonts for it, which takes seconds.
    return QStringLiteral("<html><head><title>%1</title></head>"
                          "<body style=\"margin:6px;font-size:13px\">"
                          "<p style=\"margin:0 0 4px 0\"><b>%2</b>%3</p><p style=\"margin:0;color:#555\">%4</p>"
                          "</body></html>")
        .arg(QStringLiteral("Failed to load %1").arg(url.toDisplayString().toHtmlEscaped()),
             appsettings::bilingual(language, QStringLiteral("Page not loaded. "), QStringLiteral("页面未加载。")),
             reason.toHtmlEscaped(), url.toDisplayString().toHtmlEscaped())
        .toUtf8();
}

void VexWebPage::watchFrame(QWebFrame *frame)
{
    const QPointer<QWebFrame> guard(frame);
    connect(frame, &QWebFrame::loadFinished, this, [this, guard] {
        // Replaced from the event loop, once the engine is done with the load.
        QMetaObject::invokeMethod(this, [this, guard] { showWhyEndedWithoutError(guard); }, Qt::QueuedConnection);
    });
}

namespace {

// Documents given up that ended without an error, by address: why, as
// their frames are to say it.
QHash<QUrl, QString> &endedWithoutError()
{
    static QHash<QUrl, QString> ended;
    return ended;
}

} // namespace

void VexWebPage::noteEndedWithoutError(const QNetworkReply *reply)
{
    endedWithoutError().insert(reply->url(), givenUpReason(reply));
}

void VexWebPage::forgetEndedWithoutError(const QUrl &url)
{
    endedWithoutError().remove(url);
}

void VexWebPage::showWhyEndedWithoutError(QWebFrame *frame)
{
    // Such a document shows what arrived, or the engine's own parse error:
    // it is replaced by the page that says why, as a failed load's is.
    if (!frame)
        return;
    const QUrl url = frame->requestedUrl();
    const auto it = endedWithoutError().find(url);
    if (it == endedWithoutError().end())
        return;
    const QString reason = it.value();
    endedWithoutError().erase(it);
    frame->setContent(errorPage(url, reason), QStringLiteral("text/html;charset=utf-8"), url);
}
