// The program's own queries and log-in against a generated sample
// installation: what a trainee meets first must hold together.
#include "Loginpage.h"
#include "TestSupport.h"
#include "dbclass.h"
#include "makeinstallation.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

// Builds one sample installation in a temporary directory for the whole run and keeps a single
// Loginpage over it; the plan checks use their own dbclass, while the log-in checks drive the
// page's widgets by object name.
class tst_sample : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void planStatusesAndViewModes_data();
    void planStatusesAndViewModes();
    void logInAsSampleUser();
    void wrongPasswordIsRefused();

private:
    // Holds the generated installation until the test object is destroyed, so every test function
    // sees the same files that initTestCase built.
    QTemporaryDir dir;
    // Created once in initTestCase and shared: logInAsSampleUser uses this page, while
    // wrongPasswordIsRefused builds its own window instead.
    Loginpage *page = nullptr;
};

void tst_sample::initTestCase()
{
    // The installation has to exist before the Loginpage is constructed, because connectionsOpen
    // is checked straight after construction with no other call in between.
    QVERIFY(makeSmallInstallation(dir.path()));
    // Counts every message box shown while it lives; a count of 0 after construction means opening
    // the connections raised no message box.
    MessageBoxAnswerer answerer;
    page = new Loginpage;
    QVERIFY(page->connectionsOpen());
    QCOMPARE(answerer.count(), 0);
}

void tst_sample::planStatusesAndViewModes_data()
{
    // The sample plans were designed to fill every plan list: planid, track,
    // expected status, and the view mode of image 1 opened as a plan.
    QTest::addColumn<int>("planid");
    // Each row traces one plan: "treatment started" expects getplanstatus("3") to return 2 and the
    // view mode field of image 1 to be 6.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("planViewMode");
    QTest::newRow("incomplete") << 1 << 0 << 5;
    QTest::newRow("ready") << 2 << 1 << 1;
    QTest::newRow("treatment started") << 3 << 2 << 6;
    QTest::newRow("treatment completed") << 4 << 3 << 6;
    QTest::newRow("focal ready") << 5 << 1 << 1;
    QTest::newRow("ROP ready") << 6 << 1 << 1;
    QTest::newRow("ROP started") << 7 << 2 << 6;
}

// Checks the status query and the underscore-joined parameter string that getparamlist returns for
// image 1 of each sample plan.
void tst_sample::planStatusesAndViewModes()
{
    QFETCH(int, planid);
    QFETCH(int, status);
    QFETCH(int, planViewMode);
    dbclass db;
    QCOMPARE(db.getplanstatus(QString::number(planid)), status);
    // The string must split into exactly 10 fields; the checks read field 0 as the image id,
    // fields 1 and 2 as positive ids, field 3 as the view mode and field 9 as the mode "P" passed
    // in here.
    const QStringList fields = db.getparamlist(planid, 1, QStringLiteral("P"), 0).split(QLatin1Char('_'));
    QCOMPARE(fields.size(), 10);
    // Field 0 must agree with the separate image query for the same plan and image number, so both
    // queries point at one image.
    QCOMPARE(fields.at(0).toInt(), db.getimageidofplan(planid, 1));
    // Set up or not, the image opens on the plan's annotation and its last action.
    QVERIFY(fields.at(1).toInt() > 0);
    QVERIFY(fields.at(2).toInt() > 0);
    QCOMPARE(fields.at(3).toInt(), planViewMode);
    QCOMPARE(fields.at(9), QStringLiteral("P"));
}

// Empties patientplans first, so that after log-in the table's row count and largest patientid can
// only come from rebuilding it.
void tst_sample::logInAsSampleUser()
{
    MessageBoxAnswerer answerer;
    {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
        // The query lives in its own scope, so it is finished before the page logs in.
        QVERIFY(q.exec(QStringLiteral("delete from patientplans")));
    }
    page->show();
    auto *user = page->findChild<QLineEdit *>(QStringLiteral("usernamefield"));
    auto *password = page->findChild<QLineEdit *>(QStringLiteral("passwordfield"));
    // Cleared first so the typed keys are not appended to text left in the fields.
    user->clear();
    password->clear();
    QTest::keyClicks(user, QString::fromLatin1(installation::sampleUserName));
    QTest::keyClicks(password, QString::fromLatin1(installation::samplePassword));
    page->findChild<QPushButton *>(QStringLiteral("loginbutton"))->click();
    QVERIFY(page->isLoggedIn());
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("frame_3"))->isVisible());
    // The log-in publishes the user id as an application property, which must equal the test
    // support's testUserId.
    QCOMPARE(qApp->property("userid").toString(), QString::fromLatin1(testUserId));
    // The case list was rebuilt from the screens of the reference library.
    QSqlQuery screens(QSqlDatabase::database(QStringLiteral("mainreferenceconnection")));
    QVERIFY(screens.exec(QStringLiteral("select count(*) from screens")));
    QVERIFY(screens.next());
    QSqlQuery plans(QSqlDatabase::database(QStringLiteral("main")));
    QVERIFY(plans.exec(QStringLiteral("select count(*), max(patientid) from patientplans")));
    QVERIFY(plans.next());
    // Both the row count and the largest patientid must equal the number of screens: with 12
    // screens, 12 plans whose largest patientid is 12.
    QCOMPARE(plans.value(0).toInt(), screens.value(0).toInt());
    QCOMPARE(plans.value(1).toInt(), screens.value(0).toInt());
    // Logs the shared page out, so it is not left logged in for the rest of the run.
    page->on_lougoutbutton_clicked();
}

void tst_sample::wrongPasswordIsRefused()
{
    // A fresh window, so the previous log-in leaves nothing behind.
    MessageBoxAnswerer answerer;
    Loginpage fresh;
    fresh.show();
    QTest::keyClicks(fresh.findChild<QLineEdit *>(QStringLiteral("usernamefield")), QString::fromLatin1(installation::sampleUserName));
    QTest::keyClicks(fresh.findChild<QLineEdit *>(QStringLiteral("passwordfield")), QStringLiteral("not-the-password"));
    fresh.findChild<QPushButton *>(QStringLiteral("loginbutton"))->click();
    // A refused log-in leaves the page logged out with its log-in frame still shown.
    QVERIFY(!fresh.isLoggedIn());
    QVERIFY(fresh.findChild<QWidget *>(QStringLiteral("loginframe"))->isVisible());
    dbclass db;
    // Exactly one message box is expected, and its text must contain display label 617 in the
    // current language.
    QCOMPARE(answerer.count(), 1);
    QVERIFY(answerer.texts.first().contains(db.getdisplaylabelbyid(617)));
}

QTEST_MAIN(tst_sample)
#include "tst_sample.moc"
