#ifndef WORKMODULE_H
#define WORKMODULE_H

#include <QString>

class QDialog;
class QMainWindow;
class QWidget;
struct DeploymentValues;

// The treatment window and the exchange with the server (with the network
// libraries they need) live in a module that the program loads the first time
// one of them is wanted, so that start-up maps none of it. Programs that link
// that code in (the tests, the harnesses) use it directly.
struct WorkModuleApi
{
    // A treatment window numbered winNum, set up for paramlist; not shown.
    QMainWindow *(*newTreatmentWindow)(QWidget *parent, const QString &winNum, const QString &paramlist);
    void (*openTreatmentImage)(QMainWindow *window, const QString &path, const QString &paramlist);
    // Closes the window; false when it stays (burns the trainee kept).
    bool (*closeTreatmentWindow)(QMainWindow *window, bool discardUnsaved);
    QDialog *(*newSynchFiles)(QWidget *parent);
    QDialog *(*newGetUpdates)(QWidget *parent);
    bool (*trustDeploymentCa)(const DeploymentValues &values, QString *error);
};

namespace workmodule {

// File name of the module, beside the executable.
QString moduleFile();

// The entry points, loading the module on first use; null with *error set
// when it cannot be loaded.
const WorkModuleApi *api(QString *error = nullptr);

// What the trainee is told when the module cannot be loaded.
QString failureText(const QString &error);

// api(), or null after telling the trainee why (a message box over parent).
const WorkModuleApi *apiOrWarn(QWidget *parent);

} // namespace workmodule

#endif
