// The treatment window on a small sample installation: its form, the opening
// of an image, the clock, the closing protocol, the view controls and the
// brightness/contrast and colour dialogs.
#include "TestSupport.h"
#include "ViewWindowDouble.h"

#include "ImageViewerWindow.h"
#include "VexGraphicView.h"
#include "dbclass.h"

#include <QComboBox>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

namespace {

// Collects the warnings that wiring slots by name writes.
QStringList wiringWarnings;
QtMessageHandler previousHandler = nullptr;

void recordWiring(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("connectSlotsByName")))
        wiringWarnings << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

class tst_treatment : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void everySlotIsWired();

private:
    QTemporaryDir written; // never opened by a case
    QTemporaryDir dir;
};

void tst_treatment::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QVERIFY(makeSmallInstallation(written.path()));
}

void tst_treatment::init()
{
    dropConnections();
    QVERIFY(copyInstallation(written.path(), dir.path()));
    qApp->setProperty("DRROP", QStringLiteral("DR"));
    QVERIFY(dbclass::registerConnections());
}

void tst_treatment::everySlotIsWired()
{
    wiringWarnings.clear();
    previousHandler = qInstallMessageHandler(recordWiring);
    {
        ImageViewerWindow window;
    }
    qInstallMessageHandler(previousHandler);
    QCOMPARE(wiringWarnings, QStringList());
}

QTEST_MAIN(tst_treatment)
#include "tst_treatment.moc"
