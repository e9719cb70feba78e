// The work module's entry points: the treatment window and the server
// dialogs, for the parts of the program that must not link them.
#include "ImageViewerWindow.h"
#include "appsettings.h"
#include "getupdates.h"
#include "synchfiles.h"
#include "workmodule.h"

namespace {

QMainWindow *newTreatmentWindow(QWidget *parent, const QString &winNum, const QString &paramlist)
{
    // Built with the given parent; its number is set and its view added before the caller receives
    // it.
    auto *window = new ImageViewerWindow(parent);
    window->setWinNum(winNum);
    window->addViewToMainStage(paramlist);
    return window;
}

void openTreatmentImage(QMainWindow *window, const QString &path, const QString &paramlist)
{
    // A window not made by newTreatmentWindow is passed over: the cast gives null and nothing
    // opens.
    if (auto *viewer = qobject_cast<ImageViewerWindow *>(window))
        viewer->openRadeduvImage(path, paramlist);
}

bool closeTreatmentWindow(QMainWindow *window, bool discardUnsaved)
{
    auto *viewer = qobject_cast<ImageViewerWindow *>(window);
    // Any other window gets its plain close and a null one counts as closed; discardUnsaved
    // matters only for the treatment window.
    if (!viewer)
        return window ? window->close() : true;
    return discardUnsaved ? viewer->closeDiscardingUnsaved() : viewer->close();
}

QDialog *newSynchFiles(QWidget *parent) { return new synchfiles(parent); }
QDialog *newGetUpdates(QWidget *parent) { return new getupdates(parent); }

// Aggregate order must follow WorkModuleApi's fields, one entry per field.
const WorkModuleApi entries = {newTreatmentWindow, openTreatmentImage, closeTreatmentWindow,
                               newSynchFiles,      newGetUpdates,      appsettings::trustDeploymentCa};

} // namespace

// C linkage keeps the name unmangled for lookup by name; the table is static, so the pointer stays
// valid.
extern "C" Q_DECL_EXPORT const WorkModuleApi *kesta_work_api()
{
    return &entries;
}
