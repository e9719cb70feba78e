// Start-up settings, deployment file, encryption, data-access object and the
// log-in window's connection handling.
#include "BotanWrapper.h"
#include "Loginpage.h"
#include "TestSupport.h"
#include "appsettings.h"
#include "cryptofunctions.h"
#include "dbclass.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace testsupport;

namespace {
// Builds a key-to-value map from the known-answer file; lines starting with '#' and lines with no
// '=' are skipped. A later line with the same key replaces the earlier one. If the file cannot be
// opened the map comes back empty, and knownAnswerVectors fails on its isEmpty check instead of
// comparing against blank values.
QMap<QString, QString> readKat()
{
    QMap<QString, QString> m;
    QFile f(QStringLiteral(KESTA_TEST_DATA "/crypto_kat.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith('#') || !line.contains('='))
            continue;
        // Only the first '=' splits the line, so a value may contain '=': "a=b=c" gives key "a"
        // and value "b=c", which matters for Base64 values ending in padding.
        const int eq = line.indexOf('=');
        m.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return m;
}

// Inserts rows into an existing four-column labels table: the id, "label_<id>", the given text,
// and the same text with Chinese characters in front. For example {34, "User name"} becomes (34,
// "label_34", "User name", "中文User name"). If the table is missing or has another column count,
// exec fails and so does the calling test.
void writeLabels(const QString &file, const QList<QPair<int, QString>> &labels)
{
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("labelwriter"));
        d.setDatabaseName(file);
        QVERIFY(d.open());
        QSqlQuery q(d);
                q.prepare(QStringLiteral("insert into labels values (:id, :t, :e, :c)"));
        for (const auto &l : labels) {
            q.bindValue(QStringLiteral(":id"), l.first);
            q.bindValue(QStringLiteral(":t"), QStringLiteral("label_%1").arg(l.first));
            q.bindValue(QStringLiteral(":e"), l.second);
            q.bindValue(QStringLiteral(":c"), QStringLiteral("中文") + l.second);
            QVERIFY(q.exec());
        }
        d.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("labelwriter"));
}
} // namespace

class tst_core : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before every test function, so connections opened by one test, such as
    // those the log-in window registers, are dropped before the next test begins.
    void init() { dropConnections(); }

    void settingsStartValues_data();
    void settingsStartValues();
    void deploymentFile();

    void knownAnswerVectors();
    void textEdgeCases_data();
    void textEdgeCases();
    void textRoundTrip();
    void wrapperRefusesWithoutKeys();
    void saltIsCutAndPadded();
    void imageFiles();

    void windowTypeRepointsOnlyOwnHandle();

    void loginWindowAllDatabases();
    void loginWindowMissingDatabase();
    void closingLoginEndsEventLoop();

private:
    QTemporaryDir dir;
};

// One row per published property, holding both the value and its type. The flags isonline,
// demoavailable, resetmainapp and cancalibrate are integers, while systemcheckenabled and
// instanceid are the text "0". A property published as the other kind therefore fails the type
// check in settingsStartValues.
void tst_core::settingsStartValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    const QString base = QStringLiteral("/inst");
    QTest::newRow("displaylanguage") << "displaylanguage" << QVariant(QString());
    QTest::newRow("OS") << "OS" << QVariant(QStringLiteral("windows"));
    QTest::newRow("encryptionkey") << "encryptionkey" << QVariant(QString::fromLatin1(testPassphrase));
    QTest::newRow("encryptionsalt") << "encryptionsalt" << QVariant(QString::fromLatin1(testSalt));
    QTest::newRow("imagepath") << "imagepath" << QVariant(base + "/resourceimages/");
    QTest::newRow("dbpath") << "dbpath" << QVariant(base + "/resourcedatabase/");
    QTest::newRow("userFilePath") << "userFilePath" << QVariant(base + "/resourceuserfiles/");
    QTest::newRow("dataTransferLocation") << "dataTransferLocation" << QVariant(QStringLiteral("SET_IN_VERIFYUSERDATA_ASP_FILE_ON_SERVER"));
    QTest::newRow("isonline") << "isonline" << QVariant(0);
    QTest::newRow("demoavailable") << "demoavailable" << QVariant(0);
    QTest::newRow("resetmainapp") << "resetmainapp" << QVariant(0);
    QTest::newRow("systemcheckenabled") << "systemcheckenabled" << QVariant(QStringLiteral("0"));
    QTest::newRow("versionnumber") << "versionnumber" << QVariant(QStringLiteral("RADEDUV 1001.5.1.3.1"));
    QTest::newRow("versionnumberSuffix") << "versionnumberSuffix" << QVariant(QString());
    QTest::newRow("versionid") << "versionid" << QVariant(QStringLiteral("5.1"));
    QTest::newRow("cancalibrate") << "cancalibrate" << QVariant(0);
    QTest::newRow("instanceid") << "instanceid" << QVariant(QStringLiteral("0"));
    QTest::newRow("maproot") << "maproot" << QVariant(QStringLiteral("https://kesta.invalid/"));
    QTest::newRow("showRetinaBoundary") << "showRetinaBoundary" << QVariant(QStringLiteral("1"));
    QTest::newRow("dbpathmain") << "dbpathmain" << QVariant(base + "/resourcedatabase/KESTA.db");
    QTest::newRow("dbpathdemo") << "dbpathdemo" << QVariant(base + "/resourcedatabase/KESTA_Demo.db");
    QTest::newRow("dbpathdisplay") << "dbpathdisplay" << QVariant(base + "/resourcedatabase/SysConfig.db");
    QTest::newRow("dbpathsettings") << "dbpathsettings" << QVariant(base + "/resourcedatabase/KESTA_Setup.db");
    QTest::newRow("dbpathmainreference") << "dbpathmainreference" << QVariant(base + "/resourcedatabase/KESTA_display.db");
}

// Publishes the settings for root "/inst" and reads one property from the application object. The
// type is compared on its own first, so a value of the wrong kind fails even where the values
// might otherwise compare equal.
void tst_core::settingsStartValues()
{
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    publishTestSettings(QStringLiteral("/inst"));
    const QVariant v = qApp->property(key.toLatin1().constData());
    QCOMPARE(v.userType(), expected.userType()); // the kind: text or integer
    QCOMPARE(v, expected);
    // Written by nobody at start-up.
    QVERIFY(!qApp->property("DRROP").isValid() || qApp->property("DRROP").toString().isEmpty());
    QVERIFY(qApp->property("userid").toString().isEmpty());
}

// One deployment file in d is rewritten again and again to walk readDeployment through four cases:
// a missing file, a good round trip, field validation and file permissions.
void tst_core::deploymentFile()
{
    QTemporaryDir d;
    DeploymentValues v;
    QString error;
    // The temporary directory starts empty, so there is no deployment file yet and the error must
    // say "missing".
    QVERIFY(!appsettings::readDeployment(d.path(), &v, &error));
    QVERIFY(error.contains(QStringLiteral("missing")));

    DeploymentValues good;
    good.encryptionkey = QString::fromLatin1(testPassphrase);
    good.encryptionsalt = QString::fromLatin1(testSalt);
    good.maproot = QStringLiteral("https://kesta.example/app/");
    good.userid = QStringLiteral("1047");
    good.activationkey = QStringLiteral("ABC-123");
    QVERIFY(appsettings::writeDeployment(d.path(), good, &error));
    // Masks out every group and other read/write bit and compares with empty Permissions, so a
    // freshly written file may be read and written by its owner only.
    const QFileInfo info(appsettings::deploymentFilePath(d.path()));
    QCOMPARE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QVERIFY(appsettings::readDeployment(d.path(), &v, &error));
    QCOMPARE(v.encryptionkey, good.encryptionkey);
    QCOMPARE(v.userid, good.userid);

    // Both fields are wrong in the same file, and the error must name both, so reading reports
    // every bad field rather than stopping at the first.
    DeploymentValues bad = good;
    bad.encryptionsalt = QStringLiteral("short");
    bad.maproot = QStringLiteral("http://plain.example/");
    QVERIFY(appsettings::writeDeployment(d.path(), bad, &error));
    QVERIFY(!appsettings::readDeployment(d.path(), &v, &error));
    QVERIFY(error.contains(QStringLiteral("encryptionsalt")));
    QVERIFY(error.contains(QStringLiteral("maproot")));

    // maproot must name a host; the user id must fit the integer it is
    // stored as.
    const struct
    {
        // writeDeployment stores each of these without complaint, but readDeployment must refuse
        // them and name the field. 2147483648 is one past the largest 32-bit signed int and
        // 4294967296 is 2^32; the remaining cases are texts a lenient integer parse would still
        // take.
        const char *maproot, *userid, *problem;
    } refused[] = {{"https:///app/", "1047", "maproot"},
                   {"https://kesta.example/app/", "2147483648", "userid"},
                   {"https://kesta.example/app/", "4294967296", "userid"},
                   {"https://kesta.example/app/", "-5", "userid"},
                   // Text toInt would still take: a sign, blanks, no digits.
                   {"https://kesta.example/app/", "+5", "userid"},
                   {"https://kesta.example/app/", " 7", "userid"},
                   {"https://kesta.example/app/", "7 ", "userid"},
                   {"https://kesta.example/app/", "", "userid"}};
    for (const auto &r : refused) {
        DeploymentValues b = good;
        b.maproot = QLatin1String(r.maproot);
        b.userid = QLatin1String(r.userid);
        QVERIFY(appsettings::writeDeployment(d.path(), b, &error));
        QVERIFY2(!appsettings::readDeployment(d.path(), &v, &error), r.userid);
        QVERIFY2(error.contains(QLatin1String(r.problem)), qPrintable(error));
    }
    // 2147483647, the largest 32-bit signed int, must still be accepted, so the range check stops
    // exactly at that bound.
    DeploymentValues largest = good;
    largest.userid = QStringLiteral("2147483647");
    QVERIFY(appsettings::writeDeployment(d.path(), largest, &error));
    QVERIFY2(appsettings::readDeployment(d.path(), &v, &error), qPrintable(error));

    // Like a private key: refused while anyone but the owner may read or
    // change it, with the way to mend it.
    const QString path = appsettings::deploymentFilePath(d.path());
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Each extra permission bit alone is enough to make reading fail, and every error must carry
    // the "chmod 600" hint. Setting the owner bits back alone then makes reading succeed again.
    for (const QFileDevice::Permissions extra : {QFileDevice::Permissions(QFileDevice::ReadGroup),
                                                 QFileDevice::Permissions(QFileDevice::WriteGroup),
                                                 QFileDevice::Permissions(QFileDevice::ReadOther),
                                                 QFileDevice::Permissions(QFileDevice::WriteOther)}) {
        QVERIFY(QFile::setPermissions(path, owner | extra));
        QVERIFY(!appsettings::readDeployment(d.path(), &v, &error));
        QVERIFY2(error.contains(QStringLiteral("chmod 600")), qPrintable(error));
    }
    QVERIFY(QFile::setPermissions(path, owner));
    QVERIFY(appsettings::readDeployment(d.path(), &v, &error));
}

// The passphrase and salt come from the known-answer file, and the plaintext is stored as hex so
// it may hold any bytes. Exact ciphertext matches, including the one for empty input, show that
// encryption is deterministic: the same key, salt and input always give the same output.
void tst_core::knownAnswerVectors()
{
    const QMap<QString, QString> kat = readKat();
    QVERIFY(!kat.isEmpty());
    BotanWrapper w;
    w.setpassphrase(kat.value("passphrase"));
    w.setsalt(kat.value("salt"));
    const QString plain = QString::fromUtf8(QByteArray::fromHex(kat.value("plaintext_hex").toLatin1()));
    QCOMPARE(w.encrypttext(plain), kat.value("ciphertext_base64"));
    QCOMPARE(w.decrypttext(kat.value("ciphertext_base64")), plain);
    QCOMPARE(w.encrypttext(QString()), kat.value("empty_base64"));
    bool ok = false;
    // encryptbytes reports success through ok, which must be set, and returns raw bytes; these are
    // Base64-encoded here only so they can be compared with the file.
    const QByteArray block = w.encryptbytes(QByteArray::fromHex(kat.value("block_plain_hex").toLatin1()), &ok);
    QVERIFY(ok);
    QCOMPARE(QString::fromLatin1(block.toBase64()), kat.value("block_cipher_base64"));

    // The free functions use the published settings, which here are the same values.
    publishTestSettings(QStringLiteral("/inst"));
    QCOMPARE(encryptstring(plain), kat.value("ciphertext_base64"));
}

// Each input must decrypt to an empty string: empty text, text outside the Base64 alphabet, a hex
// string, and well-formed Base64 of the wrong length.
void tst_core::textEdgeCases_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("empty") << QString();
    QTest::newRow("not base64") << QStringLiteral("this is !! not base64 ??");
    QTest::newRow("md5 hex digest") << QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99");
    QTest::newRow("base64 of wrong length") << QStringLiteral("QUJDREVGRw==");
}

// decryptstring signals failure with an empty QString, which looks the same as the result of
// decrypting an encrypted empty string.
void tst_core::textEdgeCases()
{
    QFETCH(QString, input);
    publishTestSettings(QStringLiteral("/inst"));
    QCOMPARE(decryptstring(input), QString());
}

void tst_core::textRoundTrip()
{
    publishTestSettings(QStringLiteral("/inst"));
    const QString empty = encryptstring(QString());
    // Empty input still pads to one 16-byte block, and 16 bytes in Base64 take 4*ceil(16/3) = 24
    // characters.
    QCOMPARE(empty.size(), 24);
    QCOMPARE(decryptstring(empty), QString());
    for (const QString &t : {QStringLiteral("1047"), QStringLiteral("Zoë Müller"), QStringLiteral("李明 <li@example.cn>"),
                             QString(100, QChar('x'))}) {
        const QString c = encryptstring(t);
        // Padding always adds at least one byte, so n bytes become 16*(n/16+1), and Base64 then
        // needs 4*ceil(len/3) characters. For example, "1047" is 4 bytes, becomes 16 bytes and
        // encodes to 24 characters, while 100 'x' become 112 bytes and encode to 4*38 = 152
        // characters.
        QCOMPARE(c.size(), 4 * ((16 * (t.toUtf8().size() / 16 + 1) + 2) / 3));
        QCOMPARE(decryptstring(c), t);
        // A text with characters outside the Base64 alphabet is not taken,
        // even where skipping them would leave the right ciphertext.
        for (const QString &extra : {QStringLiteral("!*"), QStringLiteral(" "), QStringLiteral("\n")}) {
            QString damaged = c;
            // Every ciphertext is at least 24 characters long, so position 5 always falls inside
            // the Base64 text.
            damaged.insert(5, extra);
            QCOMPARE(decryptstring(damaged), QString());
        }
    }
}

// Encryption returns empty text until both passphrase and salt are set, whichever is missing.
// hashtexthex needs no keys and gives uppercase hex: 40 characters, or 20 bytes, for "abc".
void tst_core::wrapperRefusesWithoutKeys()
{
    BotanWrapper w;
    QCOMPARE(w.encrypttext(QStringLiteral("x")), QString());
    w.setpassphrase(QString::fromLatin1(testPassphrase));
    QCOMPARE(w.encrypttext(QStringLiteral("x")), QString()); // salt still missing
    w.setsalt(QString::fromLatin1(testSalt));
    QVERIFY(!w.encrypttext(QStringLiteral("x")).isEmpty());
    QCOMPARE(w.hashtexthex(QStringLiteral("abc")), QStringLiteral("A9993E364706816ABA3E25717850C26C9CD0D89D"));
}

void tst_core::saltIsCutAndPadded()
{
    // A salt longer than 48 bytes uses only its first 48; "" is 48 zero bytes,
    // which differs from a salt of 48 "\0"-free characters.
    const QString long1 = QString(48, QChar('s')) + QStringLiteral("tail-one");
    const QString long2 = QString(48, QChar('s')) + QStringLiteral("other");
    BotanWrapper a, b, c;
    for (BotanWrapper *w : {&a, &b, &c})
        w->setpassphrase(QString::fromLatin1(testPassphrase));
    a.setsalt(long1);
    b.setsalt(long2);
    c.setsalt(QString());
    // a and b differ only after their 48th character, so cutting the salt makes their ciphertexts
    // equal. c, with an empty salt, must differ from a and must still decrypt its own output.
    QCOMPARE(a.encrypttext(QStringLiteral("same")), b.encrypttext(QStringLiteral("same")));
    QVERIFY(c.encrypttext(QStringLiteral("same")) != a.encrypttext(QStringLiteral("same")));
    QCOMPARE(c.decrypttext(c.encrypttext(QStringLiteral("same"))), QStringLiteral("same"));
}

void tst_core::imageFiles()
{
    publishTestSettings(QStringLiteral("/inst"));
    QTemporaryDir d;
    // Fills 5000 bytes with i*7 truncated to a char, so the bytes vary, wrap around and include
    // zeros. Padding makes the ciphertext 16*(5000/16+1) = 5008 bytes.
    QByteArray plain(5000, '\0');
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = char(i * 7);
    bool ok = false;
    const QByteArray cipher = encryptimagedata(plain, &ok);
    QVERIFY(ok);
    QCOMPARE(cipher.size(), 16 * (5000 / 16 + 1));
    const QString nse = d.path() + QStringLiteral("/a.jpg.b.jpg.nse");
    {
        QFile f(d.path() + QStringLiteral("/a.nse.b.nse.nse"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(cipher);
    }
    // Every ".jpg" of the path is rewritten to find the source.
    const QString jpg = d.path() + QStringLiteral("/a.jpg.b.jpg.jpg");
    // The source is found by turning every ".jpg" into ".nse": "/a.jpg.b.jpg.jpg" reads
    // "/a.nse.b.nse.nse" and writes the plaintext to the .jpg path itself.
    QVERIFY(decryptimagefile(jpg));
    QFile out(jpg);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), plain);
    out.close();

    // decryptimagedata takes the encrypted file's own path and returns the plaintext in memory,
    // setting ok.
    QCOMPARE(decryptimagedata(d.path() + QStringLiteral("/a.nse.b.nse.nse"), &ok), plain);
    QVERIFY(ok);

    // Missing source: false, and no empty image is left behind.
    const QString missing = d.path() + QStringLiteral("/missing.jpg");
    QVERIFY(!decryptimagefile(missing));
    QVERIFY(!QFileInfo::exists(missing));
    // For a missing source the data variant returns an empty array and clears ok.
    QVERIFY(decryptimagedata(d.path() + QStringLiteral("/missing.nse"), &ok).isEmpty());
    QVERIFY(!ok);

    // Corrupt source (wrong length): false, output removed.
    {
        QFile f(d.path() + QStringLiteral("/bad.nse"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 100 bytes is not a whole number of 16-byte blocks, so decryption fails. The .jpg it
        // would have written must not remain.
        f.write(cipher.left(100));
    }
    QVERIFY(!decryptimagefile(d.path() + QStringLiteral("/bad.jpg")));
    QVERIFY(!QFileInfo::exists(d.path() + QStringLiteral("/bad.jpg")));
    Q_UNUSED(nse);
}

// A log-in window is built and destroyed only so that it registers the named connections; they
// outlive the window, because the two dbclass objects use them afterwards. Window type 2 moves
// object a to "democonnection", and types 1, 0 and 3 all bring it back to "main". Object b keeps a
// working connection throughout.
void tst_core::windowTypeRepointsOnlyOwnHandle()
{
    QTemporaryDir d;
    QVERIFY(makeEmptyInstallation(d.path()));
    publishTestSettings(d.path());
    {
        Loginpage page; // registers the five connections
        Q_UNUSED(page);
    }
    dbclass a, b;
    QCOMPARE(a.workingDatabase().connectionName(), QStringLiteral("main"));
    QVERIFY(a.setWindowtype(2));
    QCOMPARE(a.workingDatabase().connectionName(), QStringLiteral("democonnection"));
    QCOMPARE(a.windowType(), 2);
    // The other holder's working connection stays usable.
    QVERIFY(b.workingDatabase().isOpen());
    QSqlQuery q(b.workingDatabase());
    QVERIFY(q.exec(QStringLiteral("select 1")));
    // The return value is not checked for these types; only the connection name and the open state
    // that result are.
    for (int t : {1, 0, 3}) {
        a.setWindowtype(t);
        QCOMPARE(a.workingDatabase().connectionName(), QStringLiteral("main"));
        QVERIFY(a.workingDatabase().isOpen());
    }
}

// Writes labels into the display database before the window is built. The title "RADEDUV
// 1001.5.1.3.1:Login" is the published versionnumber, a colon, and label 1's third-column text,
// not the Chinese-prefixed fourth column.
void tst_core::loginWindowAllDatabases()
{
    QTemporaryDir d;
    QVERIFY(makeEmptyInstallation(d.path()));
    writeLabels(d.path() + QStringLiteral("/resourcedatabase/SysConfig.db"),
                {{1, QStringLiteral("Login")}, {636, QStringLiteral("System Check")}, {34, QStringLiteral("User name")}});
    publishTestSettings(d.path());
    // Records each message box shown while it exists: the count, the texts and the parents. A
    // count of zero means opening the connections raised no box.
    MessageBoxAnswerer answerer;
    Loginpage page;
    QVERIFY(page.connectionsOpen());
    QCOMPARE(answerer.count(), 0);
    for (const char *name : {"main", "democonnection", "displayconnection", "settingsconnection", "mainreferenceconnection"})
        QVERIFY2(QSqlDatabase::contains(QLatin1String(name)), name);
    QCOMPARE(page.windowTitle(), QStringLiteral("RADEDUV 1001.5.1.3.1:Login"));
    QCOMPARE(page.minimumHeight(), 550);
    QCOMPARE(page.maximumHeight(), 550);
    page.show();
    QVERIFY(page.findChild<QFrame *>(QStringLiteral("loginframe"))->isVisible());
    QVERIFY(!page.findChild<QFrame *>(QStringLiteral("frame_3"))->isVisible());
    QVERIFY(page.findChild<QFrame *>(QStringLiteral("frame_7"))->isVisible());
    QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("systemcheckbutton"))->isVisible());
}

// With the display database file removed, opening the connections fails and raises exactly one
// message box, parented to the page. The four other connections still open, and the title falls
// back to "KESTA : Login".
void tst_core::loginWindowMissingDatabase()
{
    QTemporaryDir d;
    QVERIFY(makeEmptyInstallation(d.path()));
    const QString display = d.path() + QStringLiteral("/resourcedatabase/SysConfig.db");
    QVERIFY(QFile::remove(display));
    publishTestSettings(d.path());
    MessageBoxAnswerer answerer;
    Loginpage page;
    QVERIFY(!page.connectionsOpen());
    QCOMPARE(answerer.count(), 1);
    QVERIFY(!answerer.texts.first().isEmpty());
    // SQLite creates a missing file when it opens one, so this checks that the failed attempt did
    // not leave an empty SysConfig.db behind.
    QVERIFY(!QFileInfo::exists(display)); // no empty database appears
    for (const char *name : {"main", "democonnection", "settingsconnection", "mainreferenceconnection"})
        QVERIFY2(QSqlDatabase::database(QLatin1String(name), false).isOpen(), name);
    QCOMPARE(page.windowTitle(), QStringLiteral("KESTA : Login"));
    QVERIFY(answerer.parents.first() == &page);
    // The notice stays on the page alone: no log-in or launch control shows.
    page.show();
    auto *notes = page.findChild<QLabel *>(QStringLiteral("loginnotes"));
    QVERIFY(notes->isVisible());
    QCOMPARE(notes->text(), answerer.texts.first());
    for (const char *hidden : {"logingroupbox1", "groupBox", "frame_3", "changelanguagegroupbox"})
        QVERIFY2(!page.findChild<QWidget *>(QLatin1String(hidden))->isVisible(), hidden);
    // The log-in button is disabled, so clicking it neither runs the log-in nor raises a second
    // box, and the count stays at 1.
    auto *login = page.findChild<QPushButton *>(QStringLiteral("loginbutton"));
    QVERIFY(!login->isEnabled());
    login->click();
    QCOMPARE(answerer.count(), 1);
}

// The zero-delay timer queues the close so it runs only once exec has started.
// quitOnLastWindowClosed is switched off, so exec returning 0 must come from the page's own close
// handling. If nothing ends the loop, the 5-second guard exits with 99 so the test fails instead
// of hanging, and the earlier quit setting is put back afterwards.
void tst_core::closingLoginEndsEventLoop()
{
    QTemporaryDir d;
    QVERIFY(makeEmptyInstallation(d.path()));
    publishTestSettings(d.path());
    Loginpage page;
    page.show();
    QTimer::singleShot(0, &page, &QWidget::close);
    QTimer guard;
    bool timedOut = false;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [&] { timedOut = true; qApp->exit(99); });
    guard.start(5000);
    const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCOMPARE(qApp->exec(), 0);
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLast);
    QVERIFY(!timedOut);
    QVERIFY(!page.isVisible());
}

// Supplies main and creates the application object whose properties the tests read and whose event
// loop closingLoginEndsEventLoop runs.
QTEST_MAIN(tst_core)
#include "tst_core.moc"
