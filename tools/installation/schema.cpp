/*
 * Creates the folder layout and the five empty SQLite databases of an installation.
 * databaseFileName maps each DatabaseFile to its file name. schemaStatements gives that file's
 * create-table statements: a working schema shared by Main and Demo, and for Reference fixed
 * tables plus lookup tables built by lookupSchema. createEmptySchema walks the five files in a
 * fixed order; for each it deletes any existing file and runs its statements in one transaction
 * under a uniquely named Qt connection, which is removed before the next file. The first failure
 * stops the walk with a message in *error, leaving files earlier in the order written and later
 * ones untouched.
 */
#include "schema.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace installation {

// Display maps to SysConfig.db while Reference maps to KESTA_display.db, so callers must choose by
// enumerator, not by the look of the file name.
QString databaseFileName(DatabaseFile which)
{
    switch (which) {
    case DatabaseFile::Main: return QStringLiteral("KESTA.db");
    case DatabaseFile::Demo: return QStringLiteral("KESTA_Demo.db");
    case DatabaseFile::Display: return QStringLiteral("SysConfig.db");
    case DatabaseFile::Setup: return QStringLiteral("KESTA_Setup.db");
    case DatabaseFile::Reference: return QStringLiteral("KESTA_display.db");
    }
    // Reached only for a value outside the five enumerators; the caller then gets an empty name.
    return QString();
}

// Main and Demo both use this list, so the two files always have identical tables. Most tables
// here have no primary key, so repeated rows are accepted.
static QStringList workingSchema()
{
    return {
        QStringLiteral("create table patientplans (patientid INTEGER, userid INTEGER, unitid INTEGER, screenid INTEGER, patienttitle TEXT)"),
        QStringLiteral("create table treatmentplans (planid INTEGER PRIMARY KEY, patientid INTEGER, userid INTEGER, plantitle TEXT, DRROP TEXT, "
                       "machineid INTEGER, laserid INTEGER, lensid INTEGER, patternid INTEGER, spotsize REAL, power REAL, exposure REAL, "
                       "numburnsplanned INTEGER, numtreatmentsplanned INTEGER, spacing INTEGER)"),
        QStringLiteral("create table treatments (treatmentid INTEGER PRIMARY KEY, planid INTEGER, screenid INTEGER, treatmenttitle TEXT, "
                       "patientid INTEGER, userid INTEGER, status INTEGER, submitted INTEGER, machineid INTEGER, laserid INTEGER, "
                       "lensid INTEGER, patternid INTEGER, spotsize REAL, power REAL, exposure REAL, numburnsplanned INTEGER, "
                       "numtreatmentsplanned INTEGER, spacing INTEGER)"),
        QStringLiteral("create table annotations (annotationid INTEGER PRIMARY KEY, screenid INTEGER, userid INTEGER, imageid INTEGER, "
                       "planid INTEGER, treatmentid INTEGER, guideplanid INTEGER, completed INTEGER, status INTEGER)"),
        // actionid repeats: one Save writes one row per burn file, all with the same id.
        QStringLiteral("create table actions (actionid INTEGER, annotationid INTEGER, actionuserid INTEGER, annotationuserid INTEGER, "
                       "actiontype INTEGER, actiondate TEXT, actiontime TEXT, timetaken TEXT, examstep INTEGER, annotations TEXT, "
                       "machine INTEGER, laser INTEGER, lens INTEGER, spotpattern INTEGER, spacing INTEGER, numburns INTEGER, "
                       "numclicks INTEGER, power REAL, exposure REAL, spotdiameter REAL, repetitionrate REAL, radius INTEGER, "
                       "micropulse INTEGER, micropulse2 INTEGER, imagerotation REAL, comments TEXT, redfree INTEGER, green INTEGER, "
                       "coloured INTEGER, brightness REAL, colourfilter TEXT, actionlocked INTEGER, completed INTEGER, exambase INTEGER)"),
        QStringLiteral("create table opentabs (planid INTEGER, plantype TEXT)"),
        QStringLiteral("create table userdetails (userid TEXT, canaddtreatment REAL, canaddplan REAL, cansynch REAL)"),
        QStringLiteral("create table people (peopleid INTEGER, userid INTEGER)"),
        QStringLiteral("create table people_permissions (peopleid INTEGER, userid INTEGER)"),
        QStringLiteral("create table datauploads (reference TEXT, activationkey TEXT)"),
    };
}

// Builds one statement, returned as a one-element list so it can be appended with +=. For example,
// lookupSchema("lenses", true) yields "create table lenses (id INTEGER PRIMARY KEY, title TEXT,
// chinesetitle TEXT, dr INTEGER, rop INTEGER, displayorder INTEGER, imagemag REAL, spotmag REAL)".
// The name is inserted unquoted, so it must be a plain identifier.
static QStringList lookupSchema(const char *table, bool lens)
{
    QString s = QStringLiteral("create table %1 (id INTEGER PRIMARY KEY, title TEXT, chinesetitle TEXT, dr INTEGER, rop INTEGER, displayorder INTEGER")
                    .arg(QLatin1String(table));
    if (lens)
        s += QStringLiteral(", imagemag REAL, spotmag REAL");
    return {s + QLatin1Char(')')};
}

// Statements come back in execution order. Reference gets five fixed tables plus five lookup
// tables, ten in all. A value outside the enum gets an empty list.
QStringList schemaStatements(DatabaseFile which)
{
    switch (which) {
    case DatabaseFile::Main:
    case DatabaseFile::Demo:
        return workingSchema();
    case DatabaseFile::Display:
        return {QStringLiteral("create table labels (labelid INTEGER PRIMARY KEY, labeltitle TEXT, englishlabel TEXT, chineselabel TEXT)")};
    case DatabaseFile::Setup:
        return {QStringLiteral("create table userdetails (userid TEXT, username TEXT, password TEXT, fname TEXT, sname TEXT, "
                               "displayname TEXT, email TEXT, preflang TEXT)")};
    case DatabaseFile::Reference: {
        QStringList s = {
            QStringLiteral("create table folders (folderid INTEGER PRIMARY KEY, foldertitle TEXT, chinesetitle TEXT, foldertype TEXT, folderdisplayorder INTEGER)"),
            QStringLiteral("create table units (unitid INTEGER PRIMARY KEY, unitname TEXT, chinesetitle TEXT, folderid INTEGER)"),
            QStringLiteral("create table screens (screenid INTEGER PRIMARY KEY, unitid INTEGER, screentitle TEXT, chinesetitle TEXT, "
                           "screenintro TEXT, chineseintro TEXT, "
                           "im1id INTEGER, im2id INTEGER, im3id INTEGER, im4id INTEGER, im5id INTEGER, im6id INTEGER, im7id INTEGER, "
                           "im1href TEXT, im2href TEXT, im3href TEXT, im4href TEXT, im5href TEXT, im6href TEXT, im7href TEXT)"),
            QStringLiteral("create table images (imageid INTEGER PRIMARY KEY, imagename TEXT, va TEXT, valog TEXT, imagedegree TEXT, opticdisc TEXT, "
                           "ignorecalibration INTEGER, micropulsethreshold INTEGER, machinebaseline REAL, "
                           "laserrangestart REAL, laserrangemid REAL, laserrangeend REAL, "
                           "laserstartrangevalue REAL, lasermidrangevalue REAL, laserendrangevalue REAL, "
                           "exposureRangeStart REAL, exposureRangeMid REAL, exposureRangeEnd REAL, "
                           "foveax REAL, foveay REAL, foveadiameter REAL, discx REAL, discy REAL, discdiameter REAL, calibrationlength REAL)"),
            QStringLiteral("create table image_laser_power (imageid INTEGER, laserid INTEGER, powercalibrationvalue REAL)"),
        };
        s += lookupSchema("machines", false);
        s += lookupSchema("lasers", false);
        s += lookupSchema("lenses", true);
        s += lookupSchema("spotpatterns", false);
        s += lookupSchema("spacing", false);
        return s;
    }
    }
    return {};
}

bool createEmptySchema(const QString &installDir, QString *error)
{
    QDir d(installDir);
    // mkpath also creates missing parent folders and succeeds when a folder already exists, so
    // rerunning over an existing installation passes this check.
    if (!d.mkpath(QStringLiteral("resourcedatabase")) || !d.mkpath(QStringLiteral("resourceimages/thumbnails"))
        || !d.mkpath(QStringLiteral("resourceuserfiles"))) {
        *error = QStringLiteral("cannot create the folders under %1").arg(installDir);
        return false;
    }
    for (DatabaseFile which : {DatabaseFile::Main, DatabaseFile::Demo, DatabaseFile::Display, DatabaseFile::Setup, DatabaseFile::Reference}) {
        const QString file = installDir + QStringLiteral("/resourcedatabase/") + databaseFileName(which);
        // Deleting first means the create statements never meet tables left from an earlier run.
        // The result is ignored, so a missing file is not an error.
        QFile::remove(file);
        // A fresh UUID in the name keeps this connection from replacing any other named or default
        // connection in the process.
        const QString name = QStringLiteral("schema-") + QUuid::createUuid().toString();
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            if (!db.open()) {
                *error = db.lastError().text();
                ok = false;
            } else {
                // One transaction per file: a commit per table would wait on
                // the disk once per table.
                QSqlQuery q(db);
                ok = db.transaction();
                // Because of the && short-circuit, the first failing statement skips every later
                // one and also the commit. The open transaction is then left uncommitted when the
                // connection closes.
                for (const QString &statement : schemaStatements(which))
                    ok = ok && q.exec(statement);
                ok = ok && db.commit();
                if (!ok)
                    *error = file + QStringLiteral(": ") + (q.lastError().isValid() ? q.lastError() : db.lastError()).text();
                q.finish();
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
        // Returns only after the connection is removed, so a failure leaves no connection name
        // registered.
        if (!ok)
            return false;
    }
    return true;
}

} // namespace installation
