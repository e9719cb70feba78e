// User details and log-in queries, display texts, the patient-plan rebuild,
// the system check and the log-in window driven through its widgets.
#include "HeldDatabase.h"
#include "Loginpage.h"
#include "TestSupport.h"
#include "computercheck.h"
#include "cryptofunctions.h"
#include "dbclass.h"
#include "sqlhelpers.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlDriver>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sqlite3.h>

using namespace testsupport;

namespace {

const char *const userName = "trainee";
const char *const userPassword = "Retina-Laser 7";

// Every debug line, so tests can prove that no secret reaches it.
QStringList *capturedDebug = nullptr;
void captureHandler(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (capturedDebug)
        *capturedDebug << msg;
}

struct DebugCapture
{
    explicit DebugCapture(QStringList *lines)
    {
        capturedDebug = lines;
        previous = qInstallMessageHandler(captureHandler);
    }
    ~DebugCapture() { stop(); }
    void stop()
    {
        if (!capturedDebug)
            return;
        qInstallMessageHandler(previous);
        capturedDebug = nullptr;
    }
    QtMessageHandler previous = nullptr;
};

QByteArray smallJpeg()
{
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(QColor(180, 60, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Writes into dir an installation with the rows these tests need: the one
// user, a few labels in both languages, two units with three screens, and
// the encrypted sample image.
bool writeInstallation(const QString &dir)
{
    // Each step's result is and-ed into ok with the step on the left, so a failed step never skips
    // the ones after it and the caller gets a single false for all of them. The installation is
    // written once per run by Installation and copied for each case, so every case starts from
    // these rows.
    bool ok = makeEmptyInstallation(dir);
    publishTestSettings(dir);
    // The image folder is read after the settings are published. Below, "thumbnails" and file
    // names are appended to it with no separator, so the path is used as a prefix that already
    // ends in one.
    const QString imageFolder = qApp->property("imagepath").toString();
    ok = dbclass::registerConnections() && ok;
    // Each label is stored as id, title "label_<id>", English text, and the English text prefixed
    // by "中文 ". displayTexts and languageButtons rely on that pattern, for example id 1 giving
    // "label_1", "Login" and "中文 Login".
    const QList<QPair<int, QString>> labels = {
        {1, "Login"}, {15, "Please enter your user name and password"}, {23, "Logout"},
        {34, "User name"}, {35, "Password"}, {37, "Reset Password"}, {442, "Launch Demo"},
        {492, "Upload"}, {498, "Get Updates"}, {506, "Log-in notes"}, {508, "Launch Treatment Plans"},
        {617, "Wrong user name or password"}, {636, "System Check"}, {641, "System check failed"},
        {642, "The images cannot be opened"}, {643, "System check passed"}, {696, "RoP thanks"},
    };
    for (const auto &l : labels)
        ok = execSql("displayconnection", QStringLiteral("insert into labels values (?,?,?,?)"),
                 {l.first, QStringLiteral("label_%1").arg(l.first), l.second,
                  QStringLiteral("中文 ") + l.second}) && ok;
    // The user id, first name, second name and e-mail are stored through encryptstring and the
    // password only as its passworddigest. The display name and preferred language start empty, so
    // the log-in page begins in English.
    ok = execSql("settingsconnection",
             QStringLiteral("insert into userdetails (userid,username,password,fname,sname,displayname,email,preflang) "
                            "values (?,?,?,?,?,?,?,?)"),
             {encryptstring(QString::fromLatin1(testUserId)), QString::fromLatin1(userName),
              dbclass::passworddigest(QString::fromLatin1(userPassword)), encryptstring("Ann"),
              encryptstring("Lee"), QString(), encryptstring("ann@example.org"), QString()}) && ok;
    // Folder 4 holds both units. Unit 2's name carries an apostrophe so the rebuilt case titles
    // show that quotes in titles come through intact.
    ok = execSql("mainreferenceconnection", "insert into folders values (?,?,?,?,?)",
             {4, "Diabetic cases", "糖尿病病例", "DR", 1}) && ok;
    ok = execSql("mainreferenceconnection", "insert into units values (?,?,?,?)", {1, "Unit A", "单元A", 4}) && ok;
    ok = execSql("mainreferenceconnection", "insert into units values (?,?,?,?)", {2, "O'Neil unit", "单元B", 4}) && ok;
    // Deliberately not inserted in screenid order.
    ok = execSql("mainreferenceconnection", "insert into screens (screenid,unitid,screentitle,chinesetitle) values (?,?,?,?)",
             {10, 2, "Case 'ten'", "病例十"}) && ok;
    // Screens 3 and 7 belong to unit 1 and screen 10 to unit 2. The rebuild is expected to number
    // them 1, 2, 3 in that order, whatever order they were inserted in.
    ok = execSql("mainreferenceconnection", "insert into screens (screenid,unitid,screentitle,chinesetitle) values (?,?,?,?)",
             {3, 1, "Case three", "病例三"}) && ok;
    ok = execSql("mainreferenceconnection", "insert into screens (screenid,unitid,screentitle,chinesetitle) values (?,?,?,?)",
             {7, 1, "Case seven", "病例七"}) && ok;
    // The thumbnails folder exists from the start; later cases put stray .jpg copies there to
    // check that they are removed.
    QDir().mkpath(imageFolder + QStringLiteral("thumbnails"));
    bool encrypted = false;
    // encryptimagedata reports through its bool argument whether it encrypted. A false result
    // marks the whole installation as failed rather than leaving a sample that no case could
    // decrypt.
    const QByteArray nse = encryptimagedata(smallJpeg(), &encrypted);
    ok = encrypted && ok;
    {
        // Written inside its own block so the file is closed, and its bytes are on disk, before
        // the connections are dropped and the template is copied.
        QFile f(imageFolder + QStringLiteral("testimage.nse"));
        ok = f.open(QIODevice::WriteOnly) && f.write(nse) == nse.size() && ok;
    }
    // The connections registered above are let go before returning; each case registers its own
    // again on its copy.
    dropConnections();
    return ok;
}

// A case's own copy of that installation, written once for all cases.
class Installation
{
public:
    // The function-local statics mean the template directory is written only on the first
    // Installation of the run and is kept until the program ends. Every later case copies it into
    // its own temporary directory, so a case may delete rows, files or tables freely. If the
    // template write failed once, ok stays false in every case.
    Installation()
    {
        static QTemporaryDir written;
        static const bool writtenOk = writeInstallation(written.path());
        ok = writtenOk && copyInstallation(written.path(), dir.path());
        // Read after the copy, so it names whatever image folder the settings now in place give
        // for this case.
        imageFolder = qApp->property("imagepath").toString();
        // Registered before the log-in window opens; it then finds them in place.
        ok = dbclass::registerConnections() && ok;
    }

    // Removed together with the case's copy when the Installation goes out of scope at the end of
    // the case.
    QTemporaryDir dir;
    QString imageFolder;
    bool ok = false;
};

// Another program with the database file of a named connection open, which
// can hold it locked: "exclusive" lets no reader in; "write" has a write
// under way, so readers go on and every writer waits.
class OtherProgram
{
public:
    // Opens a second QSQLITE connection, under the fixed name "otherprogram", on the same file as
    // the named connection. A busy timeout of 0 makes its own statements fail at once instead of
    // waiting. Because the name is fixed, only one OtherProgram should be alive at a time.
    explicit OtherProgram(const QString &connection)
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
        // The false argument reads the named connection's file name without opening that
        // connection.
        d.setDatabaseName(QSqlDatabase::database(connection, false).databaseName());
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        opened = d.open();
    }
    // Lets go first, then closes inside a block so no QSqlDatabase handle to the connection is
    // still alive when removeDatabase runs.
    ~OtherProgram()
    {
        letGo();
        {
            QSqlDatabase d = QSqlDatabase::database(name(), false);
            d.close();
        }
        QSqlDatabase::removeDatabase(name());
    }
    // Any text other than "exclusive" takes the write path: BEGIN IMMEDIATE plus a table creation,
    // so a real write is pending. held records the outcome, and a failure is warned about with the
    // driver's error text.
    bool hold(const QString &how)
    {
        QSqlQuery q(QSqlDatabase::database(name(), false));
        if (how == QLatin1String("exclusive"))
            held = q.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        else
            held = q.exec(QStringLiteral("BEGIN IMMEDIATE")) && q.exec(QStringLiteral("create table heldbyother (x)"));
        if (!held)
            qWarning() << "the other program did not get its lock:" << q.lastError().text();
        return held;
    }
    // Rolls back, so neither the heldbyother table nor any other change ever reaches the file. It
    // does nothing when nothing is held, which lets the destructor call it unconditionally.
    void letGo()
    {
        if (!held)
            return;
        QSqlQuery q(QSqlDatabase::database(name(), false));
        if (!q.exec(QStringLiteral("ROLLBACK")))
            qWarning() << "the other program did not let go:" << q.lastError().text();
        held = false;
    }
    static QString name() { return QStringLiteral("otherprogram"); }
    bool opened = false;
    bool held = false;
};

// The QSQLITE driver hands out its native handle as a QVariant whose type name is "sqlite3*". Any
// other type gives null, and the callers then skip that connection. The false argument keeps an
// unopened connection closed.
sqlite3 *sqliteHandle(const char *connection)
{
    const QSqlDatabase db = QSqlDatabase::database(QLatin1String(connection), false);
    const QVariant v = db.driver()->handle();
    return qstrcmp(v.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3 *const *>(v.constData()) : nullptr;
}

// The other program takes its database (as OtherProgram::hold is told) at
// the moment a statement of the log-in's written connections that contains
// takeAt starts, after every check before it, and lets go when one that
// contains letGoAt starts (when given).
struct LockAtStatement
{
    // Installs a statement trace on the sqlite handles of settingsconnection and main only, with
    // this object as the trace context. The object must therefore outlive every statement run
    // while it is installed; the destructor removes both traces.
    LockAtStatement(OtherProgram *other, const QString &takeAt, const QString &how, const QString &letGoAt = {})
        : other(other), takeAt(takeAt), how(how), letGoAt(letGoAt)
    {
        for (const char *name : {"settingsconnection", "main"})
            if (sqlite3 *h = sqliteHandle(name))
                sqlite3_trace_v2(h, SQLITE_TRACE_STMT, &LockAtStatement::statement, this);
    }
    ~LockAtStatement()
    {
        for (const char *name : {"settingsconnection", "main"})
            if (sqlite3 *h = sqliteHandle(name))
                sqlite3_trace_v2(h, 0, nullptr, nullptr);
    }
    // SQLite calls this as each traced statement starts, with its SQL text as the last argument. A
    // statement containing takeAt makes the other program hold the file before that statement
    // runs, so the statement itself meets the lock. taken keeps hold's result, so a failed hold is
    // tried again at the next match. Because of the else, the statement that takes the lock is
    // never also checked against letGoAt. It returns 0 as the trace interface expects.
    static int statement(unsigned, void *self, void *, void *sql)
    {
        auto *w = static_cast<LockAtStatement *>(self);
        const QString text = QString::fromUtf8(static_cast<const char *>(sql));
        if (!w->taken && text.contains(w->takeAt))
            w->taken = w->other->hold(w->how);
        else if (w->other->held && !w->letGoAt.isEmpty() && text.contains(w->letGoAt))
            w->other->letGo();
        return 0;
    }
    OtherProgram *other;
    QString takeAt;
    QString how;
    QString letGoAt;
    bool taken = false;
};

// The case list as stored, row by row in the order it is numbered.
QStringList patientPlans()
{
    // Ordered by patientid and then rowid, so a case stored twice shows up as two entries instead
    // of collapsing into one. Each row reads "id|unit|screen|title"; unlike the rows in
    // rebuildNumbersAndTitles, it leaves out the owner column.
    QStringList out;
    for (const QVariantList &row :
         queryRows("main", QStringLiteral("select patientid,unitid,screenid,patienttitle from patientplans "
                                          "order by patientid, rowid")))
        out << QStringLiteral("%1|%2|%3|%4").arg(row.value(0).toInt()).arg(row.value(1).toInt())
                   .arg(row.value(2).toInt()).arg(row.value(3).toString());
    return out;
}

// Widgets are found by object name; if a name changes, findChild gives null and the click crashes
// the case.
void clickLogIn(Loginpage &page)
{
    QTest::mouseClick(page.findChild<QPushButton *>("loginbutton"), Qt::LeftButton);
}

// Both fields are cleared first because a refused log-in leaves the name selected (and, on a wrong
// password, the field empty). Typing on top of that must not append to leftover text.
void typeLogIn(Loginpage &page)
{
    auto *user = page.findChild<QLineEdit *>("usernamefield");
    auto *pass = page.findChild<QLineEdit *>("passwordfield");
    user->clear();
    pass->clear();
    QTest::keyClicks(user, QString::fromLatin1(userName));
    QTest::keyClicks(pass, QString::fromLatin1(userPassword));
}

void typeAndLogIn(Loginpage &page)
{
    typeLogIn(page);
    clickLogIn(page);
}

// "lougoutbutton" is the object name the page gives that button.
void logOut(Loginpage &page)
{
    QTest::mouseClick(page.findChild<QPushButton *>("lougoutbutton"), Qt::LeftButton);
}

// A database of another version, as far as the program can tell: one of
// its tables under another name; and back.
bool renameTable(const char *connection, const QString &from, const QString &to)
{
    // The table names go into the SQL text through arg rather than as bound values, so only the
    // fixed names of the cases are passed here.
    return execSql(connection, QStringLiteral("alter table %1 rename to %2").arg(from, to));
}

} // namespace

class tst_login : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every case and every data row, so no connection registered by an earlier case is
    // still around when the next Installation registers its own.
    void init() { dropConnections(); }

    void checklogin_data();
    void checklogin();
    void userDetails();
    void displayTexts_data();
    void displayTexts();
    void rebuildNumbersAndTitles();
    void systemCheckDecryption_data();
    void systemCheckDecryption();
    void strayDecryptedImages();
    void loginThroughWidgets_data();
    void loginThroughWidgets();
    void loginStopsWhenImagesDoNotDecrypt();
    void loginNamesAMissingTable();
    void loginOnALockedDatabase();
    void busyDatabaseAtEveryLogin_data();
    void busyDatabaseAtEveryLogin();
    void caseListRebuiltWholeOrNotAtAll_data();
    void caseListRebuiltWholeOrNotAtAll();
    void lockAfterTheCheckStopsTheLogIn_data();
    void lockAfterTheCheckStopsTheLogIn();
    void rebuildTellsABusyDatabase_data();
    void rebuildTellsABusyDatabase();
    void busyErrorsOfTheDriver_data();
    void busyErrorsOfTheDriver();
    void laterLoginChecksEveryDatabase_data();
    void laterLoginChecksEveryDatabase();
    void loginNamesATableOfAnotherShape_data();
    void loginNamesATableOfAnotherShape();
    void languageButtonOnABusyDatabase();
    void languageButtons();
    void systemCheckButton();
    void controlsWithoutDatabases();
    void referenceMenuShowsItsTitle();
};

void tst_login::checklogin_data()
{
    // Across the rows, the expected result is 1 for one matching row, 0 for none and 2 for two
    // matching rows, so checklogin is expected to count matches; an empty name is expected to give
    // -100. The rows show that the match is case- and blank-sensitive and that a quote in the name
    // is taken as plain text.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("duplicateRow");
    QTest::addColumn<int>("expected");
    const QString right = QString::fromLatin1(userPassword);
    QTest::newRow("right pair") << "trainee" << right << false << 1;
    QTest::newRow("wrong password") << "trainee" << "retina-laser 7" << false << 0;
    QTest::newRow("empty password") << "trainee" << "" << false << 0;
    QTest::newRow("unknown user") << "someone" << right << false << 0;
    QTest::newRow("trailing blank") << "trainee " << right << false << 0;
    QTest::newRow("other case") << "Trainee" << right << false << 0;
    QTest::newRow("quote in name") << "x' or '1'='1" << right << false << 0;
    QTest::newRow("empty name") << "" << right << false << -100;
    QTest::newRow("two matching rows") << "trainee" << right << true << 2;
}

void tst_login::checklogin()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, duplicateRow);
    QFETCH(int, expected);
    Installation inst;
    QVERIFY(inst.ok);
    // The extra row carries only a name and a digest, which are enough to make the "two matching
    // rows" count reach 2.
    if (duplicateRow)
        QVERIFY(execSql("settingsconnection", "insert into userdetails (username,password) values (?,?)",
                    {QString::fromLatin1(userName), dbclass::passworddigest(QString::fromLatin1(userPassword))}));
    dbclass db;
    // The digest of an empty password is itself non-empty (see userDetails), so the "empty
    // password" row is an ordinary mismatch giving 0. The empty-string digest below is the case
    // expected to give -100.
    QCOMPARE(db.checklogin(name, dbclass::passworddigest(password)), expected);
    // Skipped for the empty name, whose row already expects -100.
    if (!name.isEmpty())
        QCOMPARE(db.checklogin(name, QString()), -100);
}

void tst_login::userDetails()
{
    Installation inst;
    QVERIFY(inst.ok);
    dbclass db;
    // The digest: 32 lower-case hex digits, never empty (even for "").
    QCOMPARE(dbclass::passworddigest(QString()), QStringLiteral("d47674ac2c7e54972b55dccb0338e717"));
    QCOMPARE(dbclass::passworddigest(QStringLiteral("abc")), QStringLiteral("9098b617171e5464c43a69093fed6963"));

    // getuserdetail returns the stored column decrypted, so "fname" gives "Ann". The digest in
    // "password" is not ciphertext and comes back empty instead.
    QCOMPARE(db.getusername(), QStringLiteral("trainee"));
    QCOMPARE(db.getuserdetail("username"), QStringLiteral("trainee"));
    QCOMPARE(db.getuserdetail("fname"), QStringLiteral("Ann"));
    QCOMPARE(db.getuserdetail("password"), QString()); // a digest is no ciphertext
    QCOMPARE(db.getuservalue("userid"), QString::fromLatin1(testUserId));
    QCOMPARE(db.getuservalue("userid"), db.getuserid());
    QCOMPARE(db.getuservalue("email"), QStringLiteral("ann@example.org"));
    // The display name joins the decrypted first and second names with one blank.
    QCOMPARE(db.getdisplayname(), QStringLiteral("Ann Lee"));
    // A column text that is no plain name never reaches SQL.
    QCOMPARE(db.getuserdetail("username from userdetails; delete from userdetails; --"), QString());
    QCOMPARE(db.getuserdetail("nosuchcolumn"), QString());
    QCOMPARE(db.getusername(), QStringLiteral("trainee"));

    // setpersonaldetails takes names already encrypted. The stored display name is checked only
    // for a single blank, whatever form the names take in that column.
    db.setpersonaldetails(encryptstring("Bo"), encryptstring("Wu"));
    QCOMPARE(db.getdisplayname(), QStringLiteral("Bo Wu"));
    const QString stored = queryValue("settingsconnection", "select displayname from userdetails").toString();
    QCOMPARE(stored.count(QLatin1Char(' ')), 1);
    // A name with a quote is stored and found again; then setpassword alone changes the digest,
    // and the new pair logs in.
    db.setusernameandpassword(QStringLiteral("o'brien"), dbclass::passworddigest("new"));
    QCOMPARE(db.checklogin(QStringLiteral("o'brien"), dbclass::passworddigest("new")), 1);
    db.setpassword(dbclass::passworddigest("newer"));
    QCOMPARE(db.checklogin(QStringLiteral("o'brien"), dbclass::passworddigest("newer")), 1);

    // One call updates three places that must agree: the preflang column, the application property
    // and the instance's own language readers. An empty language clears the column again.
    db.setdisplaylanguage(QStringLiteral("China"));
    QCOMPARE(queryValue("settingsconnection", "select preflang from userdetails").toString(), QStringLiteral("China"));
    QCOMPARE(qApp->property("displaylanguage").toString(), QStringLiteral("China"));
    QCOMPARE(db.displayLanguage(), QStringLiteral("China"));
    QCOMPARE(db.getpreferredlanguage(), QStringLiteral("China"));
    db.setdisplaylanguage(QString());
    QCOMPARE(queryValue("settingsconnection", "select preflang from userdetails").toString(), QString());

    // Empty table: readers give the empty text, the log-in finds nobody.
    QVERIFY(execSql("settingsconnection", "delete from userdetails"));
    // A dbclass built before the rows were deleted still reads the table live rather than from a
    // copy.
    QCOMPARE(db.getusername(), QString());
    QCOMPARE(db.getdisplayname(), QString());
    QCOMPARE(db.checklogin(QStringLiteral("trainee"), dbclass::passworddigest("x")), 0);
}

void tst_login::displayTexts_data()
{
    // The language column is the value of the application property when the dbclass is built. The
    // expected texts come from the rows writeInstallation stores: label 1, folder 4 and unit 2.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("label1");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("unit");
    QTest::newRow("english") << "" << "Login" << "Diabetic cases" << "O'Neil unit";
    QTest::newRow("chinese") << "China" << "中文 Login" << "糖尿病病例" << "单元B";
    // Any non-empty copy selects the Chinese columns.
    QTest::newRow("other text") << "English" << "中文 Login" << "糖尿病病例" << "单元B";
}

void tst_login::displayTexts()
{
    QFETCH(QString, language);
    QFETCH(QString, label1);
    QFETCH(QString, folder);
    QFETCH(QString, unit);
    Installation inst;
    QVERIFY(inst.ok);
    // The property is set before the dbclass is built and cleared right after, so every lookup
    // below shows the language the instance took at construction.
    qApp->setProperty("displaylanguage", language);
    dbclass db;
    qApp->setProperty("displaylanguage", QString()); // the copy stays
    QCOMPARE(db.getdisplaylabelbyid(1), label1);
    QCOMPARE(db.getdisplaylabelbytitle(QStringLiteral("label_1")), label1);
    QCOMPARE(db.getfoldertitlebyid(4), folder);
    QCOMPARE(db.getunittitlebyid(2), unit);
    // Ids 0 and 698 have no row in labels and read as the empty text.
    for (int missing : {0, 698})
        QCOMPARE(db.getdisplaylabelbyid(missing), QString());
    // Several texts at once read as the single lookups do, a missing id too.
    const QVector<int> ids = {698, 35, 1, 506, 34};
    // The batch result is expected to have one entry per requested id, the missing 698 included,
    // so its size equals the request's size of 5.
    const QHash<int, QString> texts = db.getdisplaylabelsbyid(ids);
    QCOMPARE(texts.size(), ids.size());
    for (int id : ids)
        QCOMPARE(texts.value(id), db.getdisplaylabelbyid(id));
    QCOMPARE(texts.value(1), label1);
    QVERIFY(db.getdisplaylabelsbyid({}).isEmpty());
    QCOMPARE(db.getdisplaylabelbytitle(QStringLiteral("nosuchtitle")), QString());
    QCOMPARE(db.getunittitlebyid(99), QString());
    // getmsunit picks the Chinese unit only for "China". "English" gives "ms" here, although any
    // non-empty language selects the Chinese label columns above.
    QCOMPARE(dbclass::getmsunit(QString()), QStringLiteral("ms"));
    QCOMPARE(dbclass::getmsunit(QStringLiteral("English")), QStringLiteral("ms"));
    QCOMPARE(dbclass::getmsunit(QStringLiteral("China")), QStringLiteral("毫秒"));
}

void tst_login::rebuildNumbersAndTitles()
{
    Installation inst;
    QVERIFY(inst.ok);
    dbclass db;
    // A stray row with patientid 99 shows that the rebuild replaces the whole table rather than
    // adding to it.
    QVERIFY(execSql("main", "insert into patientplans values (?,?,?,?,?)", {99, 1, 1, 1, "stale"}));
    db.rebuildpatientplans();
    // Unlike patientPlans, these rows include the owner column, so the case also checks who each
    // rebuilt case belongs to.
    auto rows = [] {
        QStringList out;
        QSqlQuery q(QSqlDatabase::database("main"));
        q.exec("select patientid,userid,unitid,screenid,patienttitle from patientplans order by patientid");
        while (q.next())
            out << QStringLiteral("%1|%2|%3|%4|%5").arg(q.value(0).toInt()).arg(q.value(1).toInt())
                       .arg(q.value(2).toInt()).arg(q.value(3).toInt()).arg(q.value(4).toString());
        return out;
    };
    // Cases are numbered 1 to 3 by unit and then by screen, so screen 10, inserted first, comes
    // last. Each title is "<unit> - <screen>" in the chosen language, quotes kept.
    const QStringList english = {"1|1047|1|3|Unit A - Case three", "2|1047|1|7|Unit A - Case seven",
                                 "3|1047|2|10|O'Neil unit - Case 'ten'"};
    QCOMPARE(rows(), english);
    // The rebuild follows the stored language: after "China" the same three rows carry the Chinese
    // titles, and clearing the language brings the English ones back.
    db.setdisplaylanguage(QStringLiteral("China"));
    db.rebuildpatientplans();
    QCOMPARE(rows(), QStringList({"1|1047|1|3|单元A - 病例三", "2|1047|1|7|单元A - 病例七", "3|1047|2|10|单元B - 病例十"}));
    db.setdisplaylanguage(QString());
    db.rebuildpatientplans();
    QCOMPARE(rows(), english);

    // A user id too large for the integer column leaves the list alone
    // instead of giving every row the owner 0.
    const QVariant installed = qApp->property("_installationuserid");
    // The property is restored right after the rebuild, so the checks below and the later cases
    // see the installed value.
    qApp->setProperty("_installationuserid", QStringLiteral("4294967296"));
    db.rebuildpatientplans();
    qApp->setProperty("_installationuserid", installed);
    QCOMPARE(rows(), english);

    // With no screens the rebuild leaves an empty list rather than keeping the earlier one.
    QVERIFY(execSql("mainreferenceconnection", "delete from screens"));
    db.rebuildpatientplans();
    QVERIFY(rows().isEmpty());
}

void tst_login::systemCheckDecryption_data()
{
    // Each row spoils the sample in one way; only the untouched file is expected to decrypt into
    // an image.
    QTest::addColumn<QString>("sample");
    QTest::addColumn<bool>("expected");
    QTest::newRow("good") << "good" << true;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("truncated") << "truncated" << false;
    QTest::newRow("not encrypted") << "plain" << false;
    QTest::newRow("wrong pass phrase") << "wrongkey" << false;
    QTest::newRow("encrypted non-image") << "text" << false;
}

void tst_login::systemCheckDecryption()
{
    QFETCH(QString, sample);
    QFETCH(bool, expected);
    Installation inst;
    QVERIFY(inst.ok);
    const QString nse = inst.imageFolder + QStringLiteral("testimage.nse");
    QFile f(nse);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    f.close();
    // All faults are made on this case's own copy. The "wrongkey" row changes the application's
    // key property and leaves the file as it is.
    if (sample == "missing")
        QVERIFY(QFile::remove(nse));
    else if (sample == "truncated")
        writeFile(nse, good.left(good.size() - 5));
    else if (sample == "plain")
        writeFile(nse, smallJpeg());
    else if (sample == "wrongkey")
        qApp->setProperty("encryptionkey", QStringLiteral("another pass phrase entirely, of some length 0123456789"));
    else if (sample == "text")
        writeFile(nse, encryptimagedata(QByteArray(300, 'x')));
    // Built and checked still hidden: the decryption check runs without this window being shown.
    computercheck holder;
    QVERIFY(!holder.isVisible());
    QCOMPARE(testImageDecryption(), expected);
    // In memory only: no decrypted copy appears, whatever the outcome.
    QCOMPARE(QDir(inst.imageFolder).entryList({"*.jpg"}, QDir::Files | QDir::Hidden), QStringList());
}

void tst_login::strayDecryptedImages()
{
    Installation inst;
    QVERIFY(inst.ok);
    // Each file below is made in the case's own copy, so removing files here cannot touch the
    // template.
    const QString folder = inst.imageFolder;
    // Files ending in .nse, in the folder or in thumbnails, do not count as decrypted copies.
    writeFile(folder + "1001.nse", "x");
    writeFile(folder + "thumbnails/1001.nse", "x");
    QVERIFY(noDecryptedImagesLeft());
    // Not decrypted copies: a folder, a hidden file and a link.
    QVERIFY(QDir().mkpath(folder + "x.jpg"));
    writeFile(folder + ".hidden.jpg", "x");
    // link.jpg points at 1001.nse. It must not count and must survive the removal; isSymLink below
    // keeps the check true even if its target were gone.
    QVERIFY(QFile::link(folder + "1001.nse", folder + "link.jpg"));
    QVERIFY(noDecryptedImagesLeft());

    // Only plain visible files ending in .jpg count, in any letter case, as b.JPG shows, and both
    // in the folder and in thumbnails.
    writeFile(folder + "a.jpg", "x");
    writeFile(folder + "thumbnails/b.JPG", "x");
    QVERIFY(!noDecryptedImagesLeft());
    // Removes just the two counted copies; the loop below proves every other entry stayed.
    removeDecryptedImages();
    QVERIFY(noDecryptedImagesLeft());
    for (const QString &kept : {"1001.nse", "thumbnails/1001.nse", "testimage.nse", ".hidden.jpg", "x.jpg", "link.jpg"})
        QVERIFY2(QFileInfo(folder + kept).exists() || QFileInfo(folder + kept).isSymLink(), qPrintable(kept));
    QVERIFY(!QFileInfo::exists(folder + "a.jpg"));
    QVERIFY(!QFileInfo::exists(folder + "thumbnails/b.JPG"));

    // A missing thumbnails folder counts as empty.
    QVERIFY(QDir(folder + "thumbnails").removeRecursively());
    QVERIFY(noDecryptedImagesLeft());
}

void tst_login::loginThroughWidgets_data()
{
    // An empty boxText means the log-in is expected to go through. The empty name gets a box built
    // from labels 15 and 506 joined by <br>, not the wrong-pair text of label 617.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("pressEnter");
    QTest::addColumn<int>("demoavailable");
    QTest::addColumn<QString>("boxText"); // empty: logged in
    const QString right = QString::fromLatin1(userPassword);
    const QString refused = QStringLiteral("Wrong user name or password");
    QTest::newRow("right pair") << "trainee" << right << false << 0 << "";
    QTest::newRow("right pair, enter, demo") << "trainee" << right << true << 1 << "";
    QTest::newRow("wrong password") << "trainee" << "wrong" << false << 0 << refused;
    QTest::newRow("unknown user") << "nobody" << right << false << 0 << refused;
    QTest::newRow("empty password") << "trainee" << "" << false << 0 << refused;
    QTest::newRow("empty name") << "" << right << false << 0
                                << "<br>Please enter your user name and password<br><br>Log-in notes";
}

void tst_login::loginThroughWidgets()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, pressEnter);
    QFETCH(int, demoavailable);
    QFETCH(QString, boxText);
    Installation inst;
    QVERIFY(inst.ok);
    // Set before the page is built; the demo button is then expected to show only when it is
    // non-zero.
    qApp->setProperty("demoavailable", demoavailable);
    writeFile(inst.imageFolder + "thumbnails/left.jpg", "x"); // a stray copy
    // A marker value, so the case can tell whether the log-in wrote the user id property.
    qApp->setProperty("userid", QStringLiteral("unset"));

    QStringList debugLines;
    // Started before the page is built, so output from its start-up is also searched for secrets.
    DebugCapture capture(&debugLines);

    // Collects each box the page shows, with its text, title, parent and format, for the checks
    // below.
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page, patienceMs()));
    auto *user = page.findChild<QLineEdit *>("usernamefield");
    auto *pass = page.findChild<QLineEdit *>("passwordfield");
    auto *login = page.findChild<QPushButton *>("loginbutton");
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    // The user starts typing the name at once.
    QVERIFY(QTest::qWaitForWindowActive(&page, patienceMs()));
    QCOMPARE(QApplication::focusWidget(), user);

    QTest::keyClicks(user, name);
    QTest::keyClicks(pass, password);
    // Both ways of submitting are covered: Return in the password field, or a click on the button.
    if (pressEnter)
        QTest::keyClick(pass, Qt::Key_Return);
    else
        QTest::mouseClick(login, Qt::LeftButton);

    // Stopped before the assertions, so only the page's own output is searched.
    capture.stop();
    // The button comes back up, whatever the outcome.
    QVERIFY(!login->isChecked());
    QVERIFY(!login->isDown());

    // Every click rebuilds the case list and removes stray copies first.
    QCOMPARE(queryValue("main", "select count(*) from patientplans").toInt(), 3);
    QVERIFY(!QFileInfo::exists(inst.imageFolder + "thumbnails/left.jpg"));

    auto *loginframe = page.findChild<QFrame *>("loginframe");
    auto *launch = page.findChild<QFrame *>("frame_3");
    // On success the log-in frame hides and frame_3 shows its launch buttons. The user id and
    // instance id properties take the test user's id, and the password field keeps what was typed.
    if (boxText.isEmpty()) {
        QCOMPARE(answerer.count(), 0);
        QVERIFY(page.isLoggedIn());
        QVERIFY(!loginframe->isVisible());
        QVERIFY(launch->isVisible());
        for (const char *shown : {"launchDrButton", "launchRopButton", "getupdatesbutton", "synchfilesbutton", "lougoutbutton"})
            QVERIFY2(page.findChild<QPushButton *>(shown)->isVisible(), shown);
        QVERIFY(page.findChild<QLabel *>("ROPThanks")->isVisible());
        QCOMPARE(page.findChild<QPushButton *>("loaddemobutton")->isVisible(), demoavailable != 0);
        QCOMPARE(qApp->property("userid").toString(), QString::fromLatin1(testUserId));
        QCOMPARE(qApp->property("instanceid").toString(), QString::fromLatin1(testUserId));
        QCOMPARE(pass->text(), password);
    } else {
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.texts.first(), boxText);
        QCOMPARE(answerer.titles.first(), QStringLiteral("Login"));
        QCOMPARE(answerer.parents.first().data(), &page);
        QVERIFY(!page.isLoggedIn());
        QVERIFY(loginframe->isVisible());
        QVERIFY(!launch->isVisible());
        QCOMPARE(qApp->property("userid").toString(), QStringLiteral("unset"));
        QVERIFY(pass->text().isEmpty());
        QCOMPARE(user->selectedText(), name);
    }
    // Nothing secret on the debug output.
    const QString all = debugLines.join('\n');
    // The clear password, its digest, the user id and the decrypted first name must not appear in
    // any captured line.
    for (const QString &secret : {QString::fromLatin1(userPassword), dbclass::passworddigest(QString::fromLatin1(userPassword)),
                                  QString::fromLatin1(testUserId), QStringLiteral("Ann")})
        QVERIFY2(!all.contains(secret), qPrintable(secret));
}

void tst_login::loginStopsWhenImagesDoNotDecrypt()
{
    Installation inst;
    QVERIFY(inst.ok);
    // With the sample gone the image check fails, and a right pair still does not log in.
    QVERIFY(QFile::remove(inst.imageFolder + "testimage.nse"));
    qApp->setProperty("userid", QStringLiteral("unset"));
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    auto *check = page.findChild<QPushButton *>("systemcheckbutton");
    QVERIFY(!check->isVisible());
    QTest::keyClicks(page.findChild<QLineEdit *>("usernamefield"), "trainee");
    QTest::keyClicks(page.findChild<QLineEdit *>("passwordfield"), QString::fromLatin1(userPassword));
    QTest::mouseClick(page.findChild<QPushButton *>("loginbutton"), Qt::LeftButton);
    // That failure shows no box: the page reveals the hidden system check button and puts the
    // failure text from label 641 into the log-in notes instead.
    QCOMPARE(answerer.count(), 0);
    QVERIFY(check->isVisible());
    QCOMPARE(page.findChild<QLabel *>("loginnotes")->text(), QStringLiteral("System check failed"));
    QVERIFY(!page.isLoggedIn());
    QCOMPARE(qApp->property("userid").toString(), QStringLiteral("unset"));
    QVERIFY(page.findChild<QFrame *>("loginframe")->isVisible());
}

// A settings database without its user table is no wrong password: the
// log-in names the file and the table.
void tst_login::loginNamesAMissingTable()
{
    // The user table is dropped from this case's copy only, and the box is expected in plain text
    // format.
    Installation inst;
    QVERIFY(inst.ok);
    QVERIFY(execSql("settingsconnection", "drop table userdetails"));
    qApp->setProperty("userid", QStringLiteral("unset"));
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    QTest::keyClicks(page.findChild<QLineEdit *>("usernamefield"), "trainee");
    QTest::keyClicks(page.findChild<QLineEdit *>("passwordfield"), QString::fromLatin1(userPassword));
    QTest::mouseClick(page.findChild<QPushButton *>("loginbutton"), Qt::LeftButton);
    QCOMPARE(answerer.count(), 1);
    // The message names the settings connection's file, KESTA_Setup.db, and the table, in place of
    // the wrong-pair text.
    QVERIFY2(answerer.texts.first().contains(QStringLiteral("KESTA_Setup.db: table \"userdetails\" is missing")),
             qPrintable(answerer.texts.first()));
    QVERIFY(!answerer.texts.first().contains(QStringLiteral("Wrong user name or password")));
    QCOMPARE(answerer.formats.first(), Qt::PlainText);
    QVERIFY(!page.isLoggedIn());
    QCOMPARE(qApp->property("userid").toString(), QStringLiteral("unset"));
    QVERIFY(page.findChild<QFrame *>("loginframe")->isVisible());
    QVERIFY(!page.findChild<QPushButton *>("loginbutton")->isChecked());
}

// A database another program holds locked at log-in is busy, not of another
// version; once it is free, the same log-in goes through.
void tst_login::loginOnALockedDatabase()
{
    Installation inst;
    QVERIFY(inst.ok);
    {
        // main is reopened with a 100 ms busy timeout, so the log-in's statements wait briefly for
        // the lock before failing.
        QSqlDatabase d = QSqlDatabase::database("main");
        d.close();
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
        QVERIFY(d.open());
    }
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    QTest::keyClicks(page.findChild<QLineEdit *>("usernamefield"), "trainee");
    QTest::keyClicks(page.findChild<QLineEdit *>("passwordfield"), QString::fromLatin1(userPassword));
    {
        // A separate connection on main's file holds an exclusive transaction only for the length
        // of the click.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        holder.setDatabaseName(QSqlDatabase::database("main").databaseName());
        QVERIFY(holder.open());
        QSqlQuery q(holder);
        QVERIFY(q.exec("BEGIN EXCLUSIVE"));
        QTest::mouseClick(page.findChild<QPushButton *>("loginbutton"), Qt::LeftButton);
        QVERIFY(q.exec("ROLLBACK"));
    }
    // Removed after the block, once the holder and its query handle are gone.
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().startsWith(QStringLiteral("The database is busy")),
             qPrintable(answerer.texts.first()));
    QVERIFY(!page.isLoggedIn());
    QVERIFY(!page.findChild<QPushButton *>("loginbutton")->isChecked());

    // No retyping is needed: a busy refusal leaves the typed name and password in place, so the
    // same click now logs in and no further box appears.
    QTest::mouseClick(page.findChild<QPushButton *>("loginbutton"), Qt::LeftButton);
    QCOMPARE(answerer.count(), 1);
    QVERIFY(page.isLoggedIn());
}

// Another program holds a database at a log-in, the first of the run or a
// later one after a log-out: the log-in waits once, says that the database
// is busy in the trainee's language and leaves the case list as it was. The
// log-in stays usable: once the other program lets go, the same click logs
// in.
void tst_login::busyDatabaseAtEveryLogin_data()
{
    // locked names the connection whose file another program holds. "write" leaves readers free
    // and "exclusive" does not; the language column decides whether the busy text is expected in
    // English or in Chinese.
    QTest::addColumn<QString>("locked"); // the connection whose file is held
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("loggedInBefore");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("says");
    const QString en = QStringLiteral("The database is busy");
    const QString zh = QStringLiteral("数据库正忙");
    QTest::newRow("first log-in, KESTA.db held for writing") << "main" << "write" << false << "" << en;
    QTest::newRow("later log-in, KESTA.db held") << "main" << "exclusive" << true << "" << en;
    QTest::newRow("later log-in, KESTA.db held for writing") << "main" << "write" << true << "" << en;
    QTest::newRow("later log-in, KESTA.db held for writing, Chinese") << "main" << "write" << true << "China" << zh;
    QTest::newRow("later log-in, user details held for writing") << "settingsconnection" << "write" << true << "" << en;
    QTest::newRow("later log-in, display texts held") << "displayconnection" << "exclusive" << true << "" << en;
    QTest::newRow("later log-in, reference data held, Chinese")
        << "mainreferenceconnection" << "exclusive" << true << "China" << zh;
    QTest::newRow("later log-in, KESTA_Demo.db held") << "democonnection" << "exclusive" << true << "" << en;
}

void tst_login::busyDatabaseAtEveryLogin()
{
    QFETCH(QString, locked);
    QFETCH(QString, how);
    QFETCH(bool, loggedInBefore);
    QFETCH(QString, language);
    QFETCH(QString, says);
    Installation inst;
    QVERIFY(inst.ok);
    // Sets how long the log-in's connections wait for a lock; the value is passed to
    // HeldDatabase.h's helper as is.
    QVERIFY(setBusyTimeouts(300));
    // A case list built before the page opens, so there is an earlier list that the refused
    // log-ins must leave as it was.
    dbclass().rebuildpatientplans(); // as an earlier run of the program left it
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    // The Chinese button is pressed before any log-in, so the busy boxes below are expected in
    // Chinese.
    if (!language.isEmpty())
        QTest::mouseClick(page.findChild<QPushButton *>("chineselanguagebutton"), Qt::LeftButton);
    if (loggedInBefore) {
        typeAndLogIn(page);
        QVERIFY(page.isLoggedIn());
        logOut(page);
        QVERIFY(!page.isLoggedIn());
    }
    QCOMPARE(answerer.count(), 0);
    const QStringList plans = patientPlans();
    QCOMPARE(plans.size(), 3);

    // A held log-in timed to its box answered, its statements waiting the
    // given time for a lock; the other program lets go once it is answered.
    // Twice: without a wait, then with one.
    const auto heldLogIn = [&](int waitMs) -> qint64 {
        // The held database is let go when this object ends with the lambda, right after the click
        // returns. A failed hold or wait setting returns -1, and the caller then fails.
        HeldElsewhere other(locked, how);
        if (!other.held || !setBusyWaits(waitMs))
            return -1;
        QElapsedTimer held;
        held.start();
        clickLogIn(page);
        return held.elapsed();
    };
    // Typed once: the two refused clicks keep the fields, and the click after the lock ends still
    // logs in with them.
    typeLogIn(page);
    // First held log-in, with no wait; only the second, with busyWaitMs, is timed.
    QVERIFY(heldLogIn(0) >= 0);
    const qint64 took = heldLogIn(busyWaitMs);
    QVERIFY(took >= 0);
    // One box for each of the two held clicks, each parented to the page and starting with the
    // expected text.
    QCOMPARE(answerer.count(), 2);
    for (int i = 0; i < answerer.count(); ++i) {
        QVERIFY2(answerer.texts.at(i).startsWith(says), qPrintable(answerer.texts.at(i)));
        QCOMPARE(answerer.parents.at(i).data(), &page);
    }
    QVERIFY(!page.isLoggedIn());
    QVERIFY(page.findChild<QFrame *>("loginframe")->isVisible());
    QVERIFY(!page.findChild<QFrame *>("frame_3")->isVisible());
    auto *login = page.findChild<QPushButton *>("loginbutton");
    QVERIFY(login->isEnabled());
    QVERIFY(!login->isChecked());
    QCOMPARE(patientPlans(), plans);
    // Held, the log-in waited once, not once per statement nor until the
    // other program let go.
    QVERIFY2(took < onceBoundMs,
             qPrintable(QStringLiteral("%1 ms waiting %2 ms for the lock").arg(took).arg(busyWaitMs)));

    // Free again: the same click logs in, with the same case list.
    clickLogIn(page);
    // The list after this successful log-in equals the earlier one, because rebuilding from the
    // same rows gives the same three cases.
    QVERIFY(page.isLoggedIn());
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(patientPlans(), plans);
}

// The case list is rebuilt whole or not at all: a rebuild that cannot end
// leaves the earlier list as it was, never half of it, never a case twice.
void tst_login::caseListRebuiltWholeOrNotAtAll_data()
{
    // "lock" holds main from the language update until the rebuild's first insert, so the log-in
    // is refused as busy. "refused" aborts the insert of screen 10, so the log-in goes through but
    // reports the list.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("logsIn");
    QTest::addColumn<QString>("says");
    QTest::newRow("KESTA.db taken as the log-in writes, let go part-way")
        << "lock" << false << "The database is busy";
    QTest::newRow("a case refused part-way") << "refused" << true << "The list of patient cases could not be updated";
}

void tst_login::caseListRebuiltWholeOrNotAtAll()
{
    QFETCH(QString, fault);
    QFETCH(bool, logsIn);
    QFETCH(QString, says);
    Installation inst;
    QVERIFY(inst.ok);
    // Same lock waits as in the other busy cases; the first log-in and log-out below then make
    // this a later log-in.
    QVERIFY(setBusyTimeouts(300));
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    typeAndLogIn(page);
    QVERIFY(page.isLoggedIn());
    logOut(page);
    QCOMPARE(answerer.count(), 0);
    // An earlier list than the one the rebuild makes: one case more.
    QVERIFY(execSql("main", "insert into patientplans values (?,?,?,?,?)", {4, 1047, 2, 11, "Earlier case"}));
    // Four rows against the rebuild's three: if any part of a failed rebuild were kept, this list
    // would differ.
    const QStringList earlier = patientPlans();
    QCOMPARE(earlier.size(), 4);

    QStringList debugLines;
    {
        // Holds main's file; the trace watches settingsconnection and main, where the preflang
        // update and the patientplans inserts run.
        OtherProgram other(QStringLiteral("main"));
        QVERIFY(other.opened);
        std::unique_ptr<LockAtStatement> watch;
        // Taken as the log-in stores the language, let go when the case
        // list's first row is written, while its rebuild is under way.
        if (fault == QLatin1String("lock"))
            watch.reset(new LockAtStatement(&other, QStringLiteral("update userdetails set preflang"),
                                            QStringLiteral("write"), QStringLiteral("insert into patientplans")));
        else
            QVERIFY(execSql("main", "create trigger refuseten before insert on patientplans when new.screenid=10 "
                                    "begin select raise(abort, 'refused'); end"));
        DebugCapture capture(&debugLines);
        typeAndLogIn(page);
        capture.stop();
        // Proves the lock was really taken during the log-in, so a pass of the lock row cannot
        // come from a log-in that never met it.
        QVERIFY(!watch || watch->taken);
    }
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().startsWith(says), qPrintable(answerer.texts.first()));
    QCOMPARE(answerer.parents.first().data(), &page);
    QCOMPARE(page.isLoggedIn(), logsIn);
    QCOMPARE(patientPlans(), earlier);
    // The rebuild stops at its first failed insert, so the failure line is logged at most once.
    QVERIFY2(debugLines.filter(QStringLiteral("insert into patientplans table failed here")).size() <= 1,
             qPrintable(debugLines.join('\n')));

    // Once the fault is gone, the next log-in rebuilds the whole list.
    if (fault == QLatin1String("refused")) {
        // In the refused row the log-in went through, so it logs out first; in the lock row the
        // page is still logged out.
        QVERIFY(execSql("main", "drop trigger refuseten"));
        logOut(page);
    }
    typeAndLogIn(page);
    QVERIFY(page.isLoggedIn());
    QCOMPARE(answerer.count(), 1);
    // The earlier fourth case is gone: the rebuild that now ends replaces the whole list.
    QCOMPARE(patientPlans(), QStringList({"1|1|3|Unit A - Case three", "2|1|7|Unit A - Case seven",
                                          "3|2|10|O'Neil unit - Case 'ten'"}));
}

// A database another program takes after the log-in's check, at a statement
// that is not the case list's, is told as busy all the same: the log-in goes
// no further, and the same click logs in once it is free.
void tst_login::lockAfterTheCheckStopsTheLogIn_data()
{
    // Each row names the statement at which the other program takes the settings file and how.
    // Both statements are the log-in's own and not the rebuild's.
    QTest::addColumn<QString>("takeAt"); // the statement of the user details at which it is taken
    QTest::addColumn<QString>("how");
    QTest::newRow("user details taken for writing as the language is stored")
        << "update userdetails set preflang" << "write";
    QTest::newRow("user details taken as the password is checked")
        << "select userid from userdetails where username" << "exclusive";
}

void tst_login::lockAfterTheCheckStopsTheLogIn()
{
    QFETCH(QString, takeAt);
    QFETCH(QString, how);
    Installation inst;
    QVERIFY(inst.ok);
    QVERIFY(setBusyTimeouts(300));
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    {
        OtherProgram other(QStringLiteral("settingsconnection"));
        QVERIFY(other.opened);
        // Declared after other, so it is destroyed first: the trace is removed before the other
        // program lets go at the end of the block.
        LockAtStatement watch(&other, takeAt, how);
        typeAndLogIn(page);
        QVERIFY(watch.taken);
    }
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().startsWith(QStringLiteral("The database is busy")),
             qPrintable(answerer.texts.first()));
    QVERIFY(!page.isLoggedIn());
    QVERIFY(page.findChild<QFrame *>("loginframe")->isVisible());

    // Once free, the same click logs in without retyping or another box.
    clickLogIn(page);
    QVERIFY(page.isLoggedIn());
    QCOMPARE(answerer.count(), 1);
}

// The case list's rebuild tells a database another program holds from any
// other failure, also outside the one wait of a log-in; either way the
// earlier list stays.
void tst_login::rebuildTellsABusyDatabase_data()
{
    // An empty locked value means a trigger refuses one case instead, which must not be reported
    // as busy.
    QTest::addColumn<QString>("locked"); // the connection whose file is held; empty: a case refused
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("busy");
    QTest::newRow("KESTA.db held for writing") << "main" << "write" << true;
    QTest::newRow("reference data held") << "mainreferenceconnection" << "exclusive" << true;
    QTest::newRow("a case refused") << "" << "" << false;
}

void tst_login::rebuildTellsABusyDatabase()
{
    QFETCH(QString, locked);
    QFETCH(QString, how);
    QFETCH(bool, busy);
    Installation inst;
    QVERIFY(inst.ok);
    // A short wait keeps the held rows from slowing the case much.
    QVERIFY(setBusyTimeouts(100));
    dbclass db;
    // A rebuild that works returns true; the earlier list then gets a fourth case it would not
    // rebuild.
    QVERIFY(db.rebuildpatientplans());
    QVERIFY(execSql("main", "insert into patientplans values (?,?,?,?,?)", {4, 1047, 2, 11, "Earlier case"}));
    const QStringList earlier = patientPlans();
    QCOMPARE(earlier.size(), 4);

    std::unique_ptr<OtherProgram> other;
    if (locked.isEmpty()) {
        QVERIFY(execSql("main", "create trigger refuseten before insert on patientplans when new.screenid=10 "
                                "begin select raise(abort, 'refused'); end"));
    } else {
        other.reset(new OtherProgram(locked));
        QVERIFY(other->opened && other->hold(how));
    }
    // Starts at the opposite of the expected value, so the compare below passes only if
    // rebuildpatientplans wrote the flag. For example, with busy true the flag starts false and
    // must come back true.
    bool told = !busy;
    QVERIFY(!db.rebuildpatientplans(&told));
    QCOMPARE(told, busy);
    // Lets go before reading the list back, so the read is not itself blocked by the other
    // program.
    other.reset();
    QCOMPARE(patientPlans(), earlier);
}

// What a failed statement tells: another connection holding the file
// (SQLITE_BUSY) and a table locked by a read under way on the statement's
// own connection (SQLITE_LOCKED) are both a busy database; nothing else is.
void tst_login::busyErrorsOfTheDriver_data()
{
    // Each row makes one statement fail on connection a; only the two lock cases may count as
    // busy.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("busy");
    QTest::newRow("file held by another connection") << "held" << true;
    QTest::newRow("table locked by a read under way") << "read under way" << true;
    QTest::newRow("no such table") << "missing" << false;
    QTest::newRow("a row twice") << "constraint" << false;
}

void tst_login::busyErrorsOfTheDriver()
{
    QFETCH(QString, fault);
    QFETCH(bool, busy);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        QSqlDatabase a = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("busyerror-a"));
        QSqlDatabase b = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("busyerror-b"));
        // Both connections open the same new file with no busy wait, so a lock makes the statement
        // fail at once.
        for (QSqlDatabase *d : {&a, &b}) {
            d->setDatabaseName(dir.filePath(QStringLiteral("busy.db")));
            d->setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            QVERIFY(d->open());
        }
        QVERIFY(execSql("busyerror-a", "create table t (x integer primary key)"));
        QVERIFY(execSql("busyerror-a", "insert into t values (1), (2)"));
        QSqlQuery reading(a);
        QSqlQuery q(a);
        bool ran = true;
        // In the held row, b's exclusive transaction makes a's read fail with a busy error from
        // the other connection.
        if (fault == QLatin1String("held")) {
            QVERIFY(QSqlQuery(b).exec(QStringLiteral("begin exclusive")));
            ran = q.exec(QStringLiteral("select count(*) from t"));
        } else if (fault == QLatin1String("read under way")) {
            // The read on a stops at its first row, so that statement is still under way when a
            // tries to drop the table it reads.
            QVERIFY(reading.exec(QStringLiteral("select x from t")) && reading.next());
            ran = q.exec(QStringLiteral("drop table t"));
        } else if (fault == QLatin1String("missing")) {
            ran = q.exec(QStringLiteral("select x from missing"));
        } else {
            // Inserts key 1 a second time, which the primary key refuses: a plain constraint
            // error.
            ran = q.exec(QStringLiteral("insert into t values (1)"));
        }
        QVERIFY(!ran);
        // On failure the message shows the driver's native code and text, to tell which error came
        // back.
        QVERIFY2(sqlhelpers::busyError(q.lastError()) == busy,
                 qPrintable(q.lastError().nativeErrorCode() + QLatin1Char(' ') + q.lastError().text()));
    }
    // Removed after the block, once every QSqlDatabase and QSqlQuery on them is gone.
    QSqlDatabase::removeDatabase(QStringLiteral("busyerror-a"));
    QSqlDatabase::removeDatabase(QStringLiteral("busyerror-b"));
}

// A database that was busy at one log-in does not narrow the next ones:
// each log-in checks every database again, for a lock and for its version,
// also after a log-in that went through.
void tst_login::laterLoginChecksEveryDatabase_data()
{
    // The first log-in meets one database held. The later ones meet a problem on a second,
    // possibly the same, connection: held again, or one table renamed so it looks like another
    // version.
    QTest::addColumn<QString>("busyFirst");    // held at the first log-in
    QTest::addColumn<QString>("laterProblem"); // the connection of the problem of the later log-ins
    QTest::addColumn<QString>("kind");         // "exclusive" or "write" (held), "table" (renamed)
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("says");
    const QString busy = QStringLiteral("The database is busy");
    QTest::newRow("KESTA.db busy, then the user details held for writing")
        << "main" << "settingsconnection" << "write" << "" << busy;
    QTest::newRow("KESTA.db busy, then display texts of another version")
        << "main" << "displayconnection" << "table" << "labels" << "SysConfig.db: table \"labels\" is missing";
    QTest::newRow("user details busy, then KESTA.db held for writing")
        << "settingsconnection" << "main" << "write" << "" << busy;
    QTest::newRow("reference data busy, then KESTA_Demo.db of another version")
        << "mainreferenceconnection" << "democonnection" << "table" << "treatmentplans"
        << "KESTA_Demo.db: table \"treatmentplans\" is missing";
    QTest::newRow("display texts busy, then reference data held")
        << "displayconnection" << "mainreferenceconnection" << "exclusive" << "" << busy;
    QTest::newRow("KESTA.db busy, then KESTA.db of another version")
        << "main" << "main" << "table" << "annotations" << "KESTA.db: table \"annotations\" is missing";
}

void tst_login::laterLoginChecksEveryDatabase()
{
    QFETCH(QString, busyFirst);
    QFETCH(QString, laterProblem);
    QFETCH(QString, kind);
    QFETCH(QString, table);
    QFETCH(QString, says);
    Installation inst;
    QVERIFY(inst.ok);
    QVERIFY(setBusyTimeouts(300));
    const QByteArray problemConnection = laterProblem.toLatin1();
    std::unique_ptr<OtherProgram> other;
    // A table problem renames the table to <name>_elsewhere; any other kind holds the file through
    // a new OtherProgram.
    auto makeProblem = [&] {
        if (kind == QLatin1String("table"))
            return renameTable(problemConnection.constData(), table, table + QStringLiteral("_elsewhere"));
        other.reset(new OtherProgram(laterProblem));
        return other->opened && other->hold(kind);
    };
    // Releases the hold first, then renames a moved table back; a hold-kind problem has nothing to
    // rename.
    auto mendProblem = [&] {
        other.reset();
        return kind != QLatin1String("table")
               || renameTable(problemConnection.constData(), table + QStringLiteral("_elsewhere"), table);
    };
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();

    {
        // Held exclusively only for the first log-in and let go when the block ends.
        OtherProgram first(busyFirst);
        QVERIFY(first.opened && first.hold(QStringLiteral("exclusive")));
        typeAndLogIn(page);
    }
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.last().startsWith(QStringLiteral("The database is busy")), qPrintable(answerer.texts.last()));
    QVERIFY(!page.isLoggedIn());

    // The next log-in: that database is free, another one is not right.
    QVERIFY(makeProblem());
    // The fields kept from the busy refusal allow a bare click; the box must name the new problem
    // rather than repeat the busy one.
    clickLogIn(page);
    QCOMPARE(answerer.count(), 2);
    QVERIFY2(answerer.texts.last().contains(says), qPrintable(answerer.texts.last()));
    QVERIFY(!page.isLoggedIn());
    QVERIFY(mendProblem());
    clickLogIn(page);
    QVERIFY(page.isLoggedIn());
    QCOMPARE(answerer.count(), 2);

    // After a log-in that went through, the same goes wrong again: caught.
    logOut(page);
    // Made again after a successful log-in and a log-out: a later log-in checks each database anew
    // instead of trusting the earlier pass.
    QVERIFY(makeProblem());
    typeAndLogIn(page);
    QCOMPARE(answerer.count(), 3);
    QVERIFY2(answerer.texts.last().contains(says), qPrintable(answerer.texts.last()));
    QVERIFY(!page.isLoggedIn());
    QVERIFY(page.findChild<QFrame *>("loginframe")->isVisible());
    QVERIFY(mendProblem());
    clickLogIn(page);
    QVERIFY(page.isLoggedIn());
    QCOMPARE(answerer.count(), 3);
}

// storedburnfiles is made by the first Save. When it is there with other
// columns, the log-in names it as it names a database of another version,
// instead of every Save failing later; once it is right, the log-in goes on.
void tst_login::loginNamesATableOfAnotherShape_data()
{
    // named lists lines the box must contain, each checked with contains. A table missing several
    // columns may list more than the lines given, as in the demo row.
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("create"); // empty: the table is not there
    QTest::addColumn<QStringList>("named"); // empty: logs in
    const QString asSaved = QStringLiteral("create table storedburnfiles (burnfile text primary key, annotationid text, "
                                           "filename text, actionid integer, storedon text)");
    QTest::newRow("not made yet") << "main" << "" << QStringList();
    QTest::newRow("as the Save makes it") << "main" << asSaved << QStringList();
    QTest::newRow("as the Save makes it, demo") << "democonnection" << asSaved << QStringList();
    QTest::newRow("other columns in KESTA.db")
        << "main" << "create table storedburnfiles (burnfile text primary key, storedat text)"
        << QStringList({"KESTA.db: table \"storedburnfiles\" has no column \"annotationid\"",
                        "KESTA.db: table \"storedburnfiles\" has no column \"storedon\""});
    QTest::newRow("one column short in KESTA.db")
        << "main"
        << "create table storedburnfiles (burnfile text primary key, annotationid text, filename text, actionid integer)"
        << QStringList({"KESTA.db: table \"storedburnfiles\" has no column \"storedon\""});
    QTest::newRow("other columns in KESTA_Demo.db")
        << "democonnection" << "create table storedburnfiles (file text, annotation text)"
        << QStringList({"KESTA_Demo.db: table \"storedburnfiles\" has no column \"burnfile\""});
}

void tst_login::loginNamesATableOfAnotherShape()
{
    QFETCH(QString, connection);
    QFETCH(QString, create);
    QFETCH(QStringList, named);
    Installation inst;
    QVERIFY(inst.ok);
    const QByteArray name = connection.toLatin1();
    // The table is created in the chosen file only; the other file keeps no such table, which the
    // "not made yet" row shows to be acceptable.
    if (!create.isEmpty())
        QVERIFY(execSql(name.constData(), create));
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    typeAndLogIn(page);
    if (named.isEmpty()) {
        QCOMPARE(answerer.count(), 0);
        QVERIFY(page.isLoggedIn());
        return;
    }
    QCOMPARE(answerer.count(), 1);
    for (const QString &line : named)
        QVERIFY2(answerer.texts.first().contains(line), qPrintable(answerer.texts.first()));
    QCOMPARE(answerer.formats.first(), Qt::PlainText);
    QVERIFY(!page.isLoggedIn());

    // Moved out of the way, the first Save makes it anew.
    QVERIFY(execSql(name.constData(), "alter table storedburnfiles rename to storedburnfiles_kept"));
    // With the table renamed, a missing table is acceptable again and the same click logs in
    // without a new box.
    clickLogIn(page);
    QVERIFY(page.isLoggedIn());
    QCOMPARE(answerer.count(), 1);
}

// A flag button while another program holds KESTA.db: one wait, the busy
// box, and nothing changed (language, flags, texts, case list); once free,
// the same button switches.
void tst_login::languageButtonOnABusyDatabase()
{
    Installation inst;
    QVERIFY(inst.ok);
    // Here the page's connections wait busyWaitMs for a lock; the click while held is timed
    // against onceBoundMs below.
    QVERIFY(setBusyTimeouts(busyWaitMs));
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    typeAndLogIn(page);
    QVERIFY(page.isLoggedIn());
    const QStringList plans = patientPlans();
    QCOMPARE(plans.size(), 3);
    auto *chinese = page.findChild<QPushButton *>("chineselanguagebutton");
    auto *english = page.findChild<QPushButton *>("englishlanguagebutton");
    auto *label = page.findChild<QLabel *>("usernamelabel");
    auto preflang = [] { return queryValue("settingsconnection", "select preflang from userdetails").toString(); };

    qint64 took = 0;
    {
        // main is held for writing only while the Chinese button is clicked and is let go when
        // this block ends.
        HeldElsewhere other(QStringLiteral("main"), QStringLiteral("write"));
        QVERIFY(other.held);
        QElapsedTimer held;
        held.start();
        QTest::mouseClick(chinese, Qt::LeftButton);
        took = held.elapsed();
    }
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().startsWith(QStringLiteral("The database is busy")), qPrintable(answerer.texts.first()));
    QCOMPARE(answerer.parents.first().data(), &page);
    // Nothing changed: the stored and current language, the caption, the checked button and the
    // case list are all as before the click, and the page stays logged in.
    QCOMPARE(preflang(), QString());
    QCOMPARE(qApp->property("displaylanguage").toString(), QString());
    QCOMPARE(label->text(), QStringLiteral("User name"));
    QVERIFY(english->isChecked());
    QVERIFY(!chinese->isChecked());
    QCOMPARE(patientPlans(), plans);
    QVERIFY(page.isLoggedIn());

    // Once free, the same button stores the language, changes the captions and rebuilds the list
    // with Chinese titles.
    QTest::mouseClick(chinese, Qt::LeftButton);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(preflang(), QStringLiteral("China"));
    QCOMPARE(label->text(), QStringLiteral("中文 User name"));
    QVERIFY(chinese->isChecked());
    QCOMPARE(patientPlans().size(), 3);
    QCOMPARE(patientPlans().first(), QStringLiteral("1|1|3|单元A - 病例三"));
    // Held, one wait, not one per statement nor until the other program let go.
    QVERIFY2(took < onceBoundMs,
             qPrintable(QStringLiteral("%1 ms held, waiting %2 ms for the lock").arg(took).arg(busyWaitMs)));
}

void tst_login::languageButtons()
{
    Installation inst;
    QVERIFY(inst.ok);
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    auto *chinese = page.findChild<QPushButton *>("chineselanguagebutton");
    auto *english = page.findChild<QPushButton *>("englishlanguagebutton");
    auto *label = page.findChild<QLabel *>("usernamelabel");
    auto preflang = [] { return queryValue("settingsconnection", "select preflang from userdetails").toString(); };
    auto firstTitle = [] { return queryValue("main", "select patienttitle from patientplans where patientid=1").toString(); };
    QVERIFY(english->isChecked());
    QCOMPARE(label->text(), QStringLiteral("User name"));
    // The texts the page fetches together, against single lookups in the
    // program's language at the time.
    auto textsFollowLanguage = [&page] {
        // A fresh dbclass on each call reads the language in force at that moment, so the page's
        // texts are compared against single lookups in the same language.
        dbclass reference;
        // Pairs each button's object name with the label id whose text it must show.
        const struct
        {
            const char *button;
            int id;
        } buttons[] = {{"loginbutton", 1},       {"resetpasswordbutton", 37}, {"synchfilesbutton", 492},
                       {"getupdatesbutton", 498}, {"lougoutbutton", 23},        {"loaddemobutton", 442},
                       {"launchDrButton", 508}};
        for (const auto &b : buttons)
            QCOMPARE(page.findChild<QPushButton *>(b.button)->text(), reference.getdisplaylabelbyid(b.id));
        // The second launch button is label 508 with " : RoP" appended.
        QCOMPARE(page.findChild<QPushButton *>("launchRopButton")->text(),
                 reference.getdisplaylabelbyid(508) + QStringLiteral(" : RoP"));
        QCOMPARE(page.findChild<QLabel *>("passwordlabel")->text(), reference.getdisplaylabelbyid(35));
        QCOMPARE(page.findChild<QLabel *>("ROPThanks")->text(), reference.getdisplaylabelbyid(696));
        QCOMPARE(page.findChild<QLabel *>("loginnotes2")->text(), reference.getdisplaylabelbyid(15));
        QVERIFY(page.windowTitle().endsWith(reference.getdisplaylabelbyid(1)));
        QVERIFY(!reference.getdisplaylabelbyid(1).isEmpty());
    };
    textsFollowLanguage();

    // Tab walks name, password, log-in, reset password.
    page.activateWindow();
    // The window must be active for the Tab key to move the keyboard focus.
    QVERIFY(QTest::qWaitForWindowActive(&page, patienceMs()));
    page.findChild<QLineEdit *>("usernamefield")->setFocus();
    for (const char *next : {"passwordfield", "loginbutton", "resetpasswordbutton"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QLatin1String(next));
    }

    // Clicking Chinese before any log-in already stores the language, changes the captions and
    // rebuilds the case titles.
    QTest::mouseClick(chinese, Qt::LeftButton);
    QCOMPARE(preflang(), QStringLiteral("China"));
    QCOMPARE(qApp->property("displaylanguage").toString(), QStringLiteral("China"));
    QCOMPARE(label->text(), QStringLiteral("中文 User name"));
    textsFollowLanguage();
    QCOMPARE(firstTitle(), QStringLiteral("单元A - 病例三"));
    QVERIFY(chinese->isChecked());
    QVERIFY(!english->isChecked());

    // Logged in, the launch panel stays while the captions change.
    QTest::keyClicks(page.findChild<QLineEdit *>("usernamefield"), "trainee");
    QTest::keyClicks(page.findChild<QLineEdit *>("passwordfield"), QString::fromLatin1(userPassword));
    QTest::mouseClick(page.findChild<QPushButton *>("loginbutton"), Qt::LeftButton);
    QVERIFY(page.isLoggedIn());
    // The log-in keeps the language chosen before it rather than resetting it.
    QCOMPARE(preflang(), QStringLiteral("China")); // the log-in kept the language
    QTest::mouseClick(english, Qt::LeftButton);
    QCOMPARE(preflang(), QString());
    QCOMPARE(label->text(), QStringLiteral("User name"));
    QCOMPARE(page.findChild<QPushButton *>("lougoutbutton")->text(), QStringLiteral("Logout"));
    textsFollowLanguage();
    QCOMPARE(firstTitle(), QStringLiteral("Unit A - Case three"));
    QVERIFY(page.findChild<QFrame *>("frame_3")->isVisible());
    QVERIFY(english->isChecked());
    QVERIFY(!chinese->isChecked());
    // Clicking the language already chosen keeps its button checked.
    QTest::mouseClick(english, Qt::LeftButton);
    // The chosen button stays checked instead of toggling off, and no click in this case shows a
    // box.
    QVERIFY(english->isChecked());
    QCOMPARE(answerer.count(), 0);
}

void tst_login::systemCheckButton()
{
    Installation inst;
    QVERIFY(inst.ok);
    // The property is "1" only while the page is built and "0" afterwards, yet the button is
    // visible: the page reads it at construction.
    qApp->setProperty("systemcheckenabled", QStringLiteral("1"));
    MessageBoxAnswerer answerer;
    Loginpage page;
    qApp->setProperty("systemcheckenabled", QStringLiteral("0"));
    page.show();
    auto *check = page.findChild<QPushButton *>("systemcheckbutton");
    auto *notes = page.findChild<QLabel *>("loginnotes");
    QVERIFY(check->isVisible());
    // Wide enough for its icon and caption, so it can be read and pressed.
    QVERIFY2(check->width() >= check->sizeHint().width(), qPrintable(QString::number(check->width())));
    QVERIFY(check->width() > check->fontMetrics().horizontalAdvance(check->text()));

    // The result box is a plain one: no parent, no title, no icon.
    struct IconRecorder : QObject
    {
        // Records the icon of every message box as it is shown. Returning false lets each event go
        // on to the box.
        QList<QMessageBox::Icon> icons;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Show)
                if (auto *box = qobject_cast<QMessageBox *>(o))
                    icons << box->icon();
            return false;
        }
    } recorder;
    qApp->installEventFilter(&recorder);

    // A stray decrypted copy is placed beforehand; the check is expected to remove it.
    writeFile(inst.imageFolder + "stray.jpg", "x");
    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(answerer.texts, QStringList({"System check passed"}));
    QCOMPARE(answerer.parents.first().data(), nullptr);
    QCOMPARE(answerer.titles, QStringList({QString()}));
    QVERIFY(!QFileInfo::exists(inst.imageFolder + "stray.jpg"));
    // After a pass the notes show label 506 again and the button hides, which is why it is shown
    // again before the second click.
    QCOMPARE(notes->text(), QStringLiteral("Log-in notes"));
    QVERIFY(!check->isVisible());

    // A different salt makes the sample fail to decrypt, so the second click reports the failure
    // and keeps the button visible.
    qApp->setProperty("encryptionsalt", QStringLiteral("other-salt-13"));
    check->show();
    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(answerer.texts.last(), QStringLiteral("The images cannot be opened"));
    QCOMPARE(notes->text(), QStringLiteral("System check failed"));
    QVERIFY(check->isVisible());
    QCOMPARE(answerer.parents.last().data(), nullptr);
    QCOMPARE(answerer.titles.last(), QString());
    // Exactly two boxes were shown, both with no icon.
    QCOMPARE(recorder.icons, QList<QMessageBox::Icon>({QMessageBox::NoIcon, QMessageBox::NoIcon}));
    qApp->removeEventFilter(&recorder);
}

void tst_login::controlsWithoutDatabases()
{
    Installation inst;
    QVERIFY(inst.ok);
    // The connections are dropped and the settings file is deleted from this case's copy, so the
    // page meets the failure when it is built.
    dropConnections();
    QVERIFY(QFile::remove(inst.dir.path() + "/resourcedatabase/KESTA_Setup.db"));
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    // Building the page shows one box, whose text the notes label keeps.
    QCOMPARE(answerer.count(), 1);
    // The page keeps the notice alone: every control that would need the
    // databases is hidden and disabled, so clicking it does nothing.
    QCOMPARE(page.findChild<QLabel *>("loginnotes")->text(), answerer.texts.first());
    QVERIFY(page.findChild<QLabel *>("loginnotes")->isVisible());
    for (const char *name : {"loginbutton", "resetpasswordbutton", "chineselanguagebutton", "englishlanguagebutton",
                             "systemcheckbutton", "launchDrButton", "launchRopButton", "loaddemobutton",
                             "getupdatesbutton", "synchfilesbutton", "lougoutbutton", "registerbutton"}) {
        auto *button = page.findChild<QPushButton *>(name);
        QVERIFY2(!button->isVisible() && !button->isEnabled(), name);
        // click() on a disabled button does nothing, so the box count stays at 1 after the loop.
        button->click();
    }
    // No form to fill in either: neither the log-in nor the registration.
    for (const char *name : {"usernamefield", "passwordfield", "registerusernamefield", "registerpasswordfield",
                             "registerrepeatfield"})
        QVERIFY2(!page.findChild<QLineEdit *>(name)->isVisible(), name);
    QCOMPARE(answerer.count(), 1);
    // Called directly, the slots still say that the databases failed.
    page.updatesystemlanguage(QStringLiteral("China"));
    // The two slots called directly each show the same database failure box, bringing the count to
    // 3, all with the first text.
    page.on_loginbutton_clicked();
    QCOMPARE(answerer.count(), 3);
    QCOMPARE(answerer.texts.count(answerer.texts.first()), answerer.count());
    QVERIFY(!page.isLoggedIn());
}

void tst_login::referenceMenuShowsItsTitle()
{
    Installation inst;
    QVERIFY(inst.ok);
    Loginpage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page, patienceMs()));
    auto *bar = page.findChild<QMenuBar *>("menubar");
    // "menuReferene" is the object name the page gives this menu.
    auto *reference = page.findChild<QMenu *>("menuReferene");
    QVERIFY(!reference->icon().isNull());
    // Its place in the menu bar holds the icon and the whole title.
    const QRect place = bar->actionGeometry(reference->menuAction());
    const int title = bar->fontMetrics().horizontalAdvance(reference->title());
    // The menu's place must be at least 16 pixels wider than its title text and end within the
    // bar.
    QVERIFY2(place.width() >= title + 16, qPrintable(QStringLiteral("%1 < %2").arg(place.width()).arg(title + 16)));
    QVERIFY(place.right() < bar->width());
    // The title is painted: the place is not one flat colour beside the icon.
    const QImage picture = bar->grab(place).toImage();
    // Only the right half of the place is scanned, beside the icon; more than two distinct colours
    // there shows the title was painted.
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = picture.width() / 2; x < picture.width(); ++x)
            colours.insert(picture.pixel(x, y));
    QVERIFY(colours.size() > 2);
}

// Creates the application object that the widgets and the qApp properties need, then runs every
// case.
QTEST_MAIN(tst_login)
#include "tst_login.moc"
