#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "BurnUpload.h"
#include "VexGraphicView.h"
#include "appsettings.h"
#include "burnfiles.h"
#include "dbclass.h"
#include "windowquestions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QGraphicsItem>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include <QVariantHash>

namespace {

QSqlDatabase openNamed(const char *name)
{
    QSqlDatabase db = QSqlDatabase::database(QLatin1String(name));
    if (!db.isOpen() && !db.open())
        qDebug() << "treatment window: cannot open connection" << name;
    return db;
}

// Nothing calls this; it stays empty.
[[maybe_unused]] void unusedWindowHelper() {}

} // namespace

ImageViewerWindow::ImageViewerWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::ImageViewerWindow)
{
    ui->setupUi(this);
    myWinNum = QString();
    statuslabel = new QLabel(this);
    previousmode = 3;
    dbc = new dbclass(this);
    statusBar()->addWidget(statuslabel, 1);
    statuslabel->setText(QStringLiteral("  KESTA Laser Simulation Tool"));
    setWindowTitle(appsettings::text("versionnumber"));
    view = new VexGraphicView(this);
    view->installEventFilter(this);
    maproot = appsettings::text("maproot");

    connect(view, &VexGraphicView::notifyClicked, this, &ImageViewerWindow::updateClickcounter);
    connect(view, &VexGraphicView::updateElementByName, this, &ImageViewerWindow::setObjectTextValueByName);
    connect(view, &VexGraphicView::updateActions, this, &ImageViewerWindow::resetActions);
    connect(view, &VexGraphicView::SetDefaultPreference, this, &ImageViewerWindow::loadPreferences);
    connect(view, &VexGraphicView::displayLanguageSet, this, &ImageViewerWindow::takeDisplayLanguage);
    connect(view, &VexGraphicView::setInterface, this, &ImageViewerWindow::LaunchViewer);
    connect(view, &VexGraphicView::notifysessionLost, this, &ImageViewerWindow::ManagesessionLost);
    connect(view, &VexGraphicView::notifyLoadProblem, this, &ImageViewerWindow::LoadProblem);
    connect(view, &VexGraphicView::burnsUnderWay, this, &ImageViewerWindow::trackUnderWay);
    // An upload takes its answer before the view tells anything of it, so
    // that what the window says behind that notice is already so.
    connect(view, &VexGraphicView::replyCame, this, [this](QNetworkReply *reply) {
        const QList<QPointer<BurnUpload>> uploads = uploadsUnderWay;
        for (const QPointer<BurnUpload> &upload : uploads)
            if (upload)
                upload->take(reply);
    });
    connect(view, &VexGraphicView::notifyLaser, this, &ImageViewerWindow::setLaserInterface);
    connect(view, &VexGraphicView::addBurn, this, &ImageViewerWindow::addBurnCount);
    connect(view, &VexGraphicView::notifyStoredClicks, this, &ImageViewerWindow::addStoredClicks);
    connect(view, &VexGraphicView::reloadUserPage, this, &ImageViewerWindow::reloadUserPageViewer);
    connect(view, &VexGraphicView::reloadRadeduvUserPage, this, &ImageViewerWindow::reloadRadeduvUserPageViewer);
    connect(this, &ImageViewerWindow::setNewBurnFile, view, &VexGraphicView::setNewBurnFile);
    connect(this, &ImageViewerWindow::setnewplantype, view, &VexGraphicView::setplantype);
    connect(view, &VexGraphicView::turnlaseron, this, &ImageViewerWindow::turnlaseron);
    connect(this, &ImageViewerWindow::reapplyROPLens, view, &VexGraphicView::reapplyROPLens);

    emit setnewplantype(plantype);
    isonline = appsettings::value("isonline").toBool() ? 1 : 0;

    for (QWidget *w : std::initializer_list<QWidget *>{
             ui->examGroupBox, ui->laserPreviewButton, ui->calibrationgroupBox, ui->calibrateExposureGroupBox,
             ui->saveConfigurations, ui->deleteButton, ui->previewcalibrationgroupbox, ui->resetButton,
             ui->CommentsGroupBox, ui->micropulse, ui->micropulse2, ui->calibratebox})
        w->hide();
    if (appsettings::text("cancalibrate") == QLatin1String("1"))
        ui->calibratebox->show();
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui->SelectRadiusGroupBox, ui->repetitionrateGroupBox, ui->treatmentGroupBox, ui->MyResourcesGroupBox,
             ui->applytimegroupbox, ui->machinebaselinelabel, ui->machinebaselinebutton, ui->halvepowerbutton})
        w->hide();

    clocktimer = new QTimer(this);
    clocktimer->setInterval(1000);
    connect(clocktimer, &QTimer::timeout, this, &ImageViewerWindow::showTime);
    clocktimer->start();
    clockstart.start();

    isexambase = false;
    calibrationmode = false;
    userFilePath = appsettings::text("userFilePath");

    maindb = openNamed("main");
    demodb = openNamed("democonnection");
    displaydb = openNamed("displayconnection");
    referencedb = openNamed("mainreferenceconnection");

    DRROP = appsettings::text("DRROP");
    displaylanguage = appsettings::text("displaylanguage");

    ui->micropulse->setEnabled(false);
    fillSpotSizes();
    // The window can be shown long before the opened image's texts and set-up
    // arrive (a slow server): until then it shows nothing rather than the
    // form's design-time texts and values.
    for (QLabel *label : {ui->displaynamelabel, ui->imagetitlelabel, ui->Infotext, ui->modelabel, ui->spotdurationlabel})
        label->clear();
    ui->zoomSliderGroupbox->setTitle(QString());
    ui->SelectPower->clear();
    ui->SelectSpotDuration->clear();

    const QString os = appsettings::text("OS");
    if (os == QLatin1String("mac")) {
        qApp->setStyleSheet(QStringLiteral("QCheckBox {font-size:12pt} QLabel {font-size:10pt} QRadioButton "
                                           "{font-size:12pt} QComboBox {font-size:12pt} QPushButton {font-size:12pt} "
                                           "QLineEdit {font-size:10pt}"));
        ui->modelabel->setStyleSheet(QStringLiteral("font-size:18pt;"));
        ui->timerDisplay->setStyleSheet(QStringLiteral("font-size:16pt;font-weight:bold"));
    }
    if (os == QLatin1String("windows")) {
        ui->gridLayout_11->setContentsMargins(12, 22, 12, 12);
        ui->PowerGroupBox->setStyleSheet(QStringLiteral("font-size:8pt;"));
        ui->SelectPower->setStyleSheet(
            QStringLiteral("padding-top:3px;max-height:20px;min-height:20px;height:20px;font-size:13pt;"));
        ui->SelectSpotSize->setStyleSheet(QStringLiteral("min-width:60px;max-width:60px;"));
        ui->halvepowerbutton->setStyleSheet(QStringLiteral(
            "min-width:72px;max-width:72px;padding:0px;padding-left:7px;padding-bottom:3px;font-size:6pt;margin-top:7px;"));
    }
}

ImageViewerWindow::~ImageViewerWindow()
{
    // The clock must not tick into a half-destroyed window.
    clocktimer->stop();
    delete ui;
}

void ImageViewerWindow::fillSpotSizes()
{
    ui->SelectSpotSize->clear();
    if (DRROP == QLatin1String("DR")) {
        for (int size : {50, 100, 150, 160, 200, 250, 300, 350, 400, 450, 500})
            ui->SelectSpotSize->addItem(QString::number(size), size);
    } else if (DRROP == QLatin1String("ROP")) {
        ui->micropulse->hide();
        ui->micropulse2->hide();
        ui->SelectSpotSize->addItem(dbc->getdisplaylabelbyid(694), appsettings::value("ropsmallspotsize").toInt());
        ui->SelectSpotSize->addItem(dbc->getdisplaylabelbyid(695), appsettings::value("roplargespotsize").toInt());
        ui->SelectSpotSize->setCurrentIndex(0);
    }
}

void ImageViewerWindow::setWinNum(QString key)
{
    myWinNum = key;
}

void ImageViewerWindow::addViewToMainStage(QString)
{
    ui->mainStageLayout->addWidget(view, 1);
}

void ImageViewerWindow::setNetworkManager(QNetworkAccessManager *manager)
{
    networkmanager = manager;
    view->setNetworkManager(manager);
}

void ImageViewerWindow::openRadeduvImage(QString imagePath, QString paramlist)
{
    // A window saves the way it was opened: this one into the installation.
    isonline = 0;
    view->isonline = 0;
    view->removeSelectedFreeDraw();
    view->removeSelectedFreeDrawPreloaded();
    const QStringList fields = paramlist.split(QLatin1Char('_'));
    // value(): a short paramlist gives empty fields here; the loader refuses it
    // and the window closes with its message.
    view->setAnnotationid(fields.value(2));
    view->setActionid(fields.value(1));
    view->setImageid(fields.value(0));
    view->setViewmode(fields.value(3));
    opening = true;
    view->loadRadeduvMetaData(paramlist, imagePath);
    opening = false;
}

void ImageViewerWindow::setVisible(bool visible)
{
    // Half loaded (no stored burns, no set-up) is never shown.
    if (visible && openingFailed)
        return;
    QMainWindow::setVisible(visible);
    if (visible && fitWhenShown) {
        fitWhenShown = false;
        fitToWindowSoon();
    }
}

void ImageViewerWindow::fitToWindowSoon()
{
    // Hidden, the view has no size of its own yet: a fit now would follow
    // from whatever the opening asked meanwhile, not from the window.
    if (!isVisible()) {
        fitWhenShown = true;
        return;
    }
    ui->fitToWindowButton->animateClick(100);
}

void ImageViewerWindow::openOnlineImage(QString paramlist)
{
    // Opened from the server: saved through it.
    isonline = 1;
    view->isonline = 1;
    view->removeSelectedFreeDraw();
    view->removeSelectedFreeDrawPreloaded();
    const QStringList fields = paramlist.split(QLatin1Char('_'));
    view->setAnnotationid(fields.value(2));
    view->setActionid(fields.value(1));
    view->setImageid(fields.value(0));
    view->setViewmode(fields.value(3));
    view->setUOI(fields.value(4));
    // Shown while the server has still to send the image's set-up: no spot
    // size shows as chosen until it does (the first of the list is none of
    // the image's). Quietly, so the view keeps its own until then. The ROP
    // list is chosen by position, not by its texts, and keeps its first.
    if (DRROP == QLatin1String("DR")) {
        const QSignalBlocker quiet(ui->SelectSpotSize);
        ui->SelectSpotSize->setCurrentIndex(-1);
    }
    // The replies arrive later, each sending the next request; the view
    // refuses a paramlist whose ids are not plain numbers.
    view->requestMetaData(paramlist);
}

QString ImageViewerWindow::clockText(qint64 s)
{
    return QStringLiteral("%1 : %2 : %3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

void ImageViewerWindow::showTime()
{
    const QString text = clockText(clockstart.elapsed() / 1000);
    ui->timerDisplay->setText(text);
    view->timetaken = text;
}

void ImageViewerWindow::ManagesessionLost(QString)
{
    QMessageBox box;
    box.setText(QStringLiteral("Your session has timed out.<br>You will need to re-login."));
    const bool stands = windowquestions::ask(box, this);
    // The session is gone however the box ended (closed with the window
    // too): the shell logs in again.
    emit reloadUserPage();
    if (!stands)
        return;
    // Nothing can be sent without a session: asking to save would only fail.
    closeAgreed = true;
    announceClosed(myWinNum);
    close();
}

void ImageViewerWindow::LoadProblem(QString message)
{
    // This notice closes the window once it is answered: a close that
    // waited for the burns' answer is carried out by it.
    closeWhenSent = false;
    QMessageBox box;
    box.setText(message);
    if (!windowquestions::ask(box, this))
        return; // closed meanwhile
    // The notice of a finished save, or of a failure the user has just been
    // told about: the window closes without a further question.
    closeAgreed = true;
    if (opening) {
        // The opener shows the window and listens for its closing only once
        // the opening has returned: the window stays hidden and closes from
        // the event loop, where the opener hears it and lets it go.
        openingFailed = true;
        QTimer::singleShot(0, this, [this] {
            announceClosed(myWinNum);
            close();
        });
        return;
    }
    announceClosed(myWinNum);
    close();
}

void ImageViewerWindow::setActionButton(QString, bool) {}

void ImageViewerWindow::reloadUserPageViewer()
{
    emit reloadUserPage();
}

void ImageViewerWindow::reloadRadeduvUserPageViewer()
{
    emit reloadRadeduvUserPage();
}

void ImageViewerWindow::setplantype(QString type)
{
    plantype = type;
}

void ImageViewerWindow::notifyWindowClosed(QString key)
{
    if (!mayClose())
        return;
    announceClosed(key);
    close();
}

void ImageViewerWindow::announceClosed(const QString &key)
{
    // The opener keeps one entry per window key: the same key told twice
    // could make it forget a window opened under that key meanwhile.
    if (announcedKeys.contains(key))
        return;
    announcedKeys.insert(key);
    emit notifyClosed(key);
}

void ImageViewerWindow::closeEvent(QCloseEvent *event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    // Closed, the window reports nothing more: a post it left on its way
    // (closed and kept) ends without it, its file kept for the next opening.
    if (networkmanager)
        view->setNetworkManager(nullptr);
    // A question or notice still standing is about a window that is gone.
    windowquestions::windowClosed(this);
    announceClosed(myWinNum);
    QMainWindow::closeEvent(event);
}

bool ImageViewerWindow::closeDiscardingUnsaved()
{
    view->discardUnsavedWork();
    closeAgreed = true;
    return close();
}

bool ImageViewerWindow::mayClose()
{
    if (closeAgreed)
        return true;
    // Burns on their way are neither unsaved nor saved yet: offering to
    // save them would post them a second time.
    if (sendingBurns()) {
        const CloseAnswer answer = askWhileSending(true);
        // Waiting: the answer, or its failure's notice, closes the window.
        if (answer == CloseAnswer::WaitForAnswer)
            return closeAgreed;
        return agreeTo(answer);
    }
    return agreeTo(askUnsaved());
}

ImageViewerWindow::CloseAnswer ImageViewerWindow::askToClose()
{
    if (closeAgreed)
        return CloseAnswer::Nothing;
    // The answer to wait closes the window only once the opener carries it
    // out: the other windows' answers may still keep everything.
    return sendingBurns() ? askWhileSending(false) : askUnsaved();
}

bool ImageViewerWindow::closeAsAnswered(CloseAnswer answer)
{
    return agreeTo(answer) && close();
}

bool ImageViewerWindow::agreeTo(CloseAnswer answer)
{
    // Asked ahead of the close, other windows' questions may have let the
    // state move on meanwhile (the answer of a post came): each answer
    // holds only for what it was asked about.
    switch (answer) {
    case CloseAnswer::Keep:
        return false;
    case CloseAnswer::Discard:
        if (!sendingBurns()) {
            // Gone as the trainee chose, so the next opening does not offer
            // them as burns left behind by a crash.
            view->discardUnsavedWork();
            closeAgreed = true;
        }
        return true;
    case CloseAnswer::Save:
        return sendingBurns() || saveBeforeClosing();
    case CloseAnswer::WaitForAnswer:
        if (!sendingBurns())
            return true;
        closeWhenSent = true;
        return false;
    case CloseAnswer::CloseKeepingSent:
        if (sendingBurns()) {
            closeWhenSent = false;
            // The posts go on without the window: an answer that still comes
            // moves its file to historic; otherwise the next opening compares
            // the files with the server's burns and stores only what it lacks.
            closeAgreed = true;
        }
        return true;
    case CloseAnswer::Nothing:
        break;
    }
    return true;
}

ImageViewerWindow::CloseAnswer ImageViewerWindow::askUnsaved()
{
    const VexGraphicView::UnsavedWork work = view->unsavedWork();
    if (!work.any())
        return CloseAnswer::Nothing;

    // The question must stand beside the treatment it is about, also when
    // a work window or the log-in window asks while this one is minimised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();

    // Without a parent, as the window's other boxes: the page's style sheet
    // would otherwise give the buttons its narrow message-box width.
    const QString title = says(QStringLiteral("Unsaved burns"), QStringLiteral("未保存的光斑"));
    const QString what = view->countedWork(work.burns, work.drawings);
    const bool single = work.burns + work.drawings == 1;
    const QString text =
        says(QStringLiteral("This treatment has %1 that %2 not saved. Save %3 before closing?")
                 .arg(what, single ? QStringLiteral("is") : QStringLiteral("are"),
                      single ? QStringLiteral("it") : QStringLiteral("them")),
             QStringLiteral("本次治疗有 %1尚未保存。关闭前要保存吗？").arg(what));
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton);
    QPushButton *save = box.addButton(says(QStringLiteral("Save"), QStringLiteral("保存")), QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(says(QStringLiteral("Close without saving"), QStringLiteral("不保存并关闭")),
                                         QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(says(QStringLiteral("Cancel"), QStringLiteral("取消")), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    burnfiles::fitButtonsToText(box);
    // Closed meanwhile (a failed reply's notice): nothing is left to stop.
    if (!windowquestions::ask(box, this))
        return CloseAnswer::Nothing;
    const QAbstractButton *chosen = box.clickedButton();
    if (chosen == discard)
        return CloseAnswer::Discard;
    return chosen == save ? CloseAnswer::Save : CloseAnswer::Keep;
}

bool ImageViewerWindow::saveBeforeClosing()
{
    if (!isonline) {
        // Finish's "continue later": the rows are written and the files go;
        // the save's notice then closes the window (LoadProblem). A failed
        // save has told the user and leaves the window and its burns.
        saveForLater();
        return closeAgreed;
    }

    // Online the same save is a post whose reply closes the window; the
    // panel is locked meanwhile, so that no shot is made that the posted
    // files would not carry. What asked to close stops here, unless nothing
    // had to be sent (saved and closed at once).
    uploadBurnFiles(QStringLiteral("1"), QString(), true);
    return closeAgreed;
}

bool ImageViewerWindow::sendingBurns() const
{
    for (const QPointer<BurnUpload> &upload : uploadsUnderWay)
        if (upload && !upload->finishedAll())
            return true;
    return false;
}

void ImageViewerWindow::trackUnderWay(BurnUpload *upload)
{
    uploadsUnderWay << upload;
    for (const QString &path : upload->postingFiles()) {
        const burnfiles::Content content = burnfiles::readBurnFile(path);
        burnsUnderWay += burnfiles::burnsCounted(content);
        drawingsUnderWay += burnfiles::drawingsIn(content);
    }
    connect(upload, &BurnUpload::finished, this, [this](bool failed) {
        sendFailed = sendFailed || failed;
        if (!sendingBurns())
            sendingEnded();
    });
    showSending(true);
}

void ImageViewerWindow::sendingEnded()
{
    uploadsUnderWay.clear();
    burnsUnderWay = drawingsUnderWay = 0;
    showSending(false);
    const bool failed = sendFailed;
    sendFailed = false;
    if (!closeWhenSent)
        return;
    if (failed) {
        // Its notice tells it and closes the window; the burns are kept.
        closeWhenSent = false;
        return;
    }
    // Once the answer has been handled: a Save's own notice, shown while
    // handling it, takes the close over (LoadProblem).
    QTimer::singleShot(0, this, [this] {
        if (!closeWhenSent)
            return;
        closeWhenSent = false;
        close();
    });
}

void ImageViewerWindow::showSending(bool sending)
{
    const QString text = says(QStringLiteral("  Saving: your burns are being sent to the server. Waiting for its "
                                             "answer..."),
                              QStringLiteral("  正在保存：光斑正在发送到服务器，等待服务器应答……"));
    if (sending) {
        if (statuslabel->text() != text)
            statusBeforeSending = statuslabel->text();
        statuslabel->setText(text);
    } else if (statuslabel->text() == text) {
        statuslabel->setText(statusBeforeSending);
    }
}

ImageViewerWindow::CloseAnswer ImageViewerWindow::askWhileSending(bool closeOnAnswer)
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();

    QString what = view->countedWork(burnsUnderWay, drawingsUnderWay);
    if (what.isEmpty())
        what = says(QStringLiteral("The burns"), QStringLiteral("光斑"));
    const bool single = burnsUnderWay + drawingsUnderWay == 1;
    QMessageBox box(QMessageBox::Question, says(QStringLiteral("Burns being sent"), QStringLiteral("光斑正在发送")),
                    says(QStringLiteral("%1 of this treatment %2 being sent to the server, which has not answered "
                                        "yet. Wait for its answer, or close now and keep %3 on this computer? When "
                                        "you next open this image, those the server did not store are offered "
                                        "again.")
                             .arg(what, single ? QStringLiteral("is") : QStringLiteral("are"),
                                  single ? QStringLiteral("it") : QStringLiteral("them")),
                         QStringLiteral("本次治疗的 %1正在发送到服务器，服务器尚未应答。要等待应答，还是立即关闭"
                                        "并将其保留在本机上？下次打开此图像时，服务器未存储的部分会再次提供。")
                             .arg(what)),
                    QMessageBox::NoButton);
    QPushButton *wait = box.addButton(says(QStringLiteral("Wait for the answer"), QStringLiteral("等待应答")),
                                      QMessageBox::RejectRole);
    QPushButton *keep = box.addButton(says(QStringLiteral("Close and keep them"), QStringLiteral("关闭并保留")),
                                      QMessageBox::AcceptRole);
    box.setDefaultButton(wait);
    box.setEscapeButton(wait);
    burnfiles::fitButtonsToText(box);
    // The answer arriving meanwhile settles it: the question goes, and the
    // close goes on as when the trainee waited for it.
    for (const QPointer<BurnUpload> &upload : qAsConst(uploadsUnderWay))
        if (upload)
            connect(upload, &BurnUpload::finished, &box, &QMessageBox::reject);
    if (closeOnAnswer)
        closeWhenSent = true;
    // The answer's notice may close the window while the question stands:
    // the question goes with it, and nothing is left to stop.
    if (!windowquestions::ask(box, this) || closeAgreed)
        return CloseAnswer::Nothing;
    return box.clickedButton() == keep ? CloseAnswer::CloseKeepingSent : CloseAnswer::WaitForAnswer;
}

QVariant itemPositionToVariant(QGraphicsItem *item)
{
    QVariantHash hash;
    hash.insert(QStringLiteral("pos"), item->pos());
    return hash;
}
