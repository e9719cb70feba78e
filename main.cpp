#include "appsettings.h"
#include "Loginpage.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("KESTA"));

    const QString installDir = appsettings::installationFolder();
    DeploymentValues values;
    QString error;
    if (!appsettings::readDeployment(installDir, &values, &error)) {
        // Without the pass phrase and salt nothing in the installation can be
        // read: say so instead of starting with empty keys.
        QMessageBox::critical(nullptr, QStringLiteral("KESTA"), error);
        return 1;
    }
    if (!appsettings::trustDeploymentCa(values, &error)) {
        QMessageBox::critical(nullptr, QStringLiteral("KESTA"), error);
        return 1;
    }
    appsettings::publishSettings(installDir, values);
    // Every form's style sheet shows Arial at 12 pixels. As the default font
    // too it is the only font loaded at start-up; widgets that measure text
    // before their style sheet applies would otherwise load another one.
    QFont font(QStringLiteral("arial"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    QGuiApplication::setQuitOnLastWindowClosed(false);

    int result = 0;
    {
        Loginpage w(nullptr);
        w.show();
        result = a.exec();
    }
    return result;
}
