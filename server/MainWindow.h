#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <functional>

class GeneralWebDialog;
class ImageViewerWindow;
class QNetworkAccessManager;
class QNetworkCookieJar;
class QNetworkReply;
class QWebView;
class VexWebPage;

namespace Ui {
class MainWindow;
}

// The online web shell: a browser window on the server's web application
// (start page maproot) whose pages open the program's own windows through
// their links: treatment windows on an online image, work windows, the
// synchronisation window and up to four general web windows. Every request
// of the shell and of the windows it opens goes through one manager, so they
// share one set of cookies (the server's session).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    QNetworkAccessManager *networkManager() const { return manager; }
    VexWebPage *page() const { return webpage; }
    QWebView *webView() const;
    // The treatment window held under "1", "2" or "22" (null when none).
    ImageViewerWindow *viewerWindow(const QString &key) const;
    // The general web window held under "1" to "4" (null when none).
    GeneralWebDialog *generalWindow(const QString &key) const;

    // Makes the work window a "Launch" link opens (the treatment work window
    // with its plan page). Without one such links open nothing.
    using WorkWindowFactory = std::function<QWidget *(QWidget *parent)>;
    static void setWorkWindowFactory(WorkWindowFactory factory);

    // The most the shell takes in for one page, frame or file; a reply that
    // passes it is stopped and the user told. Tests lower it; 0 or less
    // restores the default. A shell takes the value in force when made.
    static constexpr qint64 defaultMaxReplyBytes = 64 * 1024 * 1024;
    static void setMaxReplyBytes(qint64 bytes);
    // What the web engine parses and lays out (HTML, XML, plain text,
    // scripts, style sheets, or content of no stated type) takes many times
    // its size in memory once parsed: such a reply is held to this much
    // smaller cap; downloads and images keep the one above. Set as above.
    static constexpr qint64 defaultMaxDocumentBytes = 4 * 1024 * 1024;
    // The documents of one page and its frames together: this many times
    // the cap of one.
    static constexpr int pageDocumentsFactor = 2;
    static void setMaxDocumentBytes(qint64 bytes);
    // The most pixels a picture of the shell's pages may declare: the engine
    // decodes a picture whole, four bytes a pixel. A 24-megapixel photograph
    // passes. Set as above.
    static constexpr qint64 defaultMaxImagePixels = 25 * 1000 * 1000;
    static void setMaxImagePixels(qint64 pixels);
    // Whether the engine reads a relay of each reply (the default), which
    // the program can end as the engine takes best, or Qt's reply itself:
    // only for measuring what the relay costs (an XML document given up
    // then ends as a failed load). Set as above.
    static void setRelayedReplies(bool relayed);

public slots:
    void openVEXviewer_SLOT(QString paramlist);
    void openLaunchviewer_SLOT(QString paramlist);
    void openSynchWindow_SLOT(QString paramlist);
    void systemCheck(QNetworkReply *reply);
    // Tells the user of a page, frame or part of one stopped for its size
    // (or a picture for its pixels).
    void replyEnded(QNetworkReply *reply);
    void unsupportedContent(QNetworkReply *reply);
    void userClosedWindow(QString winnum);
    void loadUserPage(QUrl url);
    void reloadUserPage();
    void userClosedGenWindow(QString winnum);
    void openGenWebView(QUrl urlRef, QString newWinNum);
    void openGenWebViewFromChild(QUrl urlRef, QString newWinNum);
    void handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void on_actionAbout_QT_triggered();

protected:
    // The windows the shell opened close first. Every treatment window
    // among them (also one of a work window) is asked about its unsaved
    // work before any window closes: one the trainee keeps (Cancel) keeps
    // the shell and every window shown, and nothing is asked again until
    // the trainee closes again. A treatment window waiting for its burns'
    // answer closes once it has it (or its failure's notice), the other
    // windows stay until then, and the shell then closes them and itself.
    void closeEvent(QCloseEvent *event) override;

private:
    // A treatment window the shell's close waited for has gone.
    void answeredWindowGone();
    // Whether a window the shell's close waits for is still shown.
    bool answerAwaited() const;
    // Set from the moment every treatment window has been asked and none
    // kept, until the shell closes (or the close ends): the last window
    // closing on its answer that goes, in whatever loop, closes the shell.
    bool closeWhenAnswered = false;
    // Set while the shell's close asks and carries out the answers.
    bool answering = false;
    // The treatment windows that close on their burns' answer (or its
    // failure's notice), which the shell's close waits for.
    QList<QPointer<ImageViewerWindow>> awaited;

    // Opens a treatment window in one viewer slot; the closing notice is
    // always connected, the page links only for "1".
    void openViewer(QPointer<ImageViewerWindow> &slot, const QString &key, const QString &paramlist,
                    bool pageLinks);
    QPointer<GeneralWebDialog> *generalSlot(const QString &key);
    // Writes a finished download to the chosen file.
    void saveDownload(QNetworkReply *reply, const QString &fileName);

    QNetworkAccessManager *manager = nullptr;
    QNetworkCookieJar *cookieJar = nullptr;
    bool systemChecked = false;
    QPointer<QNetworkReply> probe;
    bool tooLargeShown = false;
    // The start failed and the program is closing: nothing more is said.
    bool closing = false;
    Ui::MainWindow *ui = nullptr;
    VexWebPage *webpage = nullptr;
    // Guarded: a window that closes deletes itself, and its slot empties.
    QPointer<ImageViewerWindow> viewer1;
    QPointer<ImageViewerWindow> viewer2;
    QPointer<ImageViewerWindow> viewer22;
    QPointer<GeneralWebDialog> general1;
    QPointer<GeneralWebDialog> general2;
    QPointer<GeneralWebDialog> general3;
    QPointer<GeneralWebDialog> general4;
    QString maproot;
};
