// The tables and columns the program reads and writes, checked once against
// the five databases: a database file of another version is then named in a
// clear message instead of giving empty values everywhere.
#include "dbclass.h"

#include "appsettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

namespace {

struct TableColumns
{
    const char *table;
    const char *columns; // separated by blanks
};

const TableColumns workingTables[] = {
    {"patientplans", "patientid userid unitid screenid patienttitle"},
    {"treatmentplans", "planid patientid userid plantitle DRROP machineid laserid lensid patternid spotsize power "
                       "exposure numburnsplanned numtreatmentsplanned spacing"},
    {"treatments", "treatmentid planid screenid treatmenttitle patientid userid status submitted machineid laserid "
                   "lensid patternid spotsize power exposure numburnsplanned numtreatmentsplanned spacing"},
    {"annotations", "annotationid screenid userid imageid planid treatmentid guideplanid completed status"},
    {"actions", "actionid annotationid actionuserid annotationuserid actiontype actiondate actiontime timetaken "
                "examstep annotations machine laser lens spotpattern spacing numburns numclicks power exposure "
                "spotdiameter repetitionrate radius micropulse micropulse2 imagerotation comments redfree green "
                "coloured brightness colourfilter actionlocked completed exambase"},
    {"opentabs", "planid plantype"},
    {"userdetails", "userid canaddtreatment canaddplan cansynch"},
    {"people", "peopleid userid"},
    {"people_permissions", "peopleid userid"},
    {"datauploads", "reference activationkey"},
};

// Tables the program makes itself when it first needs them (a Save makes
// storedburnfiles): missing is fine, but one of another shape would make
// every later use of it fail.
const TableColumns madeLaterWorkingTables[] = {
    {"storedburnfiles", "burnfile annotationid filename actionid storedon"},
};

const TableColumns displayTables[] = {
    {"labels", "labelid labeltitle englishlabel chineselabel"},
};

const TableColumns settingsTables[] = {
    {"userdetails", "userid username password fname sname displayname email preflang"},
};

const TableColumns referenceTables[] = {
    {"folders", "folderid foldertitle chinesetitle foldertype folderdisplayorder"},
    {"units", "unitid unitname chinesetitle folderid"},
    {"screens", "screenid unitid screentitle chinesetitle screenintro chineseintro im1id im2id im3id im4id im5id im6id "
                "im7id im1href im2href im3href im4href im5href im6href im7href"},
    {"images", "imageid imagename va valog imagedegree opticdisc ignorecalibration micropulsethreshold "
               "machinebaseline laserrangestart laserrangemid laserrangeend laserstartrangevalue "
               "lasermidrangevalue laserendrangevalue exposureRangeStart exposureRangeMid exposureRangeEnd foveax "
               "foveay foveadiameter discx discy discdiameter calibrationlength"},
    {"image_laser_power", "imageid laserid powercalibrationvalue"},
    {"machines", "id title chinesetitle"},
    {"lasers", "id title chinesetitle"},
    {"lenses", "id title chinesetitle imagemag spotmag"},
    {"spotpatterns", "id title chinesetitle"},
    {"spacing", "id title chinesetitle"},
};

// False when the database could not be read (another program holds it
// locked): nothing can be said of its tables then.
template <size_t N, size_t M = 1>
bool checkDatabase(const char *connection, const TableColumns (&tables)[N], QStringList *problems,
                   const TableColumns (*madeLater)[M] = nullptr)
{
    if (!QSqlDatabase::contains(QLatin1String(connection)))
        return true; // not registered: reported as a connection that did not open
    QSqlDatabase db = QSqlDatabase::database(QLatin1String(connection), true);
    if (!db.isOpen())
        return true;
    const QString file = QFileInfo(db.databaseName()).fileName();
    // Read with statements whose failure shows: QSqlDatabase::tables() and
    // record() answer a locked file with nothing, which would read as a
    // database without tables.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select name from sqlite_master where type='table'")))
        return false;
    QSet<QString> present;
    while (q.next())
        present.insert(q.value(0).toString().toLower());
    if (q.lastError().isValid())
        return false;
    QSqlQuery info(db);
    auto checkColumns = [&](const TableColumns &t) {
        const QString table = QLatin1String(t.table);
        if (!info.exec(QStringLiteral("pragma table_info(\"%1\")").arg(table)))
            return false;
        QSet<QString> columns;
        while (info.next())
            columns.insert(info.value(1).toString().toLower());
        if (info.lastError().isValid())
            return false;
        for (const QString &column : QString::fromLatin1(t.columns).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (!columns.contains(column.toLower()))
                *problems << file + QLatin1Char('|') + table + QLatin1Char('|') + column;
        return true;
    };
    for (const TableColumns &t : tables) {
        if (!present.contains(QLatin1String(t.table))) {
            *problems << file + QLatin1Char('|') + QLatin1String(t.table);
            continue;
        }
        if (!checkColumns(t))
            return false;
    }
    if (madeLater)
        for (const TableColumns &t : *madeLater)
            if (present.contains(QLatin1String(t.table)) && !checkColumns(t))
                return false;
    return true;
}

struct SchemaCheck
{
    bool done = false;
    QStringList problems; // "file|table", or "file|table|column" for a missing column
};

// One problem as a line of the message; names as the files spell them.
QString problemLine(const QString &problem, const QString &language)
{
    const QStringList p = problem.split(QLatin1Char('|'));
    if (p.size() < 3)
        return appsettings::bilingual(language, QStringLiteral("%1: table \"%2\" is missing"),
                                      QStringLiteral("%1：缺少表“%2”"))
            .arg(p.value(0), p.value(1));
    return appsettings::bilingual(language, QStringLiteral("%1: table \"%2\" has no column \"%3\""),
                                  QStringLiteral("%1：表“%2”缺少列“%3”"))
        .arg(p.value(0), p.value(1), p.value(2));
}

SchemaCheck &schemaCheck()
{
    static SchemaCheck check;
    return check;
}

} // namespace

QString dbclass::schemaProblem()
{
    SchemaCheck &check = schemaCheck();
    const QString language = QCoreApplication::instance()->property("displaylanguage").toString();
    if (!check.done) {
        check.problems.clear();
        const bool read = checkDatabase("main", workingTables, &check.problems, &madeLaterWorkingTables)
                          && checkDatabase("democonnection", workingTables, &check.problems, &madeLaterWorkingTables)
                          && checkDatabase("displayconnection", displayTables, &check.problems)
                          && checkDatabase("settingsconnection", settingsTables, &check.problems)
                          && checkDatabase("mainreferenceconnection", referenceTables, &check.problems);
        if (!read) {
            // Not kept: once the other program lets go, the next try checks.
            return loginBusyText();
        }
        check.done = true;
    }
    if (check.problems.isEmpty())
        return QString();
    // A database of an older version can lack dozens of columns: the first
    // few name it well enough. The names stay as the files spell them.
    const int shown = 8;
    QStringList lines;
    for (const QString &problem : check.problems.mid(0, shown))
        lines << problemLine(problem, language);
    if (check.problems.size() > shown)
        lines << appsettings::bilingual(language, QStringLiteral("... and %1 more"), QStringLiteral("……另有 %1 处"))
                     .arg(check.problems.size() - shown);
    return appsettings::bilingual(language,
                                  QStringLiteral("The KESTA databases are from another version and cannot be used:\n\n"),
                                  QStringLiteral("KESTA 数据库属于另一个版本，无法使用：\n\n"))
           + lines.join(QLatin1Char('\n'))
           + appsettings::bilingual(language,
                                    QStringLiteral("\n\nPlease install the databases that belong to this version of "
                                                   "KESTA."),
                                    QStringLiteral("\n\n请安装与此版本 KESTA 配套的数据库。"));
}

QString dbclass::loginBusyText()
{
    return appsettings::bilingual(
        QCoreApplication::instance()->property("displaylanguage").toString(),
        QStringLiteral("The database is busy: another program is using it, so you cannot log in now. "
                       "Please close the other program or wait a moment, then try again."),
        QStringLiteral("数据库正忙：另一个程序正在使用它，因此现在无法登录。请关闭该程序或稍候，然后重试。"));
}

void dbclass::forgetSchemaCheck()
{
    schemaCheck() = SchemaCheck();
}
