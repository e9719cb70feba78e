/*
 * Builds five small windows, each with its form set up in the constructor and deleted in the
 * destructor. help also fills its text from the display texts, and test opens an SQLite database
 * on the default connection.
 */
#include "smallwindows.h"
#include "ui_DBConn.h"
#include "ui_help.h"
#include "ui_setLocalFileLocation.h"
#include "ui_synchsystem.h"
#include "ui_test.h"

#include "dbclass.h"

#include <QDebug>
#include <QFileInfo>

DBConn::DBConn(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::DBConn)
{
    ui->setupUi(this);
}

DBConn::~DBConn()
{
    delete ui;
}

help::help(QWidget *parent)
    : QDialog(parent), ui(new Ui::help)
{
    ui->setupUi(this);
    mydb = new dbclass(this);
    // The text is read once here, so a language changed later shows only in a help window created
    // afterwards.
    ui->displaytext->setText(mydb->getdisplaylabelbytitle(QStringLiteral("helptext")));
}

help::~help()
{
    delete ui;
}

void help::on_pushButton_clicked()
{
    close();
}

QString test::developerDatabasePath()
{
    return QStringLiteral("C:/KESTA/development/resourcedatabase/KESTA.db");
}

test::test(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::test)
{
    ui->setupUi(this);
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    // An existing default connection is taken without opening it; otherwise a new SQLite
    // connection is added as the default.
    db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                      : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(developerDatabasePath());
    // Only an existing file is opened: SQLite would otherwise create an
    // empty database wherever the developer's path happens to point.
    if (!QFileInfo(developerDatabasePath()).isFile() || !db.open())
        qDebug() << "DB failed to open";
}

test::~test()
{
    delete ui;
}

setLocalFileLocation::setLocalFileLocation(QWidget *parent)
    : QDialog(parent), ui(new Ui::setLocalFileLocation)
{
    ui->setupUi(this);
}

setLocalFileLocation::~setLocalFileLocation()
{
    delete ui;
}

synchsystem::synchsystem(QWidget *parent)
    : QDialog(parent), ui(new Ui::synchsystem)
{
    ui->setupUi(this);
}

synchsystem::~synchsystem()
{
    delete ui;
}
