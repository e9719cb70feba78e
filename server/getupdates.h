#pragma once

#include <QDialog>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;
class dbclass;

namespace Ui {
class getupdates;
}

// The updates dialog: verifies the user with the server, fetches the update
// list in the display language and runs each of its statements on the
// database it names, showing the server's messages on the way.
class getupdates : public QDialog
{
    Q_OBJECT
public:
    explicit getupdates(QWidget *parent = nullptr);
    ~getupdates() override;

    void sendverifyrequest(QString password, QString username);
    void readverifyreply(QNetworkReply *reply);
    void requestupdates();
    void applyupdates(QNetworkReply *reply);

    QNetworkAccessManager *networkManager() const { return manager; }

public slots:
    void networkTransferFinished(QNetworkReply *reply);
    void on_loginbutton_clicked();
    void on_uploadcancelbutton_clicked();
    void on_cancelbutton2_clicked();

private:
    // Runs one record's statement on the named database; false when it does
    // not run or fails (the reason goes to the debug output).
    void runstatement(const QString &dbname, const QString &statement);
    // The notice that the server gave nothing: not reached, or the reply
    // givenUp for its time (silent past the bound, or too slow).
    void showunreachable(const QNetworkReply *givenUp = nullptr);
    // The update list's messages, in one box.
    void showmessages(const QStringList &messages);

    QNetworkAccessManager *manager = nullptr;
    Ui::getupdates *ui = nullptr;
    dbclass *mydb = nullptr;
    QSqlDatabase maindb;
    QSqlDatabase displaydb;
    QSqlDatabase settingsdb;
    QSqlDatabase mainreferencedb;
    QString maproot;
};
