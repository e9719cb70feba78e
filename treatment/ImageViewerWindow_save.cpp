// Save and Finish: offline through the view's save routine, online through
// the burn-file upload; the form post every server request of the window
// shares; the annotation document and snapshot uploads nothing calls.
#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "BurnUpload.h"
#include "appsettings.h"
#include "boundedinput.h"
#include "VexGraphicView.h"
#include "burnfiles.h"
#include "dbclass.h"
#include "postonce.h"
#include "windowquestions.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QImage>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QPushButton>
#include <QXmlStreamWriter>

namespace {

const char updateDataPage[] = "i_image/updateDataV2.asp";
const char appName[] = "My app name v0.1";

// Request kinds the view's reply handling tells apart.
const int kindLastThenClose = 8;
const int kindLastThenNextAction = 10;
const int kindAnnotationDocument = 7;

} // namespace

void ImageViewerWindow::on_SaveButton_clicked()
{
    view->timetaken = ui->timerDisplay->text();
    if (!isonline) {
        view->saveActionsRadeduv(QStringLiteral("1"), QStringLiteral("0"), QString());
        return;
    }
    uploadBurnFiles(QStringLiteral("1"), QStringLiteral("0"), true);
}

void ImageViewerWindow::on_FinishButton_clicked()
{
    // Whatever the answer, it would post the burns already on their way.
    if (isonline && sendingBurns()) {
        showSending(true);
        return;
    }
    QMessageBox box;
    box.setText(dbc->getdisplaylabelbyid(624));
    box.setWindowTitle(dbc->getdisplaylabelbyid(409));
    QPushButton *finish = box.addButton(dbc->getdisplaylabelbyid(625), QMessageBox::YesRole);
    QPushButton *keepOpen = box.addButton(dbc->getdisplaylabelbyid(626), QMessageBox::NoRole);
    box.addButton(dbc->getdisplaylabelbyid(83), QMessageBox::RejectRole);
    // The window may close while the question stands (a failed reply's
    // notice): the answer then saves nothing.
    if (!windowquestions::ask(box, this))
        return;
    const QAbstractButton *chosen = box.clickedButton();

    if (chosen == keepOpen) {
        saveForLater();
        return;
    }
    if (chosen != finish)
        return; // the third button, Escape or the box closed: nothing happens
    if (!isonline)
        view->saveActionsRadeduv(QStringLiteral("1"), QString(), QStringLiteral("1"));
    else
        uploadSavedLasers(QStringLiteral("1"), QString(), QStringLiteral("1"));
}

void ImageViewerWindow::saveForLater()
{
    // Into the installation or through the server, as the window was opened.
    if (!isonline)
        view->saveActionsRadeduv(QStringLiteral("1"), QString(), QString());
    else
        uploadSavedLasers(QStringLiteral("1"), QString(), QString());
}

// The finishing flag has no field in the online form: the server learns
// nothing of it (only the offline routine acts on it).
void ImageViewerWindow::uploadSavedLasers(QString closeflag, QString endexam, QString)
{
    uploadBurnFiles(closeflag, endexam, false);
}

void ImageViewerWindow::uploadBurnFiles(const QString &closeflag, const QString &endexam, bool lockPanel)
{
    // A post whose answer has not come has left its file in the folder:
    // sending the folder again would store its burns twice. The window
    // goes on saying that it is saving; its answer closes the window (or
    // loads the next action), and later burns go with the next Save.
    if (sendingBurns()) {
        showSending(true);
        return;
    }
    if (!requireNetworkManager())
        return;
    // Shots that never reached a burn file, or files that vanished, are
    // told before anything is sent.
    if (view->reportUnrecordedWork())
        return;
    // Online the ids come from the server: they become folder names only
    // when they are plain numbers and the folder stays inside the working
    // folder.
    const QString burnFolder = view->burnFolder();
    if (BurnUpload::postingFolder(userFilePath, view->userid, view->annotationid).isEmpty() || burnFolder.isEmpty()) {
        windowquestions::tell(this, QMessageBox::Warning, says(QStringLiteral("Save"), QStringLiteral("保存")),
                              says(QStringLiteral("Your work cannot be sent: this image does not name a valid folder "
                                                  "in your working folder. Nothing has been sent. Please inform your "
                                                  "system administrator."),
                                   QStringLiteral("无法发送您的工作：此图像未指向工作文件夹中的有效文件夹。"
                                                  "未发送任何内容。请通知系统管理员。")));
        return;
    }

    view->removeSelectedPreloaded();
    view->removeSelectedFreeDrawPreloaded();

    // The upload lives with the network manager, not the window: replies
    // that arrive after the window has closed still move their files.
    auto *upload = new BurnUpload(networkmanager, maproot, userFilePath, networkmanager);
    connect(upload, &BurnUpload::finished, upload, &QObject::deleteLater);
    upload->setRequestMarker(view->requestMarker());
    // A file the server took leaves the folder on purpose: it has not vanished.
    connect(upload, &BurnUpload::filed, this, [this](const QString &path) { view->recordedburnfiles.remove(path); });
    // This opening's files only; the opening stays taken until the last
    // reply, also when the window closes first.
    upload->setFolder(burnFolder);
    upload->holdWhileSending(view->opening);
    const int kind = closeflag == QLatin1String("1") ? kindLastThenClose : kindLastThenNextAction;
    const int count = upload->prepare(
        view->userid, BurnUpload::fromView(*view, ui->markascompleted->isChecked(), endexam, ui->commentsBox->toPlainText()),
        kind);

    const QStringList unreadable = upload->unreadable() + upload->refused();
    if (!unreadable.isEmpty()) {
        // Told before anything is sent, so the replies cannot close the
        // window under the message.
        windowquestions::tell(this, QMessageBox::Warning, says(QStringLiteral("Save"), QStringLiteral("保存")),
                              says(QStringLiteral("%1 set(s) of burns could not be read, or are damaged, and were not "
                                                  "sent: %2. They are kept in your working folder; please inform your "
                                                  "system administrator."),
                                   QStringLiteral("有 %1 组光斑无法读取或已损坏，未发送：%2。这些文件保留在您的工作"
                                                  "文件夹中；请通知系统管理员。"))
                                  .arg(unreadable.size())
                                  .arg(unreadable.join(QStringLiteral(", "))));
    }

    if (count == 0) {
        upload->send(); // finishes at once and goes
        // No reply will come. Save ends here, as offline, instead of waiting
        // with a locked panel; Finish with nothing to send leaves the window
        // as it was, so the trainee can go on treating.
        if (lockPanel && unreadable.isEmpty() && closeflag == QLatin1String("1")) {
            LoadProblem(dbc->getdisplaylabelbyid(634) + view->storedBurnsPendingNote());
            emit reloadUserPage();
        }
        return;
    }

    if (lockPanel) {
        ui->LaserButton->setChecked(false);
        if (DRROP == QLatin1String("ROP")) {
            ui->scrollButton->hide();
            ui->PenButton->hide();
        } else {
            ui->PenButton->show();
            ui->scrollButton->show();
            ui->PenButton->setChecked(true);
        }
        view->setInteractionMode(1);
        view->laserstate = 0;
        view->aimingbeamcount = 0;
        disableInterface();
    }
    trackUnderWay(upload);
    upload->send();
}

void ImageViewerWindow::uploadAnnotations()
{
    QString document;
    QXmlStreamWriter xml(&document);
    xml.writeStartElement(QStringLiteral("Laserproperties"));
    static const char *const laserSlots[][2] = {
        {"currlaserMode", "0"}, {"currPattern", "1"},    {"currLens", "2"},       {"currSpacing", "3"},
        {"laserPower", "4"},    {"currRadius", "5"},     {"currZoom", "6"},       {"repetitionrate", "8"},
        {"imagedegree", "9"},   {"opticdisc", "10"},     {"clickpointx", "11"},   {"numspots", "12"},
        {"laserDiameter", "13"}, {"clickpointy", "14"},  {"spotMag", "15"},       {"exposure", "16"}};
    const QList<QGraphicsItem *> items = view->scene->items();
    for (const QGraphicsItem *item : items) {
        const QString tag = VexGraphicView::tagOf(item);
        if (tag == QLatin1String("fovea") || tag == QLatin1String("disc")) {
            xml.writeStartElement(tag);
            xml.writeTextElement(QStringLiteral("xpos"), QString::number(item->pos().x()));
            xml.writeTextElement(QStringLiteral("ypos"), QString::number(item->pos().y()));
            xml.writeEndElement();
        } else if (tag == QLatin1String("1") || tag == QLatin1String("Preview")) {
            xml.writeStartElement(QStringLiteral("laser"));
            for (const auto &slot : laserSlots)
                xml.writeTextElement(QLatin1String(slot[0]), item->data(QByteArray(slot[1]).toInt()).toString());
            xml.writeEndElement();
        } else if (tag == QLatin1String("FreeDrawItem") || tag == QLatin1String("FreeDrawItemPreloaded")) {
            xml.writeStartElement(QStringLiteral("FreeDrawItem"));
            xml.writeTextElement(QStringLiteral("posx"), QString::number(item->pos().x()));
            xml.writeTextElement(QStringLiteral("posy"), QString::number(item->pos().y()));
            const auto *pathItem = qgraphicsitem_cast<const QGraphicsPathItem *>(item);
            const QPainterPath path = pathItem ? pathItem->path() : item->shape();
            xml.writeStartElement(QStringLiteral("stream"));
            for (int i = 0; i < path.elementCount(); ++i) {
                const QPainterPath::Element e = path.elementAt(i);
                xml.writeTextElement(QStringLiteral("type"), QString::number(int(e.type)));
                xml.writeTextElement(QStringLiteral("x"), QString::number(e.x));
                xml.writeTextElement(QStringLiteral("y"), QString::number(e.y));
            }
            xml.writeEndElement();
            xml.writeEndElement();
        }
    }
    xml.writeEndElement();

    auto checked = [](bool on) { return QString::number(on ? 1 : 0); };
    const QString body = BurnUpload::formBody({
        {QStringLiteral("annotationid"), view->annotationid},
        {QStringLiteral("annotationuserid"), view->actionowner},
        {QStringLiteral("laser"), QString::number(ui->SelectLaser->currentData().toInt())},
        {QStringLiteral("timetaken"), ui->timerDisplay->text()},
        {QStringLiteral("lens"), QString::number(ui->SelectLens1->currentIndex())},
        {QStringLiteral("spotpattern"), QString::number(ui->SelectSpotPattern1->currentIndex())},
        {QStringLiteral("spacing"), QString::number(ui->SelectSpacing->currentIndex())},
        {QStringLiteral("green"), checked(ui->greenButton->isChecked())},
        {QStringLiteral("redfree"), checked(ui->redFreeButton->isChecked())},
        {QStringLiteral("coloured"), checked(ui->colourButton->isChecked())},
        {QStringLiteral("imagerotation"), QString::number(view->mirrored)},
        {QStringLiteral("comments"), BurnUpload::escapeComments(ui->commentsBox->toPlainText())},
        {QStringLiteral("numburns"), QString::number(ui->SelectNumBurns->value())},
        {QStringLiteral("numclicks"), ui->SpotCounter->text()},
        {QStringLiteral("power"), QString::number(ui->SelectPower->value())},
        {QStringLiteral("exposure"), QString::number(ui->SelectSpotDuration->value())},
        {QStringLiteral("spotdiameter"), ui->SelectSpotSize->currentText()},
        {QStringLiteral("blurradius"), QString::number(view->blurradius)},
        {QStringLiteral("radius"), QString::number(ui->SelectRadius->value())},
        {QStringLiteral("repetitionrate"), QString::number(ui->Selectrepetitionrate->value())},
        {QStringLiteral("annotations"), document},
    });
    postForm(QLatin1String(updateDataPage), body, kindAnnotationDocument);
}

void ImageViewerWindow::uploadSnapshot(QString, QString name)
{
    // The name becomes a file in the working folder: a plain file name only.
    if (name.isEmpty() || QFileInfo(name).fileName() != name || name == QLatin1String(".")
        || name == QLatin1String("..") || name.contains(QLatin1Char('\\'))) {
        qDebug() << "snapshot not taken: not a plain file name";
        return;
    }
    const QString folder = view->userFilePath;
    const QString temp = folder + QLatin1String("Tempimage.jpg");
    if (!ui->MainStage->grab().save(temp)) {
        qDebug() << "snapshot not taken: the working folder cannot be written";
        return;
    }
    const QImage whole(temp);
    const QImage part = whole.copy(0, 0, ui->MainStage->width() - 50, ui->MainStage->height() - 50);
    if (!part.save(folder + name, "JPEG"))
        qDebug() << "snapshot not saved";
    qDebug() << ui->MainStage->width();

    // Prepared as the server expects it; the picture is not sent.
    QNetworkRequest request(QUrl(maproot + QLatin1String("KestaUserFiles/") + name));
    const QByteArray crlf("\r\n");
    QByteArray body;
    body += "Content-Disposition: form-data; name=\"photo\"; filename=\"-\"" + crlf;
    body += "Content-Type: image/jpg" + crlf + crlf;
    body += "Content-Transfer-Encoding: binary" + crlf + crlf;
    body += "--Asrf456BGe4h" + crlf;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("User-Agent", appName);
    request.setRawHeader("X-Custom-User-Agent", appName);
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
}

bool ImageViewerWindow::requireNetworkManager()
{
    if (networkmanager)
        return true;
    windowquestions::tell(this, QMessageBox::Warning, QStringLiteral("KESTA"),
                          says(QStringLiteral("This window has no connection to the server, so nothing was sent. "
                                              "Your work in this window is unchanged."),
                               QStringLiteral("此窗口未连接到服务器，因此未发送任何内容。您在此窗口中的工作保持不变。")));
    return false;
}

QString ImageViewerWindow::says(const QString &english, const QString &chinese) const
{
    return appsettings::bilingual(dbc ? dbc->displayLanguage() : QString(), english, chinese);
}

bool ImageViewerWindow::postForm(const QString &page, const QString &body, int requesttype)
{
    if (!requireNetworkManager())
        return false;
    const QByteArray data = body.toUtf8();
    // The reply is handled by the view, which listens to the manager.
    QNetworkRequest request = BurnUpload::formRequest(maproot + page, data, requesttype);
    view->markRequest(request);
    boundedinput::boundWait(postonce::post(networkmanager, request, data));
    return true;
}
