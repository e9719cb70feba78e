// The saved actions of the opened annotation: listed by title, reloaded one
// at a time or all together, with the exam-template marks.
#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"
#include "burnfiles.h"
#include "listentries.h"

#include <QComboBox>
#include <QDebug>

namespace {

// The ids part of an action list ("ids|titles"); empty without "|".
QStringList actionIds(const QString &actionlist)
{
    const int bar = actionlist.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return {};
    return actionlist.left(bar).split(QLatin1Char(','));
}

} // namespace

void ImageViewerWindow::resetActions(QString actionlist)
{
    if (actionlist == QLatin1String("|"))
        return;
    const QStringList parts = actionlist.split(QLatin1Char('|'));
    // A list without "|" or with fewer titles than ids cannot be matched
    // entry to id: keep the list as it is.
    if (parts.size() < 2)
        return;
    const QString ids = parts.at(0);
    const QString titles = parts.at(1);
    const int mode = view->viewmode;
    if (!(mode == 1 || mode == 2 || mode == 6 || mode == 8) || ids.isEmpty())
        return;
    if (titles.split(QLatin1Char(',')).size() < ids.split(QLatin1Char(',')).size())
        return;
    fillActionList(ids, titles);
}

void ImageViewerWindow::setActionPanel(QString, QString)
{
    Ui::ImageViewerWindow *u = ui;
    const bool finished = view->viewmode == 8;
    if (finished) {
        u->examGroupBox->hide();
        u->examLabel->hide();
        u->treatmentGroupBox->show();
    }
    u->selectExam->setEnabled(true);
    u->MyResourcesGroupBox->show();
    if (view->exambase == QLatin1String("1")) {
        u->examGroupBox->hide();
        u->examLabel->show();
        u->deleteButton->setEnabled(false);
        isexambase = true;
    } else {
        if (!finished)
            u->examGroupBox->hide();
        u->examLabel->hide();
        u->deleteButton->setEnabled(true);
        isexambase = false;
    }
}

void ImageViewerWindow::fillActionList(QString ids, QString titles)
{
    const QStringList idList = ids.split(QLatin1Char(','));
    const QStringList titleList = titles.split(QLatin1Char(','));
    const int n = idList.size();
    setActionPanel(ids, titles);
    if (view->viewmode == 8)
        ui->treatmentGroupBox->hide();

    QComboBox *list = ui->MyResources;
    list->clear();
    for (int i = 0; i < n; ++i)
        list->addItem(titleList.value(i));
    for (int i = 0; i < n; ++i)
        if (idList.at(i) == view->actionid)
            list->setCurrentIndex(i);
    // The side panel's width is fixed and narrower than a title.
    listentries::showWholeEntries(list);
}

void ImageViewerWindow::loadAction(QString key)
{
    if (isonline == 1) {
        loadActionOnline(key);
        return;
    }
    giveKeyToView(key);
    view->reloadRadeduvMetaData(key);
}

bool ImageViewerWindow::giveKeyToView(const QString &key)
{
    const QStringList fields = key.split(QLatin1Char('_'));
    // The view refuses a key without plain ids and keeps the open action;
    // its ids must then stay too, since the burn files are named by them.
    bool plain = fields.size() >= 3;
    for (int i = 0; plain && i < 3; ++i)
        plain = burnfiles::isPlainDecimalId(fields.at(i));
    if (!plain)
        return false;
    view->setAnnotationid(fields.value(2));
    view->setActionid(fields.value(1));
    view->setImageid(fields.value(0));
    view->setViewmode(fields.value(3));
    view->setUOI(fields.value(4));
    return true;
}

void ImageViewerWindow::loadActionOnline(QString key)
{
    giveKeyToView(key);
    // The server's chosen-action meta data (request kind 6); its reply goes
    // on with the preferences and the burns.
    view->reloadMetaData(key);
}

void ImageViewerWindow::on_MyResources_currentIndexChanged(QString) {}

void ImageViewerWindow::on_MyResources_activated(QString)
{
    const QStringList ids = actionIds(view->actionlist);
    const int row = ui->MyResources->currentIndex();
    qDebug() << "action chosen - " << row << view->actionlist;
    // An entry whose position has no id in the view's list names no action.
    if (row < 0 || row >= ids.size() || ids.at(row).isEmpty())
        return;
    view->removeFoveaDiscGrid();
    loadAction(view->imageid + QLatin1Char('_') + ids.at(row) + QLatin1Char('_') + view->annotationid
               + QLatin1Char('_') + view->viewmodetext + QStringLiteral("_0_0"));
}

void ImageViewerWindow::on_loadAllbutton_clicked()
{
    const QStringList ids = actionIds(view->actionlist);
    qDebug() << "load all burns - " << view->actionlist;
    view->removeFoveaDiscGrid();
    // Without ids the key names no action and still asks for all burns.
    loadAction(view->imageid + QLatin1Char('_') + ids.value(ids.size() - 1) + QLatin1Char('_') + view->annotationid
               + QLatin1Char('_') + view->viewmodetext + QStringLiteral("_0_1"));
}

void ImageViewerWindow::on_resetButton_clicked()
{
    view->removeFoveaDiscGrid();
    view->setColour();
    loadAction(view->imageid + QLatin1Char('_') + view->actionid + QLatin1Char('_') + view->annotationid
               + QLatin1Char('_') + view->viewmodetext + QLatin1Char('_') + view->UOI + QStringLiteral("_0"));
}
