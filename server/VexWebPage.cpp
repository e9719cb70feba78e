#include "VexWebPage.h"

#include "appsettings.h"

#include <QDebug>
#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>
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
    const QString reason =
        givenUp ? appsettings::bilingual(appsettings::text("displaylanguage"),
                                         QStringLiteral("The server did not send this page in full: it stopped "
                                                        "answering, or sent more than the program takes in for one "
                                                        "page. Please try again later."),
                                         QStringLiteral("服务器未完整发送此页面：服务器停止响应，或发送的数据超出程序为"
                                                        "一个页面接收的上限。请稍后重试。"))
                : error->errorString;
    page->content = QStringLiteral("<html><head><title>%1</title></head><body><h3>%1</h3><p>%2</p></body></html>")
                        .arg(QStringLiteral("Failed to load %1").arg(error->url.toDisplayString().toHtmlEscaped()),
                             reason.toHtmlEscaped())
                        .toUtf8();
    return true;
}
