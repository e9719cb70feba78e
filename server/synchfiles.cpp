/*
 * Runs the dialog that uploads the local database file to the server. A log-in stage sends a
 * verification GET. networkTransferFinished dispatches each finished reply by its tag: a granted
 * verification moves to the upload stage, where uploaddatabase posts the file as multipart form
 * data to the address kept in the settings. databaseTransfered then records the upload reference
 * in the main database and shows it, or shows the failure. readverifyreply must set uploaduserid
 * before uploaddatabase builds the reference, and each stage fixes the dialog height: 200 at the
 * start and end, 380 while logging in.
 */
#include "synchfiles.h"
#include "ui_synchfiles.h"

#include "appsettings.h"
#include "boundedinput.h"
#include "dbclass.h"
#include "fileTransfer.h"
#include "postonce.h"
#include "serverrequests.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHttpMultiPart>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace {

// The reference each upload records travels with its own request, so two
// uploads under way at once each record their own.
const QNetworkRequest::Attribute referenceAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

QString dateText(const QDateTime &now)
{
    // The local date is written in Qt::TextDate form, with its spaces turned into underscores so
    // the result fits a file name.
    return now.toLocalTime().date().toString(Qt::TextDate).replace(QLatin1Char(' '), QLatin1Char('_'));
}

QString timeText(const QDateTime &now)
{
    // This time is taken in UTC, while dateText uses local time.
    return now.toUTC().time().toString(QStringLiteral("hh_mm_ss"));
}

QString secondsText(const QDateTime &now)
{
    // Gives whole seconds, truncated: 12345678 ms gives "12345".
    return QString::number(now.toMSecsSinceEpoch() / 1000);
}

} // namespace

synchfiles::synchfiles(QWidget *parent)
    : QDialog(parent), ui(new Ui::synchfiles)
{
    ui->setupUi(this);
    mydb = new dbclass(this);
    transfer = new fileTransfer(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The title joins the version number, a colon and display label 492.
    setWindowTitle(appsettings::text("versionnumber") + QLatin1Char(':') + mydb->getdisplaylabelbyid(492));
    ui->pushButton->setText(mydb->getdisplaylabelbyid(83));
    maproot = appsettings::text("maproot");
    maindb = QSqlDatabase::database(QStringLiteral("main"));
    demodb = QSqlDatabase::database(QStringLiteral("democonnection"));
    displaydb = QSqlDatabase::database(QStringLiteral("displayconnection"));
    mainreferencedb = QSqlDatabase::database(QStringLiteral("mainreferenceconnection"));
    maindb.open();
    demodb.open();
    displaydb.open();
    mainreferencedb.open();

    uploaduserid.clear();
    uploadreference.clear();
    ui->synchdetails->setText(QString());
    ui->synchdetails1->setText(mydb->getdisplaylabelbyid(488));
    ui->uploaddataregistereduserbutton->setText(mydb->getdisplaylabelbyid(490));
    ui->titlelabel->setText(mydb->getdisplaylabelbyid(492));
    ui->uploaddetailsgroupbox->hide();
    ui->logindetailsgroupbox->hide();
    ui->referencelabel->hide();
    ui->closeButton->hide();
    setMaximumHeight(200);

    // Every request of this dialog goes through this manager, so both verification and upload
    // replies arrive at networkTransferFinished.
    manager = new postonce::NetworkManager(this);
    boundedinput::boundWait(manager);
    connect(manager, &QNetworkAccessManager::finished, this, &synchfiles::networkTransferFinished);
}

synchfiles::~synchfiles()
{
    delete ui;
}

QString synchfiles::uploadFileName(const QString &userid, const QString &installation, const QDateTime &now)
{
    // For user "u7", installation "K1", 14:05:09 UTC and 12345 seconds, this gives the prefix,
    // "u7", the date, "14_05_09", "K1", "12345" and ".db", joined by underscores.
    return QStringLiteral("KESTA_") + userid + QLatin1Char('_') + dateText(now) + QLatin1Char('_') + timeText(now)
           + QLatin1Char('_') + installation + QLatin1Char('_') + secondsText(now) + QStringLiteral(".db");
}

QString synchfiles::uploadReferenceFor(const QString &userid, const QString &installation, const QDateTime &now)
{
    // The same inputs give "u7_14_05_09_K1_12345", so the reference matches the uploaded file's
    // name when both are built from one now.
    return userid + QLatin1Char('_') + timeText(now) + QLatin1Char('_') + installation + QLatin1Char('_')
           + secondsText(now);
}

void synchfiles::on_uploaddataregistereduserbutton_clicked()
{
    ui->logindetailsgroupbox->show();
    ui->synchdetails1->setText(mydb->getdisplaylabelbyid(15));
    ui->uploaddataregistereduserbutton->hide();
    ui->usernamelabel->setText(mydb->getdisplaylabelbyid(34));
    ui->passwordlabel->setText(mydb->getdisplaylabelbyid(35));
    ui->loginbutton->setText(mydb->getdisplaylabelbyid(305));
    ui->synchdetails->setText(mydb->getdisplaylabelbyid(500));
    ui->cancelbutton->setText(mydb->getdisplaylabelbyid(83));
    ui->pushButton->setText(mydb->getdisplaylabelbyid(83));
    ui->pushButton->hide();
    // Setting the minimum and maximum to the same value fixes the log-in stage at 380 pixels.
    setMinimumHeight(380);
    setMaximumHeight(380);
    ui->frame_3->hide();
}

void synchfiles::on_loginbutton_clicked()
{
    const QString password = ui->passwordfield->text();
    const QString username = ui->usernamefield->text();
    // Nothing is sent while either field is empty; display label 609 explains why.
    if (password.isEmpty() || username.isEmpty()) {
        QMessageBox::information(this, QString(), mydb->getdisplaylabelbyid(609), QMessageBox::Ok);
        return;
    }
    ui->synchdetails->hide();
    sendverifyrequest(password, username);
}

void synchfiles::sendverifyrequest(QString password, QString username)
{
    const QString address =
        serverrequests::verificationAddress(maproot, QStringLiteral("uploaddata"), password, username);
    // The address carries the password digest: it goes nowhere but the
    // server, and only over https.
    if (!serverrequests::sendGet(manager, address, serverrequests::verifyTag)) {
        qDebug() << "verification not sent: the server address is not https";
        // The upload status is set as well, but the visible message comes from showVerifyFailed.
        ui->synchfilesdetails4->setText(mydb->getdisplaylabelbyid(497));
        showVerifyFailed(nullptr);
    }
}

void synchfiles::showVerifyFailed(const QNetworkReply *givenUp)
{
    // Said where the log-in prompt and a refusal stand: the upload group,
    // which holds the upload's own status, is not shown yet.
    const QString language = mydb->displayLanguage();
    ui->synchdetails1->setText(
        givenUp ? appsettings::bilingual(language,
                                         QStringLiteral("The server %1, so nothing was uploaded. "
                                                        "Please try again later."),
                                         QStringLiteral("服务器%1，未上传任何数据。请稍后重试。"))
                      .arg(boundedinput::timedOutText(givenUp, language))
               : appsettings::bilingual(language,
                                        QStringLiteral("The server could not be reached, so nothing was uploaded. "
                                                       "Please check your internet connection and try again."),
                                        QStringLiteral("无法连接服务器，未上传任何数据。请检查网络连接后重试。")));
    // synchdetails1 is shown only while the log-in group is visible, so an earlier stage keeps its
    // own layout.
    if (ui->logindetailsgroupbox->isVisibleTo(this))
        ui->synchdetails1->show();
}

void synchfiles::readverifyreply(QNetworkReply *reply)
{
    const serverrequests::VerifyReply r = serverrequests::readVerifyReply(reply->readAll());
    if (!r.wellFormed) {
        // A malformed reply leaves the dialog at the log-in stage with nothing shown but the debug
        // line.
        qDebug() << "User data xml flawed" << r.errorLine << "column" << r.errorColumn << ":" << r.errorMessage;
        return;
    }
    // The user id and the location are stored even when access is refused.
    uploaduserid = r.userid;
    qApp->setProperty("dataTransferLocation", r.dataTransferLocation);
    // Access is granted only when the accessok text is exactly "1".
    if (r.granted()) {
        ui->logindetailsgroupbox->hide();
        ui->synchdetails1->hide();
        ui->uploaddetailsgroupbox->show();
        ui->synchfilesdetails4->setText(mydb->getdisplaylabelbyid(495));
        uploaddatabase();
    } else {
        // After a refusal, the log-in fields stay in place for another try.
        ui->synchdetails1->setText(mydb->getdisplaylabelbyid(393) + QStringLiteral("<br><br>")
                                   + mydb->getdisplaylabelbyid(500));
    }
}

void synchfiles::uploaddatabase()
{
    const QString location = appsettings::text("dataTransferLocation");
    const QString path = appsettings::text("dbpath") + QStringLiteral("KESTA.db");
    const QDateTime now = QDateTime::currentDateTime();
    const QString installation = appsettings::installationActivationKey();
    // A single now feeds both the reference and the file name, so they agree.
    uploadreference = uploadReferenceFor(uploaduserid, installation, now);
    const QString filename = uploadFileName(uploaduserid, installation, now);
    qDebug() << "uploading : ";

    // The server's reply chooses where the whole treatment database goes: it
    // never travels in the clear.
    if (!serverrequests::isHttps(location)) {
        qDebug() << "upload refused: the upload address is not https";
        showUploadFailed();
        return;
    }

    auto *file = new QFile(path);
    qDebug() << path;
    // If the file cannot be opened, it is deleted here, before any multipart exists to own it.
    if (!file->open(QIODevice::ReadOnly)) {
        qDebug() << "upload refused: cannot read" << path << file->errorString();
        delete file;
        showUploadFailed();
        return;
    }

    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart textPart;
    textPart.setHeader(QNetworkRequest::ContentDispositionHeader, QVariant(QStringLiteral("form-data; name=\"mytext\"")));
    textPart.setBody("This is my Text");

    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QVariant(QStringLiteral("application/binary")));
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QVariant(QStringLiteral("form-data; name=\"NewFile\"; filename=\"") + filename
                                + QLatin1Char('"')));
    // Streamed from the open file while the post is sent, never read whole,
    // and never sent a second time by the network layer.
    QIODevice *body = postonce::readOnce(file);
    filePart.setBodyDevice(body);
    // Parenting the body device to multiPart frees it together with the multipart.
    body->setParent(multiPart);

    multiPart->append(textPart);
    multiPart->append(filePart);

    QNetworkRequest request(QUrl(location, QUrl::TolerantMode));
    request.setAttribute(QNetworkRequest::User, int(serverrequests::uploadTag));
    // databaseTransfered reads the reference back from this attribute rather than from
    // uploadreference, which a later upload could overwrite.
    request.setAttribute(referenceAttribute, uploadreference);
    QNetworkReply *reply = postonce::post(manager, request, multiPart);
    serverrequests::limitReplySize(reply);
}

void synchfiles::networkTransferFinished(QNetworkReply *reply)
{
    const int tag = serverrequests::tagOf(reply);
    // For verification and upload replies, any error logs the body and sets the failure status
    // first; the branches below then add their own handling.
    if (reply->error() != QNetworkReply::NoError && (tag == serverrequests::verifyTag || tag == serverrequests::uploadTag)) {
        qDebug() << "IN networkTransferFinished REPLY TEXT POST FROM METADATA DATA "
                 << QString::fromUtf8(reply->readAll());
        ui->synchfilesdetails4->setText(mydb->getdisplaylabelbyid(497));
    }
    if (tag == serverrequests::verifyTag) {
        if (reply->error() == QNetworkReply::NoError)
            readverifyreply(reply);
        else
            showVerifyFailed(boundedinput::timedOut(reply) ? reply : nullptr);
        // The upload reply is freed in databaseTransfered, not here.
        reply->deleteLater();
    } else if (tag == serverrequests::uploadTag) {
        databaseTransfered(reply);
    }
}

void synchfiles::holdHeight(int least)
{
    // A text longer than the stage was laid out for (a time-out added to the
    // failure) would be cut off at the fixed height.
    layout()->activate();
    // The layout's height for the current width is used when it supports that, otherwise its size
    // hint.
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalSizeHint().height();
    // For example, least 200 and needed 260 fix the height at 260; needed 150 keeps it at 200.
    const int height = qMax(least, needed);
    setMinimumHeight(height);
    setMaximumHeight(height);
}

void synchfiles::showUploadFailed()
{
    // Puts the dialog back to the 200-pixel end stage and offers only the close button.
    setMinimumHeight(200);
    setMaximumHeight(200);
    ui->closeButton->show();
    ui->synchdetails->hide();
    ui->synchfilesdetails4->setText(mydb->getdisplaylabelbyid(497));
    ui->closeButton->setText(mydb->getdisplaylabelbyid(88));
}

QString synchfiles::recordUpload(const QString &reference)
{
    QSqlQuery q(maindb);
    // An empty return means the reference was stored; otherwise the driver's error text is
    // returned.
    if (!q.prepare(QStringLiteral("insert into datauploads(reference,activationkey) values (:ref,:akey)")))
        return q.lastError().text();
    q.bindValue(QStringLiteral(":ref"), reference);
    q.bindValue(QStringLiteral(":akey"), appsettings::installationActivationKey());
    if (!q.exec())
        return q.lastError().text();
    // An insert yields no rows, so this loop only drains the query.
    while (q.next()) {
    }
    return QString();
}

void synchfiles::showUploadDone(const QString &reference, const QString &recordError)
{
    QString status = mydb->getdisplaylabelbyid(499);
    if (!recordError.isEmpty()) {
        // The upload itself went through; the user needs the reference all
        // the same, so it stays on screen with the warning.
        status += QStringLiteral("<br><br>")
                  + (mydb->displayLanguage().isEmpty()
                         ? QStringLiteral("The upload reference could not be stored on this computer. "
                                          "Please write it down.")
                         : QStringLiteral("上传编号无法保存在本机上，请记下该编号。"));
    }
    ui->synchfilesdetails4->setText(status);
    ui->closeButton->setText(mydb->getdisplaylabelbyid(88));
    // The reference carries the user id the server sent: shown as plain
    // text, and only so much of it.
    ui->referencelabel->setTextFormat(Qt::PlainText);
    // shownText limits how much of the reference reaches the label.
    ui->referencelabel->setText(mydb->getdisplaylabelbyid(501) + boundedinput::shownText(reference));
    ui->referencelabel->show();
}

void synchfiles::databaseTransfered(QNetworkReply *reply)
{
    setMinimumHeight(200);
    setMaximumHeight(200);
    ui->closeButton->show();
    ui->synchdetails->hide();
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << reply->errorString();
        showUploadFailed();
        // An unanswered post adds a "could not be confirmed" line below the failure text.
        if (postonce::unanswered(reply)) {
            // The file may have arrived all the same: the user is told that
            // nothing confirmed it, rather than that it failed outright.
            const QString language = mydb->displayLanguage();
            ui->synchfilesdetails4->setText(
                ui->synchfilesdetails4->text() + QStringLiteral("<br><br>")
                + appsettings::bilingual(language,
                                         QStringLiteral("The server %1, so the upload could not be confirmed."),
                                         QStringLiteral("服务器%1，无法确认上传是否成功。"))
                      .arg(postonce::unansweredText(reply, language)));
            // The added text can need more than 200 pixels, so the height grows to fit.
            holdHeight(200);
        }
    } else {
        // The reply body is read and dropped; only the fact of success is used.
        reply->readAll();
        const QString reference = reply->request().attribute(referenceAttribute).toString();
        // A failed insert is reported next to the reference, but the upload still counts as done.
        const QString recordError = recordUpload(reference);
        if (!recordError.isEmpty())
            qDebug() << "the upload reference could not be recorded:" << recordError;
        showUploadDone(reference, recordError);
    }
    // Both branches end here, so every upload reply is freed exactly once.
    reply->deleteLater();
}

// The two slots below have empty bodies.
void synchfiles::onNetworkError(QNetworkReply *) {}
void synchfiles::progressChanged(qlonglong, qlonglong) {}

// The close, cancel and pushButton handlers all just close the dialog.
void synchfiles::on_closeButton_clicked()
{
    close();
}

void synchfiles::on_cancelbutton_clicked()
{
    close();
}

void synchfiles::on_pushButton_clicked()
{
    close();
}
