#pragma once

#include <QUrl>
#include <QWebPage>

#include <functional>

class QNetworkReply;
class QNetworkRequest;
class QWebFrame;

// The web page behind every web view of the online shell. Links of the
// server's pages that carry the program's query items ("synchwin", "Launch",
// "paramlist", "newwin") become requests for the program's own windows,
// announced by signal; documents (mail, PDF, Word) go to the desktop.
//
// Only pages of the server's own origin (scheme, host and port of maproot)
// may open program windows, and only when the page that asks (whose link or
// script it is) is of that origin as well: otherwise such a link is an
// ordinary link, so a foreign page or frame cannot open a treatment window,
// not even by navigating a frame of the server.
class VexWebPage : public QWebPage
{
    Q_OBJECT

public:
    explicit VexWebPage(QObject *parent = nullptr);

    // Whether a "newwin" link is also followed in this page's own view: the
    // general web windows say yes, the main window no.
    bool acceptNewWindowLinks = false;

    // Hands an address to the desktop; returns whether it was taken. Tests
    // replace it; an empty handler restores the desktop's.
    using UrlHandler = std::function<bool(const QUrl &)>;
    static void setUrlHandler(UrlHandler handler);

    // The origin whose pages may open program windows; maproot by default.
    void setTrustedRoot(const QUrl &root) { trustedRoot = root; }
    QUrl trustedRootUrl() const { return trustedRoot; }

    // Loads an address the program itself chose (not a page's link): it is
    // followed as it stands, its query items open nothing.
    void loadFromProgram(const QUrl &url);

    // A page or frame given up while it arrived that ended without an error
    // (boundedinput::endWithoutError): the frame that shows it is to say why
    // in its place once the engine is done with it.
    static void noteEndedWithoutError(const QNetworkReply *reply);
    // A new request for that address: what was noted of an earlier one (a
    // script or style sheet, which no frame shows) no longer holds.
    static void forgetEndedWithoutError(const QUrl &url);

    static QString fixedUserAgent();
    // The browser identification of every request of the page.
    QString userAgentForUrl(const QUrl &url) const override;

signals:
    void createVEXviewer(QString paramlist);
    void createLaunchviewer(QString paramlist);
    void createSynchWindow(QString paramlist);
    void createGenWebViewer(QUrl urlRef, QString newWinNum);

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type) override;
    // Error pages: a load the page handed elsewhere (a download) leaves the
    // page as it was; any other failed load shows what failed.
    bool supportsExtension(Extension extension) const override;
    bool extension(Extension extension, const ExtensionOption *option, ExtensionReturn *output) override;

private:
    bool isTrustedOrigin(const QString &scheme, const QString &host, int port) const;
    // The page shown in the frame that is to load is of the trusted origin.
    bool fromTrustedOrigin(QWebFrame *frame) const;
    // The page that asked for the navigation (its link or its script) is.
    bool askedByTrustedOrigin(const QNetworkRequest &request) const;
    // The reply of a load of that address that failed, while the manager
    // still holds it (null when it does not).
    const QNetworkReply *failedReply(const QUrl &url) const;
    // Why a page or frame was given up while it arrived, in the display
    // language (reply null: not known), and the page that says so.
    static QString givenUpReason(const QNetworkReply *reply);
    static QByteArray errorPage(const QUrl &url, const QString &reason);
    void watchFrame(QWebFrame *frame);
    void showWhyEndedWithoutError(QWebFrame *frame);

    QUrl trustedRoot;
    QUrl programUrl;
};
