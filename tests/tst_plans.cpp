// The plan page, its chooser and the work windows: tabs and lists, plan and
// treatment records, selectors, details, thumbnails, finishing, deleting,
// resetting, the language switch, and the log-in window's launch and log-out.
#include "BotanWrapper.h"
#include "HeldDatabase.h"
#include "Launch.h"
#include "Loginpage.h"
#include "TestSupport.h"
#include "changevalues.h"
#include "cryptofunctions.h"
#include "dbclass.h"
#include "demomw.h"
#include "makeinstallation.h"
#include "treatmentmw.h"

#include <QPointer>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <functional>
#include <memory>

#ifdef KESTA_HAS_TREATMENT_WINDOW
#include "ImageViewerWindow.h"
#include "VexGraphicView.h"
#endif

using namespace testsupport;

namespace {

// Connection names the helpers query by. "main" holds the working plans and "democonnection" the
// demo plans. The busy-launch rows name "main" and "democonnection" as the connection whose file
// another program locks.
const char *const Main = "main";
const char *const Demo = "democonnection";

// Shared between captureHandler and MessageCapture. A QtMessageHandler is a plain function with no
// context argument, so the target list and the handler to forward to must live in globals. That
// allows only one capture at a time.
QStringList *captured = nullptr;
QtMessageHandler previousHandler = nullptr;
// Appends every message to the active capture, if there is one. Only non-debug messages go on to
// the handler that was installed before, so debug chatter is recorded for checks without flooding
// the test log, while warnings still reach it. A null previous handler is skipped.
void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (captured)
        *captured << msg;
    if (previousHandler && type != QtDebugMsg)
        previousHandler(type, context, msg);
}

// Scoped capture of Qt's log output. Construction points the globals at `lines` and installs
// captureHandler. Destruction puts back whatever handler was there before. Messages logged between
// the two end up in `lines`, in the order they were logged.
struct MessageCapture
{
    QStringList lines;
    MessageCapture()
    {
        captured = &lines;
        previousHandler = qInstallMessageHandler(captureHandler);
    }
    ~MessageCapture()
    {
        // The old handler goes back before the list pointer is cleared. After that, captureHandler
        // is no longer called, so `lines` can be destroyed with nothing still writing to it.
        qInstallMessageHandler(previousHandler);
        captured = nullptr;
    }
};

// Answers the next chooser dialog that opens: picks the case at `index` (or
// leaves the default), types a title, and presses Go or Cancel.
class ChooserDriver : public QObject
{
public:
    enum Action { Go, Cancel };
    // Polling starts at once, every 20 ms. The driver must therefore exist before the click that
    // opens the chooser. The click only returns once the modal chooser has closed, and the timer
    // fires inside the chooser's own event loop. The timer keeps running after one dialog is
    // answered, so a second dialog opened in the driver's lifetime is answered too and counted.
    explicit ChooserDriver(Action action, const QString &title = QString(), bool typeTitle = false, int caseIndex = -1)
        : action(action), title(title), typeTitle(typeTitle), caseIndex(caseIndex)
    {
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start(20);
    }
    // `handled` counts the choosers this driver answered; tests expect exactly 1 per action.
    // `listedcases` stays -1 until a chooser has been seen. `shownTitle` is the title the editor
    // held when it appeared, read before anything is typed.
    int handled = 0;
    int listedcases = -1;
    // Set when pressing the button left the chooser on screen. A chooser with no cases does not
    // accept Go. The driver then closes it itself, so the test is not left waiting on a modal
    // dialog.
    bool stillOpenAfterGo = false;
    QString shownTitle;

private:
    // Returns at once while no chooser is the active modal widget, so the ticks before and between
    // dialogs do nothing. The steps below run in a fixed order: read the shown title, type, pick a
    // case, then press the button. The title must be read first because typing would overwrite it.
    void poll()
    {
        auto *dialog = qobject_cast<changevalues *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        ++handled;
        listedcases = dialog->listedcases();
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("newplantitle"));
        auto *change = dialog->findChild<QLineEdit *>(QStringLiteral("changevalue"));
        // The new-plan editor and the change editor are separate line edits. Whichever one is
        // visible is the one the dialog is using, so that one is read and, below, typed into.
        shownTitle = edit->isVisible() ? edit->text() : change->text();
        if (typeTitle)
            (edit->isVisible() ? edit : change)->setText(title);
        const QList<QRadioButton *> cases = dialog->findChildren<QRadioButton *>();
        // A `caseIndex` of -1 or one past the last radio button leaves the dialog's own default
        // selection. For example, with one listed case, index 0 checks it and index 3 changes
        // nothing.
        if (caseIndex >= 0 && caseIndex < cases.size())
            cases.at(caseIndex)->setChecked(true);
        dialog->findChild<QPushButton *>(action == Go ? QStringLiteral("gobutton") : QStringLiteral("cancelbutton"))->click();
        // Still visible after the button means the dialog refused to close. This is recorded, and
        // the dialog is closed so that the nested event loop ends and the test's click returns.
        if (dialog->isVisible()) {
            stillOpenAfterGo = true;
            dialog->close();
        }
    }
    QTimer timer;
    Action action;
    QString title;
    bool typeTitle;
    int caseIndex;
};

// The first column of the query's first row, as an int. It is used for count(*), max() and
// single-id lookups.
int count(const char *connection, const QString &sql)
{
    return queryValue(connection, sql).toInt();
}

// The first column of every row, in the order the SQL returns them. Tests add "order by" wherever
// the order is compared.
QList<int> ints(const char *connection, const QString &sql)
{
    QList<int> out;
    for (const QVariantList &row : queryRows(connection, sql))
        out << row.value(0).toInt();
    return out;
}

// A PNG that declares width x height, with hardly any pixel data behind it.
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    // The bitwise CRC-32 carried by every PNG chunk, computed over the chunk type followed by its
    // data. It starts from all ones and ends with a final inversion.
    auto crc32 = [](const QByteArray &bytes) {
        quint32 crc = 0xffffffffu;
        for (const char c : bytes) {
            crc ^= quint8(c);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xffffffffu;
    };
    // Four bytes, most significant first, as PNG stores lengths and sizes. For example, 20000 is
    // 0x00004E20, giving the bytes 00 00 4E 20.
    auto be32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (24 - 8 * i)) & 0xff);
        return b;
    };
    // A chunk is its data length, its type, the data, and the CRC of type plus data. For IHDR the
    // length is 4 + 4 + 5 = 13.
    auto chunk = [&](const QByteArray &type, const QByteArray &data) {
        return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
    };
    // The declared width and height lead the IHDR data. The five bytes after them are written
    // unchanged for every size, so only the declared dimensions vary between calls.
    const QByteArray ihdr = be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    // Signature, header, one short data chunk and the end chunk. The file is tiny whatever size it
    // declares, so a reader that trusts the header before decoding can be caught refusing it
    // cheaply.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr)
           + chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", QByteArray());
}

// Display text for a label id, read from the labels table of the display connection. `chinese`
// picks the other column. Tests compare widget texts and message texts with these values, so they
// follow whatever the installation holds instead of fixed strings.
QString label(int id, bool chinese = false)
{
    return queryValue("displayconnection", QStringLiteral("select %1 from labels where labelid=%2")
                                               .arg(chinese ? QStringLiteral("chineselabel") : QStringLiteral("englishlabel"))
                                               .arg(id))
        .toString();
}

// findChild by object name. When nothing matches, it logs the name that was looked for and returns
// null. Callers use the result directly, so the log line is what names a renamed or removed
// widget.
template <typename T>
T *child(QObject *parent, const char *name)
{
    T *w = parent->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning("no widget %s", name);
    return w;
}

} // namespace

// The test class. QtTest runs its private slots in declaration order, calling init before and
// cleanup after each one. Every test therefore starts from its own fresh copy of the installation,
// with the DR track selected.
class tst_plans : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void derivedKeysFollowPassPhraseAndSalt();
    void escapeKeepsThePage();
    void metaObjectOrder();
    void noUnmatchedSlots();
    void tabsInPlanOrder();
    void newPlanThroughChooser();
    void renamingAStartedPlanStoresItsTitle_data();
    void renamingAStartedPlanStoresItsTitle();
    void chooserWithoutCasesDoesNothing();
    void failedPlanInsertLeavesNothing();
    void laserFourFixesExposure();
    void typedPowerIsRecorded();
    void missingParametersAndStartDisabled();
    void recordchangesRefusesOtherColumns();
    void startTreatment();
    void samplePlanCompletedOnThePageIsTreatedAsPlanned_data();
    void samplePlanCompletedOnThePageIsTreatedAsPlanned();
    void reloadAfterSaveFollowsThePlan();
    void failedTreatmentInsertStaysInPlanMode();
    void treatmentRefreshKeepsCaptions();
    void treatmentTotalCountsSpotsPerShot();
    void thumbnails();
    void thumbnailFailures_data();
    void thumbnailFailures();
    void busyDatabaseOpensNoWindow();
    void databaseOfAnotherVersionIsNamed();
    void openingImages();
    void finishWithIncompleteImages();
    void planLists_data();
    void planLists();
    void closeTab();
    void deleteInDemoWindow();
    void deleteRemovesTreatmentRecords();
    void resetDemo();
    void clearMySystemWhileATreatmentIsShown();
    void languageSwitch();
    void menuEntriesRunOnce();
    void closingWorkWindowRestoresLogin();
    void loginWindowTakesOnTheProgramLanguage();
    void logoutClosesTheOtherWindow();
    void busyDatabaseLaunchesNoWorkWindow_data();
    void busyDatabaseLaunchesNoWorkWindow();

private:
    // `written` is built once per run and never changed. `dir` is a fresh copy of it for each test
    // function, so database changes made by one test never reach the next.
    QTemporaryDir written;
    QTemporaryDir *dir = nullptr;
    // The application property "DRROP" selects the track that the work windows, the chooser and
    // the open-tabs lists filter by. init resets it to "DR" before each test.
    void setTrack(const char *track) { qApp->setProperty("DRROP", QLatin1String(track)); }
};

// Builds the small installation once. Each test copies it instead of rebuilding it.
void tst_plans::initTestCase()
{
    QVERIFY(makeSmallInstallation(written.path()));
}

// Existing connections are dropped before the new copy is made, so nothing still has the previous
// test's files open. The connections are registered only after the copy exists.
void tst_plans::init()
{
    dropConnections();
    dir = new QTemporaryDir;
    QVERIFY(copyInstallation(written.path(), dir->path()));
    QVERIFY(dbclass::registerConnections());
    setTrack("DR");
}

// Deletes any page or main window a test left as a top-level widget; stack-allocated windows are
// already gone by this point. This happens before the connections are dropped, so those windows
// are destroyed while their databases are still registered. Deleting `dir` then removes the copied
// files.
void tst_plans::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<Launch *>(w) || qobject_cast<QMainWindow *>(w))
            delete w;
    dropConnections();
    delete dir;
    dir = nullptr;
}

void tst_plans::cleanupTestCase()
{
    dropConnections();
}

// Keys derived once per pass phrase and salt give the same ciphertext as
// fresh ones, and a different pass phrase or salt is never served a kept key.
void tst_plans::derivedKeysFollowPassPhraseAndSalt()
{
    // Encrypts one fixed text with a new wrapper each time. Any sameness between two calls must
    // therefore come from the pass phrase and salt, or from keys the class keeps between
    // instances.
    auto encrypt = [](const QString &pass, const QString &salt) {
        BotanWrapper w;
        w.setpassphrase(pass);
        w.setsalt(salt);
        return w.encrypttext(QStringLiteral("laser 532 nm"));
    };
    // Cleared first, so `fresh` is derived from scratch rather than served from a key kept by an
    // earlier test.
    BotanWrapper::forgetDerivedKeys();
    const QString fresh = encrypt(QStringLiteral("phrase one"), QStringLiteral("salt one"));
    // The second call with the same inputs may be served the kept key. Equality with `fresh` shows
    // that the kept key matches a fresh derivation, and that encrypting this text gives the same
    // result each time for these inputs.
    QCOMPARE(encrypt(QStringLiteral("phrase one"), QStringLiteral("salt one")), fresh);
    const QString otherSalt = encrypt(QStringLiteral("phrase one"), QStringLiteral("salt two"));
    const QString otherPhrase = encrypt(QStringLiteral("phrase two"), QStringLiteral("salt one"));
    QVERIFY(otherSalt != fresh && otherPhrase != fresh && otherSalt != otherPhrase);
    // After the keys are forgotten, "phrase two" with "salt one" is derived anew. It must give
    // exactly the ciphertext the kept key gave earlier.
    BotanWrapper::forgetDerivedKeys();
    QCOMPARE(encrypt(QStringLiteral("phrase two"), QStringLiteral("salt one")), otherPhrase);
    BotanWrapper w;
    w.setpassphrase(QStringLiteral("phrase one"));
    w.setsalt(QStringLiteral("salt two"));
    QCOMPARE(w.decrypttext(fresh), QString()); // wrong salt: no clear text
    QCOMPARE(w.decrypttext(otherSalt), QStringLiteral("laser 532 nm"));
}

// The page is a dialog embedded in its work window: Escape must not close it
// and leave the window empty.
void tst_plans::escapeKeepsThePage()
{
    // A bare work window, with no log-in window behind it. Its page is the Launch dialog placed
    // inside it.
    treatmentmw window(nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, patienceMs()));
    auto *power = child<QLineEdit>(window.page(), "selectpower");
    power->setFocus();
    QTest::keyClick(power, Qt::Key_Escape);
    QVERIFY(window.page()->isVisible());
    auto *machine = child<QComboBox>(window.page(), "selectmachine");
    machine->showPopup();
    // The popup appears asynchronously, so both its appearance and its closing are awaited. The
    // Escape is sent to the popup's view, which must close only the list and not the page behind
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(machine->view()->isVisible(), patienceMs());
    QTest::keyClick(machine->view(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!machine->view()->isVisible(), patienceMs());
    QVERIFY(window.page()->isVisible());
}

void tst_plans::metaObjectOrder()
{
    // The Launch meta-object's own methods, from methodOffset onward so that inherited ones are
    // left out, each with its exact signature and in its exact position. Adding, removing,
    // renaming or moving one changes this list.
    const QStringList expected = {
        "tochange(QString,QString,int,QString)", "notifyClosed(QString)", "sendplantype(QString)",
        "recordchanges(QString,double,QString,int)", "reloadRadeduvUserPage()", "on_changetitlebutton_clicked()",
        "on_tabs_tabBarClicked(int)", "on_tabs_tabCloseRequested(int)", "on_selectlaser_activated(int)",
        "on_selectlens_activated(int)", "on_selectexposure_activated(int)", "on_loadalltabs_clicked()",
        "on_selectpattern_activated(int)", "on_deletebutton_clicked()", "on_starttreatmentbutton_clicked()",
        "on_continuetreatmentbutton_clicked()", "on_im1thumbnail_clicked()", "on_im2thumbnail_clicked()",
        "on_im3thumbnail_clicked()", "on_im4thumbnail_clicked()", "on_im5thumbnail_clicked()",
        "on_im6thumbnail_clicked()", "on_im7thumbnail_clicked()", "on_selectmachine_activated(int)",
        "on_addnewtreatmentplanbutton_clicked()", "on_loadcompletedplansbutton_clicked()",
        "on_loadactiveplansbutton_clicked()", "on_leftnavbutton1_clicked()", "on_leftnavbutton2_clicked()",
        "on_leftnavbutton4_clicked()", "on_resetdemobutton_clicked()", "on_selectspacing_activated(int)",
        "userClosedWindow(QString)", "on_loadtreatmentsstartedbutton_clicked()",
        "on_loadtreatmentscompletedbutton_clicked()", "on_resetapp_clicked()", "gettreatmentid(int)",
        "on_finishtreatmentbutton_clicked()", "notifytreatmentincomplete()", "notifyplanincomplete()",
        "on_selectmachine_activated(QString)", "on_selectnumburnsplanned_editingFinished()",
        "on_selectnumburnsplanned_textChanged(QString)", "on_selectnumsessions_textChanged(QString)",
        "on_selectpower_textChanged(QString)", "on_chineselanguagebutton_1_clicked()",
        "on_englishlanguagebutton_1_clicked()", "on_selectexposure_activated(QString)",
        "on_selectsize_currentIndexChanged(int)", "on_selectsize_activated(int)", "refreshscreen(int)"};
    const QMetaObject &mo = Launch::staticMetaObject;
    QCOMPARE(QString::fromLatin1(mo.className()), QStringLiteral("Launch"));
    QStringList actual;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        actual << QString::fromLatin1(mo.method(i).methodSignature());
    QCOMPARE(actual, expected);
    // Position checks at fixed indexes. Index 2 is sendplantype, a signal. Index 3 is
    // recordchanges, which is public. Index 5 is on_changetitlebutton_clicked, which is private.
    // Index 36 is gettreatmentid(int), which returns int.
    QCOMPARE(mo.method(mo.methodOffset() + 2).methodType(), QMetaMethod::Signal);
    QCOMPARE(mo.method(mo.methodOffset() + 3).access(), QMetaMethod::Public);
    QCOMPARE(mo.method(mo.methodOffset() + 5).access(), QMetaMethod::Private);
    QCOMPARE(QString::fromLatin1(mo.method(mo.methodOffset() + 36).typeName()), QStringLiteral("int"));
}

// Every by-name slot finds its widget and signal in the page and both work windows.
void tst_plans::noUnmatchedSlots()
{
    // Qt logs "No matching signal" when a slot named on_<object>_<signal> finds no such object or
    // signal at construction. Each window is built and destroyed inside the inner block, while the
    // capture is still installed, so every such warning is collected.
    MessageCapture capture;
    {
        Launch page(nullptr);
        treatmentmw treatment(nullptr);
        demomw demo(nullptr);
        changevalues chooser(nullptr);
    }
    for (const QString &line : capture.lines)
        QVERIFY2(!line.contains(QLatin1String("No matching signal")), qPrintable(line));
}

void tst_plans::tabsInPlanOrder()
{
    // Plans 1 and 3 are renumbered to 12 and 9. Tabs are then opened in the order 12, 5, 9, with
    // one ROP row and a second row for plan 5. The DR window must show three tabs sorted by plan
    // id, 5, 9, 12, without the ROP plan, and with plan 5 once.
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "update treatmentplans set planid = 12 where planid = 1"));
    QVERIFY(execSql(Main, "update treatmentplans set planid = 9 where planid = 3"));
    for (int id : {12, 5, 9})
        QVERIFY(execSql(Main, "insert into opentabs (planid,plantype) values (?,'DR')", {id}));
    QVERIFY(execSql(Main, "insert into opentabs (planid,plantype) values (6,'ROP')"));
    QVERIFY(execSql(Main, "insert into opentabs (planid,plantype) values (5,'DR')")); // a duplicate row is one tab

    treatmentmw window(nullptr);
    Launch *page = window.page();
    auto *tabs = child<QTabWidget>(page, "tabs");
    QCOMPARE(tabs->count(), 3);
    const QStringList titles = {queryValue(Main, "select plantitle from treatmentplans where planid=5").toString(),
                                queryValue(Main, "select plantitle from treatmentplans where planid=9").toString(),
                                queryValue(Main, "select plantitle from treatmentplans where planid=12").toString()};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(tabs->tabText(i), titles.at(i));
    // The first tab is current when the window opens, so the lowest open plan id, 5, is the
    // current plan.
    QCOMPARE(page->currentPlan(), 5);
    QCOMPARE(tabs->currentIndex(), 0);

    // A real mouse click at the middle of the third tab, so the page reacts through the tab bar as
    // a user would reach it. Afterwards the third plan, 12, must be current and its title must be
    // on the title button.
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(2).center());
    QCOMPARE(page->currentPlan(), 12);
    QCOMPARE(child<QPushButton>(page, "changetitlebutton")->text(), titles.at(2));
    QCOMPARE(page->currentPlanType(), QStringLiteral("P"));
}

void tst_plans::newPlanThroughChooser()
{
    // With every plan-related table emptied, the new plan must get id 1, and the page must start
    // with no current plan (0) and no tabs.
    for (const char *table : {"treatmentplans", "treatments", "annotations", "actions", "opentabs"})
        QVERIFY(execSql(Main, QStringLiteral("delete from %1").arg(QLatin1String(table))));
    treatmentmw window(nullptr);
    Launch *page = window.page();
    QCOMPARE(page->currentPlan(), 0);

    {
        ChooserDriver driver(ChooserDriver::Go);
        child<QPushButton>(page, "addnewtreatmentplanbutton")->click();
        QCOMPARE(driver.handled, 1);
        QCOMPARE(driver.listedcases, 1); // the DR track lists the DR case only
        // The editor offers the default title, label 352 followed by the new plan's id. That id is
        // 1 because the tables were emptied.
        QCOMPARE(driver.shownTitle, label(352) + QStringLiteral(" 1"));
    }

    // Ten set-up columns are added up in SQL. A sum of 0 shows in one compare that a new plan
    // starts with every set-up value at zero.
    QCOMPARE(queryRows(Main, "select planid,patientid,plantitle,DRROP,machineid+laserid+lensid+patternid+spotsize+power+"
                             "exposure+numburnsplanned+numtreatmentsplanned+spacing from treatmentplans"),
             (QList<QVariantList>{{1, 1, label(352) + QStringLiteral(" 1"), "DR", 0}}));
    QCOMPARE(queryRows(Main, "select planid,plantype from opentabs"), (QList<QVariantList>{{1, "DR"}}));
    // Seven images, one of which ignores calibration.
    QCOMPARE(ints(Main, "select imageid from annotations where planid=1 order by imageid"), (QList<int>{11, 12, 13, 14, 15, 16}));
    QCOMPARE(count(Main, "select count(*) from actions where actiontype=2 and annotationid in (select annotationid from annotations where planid=1)"), 6);
    // The tables were emptied above, so every action now belongs to the new plan. Six actions with
    // all set-up values zero means all six planning actions carry the empty set-up.
    QCOMPARE(count(Main, "select count(*) from actions where laser=0 and lens=0 and spotpattern=0 and spacing=0 and numburns=0 "
                         "and power=0 and exposure=0 and spotdiameter=0 and machine=0"), 6);
    QCOMPARE(page->currentPlan(), 1);
    QCOMPARE(child<QTabWidget>(page, "tabs")->count(), 1);

    // An empty title becomes the default with the plan id.
    page->recordchanges(QStringLiteral("choosepatientplan"), 1, QString(), 1);
    QCOMPARE(queryValue(Main, "select plantitle from treatmentplans where planid=2").toString(), QStringLiteral("Plan/Visit No. 2"));
    QCOMPARE(child<QTabWidget>(page, "tabs")->count(), 2);
    QCOMPARE(child<QTabWidget>(page, "tabs")->currentIndex(), 1);

    // Renaming through the chooser.
    ChooserDriver rename(ChooserDriver::Go, QStringLiteral("It's \"mine\""), true);
    child<QPushButton>(page, "changetitlebutton")->click();
    QCOMPARE(rename.handled, 1);
    QCOMPARE(rename.shownTitle, QStringLiteral("Plan/Visit No. 2"));
    QCOMPARE(queryValue(Main, "select plantitle from treatmentplans where planid=2").toString(), QStringLiteral("It's \"mine\""));
    QCOMPARE(child<QTabWidget>(page, "tabs")->tabText(1), QStringLiteral("It's \"mine\""));
}

// A started plan's title button reads "<title> : Treatment", the page's
// label. Renaming it (Edit -> Plan Title) starts from the stored title: Go
// without a change keeps the title exactly, however often; a typed title is
// stored as typed; Cancel keeps the title whatever was typed; an empty one is
// stored empty. The tab follows the title.
void tst_plans::renamingAStartedPlanStoresItsTitle_data()
{
    // Each row sets the display language before the window is built. An empty string means English
    // and "China" means Chinese, as the language switch stores them.
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << QString();
    QTest::newRow("Chinese") << QStringLiteral("China");
}

void tst_plans::renamingAStartedPlanStoresItsTitle()
{
    QFETCH(QString, language);
    qApp->setProperty("displaylanguage", language);
    // Puts English back when the test function returns, including an early return on a failed
    // check, so later tests do not start in Chinese.
    struct English { ~English() { qApp->setProperty("displaylanguage", QString()); } } back;
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (2,'DR')"));
    // Plan 2 has no treatment yet, so Start creates its first one and puts the page in treatment
    // mode ("T").
    QCOMPARE(count(Main, "select count(*) from treatments where planid=2"), 0);
    const QString title = queryValue(Main, "select plantitle from treatmentplans where planid=2").toString();
    QVERIFY(!title.isEmpty());
    auto stored = [] { return queryValue(Main, "select plantitle from treatmentplans where planid=2").toString(); };

    treatmentmw window(nullptr);
    window.show();
    Launch *page = window.page();
    QCOMPARE(page->currentPlan(), 2);
    {
        MessageBoxAnswerer yes;
        yes.answerWithRole(QMessageBox::YesRole);
        child<QPushButton>(page, "starttreatmentbutton")->click();
        QCOMPARE(yes.count(), 1);
    }
    QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
    auto *button = child<QPushButton>(page, "changetitlebutton");
    auto *tabs = child<QTabWidget>(page, "tabs");
    const QString suffix = QStringLiteral(" : Treatment");
    QCOMPARE(button->text(), title + suffix);
    QAction *edit = window.findChild<QAction *>(QStringLiteral("actionPlan_Title"));
    QVERIFY(edit);

    // One edit through the editor: the title it opened with.
    auto editTitle = [&](ChooserDriver::Action action, const QString &text = QString(), bool type = false) {
        ChooserDriver driver(action, text, type);
        edit->trigger();
        return driver.handled == 1 ? driver.shownTitle : QStringLiteral("<opened %1 times>").arg(driver.handled);
    };
    // The stored title, the tabs and the caption, and the plan still started.
    auto shown = [&] {
        return QStringList{stored(), QString::number(tabs->count()), tabs->tabText(0), button->text(),
                           page->currentPlanType()};
    };
    auto titled = [&](const QString &t) {
        return QStringList{t, QStringLiteral("1"), t, t + suffix, QStringLiteral("T")};
    };

    // Go twice without typing. If the caption's suffix leaked back into the title, the second
    // round would store "<title> : Treatment" and the compare would fail.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(editTitle(ChooserDriver::Go), title);
        QCOMPARE(shown(), titled(title));
    }

    // This title contains " : ", the same joiner the caption uses before "Treatment", plus
    // non-Latin characters and quotes. Storing it exactly shows the title is not cut at the
    // joiner.
    const QString typed = QStringLiteral("Visit 2 \u53f3\u773c : \"left\"");
    QCOMPARE(editTitle(ChooserDriver::Go, typed, true), title);
    QCOMPARE(shown(), titled(typed));
    QCOMPARE(editTitle(ChooserDriver::Go), typed);
    QCOMPARE(shown(), titled(typed));

    // Cancel after typing: the editor held the stored title, and the typed
    // text goes nowhere.
    QCOMPARE(editTitle(ChooserDriver::Cancel, QStringLiteral("Not kept"), true), typed);
    QCOMPARE(shown(), titled(typed));

    // Typing the empty string and pressing Go stores an empty title. The tab becomes empty and the
    // caption becomes just " : Treatment".
    QCOMPARE(editTitle(ChooserDriver::Go, QString(), true), typed);
    QCOMPARE(shown(), titled(QString()));
}

void tst_plans::chooserWithoutCasesDoesNothing()
{
    // With no patient cases, the chooser lists none, Go does not close it, and the number of plans
    // stays the same.
    QVERIFY(execSql(Main, "delete from patientplans"));
    const int plans = count(Main, "select count(*) from treatmentplans");
    treatmentmw window(nullptr);
    QSignalSpy spy(window.page(), &Launch::tochange);
    ChooserDriver driver(ChooserDriver::Go);
    child<QPushButton>(window.page(), "addnewtreatmentplanbutton")->click();
    QCOMPARE(driver.listedcases, 0);
    QVERIFY(driver.stillOpenAfterGo);
    QCOMPARE(count(Main, "select count(*) from treatmentplans"), plans);
}

void tst_plans::failedPlanInsertLeavesNothing()
{
    // The third planning action of the new plan is refused: its row, its tab
    // and two annotations with their actions are already written by then.
    QVERIFY(execSql(Main, "create trigger refuse before insert on actions when new.actiontype = 2 and (select count(*) from "
                          "annotations where planid = (select max(planid) from treatmentplans)) >= 3 "
                          "begin select raise(abort, 'disk full'); end"));
    // Row counts of the four tables before the refused insert. Afterwards each must be back to its
    // count, so the plan row, its tab, and the annotations and actions written before the refusal
    // are all undone together.
    const QStringList tables = {"treatmentplans", "opentabs", "annotations", "actions"};
    QList<int> before;
    for (const QString &t : tables)
        before << count(Main, QStringLiteral("select count(*) from ") + t);
    treatmentmw window(nullptr);
    const int current = window.page()->currentPlan();
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    window.page()->recordchanges(QStringLiteral("choosepatientplan"), 1, QStringLiteral("doomed"), 1);
    QCOMPARE(answerer.count(), 1);
    // The one message shown carries the database's error text, which includes the trigger's raise
    // message.
    QVERIFY(answerer.texts.first().contains(QLatin1String("disk full")));
    for (int i = 0; i < tables.size(); ++i)
        QCOMPARE(count(Main, QStringLiteral("select count(*) from ") + tables.at(i)), before.at(i));
    // The page keeps the plan it had before the failed creation instead of pointing at a plan id
    // that was rolled back.
    QCOMPARE(window.page()->currentPlan(), current);
}

void tst_plans::laserFourFixesExposure()
{
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (2,'DR')"));
    treatmentmw window(nullptr);
    Launch *page = window.page();
    QCOMPARE(page->currentPlan(), 2);
    auto *laser = child<QComboBox>(page, "selectlaser");
    // The laser entry whose item data is "4". It must be found and must not be the first entry.
    const int index = laser->findData(QStringLiteral("4"));
    QVERIFY(index > 0);
    laser->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, which is the signal the page's slot listens
    // to. The signal is therefore invoked by hand with the chosen index.
    QVERIFY(QMetaObject::invokeMethod(laser, "activated", Q_ARG(int, index)));
    // Laser 4 forces the exposure to 190 on the plan row and on every planning action of the plan.
    // The exposure selector is locked at that value, shown with the unit label.
    QCOMPARE(queryRows(Main, "select laserid,exposure from treatmentplans where planid=2"), (QList<QVariantList>{{4, 190.0}}));
    QCOMPARE(ints(Main, "select distinct exposure from actions where actiontype=2 and annotationid in (select annotationid from annotations where planid=2)"),
             QList<int>{190});
    QVERIFY(!child<QComboBox>(page, "selectexposure")->isEnabled());
    QCOMPARE(child<QComboBox>(page, "selectexposure")->currentText(), QStringLiteral("190 ") + label(361));

    // Switching back to laser "1" must unlock the exposure selector again.
    const int green = laser->findData(QStringLiteral("1"));
    QVERIFY(QMetaObject::invokeMethod(laser, "activated", Q_ARG(int, green)));
    QVERIFY(child<QComboBox>(page, "selectexposure")->isEnabled());
}

void tst_plans::typedPowerIsRecorded()
{
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (2,'DR')"));
    QVERIFY(execSql(Main, "update treatmentplans set power=0 where planid=2"));
    treatmentmw window(nullptr);
    window.show();
    Launch *page = window.page();
    auto *power = child<QLineEdit>(page, "selectpower");
    QCOMPARE(power->text(), QStringLiteral("0"));
    power->setFocus();
    // selectAll followed by typing replaces the whole "0". Each keystroke changes the text, and
    // after "250" the plan row and all of its planning actions hold 250.
    power->selectAll();
    QTest::keyClicks(power, QStringLiteral("250"));
    QCOMPARE(power->text(), QStringLiteral("250"));
    QCOMPARE(queryValue(Main, "select power from treatmentplans where planid=2").toInt(), 250);
    QCOMPARE(ints(Main, "select distinct power from actions where actiontype=2 and annotationid in (select annotationid from annotations where planid=2)"),
             QList<int>{250});
    QTest::keyClicks(power, QStringLiteral("9")); // 2509 is above the 800 the validator allows
    QCOMPARE(power->text(), QStringLiteral("250"));
    QCOMPARE(queryValue(Main, "select power from treatmentplans where planid=2").toInt(), 250);
}

void tst_plans::missingParametersAndStartDisabled()
{
    QVERIFY(execSql(Main, "update treatmentplans set machineid=0,laserid=0 where planid=1"));
    treatmentmw window(nullptr);
    Launch *page = window.page();
    QCOMPARE(page->currentPlan(), 1);
    const QString status = child<QLabel>(page, "planstatuslabel")->text();
    QVERIFY(status.startsWith(QStringLiteral("<b>") + label(449) + QStringLiteral("</b>")));
    for (int id : {328, 329, 330, 331, 332, 337, 334, 390, 456})
        QVERIFY2(status.contains(QStringLiteral("- ") + label(id)), qPrintable(label(id)));
    QVERIFY(!status.contains(QStringLiteral("- ") + label(333))); // no spacing without a pattern
    QVERIFY(!child<QPushButton>(page, "starttreatmentbutton")->isEnabled());
    QVERIFY(!child<QPushButton>(page, "starttreatmentbutton")->isHidden());
    QVERIFY(!child<QPushButton>(page, "deletebutton")->isHidden());
}

void tst_plans::recordchangesRefusesOtherColumns()
{
    treatmentmw window(nullptr);
    // A snapshot of every plan row. Column names that are not editable, including one that carries
    // a second assignment and one that names the key, are each sent with value 77. The snapshot
    // must be unchanged afterwards.
    const QList<QVariantList> before = queryRows(Main, "select * from treatmentplans order by planid");
    for (const char *name : {"userid", "patientid", "DRROP", "power = 1, plantitle", "planid"})
        window.page()->recordchanges(QLatin1String(name), 77, QString(), 1);
    QCOMPARE(queryRows(Main, "select * from treatmentplans order by planid"), before);
    // An editable column sent the same way is written to the current plan, plan 1.
    window.page()->recordchanges(QStringLiteral("spotsize"), 160, QString(), 1);
    QCOMPARE(queryValue(Main, "select spotsize from treatmentplans where planid=1").toInt(), 160);
}

void tst_plans::startTreatment()
{
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (2,'DR')"));
    treatmentmw window(nullptr);
    window.show();
    Launch *page = window.page();
    QCOMPARE(page->currentPlan(), 2);
    auto *start = child<QPushButton>(page, "starttreatmentbutton");
    QVERIFY(start->isEnabled());

    {
        MessageBoxAnswerer no;
        no.answerWithRole(QMessageBox::NoRole);
        start->click();
        QCOMPARE(no.count(), 1);
        QCOMPARE(count(Main, "select count(*) from treatments where planid=2"), 0);
    }
    // The id the new treatment must get: one above the highest one present.
    const int nextTreatment = count(Main, "select max(treatmentid) from treatments") + 1;
    MessageBoxAnswerer yes;
    yes.answerWithRole(QMessageBox::YesRole);
    start->click();
    // Yes is asked exactly once, with label 627, and one treatment row follows. Its default title
    // is "Treatment" and it has six annotations.
    QCOMPARE(yes.texts, QStringList{label(627)});
    QCOMPARE(ints(Main, "select treatmentid from treatments where planid=2"), QList<int>{nextTreatment});
    QCOMPARE(queryValue(Main, "select treatmenttitle from treatments where planid=2").toString(), QStringLiteral("Treatment"));
    QCOMPARE(count(Main, QStringLiteral("select count(*) from annotations where treatmentid=%1").arg(nextTreatment)), 6);
    // Each treatment annotation carries one copy of the plan's set-up.
    QCOMPARE(queryRows(Main, QStringLiteral("select count(*),min(laser),min(lens),min(power),min(exposure),min(spotdiameter),"
                                            "min(numburns),min(spacing) from actions where actiontype=4 and annotationid in "
                                            "(select annotationid from annotations where treatmentid=%1)").arg(nextTreatment)),
             (QList<QVariantList>{{6, 1, 10, 250.0, 100.0, 300.0, 1500, 5}}));
    QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
    QCOMPARE(page->currentTreatment(), nextTreatment);
    // In treatment mode the left navigation and the tab group are hidden, and Finish is shown with
    // label 409.
    QVERIFY(child<QFrame>(page, "leftnavframe")->isHidden());
    QVERIFY(child<QGroupBox>(page, "tabsgroupbox")->isHidden());
    QVERIFY(!child<QPushButton>(page, "finishtreatmentbutton")->isHidden());
    QCOMPARE(child<QPushButton>(page, "finishtreatmentbutton")->text(), label(409));
    // The new treatment's set-up is the plan's.
    QCOMPARE(child<QLabel>(page, "powerlabeldata")->text(), QStringLiteral("250 ") + label(360));
    QCOMPARE(child<QLabel>(page, "plannedburnslabeldata")->text(), QStringLiteral("1500"));
    QVERIFY(!child<QLabel>(page, "laserlabeldata")->text().isEmpty());
}

// A sample plan completed on the page, as a trainee completes it, then
// started and opened at image 1: the treatment window shows the plan's
// set-up and its planned burns left to fire. That needs the plan's
// annotations and planning actions, made as "New Treatment Plan" makes them,
// which the treatment copies.
void tst_plans::samplePlanCompletedOnThePageIsTreatedAsPlanned_data()
{
    QTest::addColumn<QString>("track");
    QTest::addColumn<int>("plan");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("lens"); // ids of the reference lists
    QTest::addColumn<int>("pattern");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("spot"); // µm
    QTest::addColumn<int>("power"); // mW
    QTest::addColumn<int>("exposure"); // ms
    QTest::addColumn<int>("burns");
    QTest::addColumn<int>("sessions");
    // Plan 1 has machine and laser only; plan 6 is ready and set up anew.
    QTest::newRow("DR, unfinished, English") << "DR" << 1 << QString() << 12 << 3 << 5 << 200 << 250 << 100 << 500 << 3;
    QTest::newRow("DR, unfinished, Chinese") << "DR" << 1 << "China" << 12 << 3 << 5 << 200 << 250 << 100 << 500 << 3;
    QTest::newRow("ROP, English") << "ROP" << 6 << QString() << 17 << 1 << 0 << 100 << 350 << 250 << 800 << 2;
    QTest::newRow("ROP, Chinese") << "ROP" << 6 << "China" << 17 << 1 << 0 << 100 << 350 << 250 << 800 << 2;
}

void tst_plans::samplePlanCompletedOnThePageIsTreatedAsPlanned()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    QFETCH(QString, track);
    QFETCH(int, plan);
    QFETCH(QString, language);
    QFETCH(int, lens);
    QFETCH(int, pattern);
    QFETCH(int, spacing);
    QFETCH(int, spot);
    QFETCH(int, power);
    QFETCH(int, exposure);
    QFETCH(int, burns);
    QFETCH(int, sessions);
    const int wait = 60000; // ms: a ceiling for a loaded machine, not an expected time
    // The track and the single open tab are set before the window is built, so the window opens on
    // the sample plan of that track.
    setTrack(qPrintable(track));
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs (planid,plantype) values (?,?)", {plan, track}));
    treatmentmw window(nullptr);
    window.show();
    Launch *page = window.page();
    QCOMPARE(page->currentPlan(), plan);
    // The Chinese flag is pressed before any set-up is chosen, so the selectors are filled and
    // matched in Chinese.
    if (!language.isEmpty())
        child<QPushButton>(page, "chineselanguagebutton_1")->click();
    QCOMPARE(qApp->property("displaylanguage").toString(), language);

    // The sample plan's annotations and planning actions are those of a plan
    // of the same case made with "New Treatment Plan": one per usable image,
    // each with one planning action that carries the plan's values.
    const auto annotationsOf = [](int planid) {
        // One row per annotation of the plan. The left join keeps an annotation that has no
        // planning action, with a count of 0. Rows are ordered by image id, so two plans of the
        // same case compare row by row.
        return queryRows(Main, QStringLiteral("select n.screenid, n.imageid, n.completed, n.status, count(a.actionid), "
                                              "min(a.examstep), max(a.examstep) from annotations n left join actions a "
                                              "on a.annotationid = n.annotationid and a.actiontype = 2 "
                                              "where n.planid = %1 group by n.annotationid order by n.imageid").arg(planid));
    };
    const auto planningActionsOutOfStep = [](int planid) {
        // Counts planning actions that differ from their plan row in any of the nine set-up
        // values. A comparison with a NULL on either side makes the whole condition unknown, and
        // such an action is not counted.
        return count(Main, QStringLiteral("select count(*) from actions a join annotations n on a.annotationid = n.annotationid "
                                          "join treatmentplans p on p.planid = n.planid where p.planid = %1 and a.actiontype = 2 "
                                          "and not (a.machine = p.machineid and a.laser = p.laserid and a.lens = p.lensid "
                                          "and a.spotpattern = p.patternid and a.spacing = p.spacing and a.spotdiameter = p.spotsize "
                                          "and a.power = p.power and a.exposure = p.exposure and a.numburns = p.numburnsplanned)")
                                .arg(planid));
    };
    {
        // A second plan of the same case, made through the chooser, to compare against the sample
        // plan.
        ChooserDriver go(ChooserDriver::Go);
        child<QPushButton>(page, "addnewtreatmentplanbutton")->click();
        QCOMPARE(go.handled, 1);
    }
    const int made = page->currentPlan();
    QVERIFY(made != plan);
    QVERIFY(!annotationsOf(made).isEmpty());
    QCOMPARE(annotationsOf(plan), annotationsOf(made));
    QCOMPARE(planningActionsOutOfStep(plan), 0);
    QCOMPARE(planningActionsOutOfStep(made), 0);

    // Back at the sample plan, set up through the page's own selectors.
    emit child<QTabWidget>(page, "tabs")->tabBarClicked(0);
    QCOMPARE(page->currentPlan(), plan);
    // Picks the first entry that `wanted` accepts, makes it current, and invokes activated,
    // because setCurrentIndex does not emit it. A selector with no such entry logs its name and
    // gives false, which fails the QVERIFY.
    const auto choose = [&](const char *name, const std::function<bool(const QString &, const QVariant &)> &wanted) {
        auto *list = child<QComboBox>(page, name);
        for (int i = 0; i < list->count(); ++i) {
            if (wanted(list->itemText(i), list->itemData(i))) {
                list->setCurrentIndex(i);
                return QMetaObject::invokeMethod(list, "activated", Q_ARG(int, i));
            }
        }
        qWarning("%s offers no such entry", name);
        return false;
    };
    const auto id = [](int wanted) { return [wanted](const QString &, const QVariant &data) { return data.toInt() == wanted; }; };
    // Sizes and exposures are listed by their number and unit (ROP sizes by number alone).
    const auto number = [](int wanted) {
        return [wanted](const QString &text, const QVariant &) { return text.section(QLatin1Char(' '), 0, 0) == QString::number(wanted); };
    };
    // Replaces the line edit's text keystroke by keystroke, so the page records the value through
    // its text-changed slots, as it would for a user.
    const auto type = [&](const char *name, int value) {
        auto *edit = child<QLineEdit>(page, name);
        edit->selectAll();
        QTest::keyClicks(edit, QString::number(value));
    };
    QVERIFY(choose("selectlens", id(lens)));
    QVERIFY(choose("selectpattern", id(pattern)));
    if (spacing)
        QVERIFY(choose("selectspacing", id(spacing)));
    QVERIFY(choose("selectsize", number(spot)));
    type("selectpower", power);
    QVERIFY(choose("selectexposure", number(exposure)));
    type("selectnumburnsplanned", burns);
    type("selectnumsessions", sessions);
    // Spot size, power and exposure read back as doubles, so the expected row converts them. The
    // ids and counts read back as ints.
    QCOMPARE(queryRows(Main, QStringLiteral("select lensid, patternid, spacing, spotsize, power, exposure, numburnsplanned, "
                                            "numtreatmentsplanned from treatmentplans where planid = %1").arg(plan)),
             (QList<QVariantList>{{lens, pattern, spacing, double(spot), double(power), double(exposure), burns, sessions}}));
    QCOMPARE(dbclass().getplanstatus(QString::number(plan)), 1);
    QCOMPARE(planningActionsOutOfStep(plan), 0);
    auto *start = child<QPushButton>(page, "starttreatmentbutton");
    QVERIFY(start->isVisible() && start->isEnabled());

    {
        MessageBoxAnswerer yes;
        yes.answerWithRole(QMessageBox::YesRole);
        start->click();
        // The start question comes in the window's language, so the expected text is label 627 in
        // the same language.
        QCOMPARE(yes.texts, QStringList{label(627, !language.isEmpty())});
    }
    QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
    // The thumbnail click opens image 1. openTreatmentWindow gives that window, and the QPointer
    // turns null once the window is deleted.
    child<QPushButton>(page, "im1thumbnail")->click();
    QPointer<ImageViewerWindow> viewer = page->openTreatmentWindow();
    QVERIFY(viewer);

    // What the window shows, and what Apply Laser would fire with.
    const auto reference = [&](const char *table, int row) {
        // The title of a reference-list entry in the row's language, which is what the treatment
        // window's selectors show.
        return queryValue("mainreferenceconnection", QStringLiteral("select %1 from %2 where id = %3")
                                                         .arg(language.isEmpty() ? QStringLiteral("title") : QStringLiteral("chinesetitle"))
                                                         .arg(QLatin1String(table))
                                                         .arg(row))
            .toString();
    };
    // The viewer's seven readings and the five values its view would fire with, joined into one
    // string. A failed compare therefore shows every field at once. If the window has gone, it
    // reports that instead of touching a deleted object.
    const auto shown = [&]() -> QString {
        if (!viewer)
            return QStringLiteral("no window");
        auto *view = viewer->findChild<VexGraphicView *>();
        auto *lenses = viewer->findChild<QComboBox *>(QStringLiteral("SelectLens1"));
        auto *patterns = viewer->findChild<QComboBox *>(QStringLiteral("SelectSpotPattern1"));
        return QStringList{QStringLiteral("lens %1 %2").arg(lenses->currentData().toString(), lenses->currentText()),
                QStringLiteral("pattern %1 %2").arg(patterns->currentData().toString(), patterns->currentText()),
                QStringLiteral("spot %1").arg(viewer->findChild<QComboBox *>(QStringLiteral("SelectSpotSize"))->currentText()),
                QStringLiteral("power %1").arg(viewer->findChild<QSpinBox *>(QStringLiteral("SelectPower"))->text()),
                QStringLiteral("exposure %1").arg(viewer->findChild<QSpinBox *>(QStringLiteral("SelectSpotDuration"))->text()),
                QStringLiteral("planned %1").arg(viewer->findChild<QSpinBox *>(QStringLiteral("SelectNumBurns"))->value()),
                QStringLiteral("remaining %1").arg(viewer->findChild<QLineEdit *>(QStringLiteral("ClickTally"))->text()),
                QStringLiteral("fires %1 %2 %3 %4 %5").arg(view->pattern).arg(view->spotsize).arg(view->power).arg(view->exposure)
                    .arg(view->numburnsplanned)}
            .join(QStringLiteral("; "));
    };
    const QString expected = QStringList{QStringLiteral("lens %1 %2").arg(lens).arg(reference("lenses", lens)),
                                  QStringLiteral("pattern %1 %2").arg(pattern).arg(reference("spotpatterns", pattern)),
                                  QStringLiteral("spot %1").arg(spot),
                                  QStringLiteral("power %1").arg(power),
                                  QStringLiteral("exposure %1").arg(exposure),
                                  QStringLiteral("planned %1").arg(burns),
                                  QStringLiteral("remaining %1").arg(burns),
                                  QStringLiteral("fires %1 %2 %3 %4 %5").arg(pattern).arg(spot).arg(power).arg(exposure).arg(burns)}
                                 .join(QStringLiteral("; "));
    // The window fills its controls after it opens, so the compare is retried until it matches or
    // the ceiling passes.
    QTRY_COMPARE_WITH_TIMEOUT(shown(), expected, wait);
    viewer->close();
    QTRY_VERIFY_WITH_TIMEOUT(!viewer, wait);
#else
    QSKIP("this build has no treatment window");
#endif
}

// After the treatment window saved, the planning actions of the mode shown
// follow the plan: the plan's own in plan mode, the treatment's copies in
// treatment mode. Saved burns keep their own set-up.
void tst_plans::reloadAfterSaveFollowsThePlan()
{
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (2,'DR')"));
    treatmentmw window(nullptr);
    Launch *page = window.page();
    MessageBoxAnswerer yes;
    yes.answerWithRole(QMessageBox::YesRole);
    child<QPushButton>(page, "starttreatmentbutton")->click();
    QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
    const int treatment = page->currentTreatment();
    const QString copies = QStringLiteral("annotationid in (select annotationid from annotations where treatmentid=%1)")
                               .arg(treatment);
    const QString own = QStringLiteral("annotationid in (select annotationid from annotations where planid=2)");
    // A recorded burn (type 5) is hung on the treatment's first annotation, with laser 3 and power
    // 90 of its own. Reloading must leave these values alone.
    const int burnAnnotation = queryValue(Main, QStringLiteral("select min(annotationid) from annotations where treatmentid=%1")
                                                    .arg(treatment)).toInt();
    QVERIFY(execSql(Main, "insert into actions (actionid,annotationid,actiontype,laser,power) values (9001,?,5,3,90)",
                    {burnAnnotation}));
    auto setups = [&](const QString &where, int type) {
        return queryRows(Main, QStringLiteral("select count(*),min(laser),max(laser),min(power),max(power),min(numburns) "
                                              "from actions where actiontype=%1 and %2").arg(type).arg(where));
    };
    // Six actions, laser 1 throughout, power 250 throughout, and at least 1500 burns: the plan's
    // set-up as every copy and every planning action must carry it.
    const QList<QVariantList> planSetup = {{6, 1, 1, 250.0, 250.0, 1500}};
    QCOMPARE(setups(copies, 4), planSetup);

    // Copies out of step with the plan (as an earlier program left them).
    QVERIFY(execSql(Main, QStringLiteral("update actions set laser=0,power=0,numburns=0 where actiontype=4 and ") + copies));
    page->reloadRadeduvUserPage();
    QCOMPARE(setups(copies, 4), planSetup);
    QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
    QCOMPARE(queryRows(Main, "select laser,power from actions where actionid=9001"), (QList<QVariantList>{{3, 90.0}}));

    // In plan mode the plan's own planning actions follow it.
    QVERIFY(execSql(Main, QStringLiteral("update actions set laser=0,power=0,numburns=0 where actiontype=2 and ") + own));
    // Clicking the first tab returns to plan mode. There the reload repairs the plan's own
    // planning actions (type 2), which were zeroed here.
    child<QTabWidget>(page, "tabs")->tabBarClicked(0);
    QCOMPARE(page->currentPlanType(), QStringLiteral("P"));
    page->reloadRadeduvUserPage();
    QCOMPARE(setups(own, 2), planSetup);
}

void tst_plans::failedTreatmentInsertStaysInPlanMode()
{
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (2,'DR')"));
    // The trigger refuses any annotation for a treatment that already has three. The start
    // therefore fails partway, after the treatment row and three annotations are written.
    QVERIFY(execSql(Main, "create trigger refuse before insert on annotations when new.treatmentid is not null "
                          "and (select count(*) from annotations where treatmentid = new.treatmentid) >= 3 "
                          "begin select raise(abort, 'refused here'); end"));
    const int treatments = count(Main, "select count(*) from treatments");
    const int annotations = count(Main, "select count(*) from annotations");
    const int actions = count(Main, "select count(*) from actions");
    treatmentmw window(nullptr);
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::YesRole);
    child<QPushButton>(window.page(), "starttreatmentbutton")->click();
    // Two messages: the start question answered Yes, then the failure carrying the trigger's text.
    // The counts taken before must all hold again, showing the partial start was undone.
    QCOMPARE(answerer.count(), 2); // the question, then the failure
    QVERIFY(answerer.texts.last().contains(QLatin1String("refused here")));
    QCOMPARE(count(Main, "select count(*) from treatments"), treatments);
    QCOMPARE(count(Main, "select count(*) from annotations"), annotations);
    QCOMPARE(count(Main, "select count(*) from actions"), actions);
    // After the failure the page stays in plan mode with Start still offered, so the start can be
    // tried again.
    QCOMPARE(window.page()->currentPlanType(), QStringLiteral("P"));
    QVERIFY(!child<QPushButton>(window.page(), "starttreatmentbutton")->isHidden());
}

void tst_plans::treatmentRefreshKeepsCaptions()
{
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (3,'DR')"));
    treatmentmw window(nullptr);
    Launch *page = window.page();
    // Plan 3 already has a treatment, so Continue enters treatment mode without asking.
    auto *cont = child<QPushButton>(page, "continuetreatmentbutton");
    cont->click();
    QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
    const QString caption = child<QLabel>(page, "clinicalcaselabel")->text();
    // Counts of tab widgets and validators after the first entry. Three more clicks of Continue
    // must not add to them, and the case caption must stay wrapped in exactly one font tag.
    const int tabPages = page->findChildren<QTabWidget *>().size();
    const int validators = page->findChildren<QValidator *>().size();
    for (int i = 0; i < 3; ++i)
        cont->click();
    QCOMPARE(child<QLabel>(page, "clinicalcaselabel")->text(), caption);
    QVERIFY(caption.startsWith(QStringLiteral("<font color=\"#000000\">")));
    QVERIFY(caption.count(QStringLiteral("<font")) == 1);
    QCOMPARE(page->findChildren<QTabWidget *>().size(), tabPages);
    QCOMPARE(page->findChildren<QValidator *>().size(), validators);
    child<QPushButton>(page, "loadalltabs")->isVisible();
    // Loading all tabs twice must leave six tab widgets, the same as loading once.
    QMetaObject::invokeMethod(page, "on_loadalltabs_clicked");
    QMetaObject::invokeMethod(page, "on_loadalltabs_clicked");
    QCOMPARE(page->findChildren<QTabWidget *>().size(), 1 + 5);
}

// The treatment's "burn spots applied" adds the spots each recorded shot
// painted: 60 for three rings, 11 for a half ring, 33 for three half rings,
// 100 for the 10 x 10 grid, 9 for a 3 x 3 grid.
void tst_plans::treatmentTotalCountsSpotsPerShot()
{
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (3,'DR')"));
    // The treatment of plan 3 and its first annotation. The test's recorded shot is added there.
    const int treatment = queryValue(Main, "select treatmentid from treatments where planid=3").toInt();
    const int annotation =
        queryValue(Main, QStringLiteral("select min(annotationid) from annotations where treatmentid=%1").arg(treatment)).toInt();
    treatmentmw window(nullptr);
    Launch *page = window.page();
    auto *cont = child<QPushButton>(page, "continuetreatmentbutton");
    auto *total = child<QLabel>(page, "treatmentfeedbacklabel");
    // Reads the number between " : " and the next "<" in the label's rich text. It gives -1 when
    // the text has no such number, which the check below rejects.
    auto shown = [&] {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(" : (\\d+)<")).match(total->text());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    cont->click();
    QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
    QVERIFY2(total->text().contains(label(515)), qPrintable(total->text()));
    const int before = shown();
    QVERIFY(before >= 0);

    QString xml = QStringLiteral("<Laserproperties>");
    // One recorded action lists five shots by pattern id. Its click count, 213, equals 60 + 11 +
    // 33 + 100 + 9. The total must rise by exactly that sum, counted from each shot's pattern.
    for (int pattern : {8, 9, 16, 10, 3})
        xml += QStringLiteral("<laser><currPattern>%1</currPattern></laser>").arg(pattern);
    xml += QStringLiteral("</Laserproperties>");
    // The new action takes the highest existing action id plus one, so it cannot clash with a
    // copied row.
    QVERIFY(execSql(Main, "insert into actions (actionid,annotationid,actiontype,numclicks,annotations) "
                          "values ((select max(actionid)+1 from actions),?,5,213,?)",
                    {annotation, xml}));
    cont->click();
    QCOMPARE(shown(), before + 60 + 11 + 33 + 100 + 9);
}

void tst_plans::thumbnails()
{
    // On the ROP track the first open plan is 6. Its case shows five thumbnails with icons and
    // hides buttons 6 and 7. No thumbnail caption is shown, and no message appears.
    setTrack("ROP");
    QDir thumbs(dir->path() + QStringLiteral("/resourceimages/thumbnails"));
    MessageBoxAnswerer answerer;
    treatmentmw window(nullptr);
    Launch *page = window.page();
    QCOMPARE(page->currentPlan(), 6);
    QCOMPARE(answerer.count(), 0);
    for (int n = 1; n <= 7; ++n) {
        auto *button = child<QPushButton>(page, qPrintable(QStringLiteral("im%1thumbnail").arg(n)));
        QCOMPARE(button->isHidden(), n > 5);
        if (n <= 5)
            QVERIFY(!button->icon().isNull());
        QVERIFY(child<QLabel>(page, qPrintable(QStringLiteral("im%1thumbnaillabel").arg(n)))->isHidden());
    }
    // Decrypted in memory: no clear copy appears beside the encrypted ones.
    QCOMPARE(thumbs.entryList({QStringLiteral("*.jpg")}, QDir::Files), QStringList());
}

void tst_plans::thumbnailFailures_data()
{
    // The "folder part" and "parent folder" rows keep the thumbnail file in place and change only
    // the name stored for image 3. The missing-file row removes that file.
    QTest::addColumn<QString>("href"); // image 3's file name in the reference data
    QTest::addColumn<bool>("removeFile");
    QTest::addColumn<QByteArray>("picture"); // written, encrypted, as image 3's thumbnail
    QTest::newRow("missing file") << "dr01_f3_od.jpg" << true << QByteArray();
    QTest::newRow("folder part") << "../resourcedatabase/dr01_f3_od.jpg" << false << QByteArray();
    QTest::newRow("parent folder") << "..dr01_f3_od.jpg" << false << QByteArray();
    // Refused by its declared size, before gigabytes are spent decoding it.
    QTest::newRow("declares 20000 x 20000") << "dr01_f3_od.jpg" << false << pngDeclaring(20000, 20000);
}

void tst_plans::thumbnailFailures()
{
    QFETCH(QString, href);
    QFETCH(bool, removeFile);
    QFETCH(QByteArray, picture);
    // Image 3 of screen 1 is given the row's file name. Its thumbnail file name below stays fixed
    // whatever the name is.
    QVERIFY(execSql("mainreferenceconnection", "update screens set im3href=? where screenid=1", {href}));
    const QString thumbnail = dir->path() + QStringLiteral("/resourceimages/thumbnails/dr01_f3_od.nse");
    if (removeFile)
        QVERIFY(QFile::remove(thumbnail));
    // The prepared picture replaces image 3's thumbnail, encrypted as the installation's
    // thumbnails are, so only its declared size can cause the refusal.
    if (!picture.isEmpty()) {
        bool encrypted = false;
        const QByteArray nse = encryptimagedata(picture, &encrypted);
        QVERIFY(encrypted);
        QFile f(thumbnail);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(nse), qint64(nse.size()));
    }
    MessageBoxAnswerer answerer;
    treatmentmw window(nullptr);
    Launch *page = window.page();
    // Each failure gives a first message of label 640, a space, and the stored name as given. The
    // other six thumbnails still load, and only image 3's button stays without an icon.
    QVERIFY(answerer.count() >= 1);
    QCOMPARE(answerer.texts.first(), label(640) + QLatin1Char(' ') + href);
    for (int n : {1, 2, 4, 5, 6, 7})
        QVERIFY(!child<QPushButton>(page, qPrintable(QStringLiteral("im%1thumbnail").arg(n)))->icon().isNull());
    QVERIFY(child<QPushButton>(page, "im3thumbnail")->icon().isNull());
}

// A working database without the plans' spacing column: the page says so,
// naming file, table and column, instead of "Please select" everywhere, and
// offers nothing to edit.
void tst_plans::databaseOfAnotherVersionIsNamed()
{
    // Dropping one column the page reads leaves a database that opens and answers but does not fit
    // the page.
    QVERIFY(execSql(Main, "alter table treatmentplans drop column spacing"));
    MessageBoxAnswerer answerer;
    treatmentmw window(nullptr);
    QVERIFY(answerer.count() >= 1);
    const QString text = answerer.texts.first();
    QVERIFY2(text.contains(QStringLiteral("KESTA.db: table \"treatmentplans\" has no column \"spacing\"")), qPrintable(text));
    // Plain text, so the quotes around table and column names show literally and are not taken as
    // markup.
    QCOMPARE(answerer.formats.first(), Qt::PlainText);
    // The page is disabled, so nothing can be edited against the unfitting database.
    QVERIFY(!window.page()->isEnabled());
}

// Another program holds KESTA.db locked: a thumbnail click waits once, says
// that the database is busy and opens no window, instead of every statement
// of the page and the window waiting in turn.
void tst_plans::busyDatabaseOpensNoWindow()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (2,'DR')"));
    {
        // Connect options only take effect when the connection opens, so the connection is closed,
        // given the busy wait and opened again. A locked statement then waits busyWaitMs before it
        // fails.
        QSqlDatabase d = QSqlDatabase::database(Main);
        d.close();
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyWaitMs));
        QVERIFY(d.open());
    }
    treatmentmw window(nullptr);
    Launch *page = window.page();
    MessageBoxAnswerer answerer;
    qint64 took = 0;
    {
        // The other program's exclusive lock lasts until the end of this block. Only the click is
        // timed, under that lock.
        HeldElsewhere other(QString::fromLatin1(Main), QStringLiteral("exclusive"));
        QVERIFY(other.held);
        QElapsedTimer t;
        t.start();
        child<QPushButton>(page, "im3thumbnail")->click();
        took = t.elapsed();
    }
    // Locked, the click waited once, not once per statement nor until the
    // other program let go.
    QVERIFY2(took < onceBoundMs,
             qPrintable(QStringLiteral("%1 ms locked, waiting %2 ms for the lock").arg(took).arg(busyWaitMs)));
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().startsWith(QStringLiteral("The database is busy")), qPrintable(answerer.texts.first()));
    // The busy click leaves no treatment window open, and the one message starts with the English
    // busy text.
    QVERIFY(!page->openTreatmentWindow());

    // Free again: the same click opens the image.
    child<QPushButton>(page, "im3thumbnail")->click();
    QPointer<ImageViewerWindow> viewer = page->openTreatmentWindow();
    QVERIFY(viewer && viewer->isVisible());
    QCOMPARE(answerer.count(), 1);
    viewer->close();
#else
    QSKIP("this build has no treatment window");
#endif
}

void tst_plans::openingImages()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (2,'DR')"));
    treatmentmw window(nullptr);
    Launch *page = window.page();
    child<QPushButton>(page, "im3thumbnail")->click();
    // The treatment window is a separate top-level window whose parent is the page, so it closes
    // together with it. Image 3 of this case has image id 13.
    QPointer<ImageViewerWindow> first = page->openTreatmentWindow();
    QVERIFY(first);
    QCOMPARE(first->parent(), page);
    QVERIFY(first->isWindow());
    QCOMPARE(first->findChild<VexGraphicView *>()->imageid, QStringLiteral("13")); // image 3 of the case
    child<QPushButton>(page, "im4thumbnail")->click();
    // Opening a second image replaces the first window. The first is closed and deleted, so its
    // QPointer turns null.
    QPointer<ImageViewerWindow> second = page->openTreatmentWindow();
    QVERIFY(second && second != first);
    QCOMPARE(second->findChild<VexGraphicView *>()->imageid, QStringLiteral("14"));
    QTRY_VERIFY_WITH_TIMEOUT(!first, patienceMs()); // closed and deleted
    second->close();
    QTRY_VERIFY_WITH_TIMEOUT(!page->openTreatmentWindow(), patienceMs());

    // Closing the work window closes the treatment window opened from it.
    child<QPushButton>(page, "im1thumbnail")->click();
    QPointer<ImageViewerWindow> third = page->openTreatmentWindow();
    QVERIFY(third && third->isVisible());
    // Closing the work window must delete the treatment window opened from it.
    window.close();
    QTRY_VERIFY_WITH_TIMEOUT(!third, patienceMs());
#else
    QSKIP("this build has no treatment window");
#endif
}

void tst_plans::finishWithIncompleteImages()
{
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (3,'DR')"));
    const int treatment = queryValue(Main, "select treatmentid from treatments where planid=3").toInt();
    // All of the treatment's annotations are marked complete, then the two lowest ids are marked
    // incomplete. At least five annotations exist, so the treatment has some complete images and
    // two incomplete ones.
    QVERIFY(execSql(Main, "update annotations set completed=1 where treatmentid=?", {treatment}));
    QVERIFY(execSql(Main, "update annotations set completed=0 where annotationid in (select annotationid from annotations "
                          "where treatmentid=? order by annotationid limit 2)", {treatment}));
    const int annotations = count(Main, QStringLiteral("select count(*) from annotations where treatmentid=%1").arg(treatment));
    QVERIFY(annotations >= 5);

    treatmentmw window(nullptr);
    Launch *page = window.page();
    child<QPushButton>(page, "continuetreatmentbutton")->click();
    QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
    {
        MessageBoxAnswerer cancel;
        cancel.answerWithRole(QMessageBox::RejectRole);
        // Rejecting the finish question keeps the treatment in treatment mode.
        child<QPushButton>(page, "finishtreatmentbutton")->click();
        QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
    }
    MessageBoxAnswerer yes;
    yes.answerWithRole(QMessageBox::YesRole);
    child<QPushButton>(page, "finishtreatmentbutton")->click();
    // Yes to label 624 finishes the treatment anyway. Its status becomes 5 with submitted 1, every
    // annotation is marked complete, and the page returns to plan mode.
    QCOMPARE(yes.texts, QStringList{label(624)});
    QCOMPARE(queryRows(Main, QStringLiteral("select status,submitted from treatments where treatmentid=%1").arg(treatment)),
             (QList<QVariantList>{{5, 1}}));
    QCOMPARE(count(Main, QStringLiteral("select count(*) from annotations where completed=1 and treatmentid=%1").arg(treatment)), annotations);
    QCOMPARE(page->currentPlanType(), QStringLiteral("P"));

    // The completed-treatments list then opens plan 3 among its tabs.
    QMetaObject::invokeMethod(page, "on_loadtreatmentscompletedbutton_clicked");
    QVERIFY(ints(Main, "select planid from opentabs").contains(3));
}

void tst_plans::planLists_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QList<int>>("open");
    QTest::addColumn<int>("current");
    // Each row is a list slot and the DR plan ids it must leave open. The current plan is always
    // the lowest open id, for example 2 for the ready list {2, 5}.
    QTest::newRow("all") << "on_loadalltabs_clicked" << QList<int>{1, 2, 3, 4, 5} << 1;
    QTest::newRow("incomplete") << "on_loadactiveplansbutton_clicked" << QList<int>{1} << 1;
    QTest::newRow("ready") << "on_loadcompletedplansbutton_clicked" << QList<int>{2, 5} << 2;
    QTest::newRow("started") << "on_loadtreatmentsstartedbutton_clicked" << QList<int>{3} << 3;
    QTest::newRow("completed") << "on_loadtreatmentscompletedbutton_clicked" << QList<int>{4} << 4;
}

void tst_plans::planLists()
{
    QFETCH(QString, slot);
    QFETCH(QList<int>, open);
    QFETCH(int, current);
    treatmentmw window(nullptr);
    Launch *page = window.page();
    child<QPushButton>(page, "continuetreatmentbutton")->isHidden();
    // The slot is invoked by name, replacing the open tabs with its list. No tab of another track
    // may stay behind, and every opened plan is shown in plan mode.
    QVERIFY(QMetaObject::invokeMethod(page, qPrintable(slot)));
    QCOMPARE(ints(Main, "select planid from opentabs order by planid"), open);
    QCOMPARE(count(Main, "select count(*) from opentabs where plantype <> 'DR'"), 0);
    QCOMPARE(page->currentPlan(), current);
    QCOMPARE(child<QTabWidget>(page, "tabs")->count(), open.size());
    QCOMPARE(page->currentPlanType(), QStringLiteral("P"));
}

void tst_plans::closeTab()
{
    treatmentmw window(nullptr);
    Launch *page = window.page();
    auto *tabs = child<QTabWidget>(page, "tabs");
    // The installation opens four DR tabs, for plans 1 to 4. The third tab selects plan 3.
    QCOMPARE(tabs->count(), 4);
    QMetaObject::invokeMethod(page, "on_tabs_tabBarClicked", Q_ARG(int, 2));
    QCOMPARE(page->currentPlan(), 3);
    // Closing the first tab removes plan 1's open-tabs row and leaves three tabs. The current plan
    // then becomes 2, not the 3 that was selected.
    emit tabs->tabCloseRequested(0);
    QCOMPARE(ints(Main, "select planid from opentabs where plantype='DR' order by planid"), (QList<int>{2, 3, 4}));
    QCOMPARE(page->currentPlan(), 2);
    QCOMPARE(tabs->count(), 3);
}

void tst_plans::deleteInDemoWindow()
{
    // Counts of the main database's plans, annotations and actions. A delete in the demo window
    // must leave all three alone.
    const QList<QVariantList> mainBefore = queryRows(Main, "select count(*) from treatmentplans union all select count(*) from "
                                                           "annotations union all select count(*) from actions");
    demomw window(nullptr);
    Launch *page = window.page();
    QCOMPARE(page->currentPlan(), 9001);
    MessageBoxAnswerer yes;
    yes.answerWithRole(QMessageBox::YesRole);
    window.findChild<QAction *>(QStringLiteral("actionDelete_Plan"))->trigger();
    // One question, label 628. On Yes, plan 9001's rows, tab and annotations are removed, no
    // action is left without its annotation, and the next plan, 9002, becomes current.
    QCOMPARE(yes.texts, QStringList{label(628)});
    QCOMPARE(count(Demo, "select count(*) from treatmentplans where planid=9001"), 0);
    QCOMPARE(count(Demo, "select count(*) from opentabs where planid=9001"), 0);
    QCOMPARE(count(Demo, "select count(*) from annotations where planid=9001"), 0);
    QCOMPARE(count(Demo, "select count(*) from actions where annotationid not in (select annotationid from annotations)"), 0);
    QCOMPARE(queryRows(Main, "select count(*) from treatmentplans union all select count(*) from annotations union all "
                             "select count(*) from actions"),
             mainBefore);
    QCOMPARE(page->currentPlan(), 9002);
}

void tst_plans::deleteRemovesTreatmentRecords()
{
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (3,'DR')"));
    // Plan 3 has exactly one treatment. Deleting the plan must remove it together with every
    // annotation tied to the plan or the treatment, and every action left without an annotation.
    const QList<int> treatments = ints(Main, "select treatmentid from treatments where planid=3");
    QCOMPARE(treatments.size(), 1);
    treatmentmw window(nullptr);
    MessageBoxAnswerer yes;
    yes.answerWithRole(QMessageBox::YesRole);
    QMetaObject::invokeMethod(window.page(), "on_deletebutton_clicked");
    QCOMPARE(count(Main, "select count(*) from treatments where planid=3"), 0);
    QCOMPARE(count(Main, QStringLiteral("select count(*) from annotations where treatmentid=%1 or planid=3").arg(treatments.first())), 0);
    QCOMPARE(count(Main, "select count(*) from actions where annotationid not in (select annotationid from annotations)"), 0);
    // With the only open tab gone, no plan is current.
    QCOMPARE(window.page()->currentPlan(), 0);
    QCOMPARE(child<QTabWidget>(window.page(), "tabs")->count(), 0);
}

void tst_plans::resetDemo()
{
    // The user's file folder is the application's user file path followed by the decrypted user
    // id. A burns folder is created in it so that the reset has something on disk to remove.
    const QString folder = qApp->property("userFilePath").toString()
                           + decryptstring(queryValue("settingsconnection", "select userid from userdetails").toString());
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/burns")));
    const int mainPlans = count(Main, "select count(*) from treatmentplans");
    demomw window(nullptr);
    {
        // Answering No keeps the demo plans.
        MessageBoxAnswerer no(QMessageBox::No);
        window.findChild<QAction *>(QStringLiteral("actionReset_Demo"))->trigger();
        QCOMPARE(no.count(), 1);
        QVERIFY(count(Demo, "select count(*) from treatmentplans") > 0);
    }
    // Yes to the question titled "Reset" empties the five demo tables and removes the user's
    // folder. The main database's plans stay as they were.
    MessageBoxAnswerer yes(QMessageBox::Yes);
    window.findChild<QAction *>(QStringLiteral("actionReset_Demo"))->trigger();
    QCOMPARE(yes.titles, QStringList{QStringLiteral("Reset")});
    for (const char *table : {"treatmentplans", "treatments", "actions", "annotations", "opentabs"})
        QCOMPARE(count(Demo, QStringLiteral("select count(*) from ") + QLatin1String(table)), 0);
    QVERIFY(!QDir(folder).exists());
    QCOMPARE(count(Main, "select count(*) from treatmentplans"), mainPlans);
}

namespace {
// The named widgets of a page that would be seen with it.
QStringList shownwidgets(QWidget *page)
{
    // Names of widgets that would be visible whenever the page is, skipping unnamed ones and Qt's
    // internal "qt_" ones. Sorting makes two pages comparable regardless of child order.
    QStringList names;
    for (QWidget *w : page->findChildren<QWidget *>())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")) && w->isVisibleTo(page))
            names << w->objectName();
    names.sort();
    return names;
}
}

// "Clear my System" in the middle of a treatment: the page comes back as a
// fresh log-in shows an empty system, tabs, flags and plan lists included.
void tst_plans::clearMySystemWhileATreatmentIsShown()
{
    QVERIFY(execSql(Main, "delete from opentabs"));
    QVERIFY(execSql(Main, "insert into opentabs values (2,'DR')"));
    treatmentmw window(nullptr);
    window.show();
    Launch *page = window.page();
    {
        MessageBoxAnswerer yes;
        yes.answerWithRole(QMessageBox::YesRole);
        // Two questions are answered Yes within the same answerer: the start, then the clear
        // (label 631). After the clear every plan is gone, no plan is current, and the page is
        // back in plan mode with its tab group, flags and plan-list buttons showing.
        child<QPushButton>(page, "starttreatmentbutton")->click();
        QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
        QVERIFY(child<QGroupBox>(page, "tabsgroupbox")->isHidden());
        window.findChild<QAction *>(QStringLiteral("actionReset_System_2"))->trigger();
        QCOMPARE(yes.count(), 2);
        QCOMPARE(yes.texts.last(), label(631));
    }
    QCOMPARE(count(Main, "select count(*) from treatmentplans"), 0);
    QCOMPARE(page->currentPlan(), 0);
    QCOMPARE(page->currentPlanType(), QStringLiteral("P"));
    for (const char *name : {"tabsgroupbox", "chineselanguagebutton_1", "englishlanguagebutton_1", "leftnavframe",
                             "leftnavbutton1", "addnewtreatmentplanbutton", "loadalltabs"})
        QVERIFY2(child<QWidget>(page, name)->isVisible(), name);

    // A window built fresh on the emptied system must show exactly the same set of named widgets
    // as the cleared page.
    treatmentmw fresh(nullptr);
    fresh.show();
    QCOMPARE(shownwidgets(page), shownwidgets(fresh.page()));

    // And the way on works: a new plan from the list.
    ChooserDriver go(ChooserDriver::Go);
    child<QPushButton>(page, "addnewtreatmentplanbutton")->click();
    QCOMPARE(go.handled, 1);
    QCOMPARE(count(Main, "select count(*) from treatmentplans"), 1);
    QVERIFY(page->currentPlan() != 0);
}

void tst_plans::languageSwitch()
{
    treatmentmw window(nullptr);
    Launch *page = window.page();
    // The case title stored in the database, read before the switch. The switch rewrites it, so
    // the Chinese title read afterwards differs, and switching back restores the English one.
    const QString englishCase = queryValue(Main, "select patienttitle from patientplans where patientid=1").toString();
    child<QPushButton>(page, "chineselanguagebutton_1")->click();
    // The Chinese choice is stored as "China" for the user and on the application. English stores
    // an empty value.
    QCOMPARE(queryValue("settingsconnection", "select preflang from userdetails").toString(), QStringLiteral("China"));
    QCOMPARE(qApp->property("displaylanguage").toString(), QStringLiteral("China"));
    const QString chineseCase = queryValue(Main, "select patienttitle from patientplans where patientid=1").toString();
    QVERIFY(chineseCase != englishCase);
    QCOMPARE(child<QLabel>(page, "machinelabel")->text(), label(328, true));
    QCOMPARE(child<QPushButton>(page, "loadalltabs")->text(), label(444, true));
    QCOMPARE(child<QLabel>(page, "clinicalcasetitle")->text(), chineseCase);
    // Switching language keeps the current plan.
    QCOMPARE(page->currentPlan(), 1);

    child<QPushButton>(page, "englishlanguagebutton_1")->click();
    QCOMPARE(queryValue("settingsconnection", "select preflang from userdetails").toString(), QString());
    QCOMPARE(child<QLabel>(page, "machinelabel")->text(), label(328));
    QCOMPARE(queryValue(Main, "select patienttitle from patientplans where patientid=1").toString(), englishCase);
}

void tst_plans::menuEntriesRunOnce()
{
    demomw window(nullptr);
    QSignalSpy spy(window.page(), &Launch::tochange);
    // Each menu trigger opens exactly one chooser and emits tochange once, three in all. An entry
    // connected twice would open two choosers per trigger and make the count 6.
    for (int i = 0; i < 3; ++i) {
        ChooserDriver cancel(ChooserDriver::Cancel);
        window.findChild<QAction *>(QStringLiteral("actionPlan_Title"))->trigger();
        QCOMPARE(cancel.handled, 1);
    }
    QCOMPARE(spy.count(), 3);
    QCOMPARE(window.windowTitle(), QStringLiteral("Demo Treatment Plans"));
    // A work window built on the ROP track ends its title with " : ROP".
    setTrack("ROP");
    treatmentmw treatment(nullptr);
    QVERIFY(treatment.windowTitle().endsWith(QStringLiteral(" : ROP")));
}

void tst_plans::closingWorkWindowRestoresLogin()
{
    dropConnections();
    Loginpage login;
    login.show();
    // Launching DR puts the work window under the log-in window as its child and minimises the
    // log-in window.
    login.on_launchDrButton_clicked();
    auto windows = login.findChildren<treatmentmw *>();
    QCOMPARE(windows.size(), 1);
    treatmentmw *work = windows.first();
    QVERIFY(work->isVisible());
    QVERIFY(login.isMinimized());
    QCOMPARE(qApp->property("DRROP").toString(), QStringLiteral("DR"));

    // ROP while DR is open replaces the window without bringing the log-in back.
    login.on_launchRopButton_clicked();
    QVERIFY(!work->isVisible());
    QVERIFY(login.isMinimized());
    treatmentmw *rop = nullptr;
    for (treatmentmw *w : login.findChildren<treatmentmw *>())
        if (w != work)
            rop = w;
    QVERIFY(rop && rop->isVisible());
    QVERIFY(rop->windowTitle().endsWith(QStringLiteral(" : ROP")));
    QCOMPARE(rop->page()->currentPlan(), 6);
    // The replaced window is deleted, not kept as a hidden child.
    QPointer<treatmentmw> replaced(work);
    // The replaced window is deleted later, so deferred deletes are run before checking that only
    // the ROP window remains.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(replaced.isNull());
    QCOMPARE(login.findChildren<treatmentmw *>().size(), 1);

    // Closing the last work window brings the log-in window back, visible and no longer minimised.
    rop->close();
    QVERIFY(!rop->isVisible());
    QVERIFY(!login.isMinimized());
    QVERIFY(login.isVisible());

    // The demo window's Close entry reports twice; the log-in window hears it once.
    login.on_loaddemobutton_clicked();
    QVERIFY(login.isMinimized());
    demomw *demo = login.findChildren<demomw *>().value(0);
    QSignalSpy reported(demo, &demomw::notifyClosed);
    demo->findChild<QAction *>(QStringLiteral("actionClose"))->trigger();
    // The demo window's Close entry emits notifyClosed twice. The log-in window must still end up
    // shown and not minimised.
    QCOMPARE(reported.count(), 2);
    QVERIFY(!demo->isVisible());
    QVERIFY(!login.isMinimized());
}

// The log-in window shows in the language the program uses when it comes
// back, and its title follows every switch.
void tst_plans::loginWindowTakesOnTheProgramLanguage()
{
    dropConnections();
    Loginpage login;
    login.show();
    const QString version = qApp->property("versionnumber").toString();
    auto *chinese = child<QPushButton>(&login, "chineselanguagebutton");
    auto *english = child<QPushButton>(&login, "englishlanguagebutton");
    auto *name = child<QLabel>(&login, "usernamelabel");
    // The title is the version number, a colon, and label 1 in the current language.
    QCOMPARE(login.windowTitle(), version + QLatin1Char(':') + label(1));

    login.on_launchDrButton_clicked();
    treatmentmw *work = login.findChildren<treatmentmw *>().value(0);
    QVERIFY(work);
    // The language is switched in the work window. Closing that window must bring the log-in
    // window back in Chinese, with its Chinese flag checked and its labels, button and title in
    // Chinese.
    child<QPushButton>(work->page(), "chineselanguagebutton_1")->click();
    work->close();
    QVERIFY(!login.isMinimized());
    QVERIFY(chinese->isChecked());
    QVERIFY(!english->isChecked());
    QCOMPARE(name->text(), label(34, true));
    QCOMPARE(child<QPushButton>(&login, "launchDrButton")->text(), label(508, true));
    QCOMPARE(login.windowTitle(), version + QLatin1Char(':') + label(1, true));

    // Back to English on the log-in window's own flag: the title too.
    QTest::mouseClick(english, Qt::LeftButton);
    QCOMPARE(name->text(), label(34));
    QCOMPARE(login.windowTitle(), version + QLatin1Char(':') + label(1));

    // And after a log-out, with its own joiner.
    login.on_launchDrButton_clicked();
    work = login.findChildren<treatmentmw *>().value(0);
    child<QPushButton>(work->page(), "chineselanguagebutton_1")->click();
    // After a log-out, the title joins version and label with " : " rather than ":", and still
    // follows each flag click.
    login.on_lougoutbutton_clicked();
    QTest::mouseClick(chinese, Qt::LeftButton);
    QCOMPARE(login.windowTitle(), version + QStringLiteral(" : ") + label(1, true));
    QTest::mouseClick(english, Qt::LeftButton);
    QCOMPARE(login.windowTitle(), version + QStringLiteral(" : ") + label(1));
    QVERIFY(english->isChecked());
}

void tst_plans::logoutClosesTheOtherWindow()
{
    dropConnections();
    Loginpage login;
    login.show();
    // Demo and DR windows are open together. Closing the demo window restores the log-in window
    // while the DR window stays visible.
    login.on_loaddemobutton_clicked();
    login.on_launchDrButton_clicked();
    demomw *demo = login.findChildren<demomw *>().value(0);
    treatmentmw *work = login.findChildren<treatmentmw *>().value(0);
    QVERIFY(demo && work && demo->isVisible() && work->isVisible());
    QSignalSpy reported(work, &treatmentmw::notifyClosed);
    demo->close();
    QVERIFY(!login.isMinimized());
    QVERIFY(work->isVisible());
    // Logging out hides the remaining work window, ends the session and clears the user name
    // field.
    login.on_lougoutbutton_clicked();
    QVERIFY(!work->isVisible());
    QVERIFY(!login.isLoggedIn());
    QCOMPARE(login.findChild<QLineEdit *>(QStringLiteral("usernamefield"))->text(), QString());
}

namespace {
// Has the other program take its lock the first time a connection to the
// watched file starts a statement holding the given text (a table of the
// page's own, or the BEGIN of the page's read batch): a step of the page's
// load, after any check made before the window is built, and at a moment
// when the page holds no read lock of its own on the file. Qt opens a
// connection afresh whenever it is opened again, so each new connection to
// the file is watched as it opens.
struct LockAtStatement
{
    // The lock holder and the statement text to react to, with the canonical path of the file
    // being watched. `locked` becomes true once the holder has taken its lock, after which the
    // watch does nothing more.
    HeldElsewhere *holder;
    QString at;
    QString file;
    bool locked = false;
};
// The auto-extension entry gets no context pointer, so the watch for new connections is reached
// through this global.
LockAtStatement *watching = nullptr;

// Statement trace callback. `sql` is the statement's text. The first statement containing the
// watched text makes the other program take its lock. Further statements are only passed by.
int lockAtStatement(unsigned, void *context, void *, void *sql)
{
    auto *w = static_cast<LockAtStatement *>(context);
    if (!w->locked && QString::fromUtf8(static_cast<const char *>(sql)).contains(w->at))
        w->locked = w->holder->take();
    return 0;
}

// Runs for every new SQLite connection in the process. Paths are compared in canonical form, so a
// connection that names the same file another way is still traced. Connections to other files are
// left untraced.
int watchNewConnection(sqlite3 *db, const char **, const void *)
{
    if (watching && QFileInfo(QString::fromUtf8(sqlite3_db_filename(db, "main"))).canonicalFilePath() == watching->file)
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, lockAtStatement, watching);
    return SQLITE_OK;
}

// The Qt SQLite driver exposes its connection as a QVariant holding a `sqlite3*`. Any other type
// name, including that of an invalid QVariant, gives null, so callers skip the trace.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant v = db.driver()->handle();
    return qstrcmp(v.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3 *const *>(v.constData()) : nullptr;
}

// Watches the named connection, and every connection to its file that opens,
// while it lives.
struct Watching
{
    // Looks the connection up without opening it. If it is already open, its handle is traced
    // directly. New connections are caught through the auto extension until this object is
    // destroyed.
    Watching(LockAtStatement *watch, const QString &connection) : connection(connection)
    {
        watching = watch;
        if (sqlite3 *open = sqliteHandle(QSqlDatabase::database(connection, false)))
            sqlite3_trace_v2(open, SQLITE_TRACE_STMT, lockAtStatement, watch);
        sqlite3_auto_extension(entry());
    }
    ~Watching()
    {
        // Undoes construction in reverse order: no more new connections are watched, the trace is
        // taken off the named connection, and the global is cleared.
        sqlite3_cancel_auto_extension(entry());
        if (sqlite3 *open = sqliteHandle(QSqlDatabase::database(connection, false)))
            sqlite3_trace_v2(open, 0, nullptr, nullptr);
        watching = nullptr;
    }
    // sqlite3_auto_extension takes its entry as a function with no arguments, so the
    // three-argument function is cast to that type. SQLite calls it with the new connection's
    // arguments.
    static void (*entry())() { return reinterpret_cast<void (*)()>(&watchNewConnection); }
    QString connection;
};
} // namespace

// Another program holds a database locked: the launch buttons wait for it
// once, say that it is busy and build no work window, however many
// statements the page would have run; the log-in window stays usable, and
// once the lock is gone the same button opens the work window. A lock taken
// while the page loads ends the load the same way.
void tst_plans::busyDatabaseLaunchesNoWorkWindow_data()
{
    QTest::addColumn<QString>("button");
    // Rows with an empty `duringLoad` hold the lock before the click. The others lock on the first
    // statement containing that text, either a table the page reads or the BEGIN of its read
    // batch.
    QTest::addColumn<QString>("locked");   // the connection whose file is held
    QTest::addColumn<QString>("how");      // how the other program holds it (HeldElsewhere)
    QTest::addColumn<QString>("duringLoad"); // empty: held from before the click
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("says");
    const QString en = QStringLiteral("The database is busy");
    const QString zh = QStringLiteral("数据库正忙");
    const QString exclusive = QStringLiteral("exclusive");
    QTest::newRow("DR, KESTA.db") << "launchDrButton" << "main" << exclusive << "" << "" << en;
    QTest::newRow("ROP, KESTA.db, Chinese") << "launchRopButton" << "main" << exclusive << "" << "China" << zh;
    QTest::newRow("DR, KESTA.db held for writing") << "launchDrButton" << "main" << "write" << "" << "" << en;
    QTest::newRow("DR, reference data") << "launchDrButton" << "mainreferenceconnection" << exclusive << "" << "" << en;
    QTest::newRow("DR, display texts") << "launchDrButton" << "displayconnection" << exclusive << "" << "" << en;
    QTest::newRow("DR, user details") << "launchDrButton" << "settingsconnection" << exclusive << "" << "" << en;
    QTest::newRow("demo, KESTA_Demo.db") << "loaddemobutton" << "democonnection" << exclusive << "" << "" << en;
    QTest::newRow("DR, KESTA.db while loading") << "launchDrButton" << "main" << exclusive << "opentabs" << "" << en;
    QTest::newRow("ROP, reference data while loading, Chinese")
        << "launchRopButton" << "mainreferenceconnection" << exclusive << "BEGIN" << "China" << zh;
    QTest::newRow("demo, KESTA_Demo.db while loading") << "loaddemobutton" << "democonnection" << exclusive << "opentabs" << "" << en;
}

void tst_plans::busyDatabaseLaunchesNoWorkWindow()
{
    QFETCH(QString, button);
    QFETCH(QString, locked);
    QFETCH(QString, how);
    QFETCH(QString, duringLoad);
    QFETCH(QString, language);
    QFETCH(QString, says);
    // Every connection is given the same busy wait, so a locked statement fails after busyWaitMs
    // instead of waiting indefinitely.
    QVERIFY(setBusyTimeouts(busyWaitMs));
    Loginpage login;
    login.show();
    if (!language.isEmpty())
        child<QPushButton>(&login, "chineselanguagebutton")->click();
    // A real log-in with the sample user, so the launch buttons work as they do for a user.
    login.findChild<QLineEdit *>("usernamefield")->setText(QString::fromLatin1(installation::sampleUserName));
    login.findChild<QLineEdit *>("passwordfield")->setText(QString::fromLatin1(installation::samplePassword));
    child<QPushButton>(&login, "loginbutton")->click();
    QVERIFY(login.isLoggedIn());
    QCOMPARE(qApp->property("displaylanguage").toString(), language);

    auto workWindows = [&login] {
        QList<QMainWindow *> found;
        for (QMainWindow *w : login.findChildren<QMainWindow *>())
            if (qobject_cast<treatmentmw *>(w) || qobject_cast<demomw *>(w))
                found << w;
        return found;
    };

    MessageBoxAnswerer answerer;
    {
        // Opened before the watch begins, so that its own connection is not watched.
        HeldElsewhere other(locked, how, duringLoad.isEmpty() ? HeldElsewhere::Now : HeldElsewhere::Later);
        // The canonical file behind the locked connection, compared with each traced connection's
        // file.
        LockAtStatement watch{&other, duringLoad,
                              QFileInfo(QSqlDatabase::database(locked, false).databaseName()).canonicalFilePath()};
        std::unique_ptr<Watching> watched;
        if (!duringLoad.isEmpty())
            watched.reset(new Watching(&watch, locked));
        else
            QVERIFY(other.held);
        QElapsedTimer t;
        t.start();
        child<QPushButton>(&login, qPrintable(button))->click();
        const qint64 took = t.elapsed();
        // The watch ends as soon as the click returns. A lock taken during the load must have
        // happened, and the whole click must stay below onceBoundMs.
        watched.reset();
        QVERIFY(duringLoad.isEmpty() || watch.locked);
        // Locked, the launch waited once, not once per statement of the page
        // nor until the other program let go.
        QVERIFY2(took < onceBoundMs,
                 qPrintable(QStringLiteral("%1 ms locked, waiting %2 ms for the lock").arg(took).arg(busyWaitMs)));
        if (how == QLatin1String("exclusive")) {
            // The connection waits its own timeout again afterwards: the
            // one wait of the launch is over, not kept.
            QElapsedTimer again;
            again.start();
            // A fresh statement on the held connection must fail and must take nearly the full
            // busy wait again. This shows the connection still has its timeout after the launch
            // gave up; 50 ms of slack allows for timer resolution.
            QVERIFY(!QSqlQuery(QSqlDatabase::database(locked)).exec(QStringLiteral("select count(*) from sqlite_master")));
            QVERIFY2(again.elapsed() >= busyWaitMs - 50, qPrintable(QString::number(again.elapsed())));
        }
    }

    // Exactly one message, in the row's language, parented to the log-in window. Deferred deletes
    // are run, then no work window may remain, and no top-level widget other than the log-in
    // window may be visible. The log-in window stays shown, not minimised and logged in.
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().startsWith(says), qPrintable(answerer.texts.first()));
    QCOMPARE(answerer.parents.first().data(), &login);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(workWindows().isEmpty());
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible() || w == &login, w->metaObject()->className());
    QVERIFY(login.isVisible());
    QVERIFY(!login.isMinimized());
    QVERIFY(login.isLoggedIn());

    // The lock is gone: the same button opens the work window.
    child<QPushButton>(&login, qPrintable(button))->click();
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(workWindows().size(), 1);
    QMainWindow *work = workWindows().first();
    QVERIFY(work->isVisible());
    QVERIFY(login.isMinimized());
    auto *page = work->findChild<Launch *>();
    QVERIFY(page && page->isVisible() && page->isEnabled());
    QCOMPARE(page->windowType(), button == QLatin1String("loaddemobutton") ? 2 : 1);
    work->close();
    QVERIFY(!login.isMinimized());
    // The display language is put back to English, since the Chinese rows change it for the whole
    // application.
    qApp->setProperty("displaylanguage", QString());
}

// Creates the application and runs the slots. The moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_MAIN(tst_plans)
#include "tst_plans.moc"
