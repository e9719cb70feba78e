#include "dbclass.h"

#include <QCoreApplication>
#include <QDebug>
#include <QVariant>

namespace {
QString setting(const char *key)
{
    return QCoreApplication::instance()->property(key).toString();
}

void registerIfMissing(const QString &name, const QString &file)
{
    if (QSqlDatabase::contains(name))
        return;
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    d.setDatabaseName(file);
    d.open();
}

QSqlDatabase openByName(const QString &name, const char *failureLine)
{
    QSqlDatabase d = QSqlDatabase::database(name, true);
    if (!d.open())
        qDebug() << failureLine;
    return d;
}
} // namespace

dbclass::dbclass(QObject *parent)
    : QObject(parent)
{
    QCoreApplication *app = QCoreApplication::instance();
    const bool isonline = app->property("isonline").toBool();
    displaylanguage = app->property("displaylanguage").toString();

    if (isonline) {
        dbfilemain = setting("dbpathmain");
        dbfiledemo = setting("dbpathdemo");
        dbfiledisplay = setting("dbpathdisplay");
        dbfilesettings = setting("dbpathsettings");
        dbfilereference = setting("dbpathmainreference");
        registerIfMissing(QStringLiteral("main"), dbfilemain);
        registerIfMissing(QStringLiteral("democonnection"), dbfiledemo);
        registerIfMissing(QStringLiteral("displayconnection"), dbfiledisplay);
        registerIfMissing(QStringLiteral("settingsconnection"), dbfilesettings);
        registerIfMissing(QStringLiteral("mainreferenceconnection"), dbfilereference);
    }

    db = openByName(QStringLiteral("main"), "failed to open display database in dclass");
    displaydb = openByName(QStringLiteral("displayconnection"), "failed to open display database in dclass");
    demodb = openByName(QStringLiteral("democonnection"), "failed to open display database in dclass");
    settingsdb = openByName(QStringLiteral("settingsconnection"), "failed to open reference database in dclass");
    mainreferencedb = openByName(QStringLiteral("mainreferenceconnection"), "main reference Database not open in dclass");
}

dbclass::~dbclass() = default;

bool dbclass::setWindowtype(int setto)
{
    windowtype = setto;
    // Only re-point our own handle: closing the named connection here would
    // cut every other holder of it off until someone reopened it.
    db = QSqlDatabase::database(setto == 2 ? QStringLiteral("democonnection") : QStringLiteral("main"), true);
    return db.open();
}
