// The online road against the loopback stand-in over TLS: the stand-in's
// own pages, recording and failure injection, and the trust rules.
#include "TestSupport.h"

#include "StandinCertificates.h"
#include "StandinImagePages.h"
#include "StandinModel.h"
#include "StandinServer.h"
#include "appsettings.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace testsupport;

namespace {

// Runs the event loop until the reply has finished (or the time is up).
bool waitFinished(QNetworkReply *reply, int timeoutMs = 15000)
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

} // namespace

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
    void untrustedCertificateFails_data();
    void untrustedCertificateFails();
    void formBodyIsSplitAsSent();
    void deploymentNamesServerAndCa();

private:
    std::unique_ptr<standin::Server> startServer(const standin::CertificateSet &certs);
    QNetworkReply *get(const QString &pathAndQuery);

    QTemporaryDir dir;
    QString base;     // sample installation, written once
    QString install;  // a fresh copy per case
    standin::CertificateSet trusted, untrusted, wrongHost;
    std::unique_ptr<standin::Server> server;
    std::unique_ptr<standin::Model> model;
    std::unique_ptr<standin::ImagePages> pages;
    std::unique_ptr<QNetworkAccessManager> nam;
    // A treated image of the sample installation with two saved actions.
    QString imageId, actionId, annotationId;
};

void OnlineTest::initTestCase()
{
    QVERIFY(dir.isValid());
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
    nam = std::make_unique<QNetworkAccessManager>();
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

void OnlineTest::heldReplyIsReleasedLater()
{
    server->fail(QStringLiteral("i_image/streamImageByImageVEXV2.asp"), standin::Failure::hold());
    std::unique_ptr<QNetworkReply> reply(get(QStringLiteral("i_image/streamImageByImageVEXV2.asp?imageid=") + imageId
                                             + QStringLiteral("&UOI=0")));
    QVERIFY(server->waitForRequestCount(1));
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

QTEST_MAIN(OnlineTest)
#include "tst_online.moc"
