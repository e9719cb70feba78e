#pragma once

#include <QDialog>
#include <QString>

class dbclass;

namespace Ui {
class preferencesandsettings;
}

// The preferences window: the display language ("Preferences"), the first
// name, surname and e-mail ("Settings"), or those with the user name and a
// new password ("PersonalDetails"). The opener sends the mode key once,
// right after creating it.
class preferencesandsettings : public QDialog
{
    Q_OBJECT
public:
    explicit preferencesandsettings(QWidget *parent = nullptr);
    ~preferencesandsettings() override;

    int mode() const { return infomode; }

signals:
    void updatethisdisplaylanguage(QString langval);

public slots:
    void setinfo(QString infotype);
    void on_gobutton_clicked();
    void on_cancelbutton_clicked();

private:
    // Stores the shown details in one transaction; false when anything
    // could not be encrypted or written, and then nothing is changed.
    bool storedetails(bool withlogin);

    Ui::preferencesandsettings *ui = nullptr;
    dbclass *mydb = nullptr;
    int infomode = 0;
};
