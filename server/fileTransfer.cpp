/*
 * A dialog that fetches an address through its own network manager and reports the result by the
 * reply's tag. startdownload sends the request, and networkTransferFinished either shows an error
 * box or passes a tag-0 success to transferDone, which only logs.
 */
#include "fileTransfer.h"
#include "ui_fileTransfer.h"

#include "appsettings.h"
#include "boundedinput.h"
#include "dbclass.h"
#include "serverrequests.h"

#include <QDebug>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>

fileTransfer::fileTransfer(QWidget *parent)
    : QDialog(parent), ui(new Ui::fileTransfer)
{
    ui->setupUi(this);
    mydb = new dbclass(this);
    // Global: every later request of the application uses the system proxy.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    auto *jar = new QNetworkCookieJar(this);
    manager = new QNetworkAccessManager(this);
    boundedinput::boundWait(manager);
    manager->setCookieJar(jar);
    // setCookieJar makes the manager the jar's parent, so this hands ownership back to the dialog.
    jar->setParent(this);
    maproot = appsettings::text("maproot");
}

fileTransfer::~fileTransfer()
{
    delete ui;
}

void fileTransfer::startdownload(QString address)
{
    // Each call adds one more connection of the same slot.
    connect(manager, &QNetworkAccessManager::finished, this, &fileTransfer::networkTransferFinished);
    serverrequests::sendGet(manager, address, serverrequests::updatesTag);
}

void fileTransfer::networkTransferFinished(QNetworkReply *reply)
{
    const int tag = serverrequests::tagOf(reply);
    if (reply->error() != QNetworkReply::NoError) {
        QString text;
        // Failures with any other tag end without a message.
        if (tag == 0)
            text = QStringLiteral("A general network error occured (Error ref: 001 P). Please inform your system administrator");
        else if (tag == 1)
            text = QStringLiteral("It will not be possible to transfer your file.");
        if (!text.isEmpty())
            QMessageBox::question(this, QStringLiteral("Network error"), text, QMessageBox::Ok);
        return;
    }
    // Successful replies of any other tag are ignored.
    if (tag == 0)
        transferDone(reply);
}

void fileTransfer::transferDone(QNetworkReply *)
{
    qDebug() << "All done";
}
