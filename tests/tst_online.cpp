// The online road against the loopback stand-in over TLS: the stand-in's
// own pages, recording and failure injection, and the trust rules.
#include "TreatmentOpening.h"
#include "TestSupport.h"

#include "Launch.h"
#include "Loginpage.h"
#include "makeinstallation.h"
#include "treatmentmw.h"

#include "StandinCertificates.h"
#include "StandinImagePages.h"
#include "StandinModel.h"
#include "StandinServer.h"
#include "StandinShellPages.h"
#include "BurnUpload.h"
#include "ImageViewerWindow.h"
#include "ViewWindowDouble.h"
#include "burnfiles.h"
#include "VexGraphicView.h"
#include "annotationxml.h"
#include "appsettings.h"
#include "boundedinput.h"
#include "dbclass.h"
#include "postonce.h"
#include "windowquestions.h"

#include <QBuffer>
#include <QDir>
#include <QDomDocument>
#include <QGraphicsItem>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QLoggingCategory>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace testsupport;

namespace {

// Runs the event loop until the reply has finished (or the time is up).
bool waitFinished(QNetworkReply *reply, int timeoutMs = patienceMs())
{
    QElapsedTimer t;
    t.start();
    while (!reply->isFinished() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return reply->isFinished();
}

QString firstElement(const QByteArray &xml, const QString &name)
{
    QDomDocument d;
    if (!d.setContent(xml))
        return QStringLiteral("<not xml>");
    const QDomNodeList l = d.elementsByTagName(name);
    return l.isEmpty() ? QStringLiteral("<absent>") : l.at(0).toElement().text();
}


// Records the kind of every request it is asked to send; sends them as the
// program's manager does.
class KindRecordingManager : public postonce::NetworkManager
{
public:
    QList<int> kinds;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        kinds << request.attribute(QNetworkRequest::User).toInt();
        return postonce::NetworkManager::createRequest(op, request, data);
    }
};

// The treatment window's side of the conversation, in order: "U key=value"
// (updateElementByName), "S key=value" (SetDefaultPreference), "I n"
// (setInterface), "A=list" (updateActions), "L message" (notifyLoadProblem),
// "lost", "reload", "closeMe".
struct OnlineView
{
    explicit OnlineView(QNetworkAccessManager *manager)
        : window(&view)
    {
        view.setNetworkManager(manager);
        QObject::connect(&view, &VexGraphicView::updateElementByName, &view,
                         [this](const QString &k, const QString &t) { log << QStringLiteral("U ") + k + QLatin1Char('=') + t; });
        QObject::connect(&view, &VexGraphicView::SetDefaultPreference, &view,
                         [this](const QString &k, const QString &t) { log << QStringLiteral("S ") + k + QLatin1Char('=') + t; });
        QObject::connect(&view, &VexGraphicView::setInterface, &view, [this](int n) { log << QStringLiteral("I %1").arg(n); });
        QObject::connect(&view, &VexGraphicView::updateActions, &view, [this](const QString &a) { log << QStringLiteral("A=") + a; });
        QObject::connect(&view, &VexGraphicView::notifyLoadProblem, &view,
                         [this](const QString &m) { log << QStringLiteral("L ") + m; });
        QObject::connect(&view, &VexGraphicView::notifysessionLost, &view,
                         [this](const QString &m) { log << QStringLiteral("lost ") + m; });
        QObject::connect(&view, &VexGraphicView::reloadUserPage, &view, [this] { log << QStringLiteral("reload"); });
        QObject::connect(&view, &VexGraphicView::closeMe, &view, [this] { log << QStringLiteral("closeMe"); });
    }
    QString value(const QString &kindAndKey) const
    {
        QString found = QStringLiteral("<not sent>");
        for (const QString &entry : log)
            if (entry.startsWith(kindAndKey + QLatin1Char('=')))
                found = entry.mid(kindAndKey.size() + 1);
        return found;
    }
    QStringList matching(const QString &prefix) const
    {
        QStringList out;
        for (const QString &entry : log)
            if (entry.startsWith(prefix))
                out << entry;
        return out;
    }
    VexGraphicView view;
    ViewWindowDouble window;
    QStringList log;
};

// Runs the event loop until the condition holds or the time is up.
template <typename F>
bool settle(F done, int timeoutMs = patienceMs())
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Lets replies still on their way arrive (nothing should follow).
void drain(int ms = 300)
{
    settle([] { return false; }, ms);
}

const QString generalError = QStringLiteral("A general network error occured (Error ref: 001 %1). Please inform your system administrator");
const QString notSavedError = QStringLiteral("A general network error occured while attempting to save your data. Your changes "
                                             "have not been recorded. (Error ref: 001 %1). Please inform your system administrator");

// What a silent server leaves, with the bound the tests set (one second).
const QString silentLoading = QStringLiteral("The server did not answer for 1 second (Error ref: 001 %1). Please try "
                                             "again later; if this keeps happening, please inform your system "
                                             "administrator.");
const QString silentBurns = QStringLiteral("The server did not answer for 1 second while your burns were being sent "
                                           "(Error ref: 001 %1). They are kept on this computer: when you next open this "
                                           "image, the ones the server did not store are offered again.");
// A post whose connection the server ended before any answer.
const QString cutBurns = QStringLiteral("The server ended the connection without an answer while your burns were "
                                        "being sent (Error ref: 001 %1). They are kept on this computer: when you "
                                        "next open this image, the ones the server did not store are offered again.");
const QString silentChange = QStringLiteral("The server did not answer for 1 second while your change was being sent "
                                            "(Error ref: 001 %1). It may not have been recorded. Please try again "
                                            "later; if this keeps happening, please inform your system administrator.");
// A reply that arrived whole but does not read (not well-formed, empty, or
// nested deeper than any page writes).
const QString unreadableReply = QStringLiteral("The server's reply could not be read (Error ref: 001 %1). Please "
                                               "inform your system administrator");
const QString unreadableReplyChinese = QStringLiteral("无法读取服务器的回复（错误代码：001 %1）。请通知系统管理员。");
// What the window shows while the stored burns are on their way, and what a
// Save says of them then.
const QString storedBurnsLoading = QStringLiteral("Stored burns are still loading from the server…");
const QString storedBurnsLoadingChinese = QStringLiteral("已保存的光斑仍在从服务器加载…");
const QString savedBeforeStoredBurns = QStringLiteral(
    "Successfully saved\n\nThe burns stored earlier for this image had not finished loading from the server, so "
    "they were not shown while you treated. They are still stored as they were.");
const QString savedBeforeStoredBurnsChinese = QStringLiteral(
    "Successfully saved\n\n此图像先前保存的光斑尚未从服务器加载完成，因此治疗时没有显示。它们仍按原样保存。");
const QString storedBurnsNeverCame = QStringLiteral(
    "\n\nThe burns stored earlier for this image could not be loaded. The burns you made in this window are "
    "kept on this computer: when you next open this image, they are offered again.");
const QString silentLoadingChinese = QStringLiteral("服务器1秒内没有响应（错误代码：001 %1）。请稍后重试；如果问题持续出现，请通知系统管理员。");
const int testWaitMs = 1000;
// The shortest bound still said as "1 second": for tests that read only the text.
const int shortWaitMs = 100;
// The silence bound where a stalled or trickling server is told apart from
// an ordinary exchange: fixed and wide, since a loaded machine stops the
// process for a second or two now and then, which reads as silence. The
// exchange up to the stall (the stand-in runs in this thread: its own work
// on a request is silence to the client) and the trickle's gaps must stay
// far below it.
const int stallBoundMs = 5000;

// The pace of a server that sends its reply a little at a time: its gaps
// stay well within stallBoundMs even across a pause of the machine.
const int trickleEveryMs = 250;

// A server that sends a byte of its reply every trickleEveryMs.
standin::Failure trickling()
{
    return standin::Failure::trickle(trickleEveryMs);
}

// What the window's status bar says.
QString statusText(QMainWindow *window)
{
    QStringList texts;
    for (const QLabel *label : window->statusBar()->findChildren<QLabel *>())
        texts << label->text();
    return texts.join(QLatin1Char('|'));
}

// Whether every burn upload sent through the manager has been answered or
// given up.
bool uploadsEnded(QNetworkAccessManager *manager)
{
    for (const BurnUpload *upload : manager->findChildren<BurnUpload *>())
        if (!upload->finishedAll())
            return false;
    return true;
}

// What a request given up leaves when the server stalled that way: a
// trickle is told apart from silence.
QString saidFor(const standin::Failure &stall, QString silentText)
{
    if (stall.kind == standin::Failure::Trickle)
        silentText.replace(QStringLiteral("did not answer for 1 second"), QStringLiteral("answered too slowly"))
            .replace(QStringLiteral("1秒内没有响应"), QStringLiteral("响应过慢"));
    return silentText;
}

// The folder as it was before its posted files moved to historic, as if
// the program had ended before the move: the move is one rename, so a file
// lies in one place or the other, never in both.
bool putBackUnmoved(const QString &folder, const QString &historic, const QHash<QString, QByteArray> &files)
{
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        if (burnfiles::isBurnFileName(it.key()))
            QFile::remove(historic + QLatin1Char('/') + it.key());
    return putBack(folder, files);
}

// Elements nested depth deep, as a faulty or hostile server might send.
QByteArray nested(int depth)
{
    return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
}

// A small JPEG whose header declares width x height.
QByteArray jpegDeclaring(int width, int height)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "JPEG");
    // Start of frame: marker, length (2), precision (1), height (2), width (2).
    const int sof = data.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return QByteArray();
    data[sof + 5] = char(height >> 8);
    data[sof + 6] = char(height & 0xff);
    data[sof + 7] = char(width >> 8);
    data[sof + 8] = char(width & 0xff);
    return data;
}

} // namespace

// What a test does to the treatment window to have it ask a question.
using WindowAsk = std::function<void(ImageViewerWindow *)>;
Q_DECLARE_METATYPE(WindowAsk)

// Watches a window's boxes from a timer (they run loops of their own): once
// a question stands, meanwhile runs (it makes something happen under the
// question); the box that comes over it is answered and its text kept; once
// after() holds, a question still standing is answered with answer, as a
// trainee would answer it.
class QuestionOutlived : public QObject
{
public:
    QuestionOutlived(std::function<void(QMessageBox *)> meanwhile, std::function<bool()> after,
                     std::function<void(QMessageBox *)> answer)
    {
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [this, meanwhile, after, answer] {
            QList<QMessageBox *> shown;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                    shown << box;
            if (step == 0 && !shown.isEmpty()) {
                question = shown.first();
                questionTitle = question->windowTitle();
                meanwhile(question);
                step = 1;
            } else if (step == 1) {
                for (QMessageBox *box : shown) {
                    if (box == question)
                        continue;
                    told << box->text();
                    box->buttons().first()->click();
                    step = 2;
                    return;
                }
            } else if (step == 2 && after()) {
                standsAfter = question && question->isVisible();
                if (standsAfter)
                    answer(question);
                step = 3;
                watch.stop();
            }
        });
        watch.start();
    }
    bool done() const { return step == 3; }

    QPointer<QMessageBox> question;
    QString questionTitle;
    QStringList told;
    bool standsAfter = false;

private:
    int step = 0;
    QTimer watch;
};

// Answers a question with the button of a role.
std::function<void(QMessageBox *)> clickRole(QMessageBox::ButtonRole role)
{
    return [role](QMessageBox *question) {
        for (QAbstractButton *b : question->buttons())
            if (question->buttonRole(b) == role)
                b->click();
    };
}

class OnlineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // The stand-in.
    void servesPagesOverTls();
    void recordsPostsAsSent();
    void failureInjection_data();
    void failureInjection();
    void heldReplyIsReleasedLater();
    void openEndedRepliesAreSentAsAsked();
    void untrustedCertificateFails_data();
    void untrustedCertificateFails();
    void formBodyIsSplitAsSent();
    void deploymentNamesServerAndCa();

    // The image view's online road.
    void openingRequestsPageByPage();
    void metaDataNamesAnotherImage();
    void errorTextPerKind_data();
    void errorTextPerKind();
    void postRepliesOnSuccess_data();
    void postRepliesOnSuccess();
    void nextActionReloadsWithItsKey();
    void lostSessionRequestsNothingMore();
    void metaDataValuesAsTheyStand_data();
    void metaDataValuesAsTheyStand();
    void lockAndOwnerRules_data();
    void lockAndOwnerRules();
    void serverIdsMustBePlainNumbers_data();
    void serverIdsMustBePlainNumbers();
    void malformedRepliesStopTheChain_data();
    void malformedRepliesStopTheChain();
    void deeplyNestedRepliesAreMalformed_data();
    void deeplyNestedRepliesAreMalformed();
    void unreadableRepliesEndWithAMessage_data();
    void unreadableRepliesEndWithAMessage();
    void storedBurnsStillLoadingAreShownAndSaid_data();
    void storedBurnsStillLoadingAreShownAndSaid();
    void storedBurnsThatNeverComeAreSaid();
    void questionsCloseWithTheirWindow_data();
    void questionsCloseWithTheirWindow();
    void leftoverOfferClosesWithTheWindow();
    void windowIsDeletedOnceItsBoxesHaveReturned();
    void loadingNotesShowUntilTheirRepliesCome_data();
    void loadingNotesShowUntilTheirRepliesCome();
    void redirectsAreFollowedOnlyToTheSameServer_data();
    void redirectsAreFollowedOnlyToTheSameServer();
    void redirectedSaveIsNotTakenAsStored_data();
    void redirectedSaveIsNotTakenAsStored();
    void oversizedRepliesAreRefused_data();
    void oversizedRepliesAreRefused();
    void preferencesByViewMode_data();
    void preferencesByViewMode();
    void untrustedServerEndsTheOpening();
    void treatmentWindowOpensOnline();
    void treatmentWindowClosesOnANetworkError();
    void waitingWindowShowsNoPlaceholders();
    void silentServerTextPerKind_data();
    void silentServerTextPerKind();
    void silentServerEndsTheOpening_data();
    void silentServerEndsTheOpening();
    void tricklingServerTextPerKind_data();
    void tricklingServerTextPerKind();
    void tricklingServerEndsTheOpening_data();
    void tricklingServerEndsTheOpening();
    void redirectedRequestKeepsItsBounds_data();
    void redirectedRequestKeepsItsBounds();
    void redirectedReplyOfABoundedManagerEnds_data();
    void redirectedReplyOfABoundedManagerEnds();
    void tricklingSaveIsOfferedLikeASilentOne_data();
    void tricklingSaveIsOfferedLikeASilentOne();
    void steadySlowReplyIsNotGivenUp();
    void oneSlowPeriodIsNotGivenUp();
    void leastRateWantsSlowPeriodsInARow_data();
    void leastRateWantsSlowPeriodsInARow();
    void stoppedImageClosesItsConnection();

    // The online Save.
    void uploadPostsEachBurnFileAsItStands();
    void failedPostKeepsItsFileAndNothingCloses();
    void windowPostsReachTheStandin_data();
    void windowPostsReachTheStandin();

    // The real treatment window against the stand-in.
    void windowSavesFiredBurnsOnline();
    void windowSavesEachSetUpOnce();
    void postsCarryTheSessionCookie_data();
    void postsCarryTheSessionCookie();
    void postRepliesGoToTheirOwnWindow();
    void windowKeepsTheBurnFileOfAFailedPost();
    void windowAnnotationPostsReachTheStandin_data();
    void windowAnnotationPostsReachTheStandin();
    void windowNextActionReloadsWithItsKey();
    void windowReloadsAChosenActionOnline();
    void failedSaveIsOfferedAtTheNextOpening_data();
    void failedSaveIsOfferedAtTheNextOpening();
    void storedLeftoversAreShownAtOnce_data();
    void storedLeftoversAreShownAtOnce();
    void postedBurnsAreNotPostedTwice_data();
    void postedBurnsAreNotPostedTwice();
    void damagedPostedMarksPostNothingTwice_data();
    void damagedPostedMarksPostNothingTwice();
    void heldSaveIsPostedOnce_data();
    void heldSaveIsPostedOnce();
    void sendingQuestionWaitsAndGoesWithTheAnswer();
    void unansweredSaveIsStoredOnce_data();
    void unansweredSaveIsStoredOnce();
    void logoutDuringAHeldSave_data();
    void logoutDuringAHeldSave();
    void cutPostReachesTheServerOnce_data();
    void cutPostReachesTheServerOnce();
    void applyLaserOffTwicePostsEachSetOnce();
    void storedLeftoversAreSentAsASave();
    void oneServerActionProvesOneBurnFile();
    void unsetSetUpIsChosenBeforeFiring_data();
    void unsetSetUpIsChosenBeforeFiring();
    void postOnAStaleConnectionIsStored_data();
    void postOnAStaleConnectionIsStored();
    void cutFormPostReachesTheServerOnce_data();
    void cutFormPostReachesTheServerOnce();
    void oneServerActionFilesOneOfEqualSets_data();
    void oneServerActionFilesOneOfEqualSets();
    void waitedCloseFollowsTheAnswer_data();
    void waitedCloseFollowsTheAnswer();

private:
    std::unique_ptr<standin::Server> startServer(const standin::CertificateSet &certs);
    QNetworkReply *get(const QString &pathAndQuery);
    // Gets the address bounded as the view bounds its requests; the reply
    // must end whole, later than one period of the wait.
    void arrivesWholeAfterAPeriod(const QString &pathAndQuery, const QByteArray &expected);
    QString paramlist(const QString &mode, const QString &uoi = QStringLiteral("0")) const;
    // Opens the test image online and waits for the whole chain.
    void openOnline(OnlineView &o, const QString &mode);
    QString userFolder() const;
    // Writes burn file `number` of the test annotation with one shot per
    // element given (none: only the header).
    // Into the annotation folder, or into the burn folder of a window's view.
    QString writeBurnFile(int number, int shots, ImageViewerWindow *window = nullptr);
    // The real treatment window, opening online with the paramlist given
    // (resized first when a size is given); not waited for.
    ImageViewerWindow *startWindow(const QString &params, const QSize &size = QSize());
    // The size the tests that fire or look at the view give the window.
    static constexpr QSize workSize{1400, 900};
    // Opens image 4 on a fresh connection, as ordinarily; true when the
    // opening ended.
    bool opensOrdinarily();
    // The real treatment window, opened online in mode and settled.
    ImageViewerWindow *openWindow(const QString &mode);
    // The burn files of the window's view that hold burns or drawings to
    // keep, in the order the folder lists them; the last one, or none.
    static QStringList keptBurnFiles(ImageViewerWindow *window);
    static QString keptBurnFile(ImageViewerWindow *window);
    // Fires shots through the view as the laser panel does.
    static void fire(ImageViewerWindow *window, int shots);
    // Fires shots in a fresh window and saves them to a server that takes
    // the post and never answers; the trainee closes the window keeping
    // them. The burn file kept.
    QString lostToASwallowedSave(int shots);
    // The burns the stand-in holds for the test annotation.
    int storedBurns() const;

    QTemporaryDir dir;
    QString base;     // sample installation, written once
    QString install;  // a fresh copy per case
    standin::CertificateSet trusted, untrusted, wrongHost;
    std::unique_ptr<standin::Server> server;
    std::unique_ptr<standin::Model> model;
    std::unique_ptr<standin::ImagePages> pages;
    std::unique_ptr<KindRecordingManager> nam;
    // A treated image of the sample installation with two saved actions.
    QString imageId, actionId, annotationId;
    // How the silent-server tests' server stops answering (the trickling
    // variants change it).
    standin::Failure stall = standin::Failure::hold();
};

void OnlineTest::initTestCase()
{
    QVERIFY(dir.isValid());
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qApp->setProperty("DRROP", QStringLiteral("DR"));
    base = dir.filePath(QStringLiteral("base"));
    install = dir.filePath(QStringLiteral("install"));
    QVERIFY(makeSmallInstallation(base));
    QString error;
    const QString tls = dir.filePath(QStringLiteral("tls"));
    QVERIFY2(standin::makeLoopbackCertificates(tls, QStringLiteral("trusted"), &trusted, &error), qPrintable(error));
    QVERIFY2(standin::makeLoopbackCertificates(tls, QStringLiteral("untrusted"), &untrusted, &error), qPrintable(error));
    QVERIFY2(standin::makeCertificates(tls, QStringLiteral("wronghost"), {QStringLiteral("kesta.example.org")}, {},
                                       &wrongHost, &error),
             qPrintable(error));
    // The CA key is gone once the server certificate is signed.
    QVERIFY(!QFile::exists(tls + QStringLiteral("/trusted-ca.key")));
    QCOMPARE(QFile::permissions(trusted.serverKey) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());

    DeploymentValues v;
    v.cafile = trusted.caCertificate;
    QVERIFY2(appsettings::trustDeploymentCa(v, &error), qPrintable(error));
    // The wrong-host set is signed by a CA the program trusts too: only the
    // name is wrong.
    v.cafile = wrongHost.caCertificate;
    QVERIFY2(appsettings::trustDeploymentCa(v, &error), qPrintable(error));
}

void OnlineTest::cleanupTestCase()
{
    dropConnections();
}

std::unique_ptr<standin::Server> OnlineTest::startServer(const standin::CertificateSet &certs)
{
    auto s = std::make_unique<standin::Server>();
    QString error;
    if (!s->setCertificate(certs.serverCertificate, certs.serverKey, &error) || !s->start(0, &error))
        qWarning("stand-in does not start: %s", qPrintable(error));
    return s;
}

void OnlineTest::init()
{
    dropConnections();
    QVERIFY(copyInstallation(base, install));
    model = std::make_unique<standin::Model>();
    QString error;
    QVERIFY2(model->loadInstallation(install, &error), qPrintable(error));
    server = startServer(trusted);
    QVERIFY(server->isListening());
    pages = std::make_unique<standin::ImagePages>(model.get(), server.get());
    pages->install();
    nam = std::make_unique<KindRecordingManager>();
    QVERIFY(dbclass::registerConnections());
    QCoreApplication::instance()->setProperty("maproot", server->rootUrl());

    // A treatment annotation with at least two saved burn actions.
    imageId.clear();
    for (const standin::Annotation &a : model->annotations) {
        const QList<const standin::Action *> list = model->burnActions(a.id);
        const standin::Image *im = model->image(a.imageid);
        if (list.size() >= 2 && im && !model->imageBytes(a.imageid).isEmpty()) {
            imageId = a.imageid;
            annotationId = a.id;
            actionId = list.first()->id;
            break;
        }
    }
    QVERIFY2(!imageId.isEmpty(), "the sample installation has no annotation with two saved actions");
}

void OnlineTest::cleanup()
{
    stall = standin::Failure::hold();
    boundedinput::setReplyWaitMs(0);
    qApp->setProperty("displaylanguage", QString());
    qApp->setProperty("isonline", 0);
    nam.reset();
    pages.reset();
    server.reset();
    model.reset();
}

QNetworkReply *OnlineTest::get(const QString &pathAndQuery)
{
    return nam->get(QNetworkRequest(QUrl(server->rootUrl() + pathAndQuery, QUrl::TolerantMode)));
}

void OnlineTest::servesPagesOverTls()
{
    const QString paramlist = imageId + QLatin1Char('_') + actionId + QLatin1Char('_') + annotationId + QStringLiteral("_4_0_0");
    std::unique_ptr<QNetworkReply> meta(get(QStringLiteral("i_image/getMetaDataVEXV2.asp?paramlist=") + paramlist));
    QVERIFY(waitFinished(meta.get()));
    QCOMPARE(meta->error(), QNetworkReply::NoError);
    QVERIFY(meta->isFinished());
    const QByteArray xml = meta->readAll();
    QCOMPARE(firstElement(xml, QStringLiteral("imageid")), imageId);
    QCOMPARE(firstElement(xml, QStringLiteral("ownerid")), model->action(actionId)->ownerid);
    QCOMPARE(firstElement(xml, QStringLiteral("sessionset")), QStringLiteral("1"));
    QVERIFY(firstElement(xml, QStringLiteral("actionidlist")).split(QLatin1Char(',')).contains(actionId));

    std::unique_ptr<QNetworkReply> image(get(QStringLiteral("i_image/streamImageByImageVEXV2.asp?imageid=") + imageId
                                             + QStringLiteral("&UOI=0")));
    QVERIFY(waitFinished(image.get()));
    QCOMPARE(image->error(), QNetworkReply::NoError);
    QImage picture;
    QVERIFY(picture.loadFromData(image->readAll()));
    QVERIFY(!picture.isNull());

    std::unique_ptr<QNetworkReply> annotations(get(QStringLiteral("i_image/getAnnotationDataVEXV2.asp?paramlist=")
                                                   + imageId + QLatin1Char('_') + actionId + QLatin1Char('_')
                                                   + annotationId + QStringLiteral("_4_1")));
    QVERIFY(waitFinished(annotations.get()));
    QDomDocument doc;
    QVERIFY(doc.setContent(annotations->readAll()));
    QVERIFY(doc.elementsByTagName(QStringLiteral("laser")).size() > 0);

    // Recorded as sent: method, target with its query, the client's headers.
    const QList<standin::HttpRequest> r = server->requests();
    QCOMPARE(r.size(), 3);
    QCOMPARE(r.at(0).method, QByteArray("GET"));
    QCOMPARE(r.at(0).target, ("/i_image/getMetaDataVEXV2.asp?paramlist=" + paramlist).toLatin1());
    QCOMPARE(r.at(0).path, QStringLiteral("i_image/getMetaDataVEXV2.asp"));
    QCOMPARE(r.at(0).header("host"), ("127.0.0.1:" + QByteArray::number(server->serverPort())));
    QCOMPARE(r.at(1).queryValue(QStringLiteral("imageid")), imageId);
}

void OnlineTest::recordsPostsAsSent()
{
    const int before = model->burnActions(annotationId).size();
    const QByteArray body = "annotationid=" + annotationId.toLatin1()
                            + "&completed=0&endexam=0&actionid=" + actionId.toLatin1()
                            + "&comments=a~b~and~c&numclicks=3&annotations=<laser><clickpointx>10</clickpointx>"
                              "<keepme>1</keepme></laser>";
    QNetworkRequest request(QUrl(server->rootUrl() + QStringLiteral("i_image/updateDataV2.asp")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("User-Agent", "My app name v0.1");
    request.setRawHeader("X-Custom-User-Agent", "My app name v0.1");
    std::unique_ptr<QNetworkReply> reply(nam->post(request, body));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);

    const standin::HttpRequest r = server->requests().last();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.body, body);
    QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(r.header("x-custom-user-agent"), QByteArray("My app name v0.1"));
    QCOMPARE(r.header("content-length"), QByteArray::number(body.size()));

    const QList<const standin::Action *> after = model->burnActions(annotationId);
    QCOMPARE(after.size(), before + 1);
    QCOMPARE(after.last()->elements, QStringLiteral("<laser><clickpointx>10</clickpointx><keepme>1</keepme></laser>"));
    QCOMPARE(after.last()->values.value(QStringLiteral("usercomments")), QStringLiteral("a~b&c"));
    QCOMPARE(after.last()->ownerid, model->sessionUserId);
}

void OnlineTest::failureInjection_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("body");
    QTest::newRow("http error") << int(standin::Failure::HttpError) << int(QNetworkReply::InternalServerError)
                                << QString();
    QTest::newRow("malformed") << int(standin::Failure::MalformedBody) << int(QNetworkReply::NoError)
                               << QStringLiteral("<not xml>");
    QTest::newRow("empty") << int(standin::Failure::EmptyBody) << int(QNetworkReply::NoError) << QString();
    QTest::newRow("dropped") << int(standin::Failure::DropConnection) << int(QNetworkReply::RemoteHostClosedError)
                             << QString();
}

void OnlineTest::failureInjection()
{
    QFETCH(int, kind);
    QFETCH(int, error);
    QFETCH(QString, body);
    standin::Failure f;
    f.kind = standin::Failure::Kind(kind);
    server->fail(QStringLiteral("i_image/getPreferencesVEXV2.asp"), f);
    std::unique_ptr<QNetworkReply> reply(get(QStringLiteral("i_image/getPreferencesVEXV2.asp?paramlist=") + imageId
                                             + QLatin1Char('_') + actionId + QLatin1Char('_') + annotationId
                                             + QStringLiteral("_4_0")));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(int(reply->error()), error);
    if (error == QNetworkReply::NoError) {
        const QByteArray got = reply->readAll();
        if (body.isEmpty())
            QVERIFY(got.isEmpty());
        else
            QCOMPARE(firstElement(got, QStringLiteral("power")), body);
    }
    // Other pages answer as usual.
    std::unique_ptr<QNetworkReply> other(get(QStringLiteral("i_image/streamImageByImageVEXV2.asp?imageid=") + imageId
                                             + QStringLiteral("&UOI=0")));
    QVERIFY(waitFinished(other.get()));
    QCOMPARE(other->error(), QNetworkReply::NoError);
}

// A trickled reply: the headers, then the body a byte at a time, never an
// end. An endless one: a body streamed without end. A slow one: the body in
// pieces, then the end.
void OnlineTest::openEndedRepliesAreSentAsAsked()
{
    const QString page = QLatin1String(standin::ImagePages::preferencesPage);
    const QString address = page + QStringLiteral("?paramlist=") + imageId + QLatin1Char('_') + actionId
                            + QLatin1Char('_') + annotationId + QStringLiteral("_4_0");
    std::unique_ptr<QNetworkReply> normal(get(address));
    QVERIFY(waitFinished(normal.get()));
    const QByteArray body = normal->readAll();
    QVERIFY(body.size() > 8);

    server->fail(page, standin::Failure::trickle(10));
    std::unique_ptr<QNetworkReply> trickled(get(address));
    QByteArray got;
    QVERIFY(settle([&] {
        got += trickled->readAll();
        return got.size() >= 8;
    }));
    QVERIFY(body.startsWith(got));
    QCOMPARE(trickled->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(!trickled->header(QNetworkRequest::ContentLengthHeader).isValid());
    QVERIFY(!trickled->isFinished());
    QCOMPARE(server->heldCount(), 1);

    server->fail(page, standin::Failure::endless());
    std::unique_ptr<QNetworkReply> endless(get(address));
    qint64 received = 0;
    connect(endless.get(), &QNetworkReply::readyRead, this, [&] { received += endless->readAll().size(); });
    QVERIFY(settle([&] { return received > 4 * 1024 * 1024; }));
    QVERIFY(!endless->isFinished());
    QVERIFY(server->endlessBytesSent() >= received);
    QCOMPARE(server->heldCount(), 2);
    endless->abort();
    trickled->abort();

    server->fail(page, standin::Failure::slow(10, 5));
    std::unique_ptr<QNetworkReply> slow(get(address));
    QVERIFY(waitFinished(slow.get()));
    QCOMPARE(slow->error(), QNetworkReply::NoError);
    QCOMPARE(slow->readAll(), body);
    QCOMPARE(server->heldCount(), 2);
}

void OnlineTest::heldReplyIsReleasedLater()
{
    server->fail(QStringLiteral("i_image/streamImageByImageVEXV2.asp"), standin::Failure::hold());
    std::unique_ptr<QNetworkReply> reply(get(QStringLiteral("i_image/streamImageByImageVEXV2.asp?imageid=") + imageId
                                             + QStringLiteral("&UOI=0")));
    QVERIFY(server->waitForRequestCount(1, patienceMs()));
    QVERIFY(!waitFinished(reply.get(), 300));
    QCOMPARE(server->heldCount(), 1);
    QCOMPARE(server->releaseHeld(), 1);
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(!QImage::fromData(reply->readAll()).isNull());

    // A delayed reply comes, later.
    server->fail(QStringLiteral("i_image/streamImageByImageVEXV2.asp"), standin::Failure::delay(400));
    QElapsedTimer t;
    t.start();
    std::unique_ptr<QNetworkReply> delayed(get(QStringLiteral("i_image/streamImageByImageVEXV2.asp?imageid=")
                                               + imageId + QStringLiteral("&UOI=0")));
    QVERIFY(waitFinished(delayed.get()));
    QCOMPARE(delayed->error(), QNetworkReply::NoError);
    QVERIFY(t.elapsed() >= 390);
}

void OnlineTest::untrustedCertificateFails_data()
{
    QTest::addColumn<bool>("wrongName");
    QTest::newRow("certificate of an unknown CA") << false;
    QTest::newRow("certificate for another host name") << true;
}

void OnlineTest::untrustedCertificateFails()
{
    QFETCH(bool, wrongName);
    std::unique_ptr<standin::Server> other = startServer(wrongName ? wrongHost : untrusted);
    QVERIFY(other->isListening());
    standin::ImagePages otherPages(model.get(), other.get());
    otherPages.install();
    qRegisterMetaType<QNetworkReply *>();
    qRegisterMetaType<QList<QSslError>>();
    QSignalSpy sslErrors(nam.get(), &QNetworkAccessManager::sslErrors);
    std::unique_ptr<QNetworkReply> reply(nam->get(QNetworkRequest(
        QUrl(other->rootUrl() + QStringLiteral("i_image/streamImageByImageVEXV2.asp?imageid=") + imageId))));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(sslErrors.size(), 1);
    QVERIFY(other->requests().isEmpty());
}

void OnlineTest::formBodyIsSplitAsSent()
{
    const standin::FormFields f =
        standin::parseForm("a=1&b=&c=x=y&annotations=<laser>&amp;</laser>&d=2", QStringLiteral("annotations"));
    QCOMPARE(f.size(), 4);
    QCOMPARE(f.at(1), qMakePair(QStringLiteral("b"), QString()));
    QCOMPARE(f.at(2), qMakePair(QStringLiteral("c"), QStringLiteral("x=y")));
    QCOMPARE(f.at(3).second, QStringLiteral("<laser>&amp;</laser>&d=2"));
}

void OnlineTest::deploymentNamesServerAndCa()
{
    QTemporaryDir d;
    DeploymentValues v;
    v.encryptionkey = QString::fromLatin1(testPassphrase);
    v.encryptionsalt = QString::fromLatin1(testSalt);
    v.maproot = server->rootUrl();
    v.userid = QStringLiteral("1047");
    v.activationkey = QStringLiteral("ABC-123");
    v.cafile = trusted.caCertificate;
    v.isonline = 1;
    QString error;
    QVERIFY(appsettings::writeDeployment(d.path(), v, &error));
    DeploymentValues read;
    QVERIFY2(appsettings::readDeployment(d.path(), &read, &error), qPrintable(error));
    QCOMPARE(read.cafile, v.cafile);
    QCOMPARE(read.isonline, 1);
    appsettings::publishSettings(d.path(), read);
    QCOMPARE(appsettings::value("isonline"), QVariant(1));
    publishTestSettings(install);

    // A CA file that is not there, or holds no certificate, stops the start.
    v.cafile = d.filePath(QStringLiteral("missing.pem"));
    QVERIFY(appsettings::writeDeployment(d.path(), v, &error));
    QVERIFY(!appsettings::readDeployment(d.path(), &read, &error));
    QVERIFY(error.contains(QStringLiteral("cafile")));
    QFile junk(d.filePath(QStringLiteral("junk.pem")));
    QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("not a certificate") > 0);
    junk.close();
    v.cafile = junk.fileName();
    QVERIFY(!appsettings::trustDeploymentCa(v, &error));
    QVERIFY(error.contains(QStringLiteral("holds no certificate")));
}


// --- The image view's online road ---------------------------------------------------

QString OnlineTest::paramlist(const QString &mode, const QString &uoi) const
{
    return imageId + QLatin1Char('_') + actionId + QLatin1Char('_') + annotationId + QLatin1Char('_') + mode
           + QLatin1Char('_') + uoi;
}

QString OnlineTest::userFolder() const
{
    return install + QStringLiteral("/resourceuserfiles/") + model->sessionUserId;
}

void OnlineTest::openOnline(OnlineView &o, const QString &mode)
{
    o.view.requestMetaData(paramlist(mode));
    const bool loadsAnnotations = mode != QLatin1String("5") && mode != QLatin1String("7");
    const QString last = loadsAnnotations ? QStringLiteral("i_image/getAnnotationDataVEXV2.asp")
                                          : QStringLiteral("i_image/getPreferencesVEXV2.asp");
    QVERIFY(settle([&] { return !server->requestsTo(last).isEmpty() && o.view.replycount >= (loadsAnnotations ? 4 : 3); }));
    drain();
}

void OnlineTest::openingRequestsPageByPage()
{
    // A burn file an earlier opening started and never fired into: the
    // preferences reply removes it.
    const QString stale = userFolder() + QStringLiteral("/") + annotationId + QStringLiteral("/savedLasers_stale.txt");
    QVERIFY(QDir().mkpath(userFolder() + QStringLiteral("/") + annotationId));
    QFile staleFile(stale);
    const QByteArray started = burnfiles::headerText(burnfiles::Header()).toLatin1();
    QVERIFY(staleFile.open(QIODevice::WriteOnly) && staleFile.write(started) == started.size());
    staleFile.close();
    OnlineView o(nam.get());
    openOnline(o, QStringLiteral("4"));

    const QList<standin::HttpRequest> r = server->requests();
    QStringList targets;
    for (const standin::HttpRequest &q : r)
        targets << QString::fromLatin1(q.target);
    const QString key = imageId + QLatin1Char('_') + actionId + QLatin1Char('_') + annotationId + QStringLiteral("_4");
    QCOMPARE(targets, QStringList({
                          QStringLiteral("/i_image/getMetaDataVEXV2.asp?paramlist=") + key + QStringLiteral("_0_0"),
                          QStringLiteral("/i_image/streamImageByImageVEXV2.asp?imageid=") + imageId + QStringLiteral("&UOI="),
                          QStringLiteral("/i_image/getPreferencesVEXV2.asp?paramlist=") + key + QStringLiteral("_0"),
                          QStringLiteral("/i_image/getAnnotationDataVEXV2.asp?paramlist=") + key + QStringLiteral("_1"),
                      }));
    QCOMPARE(nam->kinds, QList<int>({2, 0, 3, 1}));
    // GETs carry no headers of the program's own.
    QVERIFY(!r.at(0).hasHeader("X-Custom-User-Agent"));

    // What the window heard: texts, layout, actions, preferences, burns.
    QCOMPARE(o.value(QStringLiteral("U imagetitlelabel")), model->image(imageId)->title);
    QVERIFY(o.log.contains(QStringLiteral("I 4")));
    QCOMPARE(o.matching(QStringLiteral("A=")).size(), 1);
    QVERIFY(o.matching(QStringLiteral("A=")).first().contains(actionId));
    QCOMPARE(o.value(QStringLiteral("S power")), model->action(actionId)->values.value(QStringLiteral("power")));
    QCOMPARE(o.value(QStringLiteral("U startclicks")), QString::number(model->clickTotal(annotationId)));
    QVERIFY(o.matching(QStringLiteral("L ")).isEmpty());
    QVERIFY(!o.view.sourceimage.isNull());
    QCOMPARE(o.view.imagewidth, double(QImage::fromData(model->imageBytes(imageId)).width()));
    QVERIFY(o.view.sourcefieldwidth > 0);
    QString elements;
    for (const standin::Action *a : model->burnActions(annotationId))
        elements += a->elements;
    const annotationxml::Parsed stored =
        annotationxml::parse(QStringLiteral("<Laserproperties>") + elements + QStringLiteral("</Laserproperties>"));
    int burns = 0;
    for (const auto &e : stored.entries)
        burns += e.kind == annotationxml::Entry::Burn ? 1 : 0;
    QVERIFY(burns > 0);
    QCOMPARE(itemsTagged(o.view, QStringLiteral("Preloaded")).size(), burns);
    // (The window's application of the loaded set-up starts burn file 2 afresh.)
    QVERIFY(!QFileInfo::exists(stale));
}

void OnlineTest::metaDataNamesAnotherImage()
{
    // A kind-2 reply naming an image makes the next request that image's page, kind 0.
    QString other;
    for (const standin::Image &im : model->images)
        if (im.id != imageId && !model->imageBytes(im.id).isEmpty())
            other = im.id;
    QVERIFY(!other.isEmpty());
    pages->setOverride(QLatin1String(standin::ImagePages::metaDataPage), QStringLiteral("imageid"), other);
    OnlineView o(nam.get());
    openOnline(o, QStringLiteral("4"));
    const QList<standin::HttpRequest> images = server->requestsTo(QLatin1String(standin::ImagePages::imagePage));
    QCOMPARE(images.size(), 1);
    QCOMPARE(images.first().queryValue(QStringLiteral("imageid")), other);
    QCOMPARE(nam->kinds.value(1), 0);
    QCOMPARE(o.view.imageid, other);
    QCOMPARE(o.view.imagewidth, double(QImage::fromData(model->imageBytes(other)).width()));
}

void OnlineTest::errorTextPerKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("0 image stream") << 0 << QStringList{QStringLiteral("L There has been a problem loading your image (Error ref: 001 I). Please inform your system administrator")};
    QTest::newRow("1 annotations") << 1 << QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("A"))};
    QTest::newRow("2 meta data") << 2 << QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("M"))};
    QTest::newRow("3 preferences") << 3 << QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("P"))};
    QTest::newRow("4 image") << 4 << QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("D"))};
    QTest::newRow("5 after delete") << 5 << QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("MO"))};
    QTest::newRow("6 chosen action") << 6 << QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("M"))};
    QTest::newRow("7 delete") << 7 << QStringList{QStringLiteral("L ") + notSavedError.arg(QLatin1String("SD")), QStringLiteral("closeMe")};
    QTest::newRow("8 closing post") << 8 << QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("QSD"))};
    QTest::newRow("9 calibration") << 9 << QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("CD"))};
    QTest::newRow("10 next-action post") << 10 << QStringList{QStringLiteral("L ") + notSavedError.arg(QLatin1String("SLD")), QStringLiteral("closeMe")};
    QTest::newRow("11 next action") << 11 << QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("MO"))};
    QTest::newRow("12 earlier burn file") << 12 << QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("QSD"))};
    QTest::newRow("13 unknown") << 13 << QStringList();
    QTest::newRow("-1 unknown") << -1 << QStringList();
}

void OnlineTest::errorTextPerKind()
{
    QFETCH(int, kind);
    QFETCH(QStringList, expected);
    OnlineView o(nam.get());
    server->fail(QStringLiteral("i_image/anything.asp"), standin::Failure::error(500));
    QNetworkRequest request(QUrl(server->rootUrl() + QStringLiteral("i_image/anything.asp")));
    request.setAttribute(QNetworkRequest::User, kind);
    nam->get(request);
    QVERIFY(settle([&] { return o.view.replycount == 1; }));
    drain(100);
    QCOMPARE(o.log, expected);
    QCOMPARE(server->requests().size(), 1); // an error ends the chain
}

void OnlineTest::postRepliesOnSuccess_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("nextTarget");
    QTest::addColumn<int>("nextKind");
    const QString key = QStringLiteral("%1_%2_%3_4_77_0");
    QTest::newRow("7 delete") << 7 << QStringList() << QStringLiteral("/i_image/getMetaDataVEXV2.asp?paramlist=") + key << 5;
    QTest::newRow("8 closing post") << 8 << QStringList{QStringLiteral("L Successfully saved"), QStringLiteral("reload")}
                                    << QString() << -1;
    QTest::newRow("9 calibration")
        << 9 << QStringList{QStringLiteral("L Your Calibrations have been successfully saved"), QStringLiteral("reload")}
        << QString() << -1;
    QTest::newRow("10 next-action post")
        << 10 << QStringList() << QStringLiteral("/i_image/getMetaDataVEXV2.asp?usenextaction=1&paramlist=") + key + QStringLiteral("_0")
        << 11;
    QTest::newRow("12 earlier burn file") << 12 << QStringList() << QString() << -1;
}

void OnlineTest::postRepliesOnSuccess()
{
    QFETCH(int, kind);
    QFETCH(QStringList, expected);
    QFETCH(QString, nextTarget);
    QFETCH(int, nextKind);
    OnlineView o(nam.get());
    o.view.setImageid(imageId);
    o.view.setActionid(actionId);
    o.view.setAnnotationid(annotationId);
    o.view.setViewmode(QStringLiteral("4"));
    o.view.setUOI(QStringLiteral("77"));
    o.view.show();
    QNetworkRequest request(QUrl(server->rootUrl() + QLatin1String(standin::ImagePages::examBasePage)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::User, kind);
    nam->post(request, "actionid=" + actionId.toLatin1() + "&setaction=0");
    QVERIFY(settle([&] { return o.view.replycount >= 1; }));
    if (!nextTarget.isEmpty())
        QVERIFY(settle([&] { return server->requests().size() >= 2; }));
    drain(200);

    QStringList firstSignals = o.log.mid(0, expected.size());
    QCOMPARE(firstSignals, expected);
    QCOMPARE(o.view.isVisible(), kind != 8 && kind != 9);
    if (nextTarget.isEmpty()) {
        QCOMPARE(server->requests().size(), 1);
    } else {
        QCOMPARE(QString::fromLatin1(server->requests().at(1).target), nextTarget.arg(imageId, actionId, annotationId));
        QCOMPARE(nam->kinds.value(1), nextKind);
    }
}

void OnlineTest::nextActionReloadsWithItsKey()
{
    // After the last upload of Apply Laser switched off: kind 10 -> 11 -> 6 -> 3 -> 1.
    OnlineView o(nam.get());
    o.view.setImageid(imageId);
    o.view.setActionid(actionId);
    o.view.setAnnotationid(annotationId);
    o.view.setViewmode(QStringLiteral("4"));
    o.view.setUOI(QStringLiteral("0"));
    const QString newest = model->burnActions(annotationId).last()->id;
    QNetworkRequest request(QUrl(server->rootUrl() + QLatin1String(standin::ImagePages::completedPage)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::User, 10);
    nam->post(request, "actionid=" + actionId.toLatin1() + "&completed=0");
    QVERIFY(settle([&] { return !server->requestsTo(QLatin1String(standin::ImagePages::annotationPage)).isEmpty(); }));
    drain();
    QCOMPARE(nam->kinds, QList<int>({10, 11, 6, 3, 1}));
    const standin::HttpRequest reload = server->requests().at(2);
    QCOMPARE(reload.queryValue(QStringLiteral("paramlist")),
             imageId + QLatin1Char('_') + newest + QLatin1Char('_') + annotationId + QStringLiteral("_4_0_0_0"));
    QCOMPARE(o.view.actionid, newest);
    // The chosen action's meta data does not ask for the picture again.
    QVERIFY(server->requestsTo(QLatin1String(standin::ImagePages::imagePage)).isEmpty());
    // The chosen action alone: the stand-in's load-all text "2", sent on as it stands.
    QCOMPARE(server->requests().at(3).queryValue(QStringLiteral("paramlist")),
             imageId + QLatin1Char('_') + newest + QLatin1Char('_') + annotationId + QStringLiteral("_4_2"));
    QCOMPARE(server->requests().at(4).queryValue(QStringLiteral("paramlist")),
             imageId + QLatin1Char('_') + newest + QLatin1Char('_') + annotationId + QStringLiteral("_4_0"));
}

void OnlineTest::lostSessionRequestsNothingMore()
{
    model->sessionActive = false;
    OnlineView o(nam.get());
    o.view.requestMetaData(paramlist(QStringLiteral("4")));
    QVERIFY(settle([&] { return o.view.replycount == 1; }));
    drain();
    QCOMPARE(o.matching(QStringLiteral("lost")), QStringList{QStringLiteral("lost someval")});
    QCOMPARE(server->requests().size(), 1);
    // Applied before the session rule: texts and owner; after it: nothing.
    QCOMPARE(o.matching(QStringLiteral("U startclicks")).size(), 1);
    QVERIFY(o.matching(QStringLiteral("I ")).isEmpty());
    QVERIFY(o.matching(QStringLiteral("A=")).isEmpty());
}

void OnlineTest::lockAndOwnerRules_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("locked");
    QTest::addColumn<QString>("owner"); // "" the session user
    QTest::addColumn<int>("layout");
    QTest::newRow("locked treatment") << "4" << "1" << "" << 2;
    QTest::newRow("locked, finished treatment") << "8" << "1" << "" << 8;
    QTest::newRow("lock is the exact text 1") << "4" << "yes" << "" << 4;
    QTest::newRow("own plan with a treatment") << "6" << "0" << "" << 1;
    QTest::newRow("someone else's ready plan") << "1" << "0" << "999" << 6;
    QTest::newRow("someone else's treatment") << "4" << "0" << "999" << 4;
}

void OnlineTest::lockAndOwnerRules()
{
    QFETCH(QString, mode);
    QFETCH(QString, locked);
    QFETCH(QString, owner);
    QFETCH(int, layout);
    const QString page = QLatin1String(standin::ImagePages::metaDataPage);
    pages->setOverride(page, QStringLiteral("actionlocked"), locked);
    pages->setOverride(page, QStringLiteral("ownerid"), owner.isEmpty() ? model->sessionUserId : owner);
    OnlineView o(nam.get());
    openOnline(o, mode);
    QCOMPARE(o.matching(QStringLiteral("I ")), QStringList{QStringLiteral("I %1").arg(layout)});
    QCOMPARE(o.view.viewmode, layout);
    QCOMPARE(o.view.actionowner, owner.isEmpty() ? model->sessionUserId : owner);
}

void OnlineTest::serverIdsMustBePlainNumbers_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<bool>("nextAction");
    QTest::newRow("user id") << "userid" << false;
    QTest::newRow("owner id") << "ownerid" << false;
    QTest::newRow("image id") << "imageid" << false;
    QTest::newRow("next action id") << "nextactionid" << true;
    QTest::newRow("annotation id") << "annid" << true;
}

void OnlineTest::serverIdsMustBePlainNumbers()
{
    QFETCH(QString, element);
    QFETCH(bool, nextAction);
    // What "../x" would reach from the user folder's parent.
    const QString outside = install + QStringLiteral("/x");
    QVERIFY(QDir().mkpath(outside));
    QFile sentinel(outside + QStringLiteral("/keep.txt"));
    QVERIFY(sentinel.open(QIODevice::WriteOnly) && sentinel.write("keep") == 4);
    sentinel.close();

    pages->setOverride(QLatin1String(standin::ImagePages::metaDataPage), element, QStringLiteral("../x"));
    OnlineView o(nam.get());
    if (nextAction) {
        o.view.setImageid(imageId);
        o.view.setActionid(actionId);
        o.view.setAnnotationid(annotationId);
        o.view.setViewmode(QStringLiteral("4"));
        o.view.requestNextAction(paramlist(QStringLiteral("4")));
    } else {
        o.view.requestMetaData(paramlist(QStringLiteral("4")));
    }
    QVERIFY(settle([&] { return o.view.replycount == 1; }));
    drain();
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(o.matching(QStringLiteral("L ")),
             QStringList{QStringLiteral("L The server sent an id that is not a plain number (%1). Nothing was loaded. "
                                        "Please inform your system administrator").arg(element)});
    QVERIFY(o.view.userid != QLatin1String("../x") && o.view.imageid != QLatin1String("../x")
            && o.view.annotationid != QLatin1String("../x") && o.view.actionid != QLatin1String("../x"));
    QVERIFY(QFile::exists(outside + QStringLiteral("/keep.txt")));

    // Ids of a paramlist are checked before anything is asked.
    OnlineView p(nam.get());
    p.view.requestMetaData(QStringLiteral("../x_1_2_4_0"));
    drain(100);
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(p.matching(QStringLiteral("L ")).size(), 1);
}

void OnlineTest::malformedRepliesStopTheChain_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("message"); // what the window is told, "" nothing
    QTest::newRow("meta data, malformed") << QString::fromLatin1(standin::ImagePages::metaDataPage) << int(standin::Failure::MalformedBody) << 1
                                          << unreadableReply.arg("M");
    QTest::newRow("meta data, empty") << QString::fromLatin1(standin::ImagePages::metaDataPage) << int(standin::Failure::EmptyBody) << 1
                                      << unreadableReply.arg("M");
    QTest::newRow("preferences, malformed") << QString::fromLatin1(standin::ImagePages::preferencesPage) << int(standin::Failure::MalformedBody) << 3
                                            << unreadableReply.arg("P");
    QTest::newRow("image that does not decode") << QString::fromLatin1(standin::ImagePages::imagePage) << int(standin::Failure::MalformedBody) << 2
                                                << unreadableReply.arg("I");
}

void OnlineTest::malformedRepliesStopTheChain()
{
    QFETCH(QString, page);
    QFETCH(int, kind);
    QFETCH(int, requests);
    QFETCH(QString, message);
    standin::Failure f;
    f.kind = standin::Failure::Kind(kind);
    server->fail(page, f);
    OnlineView o(nam.get());
    o.view.requestMetaData(paramlist(QStringLiteral("4")));
    QVERIFY(settle([&] { return server->requests().size() >= requests && o.view.replycount >= requests; }));
    drain();
    QCOMPARE(server->requests().size(), requests);
    const QStringList told = message.isEmpty() ? QStringList() : QStringList{QStringLiteral("L ") + message};
    QCOMPARE(o.matching(QStringLiteral("L ")), told);
    if (page == QLatin1String(standin::ImagePages::metaDataPage))
        QCOMPARE(o.log, told); // nothing changed, nothing else sent
}

// A reply nested far deeper than any page writes would overflow the
// parser's stack: it is the malformed reply it is, and the chain stops there
// with the message of one.
void OnlineTest::deeplyNestedRepliesAreMalformed_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("message");
    QTest::newRow("meta data") << QString::fromLatin1(standin::ImagePages::metaDataPage)
                               << "<root><imageid>1</imageid>" + nested(60000) + "</root>" << 1 << unreadableReply.arg("M");
    const QByteArray burn = annotationxml::laserElement(annotationxml::LaserValues()).toLatin1();
    QTest::newRow("annotations") << QString::fromLatin1(standin::ImagePages::annotationPage)
                                 << "<Laserproperties>" + burn + nested(60000) + "</Laserproperties>" << 4
                                 << unreadableReply.arg("A");
}

void OnlineTest::deeplyNestedRepliesAreMalformed()
{
    QFETCH(QString, page);
    QFETCH(QByteArray, body);
    QFETCH(int, requests);
    QFETCH(QString, message);
    server->route("GET", page, [body](const standin::HttpRequest &) { return standin::HttpReply::xml(body); });
    OnlineView o(nam.get());
    o.view.requestMetaData(paramlist(QStringLiteral("4")));
    QVERIFY(settle([&] { return server->requests().size() >= requests && o.view.replycount >= requests; }));
    drain();
    QCOMPARE(server->requests().size(), requests);
    QCOMPARE(o.matching(QStringLiteral("L ")), QStringList{QStringLiteral("L ") + message});
    if (requests == 1)
        QCOMPARE(o.log, QStringList{QStringLiteral("L ") + message}); // nothing changed, nothing else sent
    QCOMPARE(itemsTagged(o.view, QStringLiteral("Preloaded")).size(), 0);
}

// A reply of the opening that cannot be read ends it with a message, as a
// failed request does: the window is never left blank, or showing the image
// without its stored burns, without a word. A hostile nesting is refused
// as promptly as an ordinary reply is read, not after waiting out a bound.
void OnlineTest::unreadableRepliesEndWithAMessage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<int>>("kinds");
    const QString meta = QString::fromLatin1(standin::ImagePages::metaDataPage);
    const QString preferences = QString::fromLatin1(standin::ImagePages::preferencesPage);
    const QString annotations = QString::fromLatin1(standin::ImagePages::annotationPage);
    const QByteArray burn = annotationxml::laserElement(annotationxml::LaserValues()).toLatin1();
    const QByteArray deepBurns = "<Laserproperties>" + burn + nested(100000) + "</Laserproperties>";
    QTest::newRow("meta data nested 60,000 deep")
        << meta << "<root><imageid>1</imageid>" + nested(60000) + "</root>" << QString() << unreadableReply.arg("M")
        << QList<int>{2};
    QTest::newRow("meta data, not well-formed") << meta << QByteArray("<metadata><displaylang>broken</metadata")
                                                << QString() << unreadableReply.arg("M") << QList<int>{2};
    QTest::newRow("meta data, empty") << meta << QByteArray() << QString() << unreadableReply.arg("M") << QList<int>{2};
    QTest::newRow("preferences nested 60,000 deep")
        << preferences << nested(60000) << QString() << unreadableReply.arg("P") << QList<int>{2, 0, 3};
    QTest::newRow("annotations nested 100,000 deep")
        << annotations << deepBurns << QString() << unreadableReply.arg("A") << QList<int>{2, 0, 3, 1};
    QTest::newRow("annotations nested 100,000 deep, Chinese")
        << annotations << deepBurns << QStringLiteral("China") << unreadableReplyChinese.arg("A")
        << QList<int>{2, 0, 3, 1};
}

void OnlineTest::unreadableRepliesEndWithAMessage()
{
    QFETCH(QString, page);
    QFETCH(QByteArray, body);
    QFETCH(QString, language);
    QFETCH(QString, message);
    QFETCH(QList<int>, kinds);
    qApp->setProperty("displaylanguage", language);
    // The meta data names the language of the texts, as the server's would.
    pages->setOverride(QLatin1String(standin::ImagePages::metaDataPage), QStringLiteral("displaylang"), language);
    MessageBoxAnswerer answerer;
    // The silence bound in force is the default. Timed from the server's
    // taking the request for the unreadable reply (the opening before it is
    // not in question), a refusal takes tens of milliseconds on a quiet
    // machine; one that waited the bound out, all of it. The bound lies in
    // the middle: a loaded machine stays far below it, that wait far above.
    boundedinput::setReplyWaitMs(0);
    const int promptMs = boundedinput::defaultReplyWaitMs / 2;
    // Shared with the route, which the server keeps.
    auto clock = std::make_shared<QElapsedTimer>();
    nam->kinds.clear();

    server->route("GET", page, [body, clock](const standin::HttpRequest &) {
        clock->start();
        return standin::HttpReply::xml(body);
    });
    QPointer<ImageViewerWindow> window = startWindow(paramlist(QStringLiteral("4")));
    QSignalSpy closed(window.data(), &ImageViewerWindow::notifyClosed);
    QVERIFY(settle([&] { return !window; }));
    QVERIFY(clock->isValid());
    const qint64 took = clock->elapsed();
    drain();
    QCOMPARE(answerer.texts, QStringList{message});
    QCOMPARE(closed.count(), 1);
    QCOMPARE(nam->kinds, kinds);
    QVERIFY2(took < promptMs, qPrintable(QStringLiteral("%1 ms, a bound of %2 ms").arg(took).arg(promptMs)));
}

// The stored burns arrive slowly but faster than the least rate, and never
// end: the window says that they are still loading while the trainee works,
// and a Save made meanwhile says that they were not shown.
void OnlineTest::storedBurnsStillLoadingAreShownAndSaid_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("loading");
    QTest::addColumn<QString>("saved");
    QTest::newRow("English") << QString() << storedBurnsLoading << savedBeforeStoredBurns;
    QTest::newRow("Chinese") << QStringLiteral("China") << storedBurnsLoadingChinese << savedBeforeStoredBurnsChinese;
}

void OnlineTest::storedBurnsStillLoadingAreShownAndSaid()
{
    QFETCH(QString, language);
    QFETCH(QString, loading);
    QFETCH(QString, saved);
    qApp->setProperty("displaylanguage", language);
    pages->setOverride(QLatin1String(standin::ImagePages::metaDataPage), QStringLiteral("displaylang"), language);
    // A pause of the machine is no silence; a chunk every trickleEveryMs,
    // each half of what the least rate asks of a whole period: ten times the
    // rate, so that a period the machine or the server lost most of still
    // brings enough.
    boundedinput::setReplyWaitMs(stallBoundMs);
    const int chunk = int(boundedinput::LeastRate(stallBoundMs).leastPerPeriod() / 2);
    server->fail(QLatin1String(standin::ImagePages::annotationPage), standin::Failure::steady(trickleEveryMs, chunk));
    MessageBoxAnswerer answerer;
    qApp->setProperty("isonline", 1);
    QPointer<ImageViewerWindow> window = startWindow(paramlist(QStringLiteral("4")), workSize);
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    auto shownNote = [&] {
        for (const QLabel *label : window->findChildren<QLabel *>())
            if (label->isVisible() && label->text() == loading)
                return true;
        return false;
    };
    QVERIFY(settle([&] { return view->replycount >= 3 && server->heldCount() == 1; }));
    QVERIFY(shownNote());
    // Several periods of the bound: the reply goes on, and so does the note.
    drain(3 * stallBoundMs);
    QVERIFY(window);
    QCOMPARE(view->replycount, 3);
    QCOMPARE(answerer.count(), 0);
    QVERIFY(shownNote());
    QCOMPARE(itemsTagged(*view, QStringLiteral("Preloaded")).size(), 0);

    // The trainee goes on treating and saves.
    fire(window, 2);
    const int stored = storedBurns();
    window->on_SaveButton_clicked();
    QVERIFY(settle([&] { return !window; }));
    QCOMPARE(answerer.texts, QStringList{saved});
    QCOMPARE(storedBurns(), stored + 2);
}

// The stored burns never come: their request ends without them (here the
// server goes away while it holds them), and the window says so; the burns
// made while they were awaited are kept for the next opening.
void OnlineTest::storedBurnsThatNeverComeAreSaid()
{
    server->fail(QLatin1String(standin::ImagePages::annotationPage), standin::Failure::hold());
    MessageBoxAnswerer answerer;
    qApp->setProperty("isonline", 1);
    QPointer<ImageViewerWindow> window = startWindow(paramlist(QStringLiteral("4")), workSize);
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    QVERIFY(settle([&] { return view->replycount >= 3 && server->heldCount() == 1; }));
    fire(window, 2);
    const QStringList files = burnfiles::burnFilesIn(view->burnFolder());
    QVERIFY(!files.isEmpty());
    QCOMPARE(answerer.count(), 0);

    pages.reset();
    server.reset();
    QVERIFY(settle([&] { return !window; }));
    QCOMPARE(answerer.texts, QStringList{generalError.arg("A") + storedBurnsNeverCame});
    for (const QString &file : files)
        QVERIFY2(QFile::exists(file), qPrintable(file));
}

// A question of the treatment window stands while the stored burns are still
// awaited; their request fails, and the failure's notice closes the window.
// The question goes with the window, and nothing it would have done is done.
void OnlineTest::questionsCloseWithTheirWindow_data()
{
    using Ask = WindowAsk;
    QTest::addColumn<Ask>("ask");
    QTest::addColumn<int>("answer"); // the button role pressed if it stays
    QTest::newRow("Finish, continue later") << Ask([](ImageViewerWindow *w) { w->on_FinishButton_clicked(); })
                                            << int(QMessageBox::NoRole);
    QTest::newRow("Finish, completed") << Ask([](ImageViewerWindow *w) { w->on_FinishButton_clicked(); })
                                       << int(QMessageBox::YesRole);
    QTest::newRow("Unsaved burns, Save") << Ask([](ImageViewerWindow *w) { w->notifyWindowClosed(QStringLiteral("1")); })
                                         << int(QMessageBox::AcceptRole);
    QTest::newRow("Delete Action, Yes") << Ask([](ImageViewerWindow *w) { w->on_deleteButton_clicked(); })
                                        << int(QMessageBox::YesRole);
}

void OnlineTest::questionsCloseWithTheirWindow()
{
    QFETCH(WindowAsk, ask);
    QFETCH(int, answer);
    boundedinput::setReplyWaitMs(4 * patienceMs());
    server->fail(QLatin1String(standin::ImagePages::annotationPage), standin::Failure::hold());
    qApp->setProperty("isonline", 1);
    QPointer<ImageViewerWindow> window = startWindow(paramlist(QStringLiteral("4")), workSize);
    const auto closeLeftOpen = qScopeGuard([&] { delete window.data(); });
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    QVERIFY(settle([&] { return view->replycount >= 3 && server->heldCount() == 1; }));
    fire(window, 2);
    const QStringList files = burnfiles::burnFilesIn(view->burnFolder());
    QVERIFY(!files.isEmpty());

    // The question stands: the server goes away under the stored burns.
    // Answered once the window is gone, the question would act on nothing.
    QuestionOutlived watch(
        [&](QMessageBox *) {
            pages.reset();
            server.reset();
        },
        [&] { return !window || !window->isVisible(); }, clickRole(QMessageBox::ButtonRole(answer)));
    bool returned = false;
    QTimer::singleShot(0, window, [&, w = window.data()] {
        ask(w);
        returned = true;
    });
    QVERIFY(settle([&] { return returned && watch.done() && !window; }));
    QVERIFY(!watch.standsAfter);
    QVERIFY(!watch.question);
    QCOMPARE(watch.told, QStringList{generalError.arg("A") + storedBurnsNeverCame});
    // Kept for the next opening, as the notice says.
    for (const QString &file : files)
        QVERIFY2(QFile::exists(file), qPrintable(file));
}

// The offer of burns an earlier opening left stands when a notice closes the
// window (a reply that came meanwhile): the offer goes with the window and
// the burns stay for the next opening, neither stored nor discarded.
void OnlineTest::leftoverOfferClosesWithTheWindow()
{
    QStringList files;
    {
        MessageBoxAnswerer answerer;
        QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
        fire(window, 2);
        files << keptBurnFiles(window);
        server->fail(QLatin1String(standin::ImagePages::updateDataPage), standin::Failure::error(500));
        window->on_SaveButton_clicked();
        QVERIFY(settle([&] { return !window; }));
        server->clearFailures();
    }
    QVERIFY(!files.isEmpty());
    const int kindsBefore = nam->kinds.size();

    // A reply's notice closes the window while the offer stands.
    QPointer<ImageViewerWindow> again;
    QuestionOutlived watch(
        [&](QMessageBox *) {
            QTimer::singleShot(0, again, [w = again.data()] { w->LoadProblem(QStringLiteral("closing notice")); });
        },
        [&] { return !again || !again->isVisible(); }, clickRole(QMessageBox::AcceptRole)); // Store them
    again = new ImageViewerWindow;
    const auto closeLeftOpen = qScopeGuard([&] { delete again.data(); });
    again->setAttribute(Qt::WA_DeleteOnClose);
    again->setWinNum(QStringLiteral("1"));
    again->addViewToMainStage(QString());
    again->setNetworkManager(nam.get());
    again->show();
    again->openOnlineImage(paramlist(QStringLiteral("4")));
    QVERIFY2(settle([&] { return watch.done() && !again; }),
             qPrintable(QStringLiteral("offer \"%1\", told %2").arg(watch.questionTitle, watch.told.join('|'))));
    QCOMPARE(watch.questionTitle, QStringLiteral("Unsaved burns"));
    QCOMPARE(watch.told, QStringList{QStringLiteral("closing notice")});
    QVERIFY(!watch.standsAfter);
    QVERIFY(!watch.question);
    QCOMPARE(nam->kinds.mid(kindsBefore).count(12), 0); // nothing stored
    for (const QString &file : files)
        QVERIFY2(QFile::exists(file), qPrintable(file));
}

// While the image or the stored burns are on their way, the status bar says
// so (the canvas is black, or the burns missing, for a reason); once they have
// come the note goes, and the other note never shows.
void OnlineTest::loadingNotesShowUntilTheirRepliesCome_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("note");
    const QString image = QString::fromLatin1(standin::ImagePages::imagePage);
    const QString annotations = QString::fromLatin1(standin::ImagePages::annotationPage);
    QTest::newRow("image") << image << QString() << QStringLiteral("The image is still loading from the server…");
    QTest::newRow("image, Chinese") << image << QStringLiteral("China") << QStringLiteral("图像仍在从服务器加载…");
    QTest::newRow("stored burns") << annotations << QString() << storedBurnsLoading;
    QTest::newRow("stored burns, Chinese") << annotations << QStringLiteral("China") << storedBurnsLoadingChinese;
}

void OnlineTest::loadingNotesShowUntilTheirRepliesCome()
{
    QFETCH(QString, page);
    QFETCH(QString, language);
    QFETCH(QString, note);
    qApp->setProperty("displaylanguage", language);
    pages->setOverride(QLatin1String(standin::ImagePages::metaDataPage), QStringLiteral("displaylang"), language);
    // The held reply outlasts any wait of the test.
    boundedinput::setReplyWaitMs(4 * patienceMs());
    server->fail(page, standin::Failure::hold());
    MessageBoxAnswerer answerer;
    qApp->setProperty("isonline", 1);
    QPointer<ImageViewerWindow> window = startWindow(paramlist(QStringLiteral("4")), workSize);
    const auto closeLeftOpen = qScopeGuard([&] { delete window.data(); });
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    // The notes shown in the status bar, by their texts.
    auto shownNotes = [&] {
        QStringList shown;
        for (const QLabel *label : window->statusBar()->findChildren<QLabel *>())
            if (label->isVisible() && label->text().endsWith(QStringLiteral("…")))
                shown << label->text();
        return shown;
    };
    QVERIFY(settle([&] { return server->heldCount() == 1; }));
    QCOMPARE(shownNotes(), QStringList{note});

    QCOMPARE(server->releaseHeld(page), 1);
    QVERIFY(settle([&] { return view->replycount >= 4; }));
    QCOMPARE(shownNotes(), QStringList());
    QCOMPARE(answerer.count(), 0);
    QVERIFY(!view->scene->itemsBoundingRect().isEmpty()); // the image is there
    QCOMPARE(itemsTagged(*view, QStringLiteral("Preloaded")).size(), storedBurns());
}

// A page moved by a proxy or a portal: the window follows a few hops, only
// to the same scheme, host and port (the requests carry the user's
// password digest), and ends any other redirect with the text of its
// request kind. It is never left half loaded without a word.
void OnlineTest::redirectsAreFollowedOnlyToTheSameServer_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("to"); // "" the request's own target; %1 the port
    QTest::addColumn<int>("hops");   // -1 every request
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // "" the opening goes through
    const QString meta = QString::fromLatin1(standin::ImagePages::metaDataPage);
    const QString annotations = QString::fromLatin1(standin::ImagePages::annotationPage);
    QTest::newRow("meta data, three hops to itself") << meta << QString() << 3 << 302 << QString();
    QTest::newRow("meta data, 307 to itself") << meta << QString() << 1 << 307 << QString();
    QTest::newRow("meta data, a loop") << meta << QString() << -1 << 302 << generalError.arg("M");
    QTest::newRow("meta data, to another host")
        << meta << QStringLiteral("https://localhost:%1/") + meta << 1 << 302 << generalError.arg("M");
    QTest::newRow("meta data, to plain http")
        << meta << QStringLiteral("http://127.0.0.1:%1/") + meta << 1 << 302 << generalError.arg("M");
    QTest::newRow("meta data, 300 with nowhere to go") << meta << QString() << 1 << 300 << generalError.arg("M");
    QTest::newRow("image, a loop") << QString::fromLatin1(standin::ImagePages::imagePage) << QString() << -1 << 302
                                   << QStringLiteral("There has been a problem loading your image (Error ref: 001 I). "
                                                     "Please inform your system administrator");
    QTest::newRow("preferences, a loop") << QString::fromLatin1(standin::ImagePages::preferencesPage) << QString() << -1
                                         << 302 << generalError.arg("P");
    QTest::newRow("annotations, a loop") << annotations << QString() << -1 << 302 << generalError.arg("A");
    QTest::newRow("annotations, three hops to itself") << annotations << QString() << 3 << 302 << QString();
}

void OnlineTest::redirectsAreFollowedOnlyToTheSameServer()
{
    QFETCH(QString, page);
    QFETCH(QString, to);
    QFETCH(int, hops);
    QFETCH(int, status);
    QFETCH(QString, message);
    const QByteArray place = to.isEmpty() ? QByteArray() : to.arg(server->serverPort()).toLatin1();
    standin::Failure f = standin::Failure::redirect(hops, place, status);
    if (status == 300) {
        // A redirect that names no place to go.
        f = standin::Failure::error(300);
        f.times = hops;
    }
    server->fail(page, f);
    MessageBoxAnswerer answerer;
    qApp->setProperty("isonline", 1);
    auto *window = new ImageViewerWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWinNum(QStringLiteral("1"));
    window->addViewToMainStage(QString());
    window->setNetworkManager(nam.get());
    window->show();
    QPointer<ImageViewerWindow> guard(window);
    QSignalSpy closed(window, &ImageViewerWindow::notifyClosed);
    window->openOnlineImage(paramlist(QStringLiteral("4")));
    VexGraphicView *view = window->findChild<VexGraphicView *>();

    if (message.isEmpty()) {
        QVERIFY(settle([&] { return view->replycount >= 4; }));
        drain();
        QCOMPARE(answerer.texts, QStringList());
        QCOMPARE(nam->kinds, QList<int>({2, 0, 3, 1}));
        QCOMPARE(server->requestsTo(page).size(), hops + 1);
        QCOMPARE(itemsTagged(*view, QStringLiteral("Preloaded")).size(), storedBurns());
        QVERIFY(guard && guard->isVisible());
        delete window;
        return;
    }
    QVERIFY2(settle([&] { return !guard; }), qPrintable(answerer.texts.join(QLatin1Char('|'))));
    drain();
    QCOMPARE(answerer.texts, QStringList{message});
    QCOMPARE(closed.count(), 1);
    // Nothing asked after the page, and only a few hops of a loop: the
    // request and five hops, and on a loaded machine one more, the resend
    // Qt makes when a kept-alive connection closes under a request.
    QCOMPARE(server->requests().last().path, page);
    const int asked = server->requestsTo(page).size();
    QVERIFY2(asked <= (to.isEmpty() ? 6 + 1 : 1), qPrintable(QString::number(asked)));
    for (const standin::HttpRequest &r : server->requests())
        QVERIFY2(r.header("host").startsWith("127.0.0.1:"), r.header("host").constData());
}

// The server sends a Save's post elsewhere: whatever answers there, the post
// was not stored. The burns are kept for the next Save and the trainee is
// told, never "Successfully saved".
void OnlineTest::redirectedSaveIsNotTakenAsStored_data()
{
    QTest::addColumn<QString>("to"); // "" the post's own page; %1 the port
    QTest::addColumn<int>("status");
    QTest::newRow("302 to a page that answers") << QStringLiteral("https://127.0.0.1:%1/") + QLatin1String(standin::ImagePages::metaDataPage)
                                                << 302;
    QTest::newRow("303 to itself") << QString() << 303;
    QTest::newRow("307 to itself") << QString() << 307;
}

void OnlineTest::redirectedSaveIsNotTakenAsStored()
{
    QFETCH(QString, to);
    QFETCH(int, status);
    MessageBoxAnswerer answerer;
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    QVERIFY(window);
    const QString file = writeBurnFile(5, 2, window);
    QVERIFY(!file.isEmpty());
    const int before = model->burnActions(annotationId).size();
    const QByteArray place = to.isEmpty() ? QByteArray() : to.arg(server->serverPort()).toLatin1();
    server->fail(QLatin1String(standin::ImagePages::updateDataPage), standin::Failure::redirect(1, place, status));

    window->on_SaveButton_clicked();
    QVERIFY(settle([&] { return !window; }));
    drain(500);

    QCOMPARE(answerer.texts, QStringList{generalError.arg(QLatin1String("QSD"))});
    QVERIFY(QFile::exists(file));
    QCOMPARE(model->burnActions(annotationId).size(), before);
}

// An image reply is held to the bounds of an offline image: its declared
// size is checked before decoding, a body whose head declares more than the
// cap is stopped at the head, and one that grows past the cap while it
// arrives (also one that Qt inflates from a small gzip body) is stopped;
// the XML replies have a cap of their own. The window is told and closes;
// nothing further is asked.
void OnlineTest::oversizedRepliesAreRefused_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("encoding");
    // A length the head declares, the body streamed after it without end (0:
    // the body as it is, its own length declared).
    QTest::addColumn<qint64>("declared");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<int>>("kinds");
    const QString image = QString::fromLatin1(standin::ImagePages::imagePage);
    const QString imageMessage = QStringLiteral("The image sent by the server is too large to open (Error ref: 001 I). "
                                                "Please inform your system administrator");
    const QList<int> imageKinds = {2, 0};
    QTest::newRow("JPEG declaring 10001 x 10000") << image << jpegDeclaring(10001, 10000) << QByteArray() << qint64(0)
                                                  << imageMessage << imageKinds;
    const QByteArray zeros(80 * 1024 * 1024, '\0');
    QTest::newRow("gzip inflating to 80 MB") << image << gzipped(zeros) << QByteArray("gzip") << qint64(0)
                                             << imageMessage << imageKinds;
    QTest::newRow("body of 80 MB") << image << zeros.left(64 * 1024) << QByteArray() << qint64(zeros.size())
                                   << imageMessage << imageKinds;
    QTest::newRow("annotations, gzip inflating to 40 MB")
        << QString::fromLatin1(standin::ImagePages::annotationPage) << gzipped(zeros.left(40 * 1024 * 1024))
        << QByteArray("gzip") << qint64(0)
        << QStringLiteral("The server sent a reply too large to read (Error ref: 001 A). Please inform your system administrator")
        << QList<int>({2, 0, 3, 1});
}

void OnlineTest::oversizedRepliesAreRefused()
{
    QFETCH(QString, page);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, encoding);
    QFETCH(qint64, declared);
    QFETCH(QString, message);
    QFETCH(QList<int>, kinds);
    QVERIFY(!body.isEmpty());
    if (!encoding.isEmpty())
        QVERIFY(body.size() < 1024 * 1024);
    server->route("GET", page, [body, encoding, declared](const standin::HttpRequest &) {
        standin::HttpReply r = standin::HttpReply::bytes(body, "image/jpeg");
        if (!encoding.isEmpty())
            r.headers << qMakePair(QByteArray("Content-Encoding"), encoding);
        if (declared > 0)
            r.headers << qMakePair(QByteArray("Content-Length"), QByteArray::number(declared));
        return r;
    });
    // A large body goes as the client takes it, a few blocks ahead. Written
    // whole, the stand-in would encrypt all of it on this thread, the
    // client's, before the head leaves: on a loaded machine for longer than
    // the wait, and than the bound of silence.
    if (declared > 0)
        server->fail(page, standin::Failure::endless(body));
    OnlineView o(nam.get());
    o.view.requestMetaData(paramlist(QStringLiteral("4")));
    QVERIFY(settle([&] { return o.view.replycount >= kinds.size(); }));
    drain();
    QCOMPARE(o.matching(QStringLiteral("L ")), QStringList{QStringLiteral("L ") + message});
    QCOMPARE(nam->kinds, kinds);
    QCOMPARE(itemsTagged(o.view, QStringLiteral("Preloaded")).size(), 0);
    if (page == QLatin1String(standin::ImagePages::imagePage))
        QVERIFY(o.view.sourceimage.isNull());
    // Refused by its head: no more went out than the sockets hold, far less
    // than the cap of 64 MB that a reply stopped by its count has passed.
    if (declared > 0)
        QVERIFY2(server->endlessBytesSent() < 48 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes sent").arg(server->endlessBytesSent())));
}

void OnlineTest::preferencesByViewMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("view mode 5") << "5";
    QTest::newRow("calibration") << "7";
}

void OnlineTest::preferencesByViewMode()
{
    QFETCH(QString, mode);
    OnlineView o(nam.get());
    openOnline(o, mode);
    QVERIFY(server->requestsTo(QLatin1String(standin::ImagePages::annotationPage)).isEmpty());
    const QStringList preferences = o.matching(QStringLiteral("S "));
    if (mode == QLatin1String("5")) {
        QCOMPARE(preferences.size(), 1);
        QVERIFY(preferences.first().startsWith(QStringLiteral("S displaylang=")));
    } else {
        // The stored set-up, then the fixed one of calibration, which wins.
        QVERIFY(preferences.first().startsWith(QStringLiteral("S displaylang=")));
        QCOMPARE(preferences.mid(preferences.indexOf(QStringLiteral("S spotdiameter=400")) - 4, 6),
                 QStringList({QStringLiteral("S spotdiameter=") + model->action(actionId)->values.value(QStringLiteral("spotdiameter")),
                              QStringLiteral("S laser=1"), QStringLiteral("S lens=3"), QStringLiteral("S spotpattern=1"),
                              QStringLiteral("S spotdiameter=400"), QStringLiteral("S machine=2")}));
        QCOMPARE(o.value(QStringLiteral("S machine")), QStringLiteral("2"));
    }
}

void OnlineTest::untrustedServerEndsTheOpening()
{
    std::unique_ptr<standin::Server> other = startServer(untrusted);
    standin::ImagePages otherPages(model.get(), other.get());
    otherPages.install();
    qApp->setProperty("maproot", other->rootUrl());
    OnlineView o(nam.get());
    o.view.requestMetaData(paramlist(QStringLiteral("4")));
    QVERIFY(settle([&] { return o.view.replycount == 1; }));
    drain(100);
    QCOMPARE(o.matching(QStringLiteral("L ")), QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("M"))});
    QVERIFY(other->requests().isEmpty());
    QVERIFY(other->failedHandshakes() >= 1);
}

// --- Online Save ------------------------------------------------------------------------

QString OnlineTest::writeBurnFile(int number, int shots, ImageViewerWindow *window)
{
    const burnfiles::WorkingFolder folder(qApp->property("userFilePath").toString());
    const QString burnFolder = window ? window->findChild<VexGraphicView *>()->burnFolder()
                                      : folder.annotationFolder(model->sessionUserId, annotationId);
    const QString user = model->sessionUserId;
    const QString name = burnfiles::burnFileName(user, annotationId, actionId, number);
    burnfiles::Header h;
    h.annotationid = annotationId;
    h.laser = 1;
    h.spacing = 5;
    h.exposure = 100;
    h.power = 250 + number;
    h.lens = 10;
    h.spotpattern = 3;
    h.numburns = 1500;
    h.radius = 0;
    h.spotdiameter = 300;
    h.machine = 1;
    h.repetitionrate = 1;
    if (!burnfiles::startBurnFileIn(folder, burnFolder, name, h))
        return QString();
    for (int i = 0; i < shots; ++i) {
        const QString shot = QStringLiteral("<laser><clickpointx>%1</clickpointx><clickpointy>%2</clickpointy>"
                                            "<keepme>1</keepme></laser>").arg(10 * number + i).arg(20 + i);
        if (!burnfiles::appendToBurnFileIn(folder, burnFolder, name, shot))
            return QString();
    }
    return burnFolder + QLatin1Char('/') + name;
}

void OnlineTest::uploadPostsEachBurnFileAsItStands()
{
    OnlineView o(nam.get());
    o.view.setImageid(imageId);
    o.view.setActionid(actionId);
    o.view.setAnnotationid(annotationId);
    o.view.setViewmode(QStringLiteral("4"));
    o.view.userid = model->sessionUserId;
    o.view.actionowner = model->sessionUserId;
    o.view.timetaken = QStringLiteral("00 : 01 : 30");
    o.view.clickcount = 7;
    const QString one = writeBurnFile(1, 2);
    const QString two = writeBurnFile(2, 1);
    const QString ten = writeBurnFile(10, 3);
    const QString empty = writeBurnFile(3, 0);
    QVERIFY(!one.isEmpty() && !two.isEmpty() && !ten.isEmpty() && !empty.isEmpty());
    const int before = model->burnActions(annotationId).size();

    // Replies are held: the closing post must wait for both earlier ones.
    server->fail(QLatin1String(standin::ImagePages::updateDataPage), standin::Failure::hold());
    BurnUpload upload(nam.get(), server->rootUrl(), qApp->property("userFilePath").toString());
    const BurnUpload::Values values =
        BurnUpload::fromView(o.view, false, QStringLiteral("0"), QStringLiteral("it's a b&c"));
    QCOMPARE(upload.start(model->sessionUserId, values, 8), 3);
    QVERIFY(!QFile::exists(empty)); // nothing to save in it
    QVERIFY(server->waitForRequestCount(2, patienceMs()));
    drain(300);
    QCOMPARE(server->requests().size(), 2);
    QCOMPARE(nam->kinds, QList<int>({12, 12}));
    server->clearFailures();
    QCOMPARE(server->releaseHeld(), 2);
    QVERIFY(settle([&] { return upload.finishedAll(); }));
    QVERIFY(!upload.failedAny());
    QCOMPARE(nam->kinds, QList<int>({12, 12, 8}));

    // Posted in name order (1, 10, 2): the file numbered 2 closes. Each
    // carries the spots its own shots fired (2, 3 and 1 shots), not the
    // window's count.
    const QList<standin::HttpRequest> posts = server->requests();
    QCOMPARE(posts.size(), 3);
    const int spots = burnfiles::spotsPerClick(3);
    QVERIFY(spots > 0);
    for (int i = 0; i < 2; ++i) {
        const int shots = posts.at(i).body.contains("&power=251&") ? 2 : 3; // file 1 or file 10
        QVERIFY(posts.at(i).body.contains("&numclicks=" + QByteArray::number(shots * spots) + '&'));
    }
    const QByteArray expected =
        "annotationid=" + annotationId.toUtf8() + "&completed=0&endexam=0&actionid=" + actionId.toUtf8()
        + "&annotationuserid=" + model->sessionUserId.toUtf8()
        + "&machine=1&laser=1&timetaken=00 : 01 : 30&lens=10&spotpattern=3&spacing=5&imagerotation=0"
          "&comments=its~a~b~and~c&numburns=1500&numclicks=" + QByteArray::number(spots)
        + "&power=252&exposure=100&spotdiameter=300&radius=0"
          "&repetitionrate=1&annotations=<laser><clickpointx>20</clickpointx><clickpointy>20</clickpointy>"
          "<keepme>1</keepme></laser>";
    QCOMPARE(posts.at(2).body, expected);
    for (const standin::HttpRequest &r : posts) {
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QStringLiteral("i_image/updateDataV2.asp"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(r.header("User-Agent"), QByteArray("My app name v0.1"));
        QCOMPARE(r.header("X-Custom-User-Agent"), QByteArray("My app name v0.1"));
        QCOMPARE(r.header("Content-Length"), QByteArray::number(r.body.size()));
    }
    QVERIFY(posts.at(0).body.contains("&power=251&") || posts.at(1).body.contains("&power=251&"));
    QVERIFY(posts.at(0).body.contains("&power=260&") || posts.at(1).body.contains("&power=260&"));

    // Success on the closing post: the view says so; the files are historic.
    QVERIFY(settle([&] { return !o.matching(QStringLiteral("L ")).isEmpty(); }));
    QCOMPARE(o.matching(QStringLiteral("L ")), QStringList{QStringLiteral("L Successfully saved")});
    const burnfiles::WorkingFolder folder(qApp->property("userFilePath").toString());
    const QString historic = folder.historicFolder(model->sessionUserId, annotationId);
    for (const QString &path : {one, two, ten}) {
        QVERIFY(!QFile::exists(path));
        QVERIFY(QFile::exists(historic + QLatin1Char('/') + QFileInfo(path).fileName()));
    }
    // The stand-in's model holds the three new actions with their burns.
    const QList<const standin::Action *> after = model->burnActions(annotationId);
    QCOMPARE(after.size(), before + 3);
    QCOMPARE(after.last()->values.value(QStringLiteral("usercomments")), QStringLiteral("its~a~b&c"));
}

void OnlineTest::failedPostKeepsItsFileAndNothingCloses()
{
    OnlineView o(nam.get());
    o.view.setImageid(imageId);
    o.view.setActionid(actionId);
    o.view.setAnnotationid(annotationId);
    o.view.setViewmode(QStringLiteral("4"));
    o.view.userid = model->sessionUserId;
    const QString one = writeBurnFile(1, 1);
    const QString two = writeBurnFile(2, 1);
    const QString three = writeBurnFile(3, 1);
    const int before = model->burnActions(annotationId).size();
    standin::Failure f = standin::Failure::error(500);
    f.times = 1; // the first earlier post fails, the other succeeds
    server->fail(QLatin1String(standin::ImagePages::updateDataPage), f);
    BurnUpload upload(nam.get(), server->rootUrl(), qApp->property("userFilePath").toString());
    QCOMPARE(upload.start(model->sessionUserId, BurnUpload::fromView(o.view, true, QStringLiteral("0"), QString()), 8), 3);
    QVERIFY(settle([&] { return upload.finishedAll(); }));
    drain(300);
    QVERIFY(upload.failedAny());
    // The closing post never went; the failure's text is the one shown.
    QCOMPARE(server->requests().size(), 2);
    QCOMPARE(nam->kinds, QList<int>({12, 12}));
    QCOMPARE(o.matching(QStringLiteral("L ")), QStringList{QStringLiteral("L ") + generalError.arg(QLatin1String("QSD"))});
    // One of the two earlier files reached the server and is historic; the
    // failed one and the unsent last one stay for the next Save.
    const int left = int(QFile::exists(one)) + int(QFile::exists(two));
    QCOMPARE(left, 1);
    QVERIFY(QFile::exists(three));
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
}

void OnlineTest::windowPostsReachTheStandin_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected"); // the window's first text, "" none
    QTest::newRow("delete") << QString::fromLatin1(standin::ImagePages::deleteActionPage) << 7 << QString();
    QTest::newRow("exam template") << QString::fromLatin1(standin::ImagePages::examBasePage) << 8 << "Successfully saved";
    QTest::newRow("completed flag") << QString::fromLatin1(standin::ImagePages::completedPage) << 8 << "Successfully saved";
    QTest::newRow("calibration") << QString::fromLatin1(standin::ImagePages::configurationsPage) << 9
                                 << "Your Calibrations have been successfully saved";
    QTest::newRow("power calibration") << QString::fromLatin1(standin::ImagePages::powerConfigurationsPage) << 9
                                       << "Your Calibrations have been successfully saved";
    QTest::newRow("exposure calibration") << QString::fromLatin1(standin::ImagePages::exposureConfigurationsPage) << 9
                                          << "Your Calibrations have been successfully saved";
}

void OnlineTest::windowPostsReachTheStandin()
{
    QFETCH(QString, page);
    QFETCH(int, kind);
    QFETCH(QString, expected);
    OnlineView o(nam.get());
    o.view.setImageid(imageId);
    o.view.setActionid(actionId);
    o.view.setAnnotationid(annotationId);
    o.view.setViewmode(QStringLiteral("4"));
    o.view.setUOI(QStringLiteral("0"));
    QByteArray body;
    if (page.contains(QLatin1String("Configurations")))
        body = "startrange=101&midrange=202&endrange=303&startrangevalue=11&endrangevalue=33&midrangevalue=22"
               "&exposurestartrange=1&exposuremidrange=2&exposureendrange=3&baseline=99&imageid=" + imageId.toUtf8()
               + "&calibrationlength=123&foveax=10&foveay=20&foveadiameter=30&discx=40&discy=50&discdiameter=60";
    else if (kind == 7)
        body = "actionid=" + actionId.toUtf8();
    else if (page.contains(QLatin1String("ExamBase")))
        body = "actionid=" + actionId.toUtf8() + "&setaction=1";
    else
        body = "actionid=" + actionId.toUtf8() + "&completed=1";
    QNetworkRequest request(QUrl(server->rootUrl() + page));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::User, kind);
    nam->post(request, body);
    QVERIFY(settle([&] { return o.view.replycount >= (kind == 7 ? 2 : 1); }));
    drain(100);
    QCOMPARE(server->requests().first().body, body);
    if (expected.isEmpty()) {
        // A deletion asks for the meta data again (kind 5): the list without it.
        QCOMPARE(nam->kinds, QList<int>({7, 5}));
        QVERIFY(!model->action(actionId));
        QVERIFY(!o.value(QStringLiteral("A")).contains(actionId + QLatin1Char(',')));
        QVERIFY(o.matching(QStringLiteral("L ")).isEmpty());
    } else {
        QCOMPARE(o.matching(QStringLiteral("L ")), QStringList{QStringLiteral("L ") + expected});
    }
    const standin::Image *im = model->image(imageId);
    if (page == QLatin1String(standin::ImagePages::examBasePage))
        QCOMPARE(model->action(actionId)->exambase, QStringLiteral("1"));
    if (page == QLatin1String(standin::ImagePages::completedPage))
        QCOMPARE(model->annotation(annotationId)->completed, QStringLiteral("1"));
    if (page == QLatin1String(standin::ImagePages::configurationsPage))
        QCOMPARE(im->values.value(QStringLiteral("discdiameter")), QStringLiteral("60"));
    if (page == QLatin1String(standin::ImagePages::powerConfigurationsPage)) {
        QCOMPARE(im->values.value(QStringLiteral("machinebaseline")), QStringLiteral("99"));
        QVERIFY(im->values.value(QStringLiteral("expstartrange")) != QLatin1String("1"));
    }
    if (page == QLatin1String(standin::ImagePages::exposureConfigurationsPage)) {
        QCOMPARE(im->values.value(QStringLiteral("expmidrange")), QStringLiteral("2"));
        QVERIFY(im->values.value(QStringLiteral("startrange")) != QLatin1String("101"));
    }
}

void OnlineTest::metaDataValuesAsTheyStand_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("exambase");
    QTest::addColumn<double>("conversion");
    QTest::addColumn<QString>("actions");
    QTest::addColumn<QString>("title");
    // Root and nesting are not looked at; the first element of a name counts.
    QTest::newRow("nested, repeated, disc 300")
        << QByteArray("<?xml version=\"1.0\"?><a><b><imagetitle>First</imagetitle></b><imagetitle>Second</imagetitle>"
                      "<discdiameter>300</discdiameter><exambase>12</exambase><actionidlist>5,6</actionidlist>"
                      "<actiontitles>1 - x,2 - y</actiontitles></a>")
        << "12" << 0.2 << "5,6|1 - x,2 - y" << "First";
    QTest::newRow("nothing given")
        << QByteArray("<?xml version=\"1.0\"?><metadata><exambase></exambase></metadata>") << "0" << 0.0 << "|" << "";
}

void OnlineTest::metaDataValuesAsTheyStand()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, exambase);
    QFETCH(double, conversion);
    QFETCH(QString, actions);
    QFETCH(QString, title);
    server->route("GET", QLatin1String(standin::ImagePages::metaDataPage),
                  [reply](const standin::HttpRequest &) { return standin::HttpReply::xml(reply); });
    OnlineView o(nam.get());
    o.view.requestMetaData(paramlist(QStringLiteral("4")));
    QVERIFY(settle([&] { return o.view.replycount >= 1 && !o.matching(QStringLiteral("A=")).isEmpty(); }));
    QCOMPARE(o.view.exambase, exambase);
    QCOMPARE(o.view.conversionrate, conversion);
    QCOMPARE(o.view.discwidth, conversion * 1500);
    QCOMPARE(o.matching(QStringLiteral("A=")), QStringList{QStringLiteral("A=") + actions});
    QCOMPARE(o.value(QStringLiteral("U imagetitlelabel")), title);
    // Owners both absent count as equal; no session element goes on.
    QVERIFY(o.matching(QStringLiteral("lost")).isEmpty());
    QCOMPARE(o.matching(QStringLiteral("I ")), QStringList{QStringLiteral("I 4")});
}

void OnlineTest::treatmentWindowOpensOnline()
{
    MessageBoxAnswerer answerer;
    auto *window = new ImageViewerWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWinNum(QStringLiteral("1"));
    window->addViewToMainStage(QString());
    window->setNetworkManager(nam.get());
    window->show();
    QPointer<ImageViewerWindow> guard(window);
    window->openOnlineImage(paramlist(QStringLiteral("4")) + QStringLiteral("_0_0_1_1_T"));
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    QVERIFY(view);
    QVERIFY(settle([&] { return view->replycount >= 4; }));
    drain();
    QCOMPARE(nam->kinds, QList<int>({2, 0, 3, 1}));
    QCOMPARE(server->requests().first().queryValue(QStringLiteral("paramlist")),
             paramlist(QStringLiteral("4")) + QStringLiteral("_0_0_1_1_T_0"));
    QVERIFY(!view->sourceimage.isNull());
    QVERIFY(!itemsTagged(*view, QStringLiteral("Preloaded")).isEmpty());
    QCOMPARE(answerer.count(), 0);
    QVERIFY(guard && guard->isVisible());
    delete window;
}

// While the server has not yet answered the opening (a slow one takes up to
// the wait bound), the shown window has nothing of its form's design-time
// placeholders: no "TextLabel" or "GroupBox", no power, spot size or
// exposure of its own. Once the answers are in, the stored set-up shows.
void OnlineTest::waitingWindowShowsNoPlaceholders()
{
    qApp->setProperty("isonline", 1);
    server->fail(QLatin1String(standin::ImagePages::metaDataPage), standin::Failure::hold());
    MessageBoxAnswerer answerer;
    auto *window = new ImageViewerWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWinNum(QStringLiteral("1"));
    window->addViewToMainStage(QString());
    window->setNetworkManager(nam.get());
    window->resize(1400, 900);
    window->show();
    QPointer<ImageViewerWindow> guard(window);
    window->openOnlineImage(paramlist(QStringLiteral("4")));
    QVERIFY(settle([&] { return server->heldCount() == 1; }));
    QVERIFY(guard && guard->isVisible());

    const QStringList placeholders = {QStringLiteral("TextLabel"), QStringLiteral("GroupBox"),
                                      QStringLiteral("PushButton"), QStringLiteral("CheckBox"),
                                      QStringLiteral("RadioButton")};
    QStringList shown;
    for (QLabel *label : window->findChildren<QLabel *>())
        if (label->isVisible() && placeholders.contains(label->text()))
            shown << label->objectName() + QStringLiteral(": ") + label->text();
    for (QGroupBox *box : window->findChildren<QGroupBox *>())
        if (box->isVisible() && placeholders.contains(box->title()))
            shown << box->objectName() + QStringLiteral(": ") + box->title();
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        // An icon-only tool button never shows its text.
        auto *tool = qobject_cast<QToolButton *>(button);
        if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
            continue;
        if (button->isVisible() && placeholders.contains(button->text()))
            shown << button->objectName() + QStringLiteral(": ") + button->text();
    }
    QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QStringLiteral(", "))));
    auto *power = window->findChild<QSpinBox *>(QStringLiteral("SelectPower"));
    auto *spot = window->findChild<QComboBox *>(QStringLiteral("SelectSpotSize"));
    auto *exposure = window->findChild<QSpinBox *>(QStringLiteral("SelectSpotDuration"));
    QCOMPARE(power->text(), QString());
    QCOMPARE(spot->currentText(), QString());
    QCOMPARE(exposure->text(), QString());

    QCOMPARE(server->releaseHeld(), 1);
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    QVERIFY(settle([&] { return view->replycount >= 4; }));
    drain();
    QCOMPARE(answerer.count(), 0);
    const standin::Action &stored = model->actions.value(actionId.toLongLong());
    QCOMPARE(power->text(), stored.values.value(QStringLiteral("power")));
    QCOMPARE(spot->currentText(), stored.values.value(QStringLiteral("spotdiameter")));
    QCOMPARE(exposure->text(), stored.values.value(QStringLiteral("exposure")));
    QCOMPARE(view->spotsize, stored.values.value(QStringLiteral("spotdiameter")).toDouble());
    delete window;
}

void OnlineTest::treatmentWindowClosesOnANetworkError()
{
    MessageBoxAnswerer answerer;
    server->fail(QLatin1String(standin::ImagePages::preferencesPage), standin::Failure::drop());
    auto *window = new ImageViewerWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWinNum(QStringLiteral("1"));
    window->addViewToMainStage(QString());
    QSignalSpy closed(window, &ImageViewerWindow::notifyClosed);
    window->setNetworkManager(nam.get());
    window->show();
    QPointer<ImageViewerWindow> guard(window);
    window->openOnlineImage(paramlist(QStringLiteral("4")));
    QVERIFY(settle([&] { return !guard; }));
    QCOMPARE(answerer.texts, QStringList{generalError.arg(QLatin1String("P"))});
    QVERIFY(!closed.isEmpty());
    QCOMPARE(closed.first().first().toString(), QStringLiteral("1"));
    // The chain ended there: no annotations were asked for.
    QVERIFY(server->requestsTo(QLatin1String(standin::ImagePages::annotationPage)).isEmpty());
}

void OnlineTest::silentServerTextPerKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("expected");
    const QString any = QStringLiteral("i_image/anything.asp");
    const QString burns = QLatin1String(standin::ImagePages::updateDataPage);
    auto l = [](const QString &text) { return QStringLiteral("L ") + text; };
    QTest::newRow("0 image stream") << 0 << any << QString() << QStringList{l(silentLoading.arg("I"))};
    QTest::newRow("1 annotations") << 1 << any << QString() << QStringList{l(silentLoading.arg("A"))};
    QTest::newRow("2 meta data") << 2 << any << QString() << QStringList{l(silentLoading.arg("M"))};
    QTest::newRow("2 meta data, Chinese") << 2 << any << "China" << QStringList{l(silentLoadingChinese.arg("M"))};
    QTest::newRow("3 preferences") << 3 << any << QString() << QStringList{l(silentLoading.arg("P"))};
    QTest::newRow("4 image") << 4 << any << QString() << QStringList{l(silentLoading.arg("D"))};
    QTest::newRow("5 after delete") << 5 << any << QString() << QStringList{l(silentLoading.arg("MO"))};
    QTest::newRow("6 chosen action") << 6 << any << QString() << QStringList{l(silentLoading.arg("M"))};
    QTest::newRow("7 delete") << 7 << any << QString() << QStringList{l(silentChange.arg("SD")), QStringLiteral("closeMe")};
    QTest::newRow("8 exam template") << 8 << any << QString() << QStringList{l(silentChange.arg("QSD"))};
    QTest::newRow("8 last burn file") << 8 << burns << QString() << QStringList{l(silentBurns.arg("QSD"))};
    QTest::newRow("9 calibration") << 9 << any << QString() << QStringList{l(silentChange.arg("CD"))};
    QTest::newRow("10 next-action post")
        << 10 << burns << QString() << QStringList{l(silentBurns.arg("SLD")), QStringLiteral("closeMe")};
    QTest::newRow("11 next action") << 11 << any << QString() << QStringList{l(silentLoading.arg("MO"))};
    QTest::newRow("12 earlier burn file") << 12 << burns << QString() << QStringList{l(silentBurns.arg("QSD"))};
    QTest::newRow("13 unknown") << 13 << any << QString() << QStringList();
}

// A request the server never answers ends after the bound, with a text that
// says so (never read as the user's own cancel).
void OnlineTest::silentServerTextPerKind()
{
    QFETCH(int, kind);
    QFETCH(QString, page);
    QFETCH(QString, language);
    QFETCH(QStringList, expected);
    for (QString &line : expected)
        line = saidFor(stall, line);
    // A trickle's text names no bound, so its bound is the wide one: the
    // trickle must never read as silence. A held server is silent whatever
    // the bound, so the shortest one said as 1 second does.
    boundedinput::setReplyWaitMs(stall.kind == standin::Failure::Trickle ? stallBoundMs : shortWaitMs);
    OnlineView o(nam.get());
    o.view.db->setdisplaylanguage(language);
    server->fail(page, stall);
    QNetworkRequest request(QUrl(server->rootUrl() + page));
    request.setAttribute(QNetworkRequest::User, kind);
    // Bounded as the view bounds its own requests.
    boundedinput::boundWait(request);
    boundedinput::boundWait(nam->get(request));
    QVERIFY(settle([&] { return o.view.replycount == 1; }));
    drain(100);
    QCOMPARE(o.log, expected);
}

void OnlineTest::silentServerEndsTheOpening_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("meta data") << QString::fromLatin1(standin::ImagePages::metaDataPage) << QString()
                               << silentLoading.arg("M");
    QTest::newRow("meta data, Chinese") << QString::fromLatin1(standin::ImagePages::metaDataPage) << "China"
                                        << silentLoadingChinese.arg("M");
    QTest::newRow("image") << QString::fromLatin1(standin::ImagePages::imagePage) << QString() << silentLoading.arg("I");
    QTest::newRow("preferences") << QString::fromLatin1(standin::ImagePages::preferencesPage) << QString()
                                 << silentLoading.arg("P");
    QTest::newRow("annotations") << QString::fromLatin1(standin::ImagePages::annotationPage) << QString()
                                 << silentLoading.arg("A");
}

// The treatment window opened online on a server that stops answering at
// one page: it closes with the message after the bound instead of waiting
// half loaded (placeholders, or the image without its stored burns).
void OnlineTest::silentServerEndsTheOpening()
{
    QFETCH(QString, page);
    QFETCH(QString, language);
    QFETCH(QString, text);
    qApp->setProperty("displaylanguage", language);
    // The ordinary opening below sets the language the meta data names.
    pages->setOverride(QLatin1String(standin::ImagePages::metaDataPage), QStringLiteral("displaylang"), language);
    MessageBoxAnswerer answerer;
    auto open = [&] { return startWindow(paramlist(QStringLiteral("4"))); };
    // An ordinary opening on a fresh connection works.
    QVERIFY(opensOrdinarily());
    QCOMPARE(answerer.count(), 0);
    QElapsedTimer clock;
    nam->kinds.clear();
    server->clearRequests();

    // The bound outlasts any one request of the chain, and the trickle's
    // gaps, by far; the message says the bound.
    boundedinput::setReplyWaitMs(testWaitMs);
    const QString testWait = boundedinput::replyWaitText(language);
    const int wait = stallBoundMs;
    boundedinput::setReplyWaitMs(wait);
    text = saidFor(stall, text).replace(testWait, boundedinput::replyWaitText(language));
    server->fail(page, stall);
    clock.start();
    QPointer<ImageViewerWindow> window = open();
    const auto closeLeftOpen = qScopeGuard([&] { delete window.data(); });
    QSignalSpy closed(window.data(), &ImageViewerWindow::notifyClosed);
    QVERIFY2(settle([&] { return server->heldCount() == 1 || !window; }),
             qPrintable(answerer.texts.join(QLatin1Char('|'))));
    QVERIFY2(window, qPrintable(QStringLiteral("closed before the page was reached: ") + answerer.texts.join('|')));
    // Closed within a few periods of the bound from the stalled page on,
    // however long the opening up to it took: a trickle after two of them,
    // with the pauses of a loaded machine; a wait left unbounded never.
    const qint64 reached = clock.elapsed();
    QVERIFY2(settle([&] { return !window; }, 6 * wait),
             qPrintable(QStringLiteral("still open after %1 ms, the silent page reached after %2 ms, a bound of %3 ms")
                            .arg(clock.elapsed())
                            .arg(reached)
                            .arg(wait)));
    QCOMPARE(server->heldCount(), 1);
    QCOMPARE(answerer.texts, QStringList{text});
    QCOMPARE(closed.count(), 1);
    QCOMPARE(server->requests().last().path, page); // nothing asked after it
}

// A server that sends its reply a byte at a time, each within the silence
// bound: every request is given up all the same, with the silent server's
// text for its kind, saying that the server answered too slowly (the rate of
// data is bounded, not only silence).
void OnlineTest::tricklingServerTextPerKind_data()
{
    silentServerTextPerKind_data();
}

void OnlineTest::tricklingServerTextPerKind()
{
    stall = trickling();
    silentServerTextPerKind();
}

void OnlineTest::tricklingServerEndsTheOpening_data()
{
    silentServerEndsTheOpening_data();
}

void OnlineTest::tricklingServerEndsTheOpening()
{
    stall = trickling();
    silentServerEndsTheOpening();
}

// A page redirected once to itself that then stalls: the hop costs the
// request neither its silence bound nor its least rate, so the window closes
// with the text of the kind, as without the redirect (never blank for ever).
void OnlineTest::redirectedRequestKeepsItsBounds_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("trickles"); // else silent
    QTest::addColumn<QString>("text");
    const struct
    {
        const char *name;
        const char *page;
        const char *ref;
    } pagesOfTheOpening[] = {{"meta data", standin::ImagePages::metaDataPage, "M"},
                             {"image", standin::ImagePages::imagePage, "I"},
                             {"preferences", standin::ImagePages::preferencesPage, "P"},
                             {"annotations", standin::ImagePages::annotationPage, "A"}};
    for (const auto &p : pagesOfTheOpening)
        for (const bool trickles : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(p.name),
                                                                  trickles ? QStringLiteral("trickled")
                                                                           : QStringLiteral("silent"))))
                << QString::fromLatin1(p.page) << trickles << silentLoading.arg(QLatin1String(p.ref));
}

void OnlineTest::redirectedRequestKeepsItsBounds()
{
    QFETCH(QString, page);
    QFETCH(bool, trickles);
    QFETCH(QString, text);
    MessageBoxAnswerer answerer;
    auto open = [&] { return startWindow(paramlist(QStringLiteral("4"))); };
    // An ordinary opening on a fresh connection works.
    QVERIFY(opensOrdinarily());
    QCOMPARE(answerer.count(), 0);
    QElapsedTimer clock;

    // The bound outlasts any one request of the chain, and the trickle's
    // gaps, by far; the message says the bound.
    const int wait = stallBoundMs;
    boundedinput::setReplyWaitMs(testWaitMs);
    const QString testWait = boundedinput::replyWaitText(QString());
    boundedinput::setReplyWaitMs(wait);
    const standin::Failure stalls = trickles ? trickling() : standin::Failure::hold();
    text = saidFor(stalls, text).replace(testWait, boundedinput::replyWaitText(QString()));
    server->clearRequests();
    server->fail(page, standin::Failure::redirect(1).thenFails(stalls));

    clock.start();
    QPointer<ImageViewerWindow> window = open();
    const auto closeLeftOpen = qScopeGuard([&] { delete window.data(); });
    QSignalSpy closed(window.data(), &ImageViewerWindow::notifyClosed);
    QVERIFY2(settle([&] { return server->heldCount() == 1 || !window; }),
             qPrintable(answerer.texts.join(QLatin1Char('|'))));
    QVERIFY2(window, qPrintable(QStringLiteral("closed before the page was reached: ") + answerer.texts.join('|')));
    // Closed within a few periods of the bound from the stalled page on,
    // however long the opening up to it took: a trickle after two of them,
    // with the pauses of a loaded machine; a wait left unbounded never.
    const qint64 reached = clock.elapsed();
    QVERIFY2(settle([&] { return !window; }, 6 * wait),
             qPrintable(QStringLiteral("still open after %1 ms, the stalled page reached after %2 ms, a bound of %3 ms")
                            .arg(clock.elapsed())
                            .arg(reached)
                            .arg(wait)));
    QCOMPARE(answerer.texts, QStringList{text});
    QCOMPARE(closed.count(), 1);
    QVERIFY(server->requestsTo(page).size() >= 2); // the request and its hop
    QCOMPARE(server->requests().last().path, page);  // nothing asked after it
}

// A manager bounded as a whole (the web shell's, through which its pages and
// the windows it opens load) keeps the bound of a reply across a redirect
// too, as the bound set on one request does.
void OnlineTest::redirectedReplyOfABoundedManagerEnds_data()
{
    QTest::addColumn<bool>("wholeManager");
    QTest::newRow("bounded manager") << true;
    QTest::newRow("bounded request") << false;
}

void OnlineTest::redirectedReplyOfABoundedManagerEnds()
{
    QFETCH(bool, wholeManager);
    QNetworkAccessManager manager;
    // Far past the handshake and the hop, even across a pause of the machine.
    const int wait = stallBoundMs;
    boundedinput::setReplyWaitMs(wait);
    if (wholeManager)
        boundedinput::boundWait(&manager);
    const QString page = QLatin1String(standin::ImagePages::preferencesPage);
    server->fail(page, standin::Failure::redirect(1).thenFails(standin::Failure::hold()));
    QNetworkRequest request(QUrl(server->rootUrl() + page + QStringLiteral("?paramlist=1")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (!wholeManager)
        boundedinput::boundWait(request);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    if (!wholeManager)
        boundedinput::boundWait(reply.get());
    QVERIFY(server->waitForRequestCount(2, patienceMs()));
    // Within a few periods of the bound from the hop on; never, unbounded.
    QVERIFY2(waitFinished(reply.get(), 6 * wait),
             qPrintable(QStringLiteral("still waiting after %1 ms, a bound of %2 ms").arg(clock.elapsed()).arg(wait)));
    QVERIFY(boundedinput::timedOut(reply.get()));
    QVERIFY(!boundedinput::tooSlow(reply.get()));
    QCOMPARE(server->requestsTo(page).size(), 2); // the request and its hop
}

// The burn post trickled: the burns are kept and offered exactly as after a
// post that got no answer at all; the text says the server was too slow.
void OnlineTest::tricklingSaveIsOfferedLikeASilentOne_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("text");
    QTest::newRow("trickled answer") << true << silentBurns.arg(QLatin1String("QSD"));
}

void OnlineTest::tricklingSaveIsOfferedLikeASilentOne()
{
    stall = trickling();
    failedSaveIsOfferedAtTheNextOpening();
}

// A slow line is no trickle: an image that takes several periods of the
// bound, each bringing far more than the least rate, arrives whole.
void OnlineTest::steadySlowReplyIsNotGivenUp()
{
    boundedinput::setReplyWaitMs(stallBoundMs);
    // A chunk every trickleEveryMs, each half of what the least rate asks of
    // a whole period: ten times the rate, so that a period the machine or
    // the server lost most of is not slow. The image served is the sample's
    // over again, as large as three periods of chunks.
    const int chunk = int(boundedinput::LeastRate(stallBoundMs).leastPerPeriod() / 2);
    const int chunks = 3 * stallBoundMs / trickleEveryMs;
    const QByteArray sample = model->imageBytes(imageId);
    QVERIFY(!sample.isEmpty());
    const QByteArray image = sample.repeated(chunks * chunk / sample.size() + 1).left(chunks * chunk);
    const QString page = QLatin1String(standin::ImagePages::imagePage);
    server->route("GET", page,
                  [image](const standin::HttpRequest &) { return standin::HttpReply::bytes(image, "image/jpeg"); });
    server->fail(page, standin::Failure::slow(trickleEveryMs, chunk));
    arrivesWholeAfterAPeriod(page + QStringLiteral("?imageid=") + imageId + QStringLiteral("&UOI=0"), image);
}

// A period that moves only a little, the rest of the reply coming in the
// next (the tail of a post, then the server's short answer after thinking),
// is not a trickle: the reply ends whole.
void OnlineTest::oneSlowPeriodIsNotGivenUp()
{
    boundedinput::setReplyWaitMs(stallBoundMs);
    const QString page = QLatin1String(standin::ImagePages::preferencesPage) + QStringLiteral("?paramlist=") + imageId
                         + QLatin1Char('_') + actionId + QLatin1Char('_') + annotationId + QStringLiteral("_4_0");
    std::unique_ptr<QNetworkReply> plain(get(page));
    QVERIFY(waitFinished(plain.get(), patienceMs()));
    QCOMPARE(plain->error(), QNetworkReply::NoError);
    const QByteArray body = plain->readAll();
    // The whole body is less than the least rate asks of a period, so each
    // period that moves some of it is slow. A chunk every trickleEveryMs,
    // the end a little more than a period after the first chunk: the first
    // period goes by, and the end comes at the start of the second, with
    // most of it to spare for pauses of the machine.
    const int chunks = stallBoundMs / trickleEveryMs + 1;
    const int chunk = body.size() / chunks;
    QVERIFY2(chunk > 0 && body.size() < boundedinput::LeastRate(stallBoundMs).leastPerPeriod(),
             qPrintable(QString::number(body.size())));
    server->fail(QLatin1String(standin::ImagePages::preferencesPage), standin::Failure::slow(trickleEveryMs, chunk));
    arrivesWholeAfterAPeriod(page, body);
}

// Only slow periods in a row tell a trickle: a period that moves the least
// rate or more, or nothing at all, starts the count again.
void OnlineTest::leastRateWantsSlowPeriodsInARow_data()
{
    const qint64 least = boundedinput::leastReplyBytesPerSecond; // a period of one second
    QTest::addColumn<QList<qint64>>("periods"); // bytes moved in each
    QTest::addColumn<int>("endsAfter");         // periods, 0: never
    QTest::newRow("slow, slow") << QList<qint64>{1, least - 1} << 2;
    QTest::newRow("fast, slow, slow") << QList<qint64>{least, 1, 1} << 3;
    QTest::newRow("slow, fast, slow") << QList<qint64>{1, 10 * least, 1} << 0;
    QTest::newRow("slow, at the rate, slow") << QList<qint64>{1, least, 1} << 0;
    QTest::newRow("slow, still, slow") << QList<qint64>{1, 0, 1} << 0;
    QTest::newRow("slow, fast, slow, slow") << QList<qint64>{1, least, 1, 1} << 4;
}

void OnlineTest::leastRateWantsSlowPeriodsInARow()
{
    QFETCH(QList<qint64>, periods);
    QFETCH(int, endsAfter);
    boundedinput::LeastRate rule(1000);
    QCOMPARE(rule.leastPerPeriod(), boundedinput::leastReplyBytesPerSecond);
    int ended = 0;
    for (int i = 0; i < periods.size() && !ended; ++i)
        if (rule.trickleAfter(periods.at(i)))
            ended = i + 1;
    QCOMPARE(ended, endsAfter);
}

// An image streamed without end is stopped at its cap, and its connection
// with the cut: while the treatment window's box says so, the stream has
// ended and nothing more is read.
void OnlineTest::stoppedImageClosesItsConnection()
{
    server->fail(QLatin1String(standin::ImagePages::imagePage), standin::Failure::endless());
    MessageBoxAnswerer answerer;
    bool closedWhileOpen = false;
    qint64 sentWhileOpen = 0;
    answerer.holdWhile = holdUntilStreamsClose([this] { return server->openStreams(); },
                                               [this] { return server->endlessBytesSent(); }, &closedWhileOpen,
                                               &sentWhileOpen);
    auto *window = new ImageViewerWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWinNum(QStringLiteral("1"));
    window->addViewToMainStage(QString());
    window->setNetworkManager(nam.get());
    window->show();
    QPointer<ImageViewerWindow> guard(window);
    window->openOnlineImage(paramlist(QStringLiteral("4")));
    // Outlasts the box held open for up to the patience.
    QVERIFY(settle([&] { return !guard; }, 2 * patienceMs()));
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("The image sent by the server is too large to open (Error "
                                                        "ref: 001 I). Please inform your system administrator")});
    QVERIFY2(closedWhileOpen, qPrintable(QStringLiteral("%1 bytes sent while the box was open, the stream still open")
                                             .arg(sentWhileOpen)));
}

void OnlineTest::arrivesWholeAfterAPeriod(const QString &pathAndQuery, const QByteArray &expected)
{
    QNetworkRequest request(QUrl(server->rootUrl() + pathAndQuery, QUrl::TolerantMode));
    boundedinput::boundWait(request);
    std::unique_ptr<QNetworkReply> reply(nam->get(request));
    boundedinput::boundWait(reply.get());
    QElapsedTimer clock;
    clock.start();
    // The replies sent so take up to three periods.
    QVERIFY(waitFinished(reply.get(), 3 * stallBoundMs + patienceMs()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY2(clock.elapsed() > stallBoundMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(reply->readAll(), expected);
}

// --- The real treatment window ---------------------------------------------------------

ImageViewerWindow *OnlineTest::startWindow(const QString &params, const QSize &size)
{
    auto *window = new ImageViewerWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWinNum(QStringLiteral("1"));
    window->addViewToMainStage(QString());
    if (size.isValid())
        window->resize(size);
    window->setNetworkManager(nam.get());
    window->show();
    window->openOnlineImage(params);
    return window;
}

bool OnlineTest::opensOrdinarily()
{
    nam->clearConnectionCache();
    QPointer<ImageViewerWindow> ordinary = startWindow(paramlist(QStringLiteral("4")));
    QPointer<VexGraphicView> view = ordinary->findChild<VexGraphicView *>();
    const bool opened = settle([&] { return view && view->replycount >= 4; });
    delete ordinary.data();
    nam->clearConnectionCache();
    return opened;
}

QStringList OnlineTest::keptBurnFiles(ImageViewerWindow *window)
{
    QStringList kept;
    for (const QString &f : burnfiles::burnFilesIn(window->findChild<VexGraphicView *>()->burnFolder()))
        if (burnfiles::readBurnFile(f).keep())
            kept << f;
    return kept;
}

QString OnlineTest::lostToASwallowedSave(int shots)
{
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole); // close and keep them
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    fire(window, shots);
    const QString lost = keptBurnFile(window);
    server->fail(page, standin::Failure::swallow());
    // The post reaches the server well within the bound.
    boundedinput::setReplyWaitMs(stallBoundMs);
    window->on_SaveButton_clicked();
    [&] {
        QVERIFY(window->close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(settle([&] { return !window && uploadsEnded(nam.get()); }));
    }();
    server->clearFailures();
    boundedinput::setReplyWaitMs(0);
    return lost;
}

QString OnlineTest::keptBurnFile(ImageViewerWindow *window)
{
    const QStringList kept = keptBurnFiles(window);
    return kept.isEmpty() ? QString() : kept.last();
}

ImageViewerWindow *OnlineTest::openWindow(const QString &mode)
{
    qApp->setProperty("isonline", 1);
    auto *window = startWindow(paramlist(mode), workSize);
    // A reply of the opening (a post of the leftovers' Store) may close it.
    QPointer<VexGraphicView> view = window->findChild<VexGraphicView *>();
    const int replies = mode == QLatin1String("7") ? 3 : 4;
    if (!settle([&] { return !view || view->replycount >= replies; }))
        qWarning("the online opening did not finish");
    drain();
    return view ? window : nullptr;
}

void OnlineTest::fire(ImageViewerWindow *window, int shots)
{
    fireAcross(window, 1, shots, 0.08);
}

int OnlineTest::storedBurns() const
{
    QString elements;
    for (const standin::Action *a : model->burnActions(annotationId))
        elements += a->elements;
    return elements.count(QLatin1String("<laser>"));
}

// Opened online, the window shows the stored burns; fired burns saved online
// become one action of the stand-in, the closing post last, and the posted
// files move to historic; the window closes once, with the server's text.
void OnlineTest::windowSavesFiredBurnsOnline()
{
    MessageBoxAnswerer answerer;
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    QCOMPARE(itemsTagged(*view, QStringLiteral("Preloaded")).size(), storedBurns());
    QCOMPARE(answerer.count(), 0);

    fire(window, 3);
    QCOMPARE(itemsTagged(*view, QStringLiteral("1")).size(), 3);
    const QString folder = userFolder() + QLatin1Char('/') + annotationId;
    const QString ownFolder = view->burnFolder();
    const QStringList files = burnfiles::burnFilesIn(ownFolder);
    QVERIFY(!files.isEmpty());
    const int before = model->burnActions(annotationId).size();
    const int storedBefore = storedBurns();
    const int requestsBefore = server->requests().size();
    QSignalSpy closed(window.data(), &ImageViewerWindow::notifyClosed);
    QSignalSpy reload(window.data(), &ImageViewerWindow::reloadUserPage);

    window->on_SaveButton_clicked();
    QVERIFY(settle([&] { return !window; }));
    drain();

    QCOMPARE(answerer.texts, QStringList{QStringLiteral("Successfully saved")});
    QCOMPARE(closed.count(), 1);
    QCOMPARE(reload.count(), 1);
    const QList<standin::HttpRequest> posts = server->requests().mid(requestsBefore);
    QVERIFY(!posts.isEmpty());
    QCOMPARE(nam->kinds.last(), 8);
    for (const standin::HttpRequest &r : posts) {
        QCOMPARE(r.path, QLatin1String(standin::ImagePages::updateDataPage));
        QVERIFY(r.body.startsWith("annotationid=" + annotationId.toUtf8() + "&completed=0&endexam=0&actionid="
                                  + actionId.toUtf8() + "&annotationuserid="));
        QCOMPARE(r.header("Content-Length"), QByteArray::number(r.body.size()));
    }
    // The stand-in's model holds the three burns in new actions.
    QVERIFY(model->burnActions(annotationId).size() > before);
    QCOMPARE(storedBurns(), storedBefore + 3);
    QCOMPARE(model->burnActions(annotationId).last()->ownerid, model->sessionUserId);
    // Nothing is left to post again; what was posted is historic.
    QCOMPARE(burnfiles::burnFilesIn(ownFolder), QStringList());
    const QStringList historic = burnfiles::burnFilesIn(folder + QStringLiteral("/historic"));
    QCOMPARE(historic.size(), posts.size());
}

// Fired, the power changed, fired again: the two set-ups' burn files are
// each posted once by Save, the closing one last, and the window says
// "Successfully saved" once.
void OnlineTest::windowSavesEachSetUpOnce()
{
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    const int storedBefore = storedBurns();
    const int postsBefore = server->requestsTo(page).size();
    MessageBoxAnswerer answerer;
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    fire(window, 3);
    window->findChild<QSpinBox *>(QStringLiteral("SelectPower"))->setValue(300);
    for (int i = 0; i < 2; ++i) {
        const QPoint at = view->mapFromScene(QPointF(view->imagewidth * (0.3 + 0.08 * i), view->imageheight * 0.6));
        pointerMove(view->viewport(), at + QPoint(4, 4));
        clickAt(view->viewport(), at);
    }
    QCOMPARE(itemsTagged(*view, QStringLiteral("1")).size(), 5);
    QCOMPARE(keptBurnFiles(window).size(), 2);

    window->on_SaveButton_clicked();
    QVERIFY(settle([&] { return !window && uploadsEnded(nam.get()); }));
    drain();
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("Successfully saved")});
    const QList<standin::HttpRequest> posts = server->requestsTo(page).mid(postsBefore);
    QCOMPARE(posts.size(), 2);
    QVERIFY(posts.at(0).body.contains("&power=250&"));
    QVERIFY(posts.at(1).body.contains("&power=300&"));
    QCOMPARE(storedBurns(), storedBefore + 5);
}

// A server that ties its session to the cookie its start page set takes
// the window's posts of burns only with that cookie: each post carries it,
// as the window's other requests do. Without the session the post is
// refused and the burns are kept.
void OnlineTest::postsCarryTheSessionCookie_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("session"); // the start page was opened first
    QTest::newRow("Save") << "save" << true;
    QTest::newRow("Apply Laser off") << "apply" << true;
    QTest::newRow("Save without a session") << "save" << false;
}

void OnlineTest::postsCarryTheSessionCookie()
{
    QFETCH(QString, way);
    QFETCH(bool, session);
    standin::ShellPages shell(model.get(), server.get());
    shell.install();
    shell.tieSessionToCookie();
    if (session) {
        // As the web shell opens it, before any window.
        std::unique_ptr<QNetworkReply> start(get(QString()));
        QVERIFY(waitFinished(start.get()));
        QCOMPARE(start->error(), QNetworkReply::NoError);
    }
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    const int storedBefore = storedBurns();
    const int postsBefore = server->requestsTo(page).size();
    MessageBoxAnswerer answerer;
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    const auto closeLeftOpen = qScopeGuard([&] { delete window.data(); });
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    fire(window, 3);
    const QString burnFile = keptBurnFile(window);
    QVERIFY(!burnFile.isEmpty());
    if (way == QLatin1String("save")) {
        window->on_SaveButton_clicked();
        QVERIFY(settle([&] { return !window && uploadsEnded(nam.get()); }));
    } else {
        const int replies = view->replycount;
        auto *apply = window->findChild<QCheckBox *>(QStringLiteral("ApplyBurn"));
        apply->setChecked(false);
        window->on_ApplyBurn_clicked();
        // Posted, answered, and the window reloaded with the next action.
        QVERIFY(settle([&] {
            return answerer.count() > 0 || (uploadsEnded(nam.get()) && view->replycount >= replies + 5);
        }));
    }
    drain();
    const QList<standin::HttpRequest> posts = server->requestsTo(page).mid(postsBefore);
    QCOMPARE(posts.size(), 1);
    if (!session) {
        QCOMPARE(answerer.texts, QStringList{generalError.arg(QLatin1String("QSD"))});
        QCOMPARE(storedBurns(), storedBefore);
        QVERIFY(QFile::exists(burnFile));
        return;
    }
    QCOMPARE(answerer.texts,
             way == QLatin1String("save") ? QStringList{QStringLiteral("Successfully saved")} : QStringList());
    QVERIFY2(model->carriesSession(posts.first().header("Cookie")), posts.first().header("Cookie").constData());
    QCOMPARE(storedBurns(), storedBefore + 3);
    QVERIFY(!QFile::exists(burnFile));
}

// Two windows on one manager (as the web shell opens them): the replies to
// one window's posts close that window only.
void OnlineTest::postRepliesGoToTheirOwnWindow()
{
    MessageBoxAnswerer answerer;
    QPointer<ImageViewerWindow> saving = openWindow(QStringLiteral("4"));
    QPointer<ImageViewerWindow> other = openWindow(QStringLiteral("4"));
    QCOMPARE(answerer.count(), 0);
    fire(saving, 2);
    QSignalSpy otherClosed(other.data(), &ImageViewerWindow::notifyClosed);

    saving->on_SaveButton_clicked();
    QVERIFY(settle([&] { return !saving; }));
    drain();

    QCOMPARE(answerer.texts, QStringList{QStringLiteral("Successfully saved")});
    QVERIFY(other);
    QCOMPARE(otherClosed.count(), 0);
    delete other.data();
}

// A post that fails keeps its burn file, the closing post never goes and the
// window closes with the failure's text.
void OnlineTest::windowKeepsTheBurnFileOfAFailedPost()
{
    MessageBoxAnswerer answerer;
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    const QString first = writeBurnFile(5, 1, window);
    const QString last = writeBurnFile(6, 2, window);
    QVERIFY(!first.isEmpty() && !last.isEmpty());
    const int before = model->burnActions(annotationId).size();
    const int requestsBefore = server->requests().size();
    standin::Failure f = standin::Failure::error(500);
    f.times = 1;
    server->fail(QLatin1String(standin::ImagePages::updateDataPage), f);
    QSignalSpy closed(window.data(), &ImageViewerWindow::notifyClosed);

    window->on_SaveButton_clicked();
    QVERIFY(settle([&] { return !window; }));
    drain(500);

    QCOMPARE(answerer.texts, QStringList{generalError.arg(QLatin1String("QSD"))});
    QCOMPARE(closed.count(), 1);
    QCOMPARE(server->requests().size(), requestsBefore + 1);
    QVERIFY(!nam->kinds.contains(8));
    QVERIFY(QFile::exists(first));
    QVERIFY(QFile::exists(last));
    QCOMPARE(model->burnActions(annotationId).size(), before);
}

void OnlineTest::windowAnnotationPostsReachTheStandin_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("text"); // the window's closing text, "" it stays open
    const QString calibrated = QStringLiteral("Your Calibrations have been successfully saved");
    QTest::newRow("delete") << "delete" << QString::fromLatin1(standin::ImagePages::deleteActionPage) << QString();
    QTest::newRow("exam template") << "exam" << QString::fromLatin1(standin::ImagePages::examBasePage)
                                   << "Successfully saved";
    QTest::newRow("completed flag") << "completed" << QString::fromLatin1(standin::ImagePages::completedPage)
                                    << "Successfully saved";
    QTest::newRow("calibration") << "calibration" << QString::fromLatin1(standin::ImagePages::configurationsPage)
                                 << calibrated;
    QTest::newRow("power calibration") << "power" << QString::fromLatin1(standin::ImagePages::powerConfigurationsPage)
                                       << calibrated;
    QTest::newRow("exposure calibration")
        << "exposure" << QString::fromLatin1(standin::ImagePages::exposureConfigurationsPage) << calibrated;
}

// Delete, exam template, completed flag and the three calibration saves of
// the real window reach the stand-in; each reply does what the window's
// panel promises.
void OnlineTest::windowAnnotationPostsReachTheStandin()
{
    QFETCH(QString, action);
    QFETCH(QString, page);
    QFETCH(QString, text);
    const bool calibration = action == QLatin1String("calibration") || action == QLatin1String("power")
                             || action == QLatin1String("exposure");
    QPointer<ImageViewerWindow> window = openWindow(calibration ? QStringLiteral("7") : QStringLiteral("4"));
    // The delete leaves it open; the tests after this one must not find it.
    const auto closeLeftOpen = qScopeGuard([&] { delete window.data(); });
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    const int requestsBefore = server->requests().size();
    const int kindsBefore = nam->kinds.size();
    QSignalSpy closed(window.data(), &ImageViewerWindow::notifyClosed);
    QSignalSpy reload(window.data(), &ImageViewerWindow::reloadUserPage);
    MessageBoxAnswerer answerer(action == QLatin1String("delete") ? QMessageBox::Yes : QMessageBox::Ok);
    if (calibration) {
        window->findChild<QLineEdit *>(QStringLiteral("burnrangeStart"))->setText(QStringLiteral("120"));
        window->findChild<QLineEdit *>(QStringLiteral("burnrangeMid"))->setText(QStringLiteral("180"));
        window->findChild<QLineEdit *>(QStringLiteral("burnrangeEnd"))->setText(QStringLiteral("240"));
        window->findChild<QLabel *>(QStringLiteral("machinebaselinelabel"))->setText(QStringLiteral("110"));
        window->findChild<QSpinBox *>(QStringLiteral("laserendrangevalue"))->setValue(400);
        window->findChild<QSpinBox *>(QStringLiteral("lasermidrangevalue"))->setValue(300);
        window->findChild<QSpinBox *>(QStringLiteral("laserstartrangevalue"))->setValue(200);
        window->findChild<QLineEdit *>(QStringLiteral("exposureRangeStart"))->setText(QStringLiteral("10"));
        window->findChild<QLineEdit *>(QStringLiteral("exposureRangeMid"))->setText(QStringLiteral("20"));
        window->findChild<QLineEdit *>(QStringLiteral("exposureRangeEnd"))->setText(QStringLiteral("30"));
        answerer.texts.clear();
        answerer.titles.clear();
        answerer.parents.clear();
    }
    if (action == QLatin1String("delete"))
        window->on_deleteButton_clicked();
    else if (action == QLatin1String("exam"))
        window->on_selectExam_clicked();
    else if (action == QLatin1String("completed"))
        window->on_markascompleted_clicked(true);
    else if (action == QLatin1String("calibration"))
        window->on_saveConfigurations_clicked();
    else if (action == QLatin1String("power"))
        window->on_savePower_clicked(false);
    else
        window->on_saveExposure_clicked(false);

    if (text.isEmpty())
        QVERIFY(settle([&] { return server->requests().size() >= requestsBefore + 2 && view->replycount >= 6; }));
    else
        QVERIFY(settle([&] { return !window; }));
    drain();

    const QList<standin::HttpRequest> sent = server->requests().mid(requestsBefore);
    QVERIFY(!sent.isEmpty());
    QCOMPARE(sent.first().method, QByteArray("POST"));
    QCOMPARE(sent.first().path, page);
    QCOMPARE(sent.first().header("Content-Length"), QByteArray::number(sent.first().body.size()));
    const standin::Image *im = model->image(imageId);
    if (action == QLatin1String("delete")) {
        // The deleted action is gone; the meta data comes again (kind 5) and
        // the window stays open with the list without it.
        QCOMPARE(nam->kinds.mid(kindsBefore), QList<int>({7, 5}));
        QVERIFY(!model->action(actionId));
        QVERIFY(!view->actionlist.section(QLatin1Char('|'), 0, 0).split(QLatin1Char(',')).contains(actionId));
        QVERIFY(window && window->isVisible());
        QCOMPARE(closed.count(), 0);
        QCOMPARE(answerer.titles, QStringList{QStringLiteral("Delete Action")});
        return;
    }
    QCOMPARE(sent.size(), 1); // nothing follows a closing reply
    QCOMPARE(answerer.texts.last(), text);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(reload.count(), 1);
    if (action == QLatin1String("exam"))
        QCOMPARE(model->action(actionId)->exambase, QStringLiteral("1"));
    if (action == QLatin1String("completed"))
        QCOMPARE(model->annotation(annotationId)->completed, QStringLiteral("1"));
    if (action == QLatin1String("calibration"))
        QCOMPARE(im->values.value(QStringLiteral("startrange")), QStringLiteral("120"));
    if (action == QLatin1String("power")) {
        QCOMPARE(im->values.value(QStringLiteral("machinebaseline")), QStringLiteral("110"));
        QCOMPARE(im->values.value(QStringLiteral("startrangevalue")), QStringLiteral("200"));
    }
    if (action == QLatin1String("exposure"))
        QCOMPARE(im->values.value(QStringLiteral("expmidrange")), QStringLiteral("20"));
}

// Apply Laser switched off uploads with the next-action kind: its reply asks
// for the next action, which reloads the window with the new action's key.
void OnlineTest::windowNextActionReloadsWithItsKey()
{
    MessageBoxAnswerer answerer;
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    QVERIFY(!writeBurnFile(5, 2, window).isEmpty());
    const int kindsBefore = nam->kinds.size();
    const int requestsBefore = server->requests().size();

    window->uploadSavedLasers(QStringLiteral("0"), QStringLiteral("Preferences_") + annotationId, QStringLiteral("1"));
    QVERIFY(settle([&] { return nam->kinds.size() >= kindsBefore + 5 && view->replycount >= 9; }));
    drain();

    QCOMPARE(nam->kinds.mid(kindsBefore), QList<int>({10, 11, 6, 3, 1}));
    const QString newest = model->burnActions(annotationId).last()->id;
    const QList<standin::HttpRequest> sent = server->requests().mid(requestsBefore);
    QCOMPARE(sent.at(0).body.contains("&endexam=Preferences_" + annotationId.toUtf8() + "&"), true);
    QCOMPARE(sent.at(2).queryValue(QStringLiteral("paramlist")),
             imageId + QLatin1Char('_') + newest + QLatin1Char('_') + annotationId + QStringLiteral("_4_0_0_0"));
    QCOMPARE(view->actionid, newest);
    QVERIFY(window && window->isVisible());
    QCOMPARE(answerer.count(), 0);
    delete window.data();
}

// Choosing a saved action online asks the server for it (kind 6) and goes on
// with its preferences and burns.
void OnlineTest::windowReloadsAChosenActionOnline()
{
    MessageBoxAnswerer answerer;
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    const QString other = model->burnActions(annotationId).last()->id;
    QVERIFY(other != actionId);
    const int kindsBefore = nam->kinds.size();
    const int requestsBefore = server->requests().size();
    const QString key = imageId + QLatin1Char('_') + other + QLatin1Char('_') + annotationId + QStringLiteral("_4_0_0");
    window->loadAction(key);
    QVERIFY(settle([&] { return nam->kinds.size() >= kindsBefore + 3 && view->replycount >= 7; }));
    drain();
    QCOMPARE(nam->kinds.mid(kindsBefore), QList<int>({6, 3, 1}));
    const QList<standin::HttpRequest> sent = server->requests().mid(requestsBefore);
    QCOMPARE(sent.at(0).queryValue(QStringLiteral("paramlist")), key + QStringLiteral("_0"));
    QCOMPARE(view->actionid, other);
    QVERIFY(window && window->isVisible());
    QCOMPARE(answerer.count(), 0);
    delete window.data();
}

// The server answers the post with HTTP 500: the window shows the failure
// and closes, the burn file stays; the next opening of the image offers it,
// and storing posts it as Save would.
void OnlineTest::failedSaveIsOfferedAtTheNextOpening_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("text");
    QTest::newRow("HTTP 500") << false << generalError.arg(QLatin1String("QSD"));
    QTest::newRow("no answer") << true << silentBurns.arg(QLatin1String("QSD"));
}

void OnlineTest::failedSaveIsOfferedAtTheNextOpening()
{
    QFETCH(bool, silent);
    QFETCH(QString, text);
    if (silent) {
        // The post reaches the server, and the trickle sends, well within
        // the bound; the message says the bound.
        boundedinput::setReplyWaitMs(testWaitMs);
        const QString testWait = boundedinput::replyWaitText(QString());
        boundedinput::setReplyWaitMs(stallBoundMs);
        text = saidFor(stall, text).replace(testWait, boundedinput::replyWaitText(QString()));
        boundedinput::setReplyWaitMs(0);
    }
    QStringList files;
    const int before = model->burnActions(annotationId).size();
    const int storedBefore = storedBurns();
    const qint64 clicksBefore = model->clickTotal(annotationId);
    {
        MessageBoxAnswerer answerer;
        QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
        fire(window, 2);
        files << keptBurnFiles(window);
        QCOMPARE(files.size(), 1);
        server->fail(QLatin1String(standin::ImagePages::updateDataPage),
                     silent ? stall : standin::Failure::error(500));
        if (silent)
            boundedinput::setReplyWaitMs(stallBoundMs);
        window->on_SaveButton_clicked();
        // Meanwhile the panel is locked: nothing is shot that the post would not carry.
        QVERIFY(!window || !window->findChild<QWidget *>(QStringLiteral("LaserButton"))->isEnabled());
        QVERIFY(settle([&] { return !window; }));
        drain(300);
        QCOMPARE(answerer.texts, QStringList{text});
        server->clearFailures();
        boundedinput::setReplyWaitMs(0);
    }
    QVERIFY(QFile::exists(files.first()));
    // The silent stand-in stored the post and never said so. The next
    // opening finds those burns among the server's own and files them
    // away; the ones the server refused are offered and posted again.
    const int storedUnanswered = silent ? 1 : 0;
    QCOMPARE(model->burnActions(annotationId).size(), before + storedUnanswered);

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole);
    const int kindsBefore = nam->kinds.size();
    QPointer<ImageViewerWindow> again = openWindow(QStringLiteral("4"));
    QVERIFY(settle([&] { return !QFile::exists(files.first()); }));
    drain(300);
    QCOMPARE(answerer.count(), silent ? 0 : 1);
    if (!silent)
        QVERIFY2(answerer.texts.first().contains(QLatin1String("(2 burns)")), qPrintable(answerer.texts.first()));
    QCOMPARE(nam->kinds.mid(kindsBefore).count(12), silent ? 0 : 1);
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
    QCOMPARE(storedBurns(), storedBefore + 2);
    // The post, the Store's too, counts the two burns it carries.
    QCOMPARE(model->clickTotal(annotationId), clicksBefore + 2);
    QVERIFY(QFile::exists(userFolder() + QLatin1Char('/') + annotationId + QStringLiteral("/historic/")
                          + QFileInfo(files.first()).fileName()));
    // Whichever way, the window stays open for the new work.
    QVERIFY(again && again->isVisible());
    delete again.data();
}

// The server refused a Save; the next opening offers its burns and the
// trainee stores them. Once the server holds them and has said so, they are
// drawn where they were fired and counted in that opening, as offline, not
// only at the next one, and the remaining burns follow the count. An
// opening that shows only its action's burns counts them but draws them no
// more than the next such opening would. A Store the server holds shows
// nothing until it answers; one it refuses shows nothing, keeps them for the
// next opening and says so.
void OnlineTest::storedLeftoversAreShownAtOnce_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("store"); // what the server does with the Store's post: taken, held, refused
    QTest::addColumn<bool>("all");      // the opening shows every action's burns
    QTest::newRow("English") << QString() << "taken" << true;
    QTest::newRow("Chinese") << QStringLiteral("China") << "taken" << true;
    QTest::newRow("Store held") << QString() << "held" << true;
    QTest::newRow("Store refused") << QString() << "refused" << true;
    QTest::newRow("the action's burns shown") << QString() << "taken" << false;
}

void OnlineTest::storedLeftoversAreShownAtOnce()
{
    QFETCH(QString, language);
    QFETCH(QString, store);
    QFETCH(bool, all);
    qApp->setProperty("displaylanguage", language);
    for (const char *page : {standin::ImagePages::metaDataPage, standin::ImagePages::preferencesPage})
        pages->setOverride(QLatin1String(page), QStringLiteral("displaylang"), language);
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    standin::Failure refusedOnce = standin::Failure::error(500);
    refusedOnce.times = 1;
    QList<QPointF> fired;
    QString burnFile;
    {
        MessageBoxAnswerer answerer;
        QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
        fire(window, 2);
        for (const QGraphicsItem *item : itemsTagged(*window->findChild<VexGraphicView *>(), QStringLiteral("1")))
            fired << QPointF(item->data(11).toDouble(), item->data(14).toDouble());
        burnFile = keptBurnFile(window);
        server->fail(page, refusedOnce);
        window->on_SaveButton_clicked();
        QVERIFY(settle([&] { return !window; }));
        drain();
        QCOMPARE(answerer.count(), 1);
    }
    QCOMPARE(fired.size(), 2);
    QVERIFY(QFile::exists(burnFile));
    if (!all) {
        // An opening that shows only its action's burns cannot tell whether
        // the server holds a posted file, and offers none: here the burns
        // were never posted (the program ended before its Save).
        QVERIFY(QFile::remove(burnFile + QStringLiteral(".posted")));
        pages->setOverride(QLatin1String(standin::ImagePages::preferencesPage), QStringLiteral("loadall"),
                           QStringLiteral("0"));
    }
    const int storedBefore = storedBurns();
    const int clicksBefore = int(model->clickTotal(annotationId));
    const int postsBefore = server->requestsTo(page).size();
    if (store == QLatin1String("refused"))
        server->fail(page, refusedOnce);
    else if (store == QLatin1String("held"))
        server->fail(page, standin::Failure::hold());

    // What a window shows of the server's burns: drawn, counted, left to
    // fire, and the burns planned.
    using Shown = QVector<int>;
    const auto shows = [](ImageViewerWindow *w) {
        return Shown{itemsTagged(*w->findChild<VexGraphicView *>(), QStringLiteral("Preloaded")).size(),
                     w->findChild<QLineEdit *>(QStringLiteral("SpotCounter"))->text().toInt(),
                     w->findChild<QLineEdit *>(QStringLiteral("ClickTally"))->text().toInt(),
                     w->findChild<QSpinBox *>(QStringLiteral("SelectNumBurns"))->value()};
    };
    const auto expected = [](int drawn, int counted, int planned) {
        return Shown{drawn, counted, planned - counted, planned};
    };
    const auto said = [](const Shown &s) {
        return QStringLiteral("%1 drawn, %2 counted, %3 remaining of %4").arg(s[0]).arg(s[1]).arg(s[2]).arg(s[3]);
    };
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole); // Store them
    QList<Shown> beforeAnswer; // under the offer and every notice, and while the post is held
    // Only the window this opening makes: an earlier test's may still be there.
    QList<QPointer<QWidget>> others;
    for (QWidget *w : QApplication::topLevelWidgets())
        others << w;
    answerer.holdWhile = [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *treatment = qobject_cast<ImageViewerWindow *>(w); treatment && !others.contains(w))
                beforeAnswer << shows(treatment);
        return false;
    };
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    const auto closeLeftOpen = qScopeGuard([&] { delete window.data(); });
    // What the opening drew of the server's: every burn, or its action's.
    int drawnBefore = storedBefore;
    if (!all) {
        QVERIFY(window);
        const standin::Action *action = model->action(window->findChild<VexGraphicView *>()->actionid);
        QVERIFY(action);
        drawnBefore = action->elements.count(QLatin1String("<laser>"));
        QVERIFY(drawnBefore < storedBefore);
    }
    if (store == QLatin1String("held")) {
        // The server has stored them and not said so yet.
        QVERIFY(settle([&] { return server->heldCount() == 1; }));
        drain(300);
        QVERIFY(window);
        QCOMPARE(storedBurns(), storedBefore + 2);
        beforeAnswer << shows(window);
        QCOMPARE(server->releaseHeld(page), 1);
    }
    QVERIFY(settle([&] { return server->requestsTo(page).size() > postsBefore && uploadsEnded(nam.get()); }));
    drain(300);
    answerer.holdWhile = nullptr;
    QVERIFY(!answerer.titles.isEmpty());
    QCOMPARE(answerer.titles.first(), language.isEmpty() ? QStringLiteral("Unsaved burns") : QStringLiteral("未保存的光斑"));
    QCOMPARE(server->requestsTo(page).size(), postsBefore + 1);
    QVERIFY(!beforeAnswer.isEmpty());
    const int planned = beforeAnswer.first().last();
    QVERIFY2(planned > clicksBefore + 2, "the plan leaves no burns to count down");
    for (const Shown &shown : qAsConst(beforeAnswer))
        QCOMPARE(said(shown), said(expected(drawnBefore, clicksBefore, planned)));
    if (store == QLatin1String("refused")) {
        QCOMPARE(answerer.texts.mid(1), QStringList{generalError.arg(QLatin1String("QSD"))});
        QVERIFY(QFile::exists(burnFile));
        QCOMPARE(storedBurns(), storedBefore);
        return;
    }
    QCOMPARE(answerer.count(), 1); // the offer, nothing after it
    QVERIFY(window);
    QVERIFY(!QFile::exists(burnFile));
    // The server holds each burn once, and the window shows what it holds.
    QCOMPARE(storedBurns(), storedBefore + 2);
    QCOMPARE(model->clickTotal(annotationId), clicksBefore + 2);
    QCOMPARE(said(shows(window)), said(expected(drawnBefore + (all ? 2 : 0), clicksBefore + 2, planned)));
    const QList<QGraphicsItem *> drawn = itemsTagged(*window->findChild<VexGraphicView *>(), QStringLiteral("Preloaded"));
    for (const QPointF &at : qAsConst(fired)) {
        const bool there = std::any_of(drawn.begin(), drawn.end(), [&](const QGraphicsItem *item) {
            return qAbs(item->data(11).toDouble() - at.x()) < 1 && qAbs(item->data(14).toDouble() - at.y()) < 1;
        });
        QVERIFY2(there == all, qPrintable(QStringLiteral("burn at %1, %2 %3")
                                               .arg(at.x())
                                               .arg(at.y())
                                               .arg(there ? QStringLiteral("drawn") : QStringLiteral("not drawn"))));
    }
}

// The program ended while a Save was posting: after the server stored the
// burns and answered, before the posted file moved to historic. The next
// opening finds the file and its mark; the server's burns of the annotation
// hold them, so they go to historic, neither offered nor posted again. When
// the server never stored them they are offered as any left burns.
void OnlineTest::postedBurnsAreNotPostedTwice_data()
{
    QTest::addColumn<bool>("serverStored");
    QTest::newRow("the server stored them") << true;
    QTest::newRow("the server failed") << false;
}

void OnlineTest::postedBurnsAreNotPostedTwice()
{
    QFETCH(bool, serverStored);
    const int before = model->burnActions(annotationId).size();
    const int storedBefore = storedBurns();
    QString folder;
    QHash<QString, QByteArray> left;
    {
        MessageBoxAnswerer answerer;
        QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
        fire(window, 2);
        folder = window->findChild<VexGraphicView *>()->burnFolder();
        server->fail(QLatin1String(standin::ImagePages::updateDataPage),
                     serverStored ? standin::Failure::hold() : standin::Failure::error(500));
        window->on_SaveButton_clicked();
        if (serverStored) {
            // Stored by the server; its answer has not reached the program.
            QVERIFY(settle([&] { return server->heldCount() == 1; }));
            QCOMPARE(model->burnActions(annotationId).size(), before + 1);
        }
        left = folderFiles(folder);
        if (serverStored)
            server->releaseHeld();
        QVERIFY(settle([&] { return !window; }));
        drain(300);
        server->clearFailures();
    }
    QCOMPARE(model->burnActions(annotationId).size(), before + (serverStored ? 1 : 0));
    QVERIFY(putBackUnmoved(folder, userFolder() + QLatin1Char('/') + annotationId + QStringLiteral("/historic"), left));

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole);
    const int kindsBefore = nam->kinds.size();
    QPointer<ImageViewerWindow> again = openWindow(QStringLiteral("4"));
    QVERIFY(settle([&] { return model->burnActions(annotationId).size() == before + 1; }));
    drain(300);
    QCOMPARE(answerer.count(), serverStored ? 0 : 1);
    QCOMPARE(nam->kinds.mid(kindsBefore).count(12), serverStored ? 0 : 1);
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
    QCOMPARE(storedBurns(), storedBefore + 2);
    QCOMPARE(burnfiles::burnFilesIn(folder), QStringList());
    const QString historic = userFolder() + QLatin1Char('/') + annotationId + QStringLiteral("/historic");
    QCOMPARE(QDir(historic).entryList(QDir::Files).size(), 1);
    delete again.data();

    // Once more: nothing is left to offer or post.
    const int kindsLater = nam->kinds.size();
    QPointer<ImageViewerWindow> later = openWindow(QStringLiteral("4"));
    drain(300);
    QCOMPARE(answerer.count(), serverStored ? 0 : 1);
    QCOMPARE(nam->kinds.mid(kindsLater).count(12), 0);
    delete later.data();
}

// As above, and then the mark beside the posted file is damaged before the
// next opening (a power loss leaves it empty or half written, or it holds
// something else): what decides is whether the server's burns of the
// annotation hold the file's own burns, so nothing reaches the server
// twice; burns the server does not hold are offered and posted once, also
// beside a damaged mark.
void OnlineTest::damagedPostedMarksPostNothingTwice_data()
{
    QTest::addColumn<QString>("mark");
    QTest::addColumn<bool>("serverStored");
    QTest::newRow("garbage, stored by the server") << "garbage" << true;
    QTest::newRow("300 MB, stored by the server") << "huge" << true;
    QTest::newRow("empty, stored by the server") << "empty" << true;
    QTest::newRow("half written, stored by the server") << "half" << true;
    QTest::newRow("mark and token gone, stored by the server") << "gone with the token" << true;
    QTest::newRow("garbage, the server failed") << "garbage" << false;
    QTest::newRow("300 MB, the server failed") << "huge" << false;
}

void OnlineTest::damagedPostedMarksPostNothingTwice()
{
    QFETCH(QString, mark);
    QFETCH(bool, serverStored);
    const int before = model->burnActions(annotationId).size();
    const int storedBefore = storedBurns();
    QString folder;
    QHash<QString, QByteArray> left;
    QString burnFile;
    {
        MessageBoxAnswerer answerer;
        QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
        fire(window, 2);
        folder = window->findChild<VexGraphicView *>()->burnFolder();
        for (const QString &f : burnfiles::burnFilesIn(folder))
            if (burnfiles::readBurnFile(f).keep())
                burnFile = f;
        QVERIFY(!burnFile.isEmpty());
        server->fail(QLatin1String(standin::ImagePages::updateDataPage),
                     serverStored ? standin::Failure::hold() : standin::Failure::error(500));
        window->on_SaveButton_clicked();
        if (serverStored) {
            QVERIFY(settle([&] { return server->heldCount() == 1; }));
            QCOMPARE(model->burnActions(annotationId).size(), before + 1);
        }
        left = folderFiles(folder);
        if (serverStored)
            server->releaseHeld();
        QVERIFY(settle([&] { return !window; }));
        drain(300);
        server->clearFailures();
    }
    QVERIFY(putBackUnmoved(folder, userFolder() + QLatin1Char('/') + annotationId + QStringLiteral("/historic"), left));
    const QString markFile = burnfiles::postedMarkFile(burnFile);
    QVERIFY(QFile::exists(markFile));
    if (mark == QLatin1String("garbage")) {
        QFile f(markFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write("<laser><clickpointx>1</clickpointx>\xff\xfe garbage") > 0);
    } else if (mark == QLatin1String("huge")) {
        QVERIFY(QFile::resize(markFile, qint64(300) * 1024 * 1024));
    } else if (mark == QLatin1String("empty")) {
        QVERIFY(QFile::resize(markFile, 0));
    } else if (mark == QLatin1String("half")) {
        QVERIFY(QFile::resize(markFile, QFileInfo(markFile).size() / 2));
    } else if (mark == QLatin1String("gone with the token")) {
        QVERIFY(QFile::remove(markFile));
        QVERIFY(QFile::remove(burnfiles::openingTokenFile(folder)));
    }

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole);
    const int kindsBefore = nam->kinds.size();
    QPointer<ImageViewerWindow> again = openWindow(QStringLiteral("4"));
    // Posted or filed away, the file leaves the folder.
    QVERIFY(settle([&] { return !QFile::exists(burnFile); }));
    drain(300);
    // No second identical post: the server holds the burns once.
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
    QCOMPARE(nam->kinds.mid(kindsBefore).count(12), serverStored ? 0 : 1);
    QCOMPARE(answerer.count(), serverStored ? 0 : 1);
    if (!serverStored)
        QVERIFY2(answerer.texts.first().contains(QLatin1String("(2 burns)")), qPrintable(answerer.texts.first()));
    QCOMPARE(storedBurns(), storedBefore + 2);
    QCOMPARE(burnfiles::burnFilesIn(folder), QStringList());
    delete again.data();

    // Once more: nothing is left to offer or post.
    const int kindsLater = nam->kinds.size();
    QPointer<ImageViewerWindow> later = openWindow(QStringLiteral("4"));
    drain(300);
    QCOMPARE(answerer.count(), serverStored ? 0 : 1);
    QCOMPARE(nam->kinds.mid(kindsLater).count(12), 0);
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
    delete later.data();
}

// Closing while a Save's answer is awaited asks, waiting by default (Enter
// loses no burns); the answer arriving settles the question: it goes by
// itself, and the answer's own notice closes the window.
void OnlineTest::sendingQuestionWaitsAndGoesWithTheAnswer()
{
    boundedinput::setReplyWaitMs(4 * patienceMs());
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    const auto closeLeftOpen = qScopeGuard([&] { delete window.data(); });
    fire(window, 3);
    server->fail(page, standin::Failure::hold());
    window->on_SaveButton_clicked();
    QVERIFY(settle([&] { return server->heldCount() == 1; }));

    // While the question stands the server sends its answer; once that has
    // been handled whole, the question has gone with it.
    QString byDefault, byEscape;
    int released = 0;
    QuestionOutlived watch(
        [&](QMessageBox *question) {
            byDefault = question->defaultButton() ? question->defaultButton()->text() : QString();
            byEscape = question->escapeButton() ? question->escapeButton()->text() : QString();
            released = server->releaseHeld(page);
        },
        [] { return true; },
        [](QMessageBox *question) { question->escapeButton()->click(); }); // not to be left standing
    bool closed = false;
    QTimer::singleShot(0, window, [&, w = window.data()] { closed = w->close(); });
    QVERIFY(settle([&] { return watch.done() && !window && uploadsEnded(nam.get()); }));
    QCOMPARE(released, 1);
    QCOMPARE(watch.questionTitle, QStringLiteral("Burns being sent"));
    QCOMPARE(byDefault, QStringLiteral("Wait for the answer"));
    QCOMPARE(byEscape, QStringLiteral("Wait for the answer"));
    QVERIFY(!watch.standsAfter);
    QCOMPARE(watch.told, QStringList{QStringLiteral("Successfully saved")});
    QVERIFY(closed);
    QCOMPARE(server->requestsTo(page).size(), 1);
}

// Save posted the burns and the server took them, but holds its answer.
// Whatever the trainee does meanwhile posts nothing again: Save once more,
// Finish either way, closing (waiting for the answer, or closing and keeping
// the burns). The window says that it is saving; the closing question says
// that the burns are being sent. The server ends with the burns once, and
// the next opening shows them once and offers nothing.
void OnlineTest::heldSaveIsPostedOnce_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("answer"); // the button role pressed in a box asked meanwhile
    QTest::newRow("Save again") << "save" << int(QMessageBox::AcceptRole);
    QTest::newRow("Finish, treatment completed") << "finish" << int(QMessageBox::YesRole);
    QTest::newRow("Finish, continue later") << "finish" << int(QMessageBox::NoRole);
    QTest::newRow("close, wait for the answer") << "close" << int(QMessageBox::RejectRole);
    QTest::newRow("close, close and keep the burns") << "close" << int(QMessageBox::AcceptRole);
}

void OnlineTest::heldSaveIsPostedOnce()
{
    QFETCH(QString, way);
    QFETCH(int, answer);
    // Held for the whole case: no bound runs out meanwhile.
    boundedinput::setReplyWaitMs(4 * patienceMs());
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    const int before = model->burnActions(annotationId).size();
    const int storedBefore = storedBurns();
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::ButtonRole(answer));
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    fire(window, 3);
    const QString folder = window->findChild<VexGraphicView *>()->burnFolder();
    QCOMPARE(answerer.count(), 0);
    server->fail(page, standin::Failure::hold());

    window->on_SaveButton_clicked();
    QVERIFY(settle([&] { return server->heldCount() == 1; }));
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
    const QString saving = QStringLiteral("Saving: your burns are being sent to the server. Waiting for its answer...");
    const QString statusWhileSaving = statusText(window);

    if (way == QLatin1String("save"))
        window->on_SaveButton_clicked();
    else if (way == QLatin1String("finish"))
        window->on_FinishButton_clicked();
    else
        QCOMPARE(window->close(), answer == int(QMessageBox::AcceptRole));
    drain(300);
    QCOMPARE(server->requestsTo(page).size(), 1);
    const bool closedAndKept = way == QLatin1String("close") && answer == int(QMessageBox::AcceptRole);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(bool(window), !closedAndKept);
    if (way == QLatin1String("close")) {
        QCOMPARE(answerer.titles, QStringList{QStringLiteral("Burns being sent")});
        QCOMPARE(answerer.texts,
                 QStringList{QStringLiteral("3 burns of this treatment are being sent to the server, which has not "
                                            "answered yet. Wait for its answer, or close now and keep them on this "
                                            "computer? When you next open this image, those the server did not "
                                            "store are offered again.")});
        QCOMPARE(answerer.buttons.first(),
                 QStringList({QStringLiteral("Close and keep them"), QStringLiteral("Wait for the answer")}));
    } else {
        // Finish asks nothing while the burns are on their way.
        QCOMPARE(answerer.count(), 0);
    }
    QVERIFY2(statusWhileSaving.contains(saving), qPrintable(statusWhileSaving));
    if (window)
        QVERIFY2(statusText(window).contains(saving), qPrintable(statusText(window)));

    // The answer comes: the window (when still open) closes with it, and the
    // posted file goes to historic also when the window went first.
    QCOMPARE(server->releaseHeld(), 1);
    QVERIFY(settle([&] { return !window && uploadsEnded(nam.get()); }));
    drain(300);
    if (!closedAndKept)
        QCOMPARE(answerer.texts.last(), QStringLiteral("Successfully saved"));
    QCOMPARE(server->requestsTo(page).size(), 1);
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
    QCOMPARE(storedBurns(), storedBefore + 3);
    QCOMPARE(burnfiles::burnFilesIn(folder), QStringList());
    server->clearFailures();

    const int boxes = answerer.count();
    QPointer<ImageViewerWindow> again = openWindow(QStringLiteral("4"));
    QCOMPARE(itemsTagged(*again->findChild<VexGraphicView *>(), QStringLiteral("Preloaded")).size(),
             storedBefore + 3);
    QCOMPARE(answerer.count(), boxes);
    QCOMPARE(server->requestsTo(page).size(), 1);
    delete again.data();
}

// Save posted the burns and no answer ever came: the window closed itself
// at the bound, or the trainee closed it meanwhile keeping the burns. The
// server stored the post, or lost it. The next opening stores them once:
// what the server holds is filed away, what it lost is offered and posted
// once.
void OnlineTest::unansweredSaveIsStoredOnce_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("took");
    QTest::newRow("closed at the bound, the server took them") << "bound" << true;
    QTest::newRow("closed at the bound, the server lost them") << "bound" << false;
    QTest::newRow("closed and kept, the server took them") << "keep" << true;
    QTest::newRow("closed and kept, the server lost them") << "keep" << false;
}

void OnlineTest::unansweredSaveIsStoredOnce()
{
    QFETCH(QString, way);
    QFETCH(bool, took);
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    const int before = model->burnActions(annotationId).size();
    const int storedBefore = storedBurns();
    QString burnFile;
    {
        MessageBoxAnswerer answerer;
        answerer.answerWithRole(QMessageBox::AcceptRole);
        QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
        fire(window, 2);
        burnFile = keptBurnFile(window);
        QVERIFY(!burnFile.isEmpty());
        server->fail(page, took ? standin::Failure::hold() : standin::Failure::swallow());
        // Far longer than reaching the server takes, even across a pause of
        // the machine.
        boundedinput::setReplyWaitMs(stallBoundMs);

        window->on_SaveButton_clicked();
        if (way == QLatin1String("keep")) {
            QVERIFY(window->close());
            QCOMPARE(answerer.titles, QStringList{QStringLiteral("Burns being sent")});
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QVERIFY(settle([&] { return !window; }));
        QVERIFY(settle([&] { return server->heldCount() == 1 && uploadsEnded(nam.get()); }));
        drain(300);
        if (way == QLatin1String("bound")) {
            QCOMPARE(answerer.count(), 1);
            QVERIFY2(answerer.texts.first().startsWith(QLatin1String("The server did not answer for ")),
                     qPrintable(answerer.texts.first()));
        } else {
            QCOMPARE(answerer.count(), 1);
        }
        QCOMPARE(server->requestsTo(page).size(), 1);
        server->clearFailures();
        boundedinput::setReplyWaitMs(0);
    }
    QVERIFY(QFile::exists(burnFile));
    QCOMPARE(model->burnActions(annotationId).size(), before + (took ? 1 : 0));

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole);
    const int kindsBefore = nam->kinds.size();
    QPointer<ImageViewerWindow> again = openWindow(QStringLiteral("4"));
    QVERIFY(settle([&] { return !QFile::exists(burnFile) && uploadsEnded(nam.get()); }));
    drain(300);
    QCOMPARE(answerer.count(), took ? 0 : 1);
    if (!took)
        QVERIFY2(answerer.texts.first().contains(QLatin1String("(2 burns)")), qPrintable(answerer.texts.first()));
    QCOMPARE(nam->kinds.mid(kindsBefore).count(12), took ? 0 : 1);
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
    QCOMPARE(storedBurns(), storedBefore + 2);
    delete again.data();
}

// Log-out while a Save of the work window's treatment window waits for the
// server's answer: the log-out asks the closing question of burns on their
// way and posts nothing. Waiting keeps the user logged in with the windows
// open until the answer closes the treatment window; closing and keeping
// logs out at once. The server stores the burns once either way.
void OnlineTest::logoutDuringAHeldSave_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("wait for the answer") << int(QMessageBox::RejectRole);
    QTest::newRow("close and keep the burns") << int(QMessageBox::AcceptRole);
}

void OnlineTest::logoutDuringAHeldSave()
{
    QFETCH(int, answer);
    const bool wait = answer == int(QMessageBox::RejectRole);
    boundedinput::setReplyWaitMs(4 * patienceMs());
    QVERIFY(execSql("main", "delete from opentabs"));
    QVERIFY(execSql("main", "insert into opentabs values (3,'DR')"));
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::ButtonRole(answer));

    Loginpage login;
    login.show();
    login.findChild<QLineEdit *>("usernamefield")->setText(QString::fromLatin1(installation::sampleUserName));
    login.findChild<QLineEdit *>("passwordfield")->setText(QString::fromLatin1(installation::samplePassword));
    login.findChild<QPushButton *>("loginbutton")->click();
    QVERIFY(login.isLoggedIn());
    login.findChild<QPushButton *>("launchDrButton")->click();
    QPointer<treatmentmw> work = login.findChildren<treatmentmw *>().value(0);
    QVERIFY(work && work->isVisible());
    Launch *launch = work->page();
    launch->findChild<QPushButton *>("continuetreatmentbutton")->click();
    launch->findChild<QPushButton *>("im4thumbnail")->click();
    QPointer<ImageViewerWindow> viewer = launch->openTreatmentWindow();
    QVERIFY(viewer && viewer->isVisible());
    // The plan page opens its window from the installation; opened again
    // from the stand-in, the same window saves through the server.
    VexGraphicView *view = viewer->findChild<VexGraphicView *>();
    const QString annotation = view->annotationid;
    viewer->setNetworkManager(nam.get());
    viewer->openOnlineImage(view->imageid + QLatin1Char('_') + view->actionid + QLatin1Char('_') + annotation
                            + QLatin1Char('_') + view->viewmodetext + QStringLiteral("_0"));
    QVERIFY(settle([&] { return view->replycount >= 4; }));
    drain();
    QCOMPARE(answerer.count(), 0);
    // The set-up files of the two openings hold nothing to send.
    for (const QString &f : burnfiles::burnFilesIn(view->burnFolder()))
        QVERIFY(QFile::remove(f));
    fire(viewer, 3);
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    const int before = model->burnActions(annotation).size();
    server->fail(page, standin::Failure::hold());
    viewer->on_SaveButton_clicked();
    QVERIFY(settle([&] { return server->heldCount() == 1; }));
    QCOMPARE(model->burnActions(annotation).size(), before + 1);

    login.findChild<QPushButton *>("lougoutbutton")->click();
    drain(300);
    QCOMPARE(server->requestsTo(page).size(), 1);
    QCOMPARE(answerer.titles, QStringList{QStringLiteral("Burns being sent")});
    QCOMPARE(login.isLoggedIn(), wait);
    QCOMPARE(work && work->isVisible(), wait);
    QCOMPARE(viewer && viewer->isVisible(), wait);
    QCOMPARE(login.findChild<QFrame *>("loginframe")->isVisible(), !wait);

    QCOMPARE(server->releaseHeld(), 1);
    QVERIFY(settle([&] { return (!viewer || !viewer->isVisible()) && uploadsEnded(nam.get()); }));
    drain(300);
    if (wait)
        QCOMPARE(answerer.texts.last(), QStringLiteral("Successfully saved"));
    QCOMPARE(server->requestsTo(page).size(), 1);
    QCOMPARE(model->burnActions(annotation).size(), before + 1);
}

// The server stores a post of five shots, then resets the connection or
// closes it without an answer. Whichever post it was, the network layer does
// not send it again: the server holds the burns once. The window says that
// they are kept; the next opening finds them among the server's burns and
// files them away, offering and posting nothing.
void OnlineTest::cutPostReachesTheServerOnce_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("reset"); // an RST, else a bare FIN
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<QString>("text"); // what the window says; "" nothing
    QTest::newRow("Save, reset at once") << "save" << true << 0 << cutBurns.arg(QLatin1String("QSD"));
    QTest::newRow("Save, reset after 0.2 s") << "save" << true << 200 << cutBurns.arg(QLatin1String("QSD"));
    QTest::newRow("Save, closed after 0.2 s") << "save" << false << 200 << cutBurns.arg(QLatin1String("QSD"));
    QTest::newRow("Finish, reset") << "finish" << true << 0 << cutBurns.arg(QLatin1String("QSD"));
    QTest::newRow("Apply Laser off, closed") << "apply" << false << 0 << cutBurns.arg(QLatin1String("SLD"));
    QTest::newRow("Close and keep them, reset") << "keep" << true << -1 << QString();
    QTest::newRow("the leftovers' Store, closed") << "store" << false << 0 << cutBurns.arg(QLatin1String("QSD"));
}

void OnlineTest::cutPostReachesTheServerOnce()
{
    QFETCH(QString, way);
    QFETCH(bool, reset);
    QFETCH(int, afterMs);
    QFETCH(QString, text);
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    if (afterMs < 0) // after the closing question is answered, even across a pause of the machine
        afterMs = stallBoundMs;
    const int before = model->burnActions(annotationId).size();
    const int storedBefore = storedBurns();
    const int postsBefore = server->requestsTo(page).size();
    QString burnFile;
    {
        MessageBoxAnswerer answerer;
        answerer.answerWithRole(QMessageBox::AcceptRole);
        QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
        fire(window, 5);
        burnFile = keptBurnFile(window);
        QVERIFY(!burnFile.isEmpty());
        if (way == QLatin1String("store")) {
            // A Save the server refused leaves the burns for the next opening.
            standin::Failure refused = standin::Failure::error(500);
            refused.times = 1;
            server->fail(page, refused);
            window->on_SaveButton_clicked();
            QVERIFY(settle([&] { return !window; }));
            drain(300);
            QCOMPARE(answerer.texts, QStringList{generalError.arg(QLatin1String("QSD"))});
            answerer.texts.clear();
        }
        server->fail(page, standin::Failure::cut(afterMs, reset));
        if (way == QLatin1String("store")) {
            window = openWindow(QStringLiteral("4")); // the offer is answered: Store them
        } else if (way == QLatin1String("save") || way == QLatin1String("keep")) {
            window->on_SaveButton_clicked();
            if (way == QLatin1String("keep")) {
                QVERIFY(window->close());
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        } else if (way == QLatin1String("finish")) {
            answerer.answerWithRole(QMessageBox::YesRole); // treatment completed
            window->on_FinishButton_clicked();
        } else if (way == QLatin1String("apply")) {
            window->findChild<QCheckBox *>(QStringLiteral("ApplyBurn"))->setChecked(false);
            window->on_ApplyBurn_clicked();
        }
        QVERIFY(settle([&] { return !window && uploadsEnded(nam.get()); }));
        drain(300);
        server->clearFailures();
        const QStringList told = answerer.texts;
        if (way == QLatin1String("keep")) {
            QCOMPARE(answerer.titles, QStringList{QStringLiteral("Burns being sent")});
        } else {
            QVERIFY2(!told.isEmpty(), "nothing said");
            QCOMPARE(told.last(), text);
        }
    }
    // Once on the server, and kept here.
    QCOMPARE(server->requestsTo(page).size(), postsBefore + (way == QLatin1String("store") ? 2 : 1));
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
    QCOMPARE(storedBurns(), storedBefore + 5);
    QVERIFY(QFile::exists(burnFile));

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole);
    const int kindsBefore = nam->kinds.size();
    QPointer<ImageViewerWindow> again = openWindow(QStringLiteral("4"));
    QVERIFY(settle([&] { return !QFile::exists(burnFile); }));
    drain(300);
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(nam->kinds.mid(kindsBefore).count(12), 0);
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
    QCOMPARE(itemsTagged(*again->findChild<VexGraphicView *>(), QStringLiteral("Preloaded")).size(), storedBefore + 5);
    delete again.data();
}

// Apply Laser switched off twice, with five shots before each: each post
// counts its own five burns, the second one goes without a word (the first
// set was stored and filed away, nothing vanished), and Save then has
// nothing left to send.
void OnlineTest::applyLaserOffTwicePostsEachSetOnce()
{
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    const int storedBefore = storedBurns();
    const qint64 clicksBefore = model->clickTotal(annotationId);
    const int postsBefore = server->requestsTo(page).size();
    MessageBoxAnswerer answerer;
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    auto *apply = window->findChild<QCheckBox *>(QStringLiteral("ApplyBurn"));
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    for (int round = 1; round <= 2; ++round) {
        fire(window, 5);
        const int replies = view->replycount;
        apply->setChecked(false);
        window->on_ApplyBurn_clicked();
        // Posted, answered, and the window reloaded with the next action
        // (five replies: the post's, meta data twice, preferences, burns).
        QVERIFY(settle([&] {
            return answerer.count() > 0 || (uploadsEnded(nam.get()) && view->replycount >= replies + 5);
        }));
        drain();
        QCOMPARE(answerer.texts, QStringList());
        QCOMPARE(server->requestsTo(page).size(), postsBefore + round);
        QVERIFY(server->requestsTo(page).last().body.contains("&numclicks=5&"));
    }
    QCOMPARE(storedBurns(), storedBefore + 10);
    QCOMPARE(model->clickTotal(annotationId), clicksBefore + 10);

    window->on_SaveButton_clicked();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(settle([&] { return !window; }));
    drain();
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("Your work has been saved.")});
    QCOMPARE(server->requestsTo(page).size(), postsBefore + 2);
    QCOMPARE(storedBurns(), storedBefore + 10);
}

// The leftovers' Store posts as a Save does: while the server holds its
// answer the status bar says that the burns are being sent, Save sends
// nothing more, and closing asks whether to wait; closed and kept, the
// answer still files the burns away.
void OnlineTest::storedLeftoversAreSentAsASave()
{
    boundedinput::setReplyWaitMs(4 * patienceMs());
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    const int storedBefore = storedBurns();
    QString burnFile;
    {
        MessageBoxAnswerer answerer;
        QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
        fire(window, 3);
        burnFile = keptBurnFile(window);
        standin::Failure refused = standin::Failure::error(500);
        refused.times = 1;
        server->fail(page, refused);
        window->on_SaveButton_clicked();
        QVERIFY(settle([&] { return !window; }));
        drain();
    }
    QVERIFY(QFile::exists(burnFile));
    const int postsBefore = server->requestsTo(page).size();
    server->fail(page, standin::Failure::hold());
    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole); // Store them; then close and keep them
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    QVERIFY(settle([&] { return server->heldCount() == 1; }));
    QVERIFY(window);
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(statusText(window).contains(QStringLiteral("Saving: your burns are being sent to the server.")),
             qPrintable(statusText(window)));

    window->on_SaveButton_clicked();
    drain(300);
    QVERIFY(window);
    QCOMPARE(answerer.count(), 1);
    QVERIFY(window->close());
    QCOMPARE(answerer.titles.last(), QStringLiteral("Burns being sent"));
    QVERIFY2(answerer.texts.last().startsWith(QLatin1String("3 burns of this treatment are being sent")),
             qPrintable(answerer.texts.last()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!window);

    QCOMPARE(server->releaseHeld(), 1);
    QVERIFY(settle([&] { return uploadsEnded(nam.get()) && !QFile::exists(burnFile); }));
    QCOMPARE(server->requestsTo(page).size(), postsBefore + 1);
    QCOMPARE(storedBurns(), storedBefore + 3);
}

// The server lost a Save's post; the trainee closed and kept the burns,
// then at the next opening decided later, fired the same shots at the same
// fitted zoom and saved them. The server's one action of those burns is the
// second set's: the third opening offers the first set, and storing it
// posts it, so that the server holds both.
void OnlineTest::oneServerActionProvesOneBurnFile()
{
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    const int before = model->burnActions(annotationId).size();
    const int storedBefore = storedBurns();
    const QString lost = lostToASwallowedSave(5);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(QFile::exists(lost));
    QCOMPARE(model->burnActions(annotationId).size(), before);
    {
        MessageBoxAnswerer answerer;
        answerer.answerWithRole(QMessageBox::RejectRole); // decide later
        QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
        QCOMPARE(answerer.count(), 1);
        fire(window, 5);
        window->on_SaveButton_clicked();
        QVERIFY(settle([&] { return !window; }));
        drain();
        QCOMPARE(answerer.texts.last(), QStringLiteral("Successfully saved"));
    }
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
    QCOMPARE(storedBurns(), storedBefore + 5);
    QVERIFY(QFile::exists(lost));

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole); // store them
    const int kindsBefore = nam->kinds.size();
    QPointer<ImageViewerWindow> again = openWindow(QStringLiteral("4"));
    QVERIFY(settle([&] { return !QFile::exists(lost) && uploadsEnded(nam.get()); }));
    drain();
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.texts.first().contains(QLatin1String("(5 burns)")), qPrintable(answerer.texts.first()));
    QCOMPARE(nam->kinds.mid(kindsBefore).count(12), 1);
    QCOMPARE(model->burnActions(annotationId).size(), before + 2);
    QCOMPARE(storedBurns(), storedBefore + 10);
    delete again.data();
}

// As above with sets of one shot, and with the second set left over too:
// the server stored its Save, but the connection was reset before the
// answer, and the trainee had closed keeping the burns. The server's one
// action of those burns files away one of the two equal sets at the third
// opening; the other is offered, and storing it posts it.
void OnlineTest::oneServerActionFilesOneOfEqualSets_data()
{
    QTest::addColumn<int>("shots");
    QTest::addColumn<bool>("secondLeft");
    QTest::newRow("one shot, the second set saved") << 1 << false;
    QTest::newRow("one shot, the second set left over too") << 1 << true;
}

void OnlineTest::oneServerActionFilesOneOfEqualSets()
{
    QFETCH(int, shots);
    QFETCH(bool, secondLeft);
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    const int before = model->burnActions(annotationId).size();
    const int storedBefore = storedBurns();
    const QString lost = lostToASwallowedSave(shots);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(QFile::exists(lost));
    QString second;
    {
        MessageBoxAnswerer answerer;
        answerer.answerWithRole(QMessageBox::RejectRole); // decide later
        QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
        QCOMPARE(answerer.count(), 1);
        fire(window, shots);
        second = keptBurnFile(window);
        if (secondLeft) {
            boundedinput::setReplyWaitMs(4 * patienceMs());
            server->fail(page, standin::Failure::hold());
            const int held = server->heldCount(); // the first post's, swallowed
            window->on_SaveButton_clicked();
            QVERIFY(settle([&] { return server->heldCount() == held + 1; }));
            answerer.answerWithRole(QMessageBox::AcceptRole); // close and keep them
            QVERIFY(window->close());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCOMPARE(server->cutHeld(page, true), 1);
            QVERIFY(settle([&] { return !window && uploadsEnded(nam.get()); }));
            server->clearFailures();
            boundedinput::setReplyWaitMs(0);
        } else {
            window->on_SaveButton_clicked();
            QVERIFY(settle([&] { return !window; }));
            drain();
            QCOMPARE(answerer.texts.last(), QStringLiteral("Successfully saved"));
        }
    }
    QCOMPARE(model->burnActions(annotationId).size(), before + 1);
    QCOMPARE(storedBurns(), storedBefore + shots);
    QVERIFY(QFile::exists(lost));
    QCOMPARE(QFile::exists(second), secondLeft);

    MessageBoxAnswerer answerer;
    answerer.answerWithRole(QMessageBox::AcceptRole); // store them
    const int kindsBefore = nam->kinds.size();
    QPointer<ImageViewerWindow> again = openWindow(QStringLiteral("4"));
    QVERIFY(settle([&] { return !QFile::exists(lost) && !QFile::exists(second) && uploadsEnded(nam.get()); }));
    drain();
    QCOMPARE(answerer.count(), 1);
    const QString offered = shots == 1 ? QStringLiteral("(1 burn)") : QStringLiteral("(%1 burns)").arg(shots);
    QVERIFY2(answerer.texts.first().contains(offered), qPrintable(answerer.texts.first()));
    QCOMPARE(nam->kinds.mid(kindsBefore).count(12), 1);
    QCOMPARE(model->burnActions(annotationId).size(), before + 2);
    QCOMPARE(storedBurns(), storedBefore + 2 * shots);
    delete again.data();
}

// The trainee closes the window while a post of burns waits for its answer
// and chooses to wait for it. The answer closes the window, whatever post it
// was: a Save's with its notice, the leftovers' Store's and Apply Laser
// switched off's without a word. A post whose connection is reset instead is
// told, and the window closes keeping the burns. Under every box that comes
// after the question, the status bar no longer says that burns are being
// sent.
void OnlineTest::waitedCloseFollowsTheAnswer_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("reset"); // the connection reset instead of an answer
    QTest::addColumn<QString>("text"); // told once the question has gone; "" nothing
    QTest::newRow("Save, answered") << "save" << false << "Successfully saved";
    QTest::newRow("Save, reset") << "save" << true << cutBurns.arg(QLatin1String("QSD"));
    QTest::newRow("the leftovers' Store, answered") << "store" << false << QString();
    QTest::newRow("the leftovers' Store, reset") << "store" << true << cutBurns.arg(QLatin1String("QSD"));
    QTest::newRow("Apply Laser off, answered") << "apply" << false << QString();
    QTest::newRow("Apply Laser off, reset") << "apply" << true << cutBurns.arg(QLatin1String("SLD"));
}

void OnlineTest::waitedCloseFollowsTheAnswer()
{
    QFETCH(QString, way);
    QFETCH(bool, reset);
    QFETCH(QString, text);
    // Held for the whole case: no bound runs out meanwhile.
    boundedinput::setReplyWaitMs(4 * patienceMs());
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    MessageBoxAnswerer answerer;
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    const auto closeLeftOpen = qScopeGuard([&] { delete window.data(); });
    fire(window, 3);
    const QString burnFile = keptBurnFile(window);
    QVERIFY(!burnFile.isEmpty());
    if (way == QLatin1String("store")) {
        // A Save the server refused leaves the burns for the next opening.
        standin::Failure refused = standin::Failure::error(500);
        refused.times = 1;
        server->fail(page, refused);
        window->on_SaveButton_clicked();
        QVERIFY(settle([&] { return !window; }));
        drain();
        server->fail(page, standin::Failure::hold());
        answerer.answerWithRole(QMessageBox::AcceptRole); // Store them
        window = openWindow(QStringLiteral("4"));
    } else {
        server->fail(page, standin::Failure::hold());
        if (way == QLatin1String("save")) {
            window->on_SaveButton_clicked();
        } else {
            window->findChild<QCheckBox *>(QStringLiteral("ApplyBurn"))->setChecked(false);
            window->on_ApplyBurn_clicked();
        }
    }
    QVERIFY(settle([&] { return server->heldCount() == 1; }));
    QVERIFY(window);
    const QString saving = QStringLiteral("Saving: your burns are being sent to the server.");
    QVERIFY2(statusText(window).contains(saving), qPrintable(statusText(window)));

    answerer.answerWithRole(QMessageBox::RejectRole); // Wait for the answer
    QVERIFY(!window->close());
    QCOMPARE(answerer.titles.last(), QStringLiteral("Burns being sent"));
    const int asked = answerer.count();
    drain(300);
    QVERIFY(window);

    QStringList statusUnderBoxes;
    answerer.holdWhile = [&] {
        if (window)
            statusUnderBoxes << statusText(window);
        return false;
    };
    if (reset)
        QCOMPARE(server->cutHeld(page, true), 1);
    else
        QCOMPARE(server->releaseHeld(page), 1);
    QVERIFY(settle([&] { return !window && uploadsEnded(nam.get()); }));
    drain(300);
    QCOMPARE(answerer.texts.mid(asked), text.isEmpty() ? QStringList() : QStringList{text});
    for (const QString &status : qAsConst(statusUnderBoxes))
        QVERIFY2(!status.contains(saving), qPrintable(status));
    // Kept for the next opening when the post got no answer, else filed away.
    QCOMPARE(QFile::exists(burnFile), reset);
}

// A window is closed, and its deletion comes, while one of its boxes stands
// over another. The deletion waits until both have returned (the code that
// asked them runs on in the window), and is done then.
void OnlineTest::windowIsDeletedOnceItsBoxesHaveReturned()
{
    QPointer<QMessageBox> outer;
    QPointer<QMessageBox> inner;
    bool deletedUnderABox = false;
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    const auto closeLeftOpen = qScopeGuard([&] { delete window.data(); });
    connect(window, &QObject::destroyed, this, [&] { deletedUnderABox = outer || inner; });
    bool innerStands = true;
    int step = 0;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, this, [&] {
        QMessageBox *shown = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box != inner)
                shown = box;
        if (step == 0 && shown) {
            outer = shown;
            step = 1;
            QTimer::singleShot(0, this, [&] {
                QMessageBox box(QMessageBox::Information, QStringLiteral("KESTA"), QStringLiteral("over the question"));
                inner = &box;
                innerStands = windowquestions::ask(box, window);
            });
        } else if (step == 1 && inner && inner->isVisible()) {
            step = 2;
            // Closed with WA_DeleteOnClose, the window posts its deletion;
            // it is sent at once, as a loop under the boxes would send it.
            QVERIFY(window->close());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    });
    watch.start();
    QTimer::singleShot(0, window, [w = window.data()] { w->on_FinishButton_clicked(); });
    QVERIFY(settle([&] { return step == 2 && !outer && !inner && !window; }));
    QVERIFY(!deletedUnderABox);
    QVERIFY(!innerStands);
}

void OnlineTest::postOnAStaleConnectionIsStored_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("closedWhileIdle"); // else the reused connection is reset as the post arrives
    QTest::newRow("Save, idle connection closed") << "save" << true;
    QTest::newRow("Finish, idle connection closed") << "finish" << true;
    QTest::newRow("Apply Laser off, idle connection closed") << "apply" << true;
    QTest::newRow("Save, reused connection reset") << "save" << false;
    QTest::newRow("Apply Laser off, reused connection reset") << "apply" << false;
}

// The kept-alive connections of the opening go stale before the trainee
// posts: the server closed them while they were idle, with its TLS close
// notice, waiting for the program's before it ends TCP; or it resets a
// reused one as the post arrives. The post goes on a connection of its own:
// stored once, and the window goes on as after any Save.
void OnlineTest::postOnAStaleConnectionIsStored()
{
    QFETCH(QString, way);
    QFETCH(bool, closedWhileIdle);
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    const int storedBefore = storedBurns();
    const int postsBefore = server->requestsTo(page).size();
    MessageBoxAnswerer answerer;
    QPointer<ImageViewerWindow> window = openWindow(QStringLiteral("4"));
    QVERIFY(window);
    VexGraphicView *view = window->findChild<VexGraphicView *>();
    fire(window, 5);
    const QString burnFile = keptBurnFile(window);
    QVERIFY(!burnFile.isEmpty());
    QVERIFY(server->idleConnections() > 0);
    if (closedWhileIdle) {
        server->closeIdleAfter(0);
        QVERIFY(settle([&] { return server->idleConnections() == 0; }));
        server->closeIdleAfter(-1);
        QVERIFY(server->idleCloses() > 0);
    } else {
        server->fail(page, standin::Failure::resetReused());
    }

    const int replies = view->replycount;
    if (way == QLatin1String("save")) {
        window->on_SaveButton_clicked();
    } else if (way == QLatin1String("finish")) {
        answerer.answerWithRole(QMessageBox::YesRole); // treatment completed
        window->on_FinishButton_clicked();
    } else {
        window->findChild<QCheckBox *>(QStringLiteral("ApplyBurn"))->setChecked(false);
        window->on_ApplyBurn_clicked();
    }
    if (way == QLatin1String("apply")) {
        // Answered, and the window reloaded with the next action (the
        // post's reply, meta data twice, preferences, burns).
        QVERIFY(settle([&] {
            return answerer.count() > 0 || !window || (uploadsEnded(nam.get()) && view->replycount >= replies + 5);
        }));
    } else {
        QVERIFY(settle([&] { return !window && uploadsEnded(nam.get()); }));
    }
    drain();
    server->clearFailures();
    if (way == QLatin1String("apply")) {
        QCOMPARE(answerer.texts, QStringList());
        QVERIFY(window);
    } else {
        QVERIFY(!answerer.texts.isEmpty());
        QCOMPARE(answerer.texts.last(), QStringLiteral("Successfully saved"));
    }
    QCOMPARE(server->requestsTo(page).size(), postsBefore + 1);
    QCOMPARE(storedBurns(), storedBefore + 5);
    QVERIFY(!QFile::exists(burnFile)); // filed away as stored
    delete window.data();
}

void OnlineTest::cutFormPostReachesTheServerOnce_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("ref");
    QTest::newRow("delete") << "delete" << QString::fromLatin1(standin::ImagePages::deleteActionPage) << "SD";
    QTest::newRow("exam template") << "exam" << QString::fromLatin1(standin::ImagePages::examBasePage) << "QSD";
    QTest::newRow("completed flag") << "completed" << QString::fromLatin1(standin::ImagePages::completedPage) << "QSD";
    QTest::newRow("calibration") << "calibration" << QString::fromLatin1(standin::ImagePages::configurationsPage)
                                 << "CD";
}

// The window's other form posts, their connection ended after the server
// stored them and before it answered: never sent a second time, and the
// window says that the server did not answer.
void OnlineTest::cutFormPostReachesTheServerOnce()
{
    QFETCH(QString, action);
    QFETCH(QString, page);
    QFETCH(QString, ref);
    const bool calibration = action == QLatin1String("calibration");
    QPointer<ImageViewerWindow> window = openWindow(calibration ? QStringLiteral("7") : QStringLiteral("4"));
    QVERIFY(window);
    MessageBoxAnswerer answerer(action == QLatin1String("delete") ? QMessageBox::Yes : QMessageBox::Ok);
    if (calibration) {
        window->findChild<QLineEdit *>(QStringLiteral("burnrangeStart"))->setText(QStringLiteral("120"));
        window->findChild<QLineEdit *>(QStringLiteral("burnrangeMid"))->setText(QStringLiteral("180"));
        window->findChild<QLineEdit *>(QStringLiteral("burnrangeEnd"))->setText(QStringLiteral("240"));
        window->findChild<QLabel *>(QStringLiteral("machinebaselinelabel"))->setText(QStringLiteral("110"));
        window->findChild<QSpinBox *>(QStringLiteral("laserendrangevalue"))->setValue(400);
        window->findChild<QSpinBox *>(QStringLiteral("lasermidrangevalue"))->setValue(300);
        window->findChild<QSpinBox *>(QStringLiteral("laserstartrangevalue"))->setValue(200);
        window->findChild<QLineEdit *>(QStringLiteral("exposureRangeStart"))->setText(QStringLiteral("10"));
        window->findChild<QLineEdit *>(QStringLiteral("exposureRangeMid"))->setText(QStringLiteral("20"));
        window->findChild<QLineEdit *>(QStringLiteral("exposureRangeEnd"))->setText(QStringLiteral("30"));
    }
    answerer.texts.clear();
    server->fail(page, standin::Failure::cut(0, false));
    if (action == QLatin1String("delete"))
        window->on_deleteButton_clicked();
    else if (action == QLatin1String("exam"))
        window->on_selectExam_clicked();
    else if (action == QLatin1String("completed"))
        window->on_markascompleted_clicked(true);
    else
        window->on_saveConfigurations_clicked();
    const QString told = QStringLiteral("The server ended the connection without an answer while your change was "
                                        "being sent (Error ref: 001 %1). It may not have been recorded. Please try "
                                        "again later; if this keeps happening, please inform your system "
                                        "administrator.")
                             .arg(ref);
    QVERIFY(settle([&] { return answerer.texts.contains(told); }));
    drain();
    server->clearFailures();
    QCOMPARE(server->requestsTo(page).size(), 1);
    if (action == QLatin1String("delete"))
        QVERIFY(!model->action(actionId));
    if (action == QLatin1String("exam"))
        QCOMPARE(model->action(actionId)->exambase, QStringLiteral("1"));
    delete window.data();
}

// An annotation that has no saved action yet: the server's preferences name
// no set-up. The panel shows power, exposure and spot size unset and Apply
// Laser refuses until they are chosen; what is then fired is what the panel
// shows, in the burns drawn, in the burn file and in the post.
void OnlineTest::unsetSetUpIsChosenBeforeFiring_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << QString();
    QTest::newRow("Chinese") << QStringLiteral("China");
}

void OnlineTest::unsetSetUpIsChosenBeforeFiring()
{
    QFETCH(QString, language);
    qApp->setProperty("displaylanguage", language);
    for (const char *page : {standin::ImagePages::metaDataPage, standin::ImagePages::preferencesPage})
        pages->setOverride(QLatin1String(page), QStringLiteral("displaylang"), language);
    standin::Annotation fresh;
    fresh.id = QString::number(model->annotations.lastKey() + 1);
    fresh.imageid = imageId;
    fresh.userid = model->sessionUserId;
    model->annotations.insert(fresh.id.toLongLong(), fresh);
    const QString page = QLatin1String(standin::ImagePages::updateDataPage);
    const int postsBefore = server->requestsTo(page).size();

    MessageBoxAnswerer answerer;
    qApp->setProperty("isonline", 1);
    QPointer<ImageViewerWindow> window
        = startWindow(imageId + QStringLiteral("_0_") + fresh.id + QStringLiteral("_4_0"), workSize);
    QPointer<VexGraphicView> view = window->findChild<VexGraphicView *>();
    QVERIFY(settle([&] { return !view || view->replycount >= 4; }));
    drain();
    QVERIFY(window);
    QCOMPARE(answerer.texts, QStringList());
    auto *power = window->findChild<QSpinBox *>(QStringLiteral("SelectPower"));
    auto *exposure = window->findChild<QSpinBox *>(QStringLiteral("SelectSpotDuration"));
    auto *sizes = window->findChild<QComboBox *>(QStringLiteral("SelectSpotSize"));
    auto *apply = window->findChild<QCheckBox *>(QStringLiteral("ApplyBurn"));
    auto showsNumber = [](QSpinBox *box) { return box->text().contains(QRegularExpression(QStringLiteral("\\d"))); };

    // Nothing is shown that the view does not hold.
    QVERIFY2(!showsNumber(power), qPrintable(power->text()));
    QVERIFY2(!showsNumber(exposure), qPrintable(exposure->text()));
    QCOMPARE(sizes->currentText(), QString());
    QCOMPARE(view->power, 0.0);
    QCOMPARE(view->exposure, 0.0);
    QCOMPARE(view->spotsize, 0.0);

    // Machine, laser, lens, a 3 x 3 grid and its spacing: Apply Laser still
    // refuses, with its message, while a number is unset.
    auto choose = [&](const char *list, const QString &data) {
        auto *l = window->findChild<QComboBox *>(QLatin1String(list));
        const int row = l->findData(data);
        QVERIFY2(row > 0, list);
        l->setCurrentIndex(row);
    };
    auto *machines = window->findChild<QComboBox *>(QStringLiteral("selectMachine"));
    QVERIFY(machines->count() > 1);
    machines->setCurrentIndex(1);
    choose("SelectLaser", QStringLiteral("1"));
    choose("SelectLens1", QStringLiteral("10"));
    choose("SelectSpotPattern1", QStringLiteral("3"));
    auto *spacing = window->findChild<QComboBox *>(QStringLiteral("SelectSpacing"));
    spacing->setCurrentIndex(spacing->findText(QStringLiteral("0.50")));
    const QString refusal = dbclass().getdisplaylabelbyid(632);
    QVERIFY(!refusal.isEmpty());
    for (int chosen = 0; chosen < 3; ++chosen) {
        apply->click();
        QCOMPARE(answerer.texts.size(), chosen + 1);
        QCOMPARE(answerer.texts.last(), refusal);
        QVERIFY(!apply->isChecked());
        QVERIFY(view->laserstate != 2);
        if (chosen == 0) {
            sizes->setCurrentIndex(sizes->findText(QStringLiteral("150")));
        } else if (chosen == 1) {
            exposure->stepUp(); // from unset to the least exposure
            QCOMPARE(exposure->text(), QStringLiteral("10"));
            QCOMPARE(view->exposure, 10.0);
            exposure->setValue(20);
        } else {
            power->stepUp(); // from unset to the least power
            QCOMPARE(power->text(), QStringLiteral("40"));
            QCOMPARE(view->power, 40.0);
            // Within the image's calibrated range: below it a burn has no
            // intensity to show.
            power->setValue(250);
        }
    }

    const QPoint at = view->mapFromScene(QPointF(view->imagewidth * 0.4, view->imageheight * 0.5));
    const QImage before = viewAround(view, at, 30);
    apply->click();
    QVERIFY(apply->isChecked());
    QCOMPARE(view->laserstate, 2);
    const QString burnFile = view->burnFolder() + QLatin1Char('/') + view->burnfilename;
    pointerMove(view->viewport(), at + QPoint(4, 4));
    clickAt(view->viewport(), at);
    pointerMove(view->viewport(), QPoint(2, 2));
    const QList<QGraphicsItem *> burns = itemsTagged(*view, QStringLiteral("1"));
    QCOMPARE(burns.size(), 1); // one item draws the nine spots
    QVERIFY2(viewAround(view, at, 30) != before, "the shot drew nothing");
    for (const QGraphicsItem *b : burns) {
        QCOMPARE(b->data(4).toDouble(), 250.0); // power
        QCOMPARE(b->data(3).toDouble(), 0.25); // spacing: half of 0.50
        QCOMPARE(b->data(13).toDouble(), 150.0);
        QCOMPARE(b->data(16).toDouble(), 20.0);
    }

    // The burn file, as the view fills it: the intensity from the power and
    // exposure shown.
    const QString intensity = annotationxml::formatNumber(annotationxml::burnIntensity(
        250, false, view->micropulsevalue, view->laserstartrangevalue, view->laserendrangevalue,
        view->powercalibration, 20));
    const burnfiles::Content file = burnfiles::readBurnFile(burnFile);
    QVERIFY(file.opened);
    const QHash<QString, QString> header = {{"power", "250"},   {"exposure", "20"},     {"spotdiameter", "150"},
                                            {"spacing", "3"},  {"spotpattern", "3"},   {"lens", "10"},
                                            {"laser", "1"},    {"repetitionrate", "1"}};
    for (auto it = header.constBegin(); it != header.constEnd(); ++it)
        QCOMPARE(it.key() + QLatin1Char('=') + file.value(it.key()), it.key() + QLatin1Char('=') + it.value());
    const QHash<QString, QString> element = {{"laserPower", intensity}, {"laserDiameter", "150"},
                                             {"exposure", "20"},         {"currSpacing", "0.25"},
                                             {"currPattern", "3"},       {"currLens", "10"},
                                             {"currLaser", "1"}};
    auto checkElements = [&](const QList<QHash<QString, QString>> &elements) {
        QCOMPARE(elements.size(), 1);
        for (auto it = element.constBegin(); it != element.constEnd(); ++it)
            QCOMPARE(it.key() + QLatin1Char('=') + elements.first().value(it.key()),
                     it.key() + QLatin1Char('=') + it.value());
    };
    checkElements(laserElements(file.value(QStringLiteral("annotations"))));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("SpotCounter"))->text(), QStringLiteral("9"));

    // Apply Laser off posts the burns with the same values.
    const int replies = view->replycount;
    apply->click();
    QVERIFY(settle([&] {
        return answerer.texts.size() > 3 || (uploadsEnded(nam.get()) && view && view->replycount >= replies + 5);
    }));
    drain();
    QCOMPARE(answerer.texts.size(), 3);
    const QList<standin::HttpRequest> posts = server->requestsTo(page);
    QCOMPARE(posts.size(), postsBefore + 1);
    const standin::FormFields form = standin::parseForm(posts.last().body, QStringLiteral("annotations"));
    for (auto it = header.constBegin(); it != header.constEnd(); ++it)
        QCOMPARE(it.key() + QLatin1Char('=') + standin::formValue(form, it.key()),
                 it.key() + QLatin1Char('=') + it.value());
    checkElements(laserElements(standin::formValue(form, QStringLiteral("annotations"))));

    // Opened again with what was stored, the panel and the view agree.
    QVERIFY(window);
    QCOMPARE(power->value(), 250);
    QCOMPARE(view->power, 250.0);
    QCOMPARE(exposure->value(), 20);
    QCOMPARE(view->exposure, 20.0);
    QCOMPARE(sizes->currentText(), QStringLiteral("150"));
    QCOMPARE(view->spotsize, 150.0);
    QCOMPARE(spacing->currentText(), QStringLiteral("0.50"));
    QCOMPARE(view->spacing, 0.25);
    delete window.data();
}

QTEST_MAIN(OnlineTest)
#include "tst_online.moc"
