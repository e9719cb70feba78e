#pragma once

#include <QDialog>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class dbclass;

namespace Ui {
class fileTransfer;
}

// A download dialog that the upload dialog keeps as a hidden child. Nothing
// starts a transfer through it; constructing it puts the whole application's
// network access on the operating system's proxy configuration.
class fileTransfer : public QDialog
{
    Q_OBJECT
public:
    explicit fileTransfer(QWidget *parent = nullptr);
    ~fileTransfer() override;

    void startdownload(QString address);
    void transferDone(QNetworkReply *reply);

public slots:
    void networkTransferFinished(QNetworkReply *reply);

private:
    Ui::fileTransfer *ui = nullptr;
    dbclass *mydb = nullptr;
    QNetworkAccessManager *manager = nullptr;
    QString maproot;
};
