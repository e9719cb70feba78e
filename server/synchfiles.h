#pragma once

#include <QDialog>
#include <QSqlDatabase>
#include <QString>

class QDateTime;
class QNetworkAccessManager;
class QNetworkReply;
class dbclass;
class fileTransfer;

namespace Ui {
class synchfiles;
}

// The upload dialog: verifies a registered user with the server, then posts
// the treatment database (KESTA.db) as a multipart form to the address the
// server names, and records and shows the upload reference.
class synchfiles : public QDialog
{
    Q_OBJECT
public:
    explicit synchfiles(QWidget *parent = nullptr);
    ~synchfiles() override;

    void sendverifyrequest(QString password, QString username);
    void readverifyreply(QNetworkReply *reply);
    void uploaddatabase();

    QString uploadReference() const { return uploadreference; }
    QNetworkAccessManager *networkManager() const { return manager; }

    // "KESTA_<user>_<date>_<time>_<installation>_<seconds>.db" and its
    // reference "<user>_<time>_<installation>_<seconds>", for one moment.
    static QString uploadFileName(const QString &userid, const QString &installation, const QDateTime &now);
    static QString uploadReferenceFor(const QString &userid, const QString &installation, const QDateTime &now);

public slots:
    void networkTransferFinished(QNetworkReply *reply);

private slots:
    void on_uploaddataregistereduserbutton_clicked();
    void on_loginbutton_clicked();
    void databaseTransfered(QNetworkReply *reply);
    void onNetworkError(QNetworkReply *reply);
    void progressChanged(qlonglong, qlonglong);
    void on_closeButton_clicked();
    void on_cancelbutton_clicked();
    void on_pushButton_clicked();

private:
    // The Failed stage: no upload happened.
    void showUploadFailed();
    // Fixes the dialog's height at least, more when its texts need it.
    void holdHeight(int least);
    // The verification got no answer: the server was not reached, or the
    // reply was givenUp for its time (silent past the bound, or too slow).
    void showVerifyFailed(const QNetworkReply *givenUp);
    // The Done stage; recordError is the reason the reference could not be
    // stored here ("" when it was).
    void showUploadDone(const QString &reference, const QString &recordError);
    // Writes the datauploads row; "" on success, else the driver's text.
    QString recordUpload(const QString &reference);

    QNetworkAccessManager *manager = nullptr;
    QString uploaduserid;
    QString uploadreference;
    Ui::synchfiles *ui = nullptr;
    dbclass *mydb = nullptr;
    QSqlDatabase maindb;
    QSqlDatabase demodb;
    QSqlDatabase displaydb;
    QSqlDatabase mainreferencedb;
    QString maproot;
    fileTransfer *transfer = nullptr;
};
