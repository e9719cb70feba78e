// Plan status, view mode and paramlist; treatment, annotation and action
// queries; the data reset. Each case starts from an empty installation and
// inserts only the rows it needs.
#include "TestSupport.h"
#include "cryptofunctions.h"
#include "dbclass.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

namespace {

const char *const Main = "main";
const char *const Demo = "democonnection";
const char *const Display = "displayconnection";
const char *const Settings = "settingsconnection";
const char *const Reference = "mainreferenceconnection";

// All rows of a statement, each row's columns joined by "|", rows by ";".
QString rows(const char *connection, const QString &sql)
{
    // A failed statement returns text starting with "error: " instead of an empty string, so a
    // comparison fails and shows the database message; a query with no rows returns an empty
    // string.
    QSqlQuery q(QSqlDatabase::database(QLatin1String(connection)));
    if (!q.exec(sql))
        return QStringLiteral("error: ") + q.lastError().text();
    QStringList out;
    while (q.next()) {
        QStringList cols;
        for (int i = 0; i < q.record().count(); ++i)
            cols << q.value(i).toString();
        out << cols.join(QLatin1Char('|'));
    }
    return out.join(QLatin1Char(';'));
}

// Maps a negative value to a null QVariant so a bound column gets NULL; the data rows use -1 for
// that, while 0, 1 and 2 bind as integers.
QVariant nullable(int v)
{
    return v < 0 ? QVariant() : QVariant(v);
}

// Builds one laser element per pattern under a Laserproperties root; arg(double) prints 3 as "3"
// and 1.5 as "1.5", so {3, 2} yields two lasers with currPattern 3 and 2.
const QString laserXml(const QList<double> &patterns)
{
    QString s = QStringLiteral("<Laserproperties>");
    for (double p : patterns)
        s += QStringLiteral("<laser><currPattern>%1</currPattern></laser>").arg(p);
    return s + QStringLiteral("</Laserproperties>");
}

} // namespace

// Every slot runs against the fresh databases that init builds and cleanup removes; each data slot
// feeds its test slot once per row.
class tst_queries : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void planStatusViewModeParamlist_data();
    void planStatusViewModeParamlist();
    void failedTreatmentQueryIsNoTreatment();

    void actionQueries();
    void completion_data();
    void completion();
    void submitTreatment();
    void treatmentLaserDetails_data();
    void treatmentLaserDetails();

    void resetUserData_data();
    void resetUserData();

    void schemaOfAnotherVersion_data();
    void schemaOfAnotherVersion();
    void schemaOfAnotherVersionInChinese();

private:
    // Owns the temporary installation of the current case; init allocates it and cleanup deletes
    // it, which removes the directory and its database files.
    QTemporaryDir *dir = nullptr;
};

void tst_queries::init()
{
    // Drops connections left by an earlier case so that registerConnections opens the files of
    // this new directory.
    dropConnections();
    dir = new QTemporaryDir;
    QVERIFY(makeEmptyInstallation(dir->path()));
    publishTestSettings(dir->path());
    // Registration comes last because it needs the installation files and the published settings
    // in place.
    QVERIFY(dbclass::registerConnections());
}

void tst_queries::cleanup()
{
    // Connections go before the directory so none is left pointing at files being removed.
    dropConnections();
    delete dir;
    dir = nullptr;
}

// Plan 5 of patient case 9 (screen 40, images 210 to 216); annotation 57 on
// image 212 of the plan with actions 12, 930 and 455; annotation 58 on the
// same image in treatment 70 with action 931; annotation 59 on image 213
// without actions.
void tst_queries::planStatusViewModeParamlist_data()
{
    // An empty params string skips the treatmentplans insert, so the queries find no plan.
    QTest::addColumn<QString>("params"); // "" = no plan row
    // Statuses of treatments 70, 71 and so on, inserted in order for plan 5; annotation 58 belongs
    // to treatment 70.
    QTest::addColumn<QList<int>>("treatmentstatuses");
    QTest::addColumn<int>("ignorecalibration"); // -1 = NULL
    QTest::addColumn<QString>("plantype");
    QTest::addColumn<int>("imagenumber");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("paramlist");

    // Machine, laser, lens and pattern 1, spot size 200, power 100, exposure 100, 50 burns, 2
    // treatments planned, spacing 0.
    const QString ready = QStringLiteral("1,1,1,1,200,100,100,50,2,0");
    const QList<int> none;
    // The paramlist begins with 212, the id of image number 3 on screen 40, then action 930 and
    // annotation 57, and ends by echoing image number 3 and plan type P.
    QTest::newRow("ready, pattern 1 without spacing") << ready << none << 0 << "P" << 3 << 1 << "212_930_57_1_3_0_0_1_1_P";
    // Pattern 3 with spacing 0 drops the status to 0, while the next row, with spacing 2, gets 1
    // again.
    QTest::newRow("pattern 3 without spacing") << "1,1,1,3,200,100,100,50,2,0" << none << 0 << "P" << 3 << 0 << "212_930_57_5_3_0_0_1_1_P";
    QTest::newRow("pattern 3 with spacing") << "1,1,1,3,200,100,100,50,2,2" << none << 0 << "P" << 3 << 1 << "212_930_57_1_3_0_0_1_1_P";
    QTest::newRow("power missing") << "1,1,1,1,200,0,100,50,2,0" << none << 0 << "P" << 3 << 0 << "212_930_57_5_3_0_0_1_1_P";
    QTest::newRow("treatments planned missing") << "1,1,1,1,200,100,100,50,0,0" << none << 0 << "P" << 3 << 0 << "212_930_57_5_3_0_0_1_1_P";
    QTest::newRow("fractional exposure is set") << "1,1,1,1,200,100,0.4,50,2,0" << none << 0 << "P" << 3 << 1 << "212_930_57_1_3_0_0_1_1_P";
    // One treatment of status 1 gives status 2 even though the plan row's other fields are zero.
    QTest::newRow("incomplete with a treatment, plan") << "1,0,0,0,0,0,0,0,0,0" << QList<int>{1} << 0 << "P" << 3 << 2 << "212_930_57_6_3_0_0_1_1_P";
    // Plan type T reads annotation 58 and action 931 of treatment 70 instead of 57 and 930.
    QTest::newRow("incomplete with a treatment, treatment") << "1,0,0,0,0,0,0,0,0,0" << QList<int>{1} << 0 << "T" << 3 << 2 << "212_931_58_4_3_0_0_1_1_T";
    // A treatment of status 5 gives status 3 whatever the other statuses are.
    QTest::newRow("submitted among others, plan") << ready << QList<int>{1, 5, 2} << 0 << "P" << 3 << 3 << "212_930_57_6_3_0_0_1_1_P";
    QTest::newRow("submitted among others, treatment") << ready << QList<int>{1, 5, 2} << 0 << "T" << 3 << 3 << "212_931_58_8_3_0_0_1_1_T";
    // Without a plan row the status is 0 and image, action and annotation all read 0.
    QTest::newRow("no plan row, plan") << "" << none << 0 << "P" << 3 << 0 << "0_0_0_5_3_0_0_1_1_P";
    QTest::newRow("no plan row, treatment") << "" << none << 0 << "T" << 3 << 0 << "0_0_0_4_3_0_0_1_1_T";
    // Ignorecalibration 1 on image 212 turns the fourth field into 5; 2 and NULL leave it as with
    // 0.
    QTest::newRow("ignore calibration, ready plan") << ready << none << 1 << "P" << 3 << 1 << "212_930_57_5_3_0_0_1_1_P";
    QTest::newRow("ignore calibration, submitted treatment") << ready << QList<int>{5} << 1 << "T" << 3 << 3 << "212_931_58_5_3_0_0_1_1_T";
    QTest::newRow("ignore calibration 2") << ready << none << 2 << "P" << 3 << 1 << "212_930_57_1_3_0_0_1_1_P";
    QTest::newRow("ignore calibration NULL") << ready << none << -1 << "P" << 3 << 1 << "212_930_57_1_3_0_0_1_1_P";
    // The type test is case-sensitive: lower-case t reads the plan's annotation 57, and the type
    // text is echoed unchanged.
    QTest::newRow("lower-case t is a plan") << ready << QList<int>{1} << 0 << "t" << 3 << 2 << "212_930_57_6_3_0_0_1_1_t";
    QTest::newRow("empty plan type is a plan") << ready << none << 0 << "" << 3 << 1 << "212_930_57_1_3_0_0_1_1_";
    QTest::newRow("annotation without actions") << ready << none << 0 << "P" << 4 << 1 << "213_0_59_1_4_0_0_1_1_P";
    // Image 7 is 216 on screen 40; it has no annotation, so action and annotation are 0.
    QTest::newRow("image without annotation") << ready << none << 0 << "P" << 7 << 1 << "216_0_0_1_7_0_0_1_1_P";
    // Screen 40 lists seven images, so image number 8 gives image id 0.
    QTest::newRow("image number 8") << ready << none << 0 << "P" << 8 << 1 << "0_0_0_1_8_0_0_1_1_P";
}

void tst_queries::planStatusViewModeParamlist()
{
    QFETCH(QString, params);
    QFETCH(QList<int>, treatmentstatuses);
    QFETCH(int, ignorecalibration);
    QFETCH(QString, plantype);
    QFETCH(int, imagenumber);
    QFETCH(int, status);
    QFETCH(QString, paramlist);

    // Two patient-plan rows for patient 9: the last one returned decides.
    QVERIFY(execSql(Main, "insert into patientplans (patientid,userid,unitid,screenid) values (9,1,1,41)"));
    // Patient 8's plan sits between patient 9's two rows and must not be picked.
    QVERIFY(execSql(Main, "insert into patientplans (patientid,userid,unitid,screenid) values (8,1,1,41)"));
    QVERIFY(execSql(Main, "insert into patientplans (patientid,userid,unitid,screenid) values (9,1,1,40)"));
    // Screen 40 holds images 210 to 216 in order and screen 41 holds 310 to 316, so a wrong screen
    // would show 312 in the paramlist.
    QVERIFY(execSql(Reference, "insert into screens (screenid,unitid,im1id,im2id,im3id,im4id,im5id,im6id,im7id) "
                           "values (40,1,210,211,212,213,214,215,216)"));
    QVERIFY(execSql(Reference, "insert into screens (screenid,unitid,im1id,im2id,im3id,im4id,im5id,im6id,im7id) "
                           "values (41,1,310,311,312,313,314,315,316)"));
    // Only image 212 gets an images row, carrying the case's ignorecalibration value.
    QVERIFY(execSql(Reference, "insert into images (imageid,ignorecalibration) values (212,?)", {nullable(ignorecalibration)}));
    if (!params.isEmpty()) {
        QVariantList values = {5, 9};
        for (const QString &v : params.split(QLatin1Char(',')))
            values << v.toDouble();
        QVERIFY(execSql(Main, "insert into treatmentplans (planid,patientid,machineid,laserid,lensid,patternid,spotsize,power,"
                          "exposure,numburnsplanned,numtreatmentsplanned,spacing) values (?,?,?,?,?,?,?,?,?,?,?,?)",
                    values));
    }
    // Ids start at 70 so the first treatment matches annotation 58 and the treatment id passed to
    // getparamlist.
    int treatmentid = 70;
    for (int s : treatmentstatuses)
        QVERIFY(execSql(Main, "insert into treatments (treatmentid,planid,status) values (?,5,?)", {treatmentid++, s}));
    // Annotations 57 and 59 hang on plan 5 with treatment 0, and 58 on treatment 70 with plan 0.
    QVERIFY(execSql(Main, "insert into annotations (annotationid,imageid,planid,treatmentid) values (57,212,5,0)"));
    QVERIFY(execSql(Main, "insert into annotations (annotationid,imageid,planid,treatmentid) values (58,212,0,70)"));
    QVERIFY(execSql(Main, "insert into annotations (annotationid,imageid,planid,treatmentid) values (59,213,5,0)"));
    // Annotation 57 gets three type 3 actions; the expected paramlists pick 930 from among them.
    for (int a : {12, 930, 455})
        QVERIFY(execSql(Main, "insert into actions (actionid,annotationid,actiontype) values (?,57,3)", {a}));
    QVERIFY(execSql(Main, "insert into actions (actionid,annotationid,actiontype) values (931,58,5)"));

    dbclass data;
    // The plan id goes in as text for the status; the paramlist takes plan 5, the image number,
    // the plan type and treatment 70.
    QCOMPARE(data.getplanstatus(QStringLiteral("5")), status);
    QCOMPARE(data.getparamlist(5, imagenumber, plantype, 70), paramlist);
}

void tst_queries::failedTreatmentQueryIsNoTreatment()
{
    // A ready plan, so status 1 can only come from the plan row once the treatment queries fail.
    QVERIFY(execSql(Main, "insert into treatmentplans (planid,patientid,machineid,laserid,lensid,patternid,spotsize,power,"
                      "exposure,numburnsplanned,numtreatmentsplanned,spacing) values (5,9,1,1,1,1,200,100,100,50,2,0)"));
    // Dropping the table makes both treatment queries fail on every status call.
    QVERIFY(execSql(Main, "drop table treatments"));
    dbclass data;
    // Each status asks both treatment questions; each failure writes its line.
    for (int i = 0; i < 4; ++i)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Error here - .*treatments")));
    // Failed treatment queries count as no treatment, leaving the ready plan at 1; a plan id that
    // is not a number gives 0. Each ignored message must appear, or QtTest fails the case.
    QCOMPARE(data.getplanstatus(QStringLiteral("5")), 1);
    QCOMPARE(data.getplanstatus(QStringLiteral("not a number")), 0);
}

void tst_queries::actionQueries()
{
    dbclass data;
    // On an empty actions table the next id is 1; after the inserts it is one past the highest id,
    // 12.
    QCOMPARE(data.getnextactionid(), 1);

    // One actions row; date and time are text, so an unparseable date can be stored.
    struct Action
    {
        int id, annotation, type;
        const char *date, *time;
        int clicks;
        const char *xml;
    };
    // Annotation 57 has one action of each type 1 to 5, 60 has types 2 and 4, and 61, on plan 6,
    // has type 3.
    const Action actions[] = {
        {3, 57, 1, "2015-03-05", "14:32:10", 10, "<Laserproperties><laser><currPattern>1</currPattern></laser></Laserproperties>"},
        {9, 57, 2, "2015-03-05", "14:00:00", 100, "<Laserproperties><laser>planned</laser></Laserproperties>"},
        {4, 57, 3, "2015-03-06", "09:10:00", 5, "<laser>b</laser>"},
        {11, 57, 4, "2015-03-07", "10:00:00", 1000, "<Laserproperties><laser>copied</laser></Laserproperties>"},
        {12, 57, 5, "not a date", "08:05", 2, "<Laserproperties><laser/></Laserproperties>"},
        {7, 60, 2, "2015-01-01", "10:00:00", 10, "<Laserproperties><laser>p</laser></Laserproperties>"},
        {8, 60, 4, "2015-01-01", "10:00:00", 20, "<Laserproperties><laser>q</laser></Laserproperties>"},
        {6, 61, 3, "2015-01-01", "10:00:00", 1, "<Laserproperties/>"},
    };
    for (const Action &a : actions)
        QVERIFY(execSql(Main, "insert into actions (actionid,annotationid,actiontype,actiondate,actiontime,numclicks,annotations) "
                          "values (?,?,?,?,?,?,?)",
                    {a.id, a.annotation, a.type, a.date, a.time, a.clicks, a.xml}));
    // Annotations 57 and 60 belong to plan 5 and 61 to plan 6; plan 5 carries DRROP 'DR' for
    // gettreatmentvalue.
    QVERIFY(execSql(Main, "insert into annotations (annotationid,planid) values (57,5), (60,5), (61,6)"));
    QVERIFY(execSql(Main, "insert into treatmentplans (planid,DRROP) values (5,'DR')"));

    QCOMPARE(data.getnextactionid(), 13);
    // The history numbers the type 1, 3 and 5 actions 1 to 3, turns 2015-03-05 into 05/03/2015,
    // cuts times to hours and minutes, and leaves the date empty where it does not parse.
    QCOMPARE(data.getactionhistory(57), QStringLiteral("1 - 05/03/2015 - 14:32,2 - 06/03/2015 - 09:10,3 -  - 08:05"));
    // The same three actions, listed by id: 3, 4 and 12.
    QCOMPARE(data.getactionpowers(57), QStringLiteral("3,4,12"));
    // Clicks of those three: 10 + 5 + 2 = 17; the type 2 and 4 actions are left out.
    QCOMPARE(data.getburncount(QStringLiteral("57")), 17);
    // Every action counts here, summed and returned as text: 10 + 100 + 5 + 1000 + 2 = 1117.
    QCOMPARE(data.getnumclicks(57), QStringLiteral("1117"));
    // The laser elements of the type 1, 3 and 5 actions are joined under one root, including
    // action 4's rootless laser element.
    QCOMPARE(data.getannotationxml(QStringLiteral("57")),
             QStringLiteral("<Laserproperties><laser><currPattern>1</currPattern></laser><laser>b</laser><laser/></Laserproperties>"));
    // Returns the stored annotations text of action 4 as it is.
    QCOMPARE(data.getactionxml(QStringLiteral("4")), QStringLiteral("<laser>b</laser>"));

    // Only planning actions.
    QCOMPARE(data.getburncount(QStringLiteral("60")), 0);
    // With no counted actions, history and powers are empty strings rather than errors.
    QCOMPARE(data.getactionhistory(60), QString());
    QCOMPARE(data.getactionpowers(60), QString());
    // The xml still gets an empty root.
    QCOMPARE(data.getannotationxml(QStringLiteral("60")), QStringLiteral("<Laserproperties></Laserproperties>"));
    // The click count takes every type: 10 + 20 = 30.
    QCOMPARE(data.getnumclicks(60), QStringLiteral("30"));

    // Actions of plan 5 other than type 2 that carry a click count: 57 has
    // four, 60 one (its type 4); annotation 61 belongs to plan 6.
    QCOMPARE(data.gettotalburnstext(5), QStringLiteral("Total number of burns applied during this plan : 5"));

    // These getters read one named column of one row and return it as text; gettreatmentvalue
    // reads the treatmentplans row of plan 5.
    QCOMPARE(data.getactionvalue(4, QStringLiteral("numclicks")), QStringLiteral("5"));
    QCOMPARE(data.getannotationvalue(61, QStringLiteral("planid")), QStringLiteral("6"));
    QCOMPARE(data.gettreatmentvalue(5, QStringLiteral("DRROP")), QStringLiteral("DR"));
    // A missing row yields an empty string without a logged message.
    QCOMPARE(data.getactionvalue(999, QStringLiteral("numclicks")), QString());

    // A column that does not exist logs three lines: the failure with the column name, the
    // database error, and the statement with its :actionid placeholder.
    QTest::ignoreMessage(QtDebugMsg, "getactionvalue failed nosuchcolumn");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("no such column")));
    QTest::ignoreMessage(QtDebugMsg, "select nosuchcolumn from actions where actionid=:actionid");
    QCOMPARE(data.getactionvalue(4, QStringLiteral("nosuchcolumn")), QString());

    // A column text that is not a plain name never reaches the statement.
    const QString injected = QStringLiteral("numclicks from actions; drop table actions; --");
    // The call logs its own failure line, the reason, and the statement text it turned down.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^getannotationvalue failed")));
    QTest::ignoreMessage(QtDebugMsg, "not a column name");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^select numclicks from actions; drop")));
    QCOMPARE(data.getannotationvalue(57, injected), QString());
    // Still 13, so the actions table and its rows are still there.
    QCOMPARE(data.getnextactionid(), 13);
}

void tst_queries::completion_data()
{
    // Each entry is the completed value of one annotation of plan 5 and treatment 70, with ids
    // counting up from 100.
    QTest::addColumn<QVariantList>("completed"); // one annotation each
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("firstcompleted");

    // With no annotations both the treatment and the plan count as complete, and annotation 100
    // does not exist, so it reads 0.
    QTest::newRow("no annotations") << QVariantList{} << true << 0;
    QTest::newRow("one of two open") << QVariantList{1, 0} << false << 1;
    // Text "1" counts as completed, while text "true" and NULL in the next rows do not.
    QTest::newRow("all completed, one as text") << QVariantList{QStringLiteral("1"), 1} << true << 1;
    QTest::newRow("text true is not completed") << QVariantList{QStringLiteral("true")} << false << 0;
    QTest::newRow("NULL is not completed") << QVariantList{QVariant()} << false << 0;
}

void tst_queries::completion()
{
    QFETCH(QVariantList, completed);
    QFETCH(bool, complete);
    QFETCH(int, firstcompleted);

    // Ids start at 100 so the first annotation is the one isannotationcompleted reads.
    int annotationid = 100;
    for (const QVariant &c : completed)
        QVERIFY(execSql(Main, "insert into annotations (annotationid,planid,treatmentid,completed) values (?,5,70,?)", {annotationid++, c}));
    // Another plan's open annotation does not count.
    QVERIFY(execSql(Main, "insert into annotations (annotationid,planid,treatmentid,completed) values (1,6,71,0)"));

    dbclass data;
    QCOMPARE(data.istreatmentcomplete(QStringLiteral("70")), complete);
    QCOMPARE(data.isplancomplete(QStringLiteral("5")), complete);
    // Returns annotation 100's completed value as an int: 1 for 1 or "1", 0 for 0, "true", NULL or
    // a missing row.
    QCOMPARE(data.isannotationcompleted(100), firstcompleted);

    // A failed statement is never taken for completion.
    QVERIFY(execSql(Main, "drop table annotations"));
    // Each failing call logs one line naming the function and the missing table.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^istreatmentcomplete failed.*annotations")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^isplancomplete failed.*annotations")));
    QVERIFY(!data.istreatmentcomplete(QStringLiteral("70")));
    QVERIFY(!data.isplancomplete(QStringLiteral("5")));
    // A missing table reads as 0, the same as a missing row.
    QCOMPARE(data.isannotationcompleted(100), 0);
}

void tst_queries::submitTreatment()
{
    // Two open treatments of plan 5 and three open annotations, two of them on treatment 70.
    QVERIFY(execSql(Main, "insert into treatments (treatmentid,planid,status,submitted) values (70,5,1,0), (71,5,1,0)"));
    QVERIFY(execSql(Main, "insert into annotations (annotationid,treatmentid,completed) values (1,70,0), (2,70,0), (3,71,0)"));
    // Snapshot of every column of both tables, to show that an unconfirmed call writes nothing.
    const QString before = rows(Main, "select * from treatments") + rows(Main, "select * from annotations");

    dbclass data;
    // With false the call leaves both tables unchanged.
    data.submittreatment(QStringLiteral("70"), false);
    QCOMPARE(rows(Main, "select * from treatments") + rows(Main, "select * from annotations"), before);

    // With true only treatment 70 moves to status 5 and submitted 1, and only its annotations
    // become completed; treatment 71 and annotation 3 stay as they were.
    data.submittreatment(QStringLiteral("70"), true);
    QCOMPARE(rows(Main, "select treatmentid,status,submitted from treatments order by treatmentid"), QStringLiteral("70|5|1;71|1|0"));
    QCOMPARE(rows(Main, "select annotationid,completed from annotations order by annotationid"), QStringLiteral("1|1;2|1;3|0"));
    QVERIFY(data.istreatmentcomplete(QStringLiteral("70")));
    QVERIFY(!data.istreatmentcomplete(QStringLiteral("71")));
}

void tst_queries::treatmentLaserDetails_data()
{
    // Each action: "type|annotation|xml"; annotations 58 and 62 belong to
    // treatment 70, 63 to treatment 71.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("total");

    // Patterns 3 and 2 give 9 + 4 = 13 spots.
    const QString two = laserXml({3, 2});
    QTest::newRow("no actions") << QStringList{} << 0;
    QTest::newRow("two lasers 3 and 2") << QStringList{"5|58|" + two} << 13;
    // Annotation 62 is also on treatment 70, so pattern 4's 16 adds to 13 for 29.
    QTest::newRow("two annotations") << QStringList{"5|58|" + two, "5|62|" + laserXml({4})} << 29;
    // Annotation 63 is on treatment 71, so only the 13 remains.
    QTest::newRow("other treatment left out") << QStringList{"5|58|" + two, "5|63|" + laserXml({4})} << 13;
    // The type 4 action is left out, while the type 2 action's pattern 1 adds 1.
    QTest::newRow("planning copy left out") << QStringList{"4|58|" + two, "2|58|" + laserXml({1})} << 1;
    // Each shot adds the spots its pattern paints, not the pattern number squared.
    QTest::newRow("rings: 60, 11 and 33 spots") << QStringList{"5|58|" + laserXml({8, 9, 16})} << 104;
    // Pattern 10 gives 100; patterns 11 and 0 add nothing.
    QTest::newRow("10 x 10 grid; no such pattern") << QStringList{"5|58|" + laserXml({10, 11, 0})} << 100;
    // 1.5 counts as pattern 1 and 3.9 as pattern 3: 1 + 9 = 10.
    QTest::newRow("fraction truncated to its pattern") << QStringList{"5|58|" + laserXml({1.5, 3.9})} << 10;
    // 0.5 and -2 fall below pattern 1 and add 0.
    QTest::newRow("below pattern 1") << QStringList{"5|58|" + laserXml({0.5, 0.5, -2})} << 0;
    // Only laser elements directly under the root are read.
    QTest::newRow("nested laser not counted")
        << QStringList{"5|58|<Laserproperties><group><laser><currPattern>3</currPattern></laser></group></Laserproperties>"} << 0;
    QTest::newRow("text and comment under the root passed over")
        << QStringList{"5|58|<Laserproperties>0<!-- c --><laser><currPattern>2</currPattern></laser></Laserproperties>"} << 4;
    // The unclosed document adds nothing, and the next action's pattern 3 still adds 9.
    QTest::newRow("not xml adds nothing") << QStringList{"5|58|<laser><currPattern>5</currPattern>", "5|58|" + laserXml({3})} << 9;
    // A pattern that does not read as a number adds 0, whatever the root is named.
    QTest::newRow("pattern not a number") << QStringList{"5|58|<L><laser><currPattern>abc</currPattern></laser></L>"} << 0;
}

void tst_queries::treatmentLaserDetails()
{
    QFETCH(QStringList, actions);
    QFETCH(int, total);

    // Label 515 supplies the "Burn spots" text that the result starts with.
    QVERIFY(execSql(Display, "insert into labels (labelid,englishlabel,chineselabel) values (515,'Burn spots','烧伤点')"));
    QVERIFY(execSql(Main, "insert into annotations (annotationid,treatmentid) values (58,70), (62,70), (63,71)"));
    int actionid = 1;
    for (const QString &a : actions) {
        // Splits at '|' and rejoins everything after the second field, so an xml text holding '|'
        // stays whole.
        const QStringList parts = a.split(QLatin1Char('|'));
        QVERIFY(execSql(Main, "insert into actions (actionid,actiontype,annotationid,annotations) values (?,?,?,?)",
                    {actionid++, parts[0].toInt(), parts[1].toInt(), parts.mid(2).join(QLatin1Char('|'))}));
    }
    dbclass data;
    // The expected text is the label, " : " and the total from the data row.
    QCOMPARE(data.gettreatmentlaserdetails(70), QStringLiteral("Burn spots : %1").arg(total));
}

void tst_queries::resetUserData_data()
{
    // encrypted stores encryptstring("7"), plain stores "7" as it is, and none stores no row.
    QTest::addColumn<QString>("stored"); // how userdetails holds user 7
    QTest::addColumn<QString>("demoavailable");

    QTest::newRow("encrypted id, no demo") << "encrypted" << "0";
    QTest::newRow("encrypted id, demo") << "encrypted" << "1";
    QTest::newRow("no user row") << "none" << "0";
    QTest::newRow("id that does not decrypt") << "plain" << "1";
}

void tst_queries::resetUserData()
{
    QFETCH(QString, stored);
    QFETCH(QString, demoavailable);
    // The demo setting is read from an application property; "0" leaves the demo database
    // untouched.
    qApp->setProperty("demoavailable", demoavailable);

    if (stored == QLatin1String("encrypted"))
        QVERIFY(execSql(Settings, "insert into userdetails (userid) values (?)", {encryptstring(QStringLiteral("7"))}));
    else if (stored == QLatin1String("plain"))
        QVERIFY(execSql(Settings, "insert into userdetails (userid) values ('7')"));

    struct Owned
    {
        const char *table, *column;
    };
    // Each table with the column that holds its owner; every table gets rows for users 7 and 9 in
    // both the main and demo databases.
    const Owned owned[] = {{"actions", "actionuserid"}, {"annotations", "userid"}, {"people", "peopleid"},
                           {"people_permissions", "peopleid"}, {"treatmentplans", "userid"}, {"treatments", "userid"}};
    for (const char *connection : {Main, Demo}) {
        for (const Owned &o : owned)
            QVERIFY(execSql(connection, QStringLiteral("insert into %1 (%2) values (7), (9)").arg(o.table, o.column)));
        // User 7's plans become ROP and user 9's DR.
        QVERIFY(execSql(connection, "update treatmentplans set DRROP = case userid when 7 then 'ROP' else 'DR' end"));
        // One patient plan that the reset must replace.
        QVERIFY(execSql(connection, "insert into patientplans values (1,9,1,1,'old')"));
    }
    // A second plan of user 7, so treatmentplans holds three rows in main, two of them user 7's.
    QVERIFY(execSql(Main, "insert into treatmentplans (userid,DRROP) values (7,'DR')"));
    // An open tab for plan 99, which is absent from the expected demo tabs after the reset.
    QVERIFY(execSql(Demo, "insert into opentabs values (99,'DR')"));

    // Units and screens are inserted out of order; the rebuilt patient plans come out by unit,
    // then screen: 10 and 20 of unit 1, then 30 of unit 2.
    QVERIFY(execSql(Reference, "insert into units (unitid,unitname,chinesetitle) values (1,'Unit A','单元A'), (2,'Unit B','单元B')"));
    QVERIFY(execSql(Reference, "insert into screens (screenid,unitid,screentitle,chinesetitle) values "
                           "(30,2,'Screen X','屏X'), (10,1,'Screen Y','屏Y'), (20,1,'Screen Z','屏Z')"));
    // Labels 415 to 425 give the titles of the rebuilt machines, lasers and spot patterns.
    for (int id = 415; id <= 425; ++id)
        QVERIFY(execSql(Display, "insert into labels (labelid,englishlabel,chineselabel) values (?,?,?)",
                    {id, QStringLiteral("Label %1").arg(id), QStringLiteral("标签%1").arg(id)}));
    // Lookup rows with values the reset keeps, junk rows it drops, and a
    // machines table left with only a title and an id.
    QVERIFY(execSql(Reference, "insert into lenses values (4,'old','旧',0,1,9,2.5,1.1), (50,'junk','',1,1,50,1,1)"));
    QVERIFY(execSql(Reference, "insert into spacing values (5,'x','x',1,0,3), (99,'junk','',1,1,99)"));
    // Machines is recreated with two columns; after the reset it has six, so the reset builds the
    // table anew.
    QVERIFY(execSql(Reference, "drop table machines"));
    QVERIFY(execSql(Reference, "create table machines (title TEXT,id INTEGER)"));
    QVERIFY(execSql(Reference, "insert into machines values ('old',1), ('junk',30)"));

    // Snapshots compared later for the cases where the reset must leave the demo or reference data
    // alone.
    const QString demoBefore = rows(Demo, "select * from actions") + rows(Demo, "select * from opentabs")
                               + rows(Demo, "select * from patientplans");
    const QString referenceBefore = rows(Reference, "select * from lenses") + rows(Reference, "select * from spacing");

    {
        // The braces destroy the dbclass object before the tables are read.
        dbclass data;
        // A stored id that does not decrypt logs one line and changes nothing.
        if (stored == QLatin1String("plain"))
            QTest::ignoreMessage(QtDebugMsg, "resetuserdata: the stored user id does not decrypt to a number; nothing changed");
        data.resetuserdata();
    }

    if (stored == QLatin1String("plain")) {
        // Every table keeps its two rows, and treatmentplans its three.
        for (const Owned &o : owned)
            QCOMPARE(rows(Main, QStringLiteral("select count(*) from %1").arg(o.table)), QString::number(qstrcmp(o.table, "treatmentplans") == 0 ? 3 : 2));
        QCOMPARE(rows(Reference, "select * from lenses") + rows(Reference, "select * from spacing"), referenceBefore);
        QCOMPARE(rows(Demo, "select * from actions") + rows(Demo, "select * from opentabs") + rows(Demo, "select * from patientplans"),
                 demoBefore);
        return;
    }

    // The kept user: 7 when the id decrypts, 0 when there is no user row.
    const int kept = stored == QLatin1String("encrypted") ? 7 : 0;
    for (const Owned &o : owned) {
        // No row of another owner survives; user 9's rows are gone.
        QCOMPARE(rows(Main, QStringLiteral("select count(*) from %1 where %2<>%3").arg(o.table, o.column).arg(kept)), QStringLiteral("0"));
        // User 7 keeps one row per table and two plans; with no user row nothing of user 7
        // remains.
        QCOMPARE(rows(Main, QStringLiteral("select count(*) from %1 where %2=7").arg(o.table, o.column)),
                 QString::number(kept ? (qstrcmp(o.table, "treatmentplans") == 0 ? 2 : 1) : 0));
    }
    // Patient plans are rebuilt one per screen for the kept user, each titled with the unit name
    // and the screen title.
    QCOMPARE(rows(Main, "select * from patientplans order by patientid"),
             QStringLiteral("1|%1|1|10|Unit A - Screen Y;2|%1|1|20|Unit A - Screen Z;3|%1|2|30|Unit B - Screen X").arg(kept));

    // The lookup tables are refilled to fixed counts whatever they held: 7 machines, 21 spacings,
    // 2 lasers, 13 lenses and 7 spot patterns.
    QCOMPARE(rows(Reference, "select count(*) from machines"), QStringLiteral("7"));
    QCOMPARE(rows(Reference, "select count(*) from spacing"), QStringLiteral("21"));
    QCOMPARE(rows(Reference, "select count(*) from lasers"), QStringLiteral("2"));
    QCOMPARE(rows(Reference, "select count(*) from lenses"), QStringLiteral("13"));
    QCOMPARE(rows(Reference, "select count(*) from spotpatterns"), QStringLiteral("7"));
    // id, title, chinesetitle, dr, rop, displayorder [, imagemag, spotmag]
    QCOMPARE(rows(Reference, "select * from spacing where id in (1,2,5,21) order by id"),
             QStringLiteral("1|0.00|0.00|1|1|1;2|0.25|0.25|1|1|2;5|1.00|x|1|0|3;21|5.00|5.00|1|1|21"));
    // Lens 4 gets the new title but keeps its Chinese title, flags, order and magnifications, and
    // junk lens 50 is gone; spacing row 5 likewise kept x, rop 0 and order 3 under the title 1.00.
    QCOMPARE(rows(Reference, "select * from lenses where id in (4,13) order by id"),
             QStringLiteral("4|Mainster Standard focal laser lens|旧|0|1|9|2.5|1.1;13|3-Mirror|3-Mirror|1|1|13|1|1"));
    // Machine titles and Chinese titles come from labels 415 to 421 for ids 1 to 7.
    QCOMPARE(rows(Reference, "select * from machines where id in (1,7) order by id"),
             QStringLiteral("1|Label 415|标签415|1|1|1;7|Label 421|标签421|1|1|7"));
    QCOMPARE(rows(Reference, "select id,title from lasers order by id"), QStringLiteral("1|Label 422;2|Label 423"));
    // Spot patterns 2 and 7 share label 425, each with a size suffix.
    QCOMPARE(rows(Reference, "select title from spotpatterns where id in (1,2,7) order by id"),
             QStringLiteral("Label 424;Label 425 (2x2);Label 425 (7x7)"));
    // The lists of both tracks read these.
    QCOMPARE(rows(Reference, "select count(*) from lenses where dr = 1 and rop = 1"), QStringLiteral("12"));

    // With the demo switched off, the demo tables match the snapshot.
    if (demoavailable == QLatin1String("0")) {
        QCOMPARE(rows(Demo, "select * from actions") + rows(Demo, "select * from opentabs") + rows(Demo, "select * from patientplans"),
                 demoBefore);
        return;
    }
    // Otherwise the demo data is cut down to user 7 like the main data.
    for (const Owned &o : owned)
        QCOMPARE(rows(Demo, QStringLiteral("select count(*) from %1 where %2<>7").arg(o.table, o.column)), QStringLiteral("0"));
    // The demo patient plans are rebuilt per screen with user 200.
    QCOMPARE(rows(Demo, "select patientid,userid,screenid,patienttitle from patientplans order by patientid"),
             QStringLiteral("1|200|10|Unit A - Screen Y;2|200|20|Unit A - Screen Z;3|200|30|Unit B - Screen X"));
    // The open tabs follow the working database's plans after the reset.
    QCOMPARE(rows(Demo, "select * from opentabs"), QStringLiteral("1|ROP;3|DR"));
}

void tst_queries::schemaOfAnotherVersion_data()
{
    // The connection whose file the change alters.
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("change");   // run on that connection; empty: none
    QTest::addColumn<QString>("expected"); // a line of the message; empty: no problem
    QTest::newRow("this version") << "main" << QString() << QString();
    // Each problem line names the file of that connection and the missing table or column.
    QTest::newRow("plans without spacing") << "main" << "alter table treatmentplans drop column spacing"
                                           << "KESTA.db: table \"treatmentplans\" has no column \"spacing\"";
    QTest::newRow("demo without opentabs") << "democonnection" << "drop table opentabs"
                                           << "KESTA_Demo.db: table \"opentabs\" is missing";
    QTest::newRow("no user table") << "settingsconnection" << "drop table userdetails"
                                   << "KESTA_Setup.db: table \"userdetails\" is missing";
    QTest::newRow("labels without Chinese") << "displayconnection" << "alter table labels drop column chineselabel"
                                            << "SysConfig.db: table \"labels\" has no column \"chineselabel\"";
    QTest::newRow("no spacing list") << "mainreferenceconnection" << "drop table spacing"
                                     << "KESTA_display.db: table \"spacing\" is missing";
    // A column renamed with a different case only is not a problem.
    QTest::newRow("column names without regard to case") << "main"
                                                         << "alter table opentabs rename column plantype to PlanType"
                                                         << QString();
}

void tst_queries::schemaOfAnotherVersion()
{
    QFETCH(QString, connection);
    QFETCH(QString, change);
    QFETCH(QString, expected);
    // qPrintable turns the connection name into the const char * that execSql takes.
    if (!change.isEmpty())
        QVERIFY(execSql(qPrintable(connection), change));
    // An empty result means the schema fits.
    const QString problem = dbclass::schemaProblem();
    if (expected.isEmpty()) {
        QCOMPARE(problem, QString());
        return;
    }
    // The message may hold several lines; the expected one must be among them, and the whole
    // message is printed if it is not.
    QVERIFY2(problem.split(QLatin1Char('\n')).contains(expected), qPrintable(problem));
    // Decided once: mending the file does not change the answer until the
    // connections are registered again.
    QVERIFY(execSql("main", "create table if not exists extra (x)"));
    QCOMPARE(dbclass::schemaProblem(), problem);
}

// In Chinese the message is Chinese; the names stay as the files spell them.
void tst_queries::schemaOfAnotherVersionInChinese()
{
    // Two problems, so the Chinese message has a heading line, both problem lines and a closing
    // line.
    QVERIFY(execSql("main", "alter table treatmentplans drop column spacing"));
    QVERIFY(execSql("democonnection", "drop table opentabs"));
    // The language comes from an application property, cleared right after so that later checks
    // run in English.
    qApp->setProperty("displaylanguage", QStringLiteral("China"));
    const QString problem = dbclass::schemaProblem();
    qApp->setProperty("displaylanguage", QString());
    const QStringList lines = problem.split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), QStringLiteral("KESTA 数据库属于另一个版本，无法使用："));
    QVERIFY2(lines.contains(QStringLiteral("KESTA.db：表“treatmentplans”缺少列“spacing”")), qPrintable(problem));
    QVERIFY2(lines.contains(QStringLiteral("KESTA_Demo.db：缺少表“opentabs”")), qPrintable(problem));
    QCOMPARE(lines.last(), QStringLiteral("请安装与此版本 KESTA 配套的数据库。"));
    // The same check, told in English once the language is English again.
    QVERIFY(dbclass::schemaProblem().startsWith(QLatin1String("The KESTA databases are from another version")));
}

// QTEST_MAIN creates the application object whose properties the cases set through qApp.
QTEST_MAIN(tst_queries)
#include "tst_queries.moc"
