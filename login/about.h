#pragma once

#include <QDialog>
#include <QString>

class dbclass;

namespace Ui {
class about;
}

// The one dialog for every information page (about pages, guides, FAQ, the
// licence, the partner and the maker). The opener sends a topic key once,
// right after creating it; title and body then come from the display texts
// in the language of the moment the dialog was created.
class about : public QDialog
{
    Q_OBJECT
public:
    explicit about(QWidget *parent = nullptr);
    ~about() override;

public slots:
    void on_pushButton_clicked();
    // Unknown keys leave the form's texts in place.
    void setinfo(QString info);

private:
    dbclass *mydb = nullptr;
    Ui::about *ui = nullptr;
};
