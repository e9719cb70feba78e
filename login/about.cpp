#include "about.h"
#include "ui_about.h"

#include "appsettings.h"
#include "dbclass.h"

namespace {

// One information page. The window title joins the version and the page's
// title (the about page puts the version last); the heading is the same
// title unless the page has a fixed heading of its own.
struct Topic
{
    const char *key;
    int titleid;           // 0: the title is the fixed heading
    const char *heading;   // fixed heading, or nullptr for the title
    const char *joiner;    // between version and title
    int bodyid;
    bool shortpage;        // the two about pages are 250 high
};

const Topic topics[] = {
    {"AboutKESTA", 324, nullptr, " ", 610, true},
    {"AboutQT", 611, nullptr, " ", 612, true},
    {"Help1", 613, nullptr, " ", 614, false},
    {"Loggingon", 615, nullptr, " ", 616, false},
    {"eula", 648, "EULA", " ", 649, false},
    {"loggingin", 1, nullptr, " ", 651, false},
    {"Installation", 652, nullptr, " ", 653, false},
    {"getupdates", 498, nullptr, " ", 654, false},
    {"uploaddata", 492, nullptr, " ", 662, false},
    {"DORV", 693, nullptr, ": ", 677, false},
    {"BROVANE", 0, "Brovane Ltd", ": ", 678, false},
};

} // namespace

about::about(QWidget *parent)
    : QDialog(parent), ui(new Ui::about)
{
    ui->setupUi(this);
    mydb = new dbclass(this);
    ui->displaytext->setText(mydb->getdisplaylabelbyid(88));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

about::~about()
{
    delete ui;
}

void about::on_pushButton_clicked()
{
    close();
}

void about::setinfo(QString info)
{
    const QString version = appsettings::text("versionnumber");
    for (const Topic &t : topics) {
        if (info != QLatin1String(t.key))
            continue;
        const QString title = t.titleid ? mydb->getdisplaylabelbyid(t.titleid) : QString::fromLatin1(t.heading);
        if (info == QLatin1String("AboutKESTA"))
            setWindowTitle(title + QLatin1Char(' ') + version);
        else
            setWindowTitle(version + QLatin1String(t.joiner) + title);
        ui->titlelabel->setText(t.heading ? QString::fromLatin1(t.heading) : title);
        ui->displaytext->setText(mydb->getdisplaylabelbyid(t.bodyid));
        if (t.shortpage)
            setMaximumHeight(250);
    }
}
