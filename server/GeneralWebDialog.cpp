#include "GeneralWebDialog.h"
#include "ui_GeneralWebDialog.h"

#include "VexWebPage.h"

#include <QCloseEvent>
#include <QDebug>
#include <QNetworkReply>
#include <QWebSettings>

GeneralWebDialog::GeneralWebDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::GeneralWebDialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->webView->setContextMenuPolicy(Qt::NoContextMenu);

    webpage = new VexWebPage(this);
    webpage->setForwardUnsupportedContent(true);
    QWebSettings::clearMemoryCaches();

    myWinNum = QStringLiteral("-1");

    connect(webpage, &VexWebPage::createLaunchviewer, this, &GeneralWebDialog::openLaunchviewer_SLOT);
    connect(webpage, &VexWebPage::createVEXviewer, this, &GeneralWebDialog::openVEXviewer_SLOT);
    connect(webpage, &VexWebPage::createGenWebViewer, this, &GeneralWebDialog::openGenWebView);
    connect(webpage, &QWebPage::unsupportedContent, this, &GeneralWebDialog::unsupportedContent);
    // The view's own first page; it goes, with this connection, when
    // setwebpage installs ours.
    connect(ui->webView->page(), &QWebPage::loadFinished, this, &GeneralWebDialog::pageLoadedGen);
}

GeneralWebDialog::~GeneralWebDialog()
{
    // Its page goes after this part of the dialog: nothing it reports on
    // its way out may reach the dialog.
    disconnect(webpage, nullptr, this, nullptr);
    delete ui;
}

QWebView *GeneralWebDialog::webView() const
{
    return ui->webView;
}

void GeneralWebDialog::setwebpage(QNetworkAccessManager *manager)
{
    ui->webView->setPage(webpage);
    webpage->acceptNewWindowLinks = true;
    ui->webView->page()->setNetworkAccessManager(manager);
}

void GeneralWebDialog::loadpage(QUrl url)
{
    webpage->loadFromProgram(url);
}

void GeneralWebDialog::openVEXviewer_SLOT(QString paramlist)
{
    emit openVEXviewer_SLOTGenWeb(paramlist);
}

void GeneralWebDialog::openLaunchviewer_SLOT(QString paramlist)
{
    // The shell would take the value for an image's paramlist; a work
    // window is opened from the main page only.
    qDebug() << "a general web window does not open work windows:" << paramlist;
}

void GeneralWebDialog::unsupportedContent(QNetworkReply *reply)
{
    emit unsupportedContentGenWeb(reply);
}

void GeneralWebDialog::openGenWebView(QUrl urlRef, QString newWinNum)
{
    emit openGenWebViewGenWeb(urlRef, newWinNum);
}

void GeneralWebDialog::pageLoadedGen(bool isOK)
{
    if (isOK)
        disconnect(ui->webView->page(), &QWebPage::loadFinished, this, &GeneralWebDialog::pageLoadedGen);
}

void GeneralWebDialog::closeEvent(QCloseEvent *event)
{
    emit notifyGenClosed(myWinNum);
    event->accept();
}
