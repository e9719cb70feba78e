// The log-in window's small windows: information pages, the preferences
// window, the log-in details reset with the application reset and the
// registration that follows it, the windows nothing opens, and the detail
// setters they rely on; every way out of a treatment window that holds
// unsaved burns.
#include "TreatmentOpening.h"
#include "Loginpage.h"
#include "TestSupport.h"
#include "about.h"
#include "demomw.h"
#include "treatmentmw.h"
#include "appsettings.h"
#include "cryptofunctions.h"
#include "dbclass.h"
#include "makeinstallation.h"
#include "preferencesandsettings.h"
#include "resetlogindetails.h"
#include "smallwindows.h"
#include "texts.h"
#include "workwindowdialogs.h"

#ifdef KESTA_HAS_TREATMENT_WINDOW
#include "ImageViewerWindow.h"
#include "Launch.h"
#include "VexGraphicView.h"
#include "ViewWindowDouble.h"
#include "burnfiles.h"
#endif

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <QScreen>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace testsupport;

namespace {

const QString userName = QString::fromLatin1(installation::sampleUserName);
const QString userPassword = QString::fromLatin1(installation::samplePassword);

// The installed wording of a display text, as the generator writes it.
QString installed(int id, bool chinese = false)
{
    for (const installation::DisplayText &t : installation::displayTexts())
        if (t.id == id)
            return QString::fromUtf8(chinese ? t.chinese : t.english);
    return QStringLiteral("<no text %1>").arg(id);
}

QString installedByTitle(const char *title)
{
    for (const installation::DisplayText &t : installation::displayTexts())
        if (qstrcmp(t.title, title) == 0)
            return QString::fromUtf8(t.english);
    return QStringLiteral("<no text %1>").arg(QLatin1String(title));
}

// A case's own copy of one small sample installation, its connections open.
class Installation
{
public:
    Installation()
    {
        static QTemporaryDir written;
        static const bool writtenOk = makeSmallInstallation(written.path());
        ok = writtenOk && copyInstallation(written.path(), dir.path());
        ok = dbclass::registerConnections() && ok;
    }
    QString userFiles() const { return dir.path() + QStringLiteral("/resourceuserfiles"); }

    QTemporaryDir dir;
    bool ok = false;
};

// Every debug line while it lives.
QStringList *capturedDebug = nullptr;
void captureHandler(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (capturedDebug)
        *capturedDebug << msg;
}

// Runs an action once on each visible top-level widget of a class as soon as
// it shows: the way to act inside a dialog that its opener runs with exec().
class WhenShown : public QObject
{
public:
    WhenShown(const char *className, std::function<void(QWidget *)> act)
        : className(className), act(std::move(act))
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (!w->isVisible() || !w->inherits(this->className) || done.contains(w))
                    continue;
                done << w;
                this->act(w);
            }
        });
        timer.start(15);
    }
    QList<QWidget *> done;

private:
    const char *className;
    std::function<void(QWidget *)> act;
    QTimer timer;
};

QString settingsValue(const char *column)
{
    return queryValue("settingsconnection", QStringLiteral("select %1 from userdetails").arg(QLatin1String(column))).toString();
}

// Reopens the settings connection read-only, so that every write fails.
void makeSettingsReadOnly()
{
    const QString file = appsettings::text("dbpathsettings");
    {
        QSqlDatabase d = QSqlDatabase::database(QStringLiteral("settingsconnection"), false);
        d.close();
        d.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        d.setDatabaseName(file);
        QVERIFY(d.open());
    }
}

// A work window stand-in with the signal the work windows carry.
class WorkWindow : public QMainWindow
{
    Q_OBJECT
public:
    workwindowdialogs dialogs{this};
    QStringList sent;
signals:
    void sendinfo(QString infor);
};

#ifdef KESTA_HAS_TREATMENT_WINDOW
// Logs the sample user in on the shown log-in window and launches the DR
// work window; null when either step fails.
treatmentmw *logInAndLaunchDr(Loginpage &login)
{
    login.show();
    login.findChild<QLineEdit *>("usernamefield")->setText(userName);
    login.findChild<QLineEdit *>("passwordfield")->setText(userPassword);
    login.findChild<QPushButton *>("loginbutton")->click();
    if (!login.isLoggedIn())
        return nullptr;
    login.findChild<QPushButton *>("launchDrButton")->click();
    return login.findChildren<treatmentmw *>().value(0);
}

// Plan 3 as the only open DR tab, the sample user logged in, the DR work
// window launched and the plan's treatment continued: the plan page on the
// treatment's thumbnails; null when a step fails.
Launch *continuedTreatmentPage(Loginpage &login)
{
    if (!execSql("main", "delete from opentabs") || !execSql("main", "insert into opentabs values (3,'DR')"))
        return nullptr;
    treatmentmw *work = logInAndLaunchDr(login);
    if (!work || !work->isVisible())
        return nullptr;
    Launch *page = work->page();
    page->findChild<QPushButton *>("continuetreatmentbutton")->click();
    return page;
}

// Arms the view as Apply Laser does for a 3x3 grid and fires it n times
// with the mouse: 9 spots a shot.
void fireGrids(ImageViewerWindow *window, int shots)
{
    fireAcross(window, 3, shots, 0.15);
}

// Leaves on disk what an opening that was killed leaves of the treatment
// window's image: the burns of shots 3x3 grids in a folder nobody holds. The
// window that fired them closes without saving.
void leaveEarlierBurns(Launch *page, int shots)
{
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::DestructiveRole);
    QPointer<ImageViewerWindow> viewer = page->openTreatmentWindow();
    QVERIFY(viewer && viewer->isVisible());
    VexGraphicView *view = viewer->findChild<VexGraphicView *>();
    fireGrids(viewer, shots);
    const QString left = QFileInfo(view->burnFolder()).absolutePath() + QStringLiteral("/opening_99");
    QVERIFY(QDir().mkpath(left));
    for (const QString &f : burnfiles::burnFilesIn(view->burnFolder()))
        QVERIFY(QFile::copy(f, left + QLatin1Char('/') + QFileInfo(f).fileName()));
    QVERIFY(viewer->close());
    QCOMPARE(answerer.count(), 1);
}

// The burn spots the plan page shows as applied in the current treatment.
int appliedOnPage(Launch *page)
{
    const QString text = page->findChild<QLabel *>("treatmentfeedbacklabel")->text();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(" : (\\d+)<")).match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}
#endif

} // namespace

class tst_windows : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        dropConnections();
    }

    void informationPages_data();
    void informationPages();
    void informationOpenersOfTheLoginWindow();
    void informationPagesLeaveTheMenusFree_data();
    void informationPagesLeaveTheMenusFree();
    void informationOpenersOfWorkWindows();
    void workWindowEntries();
    void languagePreference();
    void settingsModeStoresEncryptedDetails();
    void personalDetailsMode();
    void settersReportUnwrittenRows();
    void passwordReset_data();
    void passwordReset();
    void passwordResetThenLogin();
    void applicationResetRefused();
    void applicationResetAndRegistration();
    void userFilesFolderIsNeverLeft();
    void helpAndShells();
    void unsavedBurnsAskOnEveryWayOut_data();
    void unsavedBurnsAskOnEveryWayOut();
    void unsavedBurnQuestionsInTheTraineesLanguage_data();
    void unsavedBurnQuestionsInTheTraineesLanguage();
    void storedEarlierBurnsCountOnThePlanPage();
    void imageFitsAlikeAfterTheOffer();
    void openingFitsTheShownWindow_data();
    void openingFitsTheShownWindow();
    void fitFollowsTheWindowUntilZoomed();
    void planDialogsHaveWholeFrames_data();
    void planDialogsHaveWholeFrames();
    void thumbnailHighlightFollowsTheOpenImage();
    void thumbnailMarkFollowsTheOpenImage_data();
    void thumbnailMarkFollowsTheOpenImage();
    void clearMySystemClosesTheTreatmentWindow();
};

void tst_windows::informationPages_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<int>("body");
    QTest::addColumn<bool>("shortPage");
    const QString v = QStringLiteral("RADEDUV 1001.5.1.3.1");
    QTest::newRow("AboutKESTA") << "AboutKESTA" << installed(324) + " " + v << installed(324) << 610 << true;
    QTest::newRow("AboutQT") << "AboutQT" << v + " " + installed(611) << installed(611) << 612 << true;
    QTest::newRow("Help1") << "Help1" << v + " " + installed(613) << installed(613) << 614 << false;
    QTest::newRow("Loggingon") << "Loggingon" << v + " " + installed(615) << installed(615) << 616 << false;
    QTest::newRow("eula") << "eula" << v + " " + installed(648) << "EULA" << 649 << false;
    QTest::newRow("loggingin") << "loggingin" << v + " " + installed(1) << installed(1) << 651 << false;
    QTest::newRow("Installation") << "Installation" << v + " " + installed(652) << installed(652) << 653 << false;
    QTest::newRow("getupdates") << "getupdates" << v + " " + installed(498) << installed(498) << 654 << false;
    QTest::newRow("uploaddata") << "uploaddata" << v + " " + installed(492) << installed(492) << 662 << false;
    QTest::newRow("DORV") << "DORV" << v + ": " + installed(693) << installed(693) << 677 << false;
    QTest::newRow("BROVANE") << "BROVANE" << v + ": Brovane Ltd" << "Brovane Ltd" << 678 << false;
    // Matching is exact: these leave the form's own texts.
    QTest::newRow("EULA upper case") << "EULA" << "Dialog" << "Information" << 88 << false;
    QTest::newRow("unknown") << "about" << "Dialog" << "Information" << 88 << false;
}

void tst_windows::informationPages()
{
    QFETCH(QString, key);
    QFETCH(QString, title);
    QFETCH(QString, heading);
    QFETCH(int, body);
    QFETCH(bool, shortPage);
    Installation inst;
    QVERIFY(inst.ok);
    about page;
    page.setinfo(key);
    QCOMPARE(page.windowTitle(), title);
    QCOMPARE(page.findChild<QLabel *>("titlelabel")->text(), heading);
    QCOMPARE(page.findChild<QLabel *>("displaytext")->text(), installed(body));
    QCOMPARE(page.maximumHeight(), shortPage ? 250 : QWIDGETSIZE_MAX);
    QVERIFY(!(page.windowFlags() & Qt::WindowContextHelpButtonHint));
    page.show();
    QCOMPARE(page.height(), shortPage ? 250 : 500);
    QTest::mouseClick(page.findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    QVERIFY(!page.isVisible());
}

void tst_windows::informationOpenersOfTheLoginWindow()
{
    Installation inst;
    QVERIFY(inst.ok);
    qApp->setProperty("displaylanguage", QStringLiteral("China"));
    MessageBoxAnswerer answerer;
    Loginpage page;
    QStringList seen;
    WhenShown closer("about", [&](QWidget *w) {
        seen << w->findChild<QLabel *>("displaytext")->text();
        QCOMPARE(w->parentWidget(), &page);
        QVERIFY(w->isModal());
        w->close();
    });
    const QList<QPair<const char *, int>> actions = {
        {"actionAbout_KESTA_2", 610}, {"actionAbout_QT_2", 612}, {"actionLogging_On", 616},
        {"actionFAQ_Upload_Data", 662}, {"actionEULA", 649}, {"actionInstallation_Guide", 653},
        {"actionUser_Guide_Logging_In", 651}, {"actionUser_Guide_Get_Updates", 654}};
    QStringList expected;
    for (const auto &a : actions) {
        page.findChild<QAction *>(a.first)->trigger();
        expected << installed(a.second, true);
    }
    page.findChild<QPushButton *>("pushButton_3")->click();
    page.findChild<QPushButton *>("pushButton_4")->click();
    expected << installed(677, true) << installed(678, true);
    QCOMPARE(seen, expected);
    // Only the newest page is kept.
    QCOMPARE(page.findChildren<about *>().size(), 1);
    QCOMPARE(answerer.count(), 0);
}

void tst_windows::informationPagesLeaveTheMenusFree_data()
{
    QTest::addColumn<QString>("corner");
    QTest::addColumn<QString>("action");
    for (const char *corner : {"top left", "top right", "middle"})
        for (const char *action : {"actionEULA", "actionAbout_KESTA_2"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(corner), QLatin1String(action))))
                << corner << action;
}

// An information page opened from the log-in window's menus must not lie
// over those menus: beside the window or below its menu bar, on the screen.
void tst_windows::informationPagesLeaveTheMenusFree()
{
    QFETCH(QString, corner);
    QFETCH(QString, action);
    Installation inst;
    QVERIFY(inst.ok);
    Loginpage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page, patienceMs()));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect outer = page.frameGeometry();
    if (corner == QLatin1String("top left"))
        page.move(screen.topLeft());
    else if (corner == QLatin1String("top right"))
        page.move(screen.right() + 1 - outer.width(), screen.top());
    else
        page.move(screen.center() - QPoint(outer.width() / 2, outer.height() / 2));
    QCoreApplication::processEvents();
    auto *bar = page.findChild<QMenuBar *>("menubar");
    const QRect menus(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    QRect placed;
    WhenShown closer("about", [&](QWidget *w) {
        placed = w->frameGeometry();
        w->close();
    });
    page.findChild<QAction *>(action)->trigger();
    QVERIFY(placed.isValid());
    QVERIFY2(!placed.intersects(menus), qPrintable(QStringLiteral("page %1,%2 %3x%4 over the menus %5,%6 %7x%8")
                                                      .arg(placed.x()).arg(placed.y()).arg(placed.width())
                                                      .arg(placed.height()).arg(menus.x()).arg(menus.y())
                                                      .arg(menus.width()).arg(menus.height())));
    QVERIFY(screen.contains(placed));
    const QRect login = page.frameGeometry();
    if (screen.width() - login.width() >= placed.width())
        QVERIFY(!placed.intersects(login)); // room beside the window: it is used
    else
        QCOMPARE(placed.top(), menus.bottom() + 1); // right below the menus, whatever title bar the page has
}

void tst_windows::informationOpenersOfWorkWindows()
{
    Installation inst;
    QVERIFY(inst.ok);
    WorkWindow window;
    QSignalSpy sent(&window, &WorkWindow::sendinfo);
    window.show();
    about *first = window.dialogs.openinformation(QStringLiteral("AboutKESTA"));
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.first().first().toString(), QStringLiteral("AboutKESTA"));
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowModality(), Qt::WindowModal);
    QCOMPARE(first->parentWidget(), &window);
    QCOMPARE(first->findChild<QLabel *>("displaytext")->text(), installed(610));

    preferencesandsettings *prefs = window.dialogs.openpreferences(QStringLiteral("Settings"));
    QVERIFY(!first->isVisible()); // closed, kept as a hidden child
    QCOMPARE(window.dialogs.information(), nullptr);
    QCOMPARE(prefs->mode(), 2);
    QVERIFY(prefs->isVisible());

    about *second = window.dialogs.openinformation(QStringLiteral("AboutQT"));
    QVERIFY(!prefs->isVisible());
    QCOMPARE(window.dialogs.preferences(), nullptr);
    QCOMPARE(second->findChild<QLabel *>("titlelabel")->text(), installed(611));
    // The key went through the window's signal only once per dialog, and the
    // connection did not outlive it.
    QCOMPARE(sent.count(), 3);
    emit window.sendinfo(QStringLiteral("eula"));
    QCOMPARE(second->findChild<QLabel *>("titlelabel")->text(), installed(611));

    window.dialogs.closeboth();
    QVERIFY(!second->isVisible());

    // A window without the signal still gets its page.
    QWidget plain;
    workwindowdialogs dialogs(&plain);
    QCOMPARE(dialogs.openinformation(QStringLiteral("BROVANE"))->windowTitle(),
             QStringLiteral("RADEDUV 1001.5.1.3.1: Brovane Ltd"));
    dialogs.closeboth();
}

void tst_windows::workWindowEntries()
{
    Installation inst;
    QVERIFY(inst.ok);
    MessageBoxAnswerer answerer;
    demomw demo(nullptr);
    demo.show();
    demo.findChild<QAction *>("actionAbout_KESTA")->trigger();
    const QList<about *> pages = demo.findChildren<about *>();
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages.first()->isVisible());
    QCOMPARE(pages.first()->findChild<QLabel *>("displaytext")->text(), installed(610));
    demo.findChild<QAction *>("actionSystem_Settings")->trigger();
    QVERIFY(!pages.first()->isVisible());
    QList<preferencesandsettings *> prefs = demo.findChildren<preferencesandsettings *>();
    QCOMPARE(prefs.size(), 1);
    QCOMPARE(prefs.first()->mode(), 2);
    demo.findChild<QAction *>("actionSystem_Preferences")->trigger();
    prefs = demo.findChildren<preferencesandsettings *>();
    QCOMPARE(prefs.size(), 2);
    QCOMPARE(prefs.last()->mode(), 1);
    QVERIFY(!prefs.first()->isVisible());

    treatmentmw treatment(nullptr);
    treatment.show();
    treatment.findChild<QAction *>("actionAbout_QT_3")->trigger();
    const QList<about *> qtpages = treatment.findChildren<about *>();
    QCOMPARE(qtpages.size(), 1);
    QCOMPARE(qtpages.first()->findChild<QLabel *>("titlelabel")->text(), installed(611));
}

void tst_windows::languagePreference()
{
    Installation inst;
    QVERIFY(inst.ok);
    MessageBoxAnswerer answerer;
    about before;
    before.setinfo(QStringLiteral("AboutKESTA"));

    preferencesandsettings prefs;
    QSignalSpy emitted(&prefs, &preferencesandsettings::updatethisdisplaylanguage);
    prefs.setinfo(QStringLiteral("Preferences"));
    prefs.show();
    QCOMPARE(prefs.mode(), 1);
    auto *english = prefs.findChild<QRadioButton *>("langenglish");
    auto *chinese = prefs.findChild<QRadioButton *>("langchinese");
    QVERIFY(english->isChecked());
    QVERIFY(!prefs.findChild<QGroupBox *>("settingsgroupbox")->isVisible());
    QCOMPARE(prefs.findChild<QGroupBox *>("preferencesgroupbox")->title(), installed(604));
    QCOMPARE(chinese->text(), installed(620));
    QCOMPARE(prefs.windowTitle(), QStringLiteral("RADEDUV 1001.5.1.3.1 ") + installed(513));

    QTest::mouseClick(chinese, Qt::LeftButton);
    QTest::mouseClick(prefs.findChild<QPushButton *>("gobutton"), Qt::LeftButton);
    QVERIFY(!prefs.isVisible());
    QCOMPARE(emitted.count(), 1);
    QCOMPARE(emitted.first().first().toString(), QStringLiteral("China"));
    QCOMPARE(settingsValue("preflang"), QStringLiteral("China"));
    QCOMPARE(appsettings::text("displaylanguage"), QStringLiteral("China"));
    QCOMPARE(answerer.count(), 0);

    // An open page keeps its texts; one opened afterwards is in Chinese.
    QCOMPARE(before.findChild<QLabel *>("displaytext")->text(), installed(610));
    about after;
    after.setinfo(QStringLiteral("AboutKESTA"));
    QCOMPARE(after.findChild<QLabel *>("displaytext")->text(), installed(610, true));

    // The next window opens on Chinese; English is stored as the empty text.
    preferencesandsettings again;
    again.setinfo(QStringLiteral("Preferences"));
    QVERIFY(again.findChild<QRadioButton *>("langchinese")->isChecked());
    QCOMPARE(again.findChild<QPushButton *>("gobutton")->text(), installed(305, true));
    again.findChild<QRadioButton *>("langenglish")->setChecked(true);
    // Cancel stores nothing.
    again.findChild<QPushButton *>("cancelbutton")->click();
    QCOMPARE(settingsValue("preflang"), QStringLiteral("China"));
    again.findChild<QPushButton *>("gobutton")->click();
    QCOMPARE(settingsValue("preflang"), QString());
    QVERIFY(!queryValue("settingsconnection", "select preflang from userdetails").isNull());
    QCOMPARE(appsettings::text("displaylanguage"), QString());
}

void tst_windows::settingsModeStoresEncryptedDetails()
{
    Installation inst;
    QVERIFY(inst.ok);
    MessageBoxAnswerer answerer;
    const QString digest = settingsValue("password");
    preferencesandsettings prefs;
    prefs.setinfo(QStringLiteral("Settings"));
    prefs.show();
    QCOMPARE(prefs.mode(), 2);
    auto *fname = prefs.findChild<QLineEdit *>("fnamefield");
    auto *sname = prefs.findChild<QLineEdit *>("snamefield");
    auto *email = prefs.findChild<QLineEdit *>("emailfield");
    QCOMPARE(fname->text(), dbclass().getuserdetail("fname"));
    QVERIFY(!fname->text().isEmpty());
    for (const char *hidden : {"usernamefield", "passwordfield", "usernamelabel", "passwordlabel"})
        QVERIFY2(!prefs.findChild<QWidget *>(hidden)->isVisible(), hidden);
    QVERIFY(!prefs.findChild<QGroupBox *>("preferencesgroupbox")->isVisible());
    QCOMPARE(prefs.findChild<QLabel *>("titlelabel")->text(), installed(514));

    // The one required field it shows.
    email->clear();
    prefs.findChild<QPushButton *>("gobutton")->click();
    QCOMPARE(answerer.texts, QStringList{installed(609)});

    fname->setText(QStringLiteral("Mei"));
    sname->setText(QStringLiteral("O'Hara Zhang"));
    email->setText(QStringLiteral("mei@example.org"));
    prefs.findChild<QPushButton *>("gobutton")->click();
    QCOMPARE(answerer.texts.last(), installed(607));
    QVERIFY(prefs.isVisible());
    const QString storedF = settingsValue("fname");
    const QString storedS = settingsValue("sname");
    QVERIFY(storedF != QLatin1String("Mei") && !storedF.isEmpty());
    QCOMPARE(decryptstring(storedF), QStringLiteral("Mei"));
    QCOMPARE(decryptstring(storedS), QStringLiteral("O'Hara Zhang"));
    QCOMPARE(decryptstring(settingsValue("email")), QStringLiteral("mei@example.org"));
    QCOMPARE(settingsValue("displayname"), storedF + " " + storedS);
    QCOMPARE(dbclass().getdisplayname(), QStringLiteral("Mei O'Hara Zhang"));
    // The log-in pair is not touched.
    QCOMPARE(settingsValue("username"), userName);
    QCOMPARE(settingsValue("password"), digest);
}

void tst_windows::personalDetailsMode()
{
    Installation inst;
    QVERIFY(inst.ok);
    MessageBoxAnswerer answerer;
    preferencesandsettings prefs;
    prefs.setinfo(QStringLiteral("PersonalDetails"));
    prefs.show();
    QCOMPARE(prefs.mode(), 3);
    auto *user = prefs.findChild<QLineEdit *>("usernamefield");
    auto *pass = prefs.findChild<QLineEdit *>("passwordfield");
    QVERIFY(user->isVisible());
    QCOMPARE(user->text(), userName);
    QVERIFY(pass->text().isEmpty());
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    auto *go = prefs.findChild<QPushButton *>("gobutton");
    go->click(); // the password must be typed again
    QCOMPARE(answerer.texts, QStringList{installed(609)});
    QCOMPARE(dbclass().checklogin(userName, dbclass::passworddigest(userPassword)), 1);

    user->setText(QStringLiteral("Mei Zhang"));
    pass->setText(QStringLiteral("new secret"));
    go->click();
    QCOMPARE(answerer.texts.last(), installed(607));
    QCOMPARE(dbclass().checklogin(QStringLiteral("Mei Zhang"), dbclass::passworddigest(QStringLiteral("new secret"))), 1);
    QCOMPARE(settingsValue("password"), dbclass::passworddigest(QStringLiteral("new secret")));

    // An unknown key leaves both groups and makes Go do nothing.
    preferencesandsettings other;
    other.setinfo(QStringLiteral("preferences"));
    QCOMPARE(other.mode(), 0);
    other.findChild<QPushButton *>("gobutton")->click();
    QCOMPARE(answerer.count(), 2);
}

void tst_windows::settersReportUnwrittenRows()
{
    Installation inst;
    QVERIFY(inst.ok);
    {
        dbclass db;
        QVERIFY(db.setpassword(dbclass::passworddigest("a")));
        QVERIFY(db.setemail(encryptstring("a@b")));
        QVERIFY(db.setpersonaldetails(encryptstring("A"), encryptstring("B")));
        QVERIFY(db.setusernameandpassword(userName, dbclass::passworddigest(userPassword)));
    }
    const QString before = settingsValue("fname");
    makeSettingsReadOnly();
    dbclass db;
    QVERIFY(!db.setpassword(dbclass::passworddigest("b")));
    QVERIFY(!db.setemail(encryptstring("c@d")));
    QVERIFY(!db.setpersonaldetails(encryptstring("C"), encryptstring("D")));
    QVERIFY(!db.setusernameandpassword(QStringLiteral("x"), dbclass::passworddigest("x")));

    // The windows say so instead of claiming success.
    MessageBoxAnswerer answerer;
    preferencesandsettings prefs;
    prefs.setinfo(QStringLiteral("Settings"));
    prefs.findChild<QLineEdit *>("fnamefield")->setText(QStringLiteral("Changed"));
    prefs.findChild<QPushButton *>("gobutton")->click();
    QCOMPARE(answerer.texts, QStringList{installedByTitle("details_not_saved")});

    resetlogindetails reset;
    reset.show();
    reset.findChild<QLineEdit *>("usernamefield")->setText(userName);
    reset.findChild<QPushButton *>("continuebutton")->click();
    reset.findChild<QLineEdit *>("passwordfield")->setText(QStringLiteral("other"));
    reset.findChild<QPushButton *>("continuebutton2")->click();
    QCOMPARE(answerer.texts.last(), "<br>" + installedByTitle("password_not_changed"));
    QVERIFY(!answerer.texts.contains("<br>" + installed(633)));
    QVERIFY(reset.isVisible());
    QCOMPARE(settingsValue("fname"), before);
    QCOMPARE(db.checklogin(userName, dbclass::passworddigest(userPassword)), 1);

    // An empty table: the statement runs but writes no row.
    dropConnections();
    QVERIFY(dbclass::registerConnections());
    QVERIFY(execSql("settingsconnection", "delete from userdetails"));
    dbclass empty;
    QVERIFY(!empty.setpassword(dbclass::passworddigest("b")));
    QVERIFY(!empty.setusernameandpassword(QStringLiteral("x"), dbclass::passworddigest("x")));
}

void tst_windows::passwordReset_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message"); // empty: on to the second step
    QTest::newRow("empty") << "" << "<br>" + installed(464);
    QTest::newRow("other case") << "Trainee" << "<BR>" + installed(474);
    QTest::newRow("trailing blank") << "trainee " << "<BR>" + installed(474);
    QTest::newRow("right name") << "trainee" << "";
}

void tst_windows::passwordReset()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    Installation inst;
    QVERIFY(inst.ok);
    MessageBoxAnswerer answerer;
    const QString digest = settingsValue("password");
    resetlogindetails reset;
    reset.show();
    QVERIFY(reset.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(reset.findChild<QLabel *>("titlelabel")->text(), installed(37));
    auto *user = reset.findChild<QLineEdit *>("usernamefield");
    QTest::keyClicks(user, typed);
    QTest::mouseClick(reset.findChild<QPushButton *>("continuebutton"), Qt::LeftButton);
    auto *step2 = reset.findChild<QGroupBox *>("groupbox2");
    if (!message.isEmpty()) {
        QCOMPARE(answerer.texts, QStringList{message});
        QVERIFY(!step2->isVisible());
        QCOMPARE(user->selectedText(), typed);
        QCOMPARE(settingsValue("password"), digest);
        return;
    }
    QCOMPARE(answerer.count(), 0);
    QVERIFY(step2->isVisible());
    QVERIFY(!reset.findChild<QGroupBox *>("groupbox1")->isVisible());
    auto *pass = reset.findChild<QLineEdit *>("passwordfield");
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    QTest::mouseClick(reset.findChild<QPushButton *>("continuebutton2"), Qt::LeftButton);
    QCOMPARE(answerer.texts, QStringList{"<br>" + installed(465)});
    QVERIFY(reset.isVisible());
    QTest::keyClicks(pass, QStringLiteral("Nouveau 2"));
    QTest::keyClick(pass, Qt::Key_Return);
    QCOMPARE(answerer.texts.last(), "<br>" + installed(633));
    QVERIFY(!reset.isVisible());
    QCOMPARE(settingsValue("password"), dbclass::passworddigest(QStringLiteral("Nouveau 2")));
    QVERIFY(settingsValue("password").contains(QRegularExpression("^[0-9a-f]{32}$")));
}

void tst_windows::passwordResetThenLogin()
{
    Installation inst;
    QVERIFY(inst.ok);
    MessageBoxAnswerer answerer;
    Loginpage page;
    page.show();
    QSignalSpy reloaded(&page, &QWidget::windowTitleChanged);
    WhenShown driver("resetlogindetails", [](QWidget *dialog) {
        dialog->findChild<QLineEdit *>("usernamefield")->setText(userName);
        dialog->findChild<QPushButton *>("continuebutton")->click();
        dialog->findChild<QLineEdit *>("passwordfield")->setText(QStringLiteral("fresh pass"));
        dialog->findChild<QPushButton *>("continuebutton2")->click();
    });
    QTest::mouseClick(page.findChild<QPushButton *>("resetpasswordbutton"), Qt::LeftButton);
    QCOMPARE(driver.done.size(), 1);
    QCOMPARE(answerer.texts, QStringList{"<br>" + installed(633)});
    QCOMPARE(reloaded.count(), 0); // a new password does not reload the page
    QVERIFY(page.findChild<QFrame *>("loginframe")->isVisible());

    // The old password no longer works, the new one does.
    auto *user = page.findChild<QLineEdit *>("usernamefield");
    auto *pass = page.findChild<QLineEdit *>("passwordfield");
    QTest::keyClicks(user, userName);
    QTest::keyClicks(pass, userPassword);
    QTest::mouseClick(page.findChild<QPushButton *>("loginbutton"), Qt::LeftButton);
    QVERIFY(!page.isLoggedIn());
    QCOMPARE(answerer.texts.last(), installed(617));
    QTest::keyClicks(pass, QStringLiteral("fresh pass"));
    QTest::mouseClick(page.findChild<QPushButton *>("loginbutton"), Qt::LeftButton);
    QVERIFY(page.isLoggedIn());
}

void tst_windows::applicationResetRefused()
{
    Installation inst;
    QVERIFY(inst.ok);
    const int plans = queryValue("main", "select count(*) from treatmentplans").toInt();
    QVERIFY(plans > 0);
    QVERIFY(QDir().mkpath(inst.userFiles() + "/1047/5"));
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::NoRole);
    resetlogindetails reset;
    QSignalSpy reload(&reset, &resetlogindetails::reloadloginpage);
    reset.show();
    reset.findChild<QPushButton *>("resetapplicationbutton")->click();
    QCOMPARE(answerer.titles, QStringList{installed(471)});
    QCOMPARE(answerer.texts, QStringList{installed(476)});
    QVERIFY(!reset.isVisible());
    QCOMPARE(reload.count(), 0);
    QCOMPARE(queryValue("main", "select count(*) from treatmentplans").toInt(), plans);
    QCOMPARE(settingsValue("username"), userName);
    QVERIFY(QFileInfo(inst.userFiles() + "/1047/5").isDir());
}

void tst_windows::applicationResetAndRegistration()
{
    Installation inst;
    QVERIFY(inst.ok);
    const char *const tables[] = {"treatmentplans", "treatments", "actions", "annotations", "opentabs"};
    QStringList demoBefore;
    for (const char *t : tables)
        demoBefore << queryValue("democonnection", QStringLiteral("select count(*) from %1").arg(QLatin1String(t))).toString();
    QVERIFY(queryValue("main", "select count(*) from actions").toInt() > 0);
    // The user's files, and a link inside that leads out of the folder.
    QTemporaryDir outside;
    QFile kept(outside.path() + "/keep.txt");
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();
    QVERIFY(QDir().mkpath(inst.userFiles() + "/1047/5/historic"));
    QFile burn(inst.userFiles() + "/1047/5/savedLasers_1047_5_1_0.txt");
    QVERIFY(burn.open(QIODevice::WriteOnly));
    burn.close();
    QVERIFY(QFile::link(outside.path(), inst.userFiles() + "/1047/elsewhere"));

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::YesRole);
    Loginpage page;
    page.show();
    auto *registerframe = page.findChild<QFrame *>("registerframe");
    QVERIFY(!registerframe->isVisible());
    WhenShown driver("resetlogindetails", [](QWidget *dialog) {
        dialog->findChild<QPushButton *>("resetapplicationbutton")->click();
    });
    QTest::mouseClick(page.findChild<QPushButton *>("resetpasswordbutton"), Qt::LeftButton);
    QCOMPARE(driver.done.size(), 1);
    QCOMPARE(answerer.texts, QStringList{installed(476)});

    QVERIFY(queryValue("settingsconnection", "select username from userdetails").isNull());
    QVERIFY(queryValue("settingsconnection", "select password from userdetails").isNull());
    QCOMPARE(queryValue("main", "select userid from userdetails").toString(), QStringLiteral("0"));
    for (const char *t : tables)
        QCOMPARE(queryValue("main", QStringLiteral("select count(*) from %1").arg(QLatin1String(t))).toInt(), 0);
    QStringList demoAfter;
    for (const char *t : tables)
        demoAfter << queryValue("democonnection", QStringLiteral("select count(*) from %1").arg(QLatin1String(t))).toString();
    QCOMPARE(demoAfter, demoBefore);
    QVERIFY(QDir(inst.userFiles()).exists());
    QCOMPARE(QDir(inst.userFiles()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(QFileInfo::exists(outside.path() + "/keep.txt"));

    // The reloaded page offers the registration.
    QVERIFY(registerframe->isVisible());
    QVERIFY(!page.findChild<QFrame *>("loginframe")->isVisible());
    QVERIFY(!page.findChild<QFrame *>("frame_3")->isVisible());
    QCOMPARE(page.findChild<QPushButton *>("registerbutton")->text(), installedByTitle("register"));
    // The flag buttons re-text the registration and keep it shown.
    QTest::mouseClick(page.findChild<QPushButton *>("chineselanguagebutton"), Qt::LeftButton);
    QCOMPARE(page.findChild<QPushButton *>("registerbutton")->text(), QStringLiteral("注册"));
    QCOMPARE(page.findChild<QLabel *>("registerusernamelabel")->text(), installed(34, true));
    QVERIFY(registerframe->isVisible());
    QTest::mouseClick(page.findChild<QPushButton *>("englishlanguagebutton"), Qt::LeftButton);
    QCOMPARE(page.findChild<QPushButton *>("registerbutton")->text(), installedByTitle("register"));
    auto *name = page.findChild<QLineEdit *>("registerusernamefield");
    auto *pass = page.findChild<QLineEdit *>("registerpasswordfield");
    auto *repeat = page.findChild<QLineEdit *>("registerrepeatfield");
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    QCOMPARE(repeat->echoMode(), QLineEdit::Password);
    auto *registerbutton = page.findChild<QPushButton *>("registerbutton");
    name->setText(QStringLiteral("new.user"));
    pass->setText(QStringLiteral("first try"));
    registerbutton->click();
    QCOMPARE(answerer.texts.last(), "<br>" + installed(609));
    repeat->setText(QStringLiteral("first tyr"));
    registerbutton->click();
    QCOMPARE(answerer.texts.last(), "<br>" + installedByTitle("passwords_differ"));
    QVERIFY(pass->text().isEmpty());
    QVERIFY(queryValue("settingsconnection", "select username from userdetails").isNull());

    pass->setText(QStringLiteral("second try"));
    repeat->setText(QStringLiteral("second try"));
    QTest::keyClick(repeat, Qt::Key_Return);
    QCOMPARE(answerer.texts.last(), "<br>" + installed(607));
    QCOMPARE(settingsValue("username"), QStringLiteral("new.user"));
    QCOMPARE(settingsValue("password"), dbclass::passworddigest(QStringLiteral("second try")));
    QVERIFY(!registerframe->isVisible());
    QVERIFY(page.findChild<QFrame *>("loginframe")->isVisible());
    QCOMPARE(page.findChild<QLineEdit *>("usernamefield")->text(), QStringLiteral("new.user"));

    // Registration never replaces a registered pair.
    name->setText(QStringLiteral("intruder"));
    pass->setText(QStringLiteral("x"));
    repeat->setText(QStringLiteral("x"));
    page.on_registerbutton_clicked();
    QCOMPARE(settingsValue("username"), QStringLiteral("new.user"));

    QTest::keyClicks(page.findChild<QLineEdit *>("passwordfield"), QStringLiteral("second try"));
    QTest::mouseClick(page.findChild<QPushButton *>("loginbutton"), Qt::LeftButton);
    QVERIFY(page.isLoggedIn());
    QVERIFY(page.findChild<QFrame *>("frame_3")->isVisible());

    // A log-in window started on an installation without a user offers the
    // registration at once.
    QVERIFY(execSql("settingsconnection", "update userdetails set username=NULL,password=NULL"));
    Loginpage restarted;
    restarted.show();
    QVERIFY(restarted.findChild<QFrame *>("registerframe")->isVisible());
    QVERIFY(!restarted.findChild<QFrame *>("loginframe")->isVisible());
}

void tst_windows::userFilesFolderIsNeverLeft()
{
    Installation inst;
    QVERIFY(inst.ok);
    QTemporaryDir outside;
    QFile file(outside.path() + "/precious.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A setting pointing elsewhere is not followed: the folder is built from
    // the installation folder.
    qApp->setProperty("userFilePath", outside.path() + "/");
    QFile own(inst.userFiles() + "/mine.txt");
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.close();
    QVERIFY(emptyUserFilesFolder());
    QVERIFY(QFileInfo::exists(outside.path() + "/precious.txt"));
    QVERIFY(!QFileInfo::exists(inst.userFiles() + "/mine.txt"));

    // The folder itself replaced by a link: nothing is deleted through it.
    QVERIFY(QDir(inst.userFiles()).removeRecursively());
    QVERIFY(QFile::link(outside.path(), inst.userFiles()));
    QVERIFY(!emptyUserFilesFolder());
    QVERIFY(QFileInfo::exists(outside.path() + "/precious.txt"));

    // A missing folder is already empty.
    QVERIFY(QFile::remove(inst.userFiles()));
    QVERIFY(emptyUserFilesFolder());
}

void tst_windows::helpAndShells()
{
    Installation inst;
    QVERIFY(inst.ok);
    {
        help english;
        QCOMPARE(english.findChild<QLabel *>("displaytext")->text(), installedByTitle("helptext"));
        qApp->setProperty("displaylanguage", QStringLiteral("China"));
        help chinese;
        qApp->setProperty("displaylanguage", QString());
        QString expected;
        for (const installation::DisplayText &t : installation::displayTexts())
            if (qstrcmp(t.title, "helptext") == 0)
                expected = QString::fromUtf8(t.chinese);
        QCOMPARE(chinese.findChild<QLabel *>("displaytext")->text(), expected);
        QCOMPARE(chinese.findChild<QLabel *>("label")->text(), QStringLiteral("Help"));
        chinese.show();
        chinese.findChild<QPushButton *>("pushButton")->click();
        QVERIFY(!chinese.isVisible());
    }

    QStringList lines;
    capturedDebug = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(captureHandler);
    {
        test developer;
        QCOMPARE(developer.windowTitle(), QStringLiteral("MainWindow"));
    }
    qInstallMessageHandler(previous);
    capturedDebug = nullptr;
    QVERIFY(lines.contains(QStringLiteral("DB failed to open")));
    QVERIFY(!QFileInfo::exists(test::developerDatabasePath()));
    // The program's own connections are left alone.
    QVERIFY(QSqlDatabase::database(QStringLiteral("main"), false).isOpen());

    DBConn conn;
    QCOMPARE(conn.windowTitle(), QStringLiteral("DBConn"));
    setLocalFileLocation location;
    location.show();
    location.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(location.result(), int(QDialog::Accepted));
    synchsystem synch;
    synch.show();
    synch.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(synch.result(), int(QDialog::Rejected));
    QVERIFY(!synch.isVisible());
}

// A treatment window with three 3x3 grids fired and not saved, and one way
// out of it: each asks first. Save stores the 27 spots and lets the way out
// go on; closing without saving lets it go on; Cancel keeps the treatment
// window and stops what asked (the work window stays, no relaunch, still
// logged in, the program runs, no other image opens). Without burns nothing
// is asked.
void tst_windows::unsavedBurnsAskOnEveryWayOut_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("answer"); // the role of the button pressed; -1: no burns, no question
    const char *const ways[] = {"window close", "work-window close", "relaunch", "other track",
                                "logout",       "program end",       "thumbnail"};
    for (const char *way : ways) {
        QTest::addRow("%s, save", way) << way << int(QMessageBox::AcceptRole);
        QTest::addRow("%s, close without saving", way) << way << int(QMessageBox::DestructiveRole);
        QTest::addRow("%s, cancel", way) << way << int(QMessageBox::RejectRole);
        QTest::addRow("%s, nothing unsaved", way) << way << -1;
    }
}

void tst_windows::unsavedBurnsAskOnEveryWayOut()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    QFETCH(QString, way);
    QFETCH(int, answer);
    Installation inst;
    QVERIFY(inst.ok);
    QVERIFY(execSql("main", "delete from opentabs"));
    QVERIFY(execSql("main", "insert into opentabs values (3,'DR')"));
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::ButtonRole(qMax(answer, 0)));

    Loginpage login;
    QPointer<treatmentmw> work = logInAndLaunchDr(login);
    QVERIFY(work && work->isVisible());
    Launch *page = work->page();
    page->findChild<QPushButton *>("continuetreatmentbutton")->click();
    QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
    page->findChild<QPushButton *>("im4thumbnail")->click();
    QPointer<ImageViewerWindow> viewer = page->openTreatmentWindow();
    QVERIFY(viewer && viewer->isVisible());
    const QString ann = viewer->findChild<VexGraphicView *>()->annotationid;
    const QString folder = viewer->findChild<VexGraphicView *>()->burnFolder();
    const QString rowsOfImage = "select count(*) from actions where annotationid=" + ann;
    const int rowsBefore = queryValue("main", rowsOfImage).toInt();
    const QString nextAction = queryValue("main", "select max(actionid) + 1 from actions").toString();
    if (answer >= 0)
        fireGrids(viewer, 3);
    const QStringList files = burnfiles::burnFilesIn(folder);
    QCOMPARE(answerer.count(), 0);

    int loopResult = -1; // program end: 0 when the log-in window ended the program
    if (way == "window close") {
        // The window manager's close button: a close event on the native window.
        QCloseEvent byWindowManager;
        QApplication::sendEvent(viewer->windowHandle(), &byWindowManager);
    } else if (way == "work-window close") {
        work->close();
    } else if (way == "relaunch") {
        login.findChild<QPushButton *>("launchDrButton")->click();
    } else if (way == "other track") {
        login.findChild<QPushButton *>("launchRopButton")->click();
    } else if (way == "logout") {
        login.findChild<QPushButton *>("lougoutbutton")->click();
    } else if (way == "program end") {
        // In a running event loop, as the program closes it.
        QTimer stillRunning;
        stillRunning.setSingleShot(true);
        connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        QTimer::singleShot(0, &login, [&] {
            login.close();
            stillRunning.start(100);
        });
        loopResult = QCoreApplication::exec();
    } else if (way == "thumbnail") {
        // The same image again: a new window, opened on what was saved.
        page->findChild<QPushButton *>("im4thumbnail")->click();
    }

    const bool kept = answer == int(QMessageBox::RejectRole);
    const bool saved = answer == int(QMessageBox::AcceptRole);
    if (answer < 0) {
        QCOMPARE(answerer.count(), 0);
    } else {
        QVERIFY(answerer.count() >= 1);
        QCOMPARE(answerer.titles.first(), QStringLiteral("Unsaved burns"));
        QCOMPARE(answerer.texts.first(),
                 QStringLiteral("This treatment has 27 burns that are not saved. Save them before closing?"));
        // The save's own notice follows, and nothing else.
        QCOMPARE(answerer.count(), saved ? 2 : 1);
    }
    QCOMPARE(viewer && viewer->isVisible(), kept);
    QCOMPARE(queryValue("main", rowsOfImage).toInt() - rowsBefore, saved ? 1 : 0);
    if (saved) {
        const QList<QVariantList> rows = queryRows(
            "main", "select numclicks, annotations from actions where actionid=" + nextAction);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().at(0).toInt(), 27);
        QCOMPARE(rows.first().at(1).toString().count(QLatin1String("<laser>")), 3);
        // Stored and gone; a new opening of the image starts empty files.
        for (const QString &file : burnfiles::burnFilesIn(folder))
            QVERIFY2(!burnfiles::readBurnFile(file).keep(), qPrintable(file));
    } else if (kept) {
        QCOMPARE(burnfiles::burnFilesIn(folder), files);
    } else if (answer >= 0) {
        // Closed without saving: discarded, never offered again.
        QVERIFY(!files.isEmpty());
        QCOMPARE(burnfiles::burnFilesIn(folder), QStringList());
    }

    // What asked went on, or stopped when the treatment window was kept.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<treatmentmw *> works = login.findChildren<treatmentmw *>();
    if (way == "window close") {
        QVERIFY(work && work->isVisible());
        QCOMPARE(page->openTreatmentWindow(), viewer.data());
    } else if (way == "work-window close") {
        QCOMPARE(work && work->isVisible(), kept);
        QCOMPARE(login.isMinimized(), kept);
    } else if (way == "relaunch" || way == "other track") {
        QCOMPARE(works.size(), 1);
        QCOMPARE(works.first() == work.data(), kept);
        QVERIFY(works.first()->isVisible());
        const QString track = kept || way == "relaunch" ? QStringLiteral("DR") : QStringLiteral("ROP");
        QCOMPARE(qApp->property("DRROP").toString(), track);
        QVERIFY(works.first()->windowTitle().endsWith(" : " + track));
    } else if (way == "logout") {
        QCOMPARE(login.isLoggedIn(), kept);
        QCOMPARE(work && work->isVisible(), kept);
        QCOMPARE(login.findChild<QFrame *>("loginframe")->isVisible(), !kept);
    } else if (way == "program end") {
        QCOMPARE(loopResult, kept ? 7 : 0);
        QCOMPARE(login.isVisible(), kept);
        QCOMPARE(work && work->isVisible(), kept);
    } else if (way == "thumbnail") {
        ImageViewerWindow *now = page->openTreatmentWindow();
        QVERIFY(now && now->isVisible());
        QCOMPARE(now == viewer.data(), kept);
        QCOMPARE(page->findChildren<ImageViewerWindow *>().size(), 1);
        if (saved)
            QCOMPARE(now->findChild<VexGraphicView *>()->actionid, nextAction);
    }
#else
    QSKIP("this build has no treatment window");
#endif
}

// Both questions about unsaved burns, asked in a work window: the closing
// question and the offer of burns an earlier opening left, in the display
// language, counting burns alike, every button showing its whole text under
// the plan page's style sheet.
void tst_windows::unsavedBurnQuestionsInTheTraineesLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("closing");
    QTest::addColumn<QStringList>("closingButtons");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QStringList>("offerButtons");
    QTest::newRow("English") << QString() << "Unsaved burns"
                             << "This treatment has 18 burns that are not saved. Save them before closing?"
                             << QStringList{"Save", "Close without saving", "Cancel"} << "(18 burns)"
                             << QStringList{"Store them", "Discard them", "Decide later"};
    QTest::newRow("Chinese") << "China" << QStringLiteral("未保存的光斑")
                             << QStringLiteral("本次治疗有 18 个光斑尚未保存。关闭前要保存吗？")
                             << QStringList{QStringLiteral("保存"), QStringLiteral("不保存并关闭"), QStringLiteral("取消")}
                             << QStringLiteral("（18 个光斑）")
                             << QStringList{QStringLiteral("存储"), QStringLiteral("丢弃"), QStringLiteral("以后再决定")};
}

void tst_windows::unsavedBurnQuestionsInTheTraineesLanguage()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, closing);
    QFETCH(QStringList, closingButtons);
    QFETCH(QString, offered);
    QFETCH(QStringList, offerButtons);
    Installation inst;
    QVERIFY(inst.ok);
    QVERIFY(execSql("main", "delete from opentabs"));
    QVERIFY(execSql("main", "insert into opentabs values (3,'DR')"));
    Loginpage login;
    QPointer<treatmentmw> work = logInAndLaunchDr(login);
    QVERIFY(work && work->isVisible());
    // Taken by the treatment window's dbclass when it is made.
    qApp->setProperty("displaylanguage", language);
    struct English { ~English() { qApp->setProperty("displaylanguage", QString()); } } back;
    Launch *page = work->page();
    page->findChild<QPushButton *>("continuetreatmentbutton")->click();
    page->findChild<QPushButton *>("im4thumbnail")->click();
    QPointer<ImageViewerWindow> viewer = page->openTreatmentWindow();
    QVERIFY(viewer && viewer->isVisible());
    VexGraphicView *view = viewer->findChild<VexGraphicView *>();
    fireGrids(viewer, 2); // 18 burns in 2 shots
    // What an opening that was killed leaves: its files in a folder nobody holds.
    const QString left = QFileInfo(view->burnFolder()).absolutePath() + QStringLiteral("/opening_99");
    QVERIFY(QDir().mkpath(left));
    for (const QString &f : burnfiles::burnFilesIn(view->burnFolder()))
        QVERIFY(QFile::copy(f, left + QLatin1Char('/') + QFileInfo(f).fileName()));

    // The same image again: the closing question, then the offer.
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::DestructiveRole);
    page->findChild<QPushButton *>("im4thumbnail")->click();
    QCOMPARE(answerer.count(), 2);
    QVERIFY2(answerer.cutButtons.isEmpty(), qPrintable(answerer.cutButtons.join(QStringLiteral(", "))));
    QCOMPARE(answerer.titles, QStringList({title, title}));
    QCOMPARE(answerer.texts.first(), closing);
    // Laid out in the platform's order.
    const auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    QCOMPARE(sorted(answerer.buttons.first()), sorted(closingButtons));
    QVERIFY2(answerer.texts.last().contains(offered), qPrintable(answerer.texts.last()));
    QCOMPARE(sorted(answerer.buttons.last()), sorted(offerButtons));
#else
    QSKIP("this build has no treatment window");
#endif
}

// Earlier burns stored from the offer count on the plan page at once, as
// saved ones do: the page behind the window shows them when it closes.
void tst_windows::storedEarlierBurnsCountOnThePlanPage()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    Installation inst;
    QVERIFY(inst.ok);
    Loginpage login;
    Launch *page = continuedTreatmentPage(login);
    QVERIFY(page);
    QCOMPARE(page->currentPlanType(), QStringLiteral("T"));
    const int before = appliedOnPage(page);
    QVERIFY(before >= 0);
    page->findChild<QPushButton *>("im4thumbnail")->click();
    leaveEarlierBurns(page, 2); // 18 burns
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(appliedOnPage(page), before);

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole); // the offer: store them
    page->findChild<QPushButton *>("im4thumbnail")->click();
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().contains(QStringLiteral("(18 burns)")), qPrintable(answerer.texts.first()));
    QPointer<ImageViewerWindow> viewer = page->openTreatmentWindow();
    QVERIFY(viewer && viewer->isVisible());
    QVERIFY(viewer->close());
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(appliedOnPage(page), before + 18);
#else
    QSKIP("this build has no treatment window");
#endif
}

// The image opens at the same zoom whether or not the offer of earlier burns
// was shown first, however long the trainee takes to answer it: the window
// fits the image to its own size once it is shown.
void tst_windows::imageFitsAlikeAfterTheOffer()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    Installation inst;
    QVERIFY(inst.ok);
    Loginpage login;
    Launch *page = continuedTreatmentPage(login);
    QVERIFY(page);
    auto fitted = [page](QString *zoomText, double *zoom) {
        QPointer<ImageViewerWindow> viewer = page->openTreatmentWindow();
        QVERIFY(viewer && viewer->isVisible());
        auto *fit = viewer->findChild<QAbstractButton *>("fitToWindowButton");
        QTRY_VERIFY_WITH_TIMEOUT(!fit->isDown(), patienceMs());
        *zoomText = viewer->findChild<QLabel *>("zoomslidertext")->text();
        *zoom = viewer->findChild<VexGraphicView *>()->currzoom;
    };

    page->findChild<QPushButton *>("im4thumbnail")->click();
    QString plainText;
    double plain = 0;
    fitted(&plainText, &plain);
    QVERIFY(!plainText.isEmpty());
    leaveEarlierBurns(page, 1);
    if (QTest::currentTestFailed())
        return;

    // The offer is read for as long as the opening's fit would wait.
    WhenShown reader("QMessageBox", [page](QWidget *w) {
        auto *box = static_cast<QMessageBox *>(w);
        if (ImageViewerWindow *opening = page->openTreatmentWindow()) {
            auto *fit = opening->findChild<QAbstractButton *>("fitToWindowButton");
            while (fit->isDown())
                QTest::qWait(10);
        }
        for (QAbstractButton *b : box->buttons())
            if (box->buttonRole(b) == QMessageBox::RejectRole)
                b->click(); // decide later
    });
    page->findChild<QPushButton *>("im4thumbnail")->click();
    QCOMPARE(reader.done.size(), 1);
    QString offeredText;
    double offered = 0;
    fitted(&offeredText, &offered);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(offeredText, plainText);
    QCOMPARE(offered, plain);
#else
    QSKIP("this build has no treatment window");
#endif
}

void tst_windows::openingFitsTheShownWindow_data()
{
    QTest::addColumn<bool>("earlierBurns");
    QTest::addColumn<bool>("late");
    QTest::newRow("plain") << false << false;
    QTest::newRow("plain, event loop late") << false << true;
    QTest::newRow("earlier burns stored") << true << false;
    QTest::newRow("earlier burns stored, event loop late") << true << true;
}

// The image opens fitted to the window as it stands once shown: the window
// asks for the fit while it is still hidden and makes it when shown, and a
// maximised size that reaches the window only after the fit button's press
// (the event loop late, as on a loaded machine) fits it all the same.
void tst_windows::openingFitsTheShownWindow()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    QFETCH(bool, earlierBurns);
    QFETCH(bool, late);
    Installation inst;
    QVERIFY(inst.ok);
    Loginpage login;
    Launch *page = continuedTreatmentPage(login);
    QVERIFY(page);
    if (earlierBurns) {
        page->findChild<QPushButton *>("im4thumbnail")->click();
        leaveEarlierBurns(page, 1);
        if (QTest::currentTestFailed())
            return;
    }

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole); // the offer: store them
    page->findChild<QPushButton *>("im4thumbnail")->click();
    QCOMPARE(answerer.count(), earlierBurns ? 1 : 0);
    QPointer<ImageViewerWindow> viewer = page->openTreatmentWindow();
    QVERIFY(viewer && viewer->isVisible());
    auto *fit = viewer->findChild<QAbstractButton *>("fitToWindowButton");
    QVERIFY(fit->isDown()); // the opening's fit, pressed once shown
    if (late)
        QTest::qSleep(400); // past the press of 100 ms before events run again
    QTRY_VERIFY_WITH_TIMEOUT(!fit->isDown(), patienceMs());
    QCoreApplication::processEvents();

    VexGraphicView *view = viewer->findChild<VexGraphicView *>();
    QVERIFY(view->imagewidth > 0 && view->imageheight > 0);
    const double fitted = qMin(view->width() / view->imagewidth, view->height() / view->imageheight);
    QCOMPARE(view->currzoom, fitted);
    QCOMPARE(viewer->findChild<QLabel *>("zoomslidertext")->text(),
             QString::number(fitted * 100, 'f', 0) + QStringLiteral(" %"));
#else
    QSKIP("this build has no treatment window");
#endif
}

// A fitted image is fitted again when the window changes size; once the
// trainee has zoomed, the zoom stays as chosen.
void tst_windows::fitFollowsTheWindowUntilZoomed()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    Installation inst;
    QVERIFY(inst.ok);
    Loginpage login;
    Launch *page = continuedTreatmentPage(login);
    QVERIFY(page);
    page->findChild<QPushButton *>("im4thumbnail")->click();
    QPointer<ImageViewerWindow> viewer = page->openTreatmentWindow();
    QVERIFY(viewer && viewer->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!viewer->findChild<QAbstractButton *>("fitToWindowButton")->isDown(), patienceMs());
    VexGraphicView *view = viewer->findChild<VexGraphicView *>();
    auto fitted = [view] { return qMin(view->width() / view->imagewidth, view->height() / view->imageheight); };
    QCOMPARE(view->currzoom, fitted());

    const QSize maximised = view->size();
    viewer->showNormal();
    viewer->resize(viewer->width() * 3 / 4, viewer->height() * 3 / 4);
    QTRY_VERIFY_WITH_TIMEOUT(view->size() != maximised, patienceMs());
    QCOMPARE(view->currzoom, fitted());

    viewer->findChild<QAbstractButton *>("zoomInButton")->click();
    const double chosen = view->currzoom;
    QCOMPARE(chosen, fitted() + 0.2);
    const QSize normal = view->size();
    viewer->showMaximized();
    QTRY_VERIFY_WITH_TIMEOUT(view->size() != normal, patienceMs());
    QCOMPARE(view->currzoom, chosen);
#else
    QSKIP("this build has no treatment window");
#endif
}

void tst_windows::planDialogsHaveWholeFrames_data()
{
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("language");
    for (const char *opener : {"addnewtreatmentplanbutton", "changetitlebutton"})
        for (const char *language : {"", "China"})
            QTest::addRow("%s%s", opener, *language ? ", Chinese" : "") << opener << language;
}

// The frameless dialogs of the plan page (New Treatment Plan, Change Plan
// Title) draw their one-pixel black frame whole, along every edge, with the
// style the log-in window passes down to the windows it opens.
void tst_windows::planDialogsHaveWholeFrames()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    QFETCH(QString, opener);
    QFETCH(QString, language);
    Installation inst;
    QVERIFY(inst.ok);
    qApp->setProperty("displaylanguage", language);
    struct English { ~English() { qApp->setProperty("displaylanguage", QString()); } } back;
    Loginpage login;
    QPointer<treatmentmw> work = logInAndLaunchDr(login);
    QVERIFY(work && work->isVisible());

    QStringList gaps;
    WhenShown reader("changevalues", [&gaps](QWidget *dialog) {
        const QImage frame = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int w = frame.width();
        const int h = frame.height();
        auto black = [](QRgb p) { return qRed(p) < 64 && qGreen(p) < 64 && qBlue(p) < 64; };
        const auto *top = reinterpret_cast<const QRgb *>(frame.constScanLine(0));
        const auto *bottom = reinterpret_cast<const QRgb *>(frame.constScanLine(h - 1));
        for (int x = 0; x < w; ++x) {
            if (!black(top[x]))
                gaps << QStringLiteral("top at x %1").arg(x);
            if (!black(bottom[x]))
                gaps << QStringLiteral("bottom at x %1").arg(x);
        }
        for (int y = 0; y < h; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
            if (!black(line[0]))
                gaps << QStringLiteral("left at y %1").arg(y);
            if (!black(line[w - 1]))
                gaps << QStringLiteral("right at y %1").arg(y);
        }
        dialog->findChild<QPushButton *>(QStringLiteral("cancelbutton"))->click();
    });
    work->page()->findChild<QPushButton *>(opener)->click();
    QCOMPARE(reader.done.size(), 1);
    QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("%1 pixels off the frame, first %2")
                                            .arg(gaps.size())
                                            .arg(gaps.mid(0, 4).join(QStringLiteral(", ")))));
#else
    QSKIP("this build has no treatment window");
#endif
}

// The plan page highlights (checks) the thumbnail of the image open in the
// treatment window, and only that one: a click on another thumbnail that
// the trainee then cancels (unsaved burns kept) leaves the highlight where
// the open image is; closing the window leaves none.
void tst_windows::thumbnailHighlightFollowsTheOpenImage()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    Installation inst;
    QVERIFY(inst.ok);
    Loginpage login;
    Launch *page = continuedTreatmentPage(login);
    QVERIFY(page);
    auto highlighted = [page] {
        QList<int> checked;
        for (int n = 1; n <= 7; ++n)
            if (page->findChild<QPushButton *>(QStringLiteral("im%1thumbnail").arg(n))->isChecked())
                checked << n;
        return checked;
    };
    auto thumbnail = [page](int n) { return page->findChild<QPushButton *>(QStringLiteral("im%1thumbnail").arg(n)); };

    thumbnail(1)->click();
    QPointer<ImageViewerWindow> first = page->openTreatmentWindow();
    QVERIFY(first && first->isVisible());
    QCOMPARE(highlighted(), QList<int>{1});
    fireGrids(first, 1);

    {
        MessageBoxAnswerer answerer;
        answerer.answerWithRole(QMessageBox::RejectRole); // Cancel: image 1 stays open
        thumbnail(2)->click();
        QCOMPARE(answerer.count(), 1);
    }
    QCOMPARE(page->openTreatmentWindow(), first.data());
    QCOMPARE(highlighted(), QList<int>{1});

    {
        MessageBoxAnswerer answerer;
        answerer.answerWithRole(QMessageBox::DestructiveRole); // close without saving
        thumbnail(2)->click();
        QCOMPARE(answerer.count(), 1);
    }
    QPointer<ImageViewerWindow> second = page->openTreatmentWindow();
    QVERIFY(second && second != first);
    QCOMPARE(highlighted(), QList<int>{2});

    // A click on the open image's own thumbnail opens it again, highlighted.
    thumbnail(2)->click();
    QVERIFY(page->openTreatmentWindow());
    QCOMPARE(highlighted(), QList<int>{2});

    QVERIFY(page->openTreatmentWindow()->close());
    QVERIFY(!page->openTreatmentWindow());
    QCOMPARE(highlighted(), QList<int>());
#else
    QSKIP("this build has no treatment window");
#endif
}

// The open image's thumbnail wears a mark the trainee sees, in either track
// and language, and the mark alone: neither a click (also one the trainee
// then cancels) nor the keyboard leaves a focus frame on a thumbnail. The
// window has seen keyboard use, after which the style draws the focus.
void tst_windows::thumbnailMarkFollowsTheOpenImage_data()
{
    QTest::addColumn<QString>("track");
    QTest::addColumn<int>("plan"); // an open tab of the track with a treatment begun
    QTest::addColumn<QString>("language");
    QTest::newRow("DR, English") << "DR" << 3 << QString();
    QTest::newRow("DR, Chinese") << "DR" << 3 << "China";
    QTest::newRow("ROP, English") << "ROP" << 7 << QString();
    QTest::newRow("ROP, Chinese") << "ROP" << 7 << "China";
}

void tst_windows::thumbnailMarkFollowsTheOpenImage()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    QFETCH(QString, track);
    QFETCH(int, plan);
    QFETCH(QString, language);
    Installation inst;
    QVERIFY(inst.ok);
    QVERIFY(execSql("main", "delete from opentabs"));
    QVERIFY(execSql("main", "insert into opentabs values (?,?)", {plan, track}));
    struct English { ~English() { qApp->setProperty("displaylanguage", QString()); } } back;
    Loginpage login;
    login.show();
    login.findChild<QLineEdit *>("usernamefield")->setText(userName);
    login.findChild<QLineEdit *>("passwordfield")->setText(userPassword);
    login.findChild<QPushButton *>("loginbutton")->click();
    QVERIFY(login.isLoggedIn());
    login.findChild<QPushButton *>(track == QLatin1String("DR") ? "launchDrButton" : "launchRopButton")->click();
    QPointer<treatmentmw> work = login.findChildren<treatmentmw *>().value(0);
    QVERIFY(work && work->isVisible());
    Launch *page = work->page();
    if (!language.isEmpty())
        page->findChild<QPushButton *>("chineselanguagebutton_1")->click();
    QCOMPARE(appsettings::text("displaylanguage"), language);
    page->findChild<QPushButton *>("continuetreatmentbutton")->click();
    QCOMPARE(page->currentPlanType(), QStringLiteral("T"));

    auto thumbnail = [page](int n) { return page->findChild<QPushButton *>(QStringLiteral("im%1thumbnail").arg(n)); };
    // The page as the trainee sees it when back at it from the treatment window.
    auto backAtThePage = [&] {
        work->activateWindow();
        const bool active = QTest::qWaitForWindowActive(work);
        // Laid out as it stands before it is looked at (a layout done may
        // ask for another).
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        return active;
    };
    auto look = [&](int n) { return thumbnail(n)->grab().toImage(); };
    // The strip shows the whole thumbnail, whatever neighbours overlap it.
    auto wholeMark = [&](int n) {
        return thumbnail(n)->parentWidget()->grab(thumbnail(n)->geometry()).toImage() == look(n);
    };
    // Tab through the page: the keyboard's focus lands on no thumbnail.
    auto tabThrough = [&] {
        for (int press = 0; press < 12; ++press) {
            QWidget *focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : work.data(), Qt::Key_Tab);
            focus = QApplication::focusWidget();
            if (focus && focus->objectName().endsWith(QLatin1String("thumbnail")))
                return focus->objectName();
        }
        return QString();
    };
    QVERIFY(backAtThePage());
    work->setAttribute(Qt::WA_KeyboardFocusChange);
    QVERIFY(thumbnail(1)->isVisible() && thumbnail(2)->isVisible());
    const QImage plain1 = look(1), plain2 = look(2);
    QCOMPARE(tabThrough(), QString());
    QCOMPARE(look(1), plain1);

    QTest::mouseClick(thumbnail(1), Qt::LeftButton);
    QPointer<ImageViewerWindow> first = page->openTreatmentWindow();
    QVERIFY(first && first->isVisible());
    QVERIFY(backAtThePage());
    QVERIFY(!thumbnail(1)->hasFocus());
    const QImage marked1 = look(1);
    QVERIFY2(marked1 != plain1, "the open image's thumbnail looks as the others");
    QVERIFY2(wholeMark(1), "the mark is partly covered");
    QCOMPARE(look(2), plain2);

    // Work not yet saved: a shot, or in ROP (whose shots go through the
    // lens the trainee holds) a drawing.
    VexGraphicView *view = first->findChild<VexGraphicView *>();
    if (track == QLatin1String("DR")) {
        fireGrids(first, 1);
    } else {
        QPainterPath path(QPointF(20, 20));
        path.lineTo(60, 40);
        view->scene->addPath(path, QPen(Qt::red, 1))->setData(0, QStringLiteral("FreeDrawItem"));
    }
    QVERIFY(view->unsavedWork().any());
    {
        MessageBoxAnswerer answerer;
        answerer.answerWithRole(QMessageBox::RejectRole); // Cancel: image 1 stays open
        QTest::mouseClick(thumbnail(2), Qt::LeftButton);
        QCOMPARE(answerer.count(), 1);
    }
    QCOMPARE(page->openTreatmentWindow(), first.data());
    QVERIFY(backAtThePage());
    QVERIFY(!thumbnail(2)->hasFocus());
    QCOMPARE(look(1), marked1);
    QVERIFY(wholeMark(1));
    QCOMPARE(look(2), plain2);

    QCOMPARE(tabThrough(), QString());
    QCOMPARE(look(1), marked1);
    QCOMPARE(look(2), plain2);

    {
        MessageBoxAnswerer answerer;
        answerer.answerWithRole(QMessageBox::DestructiveRole); // close without saving: image 2 opens
        QTest::mouseClick(thumbnail(2), Qt::LeftButton);
        QCOMPARE(answerer.count(), 1);
    }
    QPointer<ImageViewerWindow> second = page->openTreatmentWindow();
    QVERIFY(second && second != first);
    QVERIFY(backAtThePage());
    QCOMPARE(look(1), plain1);
    QVERIFY2(look(2) != plain2, "the open image's thumbnail looks as the others");
    QVERIFY2(wholeMark(2), "the mark is partly covered");

    QVERIFY(second->close());
    QVERIFY(backAtThePage());
    QCOMPARE(look(1), plain1);
    QCOMPARE(look(2), plain2);
#else
    QSKIP("this build has no treatment window");
#endif
}

// "Clear my System" confirmed while a treatment window is open: the window
// goes with the treatments it belonged to, without a second question, and
// leaves no burn files behind to be offered later.
void tst_windows::clearMySystemClosesTheTreatmentWindow()
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    Installation inst;
    QVERIFY(inst.ok);
    QVERIFY(execSql("main", "delete from opentabs"));
    QVERIFY(execSql("main", "insert into opentabs values (3,'DR')"));
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::YesRole);

    Loginpage login;
    QPointer<treatmentmw> work = logInAndLaunchDr(login);
    QVERIFY(work && work->isVisible());
    Launch *page = work->page();
    page->findChild<QPushButton *>("continuetreatmentbutton")->click();
    page->findChild<QPushButton *>("im4thumbnail")->click();
    QPointer<ImageViewerWindow> viewer = page->openTreatmentWindow();
    QVERIFY(viewer && viewer->isVisible());
    const QString folder = viewer->findChild<VexGraphicView *>()->burnFolder();
    fireGrids(viewer, 3);
    QVERIFY(!burnfiles::burnFilesIn(folder).isEmpty());
    QCOMPARE(answerer.count(), 0);

    work->findChild<QAction *>("actionReset_System_2")->trigger();
    QCOMPARE(answerer.count(), 1); // the reset's own question only
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!viewer);
    QVERIFY(!page->openTreatmentWindow());
    QCOMPARE(queryValue("main", "select count(*) from actions").toInt(), 0);
    QVERIFY(!QFileInfo::exists(folder));
#else
    QSKIP("this build has no treatment window");
#endif
}

QTEST_MAIN(tst_windows)
#include "tst_windows.moc"
