// The treatment window ending the work on an image: Save and Finish offline
// (rows of actions, the treatment finished) and online (the bytes of every
// form post, through a recording network manager), the actions on the loaded
// annotation, and calibration mode.
#include "RecordingNetworkManager.h"
#include "TestSupport.h"
#include "ViewWindowDouble.h"

#include "ImageViewerWindow.h"
#include "TreatmentOpening.h"
#include "VexGraphicView.h"
#include "annotationxml.h"
#include "burnfiles.h"
#include "dbclass.h"
#include "storedonce.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGraphicsItem>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// A disk that takes at most a few bytes a write: every write of more is a
// short one, which the writer must go on after.
ssize_t fewBytesAWrite(int fd, const void *data, size_t size)
{
    return ::write(fd, data, std::min<size_t>(size, 5));
}

// The burns the actions of an annotation hold.
int storedBurnsOf(const QString &ann)
{
    int n = 0;
    for (const QVariantList &row :
         queryRows("main", QStringLiteral("select annotations from actions where annotationid=%1").arg(ann)))
        n += row[0].toString().count(QLatin1String("<laser>"));
    return n;
}

// The burn-file lines of n single-spot shots in a row across the image.
QString singleSpotShots(int n)
{
    QString shots;
    for (int i = 0; i < n; ++i) {
        annotationxml::LaserValues v;
        v.pattern = 1;
        v.x = 100 + 10 * i;
        shots += annotationxml::laserElement(v);
    }
    return shots;
}

template<typename T>
T *widget(QObject *window, const char *name)
{
    T *w = window->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning("no widget %s", name);
    return w;
}

VexGraphicView *viewOf(ImageViewerWindow *w)
{
    return w->findChild<VexGraphicView *>();
}

QVariant queryMain(const QString &sql)
{
    return queryValue("main", sql);
}

// A window opened as the plan page opens it (deleted when closed), gone at
// the end of the case whatever happened.
struct Opened
{
    Opened() = default;
    Opened(const Opened &) = delete;
    ~Opened()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete window.data();
    }
    QPointer<ImageViewerWindow> window;
    VexGraphicView *view = nullptr;
};

// While it lives, root reads files by their permissions like everybody else,
// so that a file without read permission cannot be opened.
class NoReadOverride
{
public:
    NoReadOverride()
    {
        if (geteuid() != 0)
            return;
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~NoReadOverride()
    {
        if (changed)
            syscall(SYS_capset, &header, saved);
    }

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
    bool changed = false;
};

// Field names of the burn-file post, in the order the server reads them.
const QStringList burnFilePostFields = {
    "annotationid", "completed", "endexam", "actionid", "annotationuserid", "machine", "laser",
    "timetaken", "lens", "spotpattern", "spacing", "imagerotation", "comments", "numburns",
    "numclicks", "power", "exposure", "spotdiameter", "radius", "repetitionrate", "annotations"};

const QStringList calibrationFields = {"startrange", "midrange", "endrange", "startrangevalue", "endrangevalue",
                                       "midrangevalue", "exposurestartrange", "exposuremidrange",
                                       "exposureendrange", "baseline", "imageid", "calibrationlength"};

const char noConnection[] = "no connection to the server";

// Burns stored in the rows of one action id.
int lasersOfAction(int actionid)
{
    int lasers = 0;
    for (const QVariantList &row :
         queryRows("main", QStringLiteral("select annotations from actions where actionid=%1").arg(actionid)))
        lasers += row[0].toString().count(QLatin1String("<laser>"));
    return lasers;
}

// Sets an entry's own time (a link's, not its target's), seconds from now.
bool dateEntry(const QString &path, qint64 secondsFromNow)
{
    const qint64 at = QDateTime::currentSecsSinceEpoch() + secondsFromNow;
    const struct timespec times[2] = {{time_t(at), 0}, {time_t(at), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Every read of one file held back, by a thread of its own, until heldMs
// after this is made, and let through at once after that: a reader stalls
// far past any bound a test sets, however fast the disk. It takes
// fanotify's permission events, which need CAP_SYS_ADMIN; without them
// watching is false and nothing is held.
class HeldReads
{
public:
    HeldReads(const QString &file, int heldMs)
    {
        fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (fan < 0 || ::pipe2(stop, O_CLOEXEC) != 0
            || fanotify_mark(fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, QFile::encodeName(file).constData()) != 0)
            return;
        watching = true;
        listener = std::thread([this, heldMs] { answer(heldMs); });
    }
    ~HeldReads()
    {
        if (listener.joinable()) {
            const char c = 0;
            (void)!::write(stop[1], &c, 1);
            listener.join();
        }
        // Closing the group lets through any read still waiting.
        for (int fd : {fan, stop[0], stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    HeldReads(const HeldReads &) = delete;
    HeldReads &operator=(const HeldReads &) = delete;

    bool watching = false;

private:
    void allow(int fd)
    {
        const struct fanotify_response r = {fd, FAN_ALLOW};
        (void)!::write(fan, &r, sizeof r);
        ::close(fd);
    }
    void answer(int heldMs)
    {
        using namespace std::chrono;
        const auto until = steady_clock::now() + milliseconds(heldMs);
        std::vector<int> held;
        for (;;) {
            const qint64 left = duration_cast<milliseconds>(until - steady_clock::now()).count();
            if (left <= 0) {
                for (int fd : held)
                    allow(fd);
                held.clear();
            }
            struct pollfd fds[2] = {{fan, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (::poll(fds, 2, held.empty() ? -1 : int(left)) < 0 && errno != EINTR)
                break;
            if (fds[1].revents)
                break;
            if (!(fds[0].revents & POLLIN))
                continue;
            alignas(struct fanotify_event_metadata) char events[4096];
            ssize_t n = ::read(fan, events, sizeof events);
            for (auto *e = reinterpret_cast<struct fanotify_event_metadata *>(events); FAN_EVENT_OK(e, n);
                 e = FAN_EVENT_NEXT(e, n)) {
                if (e->fd < 0)
                    continue;
                if (steady_clock::now() < until)
                    held.push_back(e->fd);
                else
                    allow(e->fd);
            }
        }
        for (int fd : held)
            allow(fd);
    }

    int fan = -1;
    int stop[2] = {-1, -1};
    std::thread listener;
};

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// What a lock file of this process holds: a holder that lives.
QByteArray livingHolderLock()
{
    QTemporaryDir here;
    QLockFile lock(here.filePath(QStringLiteral("probe.lock")));
    if (!lock.tryLock(0))
        return QByteArray();
    return fileBytes(here.filePath(QStringLiteral("probe.lock")));
}

// The lock a killed program leaves: its process is gone.
QByteArray deadHolderLock()
{
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    if (!gone.waitForStarted())
        return QByteArray();
    const qint64 pid = gone.processId();
    gone.waitForFinished();
    return QByteArray::number(pid) + "\nkesta\n" + QSysInfo::machineHostName().toUtf8() + "\n";
}

} // namespace

class tst_treatment_save : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void offlineSaveStoresTheBurns_data();
    void offlineSaveStoresTheBurns();
    void finishChoices_data();
    void finishChoices();
    void spotsPerShotAgreeEverywhere_data();
    void spotsPerShotAgreeEverywhere();
    void completedFlagOffline_data();
    void completedFlagOffline();
    void notesGoToTheView();
    void onlineSavePostsEveryKeptBurnFile();
    void commentsEscapedAndCounted_data();
    void commentsEscapedAndCounted();
    void closingKindPerCaller_data();
    void closingKindPerCaller();
    void unreadableBurnFileIsSkipped();
    void onlyUnreadableBurnFilesKeepThePanel();
    void onlineWithNothingToPost_data();
    void onlineWithNothingToPost();
    void postsWithoutNetworkManager_data();
    void postsWithoutNetworkManager();
    void postingFolderMustBePlain_data();
    void postingFolderMustBePlain();
    void annotationPosts_data();
    void annotationPosts();
    void machineDefaults_data();
    void machineDefaults();
    void startLevelAgainstBaseline_data();
    void startLevelAgainstBaseline();
    void levelButtonsRecordThePower();
    void calibrationSaves_data();
    void calibrationSaves();
    void calibrationCaptionsFit();
    void planPageWindowSavesIntoTheInstallation_data();
    void planPageWindowSavesIntoTheInstallation();
    void openingsNeverShareBurnFiles_data();
    void openingsNeverShareBurnFiles();
    void vanishedBurnFilesAreNotReportedSaved();
    void leftoverBurnsAreOffered_data();
    void leftoverBurnsAreOffered();
    void holderlessLocks_data();
    void holderlessLocks();
    void unreadableLeftoversAreNamed_data();
    void unreadableLeftoversAreNamed();
    void openingFoldersRunOut_data();
    void openingFoldersRunOut();
    void saveKeepsWhatItCannotRead_data();
    void saveKeepsWhatItCannotRead();
    void reloadedMachineListLeavesNothingToRefuse();
    void burnsAreStoredOnceWhereverSaveStops_data();
    void burnsAreStoredOnceWhereverSaveStops();
    void storedBurnsAreKnownWithoutTheirRecords_data();
    void storedBurnsAreKnownWithoutTheirRecords();
    void shotsAfterAPartialSaveGoToANewFile();
    void closingAfterAFailedSaveKeepsTheWindow();
    void closingOnlineSavesThenWaitsForTheReply();
    void closingCountsBurnsAndDrawings();
    void rowsDecideWhatIsStored_data();
    void rowsDecideWhatIsStored();
    void unreadableFileStaysWhenItCannotBeSetAside_data();
    void unreadableFileStaysWhenItCannotBeSetAside();
    void oversizedLockIsNotRead_data();
    void oversizedLockIsNotRead();
    void noOpeningFolderNamesItsCause();
    void offerCountsWhatStoreStores_data();
    void offerCountsWhatStoreStores();

private:
    QString paramlist(int planid, int imagenumber, const QString &type, int treatmentid, const QString &mode = {});
    QString treatmentParams(const QString &mode = {}) { return paramlist(3, 4, QStringLiteral("T"), 1, mode); }
    // Opens the image in a new window; online with the recorder when given.
    void open(Opened &o, const QString &params, RecordingNetworkManager *net = nullptr);
    QString annotationFolder(const QString &annotation) const;
    // The opened view's own burn folder.
    QString burnFolder(const Opened &o) const;
    // Removes the burn files the opening started.
    void clearBurnFiles(const Opened &o);
    // Writes burn file number n of the opened annotation: the header and,
    // unless empty, one burn per power value (each with its keepme mark).
    QString writeBurnFile(const Opened &o, int number, double power, int burns);
    // Arms the view as Apply Laser does and fires n shots with the mouse.
    void fire(Opened &o, int shots);
    // Opens the treatment image, fires five 3x3 shots (45 burns) at the same
    // points every time and ends as if killed; the opening's folder.
    QString fireFortyFiveAndDie(QString *ann);

    QTemporaryDir written; // never opened by a case
    QTemporaryDir dir;
};

void tst_treatment_save::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QVERIFY(makeSmallInstallation(written.path()));
}

void tst_treatment_save::init()
{
    dropConnections();
    QVERIFY(copyInstallation(written.path(), dir.path()));
    qApp->setProperty("DRROP", QStringLiteral("DR"));
    QVERIFY(dbclass::registerConnections());
}

QString tst_treatment_save::paramlist(int planid, int imagenumber, const QString &type, int treatmentid,
                                      const QString &mode)
{
    dbclass db;
    QStringList fields = db.getparamlist(planid, imagenumber, type, treatmentid).split(QLatin1Char('_'));
    if (!mode.isEmpty() && fields.size() > 3)
        fields[3] = mode;
    return fields.join(QLatin1Char('_'));
}

void tst_treatment_save::open(Opened &o, const QString &params, RecordingNetworkManager *net)
{
    o.window = new ImageViewerWindow;
    o.window->setAttribute(Qt::WA_DeleteOnClose);
    o.window->setWinNum(QStringLiteral("1"));
    o.window->addViewToMainStage(params);
    o.window->resize(1400, 900);
    if (net)
        o.window->setNetworkManager(net);
    o.window->openRadeduvImage(planPageImagePath(params.section(QLatin1Char('_'), 0, 0)), params);
    o.view = viewOf(o.window);
    QVERIFY(!o.view->sourceimage.isNull());
    if (net) {
        // The picture and ids come from the installation; opening it online
        // as well (its meta data is never answered) makes a window that
        // saves through the server.
        o.window->openOnlineImage(params);
        net->requests.clear();
    }
}

QString tst_treatment_save::burnFolder(const Opened &o) const
{
    return o.view->burnFolder();
}

void tst_treatment_save::clearBurnFiles(const Opened &o)
{
    for (const QString &f : burnfiles::burnFilesIn(o.view->burnFolder()))
        QVERIFY(QFile::remove(f));
}

QString tst_treatment_save::annotationFolder(const QString &annotation) const
{
    return qApp->property("userFilePath").toString() + QLatin1String(testUserId) + QLatin1Char('/') + annotation;
}

QString tst_treatment_save::writeBurnFile(const Opened &o, int number, double power, int burns)
{
    const QString ann = o.view->annotationid;
    const burnfiles::WorkingFolder folder(qApp->property("userFilePath").toString());
    const QString name = burnfiles::burnFileName(QLatin1String(testUserId), ann, o.view->actionid, number);
    QFile::remove(burnFolder(o) + QLatin1Char('/') + name);
    burnfiles::Header h;
    h.annotationid = ann;
    h.machine = 1;
    h.laser = 2;
    h.lens = 10;
    h.spotpattern = 3;
    h.spacing = 4;
    h.power = power;
    h.exposure = 100;
    h.spotdiameter = 300;
    h.numburns = 1500;
    h.radius = 7;
    h.repetitionrate = 5;
    if (!burnfiles::startBurnFileIn(folder, burnFolder(o), name, h))
        return QString();
    QString elements;
    for (int i = 0; i < burns; ++i) {
        annotationxml::LaserValues v;
        v.pattern = 3;
        v.power = power;
        v.x = 100 + 10 * i;
        v.y = 120;
        elements += annotationxml::laserElement(v);
    }
    if (!elements.isEmpty()
        && !burnfiles::appendToBurnFileIn(folder, burnFolder(o), name, elements))
        return QString();
    return burnFolder(o) + QLatin1Char('/') + name;
}

void tst_treatment_save::fire(Opened &o, int shots)
{
    o.window->show();
    fireAcross(o.window, 1, shots, 0.08);
}

// Save offline after five shots: one row per burn file, five burns in all,
// the clock text as time taken, the files gone, the closing notice, the
// page reload, the window closed and deleted.
void tst_treatment_save::offlineSaveStoresTheBurns_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("view mode 1") << "1";
    QTest::newRow("view mode 4") << "4";
}

void tst_treatment_save::offlineSaveStoresTheBurns()
{
    QFETCH(QString, mode);
    Opened o;
    open(o, treatmentParams(mode));
    const QString ann = o.view->annotationid;
    const int next = queryMain("select max(actionid) + 1 from actions").toInt();
    fire(o, 5);
    QCOMPARE(o.view->clickcount, 5);
    QVERIFY(!burnfiles::burnFilesIn(burnFolder(o)).isEmpty());

    QSignalSpy closed(o.window.data(), &ImageViewerWindow::notifyClosed);
    QSignalSpy reload(o.window.data(), &ImageViewerWindow::reloadRadeduvUserPage);
    widget<QLabel>(o.window, "timerDisplay")->setText(QStringLiteral("00 : 07 : 42"));
    MessageBoxAnswerer answerer;
    o.window->on_SaveButton_clicked();

    dbclass db;
    QCOMPARE(answerer.texts, QStringList{db.getdisplaylabelbyid(634)});
    const QList<QVariantList> rows = queryRows(
        "main", QStringLiteral("select actiontype, timetaken, annotations, annotationid from actions where actionid=%1").arg(next));
    QVERIFY(!rows.isEmpty());
    int lasers = 0;
    for (const QVariantList &row : rows) {
        QCOMPARE(row[0].toInt(), 5);
        QCOMPARE(row[1].toString(), QStringLiteral("00 : 07 : 42"));
        QCOMPARE(row[3].toString(), ann);
        lasers += row[2].toString().count(QLatin1String("<laser>"));
    }
    QCOMPARE(lasers, 5);
    QCOMPARE(burnfiles::burnFilesIn(burnFolder(o)), QStringList());
    QCOMPARE(reload.count(), 1);
    QVERIFY(closed.count() >= 1);
    QCOMPARE(closed.first().first().toString(), QStringLiteral("1"));
    QVERIFY(o.window && !o.window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!o.window);
}

// Finish asks first; 625 saves and finishes the treatment, 626 only saves,
// 83 or Escape leave everything as it was.
void tst_treatment_save::finishChoices_data()
{
    QTest::addColumn<int>("role"); // -1: Escape
    QTest::addColumn<bool>("saves");
    QTest::addColumn<bool>("finishes");
    QTest::newRow("625 finish") << int(QMessageBox::YesRole) << true << true;
    QTest::newRow("626 save only") << int(QMessageBox::NoRole) << true << false;
    QTest::newRow("83 cancel") << int(QMessageBox::RejectRole) << false << false;
    QTest::newRow("Escape") << -1 << false << false;
}

void tst_treatment_save::finishChoices()
{
    QFETCH(int, role);
    QFETCH(bool, saves);
    QFETCH(bool, finishes);
    Opened o;
    open(o, treatmentParams());
    const QString ann = o.view->annotationid;
    fire(o, 2);
    const QStringList files = burnfiles::burnFilesIn(burnFolder(o));
    QVERIFY(!files.isEmpty());
    const int rowsBefore = queryMain("select count(*) from actions").toInt();
    QCOMPARE(queryMain("select status from treatments where treatmentid=1").toInt(), 0);

    dbclass db;
    QStringList boxTexts;
    QStringList boxButtons;
    QTimer poll;
    poll.setInterval(10);
    std::unique_ptr<MessageBoxAnswerer> answerer;
    if (role >= 0) {
        answerer.reset(new MessageBoxAnswerer);
        answerer->answerWithRole(QMessageBox::ButtonRole(role));
    } else {
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (!box || !box->isVisible())
                    continue;
                boxTexts << box->text();
                QTest::keyClick(box, Qt::Key_Escape);
            }
        });
        poll.start();
    }
    o.window->on_FinishButton_clicked();
    poll.stop();

    if (answerer) {
        boxTexts = answerer->texts;
        QCOMPARE(answerer->titles.first(), db.getdisplaylabelbyid(409));
    }
    QCOMPARE(boxTexts.first(), db.getdisplaylabelbyid(624));
    QCOMPARE(boxTexts.size(), saves ? 2 : 1);
    if (saves)
        QCOMPARE(boxTexts.last(), db.getdisplaylabelbyid(634));
    QCOMPARE(queryMain("select count(*) from actions").toInt() > rowsBefore, saves);
    QCOMPARE(queryMain("select status from treatments where treatmentid=1").toInt(), finishes ? 5 : 0);
    QCOMPARE(queryMain("select count(*) from annotations where treatmentid=1 and completed<>1").toInt() == 0, finishes);
    QCOMPARE(burnfiles::burnFilesIn(burnFolder(o)), saves ? QStringList() : files);
    QCOMPARE(o.window && o.window->isVisible(), !saves);
}

// The spots one shot of each pattern paints, counted the same on the
// window's counter and remaining burns, in the saved row's numclicks and in
// the treatment's total that the plan page shows.
void tst_treatment_save::spotsPerShotAgreeEverywhere_data()
{
    QTest::addColumn<int>("pattern"); // spotpatterns.id
    QTest::addColumn<int>("spots");
    QTest::newRow("single spot") << 1 << 1;
    QTest::newRow("2 x 2") << 2 << 4;
    QTest::newRow("7 x 7") << 7 << 49;
    QTest::newRow("three rings") << 8 << 60;
    QTest::newRow("half ring") << 9 << 11;
    QTest::newRow("10 x 10") << 10 << 100;
    QTest::newRow("three half rings") << 16 << 33;
}

void tst_treatment_save::spotsPerShotAgreeEverywhere()
{
    QFETCH(int, pattern);
    QFETCH(int, spots);
    const int shots = 2;
    auto treatmentTotal = [] {
        return dbclass().gettreatmentlaserdetails(1).section(QStringLiteral(" : "), -1).toInt();
    };
    const int totalBefore = treatmentTotal();
    Opened o;
    open(o, treatmentParams());
    o.window->show();
    o.view->fitImageInWindow();
    auto *patterns = widget<QComboBox>(o.window, "SelectSpotPattern1");
    patterns->setCurrentIndex(patterns->findData(QString::number(pattern)));
    QCOMPARE(o.view->pattern, pattern);
    auto *apply = widget<QCheckBox>(o.window, "ApplyBurn");
    apply->setChecked(true);
    o.window->on_ApplyBurn_clicked();
    QCOMPARE(o.view->laserstate, 2);
    auto *counter = widget<QLineEdit>(o.window, "SpotCounter");
    const int counted = counter->text().toInt();
    for (int i = 0; i < shots; ++i) {
        const QPoint at = o.view->mapFromScene(QPointF(o.view->imagewidth * (0.3 + 0.2 * i), o.view->imageheight * 0.5));
        pointerMove(o.view->viewport(), at + QPoint(4, 4));
        clickAt(o.view->viewport(), at);
    }
    QCOMPARE(o.view->clickcount, shots);
    QCOMPARE(counter->text().toInt(), counted + shots * spots);
    const int planned = widget<QSpinBox>(o.window, "SelectNumBurns")->value();
    QVERIFY(planned > 0);
    QCOMPARE(widget<QLineEdit>(o.window, "ClickTally")->text().toInt(), planned - counted - shots * spots);

    const int next = queryMain("select max(actionid) + 1 from actions").toInt();
    MessageBoxAnswerer answerer;
    o.window->on_SaveButton_clicked();
    QCOMPARE(answerer.texts, QStringList{dbclass().getdisplaylabelbyid(634)});
    QCOMPARE(queryMain(QStringLiteral("select sum(numclicks) from actions where actionid=%1").arg(next)).toInt(),
             shots * spots);
    QCOMPARE(treatmentTotal(), totalBefore + shots * spots);
}

void tst_treatment_save::completedFlagOffline_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("flag");
    QTest::newRow("marked completed") << "markascompleted" << true << 1;
    QTest::newRow("completed unchecked") << "markascompleted" << false << 0;
    QTest::newRow("marked not completed") << "markasnotcompleted" << false << 0;
}

void tst_treatment_save::completedFlagOffline()
{
    QFETCH(QString, button);
    QFETCH(bool, checked);
    QFETCH(int, flag);
    Opened o;
    open(o, treatmentParams());
    const QString ann = o.view->annotationid;
    // Start from the other value, so that the change shows.
    QVERIFY(execSql("main", "update actions set completed=:c where annotationid=" + ann, {1 - flag}));
    QVERIFY(execSql("main", "update annotations set completed=:c where annotationid=" + ann, {1 - flag}));
    QSignalSpy reload(o.window.data(), &ImageViewerWindow::reloadRadeduvUserPage);
    MessageBoxAnswerer answerer;
    if (button == QLatin1String("markascompleted"))
        o.window->on_markascompleted_clicked(checked);
    else
        o.window->on_markasnotcompleted_clicked();
    QCOMPARE(answerer.texts, QStringList{dbclass().getdisplaylabelbyid(634)});
    QCOMPARE(queryMain("select count(*) from actions where annotationid=" + ann).toInt() > 0, true);
    QCOMPARE(queryMain(QStringLiteral("select count(*) from actions where annotationid=%1 and completed<>%2").arg(ann).arg(flag)).toInt(), 0);
    QCOMPARE(queryMain("select completed from annotations where annotationid=" + ann).toInt(), flag);
    QCOMPARE(reload.count(), 1);
    QVERIFY(!o.window->isVisible());
}

void tst_treatment_save::notesGoToTheView()
{
    Opened o;
    open(o, treatmentParams());
    widget<QTextEdit>(o.window, "commentsBox")->setPlainText(QStringLiteral("first line\nsecond's & more"));
    QCOMPARE(o.view->comments, QStringLiteral("first line\nsecond's & more"));
}

// Online Save: the empty burn file is pruned, the others are posted in name
// order (1, 10, 2) with kinds 12, 12 and 8, every field in its place; the
// closing post goes once the earlier ones succeeded, which move to historic.
void tst_treatment_save::onlineSavePostsEveryKeptBurnFile()
{
    qApp->setProperty("isonline", 1);
    RecordingNetworkManager net;
    Opened o;
    open(o, treatmentParams(), &net);
    const QString ann = o.view->annotationid;
    clearBurnFiles(o);
    const QString one = writeBurnFile(o, 1, 101, 2);
    const QString two = writeBurnFile(o, 2, 102, 1);
    const QString ten = writeBurnFile(o, 10, 110, 3);
    const QString empty = writeBurnFile(o, 3, 103, 0);
    QVERIFY(!one.isEmpty() && !two.isEmpty() && !ten.isEmpty() && !empty.isEmpty());
    o.view->timetaken = QStringLiteral("stale");
    o.view->clickcount = 6;
    o.view->actionowner = QStringLiteral("77");
    widget<QLabel>(o.window, "timerDisplay")->setText(QStringLiteral("00 : 01 : 05"));
    widget<QAbstractButton>(o.window, "markascompleted")->setChecked(true);
    widget<QToolButton>(o.window, "LaserButton")->setChecked(true);
    MessageBoxAnswerer answerer;

    o.window->on_SaveButton_clicked();

    // Posted, not yet answered: every file is still in the folder, and the
    // closing post waits for the earlier ones to succeed.
    QCOMPARE(burnfiles::burnFilesIn(burnFolder(o)), QStringList({one, ten, two}));
    QCOMPARE(net.requests.size(), 2);
    QCOMPARE(net.answer(12), 2);

    QCOMPARE(answerer.count(), 0);
    QCOMPARE(net.requests.size(), 3);
    const QList<double> powers = {101, 110, 102};
    const QList<int> kinds = {12, 12, 8};
    const QList<int> burns = {2, 3, 1};
    for (int i = 0; i < 3; ++i) {
        const RecordingNetworkManager::Request &r = net.requests.at(i);
        QCOMPARE(r.operation, QNetworkAccessManager::PostOperation);
        QCOMPARE(r.url, QUrl(qApp->property("maproot").toString() + "i_image/updateDataV2.asp"));
        QCOMPARE(r.contentType.toString(), QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(r.rawHeader("User-Agent"), QByteArray("My app name v0.1"));
        QCOMPARE(r.rawHeader("X-Custom-User-Agent"), QByteArray("My app name v0.1"));
        QCOMPARE(r.rawHeader("Content-Length"), QByteArray::number(r.body.size()));
        QCOMPARE(r.kind.toInt(), kinds[i]);
        QCOMPARE(r.fieldNames(), burnFilePostFields);
        QCOMPARE(r.field("power").toDouble(), powers[i]);
        QCOMPARE(r.field("annotations").count("<laser>"), burns[i]);
        QCOMPARE(r.field("annotations").count("<keepme>1</keepme>"), burns[i]);
        QCOMPARE(r.field("annotationid"), ann);
        QCOMPARE(r.field("completed"), QStringLiteral("1"));
        QCOMPARE(r.field("endexam"), QStringLiteral("0"));
        QCOMPARE(r.field("actionid"), o.view->actionid);
        QCOMPARE(r.field("annotationuserid"), QStringLiteral("77"));
        QCOMPARE(r.field("timetaken"), QStringLiteral("00 : 01 : 05"));
        QCOMPARE(r.field("machine"), QStringLiteral("1"));
        QCOMPARE(r.field("laser"), QStringLiteral("2"));
        QCOMPARE(r.field("lens"), QStringLiteral("10"));
        QCOMPARE(r.field("spotpattern"), QStringLiteral("3"));
        QCOMPARE(r.field("spacing"), QStringLiteral("4"));
        QCOMPARE(r.field("imagerotation"), QStringLiteral("0"));
        QCOMPARE(r.field("numburns"), QStringLiteral("1500"));
        // The spots of the file it posts, not the window's count.
        QCOMPARE(r.field("numclicks"), QString::number(burns[i] * burnfiles::spotsPerClick(3)));
        QCOMPARE(r.field("exposure"), QStringLiteral("100"));
        QCOMPARE(r.field("spotdiameter"), QStringLiteral("300"));
        QCOMPARE(r.field("radius"), QStringLiteral("7"));
        QCOMPARE(r.field("repetitionrate"), QStringLiteral("5"));
    }
    // The two that succeeded are historic; the closing one awaits its reply.
    QCOMPARE(burnfiles::burnFilesIn(burnFolder(o)), QStringList({two}));
    QCOMPARE(burnfiles::burnFilesIn(annotationFolder(ann) + "/historic").size(), 2);
    QVERIFY(QFileInfo(annotationFolder(ann) + "/historic").isDir());
    // The laser is put away while the replies are awaited; the window stays.
    QVERIFY(!widget<QToolButton>(o.window, "LaserButton")->isChecked());
    QCOMPARE(o.view->interactionmode, 1);
    QCOMPARE(o.view->laserstate, 0);
    QVERIFY(o.window);
}

void tst_treatment_save::commentsEscapedAndCounted_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("extraBytes"); // beyond one byte per character
    QTest::newRow("space, apostrophe, ampersand") << "a b's & c" << "a~bs~~and~~c" << 0;
    QTest::newRow("Chinese") << QString::fromUtf8("激光 ok") << QString::fromUtf8("激光~ok") << 4;
    QTest::newRow("line break kept") << "one\ntwo" << "one\ntwo" << 0;
}

void tst_treatment_save::commentsEscapedAndCounted()
{
    QFETCH(QString, notes);
    QFETCH(QString, sent);
    QFETCH(int, extraBytes);
    qApp->setProperty("isonline", 1);
    RecordingNetworkManager net;
    Opened o;
    open(o, treatmentParams(), &net);
    clearBurnFiles(o);
    QVERIFY(!writeBurnFile(o, 1, 200, 1).isEmpty());
    widget<QTextEdit>(o.window, "commentsBox")->setPlainText(notes);
    o.window->on_SaveButton_clicked();
    QCOMPARE(net.requests.size(), 1);
    const RecordingNetworkManager::Request &r = net.requests.first();
    QCOMPARE(r.field("comments"), sent);
    // Bytes, not characters: each Chinese character counts three.
    const QString text = QString::fromUtf8(r.body);
    QCOMPARE(r.rawHeader("Content-Length").toInt(), text.size() + extraBytes);
    QCOMPARE(r.rawHeader("Content-Length").toInt(), r.body.size());
    QVERIFY(!r.body.contains('%'));
}

// Who uploads decides endexam and the closing kind of the last post.
void tst_treatment_save::closingKindPerCaller_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("endexam");
    QTest::addColumn<int>("lastkind");
    QTest::newRow("Save") << "save" << "0" << 8;
    QTest::newRow("Finish 625") << "finish" << "" << 8;
    QTest::newRow("Finish 626") << "finish-keep" << "" << 8;
    QTest::newRow("Apply Laser off") << "applyoff" << "Preferences_" << 10;
}

void tst_treatment_save::closingKindPerCaller()
{
    QFETCH(QString, caller);
    QFETCH(QString, endexam);
    QFETCH(int, lastkind);
    qApp->setProperty("isonline", 1);
    RecordingNetworkManager net;
    Opened o;
    open(o, treatmentParams(), &net);
    const QString ann = o.view->annotationid;
    clearBurnFiles(o);
    QVERIFY(!writeBurnFile(o, 1, 200, 1).isEmpty());
    QVERIFY(!writeBurnFile(o, 2, 210, 1).isEmpty());
    MessageBoxAnswerer answerer;
    if (caller == QLatin1String("save")) {
        o.window->on_SaveButton_clicked();
    } else if (caller.startsWith(QLatin1String("finish"))) {
        answerer.answerWithRole(caller == QLatin1String("finish") ? QMessageBox::YesRole : QMessageBox::NoRole);
        o.window->on_FinishButton_clicked();
    } else {
        o.window->uploadSavedLasers(QStringLiteral("0"), QStringLiteral("Preferences_") + ann, QStringLiteral("1"));
        endexam += ann;
    }
    QCOMPARE(net.answer(12), 1);
    QCOMPARE(net.requests.size(), 2);
    QCOMPARE(net.requests[0].kind.toInt(), 12);
    QCOMPARE(net.requests[1].kind.toInt(), lastkind);
    for (const auto &r : qAsConst(net.requests)) {
        QCOMPARE(r.field("endexam"), endexam);
        QCOMPARE(r.fieldNames(), burnFilePostFields);
    }
    // Online the window waits for the server's reply.
    QVERIFY(o.window);
    QCOMPARE(answerer.count(), caller.startsWith(QLatin1String("finish")) ? 1 : 0);
}

// A burn file that cannot be read is named to the user and kept, never
// posted with empty values; the last file actually posted closes.
void tst_treatment_save::unreadableBurnFileIsSkipped()
{
    qApp->setProperty("isonline", 1);
    RecordingNetworkManager net;
    Opened o;
    open(o, treatmentParams(), &net);
    const QString ann = o.view->annotationid;
    clearBurnFiles(o);
    QVERIFY(!writeBurnFile(o, 1, 201, 1).isEmpty());
    QVERIFY(!writeBurnFile(o, 2, 202, 1).isEmpty());
    const QString locked = writeBurnFile(o, 3, 203, 1);
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
    MessageBoxAnswerer answerer;
    {
        NoReadOverride asEverybody;
        QFile probe(locked);
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("this process reads files without read permission");
        o.window->on_SaveButton_clicked();
    }
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().contains(QFileInfo(locked).fileName()), qPrintable(answerer.texts.first()));
    QCOMPARE(net.answer(12), 1);
    QCOMPARE(net.requests.size(), 2);
    QCOMPARE(net.requests[0].field("power"), QStringLiteral("201"));
    QCOMPARE(net.requests[1].field("power"), QStringLiteral("202"));
    QCOMPARE(net.requests[0].kind.toInt(), 12);
    QCOMPARE(net.requests[1].kind.toInt(), 8);
    QVERIFY(QFileInfo::exists(locked));
}

// Nothing readable to post: no reply would ever come, so the panel is not
// locked and the window stays open with the burn file kept.
void tst_treatment_save::onlyUnreadableBurnFilesKeepThePanel()
{
    qApp->setProperty("isonline", 1);
    RecordingNetworkManager net;
    Opened o;
    open(o, treatmentParams(), &net);
    const QString ann = o.view->annotationid;
    clearBurnFiles(o);
    const QString locked = writeBurnFile(o, 1, 201, 1);
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
    auto *laser = widget<QToolButton>(o.window, "LaserButton");
    laser->setChecked(true);
    o.view->setInteractionMode(8);
    o.window->show();
    MessageBoxAnswerer answerer;
    {
        NoReadOverride asEverybody;
        QFile probe(locked);
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("this process reads files without read permission");
        o.window->on_SaveButton_clicked();
    }
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(net.requests.size(), 0);
    QVERIFY(o.window->isVisible());
    QVERIFY(laser->isChecked());
    QCOMPARE(o.view->interactionmode, 8);
    QVERIFY(QFileInfo::exists(locked));
}

// Every burn file pruned: no reply will come. Save ends as offline does;
// Finish (either saving choice) leaves the window open as it was.
void tst_treatment_save::onlineWithNothingToPost_data()
{
    QTest::addColumn<int>("role"); // the Finish choice; -1: Save
    QTest::addColumn<bool>("closes");
    QTest::newRow("Save") << -1 << true;
    QTest::newRow("Finish 625") << int(QMessageBox::YesRole) << false;
    QTest::newRow("Finish 626") << int(QMessageBox::NoRole) << false;
}

void tst_treatment_save::onlineWithNothingToPost()
{
    QFETCH(int, role);
    QFETCH(bool, closes);
    qApp->setProperty("isonline", 1);
    RecordingNetworkManager net;
    Opened o;
    open(o, treatmentParams(), &net);
    clearBurnFiles(o);
    QVERIFY(!writeBurnFile(o, 1, 200, 0).isEmpty());
    o.window->show();
    QSignalSpy reload(o.window.data(), &ImageViewerWindow::reloadUserPage);
    QSignalSpy closed(o.window.data(), &ImageViewerWindow::notifyClosed);
    MessageBoxAnswerer answerer;
    dbclass db;
    if (role < 0) {
        o.window->on_SaveButton_clicked();
    } else {
        answerer.answerWithRole(QMessageBox::ButtonRole(role));
        o.window->on_FinishButton_clicked();
        QCOMPARE(answerer.texts.value(0), db.getdisplaylabelbyid(624));
        answerer.texts.removeFirst();
    }
    QCOMPARE(net.requests.size(), 0);
    QCOMPARE(burnfiles::burnFilesIn(burnFolder(o)), QStringList());
    QCOMPARE(answerer.texts, closes ? QStringList{db.getdisplaylabelbyid(634)} : QStringList());
    QCOMPARE(o.window->isVisible(), !closes);
    QCOMPARE(closed.count() >= 1, closes);
    QCOMPARE(reload.count(), closes ? 1 : 0);
    if (!closes) {
        // The trainee goes on: Finish and Apply Laser still answer.
        QVERIFY(widget<QPushButton>(o.window, "FinishButton")->isEnabled());
        QVERIFY(widget<QCheckBox>(o.window, "ApplyBurn")->isEnabled());
    }
}

// Without a network manager every post says so and leaves the window as it
// was: no crash, nothing locked, nothing removed.
void tst_treatment_save::postsWithoutNetworkManager_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("Save") << "save";
    QTest::newRow("Finish") << "finish";
    QTest::newRow("Delete") << "delete";
    QTest::newRow("exam template") << "exam";
    QTest::newRow("completed") << "completed";
    QTest::newRow("not completed") << "notcompleted";
    QTest::newRow("calibration") << "calibration";
}

void tst_treatment_save::postsWithoutNetworkManager()
{
    QFETCH(QString, action);
    Opened o;
    open(o, treatmentParams());
    // A window opened online (no request can go out without a manager).
    o.window->openOnlineImage(treatmentParams());
    clearBurnFiles(o);
    const QString file = writeBurnFile(o, 1, 200, 1);
    auto *laser = widget<QToolButton>(o.window, "LaserButton");
    laser->setChecked(true);
    o.view->setInteractionMode(8);
    o.window->show();
    MessageBoxAnswerer answerer;
    if (action == QLatin1String("finish"))
        answerer.answerWithRole(QMessageBox::YesRole);
    if (action == QLatin1String("save"))
        o.window->on_SaveButton_clicked();
    else if (action == QLatin1String("finish"))
        o.window->on_FinishButton_clicked();
    else if (action == QLatin1String("delete"))
        o.window->on_deleteButton_clicked();
    else if (action == QLatin1String("exam"))
        o.window->on_selectExam_clicked();
    else if (action == QLatin1String("completed"))
        o.window->on_markascompleted_clicked(true);
    else if (action == QLatin1String("notcompleted"))
        o.window->on_markasnotcompleted_clicked();
    else
        o.window->on_saveConfigurations_clicked();
    QVERIFY(!answerer.texts.isEmpty());
    QVERIFY2(answerer.texts.last().contains(QLatin1String(noConnection)), qPrintable(answerer.texts.last()));
    QCOMPARE(answerer.count(), action == QLatin1String("finish") ? 2 : 1);
    QVERIFY(o.window->isVisible());
    QVERIFY(laser->isChecked());
    QCOMPARE(o.view->interactionmode, 8);
    QVERIFY(QFileInfo::exists(file));
}

// The ids naming the posting folder come from the server online: anything
// but plain numbers, or a folder leading out of the working folder, is
// refused before a file is touched.
void tst_treatment_save::postingFolderMustBePlain_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("user id climbing up") << "userid";
    QTest::newRow("annotation id with letters") << "annotation";
    QTest::newRow("annotation folder linked outside") << "link";
}

void tst_treatment_save::postingFolderMustBePlain()
{
    QFETCH(QString, fault);
    qApp->setProperty("isonline", 1);
    RecordingNetworkManager net;
    Opened o;
    open(o, treatmentParams(), &net);
    const QString ann = o.view->annotationid;
    QTemporaryDir outside;
    // A burn file without burns: the pruning would delete it if it ran there.
    const QString bait = outside.path() + "/" + burnfiles::burnFileName(QLatin1String(testUserId), ann, o.view->actionid, 1);
    {
        QFile f(bait);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("annotationid|1\nannotations|");
    }
    if (fault == QLatin1String("userid")) {
        o.view->userid = QStringLiteral("../../") + QFileInfo(outside.path()).fileName();
    } else if (fault == QLatin1String("annotation")) {
        o.view->annotationid = ann + QStringLiteral("x");
    } else {
        QDir(annotationFolder(ann)).removeRecursively();
        QVERIFY(QFile::link(outside.path(), annotationFolder(ann)));
    }
    MessageBoxAnswerer answerer;
    o.window->on_SaveButton_clicked();
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().contains(QLatin1String("Nothing has been sent")), qPrintable(answerer.texts.first()));
    QCOMPARE(net.requests.size(), 0);
    QVERIFY(QFileInfo::exists(bait));
    QVERIFY(!QFileInfo::exists(outside.path() + "/historic"));
}

// Delete, exam template and the completed flags online: their page, fields
// and kind; a refused confirmation sends nothing.
void tst_treatment_save::annotationPosts_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("body"); // "@" stands for the action id
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::newRow("delete, Yes") << "delete" << int(QMessageBox::Yes) << "i_image/deleteAction.asp" << "actionid=@" << 7
                                 << "Delete Action";
    QTest::newRow("delete, Cancel") << "delete" << int(QMessageBox::Cancel) << "" << "" << 0 << "Delete Action";
    QTest::newRow("exam template") << "exam" << int(QMessageBox::Ok) << "i_image/setExamBase.asp"
                                   << "actionid=@&setaction=1" << 8 << "Load Examination Settings";
    QTest::newRow("completed checked") << "completed" << int(QMessageBox::Ok) << "i_image/setCompletedV2.asp"
                                       << "actionid=@&completed=1" << 8 << "";
    QTest::newRow("completed unchecked") << "uncompleted" << int(QMessageBox::Ok) << "i_image/setCompletedV2.asp"
                                         << "actionid=@&completed=0" << 8 << "";
    QTest::newRow("not completed while checked") << "notcompleted" << int(QMessageBox::Ok)
                                                 << "i_image/setCompletedV2.asp" << "actionid=@&completed=0" << 8 << "";
}

void tst_treatment_save::annotationPosts()
{
    QFETCH(QString, action);
    QFETCH(int, answer);
    QFETCH(QString, page);
    QFETCH(QString, body);
    QFETCH(int, kind);
    QFETCH(QString, title);
    qApp->setProperty("isonline", 1);
    RecordingNetworkManager net;
    Opened o;
    open(o, treatmentParams(), &net);
    auto *completed = widget<QAbstractButton>(o.window, "markascompleted");
    completed->setChecked(true);
    MessageBoxAnswerer answerer{QMessageBox::StandardButton(answer)};
    if (action == QLatin1String("delete"))
        o.window->on_deleteButton_clicked();
    else if (action == QLatin1String("exam"))
        o.window->on_selectExam_clicked();
    else if (action == QLatin1String("completed"))
        o.window->on_markascompleted_clicked(true);
    else if (action == QLatin1String("uncompleted"))
        o.window->on_markascompleted_clicked(false);
    else
        o.window->on_markasnotcompleted_clicked();
    QCOMPARE(answerer.titles, title.isEmpty() ? QStringList() : QStringList{title});
    if (page.isEmpty()) {
        QCOMPARE(net.requests.size(), 0);
        return;
    }
    QCOMPARE(net.requests.size(), 1);
    const RecordingNetworkManager::Request &r = net.requests.first();
    QCOMPARE(r.url, QUrl(qApp->property("maproot").toString() + page));
    QCOMPARE(QString::fromUtf8(r.body), QString(body).replace(QLatin1Char('@'), o.view->actionid));
    QCOMPARE(r.kind.toInt(), kind);
    QCOMPARE(r.rawHeader("Content-Length"), QByteArray::number(r.body.size()));
    // Neither flag changes the button.
    QVERIFY(completed->isChecked());
}

// Choosing a machine: its id, the default power range, in calibration mode
// the baseline 110 and power 150 in steps of 1, the calibration in the
// groups, the power limits, and a new burn file.
void tst_treatment_save::machineDefaults_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("powerBefore");
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("step");
    QTest::newRow("calibration mode 7") << "7" << 300 << 150 << 1;
    QTest::newRow("treatment mode 4") << "4" << 300 << 300 << 5;
    QTest::newRow("treatment mode 4, above the limit") << "4" << 1200 << 1000 << 5;
}

void tst_treatment_save::machineDefaults()
{
    QFETCH(QString, mode);
    QFETCH(int, powerBefore);
    QFETCH(int, power);
    QFETCH(int, step);
    Opened o;
    open(o, mode == QLatin1String("7") ? paramlist(2, 3, QStringLiteral("P"), 0, mode) : treatmentParams(mode));
    VexGraphicView *view = o.view;
    QCOMPARE(view->viewmode, mode.toInt());
    auto *machines = widget<QComboBox>(o.window, "selectMachine");
    auto *spin = widget<QSpinBox>(o.window, "SelectPower");
    auto *suffix = widget<QLabel>(o.window, "PowerSuffix");
    suffix->setText(QStringLiteral("mW"));
    spin->setValue(powerBefore);
    {
        const QSignalBlocker quiet(machines);
        machines->clear();
        machines->addItems({QStringLiteral("Machine"), QStringLiteral("First"), QStringLiteral("Second")});
    }
    const double baselineBefore = view->machinebaseline;
    const int fileBefore = view->burnfilecount;
    QSignalSpy newFile(o.window.data(), &ImageViewerWindow::setNewBurnFile);
    machines->setCurrentIndex(2);

    QCOMPARE(view->machine, 2);
    QCOMPARE(view->defaultrangestart, 100.0);
    QCOMPARE(view->defaultrangemid, 100.0);
    QCOMPARE(view->defaultrangeend, 200.0);
    QCOMPARE(spin->value(), power);
    QCOMPARE(spin->singleStep(), step);
    QCOMPARE(spin->minimum(), 40);
    QCOMPARE(spin->maximum(), 1000);
    QCOMPARE(suffix->text(), mode == QLatin1String("7") ? QString() : QStringLiteral("mW"));
    QCOMPARE(view->machinebaseline, mode == QLatin1String("7") ? 110.0 : baselineBefore);
    QCOMPARE(widget<QLabel>(o.window, "machinebaselinelabel")->text(), QString::number(view->machinebaseline));
    QCOMPARE(widget<QLineEdit>(o.window, "burnrangeStart")->text(), QString::number(view->laserrangestart));
    QCOMPARE(widget<QLineEdit>(o.window, "burnrangeMid")->text(), QString::number(view->laserrangemid));
    QCOMPARE(widget<QLineEdit>(o.window, "burnrangeEnd")->text(), QString::number(view->laserrangeend));
    QCOMPARE(widget<QSpinBox>(o.window, "laserstartrangevalue")->value(), int(view->laserstartrangevalue));
    QCOMPARE(widget<QSpinBox>(o.window, "lasermidrangevalue")->value(), int(view->lasermidrangevalue));
    QCOMPARE(widget<QSpinBox>(o.window, "laserendrangevalue")->value(), int(view->laserendrangevalue));
    QCOMPARE(widget<QLineEdit>(o.window, "exposureRangeStart")->text(), QString::number(view->exposurerangestart));
    QCOMPARE(widget<QLineEdit>(o.window, "exposureRangeMid")->text(), QString::number(view->exposurerangemid));
    QCOMPARE(widget<QLineEdit>(o.window, "exposureRangeEnd")->text(), QString::number(view->exposurerangeend));
    // The next burn goes into a new file (a power change on the way may
    // have started one already).
    QVERIFY(!newFile.isEmpty());
    QVERIFY(view->burnfilecount > fileBefore);
    QCOMPARE(newFile.last().at(1).toBool(), false);
    QCOMPARE(view->burnfilecount, newFile.last().at(0).toInt() + 1);

    // The placeholder entry passes machine 0.
    machines->setCurrentIndex(0);
    QCOMPARE(view->machine, 0);
}

// The start level may not lie below the machine baseline.
void tst_treatment_save::startLevelAgainstBaseline_data()
{
    QTest::addColumn<double>("power");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<QString>("start");
    QTest::newRow("95 below 110") << 95.0 << true << "110";
    QTest::newRow("110 equal") << 110.0 << false << "110";
    QTest::newRow("130 above") << 130.0 << false << "130";
}

void tst_treatment_save::startLevelAgainstBaseline()
{
    QFETCH(double, power);
    QFETCH(bool, warned);
    QFETCH(QString, start);
    Opened o;
    open(o, paramlist(2, 3, QStringLiteral("P"), 0, QStringLiteral("7")));
    o.window->setMachineDefaults(1);
    QCOMPARE(o.view->machinebaseline, 110.0);
    o.view->power = power;
    MessageBoxAnswerer answerer;
    o.window->on_setRangeStart_clicked();
    QCOMPARE(widget<QLineEdit>(o.window, "burnrangeStart")->text(), start);
    QCOMPARE(answerer.count(), warned ? 1 : 0);
    if (warned) {
        QCOMPARE(answerer.titles.first(), QStringLiteral("Machine Baseline Power compromised"));
        QCOMPARE(answerer.texts.first(), QStringLiteral("The start of the power range for this image cannot be "
                                                        "lower than the machine baseline power."));
    }
}

// Mid, top and baseline record the view's power; the exposure buttons the
// power spin box.
void tst_treatment_save::levelButtonsRecordThePower()
{
    Opened o;
    open(o, paramlist(2, 3, QStringLiteral("P"), 0, QStringLiteral("7")));
    o.view->power = 95;
    const double baseline = o.view->machinebaseline;
    o.window->on_setRangeMid_clicked();
    o.window->on_setRangeEnd_clicked();
    o.window->on_machinebaselinebutton_clicked(false);
    QCOMPARE(widget<QLineEdit>(o.window, "burnrangeMid")->text(), QStringLiteral("95"));
    QCOMPARE(widget<QLineEdit>(o.window, "burnrangeEnd")->text(), QStringLiteral("95"));
    QCOMPARE(widget<QLabel>(o.window, "machinebaselinelabel")->text(), QStringLiteral("95"));
    QCOMPARE(o.view->machinebaseline, baseline);
    widget<QSpinBox>(o.window, "SelectPower")->setValue(150);
    o.view->power = 95;
    o.window->on_setExposureStart_clicked(false);
    o.window->on_setExposureStart_clicked();
    o.window->on_setExposureMid_clicked(false);
    o.window->on_setExposureEnd_clicked(false);
    for (const char *name : {"exposureRangeStart", "exposureRangeMid", "exposureRangeEnd"})
        QCOMPARE(widget<QLineEdit>(o.window, name)->text(), QStringLiteral("150"));
}

// The three calibration saves: order checks, page, kind 9 and the fields in
// order, the end value before the mid value, the markers last.
void tst_treatment_save::calibrationSaves_data()
{
    QTest::addColumn<QString>("save");
    QTest::addColumn<QList<int>>("levels");
    QTest::addColumn<QStringList>("exposures");
    QTest::addColumn<QString>("page"); // empty: refused
    QTest::addColumn<QString>("refusal");
    const QString outOfOrder = QStringLiteral("You should check the ranges you have selected - they appear to be out of order");
    QTest::newRow("power guides equal") << "power" << QList<int>{200, 200, 200} << QStringList{"10", "20", "30"}
                                        << "i_image/updatePowerConfigurationsV2.asp" << "";
    QTest::newRow("power guides out of order") << "power" << QList<int>{300, 200, 400} << QStringList{"10", "20", "30"}
                                               << "" << outOfOrder + ".";
    QTest::newRow("exposures empty") << "exposure" << QList<int>{300, 200, 400} << QStringList{"", "", ""}
                                     << "i_image/updateExposureConfigurationsV2.asp" << "";
    QTest::newRow("exposures out of order") << "exposure" << QList<int>{100, 200, 300} << QStringList{"30", "10", "100"}
                                            << "" << outOfOrder;
    QTest::newRow("everything, no check") << "all" << QList<int>{300, 200, 400} << QStringList{"30", "10", "100"}
                                          << "i_image/updateConfigurationsV2.asp" << "";
}

void tst_treatment_save::calibrationSaves()
{
    QFETCH(QString, save);
    QFETCH(QList<int>, levels);
    QFETCH(QStringList, exposures);
    QFETCH(QString, page);
    QFETCH(QString, refusal);
    RecordingNetworkManager net;
    Opened o;
    open(o, paramlist(2, 3, QStringLiteral("P"), 0, QStringLiteral("7")), &net);
    VexGraphicView *view = o.view;
    view->removeFoveaDiscGrid();
    view->addMarkup(QStringLiteral("fovea"), 300, 200, 0);
    view->addMarkup(QStringLiteral("disc"), 520, 210, 90);
    widget<QLineEdit>(o.window, "burnrangeStart")->setText(QStringLiteral("120"));
    widget<QLineEdit>(o.window, "burnrangeMid")->setText(QStringLiteral("180"));
    widget<QLineEdit>(o.window, "burnrangeEnd")->setText(QStringLiteral("240"));
    widget<QSpinBox>(o.window, "laserstartrangevalue")->setValue(levels[0]);
    widget<QSpinBox>(o.window, "lasermidrangevalue")->setValue(levels[1]);
    widget<QSpinBox>(o.window, "laserendrangevalue")->setValue(levels[2]);
    widget<QLineEdit>(o.window, "exposureRangeStart")->setText(exposures[0]);
    widget<QLineEdit>(o.window, "exposureRangeMid")->setText(exposures[1]);
    widget<QLineEdit>(o.window, "exposureRangeEnd")->setText(exposures[2]);
    widget<QLabel>(o.window, "machinebaselinelabel")->setText(QStringLiteral("110"));
    view->calibrationlength = 412.5;
    MessageBoxAnswerer answerer;
    if (save == QLatin1String("power"))
        o.window->on_savePower_clicked(false);
    else if (save == QLatin1String("exposure"))
        o.window->on_saveExposure_clicked(false);
    else
        o.window->on_saveConfigurations_clicked();

    if (page.isEmpty()) {
        QCOMPARE(answerer.texts, QStringList{refusal});
        QCOMPARE(answerer.titles, QStringList{QString()});
        QCOMPARE(net.requests.size(), 0);
        return;
    }
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(net.requests.size(), 1);
    const RecordingNetworkManager::Request &r = net.requests.first();
    QCOMPARE(r.url, QUrl(qApp->property("maproot").toString() + page));
    QCOMPARE(r.kind.toInt(), 9);
    QCOMPARE(r.rawHeader("Content-Length"), QByteArray::number(r.body.size()));
    const QList<QGraphicsItem *> fovea = itemsTagged(*view, QStringLiteral("fovea"));
    const QList<QGraphicsItem *> disc = itemsTagged(*view, QStringLiteral("disc"));
    QCOMPARE(fovea.size(), 1);
    QCOMPARE(disc.size(), 1);
    QStringList expected;
    const QStringList values = {"120", "180", "240", QString::number(levels[0]), QString::number(levels[2]),
                                QString::number(levels[1]), exposures[0], exposures[1], exposures[2], "110",
                                view->imageid, "412.5",
                                QString::number(fovea[0]->pos().x()), QString::number(fovea[0]->pos().y()),
                                QString::number(fovea[0]->boundingRect().width()),
                                QString::number(disc[0]->pos().x()), QString::number(disc[0]->pos().y()),
                                QString::number(disc[0]->boundingRect().width())};
    const QStringList names = calibrationFields + QStringList{"foveax", "foveay", "foveadiameter", "discx", "discy",
                                                              "discdiameter"};
    for (int i = 0; i < names.size(); ++i)
        expected << names[i] + "=" + values[i];
    QCOMPARE(QString::fromUtf8(r.body), expected.join(QLatin1Char('&')));
}

// The exposure guide buttons and their read-outs show their whole text,
// the read-outs up to the four digits of the top power level.
void tst_treatment_save::calibrationCaptionsFit()
{
    Opened o;
    open(o, paramlist(2, 3, QStringLiteral("P"), 0, QStringLiteral("7")));
    o.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(o.window.data(), patienceMs()));
    for (const char *name : {"setExposureStart", "setExposureMid", "setExposureEnd"}) {
        auto *button = widget<QPushButton>(o.window, name);
        QVERIFY2(button->isVisible(), name);
        // 2 px padding and a 1 px border on each side, as their style sets them.
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + 6 <= button->width(), name);
    }
    for (const char *name : {"exposureRangeStart", "exposureRangeMid", "exposureRangeEnd"}) {
        auto *readout = widget<QLineEdit>(o.window, name);
        readout->setText(QStringLiteral("1500"));
        QVERIFY2(readout->fontMetrics().horizontalAdvance(readout->text()) + 4 <= readout->width(), name);
    }
}

// Closing with unsaved burns and Save chosen: when the save fails (here a
// damaged burn file it refuses) the window stays open with its burns, and
// close() tells the closer so; only "Close without saving" then lets it go.
void tst_treatment_save::closingAfterAFailedSaveKeepsTheWindow()
{
    qApp->setProperty("isonline", 0);
    Opened o;
    open(o, treatmentParams());
    o.window->show();
    const QString ann = o.view->annotationid;
    for (const QString &f : burnfiles::burnFilesIn(burnFolder(o)))
        QVERIFY(QFile::remove(f));
    const QString good = writeBurnFile(o, 1, 201, 2);
    const QString damaged = writeBurnFile(o, 2, 202, 1);
    QVERIFY(!good.isEmpty() && !damaged.isEmpty());
    {
        QFile f(damaged);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        bytes.replace("power|202", "power|lots");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.write(bytes) == bytes.size());
    }
    const int rowsBefore = queryMain("select count(*) from actions").toInt();

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole);
    QVERIFY(!o.window->close());
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.titles.first(), QStringLiteral("Unsaved burns"));
    QCOMPARE(answerer.texts.first(),
             QStringLiteral("This treatment has 27 burns that are not saved. Save them before closing?"));
    QVERIFY2(answerer.texts.last().contains(QFileInfo(damaged).fileName()), qPrintable(answerer.texts.last()));
    QVERIFY(o.window && o.window->isVisible());
    // The whole file went in; the damaged one is kept and still counts.
    QCOMPARE(queryMain("select count(*) from actions").toInt(), rowsBefore + 1);
    QCOMPARE(burnfiles::burnFilesIn(burnFolder(o)), QStringList{damaged});

    answerer.answerWithRole(QMessageBox::DestructiveRole);
    QVERIFY(o.window->close());
    QCOMPARE(answerer.count(), 3);
    QCOMPARE(answerer.texts.last(),
             QStringLiteral("This treatment has 9 burns that are not saved. Save them before closing?"));
    QVERIFY(!o.window->isVisible());
}

// Online, Save in the closing question posts the burn files and keeps the
// window until the reply closes it; asked again meanwhile it offers to
// wait for the answer or to close and keep the burns, and never posts twice.
void tst_treatment_save::closingOnlineSavesThenWaitsForTheReply()
{
    qApp->setProperty("isonline", 1);
    RecordingNetworkManager net;
    Opened o;
    open(o, treatmentParams(), &net);
    o.window->show();
    const QString ann = o.view->annotationid;
    for (const QString &f : burnfiles::burnFilesIn(burnFolder(o)))
        QVERIFY(QFile::remove(f));
    QVERIFY(!writeBurnFile(o, 1, 201, 1).isEmpty());
    QVERIFY(!writeBurnFile(o, 2, 202, 2).isEmpty());
    QSignalSpy closed(o.window.data(), &ImageViewerWindow::notifyClosed);

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole);
    QVERIFY(!o.window->close());
    QCOMPARE(answerer.texts,
             QStringList{QStringLiteral("This treatment has 27 burns that are not saved. Save them before closing?")});
    QCOMPARE(net.requests.size(), 1); // the closing post waits for the first
    QVERIFY(o.window->isVisible());
    QVERIFY(!widget<QPushButton>(o.window, "SaveButton")->isEnabled());
    QCOMPARE(closed.count(), 0);

    answerer.answerWithRole(QMessageBox::RejectRole);
    QVERIFY(!o.window->close());
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.titles.last(), QStringLiteral("Burns being sent"));
    QCOMPARE(answerer.texts.last(), QStringLiteral("27 burns of this treatment are being sent to the server, which "
                                                   "has not answered yet. Wait for its answer, or close now and keep "
                                                   "them on this computer? When you next open this image, those the "
                                                   "server did not store are offered again."));
    QCOMPARE(net.requests.size(), 1);

    QCOMPARE(net.answer(12), 1);
    QCOMPARE(net.requests.size(), 2);
    QCOMPARE(net.requests.last().kind.toInt(), 8);
    answerer.answerWithRole(QMessageBox::AcceptRole);
    QCOMPARE(net.answer(8), 1);
    QCOMPARE(answerer.texts.last(), QStringLiteral("Successfully saved"));
    QCOMPARE(answerer.count(), 3);
    QVERIFY(!o.window->isVisible());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(burnfiles::burnFilesIn(burnFolder(o)), QStringList());
}

// The question counts what a Save would store: spots and drawings.
void tst_treatment_save::closingCountsBurnsAndDrawings()
{
    qApp->setProperty("isonline", 0);
    Opened o;
    open(o, treatmentParams());
    QDir(annotationFolder(o.view->annotationid)).removeRecursively();
    fire(o, 1);
    o.window->on_PenButton_clicked();
    QCOMPARE(o.view->interactionmode, 5);
    const QPoint start = o.view->mapFromScene(QPointF(o.view->imagewidth * 0.5, o.view->imageheight * 0.3));
    pointerMove(o.view->viewport(), start);
    QTest::mousePress(o.view->viewport(), Qt::LeftButton, Qt::NoModifier, start);
    for (const QPoint step : {QPoint(30, 0), QPoint(30, 30), QPoint(0, 30)})
        pointerMove(o.view->viewport(), start + step, Qt::LeftButton);
    QTest::mouseRelease(o.view->viewport(), Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 30));

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::RejectRole);
    QVERIFY(!o.window->close());
    QCOMPARE(answerer.texts, QStringList{QStringLiteral(
                                 "This treatment has 1 burn and 1 drawing that are not saved. Save them before closing?")});
    QVERIFY(o.window->isVisible());
}

int runTestObject(QObject *test, int argc, char **argv);

int runSaveAndFinishTests(int argc, char **argv)
{
    tst_treatment_save tests;
    return runTestObject(&tests, argc, argv);
}

#include "tst_treatment_save.moc"

// The deployment file may say isonline=1 (as the recipe for Upload Data and
// Get Updates writes it): a window the plan page opened from the
// installation still saves into it, by Finish's "continue later" and by Save.
void tst_treatment_save::planPageWindowSavesIntoTheInstallation_data()
{
    QTest::addColumn<bool>("finish");
    QTest::newRow("Finish, continue later") << true;
    QTest::newRow("Save") << false;
}

void tst_treatment_save::planPageWindowSavesIntoTheInstallation()
{
    QFETCH(bool, finish);
    qApp->setProperty("isonline", 1);
    Opened o;
    o.window = new ImageViewerWindow;
    o.window->setAttribute(Qt::WA_DeleteOnClose);
    o.window->resize(1400, 900);
    openAsPlanPage(*o.window, treatmentParams());
    o.view = viewOf(o.window);
    const int next = queryMain("select max(actionid) + 1 from actions").toInt();
    fire(o, 3);

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::NoRole);
    if (finish)
        o.window->on_FinishButton_clicked();
    else
        o.window->on_SaveButton_clicked();
    qApp->setProperty("isonline", 0);

    dbclass db;
    QVERIFY2(!answerer.texts.join(' ').contains(QLatin1String(noConnection)), qPrintable(answerer.texts.join(' ')));
    QCOMPARE(answerer.texts.last(), db.getdisplaylabelbyid(634));
    QCOMPARE(lasersOfAction(next), 3);
    QCOMPARE(queryMain("select status from treatments where treatmentid=1").toInt(), 0);
    QVERIFY(!o.window || !o.window->isVisible());
}

// Two windows at once, on another image or the same one: opening the second
// takes nothing of the first's burns, and each Save stores its own.
void tst_treatment_save::openingsNeverShareBurnFiles_data()
{
    QTest::addColumn<int>("imagenumber");
    QTest::newRow("another image") << 3;
    QTest::newRow("the same image") << 4;
}

void tst_treatment_save::openingsNeverShareBurnFiles()
{
    QFETCH(int, imagenumber);
    Opened first;
    open(first, treatmentParams());
    fire(first, 3);
    const QStringList firstFiles = burnfiles::burnFilesIn(burnFolder(first));
    QVERIFY(!firstFiles.isEmpty());

    MessageBoxAnswerer answerer;
    Opened second;
    open(second, paramlist(3, imagenumber, QStringLiteral("T"), 1));
    QCOMPARE(answerer.count(), 0); // the first window's burns are not leftovers
    QVERIFY(burnFolder(second) != burnFolder(first));
    for (const QString &f : firstFiles)
        QVERIFY2(QFile::exists(f), qPrintable(f));
    fire(second, 2);

    dbclass db;
    int next = queryMain("select max(actionid) + 1 from actions").toInt();
    first.window->on_SaveButton_clicked();
    QCOMPARE(answerer.texts, QStringList{db.getdisplaylabelbyid(634)});
    QCOMPARE(lasersOfAction(next), 3);
    QVERIFY(!burnfiles::burnFilesIn(burnFolder(second)).isEmpty());

    next = queryMain("select max(actionid) + 1 from actions").toInt();
    second.window->on_SaveButton_clicked();
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.texts.last(), db.getdisplaylabelbyid(634));
    QCOMPARE(lasersOfAction(next), 2);
}

// Burn files that vanished after their burns were written: Save says so and
// stores nothing instead of reporting the work saved.
void tst_treatment_save::vanishedBurnFilesAreNotReportedSaved()
{
    Opened o;
    open(o, treatmentParams());
    fire(o, 3);
    const int rowsBefore = queryMain("select count(*) from actions").toInt();
    for (const QString &f : burnfiles::burnFilesIn(burnFolder(o)))
        QVERIFY(QFile::remove(f));

    MessageBoxAnswerer answerer;
    o.window->on_SaveButton_clicked();
    dbclass db;
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().contains(QLatin1String("vanished")), qPrintable(answerer.texts.first()));
    QVERIFY(!answerer.texts.contains(db.getdisplaylabelbyid(634)));
    QCOMPARE(queryMain("select count(*) from actions").toInt(), rowsBefore);
    QVERIFY(o.window && o.window->isVisible());
}

// An opening that ended without saving (the program killed during Save, a
// window gone without its Save) leaves its burns; the next opening of the
// image asks: store them as Save would, discard them, or decide later.
void tst_treatment_save::leftoverBurnsAreOffered_data()
{
    QTest::addColumn<QString>("left");   // how the burns were left behind
    QTest::addColumn<int>("answer");     // the button role chosen
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("kept");
    QTest::newRow("window gone, store") << "gone" << int(QMessageBox::AcceptRole) << true << false;
    QTest::newRow("window gone, discard") << "gone" << int(QMessageBox::DestructiveRole) << false << false;
    QTest::newRow("window gone, decide later") << "gone" << int(QMessageBox::RejectRole) << false << true;
    QTest::newRow("killed, lock of a dead process, store") << "killed" << int(QMessageBox::AcceptRole) << true << false;
    QTest::newRow("power lost, lock naming no holder, store") << "power lost" << int(QMessageBox::AcceptRole) << true
                                                              << false;
    QTest::newRow("older layout, store") << "annotation folder" << int(QMessageBox::AcceptRole) << true << false;
    // Nothing makes a lock of these: they name no holder.
    QTest::newRow("lock a folder, store") << "lock folder" << int(QMessageBox::AcceptRole) << true << false;
    QTest::newRow("lock a link to nothing, store") << "lock link" << int(QMessageBox::AcceptRole) << true << false;
}

void tst_treatment_save::leftoverBurnsAreOffered()
{
    QFETCH(QString, left);
    QFETCH(int, answer);
    QFETCH(bool, stored);
    QFETCH(bool, kept);
    QStringList files;
    QString ann;
    {
        Opened o;
        open(o, treatmentParams());
        ann = o.view->annotationid;
        if (left == QLatin1String("annotation folder")) {
            clearBurnFiles(o);
            // Written where burn files lay before each opening had a folder.
            const burnfiles::WorkingFolder folder(qApp->property("userFilePath").toString());
            const QString name = burnfiles::burnFileName(QLatin1String(testUserId), ann, o.view->actionid, 2);
            burnfiles::Header h;
            h.spotpattern = 1;
            h.burnspottally = 1;
            QVERIFY(burnfiles::startBurnFile(folder, QLatin1String(testUserId), ann, name, h));
            QVERIFY(burnfiles::appendToBurnFile(folder, QLatin1String(testUserId), ann, name, singleSpotShots(5)));
            files << annotationFolder(ann) + QLatin1Char('/') + name;
        } else {
            fire(o, 5);
            // The opening's first file, started but never fired into, is of no account.
            for (const QString &f : burnfiles::burnFilesIn(burnFolder(o)))
                if (burnfiles::readBurnFile(f).keep())
                    files << f;
        }
        QVERIFY(!files.isEmpty());
        const QString folder = burnFolder(o);
        o.window->setAttribute(Qt::WA_DeleteOnClose, false);
        delete o.window.data(); // no Save, no closing question: as if killed
        if (left == QLatin1String("killed")) {
            // The lock a killed program leaves: its process is gone.
            QProcess gone;
            gone.start(QStringLiteral("true"), QStringList());
            QVERIFY(gone.waitForStarted(patienceMs()));
            const qint64 pid = gone.processId();
            QVERIFY(gone.waitForFinished(patienceMs()));
            QFile lock(burnfiles::openingLockFile(folder));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(QByteArray::number(pid) + "\nkesta\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        } else if (left == QLatin1String("power lost")) {
            // The lock file was made, but its holder never written.
            QFile lock(burnfiles::openingLockFile(folder));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
        } else if (left == QLatin1String("lock folder")) {
            QVERIFY(QDir().mkdir(burnfiles::openingLockFile(folder)));
            QVERIFY(dateEntry(burnfiles::openingLockFile(folder), -120));
        } else if (left == QLatin1String("lock link")) {
            QVERIFY(QFile::link(folder + QStringLiteral("/nowhere"), burnfiles::openingLockFile(folder)));
            QVERIFY(dateEntry(burnfiles::openingLockFile(folder), -120));
        }
    }
    for (const QString &f : files)
        QVERIFY2(QFile::exists(f), qPrintable(f));
    const int rowsBefore = queryMain("select count(*) from actions").toInt();
    const int next = queryMain("select max(actionid) + 1 from actions").toInt();

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::ButtonRole(answer));
    Opened again;
    open(again, treatmentParams());
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().contains(QLatin1String("(5 burns)")), qPrintable(answerer.texts.first()));
    QVERIFY(answerer.parents.first() && again.window->isAncestorOf(answerer.parents.first()));

    QCOMPARE(lasersOfAction(next), stored ? 5 : 0);
    QCOMPARE(queryMain("select count(*) from actions").toInt(), rowsBefore + (stored ? 1 : 0));
    if (stored)
        QCOMPARE(queryMain(QStringLiteral("select actiontype from actions where actionid=%1").arg(next)).toInt(), 5);
    for (const QString &f : files)
        QCOMPARE(QFile::exists(f), kept);
    // This opening's own files are not among them.
    QVERIFY(!burnfiles::burnFilesIn(burnFolder(again)).isEmpty());
    QVERIFY(!files.contains(burnfiles::burnFilesIn(burnFolder(again)).first()));
}

// A lock file that names no holder, as a power loss can leave it: stale once
// it is over a minute old, or older than the machine's last start, so the
// folder's burns are offered; a lock being written now, or one naming another
// host, keeps its folder. A clock set back leaves a lock dated in the future:
// it is not fresh for ever, and yet a holder that lives keeps it.
void tst_treatment_save::holderlessLocks_data()
{
    QTest::addColumn<QByteArray>("lock"); // "folder", "link": such an entry in its place
    QTest::addColumn<int>("age");         // seconds; negative: dated ahead of the clock
    QTest::addColumn<int>("started");     // seconds since the machine started; 0 the system's, -1 not known
    QTest::addColumn<bool>("held");       // a living holder keeps the native lock on it
    QTest::addColumn<bool>("taken");
    QTest::newRow("empty, two minutes old") << QByteArray() << 120 << 0 << false << true;
    QTest::newRow("empty, just made") << QByteArray() << 0 << 0 << false << false;
    QTest::newRow("no number, two minutes old") << QByteArray("kesta\n") << 120 << 0 << false << true;
    QTest::newRow("another host, an hour old") << QByteArray("4242\nkesta\nward-pc.example\n") << 3600 << 0 << false
                                               << false;
    QTest::newRow("no lock") << QByteArray("none") << 0 << 0 << false << true;
    QTest::newRow("empty, 30 s old, written before the machine started") << QByteArray() << 30 << 10 << false << true;
    QTest::newRow("empty, 30 s old, machine started before") << QByteArray() << 30 << 3600 << false << false;
    QTest::newRow("empty, 30 s old, start not known") << QByteArray() << 30 << -1 << false << false;
    QTest::newRow("empty, an hour ahead") << QByteArray() << -3600 << 0 << false << true;
    QTest::newRow("empty, an hour ahead, its holder alive") << QByteArray() << -3600 << 0 << true << false;
    QTest::newRow("empty, 30 s ahead") << QByteArray() << -30 << 0 << false << false;
    QTest::newRow("empty, an hour old, its holder alive") << QByteArray() << 3600 << 0 << true << false;
    QTest::newRow("a living holder, an hour ahead") << livingHolderLock() << -3600 << 0 << false << false;
    QTest::newRow("a dead holder, an hour ahead") << deadHolderLock() << -3600 << 0 << false << true;
    QTest::newRow("a folder, two minutes old") << QByteArray("folder") << 120 << 0 << false << true;
    QTest::newRow("a folder, just made") << QByteArray("folder") << 0 << 0 << false << false;
    QTest::newRow("a link to nothing, two minutes old") << QByteArray("link") << 120 << 0 << false << true;
    QTest::newRow("a link to nothing, written before the machine started") << QByteArray("link") << 30 << 10 << false
                                                                           << true;
}

void tst_treatment_save::holderlessLocks()
{
    QFETCH(QByteArray, lock);
    QFETCH(int, age);
    QFETCH(int, started);
    QFETCH(bool, held);
    QFETCH(bool, taken);
    if (started != 0)
        burnfiles::overrideMachineStart(started < 0 ? QDateTime()
                                                    : QDateTime::currentDateTimeUtc().addSecs(-started));
    const auto systemStart = qScopeGuard([] { burnfiles::resetMachineStart(); });
    const burnfiles::WorkingFolder working(qApp->property("userFilePath").toString());
    const QString user = QLatin1String(testUserId);
    const QString ann = QStringLiteral("77");
    const QString folder = working.annotationFolder(user, ann) + QStringLiteral("/opening_3");
    QVERIFY(QDir().mkpath(folder));
    const QString name = burnfiles::burnFileName(user, ann, QStringLiteral("5"), 2);
    burnfiles::Header h;
    h.spotpattern = 1;
    h.burnspottally = 1;
    QVERIFY(burnfiles::startBurnFileIn(working, folder, name, h));
    QVERIFY(burnfiles::appendToBurnFileIn(working, folder, name, singleSpotShots(3)));
    const QString lockFile = burnfiles::openingLockFile(folder);
    const bool entry = lock == "folder" || lock == "link";
    int holder = -1;
    const auto letGo = qScopeGuard([&] {
        if (holder >= 0)
            ::close(holder);
    });
    if (lock == "folder") {
        QVERIFY(QDir().mkdir(lockFile));
    } else if (lock == "link") {
        QVERIFY(QFile::link(folder + QStringLiteral("/nowhere"), lockFile));
    } else if (lock != "none") {
        QFile f(lockFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(lock), qint64(lock.size()));
        f.close(); // written out before its time is set
    }
    if (lock != "none")
        QVERIFY(dateEntry(lockFile, -age));
    if (held) {
        // As QLockFile holds its lock: natively, from before it writes its holder.
        holder = ::open(QFile::encodeName(lockFile).constData(), O_RDWR);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }

    {
        const std::shared_ptr<burnfiles::Leftovers> left = burnfiles::Leftovers::take(working, user, ann);
        QCOMPARE(left->files, taken ? QStringList{folder + QLatin1Char('/') + name} : QStringList());
        QCOMPARE(left->unreadable.size(), 0); // a lock that names no holder is not damage
    }
    // A lock left in place is left as it was.
    if (!taken && entry)
        QVERIFY(QFileInfo(lockFile).isSymLink() || QFileInfo(lockFile).isDir());
    else if (!taken)
        QCOMPARE(fileBytes(lockFile), lock);
    QVERIFY(QFile::exists(folder + QLatin1Char('/') + name));
}

// Files of an ended opening that are not what they seem: a FIFO (or a link,
// or a folder) where a side file or a burn file belongs is never opened, and
// a burn file that cannot be read is neither counted nor offered nor
// deleted: the next opening names each of them and offers the burns it can
// read. A FIFO in place of the lock keeps its folder from being taken.
void tst_treatment_save::unreadableLeftoversAreNamed_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("offered");   // the five readable burns
    QTest::addColumn<QString>("named");  // in the folder's tree, as the message names it
    QTest::addColumn<QString>("why");
    QTest::newRow("token a FIFO") << "token fifo" << true << "opening.token" << "not a regular file";
    QTest::newRow("lock a FIFO") << "lock fifo" << false << "opening.lock" << "not a regular file";
    QTest::newRow("posted mark a FIFO") << "mark fifo" << true << ".txt.posted" << "not a regular file";
    QTest::newRow("burn file a FIFO") << "burn fifo" << true << "_90.txt" << "not a regular file";
    QTest::newRow("burn file a link to /dev/zero") << "burn link" << true << "_90.txt" << "not a regular file";
    QTest::newRow("burn file of random bytes") << "random" << true << "unreadable/" << "not a burn file";
    QTest::newRow("burn file of 300 MB") << "huge" << true << "unreadable/" << "larger than any treatment writes";
}

void tst_treatment_save::unreadableLeftoversAreNamed()
{
    QFETCH(QString, damage);
    QFETCH(bool, offered);
    QFETCH(QString, named);
    QFETCH(QString, why);
    QString folder;
    QString ann;
    QString extra; // a further burn file, damaged
    QStringList files;
    QByteArray random;
    {
        Opened o;
        open(o, treatmentParams());
        ann = o.view->annotationid;
        fire(o, 5);
        for (const QString &f : burnfiles::burnFilesIn(burnFolder(o)))
            if (burnfiles::readBurnFile(f).keep())
                files << f;
        QCOMPARE(files.size(), 1);
        folder = burnFolder(o);
        extra = folder + QLatin1Char('/')
                + burnfiles::burnFileName(QLatin1String(testUserId), ann, o.view->actionid, 90);
        o.window->setAttribute(Qt::WA_DeleteOnClose, false);
        delete o.window.data(); // no Save, no closing question: as if killed
    }
    const QString token = burnfiles::openingTokenFile(folder);
    if (damage == QLatin1String("token fifo")) {
        QVERIFY(QFile::remove(token));
        QVERIFY(makeFifo(token));
    } else if (damage == QLatin1String("lock fifo")) {
        QVERIFY(makeFifo(burnfiles::openingLockFile(folder)));
    } else if (damage == QLatin1String("mark fifo")) {
        QVERIFY(makeFifo(burnfiles::postedMarkFile(files.first())));
    } else if (damage == QLatin1String("burn fifo")) {
        QVERIFY(makeFifo(extra));
    } else if (damage == QLatin1String("burn link")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), extra));
    } else if (damage == QLatin1String("random")) {
        // In place of one 3x3 shot, whose burn file is about as long.
        for (int i = 0; i < 600; ++i)
            random += char(QRandomGenerator::global()->bounded(256));
        QFile f(extra);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(random), qint64(random.size()));
    } else if (damage == QLatin1String("huge")) {
        QFile f(extra);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(300LL * 1024 * 1024)); // sparse: no room taken
    }
    const int rowsBefore = queryMain("select count(*) from actions").toInt();

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::RejectRole); // the offer: decide later
    Opened again;
    open(again, treatmentParams());
    QStringList offers;
    QStringList told;
    for (const QString &t : qAsConst(answerer.texts))
        (t.contains(QLatin1String("Store them now")) ? offers : told) << t;
    QCOMPARE(offers.size(), offered ? 1 : 0);
    if (offered)
        QVERIFY2(offers.first().contains(QLatin1String("(5 burns)")), qPrintable(offers.first()));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QLatin1String("could not be read")), qPrintable(told.first()));
    QVERIFY2(told.first().contains(named), qPrintable(told.first()));
    QVERIFY2(told.first().contains(QFileInfo(folder).fileName()) || named.startsWith(QLatin1String("unreadable/")),
             qPrintable(told.first()));
    QVERIFY2(told.first().contains(why), qPrintable(told.first()));
    QCOMPARE(queryMain("select count(*) from actions").toInt(), rowsBefore);

    // Nothing lost: the burns where they were, the damage left in place or
    // kept aside whole.
    QVERIFY(QFile::exists(files.first()));
    if (damage == QLatin1String("token fifo"))
        QVERIFY(!burnfiles::isRegularEntry(token) && QFileInfo(token).exists());
    if (damage == QLatin1String("burn fifo") || damage == QLatin1String("burn link"))
        QVERIFY(QFileInfo(extra).isSymLink() || QFileInfo(extra).exists());
    if (damage == QLatin1String("random") || damage == QLatin1String("huge")) {
        const QString aside = annotationFolder(ann) + QStringLiteral("/unreadable/") + QFileInfo(extra).fileName();
        QVERIFY(!QFileInfo::exists(extra));
        QVERIFY2(QFileInfo::exists(aside), qPrintable(aside));
        if (damage == QLatin1String("random"))
            QCOMPARE(fileBytes(aside), random);
        else
            QCOMPARE(QFileInfo(aside).size(), 300LL * 1024 * 1024);
        QVERIFY(QFile::remove(aside));
    }
}

// Every folder number of an annotation taken by folders that earlier
// openings left: those that hold nothing and that no lock holds are cleared
// so that the shots are recorded; when none can be, the trainee is told as
// the image opens, not at Save. The claim gives up after maxOpenings numbers.
void tst_treatment_save::openingFoldersRunOut_data()
{
    QTest::addColumn<bool>("held"); // each folder held by an opening that lives
    QTest::newRow("empty folders, no lock") << false;
    QTest::newRow("folders held by living openings") << true;
}

void tst_treatment_save::openingFoldersRunOut()
{
    QFETCH(bool, held);
    QString ann;
    {
        Opened o;
        open(o, treatmentParams());
        ann = o.view->annotationid;
    }
    const QString annotation = annotationFolder(ann);
    const QByteArray living = livingHolderLock();
    QVERIFY(!living.isEmpty());
    for (int n = 1; n <= burnfiles::maxOpenings; ++n) {
        const QString f = annotation + QStringLiteral("/opening_%1").arg(n);
        QVERIFY(QDir().mkpath(f));
        if (held) {
            QFile lock(burnfiles::openingLockFile(f));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            QCOMPARE(lock.write(living), qint64(living.size()));
        }
    }
    const auto openingFolders = [&] {
        return QDir(annotation).entryList({QStringLiteral("opening_*")}, QDir::Dirs | QDir::NoDotAndDotDot).size();
    };

    MessageBoxAnswerer answerer;
    Opened o;
    open(o, treatmentParams());
    const bool told = !answerer.texts.isEmpty()
                      && answerer.texts.first().contains(QLatin1String("Burns cannot be recorded"));
    QVERIFY2(answerer.count() == (held ? 1 : 0), qPrintable(answerer.texts.join(QLatin1Char('|'))));
    QCOMPARE(told, held);
    if (held) {
        QCOMPARE(openingFolders(), burnfiles::maxOpenings);
        QVERIFY(burnFolder(o).isEmpty());
        return;
    }
    QVERIFY(!burnFolder(o).isEmpty());
    QCOMPARE(openingFolders(), 1); // the one this opening holds
    fire(o, 3);
    QCOMPARE(o.view->unrecordedshots, 0);
    const int next = queryMain("select max(actionid) + 1 from actions").toInt();
    o.window->on_SaveButton_clicked();
    QCOMPARE(lasersOfAction(next), 3);
}

// Save removes unstored only a burn file the program started and never
// fired into; one whose content is not a burn file is named and kept, offline
// and online, and the readable burns are stored.
void tst_treatment_save::saveKeepsWhatItCannotRead_data()
{
    QTest::addColumn<bool>("online");
    QTest::newRow("offline") << false;
    QTest::newRow("online") << true;
}

void tst_treatment_save::saveKeepsWhatItCannotRead()
{
    QFETCH(bool, online);
    qApp->setProperty("isonline", online ? 1 : 0);
    RecordingNetworkManager net;
    Opened o;
    open(o, treatmentParams(), online ? &net : nullptr);
    const QString ann = o.view->annotationid;
    const int burns = storedBurnsOf(ann);
    fire(o, 2);
    const QString damaged = burnFolder(o) + QLatin1Char('/')
                            + burnfiles::burnFileName(QLatin1String(testUserId), ann, o.view->actionid, 90);
    QByteArray random;
    for (int i = 0; i < 600; ++i)
        random += char(QRandomGenerator::global()->bounded(256));
    {
        QFile f(damaged);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(random), qint64(random.size()));
    }
    MessageBoxAnswerer answerer;
    o.window->on_SaveButton_clicked();
    QVERIFY(answerer.count() >= 1);
    QVERIFY2(answerer.texts.first().contains(QFileInfo(damaged).fileName()), qPrintable(answerer.texts.first()));
    QCOMPARE(fileBytes(damaged), random);
    if (online)
        QCOMPARE(net.requests.size(), 1);
    else
        QCOMPARE(storedBurnsOf(ann), burns + 2);
}

// Reloading the machine list (as the window's texts and preferences do)
// clears it first, and the cleared list starts a burn file of no machine.
// Nothing is fired into that file: Save removes it without a word, as any
// file the program started and never fired into, and stores the shots.
void tst_treatment_save::reloadedMachineListLeavesNothingToRefuse()
{
    Opened o;
    open(o, treatmentParams());
    const QString ann = o.view->annotationid;
    const int burns = storedBurnsOf(ann);
    fire(o, 1);
    o.window->loadPreferences(QStringLiteral("machine"), QStringLiteral("1"));
    fire(o, 1);
    MessageBoxAnswerer answerer;
    o.window->on_SaveButton_clicked();
    QCOMPARE(answerer.texts, QStringList({QStringLiteral("Your work has been saved.")}));
    QCOMPARE(storedBurnsOf(ann), burns + 2);
    QCOMPARE(burnfiles::burnFilesIn(burnFolder(o)), QStringList());
}

// Wherever a Save (or the storing of an earlier opening's burns) is stopped,
// the next opening neither stores its burns a second time nor loses them.
// The program ended after the commit and before the files went: they are
// put back as it left them, and the next opening must not offer them.
void tst_treatment_save::burnsAreStoredOnceWhereverSaveStops_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("offered"); // at the next opening
    QTest::newRow("save, after the commit") << "save committed" << false;
    QTest::newRow("save, before the commit") << "save not begun" << true;
    QTest::newRow("storing the earlier burns, after the commit") << "leftovers committed" << false;
    QTest::newRow("save again, the files still there") << "save again" << false;
}

void tst_treatment_save::burnsAreStoredOnceWhereverSaveStops()
{
    QFETCH(QString, stop);
    QFETCH(bool, offered);
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole); // the offer: store them
    QString ann;
    QString folder;
    QHash<QString, QByteArray> left;
    const auto rowsOf = [&] {
        return queryMain(QStringLiteral("select count(*) from actions where annotationid=%1").arg(ann)).toInt();
    };
    int rows = 0;
    int burns = 0;
    {
        Opened o;
        open(o, treatmentParams());
        ann = o.view->annotationid;
        rows = rowsOf();
        burns = storedBurnsOf(ann);
        fire(o, 5);
        folder = burnFolder(o);
        left = folderFiles(folder);
        if (stop == QLatin1String("save committed") || stop == QLatin1String("save again")) {
            o.window->on_SaveButton_clicked();
            QCOMPARE(rowsOf(), rows + 1);
            QCOMPARE(storedBurnsOf(ann), burns + 5);
            if (stop == QLatin1String("save again")) {
                // Stored, but the files came back (their removal failed):
                // a second Save stores nothing and takes them away.
                QVERIFY(putBack(folder, left));
                o.view->saveActionsRadeduv(QStringLiteral("0"), QString(), QString());
                QCOMPARE(rowsOf(), rows + 1);
                QCOMPARE(burnfiles::burnFilesIn(folder), QStringList());
            }
        } else {
            o.window->setAttribute(Qt::WA_DeleteOnClose, false);
            delete o.window.data(); // no Save, no closing question: as if killed
        }
    }
    if (stop == QLatin1String("leftovers committed")) {
        Opened storing;
        open(storing, treatmentParams());
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(rowsOf(), rows + 1);
        QVERIFY(!QFile::exists(folder));
    } else {
        QCOMPARE(answerer.count(), stop == QLatin1String("save not begun") ? 0 : 1);
    }
    const int boxes = answerer.count();
    // As the stopped program left them.
    if (stop != QLatin1String("save not begun"))
        QVERIFY(putBack(folder, left));

    {
        Opened next;
        open(next, treatmentParams());
        QCOMPARE(answerer.count() - boxes, offered ? 1 : 0);
    }
    QCOMPARE(rowsOf(), rows + 1);
    QCOMPARE(storedBurnsOf(ann), burns + 5);
    QVERIFY2(burnfiles::burnFilesIn(folder).isEmpty(), qPrintable(folder));

    // Nothing is left to be offered or stored again.
    Opened last;
    open(last, treatmentParams());
    QCOMPARE(answerer.count() - boxes, offered ? 1 : 0);
    QCOMPARE(rowsOf(), rows + 1);
}

// A Save stopped after its commit, and then one of the records that tell
// stored burn files apart lost or damaged before the next opening: the
// rows of the annotation still hold exactly what the file would store, so
// "Store" stores nothing twice. Burns the database does not hold are still
// offered and stored, also in a damaged folder, and so are burns another
// opening fired the same way while its records are whole.
void tst_treatment_save::storedBurnsAreKnownWithoutTheirRecords_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("then"); // what lies in the folder besides the stored burns
    QTest::newRow("token deleted") << "token deleted" << "";
    QTest::newRow("token garbage") << "token garbage" << "";
    QTest::newRow("token with a large tail") << "token tail" << "";
    QTest::newRow("token empty") << "token empty" << "";
    QTest::newRow("burn file renamed") << "renamed" << "";
    QTest::newRow("storedburnfiles emptied") << "emptied" << "";
    QTest::newRow("storedburnfiles dropped") << "dropped" << "";
    QTest::newRow("storedburnfiles record garbled") << "garbled" << "";
    QTest::newRow("token deleted, new burns beside") << "token deleted" << "new burns";
    QTest::newRow("storedburnfiles dropped, new burns beside") << "dropped" << "new burns";
    QTest::newRow("records whole, the same burns fired again by another opening") << "none" << "same burns";
}

void tst_treatment_save::storedBurnsAreKnownWithoutTheirRecords()
{
    QFETCH(QString, damage);
    QFETCH(QString, then);
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole); // the offer: store them
    QString ann;
    QString folder;
    QHash<QString, QByteArray> left;
    const auto rowsOf = [&] {
        return queryMain(QStringLiteral("select count(*) from actions where annotationid=%1").arg(ann)).toInt();
    };
    int rows = 0;
    int burns = 0;
    {
        Opened o;
        open(o, treatmentParams());
        ann = o.view->annotationid;
        rows = rowsOf();
        burns = storedBurnsOf(ann);
        fire(o, 5);
        folder = burnFolder(o);
        left = folderFiles(folder);
        o.window->on_SaveButton_clicked();
    }
    QCOMPARE(rowsOf(), rows + 1);
    QCOMPARE(storedBurnsOf(ann), burns + 5);
    QCOMPARE(answerer.count(), 1); // the closing notice
    QVERIFY(!QFile::exists(folder));
    const QString storedText =
        queryMain(QStringLiteral("select annotations from actions where annotationid=%1 and actionid=(select "
                                 "max(actionid) from actions)")
                      .arg(ann))
            .toString();

    int newBurns = 0;
    if (then == QLatin1String("same burns")) {
        // A later opening fires the same five shots and ends without saving.
        Opened o;
        open(o, treatmentParams());
        QCOMPARE(answerer.count(), 1);
        fire(o, 5);
        folder = burnFolder(o);
        o.window->setAttribute(Qt::WA_DeleteOnClose, false);
        delete o.window.data();
        newBurns = 5;
    } else {
        // As the program killed after the commit left them.
        QVERIFY(putBack(folder, left));
    }
    const QString token = burnfiles::openingTokenFile(folder);
    QVERIFY(QFile::exists(token));
    QStringList burnFiles;
    for (const QString &f : burnfiles::burnFilesIn(folder))
        if (burnfiles::readBurnFile(f).keep())
            burnFiles << f;
    QCOMPARE(burnFiles.size(), 1);
    // The same burns as the stored row, byte for byte.
    QCOMPARE(burnfiles::storedAction(burnfiles::readBurnFile(burnFiles.first())), storedText);
    if (damage == QLatin1String("token deleted")) {
        QVERIFY(QFile::remove(token));
    } else if (damage == QLatin1String("token garbage")) {
        QFile f(token);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray("\x8f\x01garbage that is no token\xff", 27)) == 27);
    } else if (damage == QLatin1String("token tail")) {
        QFile f(token);
        QVERIFY(f.open(QIODevice::Append));
        QVERIFY(f.write(QByteArray(27 * 1024 * 1024, 'x')) == 27 * 1024 * 1024);
    } else if (damage == QLatin1String("token empty")) {
        QFile f(token);
        QVERIFY(f.open(QIODevice::WriteOnly)); // cut to nothing, as a power loss can leave it
    } else if (damage == QLatin1String("renamed")) {
        // Another number of the same opening's files.
        QString renamed = burnFiles.first();
        renamed.replace(QRegularExpression(QStringLiteral("_[0-9]+\\.txt$")), QStringLiteral("_77.txt"));
        QVERIFY(renamed != burnFiles.first());
        QVERIFY(QFile::rename(burnFiles.first(), renamed));
    } else if (damage == QLatin1String("emptied")) {
        QVERIFY(execSql("main", QStringLiteral("delete from storedburnfiles")));
    } else if (damage == QLatin1String("garbled")) {
        QVERIFY(execSql("main", QStringLiteral("update storedburnfiles set burnfile='garbage'")));
    } else if (damage == QLatin1String("dropped")) {
        QVERIFY(execSql("main", QStringLiteral("drop table storedburnfiles")));
    }
    if (then == QLatin1String("new burns")) {
        // Burns the database does not hold, in the same damaged folder.
        const burnfiles::WorkingFolder working(qApp->property("userFilePath").toString());
        const QString name = burnfiles::burnFileName(QLatin1String(testUserId), ann, QStringLiteral("5"), 31);
        burnfiles::Header h;
        h.spotpattern = 1;
        h.burnspottally = 1;
        QVERIFY(burnfiles::startBurnFileIn(working, folder, name, h));
        QVERIFY(burnfiles::appendToBurnFileIn(working, folder, name, singleSpotShots(3)));
        newBurns = 3;
    }

    const int boxes = answerer.count();
    {
        Opened next;
        open(next, treatmentParams());
    }
    // Each burn stored once.
    QCOMPARE(storedBurnsOf(ann), burns + 5 + newBurns);
    QCOMPARE(rowsOf(), rows + 1 + (newBurns > 0 ? 1 : 0));
    // Offered only when there was something new to store.
    QCOMPARE(answerer.count() - boxes, newBurns > 0 ? 1 : 0);
    if (newBurns > 0)
        QVERIFY2(answerer.texts.last().contains(QStringLiteral("(%1 burns)").arg(newBurns)),
                 qPrintable(answerer.texts.last()));
    QVERIFY2(burnfiles::burnFilesIn(folder).isEmpty(), qPrintable(folder));

    // Nothing is left to be offered or stored again.
    {
        Opened last;
        open(last, treatmentParams());
        QCOMPARE(answerer.count() - boxes, newBurns > 0 ? 1 : 0);
    }
    QCOMPARE(rowsOf(), rows + 1 + (newBurns > 0 ? 1 : 0));
}

// A Save that stored some files and kept the window open (another file is
// damaged): the shots that follow go to a new burn file, never into a stored
// one, also when a stored file could not be removed; the next Save stores
// each burn once.
void tst_treatment_save::shotsAfterAPartialSaveGoToANewFile()
{
    MessageBoxAnswerer answerer;
    Opened o;
    open(o, treatmentParams());
    const QString ann = o.view->annotationid;
    const int burns = storedBurnsOf(ann);
    fire(o, 2);
    const QString damaged = writeBurnFile(o, 40, 250, 1);
    QVERIFY(!damaged.isEmpty());
    {
        QFile f(damaged);
        QVERIFY(f.open(QIODevice::Append));
        f.write("<laser><currLaser>");
    }
    const QHash<QString, QByteArray> before = folderFiles(burnFolder(o));

    o.window->on_SaveButton_clicked();
    QCOMPARE(answerer.count(), 1); // the damaged file is named; the window stays
    QVERIFY(o.window && o.window->isVisible());
    QCOMPARE(storedBurnsOf(ann), burns + 2);
    // The stored files came back, as when their removal fails.
    QVERIFY(putBack(burnFolder(o), before));

    // Three more shots with the same set-up: no new file is started for them.
    for (int i = 0; i < 3; ++i) {
        const QPoint at = o.view->mapFromScene(QPointF(o.view->imagewidth * (0.5 + 0.05 * i), o.view->imageheight * 0.3));
        pointerMove(o.view->viewport(), at + QPoint(4, 4));
        clickAt(o.view->viewport(), at);
    }
    QCOMPARE(o.view->unrecordedshots, 0);
    QVERIFY(QFile::remove(damaged));
    o.window->on_SaveButton_clicked();
    QCOMPARE(storedBurnsOf(ann), burns + 5);
    QCOMPARE(burnfiles::burnFilesIn(burnFolder(o)), QStringList());
}

QString tst_treatment_save::fireFortyFiveAndDie(QString *ann)
{
    Opened o;
    open(o, treatmentParams());
    if (!o.view)
        return QString();
    *ann = o.view->annotationid;
    o.window->show();
    fireAcross(o.window, 3, 5, 0.08);
    const QString folder = burnFolder(o);
    o.window->setAttribute(Qt::WA_DeleteOnClose, false);
    delete o.window.data(); // no Save, no closing question: as if killed
    return folder;
}

namespace {

// The burns the rows of an annotation count (what the plan page shows).
int storedClicksOf(const QString &ann)
{
    return queryMain(QStringLiteral("select coalesce(sum(numclicks), 0) from actions where annotationid=%1").arg(ann))
        .toInt();
}

} // namespace

// A leftover burn file counts as stored only when rows of actions hold its
// burns, rows its own opening can have written: a record of storedburnfiles
// whose rows are gone stores nothing, and a later opening's identical burns
// (its file differs only by the action it opened) are offered and stored
// whatever became of that opening's token or of storedburnfiles.
void tst_treatment_save::rowsDecideWhatIsStored_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("stored, killed after the commit, rows deleted, record kept") << "rows deleted";
    // Its opening began from an action id above the ones of this database
    // (as the server's are): its record names the row all the same.
    QTest::newRow("stored, killed after the commit, opened action above its row") << "opened above";
    QTest::newRow("the same burns again, token deleted") << "token deleted";
    QTest::newRow("the same burns again, token emptied") << "token emptied";
    QTest::newRow("the same burns again, storedburnfiles dropped") << "dropped";
    QTest::newRow("the same burns again, storedburnfiles emptied") << "emptied";
}

void tst_treatment_save::rowsDecideWhatIsStored()
{
    QFETCH(QString, damage);
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole); // the offer: store them
    QString ann;
    const auto rowsOf = [&] {
        return queryMain(QStringLiteral("select count(*) from actions where annotationid=%1").arg(ann)).toInt();
    };
    int rows = 0;
    int clicks = 0;
    QString folder;
    QHash<QString, QByteArray> left;
    {
        Opened o;
        QStringList params = treatmentParams().split(QLatin1Char('_'));
        if (damage == QLatin1String("opened above"))
            params[1] = QStringLiteral("999999");
        open(o, params.join(QLatin1Char('_')));
        ann = o.view->annotationid;
        rows = rowsOf();
        clicks = storedClicksOf(ann);
        o.window->show();
        fireAcross(o.window, 3, 5, 0.08);
        folder = burnFolder(o);
        left = folderFiles(folder);
        o.window->on_SaveButton_clicked();
    }
    QCOMPARE(rowsOf(), rows + 1);
    QCOMPARE(storedClicksOf(ann), clicks + 45);
    QCOMPARE(answerer.count(), 1); // the closing notice
    const int saved = queryMain("select max(actionid) from actions").toInt();

    int expectedRows = rows + 1;
    if (damage == QLatin1String("opened above")) {
        // As the program killed after the commit left the files: stored,
        // so neither offered nor stored again.
        QVERIFY(putBack(folder, left));
        const int boxes = answerer.count();
        {
            Opened next;
            open(next, treatmentParams());
        }
        QCOMPARE(answerer.count(), boxes);
        QCOMPARE(rowsOf(), rows + 1);
        QVERIFY2(burnfiles::burnFilesIn(folder).isEmpty(), qPrintable(folder));
        return;
    }
    if (damage == QLatin1String("rows deleted")) {
        // As the program killed after the commit left the files; then the
        // rows went, while the record of the file stayed.
        QVERIFY(putBack(folder, left));
        QVERIFY(execSql("main", QStringLiteral("delete from actions where actionid=%1").arg(saved)));
        QCOMPARE(queryMain("select count(*) from storedburnfiles").toInt(), 1);
        expectedRows = rows + 1;
    } else {
        // A later opening fires the same shots and is killed before its commit.
        QString again;
        folder = fireFortyFiveAndDie(&again);
        QCOMPARE(again, ann);
        QCOMPARE(answerer.count(), 1);
        const QString token = burnfiles::openingTokenFile(folder);
        if (damage == QLatin1String("token deleted")) {
            QVERIFY(QFile::remove(token));
        } else if (damage == QLatin1String("token emptied")) {
            QFile f(token);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (damage == QLatin1String("dropped")) {
            QVERIFY(execSql("main", QStringLiteral("drop table storedburnfiles")));
        } else if (damage == QLatin1String("emptied")) {
            QVERIFY(execSql("main", QStringLiteral("delete from storedburnfiles")));
        }
        expectedRows = rows + 2;
    }
    QStringList kept;
    for (const QString &f : burnfiles::burnFilesIn(folder))
        if (burnfiles::readBurnFile(f).keep())
            kept << f;
    QCOMPARE(kept.size(), 1);

    const int boxes = answerer.count();
    {
        Opened next;
        open(next, treatmentParams());
    }
    QCOMPARE(answerer.count() - boxes, 1);
    QVERIFY2(answerer.texts.last().contains(QLatin1String("(45 burns)")), qPrintable(answerer.texts.last()));
    QCOMPARE(rowsOf(), expectedRows);
    QCOMPARE(storedClicksOf(ann), clicks + 45 * (expectedRows - rows));
    QVERIFY2(burnfiles::burnFilesIn(folder).isEmpty(), qPrintable(folder));

    // Nothing is left to be offered or stored again.
    {
        Opened last;
        open(last, treatmentParams());
    }
    QCOMPARE(answerer.count() - boxes, 1);
    QCOMPARE(rowsOf(), expectedRows);
}

// The annotation's "unreadable" folder on another filesystem, a full one:
// a file that cannot be read is set aside only once its copy there is
// whole; otherwise it stays where it was, and the message says so. A disk
// that takes a few bytes a write still gets the whole copy, and the new
// opening's token whole.
void tst_treatment_save::unreadableFileStaysWhenItCannotBeSetAside_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("shortWrites");
    QTest::newRow("another filesystem, full") << true << false;
    QTest::newRow("another filesystem with room") << false << false;
    QTest::newRow("another filesystem with room, a few bytes a write") << false << true;
}

void tst_treatment_save::unreadableFileStaysWhenItCannotBeSetAside()
{
    QFETCH(bool, full);
    QFETCH(bool, shortWrites);
    QString ann;
    const QString folder = fireFortyFiveAndDie(&ann);
    QVERIFY(!folder.isEmpty());
    const QString extra =
        folder + QLatin1Char('/') + burnfiles::burnFileName(QLatin1String(testUserId), ann, QStringLiteral("5"), 90);
    QByteArray random;
    for (int i = 0; i < 600; ++i)
        random += char(QRandomGenerator::global()->bounded(256));
    {
        QFile f(extra);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(random), qint64(random.size()));
    }
    const QString aside = annotationFolder(ann) + QStringLiteral("/unreadable");
    QVERIFY(QDir().mkpath(aside));
    if (::mount("tmpfs", QFile::encodeName(aside).constData(), "tmpfs", 0, full ? "size=4k" : "size=1m") != 0)
        QSKIP("a filesystem of its own cannot be mounted here");
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(aside).constData(), MNT_DETACH); });
    if (full) {
        // Filled up to its last byte.
        QFile filler(aside + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(64 * 1024, 'x'));
        filler.close();
        QVERIFY(QFileInfo(filler).size() > 0);
    }

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::RejectRole); // the offer: decide later
    if (shortWrites)
        burnfiles::overrideWriter(fewBytesAWrite);
    const auto writes = qScopeGuard([] { burnfiles::resetWriter(); });
    Opened again;
    open(again, treatmentParams());
    burnfiles::resetWriter();
    const QString token = burnfiles::openingTokenFile(again.view->burnFolder());
    QCOMPARE(QFileInfo(token).size(), qint64(36));
    QVERIFY(burnfiles::hasWholeIdentity(again.view->burnFolder() + QStringLiteral("/any.txt"), annotationFolder(ann)));
    QStringList told;
    for (const QString &t : qAsConst(answerer.texts))
        if (!t.contains(QLatin1String("Store them now")))
            told << t;
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("Nothing of them has been deleted")), qPrintable(told.first()));
    if (full) {
        QVERIFY2(told.first().contains(QFileInfo(extra).fileName()
                                       + QStringLiteral(" (not a burn file; could not be moved aside, left in place)")),
                 qPrintable(told.first()));
        QCOMPARE(fileBytes(extra), random);
        QCOMPARE(QDir(aside).entryList({QStringLiteral("savedLasers*")}, QDir::Files), QStringList());
    } else {
        QVERIFY2(told.first().contains(QStringLiteral("unreadable/") + QFileInfo(extra).fileName()
                                       + QStringLiteral(" (not a burn file)")),
                 qPrintable(told.first()));
        QVERIFY(!QFileInfo::exists(extra));
        QCOMPARE(fileBytes(aside + QLatin1Char('/') + QFileInfo(extra).fileName()), random);
    }
}

// A leftover lock that names no holder and is larger than any lock (200 MB,
// as a disk fault can leave one), or such a remover's lock beside a stale
// lock: the reopening takes them as stale without reading them; the burns
// are offered.
void tst_treatment_save::oversizedLockIsNotRead_data()
{
    QTest::addColumn<QString>("large"); // which lock is 200 MB
    QTest::newRow("the lock") << "opening.lock";
    QTest::newRow("the remover's lock") << "opening.lock.rmlock";
}

void tst_treatment_save::oversizedLockIsNotRead()
{
    QFETCH(QString, large);
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::RejectRole); // the offer: decide later
    QString ann;
    const QString folder = fireFortyFiveAndDie(&ann);
    QVERIFY(!folder.isEmpty());
    const QString lockFile = burnfiles::openingLockFile(folder);
    const QString largeFile = folder + QLatin1Char('/') + large;
    const qint64 largeBytes = 200LL * 1024 * 1024;
    // Stale locks naming no holder, two minutes old; the given one that large.
    const auto writeLocks = [&](qint64 bytes) {
        for (const QString &f : {lockFile, largeFile}) {
            QFile lock(f);
            if (!lock.open(QIODevice::WriteOnly) || !lock.resize(f == largeFile ? bytes : 0))
                return false;
            lock.close();
            if (!dateEntry(f, -120))
                return false;
        }
        return true;
    };
    // Taken: the burns offered.
    const auto reopened = [&] {
        const int offers = answerer.count();
        {
            Opened again;
            open(again, treatmentParams());
        }
        return answerer.count() == offers + 1;
    };
    QVERIFY(writeLocks(0));
    QVERIFY(reopened());
    QVERIFY(writeLocks(largeBytes));
    // A read of the large lock stalls for a minute, far past the bound below.
    HeldReads reads(largeFile, 60000);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(reopened());
    const qint64 took = clock.elapsed();
    QVERIFY(!QFileInfo::exists(largeFile) || QFileInfo(largeFile).size() < largeBytes);
    if (!reads.watching)
        QSKIP("reads cannot be held back here: fanotify's permission events need CAP_SYS_ADMIN");
    QVERIFY2(took < 20000, qPrintable(QStringLiteral("%1 ms with the large lock's reads held back").arg(took)));
}

// The working folder on a full disk: no folder for the opening's burns can
// be made. The opening names that cause (not the number of folders an
// annotation may have), and Save, asked after shots, says they cannot be
// saved without offering a Save again that could store nothing; nor does a
// second Save report the work saved.
void tst_treatment_save::noOpeningFolderNamesItsCause()
{
    QString ann;
    {
        Opened o;
        open(o, treatmentParams());
        ann = o.view->annotationid;
    }
    const QString annotation = annotationFolder(ann);
    QVERIFY(QDir().mkpath(annotation));
    if (::mount("tmpfs", QFile::encodeName(annotation).constData(), "tmpfs", 0, "size=4k") != 0)
        QSKIP("a filesystem of its own cannot be mounted here");
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(annotation).constData(), MNT_DETACH); });
    {
        QFile filler(annotation + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(64 * 1024, 'x'));
    }

    MessageBoxAnswerer answerer;
    Opened o;
    open(o, treatmentParams());
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().contains(QLatin1String("Burns cannot be recorded")), qPrintable(answerer.texts.first()));
    QVERIFY2(answerer.texts.first().contains(QLatin1String("the disk is full")), qPrintable(answerer.texts.first()));
    QVERIFY2(!answerer.texts.first().contains(QString::number(burnfiles::maxOpenings)), qPrintable(answerer.texts.first()));
    QVERIFY(burnFolder(o).isEmpty());

    fire(o, 3);
    QCOMPARE(o.view->unrecordedshots, 3);
    const int rows = queryMain("select count(*) from actions").toInt();
    dbclass db;
    for (int press = 1; press <= 2; ++press) {
        o.window->on_SaveButton_clicked();
        QCOMPARE(answerer.count(), 1 + press);
        const QString said = answerer.texts.last();
        QVERIFY2(said.contains(QLatin1String("3 shot(s)")) && said.contains(QLatin1String("the disk is full")),
                 qPrintable(said));
        QVERIFY2(!said.contains(QLatin1String("Save again")), qPrintable(said));
        QVERIFY(!answerer.texts.contains(db.getdisplaylabelbyid(634)));
        QVERIFY(o.window && o.window->isVisible());
    }
    QCOMPARE(queryMain("select count(*) from actions").toInt(), rows);
}

// The count the offer names is what Store stores (the burns of the rows it
// writes): a folder copied beside another (with its token the copy's burns
// are stored again, as a hand's copy; without it they are one with the
// original's), a burn nesting another (no burn of its own when read back),
// and a file that Store refuses (damaged: named apart, kept).
void tst_treatment_save::offerCountsWhatStoreStores_data()
{
    QTest::addColumn<QString>("leftover");
    QTest::addColumn<int>("offered"); // burns
    QTest::addColumn<bool>("named");  // a damaged file named in the offer
    QTest::newRow("a folder copied beside another") << "copied" << 90 << false;
    QTest::newRow("a folder copied beside another, without its token") << "copied without token" << 45 << false;
    QTest::newRow("a burn nesting another") << "nested burn" << 45 << false;
    QTest::newRow("a copy holding a nested annotation") << "nested annotation" << 45 << true;
}

void tst_treatment_save::offerCountsWhatStoreStores()
{
    QFETCH(QString, leftover);
    QFETCH(int, offered);
    QFETCH(bool, named);
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole); // the offer: store them
    QString ann;
    const QString folder = fireFortyFiveAndDie(&ann);
    QVERIFY(!folder.isEmpty());
    QStringList kept;
    for (const QString &f : burnfiles::burnFilesIn(folder))
        if (burnfiles::readBurnFile(f).keep())
            kept << f;
    QCOMPARE(kept.size(), 1);
    const QString copy = QFileInfo(folder).absolutePath() + QStringLiteral("/opening_9");
    const QByteArray bytes = fileBytes(kept.first());
    const QString damaged = folder + QLatin1Char('/')
                            + burnfiles::burnFileName(QLatin1String(testUserId), ann, QStringLiteral("5"), 90);
    if (leftover.startsWith(QLatin1String("copied"))) {
        QVERIFY(putBack(copy, folderFiles(folder)));
        if (leftover == QLatin1String("copied without token"))
            QVERIFY(QFile::remove(burnfiles::openingTokenFile(copy)));
    } else if (leftover == QLatin1String("nested burn")) {
        // Inside each burn, before its keepme marker, another burn.
        QByteArray nested = bytes;
        const QByteArray inner = annotationxml::laserElement(annotationxml::LaserValues()).toLatin1();
        for (int at = nested.indexOf("<keepme>"); at > 0; at = nested.indexOf("<keepme>", at + inner.size() + 8))
            nested.insert(at, inner);
        QFile f(kept.first());
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(nested), qint64(nested.size()));
    } else {
        // Its burns, and after them the whole annotation once more.
        QFile f(damaged);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray withDocument =
            bytes + burnfiles::storedAction(burnfiles::readBurnFile(kept.first())).toLatin1();
        QCOMPARE(f.write(withDocument), qint64(withDocument.size()));
    }
    const int clicks = storedClicksOf(ann);
    {
        Opened next;
        open(next, treatmentParams());
    }
    QVERIFY(answerer.count() >= 1);
    const QString offer = answerer.texts.first();
    QVERIFY2(offer.contains(QStringLiteral("(%1 burns)").arg(offered)), qPrintable(offer));
    QCOMPARE(offer.contains(QFileInfo(damaged).fileName()), named);
    QCOMPARE(storedClicksOf(ann) - clicks, offered);
    // The stored rows show as many when read back.
    int shown = 0;
    for (const QVariantList &row : queryRows(
             "main", QStringLiteral("select annotations from actions where annotationid=%1 and actionid=(select "
                                    "max(actionid) from actions)")
                         .arg(ann)))
        for (const annotationxml::Entry &e : annotationxml::parse(row[0].toString()).entries)
            shown += e.kind == annotationxml::Entry::Burn ? 9 : 0;
    QCOMPARE(shown, offered);
    QCOMPARE(QFileInfo::exists(damaged), named);
}
