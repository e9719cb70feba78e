// The program as it ships: linked without the treatment and server code,
// which it loads from the work module beside it on first use. Start-up maps
// no network library; the module's treatment window opens an image with the
// program's settings and database connections.
#include "Launch.h"
#include "TestSupport.h"
#include "dbclass.h"
#include "treatmentmw.h"
#include "workmodule.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

namespace {

bool networkMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt5Network");
}

} // namespace

class tst_module : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void treatmentWindowComesFromTheModule();

private:
    QTemporaryDir dir;
};

void tst_module::initTestCase()
{
    QVERIFY2(!networkMapped(), "start-up maps the network library");
    QVERIFY(QFile::exists(workmodule::moduleFile()));
    QVERIFY(makeSmallInstallation(dir.path()));
    QVERIFY(dbclass::registerConnections());
    qApp->setProperty("DRROP", QLatin1String("DR"));
}

void tst_module::cleanupTestCase()
{
    dropConnections();
}

void tst_module::treatmentWindowComesFromTheModule()
{
    QVERIFY(execSql("main", "delete from opentabs"));
    QVERIFY(execSql("main", "insert into opentabs values (2,'DR')"));
    treatmentmw window(nullptr);
    Launch *page = window.page();
    QVERIFY(!networkMapped()); // the plan page needs none of it
    page->findChild<QPushButton *>(QStringLiteral("im3thumbnail"))->click();
    QPointer<QMainWindow> viewer = page->openTreatmentWindow();
    QVERIFY(viewer && viewer->isVisible());
    QVERIFY(networkMapped());
    QCOMPARE(viewer->metaObject()->className(), "ImageViewerWindow");
    // The picture decrypted with the key the program published: the module
    // shares the program's settings instead of holding empty ones.
    auto *view = viewer->findChild<QGraphicsView *>();
    QVERIFY(view && view->scene());
    bool shown = false;
    for (QGraphicsItem *item : view->scene()->items())
        if (auto *picture = dynamic_cast<QGraphicsPixmapItem *>(item))
            shown = shown || picture->pixmap().width() > 100;
    QVERIFY(shown);

    const WorkModuleApi *work = workmodule::api();
    QVERIFY(work);
    QScopedPointer<QDialog> updates(work->newGetUpdates(nullptr));
    QCOMPARE(updates->metaObject()->className(), "getupdates");

    QVERIFY(page->closetreatmentwindow());
    QTRY_VERIFY(!viewer);
}

QTEST_MAIN(tst_module)
#include "tst_module.moc"
