#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

class QCloseEvent;
class QNetworkAccessManager;
class QNetworkReply;
class QWebView;
class VexWebPage;

namespace Ui {
class GeneralWebDialog;
}

// A general web window of the online shell: one server page under a window
// key ("1" to "4"), whose program links are relayed to the shell. Closing
// only hides it; the shell shows it again for the next page under its key.
class GeneralWebDialog : public QDialog
{
    Q_OBJECT

public:
    explicit GeneralWebDialog(QWidget *parent = nullptr);
    ~GeneralWebDialog() override;

    // Installs the window's page on its view and sends the page's requests
    // through the shell's manager (and so with the shell's cookies).
    void setwebpage(QNetworkAccessManager *manager);
    void loadpage(QUrl url);

    void setWinNum(const QString &key) { myWinNum = key; }
    QString winNum() const { return myWinNum; }
    VexWebPage *page() const { return webpage; }
    QWebView *webView() const;

signals:
    void notifyGenClosed(QString myWinNum);
    void unsupportedContentGenWeb(QNetworkReply *reply);
    void openGenWebViewGenWeb(QUrl urlRef, QString newWinNum);
    void openVEXviewer_SLOTGenWeb(QString paramlist);

public slots:
    void openVEXviewer_SLOT(QString paramlist);
    void openLaunchviewer_SLOT(QString paramlist);
    void unsupportedContent(QNetworkReply *reply);
    void openGenWebView(QUrl urlRef, QString newWinNum);
    void pageLoadedGen(bool isOK);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QString myWinNum;
    Ui::GeneralWebDialog *ui = nullptr;
    VexWebPage *webpage = nullptr;
};
