#include "dbclass.h"

#include "appsettings.h"

#include <QDebug>
#include <QFileInfo>
#include <QVariant>

#include <sqlite3.h>

QSqlDatabase dbclass::openConnection(const QString &name, const char *failureLine)
{
    QSqlDatabase d = QSqlDatabase::database(name, true);
    if (!d.open())
        qDebug() << failureLine;
    return d;
}

bool dbclass::registerConnections(const std::array<QSqlDatabase *, 5> &handles)
{
    const char *const connections[][2] = {{"main", "dbpathmain"},
                                          {"democonnection", "dbpathdemo"},
                                          {"displayconnection", "dbpathdisplay"},
                                          {"settingsconnection", "dbpathsettings"},
                                          {"mainreferenceconnection", "dbpathmainreference"}};
    // Without this every connection fills a block of twenty cache pages up
    // front, memory the log-in window never reads; pages then come one at a
    // time as statements need them. Refused (and harmless) once SQLite has
    // started, so only the first registration sets it.
    static const bool pagesOnDemand = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
    Q_UNUSED(pagesOnDemand)
    bool allopen = true;
    for (size_t i = 0; i < handles.size(); ++i) {
        const QString name = QLatin1String(connections[i][0]);
        if (QSqlDatabase::contains(name))
            continue;
        const QString file = appsettings::text(connections[i][1]);
        if (!QFileInfo(file).isFile()) {
            allopen = false;
            continue;
        }
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        d.setDatabaseName(file);
        forgetSchemaCheck();
        allopen = d.open() && allopen;
        if (handles[i])
            *handles[i] = d;
    }
    return allopen;
}

dbclass::dbclass(QObject *parent)
    : QObject(parent)
{
    const bool isonline = appsettings::value("isonline").toBool();
    displaylanguage = appsettings::text("displaylanguage");

    if (isonline)
        registerConnections();

    db = openConnection(QStringLiteral("main"), "failed to open display database in dclass");
    displaydb = openConnection(QStringLiteral("displayconnection"), "failed to open display database in dclass");
    demodb = openConnection(QStringLiteral("democonnection"), "failed to open display database in dclass");
    settingsdb = openConnection(QStringLiteral("settingsconnection"), "failed to open reference database in dclass");
    mainreferencedb = openConnection(QStringLiteral("mainreferenceconnection"), "main reference Database not open in dclass");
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
