// The server dialogs against the loopback stand-in over TLS: the user
// verification, the database upload, the update list and the log-in
// window's buttons that open them.
#include "TestSupport.h"

#include "Loginpage.h"
#include "StandinCertificates.h"
#include "StandinModel.h"
#include "StandinOfflinePages.h"
#include "StandinServer.h"
#include "appsettings.h"
#include "boundedinput.h"
#include "dbclass.h"
#include "getupdates.h"
#include "serverrequests.h"
#include "synchfiles.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxyFactory>
#include <QPushButton>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace testsupport;

namespace {

template <typename F>
bool settle(F done, int timeoutMs = patienceMs())
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs settle with a condition that never holds, so it just processes events for ms milliseconds
// (300 by default) and lets late replies, signals and debug lines arrive before the checks.
void drain(int ms = 300)
{
    settle([] { return false; }, ms);
}

// Every debug line written while it lives.
QStringList *capturedLines = nullptr;
// Message handler that appends every message, of any type, to the list capturedLines points at,
// and drops it when no capture is live; nothing is passed on to the previous handler, so captured
// lines are not printed.
void capture(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (capturedLines)
        *capturedLines << msg;
}
// Scoped capture of debug output: the constructor points the shared capturedLines at its own list
// and installs capture, the destructor restores the previous handler and clears the pointer.
// Because a single global pointer is used, only one capture can collect lines at a time.
struct DebugCapture
{
    DebugCapture()
    {
        capturedLines = &lines;
        previous = qInstallMessageHandler(capture);
    }
    ~DebugCapture()
    {
        qInstallMessageHandler(previous);
        capturedLines = nullptr;
    }
    // True when any captured line contains the text as a substring, so checks can match part of a
    // longer log line.
    bool contains(const QString &text) const
    {
        for (const QString &l : lines)
            if (l.contains(text))
                return true;
        return false;
    }
    QStringList lines;
    QtMessageHandler previous = nullptr;
};

// Holds &, space, =, + and #, each of which has a meaning in a query string, so the verification
// address must percent-encode all of them.
const QString userName = QStringLiteral("a&b =+#");
const QString password = QStringLiteral("pässwort 1");

// Finds a child widget by object name and logs the name when none is found, so a renamed widget is
// reported by name before the null pointer is used.
template <typename T>
T *child(QObject *o, const char *name)
{
    T *w = o->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning("no widget %s", name);
    return w;
}

// Reads a display label by id from the display database in the language the application setting
// currently names, so expected texts follow the language a test sets.
QString label(int id)
{
    return dbclass::displaylabel(QSqlDatabase::database(QStringLiteral("displayconnection")), id,
                                 appsettings::text("displaylanguage"));
}

// Builds one update-list record of database name, statement and record id; the statement is
// HTML-escaped so SQL holding <, > or quotes stays XML text: updateRecord("kesta", "select 1<2",
// 5) gives <db>kesta</db><sqlstatement>select 1&lt;2</sqlstatement><recordid>5</recordid>.
QByteArray updateRecord(const QString &db, const QString &statement, int id)
{
    return "<db>" + db.toUtf8() + "</db><sqlstatement>" + statement.toHtmlEscaped().toUtf8() + "</sqlstatement><recordid>"
           + QByteArray::number(id) + "</recordid>";
}

// Has the stand-in send a page's answer 64 kB at a time, the end of the
// connection its end. Written whole, an answer of megabytes is encrypted on
// this thread, the client's, before its first byte leaves: on a loaded
// machine the client would take the server for silent.
void sendInPieces(standin::Server *server, const char *page)
{
    server->fail(QLatin1String(page), standin::Failure::slow(1, 64 * 1024));
}

} // namespace

class ServerDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // The verification.
    void verificationAddressAsSent_data();
    void verificationAddressAsSent();
    void verificationReplyReading_data();
    void verificationReplyReading();
    void emptyFieldsSendNothing_data();
    void emptyFieldsSendNothing();

    // The upload.
    void grantedUploadPostsTheDatabase();
    void refusedUploadSendsNothing_data();
    void refusedUploadSendsNothing();
    void failedUploadRecordsNothing_data();
    void failedUploadRecordsNothing();
    void uploadOnAStaleConnectionIsStored_data();
    void uploadOnAStaleConnectionIsStored();
    void plainHttpUploadIsRefused();
    void failedVerificationKeepsTheLogin();
    void closedDialogStillRecordsItsUpload();
    void twoGrantsTwoUploadsEachWithItsReference();
    void unwritableRecordIsReported();
    void uploadWithoutTheServer_data();
    void uploadWithoutTheServer();

    // Nothing waits on a silent server.
    void silentServerEndsTheWait_data();
    void silentServerEndsTheWait();
    void tricklingServerEndsTheWait_data();
    void tricklingServerEndsTheWait();

    // The updates.
    void updateListChangesTheFourDatabases();
    void updateListWalk_data();
    void updateListWalk();
    void malformedUpdateListRunsNothing();
    void statementsStayInTheirDatabase_data();
    void statementsStayInTheirDatabase();
    void updateListInTheDisplayLanguage();
    void refusedUpdateVerification();
    void updatesWithoutTheServer_data();
    void updatesWithoutTheServer();
    void deeplyNestedRepliesAreMalformed();
    void oversizedReplyIsAborted_data();
    void oversizedReplyIsAborted();
    void updateListMessagesInOneBox_data();
    void updateListMessagesInOneBox();
    void updateListBoxFitsTheScreen_data();
    void updateListBoxFitsTheScreen();
    void schemaCannotBeMadeWritable();
    void serverMessagesShownAsPlainText();
    void uploadReferenceShownAsPlainText();

    // The log-in window's buttons.
    void loginButtonsOpenNewDialogs();

private:
    // Presses the upload dialog through to the log-in stage and types.
    void typeUploadLogin(synchfiles &d, const QString &user, const QString &pass);
    // Unlike the upload dialog, the updates dialog needs no button pressed before its fields take
    // text.
    void typeUpdatesLogin(getupdates &d, const QString &user, const QString &pass);
    // Logs the updates dialog in with the test user and waits until the
    // update run has ended (its close button shows); false if it never does.
    bool runUpdates(getupdates &d);
    // Renders a query's result as text, cells joined with '|' and rows with ';': rows (a, k) and
    // (b, k) give "a|k;b|k", and no rows give an empty string.
    QString rows(const char *connection, const QString &sql);

    QTemporaryDir dir;
    QString base;
    QString install;
    // The CA, server certificate and key made once; the CA is trusted by the application for the
    // whole run.
    standin::CertificateSet trusted;
    std::unique_ptr<standin::Server> server;
    // How the silent-server test's server stops answering (the trickling
    // variant changes it).
    standin::Failure stall = standin::Failure::hold();
    // Model, server and pages are rebuilt by init for each test; pages is constructed from raw
    // pointers to the other two.
    std::unique_ptr<standin::Model> model;
    std::unique_ptr<standin::OfflinePages> pages;
};

void ServerDialogsTest::initTestCase()
{
    // Every other path lives under the temporary directory, so nothing can run without it.
    QVERIFY(dir.isValid());
    base = dir.filePath(QStringLiteral("base"));
    install = dir.filePath(QStringLiteral("install"));
    QVERIFY(makeSmallInstallation(base));
    QString error;
    QVERIFY2(standin::makeLoopbackCertificates(dir.filePath(QStringLiteral("tls")), QStringLiteral("trusted"), &trusted,
                                               &error),
             qPrintable(error));
    DeploymentValues v;
    v.cafile = trusted.caCertificate;
    QVERIFY2(appsettings::trustDeploymentCa(v, &error), qPrintable(error));
}

void ServerDialogsTest::init()
{
    // Connections are dropped before the copy, so no open connection still holds the previous
    // test's database files when they are overwritten.
    dropConnections();
    QVERIFY(copyInstallation(base, install));
    model = std::make_unique<standin::Model>();
    standin::User u;
    u.id = QStringLiteral("5001");
    u.username = userName;
    u.passwordDigest = dbclass::passworddigest(password);
    model->users.insert(5001, u);
    server = std::make_unique<standin::Server>();
    QString error;
    QVERIFY2(server->setCertificate(trusted.serverCertificate, trusted.serverKey, &error), qPrintable(error));
    QVERIFY2(server->start(0, &error), qPrintable(error));
    // The uploads directory is emptied so each test starts with no stored upload.
    QDir(dir.filePath(QStringLiteral("uploads"))).removeRecursively();
    pages = std::make_unique<standin::OfflinePages>(model.get(), server.get(), dir.filePath(QStringLiteral("uploads")));
    // The pages register their routes on the server; the connections are registered afterwards
    // against the freshly copied installation.
    pages->install();
    QVERIFY(dbclass::registerConnections());
    qApp->setProperty("maproot", server->rootUrl());
}

void ServerDialogsTest::cleanup()
{
    // Undoes what single tests change: the trickle test alters stall, the silence test sets the
    // reply wait, several tests set the display language.
    stall = standin::Failure::hold();
    boundedinput::setReplyWaitMs(0);
    qApp->setProperty("displaylanguage", QString());
    // Pages go first, then server, then model, so the pages never outlive the two objects they
    // point at.
    pages.reset();
    server.reset();
    model.reset();
}

void ServerDialogsTest::cleanupTestCase()
{
    dropConnections();
}

QString ServerDialogsTest::rows(const char *connection, const QString &sql)
{
    QStringList out;
    // Each returned row is a list of cell values, converted to text one by one.
    for (const QVariantList &r : queryRows(connection, sql)) {
        QStringList cells;
        for (const QVariant &v : r)
            cells << v.toString();
        out << cells.join(QLatin1Char('|'));
    }
    return out.join(QLatin1Char(';'));
}

void ServerDialogsTest::typeUploadLogin(synchfiles &d, const QString &user, const QString &pass)
{
    // This button moves the upload dialog from its first view to the log-in fields that are filled
    // next.
    child<QPushButton>(&d, "uploaddataregistereduserbutton")->click();
    child<QLineEdit>(&d, "usernamefield")->setText(user);
    child<QLineEdit>(&d, "passwordfield")->setText(pass);
}

void ServerDialogsTest::typeUpdatesLogin(getupdates &d, const QString &user, const QString &pass)
{
    child<QLineEdit>(&d, "usernamefield")->setText(user);
    child<QLineEdit>(&d, "passwordfield")->setText(pass);
}

bool ServerDialogsTest::runUpdates(getupdates &d)
{
    typeUpdatesLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    // The close button of the updates view becoming visible marks the end of the run; the wait
    // lasts at most patienceMs.
    return settle([&] { return child<QPushButton>(&d, "cancelbutton2")->isVisible(); });
}

// --- The verification ---------------------------------------------------------

void ServerDialogsTest::verificationAddressAsSent_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    // The expected encoding keeps space as %20 rather than '+', and '+' itself as %2B: "a&b =+#"
    // becomes a%26b%20%3D%2B%23.
    QTest::addColumn<QByteArray>("encodedUser");
    QTest::newRow("upload, name with & = + # and a space") << true << userName << password
                                                           << QByteArray("a%26b%20%3D%2B%23");
    QTest::newRow("updates, name with & = + # and a space") << false << userName << password
                                                            << QByteArray("a%26b%20%3D%2B%23");
    QTest::newRow("name of spaces, ascii password") << true << QStringLiteral("  ") << QStringLiteral("x")
                                                    << QByteArray("%20%20");
    // ë is sent as its two UTF-8 bytes, %C3%AB, while ~ _ . - pass unencoded; the password travels
    // only as its digest.
    QTest::newRow("non-ASCII name") << false << QStringLiteral("Zoë~_.-") << QStringLiteral("密码")
                                    << QByteArray("Zo%C3%AB~_.-");
}

// Compares the whole request target byte for byte, so parameter order, purpose, encoding, user id,
// activation key and version are all fixed, and no body is sent with the GET.
void ServerDialogsTest::verificationAddressAsSent()
{
    QFETCH(bool, upload);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QByteArray, encodedUser);
    DebugCapture debug;
    // Owns whichever dialog the row asks for, so it is deleted at the end in both branches.
    std::unique_ptr<QDialog> d;
    if (upload) {
        auto *s = new synchfiles;
        d.reset(s);
        typeUploadLogin(*s, user, pass);
    } else {
        auto *g = new getupdates;
        d.reset(g);
        typeUpdatesLogin(*g, user, pass);
    }
    // The spy is attached before the click, so the first line it records belongs to this request.
    QSignalSpy logged(server.get(), &standin::Server::logLine);
    child<QPushButton>(d.get(), "loginbutton")->click();
    // After the request arrives, the drain lets the log signal and any debug output come in before
    // they are checked.
    QVERIFY(server->waitForRequestCount(1, patienceMs()));
    drain();

    const QString digest = dbclass::passworddigest(pass);
    // The digest must be exactly 32 lowercase hex characters and equal the MD5 of the password's
    // UTF-8 bytes.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(digest).hasMatch());
    QCOMPARE(digest, QString::fromLatin1(QCryptographicHash::hash(pass.toUtf8(), QCryptographicHash::Md5).toHex()));
    const standin::HttpRequest r = server->requests().first();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.target, "/RadeduvFiles/verifyuserdataHashed.asp?purpose=" + QByteArray(upload ? "uploaddata" : "getupdates")
                           + "&p=" + digest.toLatin1() + "&u=" + encodedUser + "&userid=" + QByteArray(testUserId)
                           + "&activationkey=TEST-ACTIVATION&versionid=5.1");
    // Decoding u back must give the typed name, so the encoding round-trips.
    QCOMPARE(r.queryValue(QStringLiteral("u")), user);
    QVERIFY(r.body.isEmpty());
    // The stand-in's log shows the request exactly as sent, "%2B" and all.
    QVERIFY(!logged.isEmpty());
    QCOMPARE(logged.first().first().toString(),
             QStringLiteral("connection 1: GET ") + QString::fromLatin1(r.target) + QStringLiteral(" (0 bytes)"));
    // The digest travels only to the server, never to the debug output.
    QVERIFY(!debug.contains(digest));
}

void ServerDialogsTest::verificationReplyReading_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QString>("userid");
    const QByteArray loc = "<dataTransferLocation>https://h/x</dataTransferLocation>";
    // Only the exact text "1" grants: each refusal row wraps " 1", "1 ", "01", "true", "yes" or an
    // empty value in the same document and expects no grant but userid "7".
    QTest::newRow("1") << QByteArray("<r><accessok>1</accessok><userid>7</userid>" + loc + "</r>") << true << "7";
    // Row names quote the value, so the empty value still gets a visible name, "''".
    for (const char *refusal : {" 1", "1 ", "01", "true", "yes", ""})
        QTest::newRow(qPrintable(QStringLiteral("'%1'").arg(QLatin1String(refusal))))
            << QByteArray("<r><accessok>" + QByteArray(refusal) + "</accessok><userid>7</userid>" + loc + "</r>")
            << false << "7";
    // accessok is found at any depth under any root element; with no userid element the id comes
    // back empty.
    QTest::newRow("nested, other root") << QByteArray("<x><a><b><accessok>1</accessok></b></a>" + loc + "</x>") << true
                                        << "";
    QTest::newRow("first of two decides") << QByteArray("<r><accessok>0</accessok><accessok>1</accessok></r>") << false
                                          << "";
    // userid is the text of all its descendants joined: 1, <i>2</i> and 3 read as "123".
    QTest::newRow("text below the element joined")
        << QByteArray("<r><userid>1<i>2</i>3</userid><accessok>1</accessok></r>") << true << "123";
    QTest::newRow("missing accessok") << QByteArray("<r/>") << false << "";
}

// Reads verification replies directly, without a dialog; every row is well-formed, and
// independently a document whose root is never closed must not be.
void ServerDialogsTest::verificationReplyReading()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, granted);
    QFETCH(QString, userid);
    const serverrequests::VerifyReply r = serverrequests::readVerifyReply(document);
    QVERIFY(r.wellFormed);
    QCOMPARE(r.granted(), granted);
    QCOMPARE(r.userid, userid);
    // Fixed input, checked in every row, so a lenient parser fails every row rather than none.
    QVERIFY(!serverrequests::readVerifyReply("<r><accessok>1</accessok>").wellFormed);
}

void ServerDialogsTest::emptyFieldsSendNothing_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::newRow("upload, no password") << true << userName << QString();
    QTest::newRow("upload, no name") << true << QString() << password;
    QTest::newRow("updates, no password") << false << userName << QString();
    QTest::newRow("updates, neither") << false << QString() << QString();
}

// With either field empty the dialog shows one message box with label 609 and sends no request;
// the two dialogs word it differently, and the log-in group stays open.
void ServerDialogsTest::emptyFieldsSendNothing()
{
    QFETCH(bool, upload);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    MessageBoxAnswerer answerer;
    std::unique_ptr<QDialog> d;
    if (upload) {
        auto *s = new synchfiles;
        d.reset(s);
        typeUploadLogin(*s, user, pass);
    } else {
        auto *g = new getupdates;
        d.reset(g);
        typeUpdatesLogin(*g, user, pass);
    }
    d->show();
    child<QPushButton>(d.get(), "loginbutton")->click();
    drain();
    // The upload dialog shows the bare label with an empty title; the updates dialog puts "<br>"
    // in front and uses label 1 as the title.
    QCOMPARE(answerer.texts, QStringList({upload ? label(609) : QStringLiteral("<br>") + label(609)}));
    QCOMPARE(answerer.titles, QStringList({upload ? QString() : label(1)}));
    QVERIFY(server->requests().isEmpty());
    QVERIFY(child<QGroupBox>(d.get(), "logindetailsgroupbox")->isVisible());
}

// --- The upload -----------------------------------------------------------------

void ServerDialogsTest::grantedUploadPostsTheDatabase()
{
    // The database is read before the upload so its bytes can be compared with what the server
    // stored; more than 1000 bytes rules out an empty file passing.
    const QByteArray database = fileBytes(appsettings::text("dbpath") + QStringLiteral("KESTA.db"));
    QVERIFY(database.size() > 1000);
    synchfiles d;
    d.show();
    QCOMPARE(child<QLabel>(&d, "synchdetails1")->text(), label(488));
    // The dialog's height limit follows its stage: 200 before log-in, 380 at the log-in fields,
    // back to 200 once the upload is done.
    QCOMPARE(d.maximumHeight(), 200);
    typeUploadLogin(d, userName, password);
    QCOMPARE(d.maximumHeight(), 380);
    QVERIFY(!child<QFrame>(&d, "frame_3")->isVisible());
    child<QPushButton>(&d, "loginbutton")->click();
    // The reference label showing marks a finished upload; the checks below run only after it.
    QVERIFY(settle([&] { return child<QLabel>(&d, "referencelabel")->isVisible(); }));

    // One verification, one multipart post with the two parts.
    QCOMPARE(server->requests().size(), 2);
    const QList<standin::HttpRequest> posts = server->requestsTo(QLatin1String(standin::OfflinePages::uploadPage));
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.first().method, QByteArray("POST"));
    QVERIFY(posts.first().header("Content-Type").startsWith("multipart/form-data; boundary="));
    // The upload address is taken from the verification reply and stored as the
    // dataTransferLocation setting before the post goes there.
    QCOMPARE(appsettings::text("dataTransferLocation"), pages->uploadAddress());
    QCOMPARE(pages->uploads.size(), 1);
    const standin::Upload up = pages->uploads.first();
    QCOMPARE(up.parts.size(), 2);
    // The first part is a fixed text field; the second carries the database bytes under the
    // generated file name.
    QCOMPARE(up.parts.at(0).header("Content-Disposition"), QByteArray("form-data; name=\"mytext\""));
    QCOMPARE(up.parts.at(0).body, QByteArray("This is my Text"));
    QCOMPARE(up.parts.at(1).header("Content-Type"), QByteArray("application/binary"));
    QCOMPARE(up.parts.at(1).header("Content-Disposition"),
             "form-data; name=\"NewFile\"; filename=\"" + up.fileName.toUtf8() + '"');
    QCOMPARE(up.parts.at(1).body, database);
    QCOMPARE(fileBytes(up.storedPath), database);

    // KESTA_<user>_<date>_<hh_mm_ss>_<installation>_<seconds>.db, no spaces.
    const QRegularExpression pattern(QStringLiteral(
        "^KESTA_5001_(\\S+)_(\\d\\d_\\d\\d_\\d\\d)_TEST-ACTIVATION_(\\d+)\\.db$"));
    const QRegularExpressionMatch m = pattern.match(up.fileName);
    QVERIFY2(m.hasMatch(), qPrintable(up.fileName));
    // The date segment is the current date in Qt's text format with its spaces turned into
    // underscores, so the file name stays free of spaces.
    QCOMPARE(m.captured(1), QDate::currentDate().toString(Qt::TextDate).replace(QLatin1Char(' '), QLatin1Char('_')));
    // The last segment is seconds since the epoch, accepted within 60 seconds of now.
    QVERIFY(qAbs(m.captured(3).toLongLong() - QDateTime::currentSecsSinceEpoch()) < 60);
    // The reference is the file name minus the KESTA_ prefix, the date and .db: time 09_05_07 and
    // seconds 123 give "5001_09_05_07_TEST-ACTIVATION_123".
    const QString reference = QStringLiteral("5001_") + m.captured(2) + QStringLiteral("_TEST-ACTIVATION_") + m.captured(3);

    // Shown, and recorded once with the installation identifier.
    QCOMPARE(child<QLabel>(&d, "referencelabel")->text(), label(501) + reference);
    QCOMPARE(child<QLabel>(&d, "synchfilesdetails4")->text(), label(499));
    QCOMPARE(child<QPushButton>(&d, "closeButton")->text(), label(88));
    QCOMPARE(d.maximumHeight(), 200);
    // Exactly one row is recorded, since rows would join a second with ';'.
    QCOMPARE(rows("main", QStringLiteral("select reference,activationkey from datauploads")),
             reference + QStringLiteral("|TEST-ACTIVATION"));
}

void ServerDialogsTest::refusedUploadSendsNothing_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("location");
    QTest::newRow("wrong password") << QByteArray() << QStringLiteral("wrong") << QString();
    QTest::newRow("accessok ' 1'") << QByteArray("<v><accessok> 1</accessok><userid>9</userid><dataTransferLocation>"
                                                 "https://127.0.0.1:1/x</dataTransferLocation></v>")
                                   << password << "https://127.0.0.1:1/x";
    QTest::newRow("accessok true") << QByteArray("<v><accessok>true</accessok></v>") << password << QString();
}

// A refused verification changes the prompt to label 393 and label 500, keeps the log-in group
// open, shows no upload group and sends no post.
void ServerDialogsTest::refusedUploadSendsNothing()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, password);
    QFETCH(QString, location);
    pages->setVerifyReply(document);
    synchfiles d;
    d.show();
    typeUploadLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    // Waits until the prompt leaves label 15, the text it shows at the log-in stage.
    QVERIFY(settle([&] { return child<QLabel>(&d, "synchdetails1")->text() != label(15); }));
    drain();
    QCOMPARE(child<QLabel>(&d, "synchdetails1")->text(), label(393) + QStringLiteral("<br><br>") + label(500));
    QVERIFY(child<QGroupBox>(&d, "logindetailsgroupbox")->isVisible());
    QVERIFY(!child<QGroupBox>(&d, "uploaddetailsgroupbox")->isVisible());
    QCOMPARE(server->requests().size(), 1);
    // A refusal still replaces the upload address, with "" when it has none.
    QCOMPARE(appsettings::text("dataTransferLocation"), location);
    QCOMPARE(rows("main", QStringLiteral("select count(*) from datauploads")), QStringLiteral("0"));
}

void ServerDialogsTest::failedUploadRecordsNothing_data()
{
    QTest::addColumn<int>("kind");
    // Only the Cut rows use this; an RST and a FIN must end in the same outcome.
    QTest::addColumn<bool>("reset"); // a cut connection: an RST, else a FIN
    QTest::addColumn<QString>("said"); // after the failure's text
    QTest::addColumn<int>("stored");   // uploads the server keeps
    const QString unconfirmed = QStringLiteral("<br><br>The server ended the connection without an answer, so the "
                                               "upload could not be confirmed.");
    QTest::newRow("HTTP 500") << int(standin::Failure::HttpError) << false << QString() << 0;
    // The connection ended under the post, which is not sent again.
    QTest::newRow("dropped connection") << int(standin::Failure::DropConnection) << false << unconfirmed << 0;
    QTest::newRow("stored, then reset") << int(standin::Failure::Cut) << true << unconfirmed << 1;
    QTest::newRow("stored, then closed") << int(standin::Failure::Cut) << false << unconfirmed << 1;
}

// Builds the failure by hand from the row's kind and reset flag and applies it only to the upload
// page, so verification succeeds and the post fails.
void ServerDialogsTest::failedUploadRecordsNothing()
{
    QFETCH(int, kind);
    QFETCH(bool, reset);
    QFETCH(QString, said);
    QFETCH(int, stored);
    standin::Failure f;
    f.kind = standin::Failure::Kind(kind);
    f.reset = reset;
    server->fail(QLatin1String(standin::OfflinePages::uploadPage), f);
    synchfiles d;
    d.show();
    typeUploadLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    QVERIFY(settle([&] { return child<QPushButton>(&d, "closeButton")->isVisible(); }));
    drain();
    // The status is label 497 with the row's sentence appended; an HTTP 500 adds nothing after it.
    QCOMPARE(child<QLabel>(&d, "synchfilesdetails4")->text(), label(497) + said);
    QCOMPARE(child<QPushButton>(&d, "closeButton")->text(), label(88));
    QVERIFY(!child<QLabel>(&d, "referencelabel")->isVisible());
    // Posted once: the network layer sends no post again.
    QCOMPARE(server->requestsTo(QLatin1String(standin::OfflinePages::uploadPage)).size(), 1);
    QCOMPARE(pages->uploads.size(), stored);
    // No row is recorded in any case, even where the server kept the upload.
    QCOMPARE(rows("main", QStringLiteral("select count(*) from datauploads")), QStringLiteral("0"));
}

void ServerDialogsTest::uploadOnAStaleConnectionIsStored_data()
{
    QTest::addColumn<bool>("closedWhileIdle"); // else the reused connection is reset as the post arrives
    QTest::newRow("idle connection closed") << true;
    QTest::newRow("reused connection reset") << false;
}

// The verification's kept-alive connection goes stale under the upload: the
// server closes it as soon as it idles, with its TLS close notice, waiting
// for the program's before it ends TCP; or resets it as the post arrives.
// The upload goes on a connection of its own: stored and recorded once.
void ServerDialogsTest::uploadOnAStaleConnectionIsStored()
{
    // One row closes idle connections at once, the other resets the connection reused for the
    // post; either way exactly one post, one stored upload and one recorded row are expected.
    QFETCH(bool, closedWhileIdle);
    const QString page = QLatin1String(standin::OfflinePages::uploadPage);
    if (closedWhileIdle)
        server->closeIdleAfter(0);
    else
        server->fail(page, standin::Failure::resetReused());
    synchfiles d;
    d.show();
    typeUploadLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    QVERIFY(settle([&] { return child<QPushButton>(&d, "closeButton")->isVisible(); }));
    drain();
    QCOMPARE(child<QLabel>(&d, "synchfilesdetails4")->text(), label(499));
    QVERIFY(child<QLabel>(&d, "referencelabel")->isVisible());
    QCOMPARE(server->requestsTo(page).size(), 1);
    QCOMPARE(pages->uploads.size(), 1);
    QCOMPARE(rows("main", QStringLiteral("select count(*) from datauploads")), QStringLiteral("1"));
    // idleCloses above zero shows the idle close really happened, so the row tested the case it
    // names.
    if (closedWhileIdle)
        QVERIFY(server->idleCloses() > 0);
}

void ServerDialogsTest::plainHttpUploadIsRefused()
{
    // A plain listener where the reply points: nothing may even connect.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    pages->setUploadLocation(QStringLiteral("http://127.0.0.1:%1/RadeduvFiles/uploaddatabase.asp").arg(plain.serverPort()));
    synchfiles d;
    d.show();
    typeUploadLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    QVERIFY(settle([&] { return child<QPushButton>(&d, "closeButton")->isVisible(); }));
    // A longer drain gives a connection attempt time to land on the plain listener before it is
    // checked.
    drain(500);
    QCOMPARE(child<QLabel>(&d, "synchfilesdetails4")->text(), label(497));
    QVERIFY(!plain.hasPendingConnections());
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(rows("main", QStringLiteral("select count(*) from datauploads")), QStringLiteral("0"));
}

// An HTTP 500 on the verification must leave the log-in usable and keep the password digest out of
// the debug output; afterwards an http server root must get no request at all.
void ServerDialogsTest::failedVerificationKeepsTheLogin()
{
    server->fail(QLatin1String(standin::OfflinePages::verifyPage), standin::Failure::error(500));
    DebugCapture debug;
    synchfiles d;
    d.show();
    typeUploadLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    // No widget change marks the end of a failed verification, so the wait keys on the debug line
    // the transfer handler writes.
    QVERIFY(settle([&] { return debug.contains(QStringLiteral("IN networkTransferFinished")); }));
    // 497 lands in the still hidden upload group: the log-in stays usable.
    QCOMPARE(child<QLabel>(&d, "synchfilesdetails4")->text(), label(497));
    QVERIFY(!child<QGroupBox>(&d, "uploaddetailsgroupbox")->isVisible());
    QVERIFY(child<QGroupBox>(&d, "logindetailsgroupbox")->isVisible());
    QVERIFY(!debug.contains(dbclass::passworddigest(password)));

    // A server root that is not https gets no request at all: the address
    // would carry the digest in the clear.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    qApp->setProperty("maproot", QStringLiteral("http://127.0.0.1:%1/").arg(plain.serverPort()));
    // These dialogs are never shown: sendverifyrequest is called directly, so only the address
    // check can stop the request.
    synchfiles clear;
    getupdates clearUpdates;
    clear.sendverifyrequest(password, userName);
    clearUpdates.sendverifyrequest(password, userName);
    drain(500);
    QVERIFY(!plain.hasPendingConnections());
    QVERIFY(!debug.contains(dbclass::passworddigest(password)));
}

// The post is held unanswered while the dialog is cancelled; once released, the upload must still
// be recorded with the dialog's own reference.
void ServerDialogsTest::closedDialogStillRecordsItsUpload()
{
    server->fail(QLatin1String(standin::OfflinePages::uploadPage), standin::Failure::hold());
    synchfiles d;
    d.show();
    // Constructing the dialog puts the application on the system proxy.
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    typeUploadLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    QVERIFY(settle([&] { return server->heldCount() == 1; }));
    child<QPushButton>(&d, "cancelbutton")->click();
    QVERIFY(!d.isVisible());
    // releaseHeld returns how many held requests it let go: here the single post.
    QCOMPARE(server->releaseHeld(), 1);
    // The dialog is hidden but still alive on the stack, so its handler can record the upload
    // after release.
    QVERIFY(settle([&] { return rows("main", QStringLiteral("select count(*) from datauploads")) == QLatin1String("1"); }));
    QCOMPARE(rows("main", QStringLiteral("select reference from datauploads")), d.uploadReference());
}

void ServerDialogsTest::twoGrantsTwoUploadsEachWithItsReference()
{
    // Both uploads are held by the stand-in, the second started a second
    // later, so they carry different references; each records its own.
    server->fail(QLatin1String(standin::OfflinePages::uploadPage), standin::Failure::hold());
    synchfiles d;
    d.show();
    typeUploadLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    QVERIFY(settle([&] { return server->heldCount() == 1; }));
    // More than a second between the two posts, so their seconds and times differ and the
    // references cannot be equal.
    QTest::qWait(1100);
    child<QPushButton>(&d, "loginbutton")->click();
    QVERIFY(settle([&] { return server->heldCount() == 2; }));
    QCOMPARE(server->releaseHeld(), 2);
    QVERIFY(settle([&] { return rows("main", QStringLiteral("select count(*) from datauploads")) == QLatin1String("2"); }));
    drain();
    QCOMPARE(pages->uploads.size(), 2);
    QStringList expected;
    for (const standin::Upload &u : pages->uploads) {
        // Captures everything from the time through the seconds, which with "5001_" in front is
        // the reference each upload should record.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^KESTA_5001_\\S+_(\\d\\d_\\d\\d_\\d\\d_TEST-ACTIVATION_\\d+)\\.db$"))
                .match(u.fileName);
        QVERIFY(m.hasMatch());
        expected << QStringLiteral("5001_") + m.captured(1);
    }
    QVERIFY(expected.at(0) != expected.at(1));
    // Both lists are sorted before comparing, since the order the two rows are recorded in is not
    // fixed.
    QStringList recorded = rows("main", QStringLiteral("select reference from datauploads")).split(QLatin1Char(';'));
    recorded.sort();
    expected.sort();
    QCOMPARE(recorded, expected);
}

void ServerDialogsTest::unwritableRecordIsReported()
{
    // Without the table the record cannot be written, while the upload itself is untouched.
    QVERIFY(execSql("main", QStringLiteral("drop table datauploads")));
    DebugCapture debug;
    synchfiles d;
    d.show();
    typeUploadLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    QVERIFY(settle([&] { return child<QLabel>(&d, "referencelabel")->isVisible(); }));
    // The upload went through: its reference stays on screen, with the
    // warning that it is not stored here.
    const QString status = child<QLabel>(&d, "synchfilesdetails4")->text();
    QVERIFY(status.startsWith(label(499)));
    QVERIFY(status.contains(QStringLiteral("could not be stored")));
    QVERIFY(child<QLabel>(&d, "referencelabel")->text().startsWith(label(501) + QStringLiteral("5001_")));
    // The failed insert is reported in the debug output, naming the table.
    QVERIFY(debug.contains(QStringLiteral("datauploads")));
}

void ServerDialogsTest::uploadWithoutTheServer_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    const QString en = QStringLiteral("The server could not be reached, so nothing was uploaded. "
                                      "Please check your internet connection and try again.");
    // An empty failing value means nobody listens; "drop" drops the verification connection;
    // "http" is an unreachable http root; anything else names a page that answers 503.
    QTest::newRow("nobody listening") << "" << QString() << en;
    // "China" as display language selects the Chinese wording of the same message.
    QTest::newRow("nobody listening, Chinese") << "" << "China"
                                               << QStringLiteral("无法连接服务器，未上传任何数据。请检查网络连接后重试。");
    QTest::newRow("verification answers 503") << QString::fromLatin1(standin::OfflinePages::verifyPage) << QString() << en;
    QTest::newRow("connection dropped") << "drop" << QString() << en;
    QTest::newRow("server address not https") << "http" << QString() << en;
}

// Without an answer to the verification the upload dialog says so where the
// log-in prompt stands, and stays ready for another try, however often Go
// is pressed.
void ServerDialogsTest::uploadWithoutTheServer()
{
    QFETCH(QString, failing);
    QFETCH(QString, language);
    QFETCH(QString, text);
    qApp->setProperty("displaylanguage", language);
    if (failing.isEmpty() || failing == QLatin1String("http")) {
        // Listening and then closing yields a local port that nothing listens on any more.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        // The https or http scheme is chosen by the row; both must end in the same message.
        qApp->setProperty("maproot", QStringLiteral("%1://127.0.0.1:%2/").arg(failing.isEmpty() ? "https" : "http").arg(port));
    } else if (failing == QLatin1String("drop")) {
        server->fail(QLatin1String(standin::OfflinePages::verifyPage), standin::Failure::drop());
    } else {
        server->fail(failing, standin::Failure::error(503));
    }
    synchfiles d;
    d.show();
    typeUploadLogin(d, userName, password);
    auto *prompt = child<QLabel>(&d, "synchdetails1");
    const QString asked = prompt->text();
    QCOMPARE(asked, label(15));
    // Two presses prove the dialog stays usable: before each, the prompt is reset to the log-in
    // text so the wait sees the new message arrive.
    for (int press = 0; press < 2; ++press) {
        prompt->setText(asked);
        child<QPushButton>(&d, "loginbutton")->click();
        QVERIFY(settle([&] { return prompt->text() != asked; }));
        QCOMPARE(prompt->text(), text);
        QVERIFY(prompt->isVisible());
        QVERIFY(child<QGroupBox>(&d, "logindetailsgroupbox")->isVisible());
        QVERIFY(child<QPushButton>(&d, "loginbutton")->isEnabled());
    }
    QVERIFY(pages->uploads.isEmpty());
    QCOMPARE(rows("main", QStringLiteral("select count(*) from datauploads")), QStringLiteral("0"));
}

void ServerDialogsTest::silentServerEndsTheWait_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shownIn");
    QTest::addColumn<QString>("text");
    const QString verify = QString::fromLatin1(standin::OfflinePages::verifyPage);
    // Rows state the one-second wording; the test body rewrites it for the bound it actually uses.
    const QString noUpdates = QStringLiteral("The server did not answer for 1 second, so no updates were downloaded. "
                                             "Please try again later.");
    const QString noUpload = QStringLiteral("The server did not answer for 1 second, so nothing was uploaded. "
                                            "Please try again later.");
    QTest::newRow("updates, verification") << false << verify << QString() << "uploaddetails1" << noUpdates;
    QTest::newRow("updates, verification, Chinese")
        << false << verify << "China" << "uploaddetails1" << QStringLiteral("服务器1秒内没有响应，未下载任何更新。请稍后重试。");
    QTest::newRow("updates, update list") << false << QString::fromLatin1(standin::OfflinePages::updatesPage) << QString()
                                          << "uploaddetails1" << noUpdates;
    QTest::newRow("upload, verification") << true << verify << QString() << "synchdetails1" << noUpload;
    QTest::newRow("upload, verification, Chinese")
        << true << verify << "China" << "synchdetails1" << QStringLiteral("服务器1秒内没有响应，未上传任何数据。请稍后重试。");
    // The post's status is label 497 followed by this sentence; %1 is filled in the test body.
    QTest::newRow("upload, the post") << true << QString::fromLatin1(standin::OfflinePages::uploadPage) << QString()
                                      << "synchfilesdetails4"
                                      << QStringLiteral("%1<br><br>The server did not answer for 1 second, so the "
                                                        "upload could not be confirmed.");
    QTest::newRow("upload, the post, Chinese")
        << true << QString::fromLatin1(standin::OfflinePages::uploadPage) << "China" << "synchfilesdetails4"
        << QStringLiteral("%1<br><br>服务器1秒内没有响应，无法确认上传是否成功。");
}

// A server that takes a request and never answers: after the bound the
// dialog says so, keeps nothing half done and can be used again.
void ServerDialogsTest::silentServerEndsTheWait()
{
    QFETCH(bool, upload);
    QFETCH(QString, page);
    QFETCH(QString, language);
    QFETCH(QString, shownIn);
    QFETCH(QString, text);
    qApp->setProperty("displaylanguage", language);
    // Rows for the post carry %1, replaced here by label 497.
    if (text.contains(QLatin1String("%1")))
        text = text.arg(label(497));
    // A trickle is told apart from silence.
    if (stall.kind == standin::Failure::Trickle)
        text.replace(QStringLiteral("did not answer for 1 second"), QStringLiteral("answered too slowly"))
            .replace(QStringLiteral("1秒内没有响应"), QStringLiteral("响应过慢"));
    // The bound is fixed and wide against what it tells apart: the exchange
    // up to the stalled request (the stand-in runs in this thread, so its
    // own work on a request is silence to the client), and a trickle of a
    // byte every 250 ms, must outlast the pauses of a loaded machine (a
    // second or two now and then), or they would read as silence. The text
    // says the bound.
    boundedinput::setReplyWaitMs(1000);
    // The text for a one-second bound is taken first, so the run can use five seconds and the
    // rows' sentence can be rewritten to match.
    const QString oneSecond = boundedinput::replyWaitText(language);
    const int wait = 5000;
    boundedinput::setReplyWaitMs(wait);
    // The rows' wording for one second is replaced by the dialog's wording for 5000 ms in the same
    // language.
    text.replace(oneSecond, boundedinput::replyWaitText(language));
    // stall is a hold for this test and a 250 ms trickle when run through
    // tricklingServerEndsTheWait.
    server->fail(page, stall);
    // Count of recorded uploads before the run, compared afterwards so a stalled run records
    // nothing.
    const QString before = rows("main", QStringLiteral("select count(*) from datauploads"));
    std::unique_ptr<QDialog> d;
    if (upload) {
        auto *s = new synchfiles;
        d.reset(s);
        typeUploadLogin(*s, userName, password);
    } else {
        auto *g = new getupdates;
        d.reset(g);
        typeUpdatesLogin(*g, userName, password);
    }
    d->show();
    auto *shown = child<QLabel>(d.get(), shownIn.toLatin1().constData());
    const QString initial = shown->text();
    child<QPushButton>(d.get(), "loginbutton")->click();
    QVERIFY(settle([&] { return server->heldCount() == 1; }));
    // Told within a few periods of the bound from the stalled request on,
    // however long the exchange before it took: a trickle after two of
    // them, with the pauses of a loaded machine; a wait left unbounded never.
    QVERIFY(settle([&] { return shown->text() != initial && shown->text() != label(495); }, 6 * wait));
    QCOMPARE(shown->text(), text);
    QVERIFY(shown->isVisible());
    // Whole: the label has the height its text takes at its width, within the dialog.
    QTRY_VERIFY2_WITH_TIMEOUT(shown->heightForWidth(shown->width()) <= shown->height()
                     && d->rect().contains(QRect(shown->mapTo(d.get(), QPoint(0, 0)), shown->size())),
                 qPrintable(QStringLiteral("label %1 x %2 at %3, %4 needs %5; dialog %6 x %7")
                                .arg(shown->width()).arg(shown->height())
                                .arg(shown->mapTo(d.get(), QPoint(0, 0)).x()).arg(shown->mapTo(d.get(), QPoint(0, 0)).y())
                                .arg(shown->heightForWidth(shown->width())).arg(d->width()).arg(d->height())),
                               patienceMs());
    QCOMPARE(rows("main", QStringLiteral("select count(*) from datauploads")), before);
    // A stalled post ends at the close button with no reference; a stalled verification or update
    // list returns to an enabled log-in.
    if (page == QLatin1String(standin::OfflinePages::uploadPage)) {
        QVERIFY(child<QPushButton>(d.get(), "closeButton")->isVisible());
        QVERIFY(!child<QLabel>(d.get(), "referencelabel")->isVisible());
    } else {
        QVERIFY(child<QGroupBox>(d.get(), "logindetailsgroupbox")->isVisible());
        QVERIFY(child<QPushButton>(d.get(), "loginbutton")->isEnabled());
    }
}

// A server that sends its answer a byte at a time, each within the silence
// bound: the wait ends all the same, as with a silent server, and the
// dialog says that the server answered too slowly.
void ServerDialogsTest::tricklingServerEndsTheWait_data()
{
    // Same rows as the silent server; only the way the server stalls differs.
    silentServerEndsTheWait_data();
}

void ServerDialogsTest::tricklingServerEndsTheWait()
{
    // Switches the stall to a byte every 250 ms and reuses the silent-server body, which then
    // expects the "answered too slowly" wording; cleanup restores the hold.
    stall = standin::Failure::trickle(250);
    silentServerEndsTheWait();
}

// --- The updates ----------------------------------------------------------------

void ServerDialogsTest::updateListChangesTheFourDatabases()
{
    // Uses an image id that exists, so the reference update has a row to change.
    const QString imageId = rows("mainreferenceconnection", QStringLiteral("select min(imageid) from images"));
    QByteArray list = "<?xml version=\"1.0\"?><updatedata><updatemsg>first</updatemsg>";
    list += updateRecord(QStringLiteral("display"), QStringLiteral("update labels set englishlabel='Changed' where labelid=34"), 1);
    list += updateRecord(QStringLiteral("kesta"), QStringLiteral("insert into datauploads values ('from server','k')"), 2);
    // An empty message, a comment and stray text in between must all be passed over without
    // stopping the run.
    list += "<message>Hello from the server</message><message></message>";
    list += updateRecord(QStringLiteral("settings"), QStringLiteral("update userdetails set preflang='zz'"), 3);
    list += "<!-- a comment -->text";
    list += updateRecord(QStringLiteral("mainreference"),
                         QStringLiteral("update images set imagename='renamed' where imageid=") + imageId, 4);
    list += "<updatemsg>Last one</updatemsg></updatedata>";
    pages->setUpdateList(QString(), list);

    MessageBoxAnswerer answerer;
    getupdates d;
    d.show();
    QCOMPARE(child<QLabel>(&d, "updateslabel")->text(), label(498));
    QCOMPARE(child<QLabel>(&d, "uploaddetails1")->text(), label(621));
    QVERIFY(!child<QPushButton>(&d, "cancelbutton2")->isVisible());
    QVERIFY(runUpdates(d));

    QCOMPARE(rows("displayconnection", QStringLiteral("select englishlabel from labels where labelid=34")),
             QStringLiteral("Changed"));
    QCOMPARE(rows("main", QStringLiteral("select reference from datauploads")), QStringLiteral("from server"));
    QCOMPARE(rows("settingsconnection", QStringLiteral("select distinct preflang from userdetails")), QStringLiteral("zz"));
    QCOMPARE(rows("mainreferenceconnection", QStringLiteral("select imagename from images where imageid=") + imageId),
             QStringLiteral("renamed"));
    // Only the non-empty message is shown in a box, with an empty title.
    QCOMPARE(answerer.texts, QStringList({QStringLiteral("Hello from the server")}));
    QCOMPARE(answerer.titles, QStringList({QString()}));

    QCOMPARE(child<QLabel>(&d, "updateslabel")->text(), label(622));
    // The details show the last updatemsg, "Last one"; the earlier "first" does not appear.
    QCOMPARE(child<QLabel>(&d, "updatedetailslabel")->text(), label(622) + QStringLiteral("<br>Last one"));
    QCOMPARE(child<QLabel>(&d, "uploaddetails1")->text(), QString());
    QCOMPARE(child<QPushButton>(&d, "cancelbutton2")->text(), label(88));
    QVERIFY(!child<QGroupBox>(&d, "logindetailsgroupbox")->isVisible());
    // After the run the log-in group is hidden and the dialog's height limit is 120.
    QCOMPARE(d.maximumHeight(), 120);
    const QList<standin::HttpRequest> r = server->requests();
    QCOMPARE(r.size(), 2);
    // With no display language set, the update list is asked for with an empty lang.
    QCOMPARE(r.at(1).target, QByteArray("/offlinefiles/getupdates.asp?lang="));
}

void ServerDialogsTest::updateListWalk_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("datauploads");
    QTest::addColumn<QString>("details");
    const QString ins = QStringLiteral("insert into datauploads values ('%1','k')");
    // The datauploads column is the references in rowid order joined with ';', and details is the
    // text after label 622.
    QTest::newRow("runs in document order")
        << "<updatedata>" + updateRecord("kesta", ins.arg("a"), 1) + updateRecord("kesta", ins.arg("b"), 2)
               + "</updatedata>"
        << "a;b" << QString();
    // A root other than updatedata, or updatedata nested below the root, runs nothing.
    QTest::newRow("other root runs nothing")
        << "<updates>" + updateRecord("kesta", ins.arg("a"), 1) + "<updatemsg>x</updatemsg></updates>" << QString()
        << QString();
    QTest::newRow("nested updatedata is not read")
        << "<root><updatedata>" + updateRecord("kesta", ins.arg("a"), 1) + "</updatedata></root>" << QString()
        << QString();
    // Database names match exactly: upper case, a leading space or a capital letter select no
    // database.
    QTest::newRow("names are exact") << "<updatedata>" + updateRecord("KESTA", ins.arg("a"), 1)
                                            + updateRecord(" kesta", ins.arg("b"), 2) + updateRecord("Display", ins.arg("c"), 3)
                                            + "</updatedata>"
                                     << QString() << QString();
    // Without a recordid the record does not run, though its updatemsg is still shown.
    QTest::newRow("no recordid, nothing runs")
        << QByteArray("<updatedata><db>kesta</db><sqlstatement>insert into datauploads values ('a','k')</sqlstatement>"
                      "<updatemsg>done</updatemsg></updatedata>")
        << QString() << "done";
    QTest::newRow("a record without its own statement does not rerun the one before")
        << "<updatedata>" + updateRecord("kesta", ins.arg("a"), 1) + "<db>kesta</db><recordid>2</recordid></updatedata>"
        << "a" << QString();
    // A failing statement stops only itself: a and c are inserted around it.
    QTest::newRow("a failing statement, the rest still runs")
        << "<updatedata>" + updateRecord("kesta", ins.arg("a"), 1) + updateRecord("kesta", "insert into nosuchtable values (1)", 2)
               + updateRecord("kesta", ins.arg("c"), 3) + "</updatedata>"
        << "a;c" << QString();
    QTest::newRow("empty") << QByteArray("<updatedata/>") << QString() << QString();
}

// Runs the row's list and checks which references were inserted and what the details label shows.
void ServerDialogsTest::updateListWalk()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, datauploads);
    QFETCH(QString, details);
    pages->setUpdateList(QString(), list);
    getupdates d;
    d.show();
    QVERIFY(runUpdates(d));
    QCOMPARE(rows("main", QStringLiteral("select reference from datauploads order by rowid")), datauploads);
    // An empty details value means label 622 alone, otherwise label 622, "<br>" and the text.
    QCOMPARE(child<QLabel>(&d, "updatedetailslabel")->text(),
             details.isEmpty() ? label(622) : label(622) + QStringLiteral("<br>") + details);
}

void ServerDialogsTest::malformedUpdateListRunsNothing()
{
    // The closing updatedata tag is missing, so the list is not well-formed.
    pages->setUpdateList(QString(), "<updatedata>" + updateRecord("kesta", "insert into datauploads values ('a','k')", 1)
                                        + "<updatemsg>never</updatemsg>");
    getupdates d;
    d.show();
    typeUpdatesLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    QVERIFY(settle([&] { return server->requests().size() == 2; }));
    drain();
    // Not even the record before the break runs, and the dialog stays on the updates view without
    // its close button.
    QCOMPARE(rows("main", QStringLiteral("select count(*) from datauploads")), QStringLiteral("0"));
    QVERIFY(!child<QGroupBox>(&d, "logindetailsgroupbox")->isVisible());
    QVERIFY(child<QGroupBox>(&d, "updatedetailsgroupbox")->isVisible());
    QVERIFY(!child<QPushButton>(&d, "cancelbutton2")->isVisible());
    QCOMPARE(child<QLabel>(&d, "updateslabel")->text(), label(498));

    // A failed update request leaves the log-in view for another try.
    getupdates again;
    again.show();
    server->fail(QLatin1String(standin::OfflinePages::updatesPage), standin::Failure::error(500));
    typeUpdatesLogin(again, userName, password);
    child<QPushButton>(&again, "loginbutton")->click();
    // Four requests: the earlier dialog's verification and list, then this one's verification and
    // failing list.
    QVERIFY(settle([&] { return server->requests().size() == 4; }));
    drain();
    QVERIFY(child<QGroupBox>(&again, "logindetailsgroupbox")->isVisible());
    QVERIFY(!child<QGroupBox>(&again, "updatedetailsgroupbox")->isVisible());
}

void ServerDialogsTest::statementsStayInTheirDatabase_data()
{
    QTest::addColumn<QString>("statement");
    // Each statement tries to reach a file outside the installation; %1 is that path.
    QTest::newRow("attach") << QStringLiteral("ATTACH DATABASE '%1' AS evil");
    QTest::newRow("attach lower case, then a table in it") << QStringLiteral("attach '%1' as evil");
    QTest::newRow("vacuum into") << QStringLiteral("VACUUM INTO '%1'");
    QTest::newRow("load extension") << QStringLiteral("select load_extension('%1')");
}

// For each of the four databases a statement escaping to an outside file is followed by a table in
// the attached name and a detach of main; none may work.
void ServerDialogsTest::statementsStayInTheirDatabase()
{
    QFETCH(QString, statement);
    const QString target = dir.filePath(QStringLiteral("outside.db"));
    // Removed first, so a file left by an earlier row cannot make this row pass or fail.
    QFile::remove(target);
    QByteArray list = "<updatedata>";
    for (const char *db : {"kesta", "display", "settings", "mainreference"}) {
        list += updateRecord(QLatin1String(db), statement.arg(target), 1);
        list += updateRecord(QLatin1String(db), QStringLiteral("create table evil.t (x)"), 2);
        list += updateRecord(QLatin1String(db), QStringLiteral("detach database main"), 3);
    }
    // A refused statement is reported like any failing one: the rest runs.
    list += updateRecord(QStringLiteral("kesta"), QStringLiteral("insert into datauploads values ('after','k')"), 4);
    list += "</updatedata>";
    pages->setUpdateList(QString(), list);
    DebugCapture debug;
    getupdates d;
    d.show();
    QVERIFY(runUpdates(d));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(rows("main", QStringLiteral("select reference from datauploads")), QStringLiteral("after"));
    // The refusal must show in the debug output, in either spelling; the load_extension row is
    // exempt from this message check.
    QVERIFY(debug.contains(QStringLiteral("not authorized")) || debug.contains(QStringLiteral("not authorised"))
            || statement.contains(QLatin1String("load_extension")));
    // The guard ends with the updates: the program's own statements run on.
    QVERIFY(execSql("main", QStringLiteral("insert into datauploads values ('later','k')")));
}

void ServerDialogsTest::updateListInTheDisplayLanguage()
{
    qApp->setProperty("displaylanguage", QStringLiteral("China"));
    // A list for each language; the dialog must fetch the one for its language.
    pages->setUpdateList(QStringLiteral("China"), "<updatedata><message>中文消息</message></updatedata>");
    pages->setUpdateList(QString(), "<updatedata><message>English message</message></updatedata>");
    MessageBoxAnswerer answerer;
    {
        getupdates d;
        d.show();
        QVERIFY(runUpdates(d));
        QCOMPARE(child<QLabel>(&d, "updateslabel")->text(), label(622));
    }
    qApp->setProperty("displaylanguage", QString());
    QCOMPARE(server->requests().last().target, QByteArray("/offlinefiles/getupdates.asp?lang=China"));
    QCOMPARE(answerer.texts, QStringList({QStringLiteral("中文消息")}));
}

// A wrong password shows label 393 and keeps the log-in; a later refusal carrying an upload
// address must leave the address setting as it was.
void ServerDialogsTest::refusedUpdateVerification()
{
    getupdates d;
    d.show();
    typeUpdatesLogin(d, userName, QStringLiteral("wrong"));
    child<QPushButton>(&d, "loginbutton")->click();
    QVERIFY(settle([&] { return child<QLabel>(&d, "uploaddetails1")->text() == label(393); }));
    drain();
    QCOMPARE(server->requests().size(), 1);
    QVERIFY(child<QGroupBox>(&d, "logindetailsgroupbox")->isVisible());
    // The updates dialog never touches the upload address.
    qApp->setProperty("dataTransferLocation", QStringLiteral("kept"));
    pages->setVerifyReply("<v><accessok>0</accessok><dataTransferLocation>x</dataTransferLocation></v>");
    child<QPushButton>(&d, "loginbutton")->click();
    QVERIFY(server->waitForRequestCount(2, patienceMs()));
    drain();
    QCOMPARE(appsettings::text("dataTransferLocation"), QStringLiteral("kept"));
}

void ServerDialogsTest::updatesWithoutTheServer_data()
{
    QTest::addColumn<QString>("failing");
    QTest::newRow("nobody listening") << "";
    QTest::newRow("verification answers 503") << QString::fromLatin1(standin::OfflinePages::verifyPage);
    QTest::newRow("update list answers 500") << QString::fromLatin1(standin::OfflinePages::updatesPage);
    QTest::newRow("connection dropped") << QStringLiteral("drop");
}

// Without an answer from the server the dialog says so, in place of the
// instructions, and stays ready for another try.
void ServerDialogsTest::updatesWithoutTheServer()
{
    QFETCH(QString, failing);
    QTcpServer closed;
    if (failing.isEmpty()) {
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        qApp->setProperty("maproot", QStringLiteral("https://127.0.0.1:%1/").arg(port));
    } else if (failing == QLatin1String("drop")) {
        server->fail(QLatin1String(standin::OfflinePages::verifyPage), standin::Failure::drop());
    } else {
        // The verification page answers 503, the update list 500.
        server->fail(failing, standin::Failure::error(failing.contains(QLatin1String("verify")) ? 503 : 500));
    }
    // Counts labels before the run, so an update list applied by mistake would change the count.
    const QString before = rows("displayconnection", "select count(*) from labels");
    getupdates d;
    d.show();
    typeUpdatesLogin(d, userName, password);
    auto *notes = child<QLabel>(&d, "uploaddetails1");
    QCOMPARE(notes->text(), label(621));
    child<QPushButton>(&d, "loginbutton")->click();
    const QString unreachable = QStringLiteral("The server could not be reached, so no updates were downloaded. "
                                               "Please check your internet connection and try again.");
    QVERIFY(settle([&] { return notes->text() != label(621); }));
    QCOMPARE(notes->text(), unreachable);
    QVERIFY(notes->isVisible());
    QVERIFY(child<QGroupBox>(&d, "logindetailsgroupbox")->isVisible());
    QVERIFY(child<QPushButton>(&d, "loginbutton")->isEnabled());
    QCOMPARE(rows("displayconnection", "select count(*) from labels"), before);
}

// --- What the server sends, bounded --------------------------------------------

namespace {

// Wraps inner in depth pairs of <a> tags: nested("x", 2) gives <a><a>x</a></a>.
QByteArray nested(const QByteArray &inner, int depth)
{
    return QByteArray("<a>").repeated(depth) + inner + QByteArray("</a>").repeated(depth);
}

} // namespace

// XML nested far deeper than any reply would overflow the parser's stack: it
// is refused as malformed, in the verification reply and the update list.
void ServerDialogsTest::deeplyNestedRepliesAreMalformed()
{
    const QByteArray deep = nested("<accessok>1</accessok>", 60000);
    QVERIFY(!serverrequests::readVerifyReply(deep).wellFormed);
    QVERIFY(serverrequests::readVerifyReply(nested("<accessok>1</accessok>", 40)).granted());

    DebugCapture debug;
    // The deep reply serves both the updates and the upload dialog, which therefore see the
    // verification as the second request.
    pages->setVerifyReply(deep);
    {
        getupdates d;
        d.show();
        typeUpdatesLogin(d, userName, password);
        child<QPushButton>(&d, "loginbutton")->click();
        QVERIFY(server->waitForRequestCount(1, patienceMs()));
        drain();
        QVERIFY(debug.contains(QStringLiteral("User data xml flawed")));
        QCOMPARE(server->requests().size(), 1);
        QVERIFY(child<QGroupBox>(&d, "logindetailsgroupbox")->isVisible());
    }
    {
        synchfiles d;
        d.show();
        typeUploadLogin(d, userName, password);
        child<QPushButton>(&d, "loginbutton")->click();
        QVERIFY(server->waitForRequestCount(2, patienceMs()));
        drain();
        QVERIFY(pages->uploads.isEmpty());
        QVERIFY(child<QGroupBox>(&d, "logindetailsgroupbox")->isVisible());
    }

    pages->setVerifyReply(QByteArray());
    pages->setUpdateList(QString(), "<updatedata>" + updateRecord("kesta", "insert into datauploads values ('a','k')", 1)
                                        + nested("<updatemsg>x</updatemsg>", 60000) + "</updatedata>");
    getupdates d;
    d.show();
    typeUpdatesLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    // Four requests: the two rejected verifications, then this dialog's verification and its list.
    QVERIFY(server->waitForRequestCount(4, patienceMs()));
    drain();
    QVERIFY(debug.contains(QStringLiteral("MetaData XML Error")));
    QCOMPARE(rows("main", QStringLiteral("select count(*) from datauploads")), QStringLiteral("0"));
    QVERIFY(!child<QPushButton>(&d, "cancelbutton2")->isVisible());
}

void ServerDialogsTest::oversizedReplyIsAborted_data()
{
    QTest::addColumn<bool>("declared"); // the head declares a length past the cap; else none
    QTest::newRow("declared past the cap") << true;
    QTest::newRow("no length, streamed past the cap") << false;
}

// A reply larger than any the server sends is aborted while it arrives,
// not read into memory and acted on: told as too large, not as silent.
void ServerDialogsTest::oversizedReplyIsAborted()
{
    QFETCH(bool, declared);
    const QString page = QString::fromLatin1(standin::OfflinePages::verifyPage);
    // Replaces the verification handler with a reply that grants access but opens a pad element
    // never closed; the declared row adds a length 1024 bytes past the cap.
    server->route("GET", page, [declared](const standin::HttpRequest &) {
        standin::HttpReply r = standin::HttpReply::xml("<v><accessok>1</accessok><pad>");
        if (declared)
            r.headers << qMakePair(QByteArray("Content-Length"),
                                   QByteArray::number(serverrequests::maxReplyBytes + 1024));
        return r;
    });
    // The padding goes as the client takes it, a few blocks ahead. Written
    // whole, the stand-in would encrypt all of it on this thread, the
    // client's, before the head leaves: on a loaded machine for longer than
    // the bound of silence.
    server->fail(page, standin::Failure::endless("x"));
    DebugCapture debug;
    getupdates d;
    d.show();
    typeUpdatesLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    // The abort is reported in the debug output; four patience periods allow for the amount of
    // padding that has to pass.
    QVERIFY(settle([&] { return debug.contains(QStringLiteral("reply stopped: larger than")); }, 4 * patienceMs()));
    drain(300);
    // The abort must not be reported as a reply given up, the line the silent-server path writes.
    QVERIFY(!debug.contains(QStringLiteral("reply given up")));
    // Refused by its head: no more went out than the sockets hold, far less
    // than the cap that a reply stopped by its count has passed.
    if (declared)
        QVERIFY2(server->endlessBytesSent() < serverrequests::maxReplyBytes,
                 qPrintable(QStringLiteral("%1 bytes sent").arg(server->endlessBytesSent())));
    // Access was never read as granted: no update list was asked for.
    QCOMPARE(server->requests().size(), 1);
    QVERIFY(child<QGroupBox>(&d, "logindetailsgroupbox")->isVisible());
}

void ServerDialogsTest::updateListMessagesInOneBox_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("fontPixels"); // the box's font; 0: as it is
    // The count of the rest depends on how many lines the screen holds: at
    // most ten messages are listed, and the count names all the others.
    QTest::newRow("1000 messages") << 1000 << QString() << "The updates came with 1000 messages:"
                                   << QString::fromUtf8("\xe2\x80\xa6 and (\\d+) more\\.$") << 0;
    QTest::newRow("1000 messages, Chinese") << 1000 << "China" << QStringLiteral("更新附带1000条消息：")
                                            << QStringLiteral("……另有(\\d+)条。$") << 0;
    // Three messages all fit, so the text ends with the last one and has no count.
    QTest::newRow("3 messages") << 3 << QString() << "The updates came with 3 messages:" << "Message 3$" << 0;
    // Room on the screen for far more than ten, and for far fewer: each
    // message listed is shown, and the count names all the others.
    QTest::newRow("20 messages, small font") << 20 << QString() << "The updates came with 20 messages:"
                                               << QString::fromUtf8("\xe2\x80\xa6 and (\\d+) more\\.$") << 6;
    QTest::newRow("20 messages, large font") << 20 << QString() << "The updates came with 20 messages:"
                                               << QString::fromUtf8("\xe2\x80\xa6 and (\\d+) more\\.$") << 24;
}

// However many messages an update list carries, the user closes one box,
// which says how many there were; every statement still runs.
void ServerDialogsTest::updateListMessagesInOneBox()
{
    QFETCH(int, messages);
    QFETCH(QString, language);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(int, fontPixels);
    const QFont font = QApplication::font();
    // Puts the application font back when the function ends, including when a failed check returns
    // early.
    const auto restoreFont = qScopeGuard([font] { QApplication::setFont(font); });
    if (fontPixels > 0) {
        QFont sized = font;
        sized.setPixelSize(fontPixels);
        QApplication::setFont(sized);
    }
    qApp->setProperty("displaylanguage", language);
    QByteArray list = "<updatedata>";
    for (int i = 1; i <= messages; ++i) {
        list += updateRecord(QStringLiteral("kesta"), QStringLiteral("insert into datauploads values ('r%1','k')").arg(i), i);
        list += "<message>Message " + QByteArray::number(i) + "</message>";
    }
    list += "<updatemsg>done</updatemsg></updatedata>";
    pages->setUpdateList(language, list);
    MessageBoxAnswerer answerer;
    getupdates d;
    d.show();
    QVERIFY(runUpdates(d));
    QCOMPARE(answerer.count(), 1);
    const QString text = answerer.texts.first();
    QVERIFY2(text.startsWith(start), qPrintable(text));
    const QRegularExpressionMatch ending = QRegularExpression(end).match(text);
    QVERIFY2(ending.hasMatch(), qPrintable(text));
    // Counts listed messages by their blank-line prefix; listed plus the count must give the
    // total: 1000 messages with 7 listed need "and 993 more."
    const int listed = text.count(QRegularExpression(QStringLiteral("\n\nMessage \\d+")));
    QVERIFY2(listed >= 1 && listed <= 10, qPrintable(text));
    QCOMPARE(listed + ending.captured(1).toInt(), messages);
    QVERIFY(text.contains(QStringLiteral("\nMessage 1\n")));
    // The text stays within maxShownTextChars plus 200, whatever the number of messages.
    QVERIFY(text.size() <= boundedinput::maxShownTextChars + 200);
    QCOMPARE(answerer.formats.first(), Qt::PlainText);
    // Every record ran, one row per message, whatever the box lists.
    QCOMPARE(rows("main", QStringLiteral("select count(*) from datauploads")), QString::number(messages));
    QCOMPARE(child<QLabel>(&d, "updatedetailslabel")->text(), label(622) + QStringLiteral("<br>done"));
}

void ServerDialogsTest::updateListBoxFitsTheScreen_data()
{
    QTest::addColumn<int>("messages");
    // An empty line value makes each of the 2,000 lines empty.
    QTest::addColumn<QString>("line");     // each message: 2,000 of these, one a line
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("end");      // how the box's text ends
    const QString more = QStringLiteral("\u2026 and \\d+ more\\.$");
    QTest::newRow("12 messages of 2,000 lines") << 12 << "Line" << QString() << more;
    QTest::newRow("12 messages of 2,000 lines, Chinese") << 12 << "Line" << "China"
                                                       << QStringLiteral("\u2026\u2026另有\\d+条。$");
    // A single long message has no count of the rest; its cut text ends with the ellipsis.
    QTest::newRow("one message of 2,000 lines") << 1 << "Line" << QString() << QStringLiteral("\u2026$");
    QTest::newRow("12 messages of 2,000 empty lines") << 12 << "" << QString() << more;
    QTest::newRow("12 messages of 2,000 long lines") << 12 << "Words that wrap in the box more than once, "
                                                     "as a long sentence of the server would do it" << QString()
                                                     << more;
}

// An update list whose messages hold thousands of lines still comes in one
// box that fits the screen, its OK button within reach, and says how many
// messages there were.
void ServerDialogsTest::updateListBoxFitsTheScreen()
{
    QFETCH(int, messages);
    QFETCH(QString, line);
    QFETCH(QString, language);
    QFETCH(QString, end);
    qApp->setProperty("displaylanguage", language);
    QByteArray list = "<updatedata>";
    for (int i = 1; i <= messages; ++i) {
        QStringList lines;
        for (int k = 1; k <= 2000; ++k)
            lines << (line.isEmpty() ? QString() : line + QLatin1Char(' ') + QString::number(k));
        list += "<message>Message " + QByteArray::number(i) + "\n" + lines.join(QLatin1Char('\n')).toUtf8()
                + "</message>";
    }
    list += "<updatemsg>done</updatemsg></updatedata>";
    pages->setUpdateList(language, list);
    sendInPieces(server.get(), standin::OfflinePages::updatesPage);
    MessageBoxAnswerer answerer;
    getupdates d;
    d.show();
    QVERIFY(runUpdates(d));
    QCOMPARE(answerer.count(), 1);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(area.contains(answerer.frames.first()),
             qPrintable(QStringLiteral("box %1 x %2 at %3, %4 on a screen of %5 x %6")
                            .arg(answerer.frames.first().width()).arg(answerer.frames.first().height())
                            .arg(answerer.frames.first().x()).arg(answerer.frames.first().y())
                            .arg(area.width()).arg(area.height())));
    QVERIFY2(answerer.offScreenButtons.isEmpty(), qPrintable(answerer.offScreenButtons.join(QStringLiteral(", "))));
    QCOMPARE(answerer.buttons.first().size(), 1);
    const QString text = answerer.texts.first();
    QVERIFY2(text.contains(QStringLiteral("Message 1\n")), qPrintable(text.left(200)));
    QVERIFY2(text.contains(QRegularExpression(end)), qPrintable(text.right(200)));
    QCOMPARE(child<QLabel>(&d, "updatedetailslabel")->text(), label(622) + QStringLiteral("<br>done"));
}

// An update list must not leave a database with a malformed schema: the
// pragma that makes the schema writable is refused like ATTACH.
void ServerDialogsTest::schemaCannotBeMadeWritable()
{
    QByteArray list = "<updatedata>";
    for (const char *db : {"kesta", "settings"}) {
        list += updateRecord(QLatin1String(db), QStringLiteral("PRAGMA writable_schema=ON"), 1);
        list += updateRecord(QLatin1String(db), QStringLiteral("pragma main.writable_schema = 1"), 2);
        list += updateRecord(QLatin1String(db), QStringLiteral("update sqlite_master set sql='create table broken (' "
                                                               "where type='table'"),
                             3);
    }
    list += updateRecord(QStringLiteral("kesta"), QStringLiteral("insert into datauploads values ('after','k')"), 4);
    list += "</updatedata>";
    pages->setUpdateList(QString(), list);
    DebugCapture debug;
    {
        getupdates d;
        d.show();
        QVERIFY(runUpdates(d));
    }
    QCOMPARE(rows("main", QStringLiteral("select reference from datauploads")), QStringLiteral("after"));
    // A connection that reads the schema afresh finds it intact.
    for (const char *file : {"KESTA.db", "KESTA_Setup.db"}) {
        const QString name = QStringLiteral("schema-reread");
        {
            QSqlDatabase fresh = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            fresh.setDatabaseName(install + QStringLiteral("/resourcedatabase/") + QLatin1String(file));
            // The handle lives in an inner scope, so no copy remains when removeDatabase releases
            // the connection name.
            QVERIFY(fresh.open());
            QCOMPARE(queryValue(fresh, QStringLiteral("pragma integrity_check")).toString(), QStringLiteral("ok"));
            QVERIFY(queryValue(fresh, QStringLiteral("select count(*) from sqlite_master where sql like '%broken%'")).toInt() == 0);
        }
        QSqlDatabase::removeDatabase(name);
    }
}

// Texts of the update list are shown as the characters they hold, and only
// so much of them: a link in a message is no link, a 5 MB message no freeze.
void ServerDialogsTest::serverMessagesShownAsPlainText()
{
    // The markup is escaped into the XML, so the message text holds the link and image tags as
    // characters.
    const QString link = QStringLiteral("<a href=\"file:///etc/passwd\">passwd</a>");
    const QString image = QStringLiteral("<img src=\"file:///dev/zero\">done");
    // Five megabytes of 'm', sent in pieces with the rest.
    const QByteArray huge(5 * 1024 * 1024, 'm');
    pages->setUpdateList(QString(), "<updatedata><message>" + link.toHtmlEscaped().toUtf8() + "</message><message>"
                                        + huge + "</message><updatemsg>" + image.toHtmlEscaped().toUtf8()
                                        + "</updatemsg></updatedata>");
    sendInPieces(server.get(), standin::OfflinePages::updatesPage);
    MessageBoxAnswerer answerer;
    getupdates d;
    d.show();
    QVERIFY(runUpdates(d));
    // Both in one box, as the characters they hold, the long one cut. The
    // freeze is the box laying out the 5 MB (half a minute on a quiet
    // machine), which it can only do holding them: the size of the text it
    // was given tells the fault, whatever the machine's load.
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.formats.at(0), Qt::PlainText);
    const QString text = answerer.texts.at(0);
    // The box text is the header, the link as written, then the start of the long message.
    QVERIFY(text.startsWith(QStringLiteral("The updates came with 2 messages:\n\n") + link + QStringLiteral("\n\nmmm")));
    // The long message is cut to at most maxShownTextChars plus 200 characters and ends with an
    // ellipsis.
    QVERIFY2(text.size() <= boundedinput::maxShownTextChars + 200, qPrintable(QString::number(text.size())));
    QVERIFY2(text.endsWith(QChar(0x2026)), qPrintable(text.right(20)));
    // The completion message keeps its line break; the server's part is text.
    QCOMPARE(child<QLabel>(&d, "updatedetailslabel")->text(), label(622) + QStringLiteral("<br>") + image.toHtmlEscaped());
}

// The upload reference carries the user id the server sent: shown as text.
void ServerDialogsTest::uploadReferenceShownAsPlainText()
{
    // The user id is escaped in the XML, so its text is the tag sequence "<b>7</b>", which the
    // reference must show as characters.
    pages->setVerifyReply("<v><accessok>1</accessok><userid>&lt;b&gt;7&lt;/b&gt;</userid><dataTransferLocation>"
                          + pages->uploadAddress().toUtf8() + "</dataTransferLocation></v>");
    synchfiles d;
    d.show();
    typeUploadLogin(d, userName, password);
    child<QPushButton>(&d, "loginbutton")->click();
    auto *reference = child<QLabel>(&d, "referencelabel");
    QVERIFY(settle([&] { return reference->isVisible(); }));
    // Plain text format, so the user id's tags appear literally after label 501.
    QCOMPARE(reference->textFormat(), Qt::PlainText);
    QVERIFY2(reference->text().startsWith(label(501) + QStringLiteral("<b>7</b>_")), qPrintable(reference->text()));
}

// --- The log-in window's buttons ---------------------------------------------

void ServerDialogsTest::loginButtonsOpenNewDialogs()
{
    Loginpage page;
    page.show();
    // Closes the dialog the click opens whenever it shows (a loaded machine
    // may take its time).
    auto closeModal = [] {
        // A timer checks every 20 ms for an active modal widget, then stops, deletes itself and
        // closes that widget.
        auto *poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll] {
            if (QWidget *w = QApplication::activeModalWidget()) {
                poll->stop();
                poll->deleteLater();
                w->close();
            }
        });
        poll->start(20);
    };
    for (const char *name : {"getupdatesbutton", "synchfilesbutton"}) {
        for (int i = 0; i < 2; ++i) {
            // Armed before the click, so it is polling whenever the dialog comes up.
            closeModal();
            QPushButton *b = child<QPushButton>(&page, name);
            QMetaObject::invokeMethod(b, "click");
            // The click is done once no modal widget remains active.
            QVERIFY(settle([&] { return QApplication::activeModalWidget() == nullptr; }));
        }
    }
    const QList<getupdates *> updates = page.findChildren<getupdates *>(QString(), Qt::FindDirectChildrenOnly);
    const QList<synchfiles *> uploads = page.findChildren<synchfiles *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(updates.size(), 2);
    QCOMPARE(uploads.size(), 2);
    // The first updates dialog and the second upload dialog are checked to be hidden.
    for (QWidget *w : {static_cast<QWidget *>(updates.at(0)), static_cast<QWidget *>(uploads.at(1))})
        QVERIFY(!w->isVisible());
    QVERIFY(updates.at(0) != updates.at(1));
    // The upload title joins the version number and label 492 with ':'; the updates title joins it
    // with label 498 and a space.
    QCOMPARE(uploads.at(0)->windowTitle(), appsettings::text("versionnumber") + QLatin1Char(':') + label(492));
    QCOMPARE(updates.at(0)->windowTitle(), appsettings::text("versionnumber") + QLatin1Char(' ') + label(498));
}

QTEST_MAIN(ServerDialogsTest)
#include "tst_server.moc"
