// Opening an image from the server's image pages: the requests, the reply
// dispatcher and the parsers of the meta data, the image, the preferences and
// the stored burns. Each reply's handler sends the next request of its chain.
#include "VexGraphicView.h"

#include "annotationxml.h"
#include "appsettings.h"
#include "boundedinput.h"
#include "burnfiles.h"
#include "dbclass.h"
#include "postonce.h"
#include "serverreply.h"
#include "windowquestions.h"

#include <QDebug>
#include <QDomDocument>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHash>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Request kinds carried in QNetworkRequest::User.
enum RequestKind {
    ImageStream = 0,
    Annotations = 1,
    FirstMetaData = 2,
    Preferences = 3,
    Image = 4,
    MetaDataAfterDelete = 5,
    ActionMetaData = 6,
    DeletePost = 7,
    ClosingPost = 8,
    CalibrationPost = 9,
    NextActionPost = 10,
    NextActionMetaData = 11,
    EarlierBurnPost = 12,
};

const char *const metaDataPage = "i_image/getMetaDataVEXV2.asp?paramlist=";

// Largest reply body taken in. A photograph of boundedinput::maxImagePixels
// is a JPEG of a few tens of megabytes; the XML replies are far smaller.
const qint64 maxImageReplyBytes = 64 * 1024 * 1024;
const qint64 maxXmlReplyBytes = 32 * 1024 * 1024;


// The view that sent a request (a number no other view had).
const auto OwnerAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 61);

quint64 nextRequestOwner()
{
    static quint64 last = 0;
    return ++last;
}

// The text of the first element of that name anywhere in the document, in
// document order; "" when there is none.
QString element(const QDomDocument &doc, const QString &name)
{
    const QDomNodeList list = doc.elementsByTagName(name);
    return list.isEmpty() ? QString() : list.at(0).toElement().text();
}

double number(const QDomDocument &doc, const QString &name)
{
    return element(doc, name).toDouble();
}

// The network guard of every parser: the dispatcher only hands over replies
// without an error, so the box shows only when a parser is called directly.
bool networkFailed(QNetworkReply *reply, QWidget *parent, const QString &what)
{
    if (reply->error() == QNetworkReply::NoError)
        return false;
    windowquestions::tell(parent, QMessageBox::Question, QStringLiteral("Network error"),
                          QStringLiteral("Network error attempting to %1. Please inform your system administrator").arg(what));
    return true;
}

// A body nested too deep to parse safely counts as malformed, as it is.
// The letters after "001" in a failure's text: which request it was.
QString errorRef(int kind)
{
    switch (kind) {
    case ImageStream: return QStringLiteral("I");
    case Annotations: return QStringLiteral("A");
    case FirstMetaData:
    case ActionMetaData: return QStringLiteral("M");
    case Preferences: return QStringLiteral("P");
    case Image: return QStringLiteral("D");
    case MetaDataAfterDelete:
    case NextActionMetaData: return QStringLiteral("MO");
    case DeletePost: return QStringLiteral("SD");
    case ClosingPost:
    case EarlierBurnPost: return QStringLiteral("QSD");
    case CalibrationPost: return QStringLiteral("CD");
    case NextActionPost: return QStringLiteral("SLD");
    default: return QString();
    }
}

// A request the server took and never answered, or answered too slowly to
// be waited for. The trainee is told that it was the server, not a fault of
// theirs, and what became of the work: a burn file whose post got no answer
// stays where it is, so the next opening offers it again.
QString silentServerText(int kind, const QNetworkReply *reply, const QString &language)
{
    const QString ref = errorRef(kind);
    if (ref.isEmpty())
        return QString();
    // A post whose connection ended unanswered is one that got no answer.
    const QString wait = postonce::unansweredText(reply, language);
    const bool post = kind == DeletePost || kind == ClosingPost || kind == CalibrationPost || kind == NextActionPost
                      || kind == EarlierBurnPost;
    if (post && reply->request().url().path().endsWith(QLatin1String("updateDataV2.asp")))
        return appsettings::bilingual(
                   language,
                   QStringLiteral("The server %1 while your burns were being sent (Error ref: 001 "
                                  "%2). They are kept on this computer: when you next open this image, the ones the "
                                  "server did not store are offered again."),
                   QStringLiteral("发送激光斑数据时，服务器%1（错误代码：001 %2）。数据保留在本机上："
                                  "下次打开此图像时，服务器未保存的部分会再次提供。"))
            .arg(wait, ref);
    if (post)
        return appsettings::bilingual(
                   language,
                   QStringLiteral("The server %1 while your change was being sent (Error ref: 001 "
                                  "%2). It may not have been recorded. Please try again later; if this keeps "
                                  "happening, please inform your system administrator."),
                   QStringLiteral("发送更改时，服务器%1（错误代码：001 %2）。更改可能未被记录。"
                                  "请稍后重试；如果问题持续出现，请通知系统管理员。"))
            .arg(wait, ref);
    return appsettings::bilingual(language,
                                  QStringLiteral("The server %1 (Error ref: 001 %2). Please try "
                                                 "again later; if this keeps happening, please inform your system "
                                                 "administrator."),
                                  QStringLiteral("服务器%1（错误代码：001 %2）。请稍后重试；"
                                                 "如果问题持续出现，请通知系统管理员。"))
        .arg(wait, ref);
}

// A reply that came whole and cannot be read: not well-formed, empty, or
// nested deeper than any page writes. Named by its kind, as a failure is.
QString unreadableText(int kind, const QString &language)
{
    return appsettings::bilingual(language,
                                  QStringLiteral("The server's reply could not be read (Error ref: 001 %1). Please "
                                                 "inform your system administrator"),
                                  QStringLiteral("无法读取服务器的回复（错误代码：001 %1）。请通知系统管理员。"))
        .arg(errorRef(kind));
}

const QString imageTooLarge = QStringLiteral("The image sent by the server is too large to open (Error ref: 001 I). "
                                             "Please inform your system administrator");

} // namespace

// --- Requests ----------------------------------------------------------------------

void VexGraphicView::sendOnlineRequest(const QString &address, int kind)
{
    if (!networkmanager) {
        qDebug() << "no network manager: request not sent, kind" << kind;
        return;
    }
    QNetworkRequest request(QUrl(maproot + address, QUrl::TolerantMode));
    request.setAttribute(QNetworkRequest::User, kind);
    markRequest(request);
    serverreply::followToSameServer(request);
    boundedinput::boundWait(request);
    QNetworkReply *reply = networkmanager->get(request);
    boundedinput::boundWait(reply);
    boundedinput::capReplyBody(reply, kind == ImageStream || kind == Image ? maxImageReplyBytes : maxXmlReplyBytes);
}

void VexGraphicView::markRequest(QNetworkRequest &request)
{
    requestMarker()(request);
}

std::function<void(QNetworkRequest &)> VexGraphicView::requestMarker()
{
    if (requestOwner == 0)
        requestOwner = nextRequestOwner();
    const quint64 owner = requestOwner;
    return [owner](QNetworkRequest &request) { request.setAttribute(OwnerAttribute, owner); };
}

QString VexGraphicView::onlineSaveKey() const
{
    return imageid + QLatin1Char('_') + actionid + QLatin1Char('_') + annotationid + QLatin1Char('_') + viewmodetext
           + QLatin1Char('_') + UOI + QStringLiteral("_0");
}

void VexGraphicView::requestImageStream(QString id)
{
    sendOnlineRequest(QStringLiteral("i_image/streamImageByImageVEXV2.asp?imageid=") + id + QStringLiteral("&UOI=") + UOI,
                      ImageStream);
    // A large image on a slow line takes a while: the canvas stays black
    // meanwhile, and the window says why.
    if (!networkmanager)
        return;
    imagerequested = true;
    emit updateElementByName(QStringLiteral("imageloading"), QStringLiteral("1"));
}

void VexGraphicView::requestAnnotations(QString key)
{
    const QString address = QStringLiteral("i_image/getAnnotationDataVEXV2.asp?paramlist=") + key;
    qDebug() << address;
    annotationsCoverAll = key.section(QLatin1Char('_'), -1) == QLatin1String("1");
    sendOnlineRequest(address, Annotations); // without a manager, says why nothing goes
    if (!networkmanager)
        return;
    // A slow reply leaves the trainee at work on an image without its
    // stored burns: the window says so until they are in.
    ++annotationrequests;
    emit updateElementByName(QStringLiteral("storedburnsloading"), QStringLiteral("1"));
}

bool VexGraphicView::readXmlReply(int kind, QNetworkReply *reply, QDomDocument *doc)
{
    if (boundedinput::setXmlContent(*doc, reply->readAll()))
        return true;
    emit notifyLoadProblem(unreadableText(kind, db->displayLanguage()));
    return false;
}

QString VexGraphicView::storedBurnsPendingNote() const
{
    if (annotationrequests <= 0)
        return QString();
    return says(QStringLiteral("\n\nThe burns stored earlier for this image had not finished loading from the server, "
                               "so they were not shown while you treated. They are still stored as they were."),
                QStringLiteral("\n\n此图像先前保存的光斑尚未从服务器加载完成，因此治疗时没有显示。它们仍按原样保存。"));
}

QString VexGraphicView::storedBurnsLostNote() const
{
    // Only when there is work of this opening to speak of.
    if (!unsavedWork().any())
        return QString();
    return says(QStringLiteral("\n\nThe burns stored earlier for this image could not be loaded. The burns you made "
                               "in this window are kept on this computer: when you next open this image, they are "
                               "offered again."),
                QStringLiteral("\n\n无法加载此图像先前保存的光斑。您在此窗口中所做的光斑保留在本机上：下次打开此图像时，"
                               "会再次提供。"));
}

void VexGraphicView::annotationReplyCame()
{
    if (annotationrequests <= 0)
        return; // not one this view asked for its stored burns
    if (--annotationrequests == 0)
        emit updateElementByName(QStringLiteral("storedburnsloading"), QStringLiteral("0"));
}

void VexGraphicView::requestPreferences(QString key)
{
    const QString address = QStringLiteral("i_image/getPreferencesVEXV2.asp?paramlist=") + key;
    qDebug() << address;
    sendOnlineRequest(address, Preferences);
}

bool VexGraphicView::takeRadeduvKey(const QStringList &fields, bool opening)
{
    if (!acceptRadeduvKey(fields, 4, opening))
        return false;
    imageid = fields.at(0);
    actionid = fields.at(1);
    annotationid = fields.at(2);
    setViewmode(fields.at(3));
    return true;
}

void VexGraphicView::requestMetaData(QString paramlist)
{
    const QStringList fields = paramlist.split(QLatin1Char('_'));
    // The ids come from a server page and become file names and statement
    // values: plain decimal or nothing is requested.
    if (!takeRadeduvKey(fields, true))
        return;
    sendOnlineRequest(QLatin1String(metaDataPage) + paramlist + QStringLiteral("_0"), FirstMetaData);
}

void VexGraphicView::reloadMetaData(QString paramlist)
{
    const QStringList fields = paramlist.split(QLatin1Char('_'));
    if (!takeRadeduvKey(fields, false))
        return;
    UOI = fields.value(4);
    sendOnlineRequest(QLatin1String(metaDataPage) + paramlist + QStringLiteral("_0"), ActionMetaData);
}

void VexGraphicView::requestMetaDataAfterSave(QString paramlist)
{
    const QStringList fields = paramlist.split(QLatin1Char('_'));
    if (!takeRadeduvKey(fields, false))
        return;
    const QString address = QLatin1String(metaDataPage) + paramlist;
    qDebug() << "meta data - " << address;
    sendOnlineRequest(address, MetaDataAfterDelete);
}

void VexGraphicView::requestNextAction(QString paramlist)
{
    const QStringList fields = paramlist.split(QLatin1Char('_'));
    if (!takeRadeduvKey(fields, false))
        return;
    const QString address = QStringLiteral("i_image/getMetaDataVEXV2.asp?usenextaction=1&paramlist=") + paramlist
                            + QStringLiteral("_0");
    qDebug() << "meta data - " << address;
    sendOnlineRequest(address, NextActionMetaData);
}

// --- Dispatch ----------------------------------------------------------------------

void VexGraphicView::networkTransferFinished(QNetworkReply *reply)
{
    // Not this view's: a web page's request (it carries no kind) or another
    // view's. Posts sent for this view without a mark are taken.
    const QVariant owner = reply->request().attribute(OwnerAttribute);
    if (owner.isValid() ? owner.toULongLong() != requestOwner
                        : !reply->request().attribute(QNetworkRequest::User).isValid())
        return;
    ++replycount;
    emit replyCame(reply);
    const int kind = reply->request().attribute(QNetworkRequest::User).toInt();
    // Whatever it holds, the stored burns are no longer on their way; a
    // failure tells the trainee what became of the burns made meanwhile.
    QString lostNote;
    if (kind == Annotations) {
        if (!serverreply::answered(reply))
            lostNote = storedBurnsLostNote();
        annotationReplyCame();
    }
    if (kind == ImageStream && imagerequested) {
        imagerequested = false;
        emit updateElementByName(QStringLiteral("imageloading"), QStringLiteral("0"));
    }

    // A redirect left over (a post's, or one naming no place) is no answer:
    // it fails as its kind fails.
    if (serverreply::answered(reply)) {
        switch (kind) {
        case ImageStream:
        case Image: parseImageReply(reply); break;
        case Annotations: parseAnnotationsReply(reply); break;
        case FirstMetaData: parseMetaDataReply(reply); break;
        case Preferences: parsePreferencesReply(reply); break;
        case MetaDataAfterDelete: parseSavedMetaDataReply(reply); break;
        case ActionMetaData: parseActionMetaDataReply(reply); break;
        case DeletePost: requestMetaDataAfterSave(onlineSaveKey()); break;
        case ClosingPost:
            emit notifyLoadProblem(QStringLiteral("Successfully saved") + storedBurnsPendingNote());
            emit reloadUserPage();
            close();
            break;
        case CalibrationPost:
            emit notifyLoadProblem(QStringLiteral("Your Calibrations have been successfully saved"));
            emit reloadUserPage();
            close();
            break;
        case NextActionPost: requestNextAction(onlineSaveKey()); break;
        case NextActionMetaData: parseNextActionReply(reply); break;
        default: break; // 12: an earlier burn file of the upload; others: nothing
        }
        return;
    }

    // The usual text of the kind; for the stored burns, what became of the
    // trainee's work.
    auto tell = [&](const QString &text) { emit notifyLoadProblem(text + lostNote); };
    if (boundedinput::cutForSize(reply)) {
        // Not a network fault: the server sent more than any reply of its kind holds.
        if (kind == ImageStream || kind == Image) {
            tell(imageTooLarge);
            return;
        }
        static const QHash<int, QString> refs = {{Annotations, QStringLiteral("A")},   {FirstMetaData, QStringLiteral("M")},
                                                 {ActionMetaData, QStringLiteral("M")}, {Preferences, QStringLiteral("P")},
                                                 {MetaDataAfterDelete, QStringLiteral("MO")},
                                                 {NextActionMetaData, QStringLiteral("MO")}};
        if (refs.contains(kind)) {
            tell(QStringLiteral("The server sent a reply too large to read (Error ref: 001 %1). "
                                "Please inform your system administrator")
                     .arg(refs.value(kind)));
            return;
        }
    }
    if (postonce::unanswered(reply)) {
        const QString text = silentServerText(kind, reply, db->displayLanguage());
        if (text.isEmpty())
            return;
        tell(text);
        if (kind == DeletePost || kind == NextActionPost)
            emit closeMe();
        return;
    }
    const QString general = QStringLiteral("A general network error occured (Error ref: 001 %1). Please inform your system administrator");
    const QString notSaved = QStringLiteral("A general network error occured while attempting to save your data. "
                                            "Your changes have not been recorded. (Error ref: 001 %1). "
                                            "Please inform your system administrator");
    switch (kind) {
    case ImageStream:
        // The start of the body is enough to tell what the server said.
        qDebug() << "IN networkTransferFinished REPLY TEXT POST FROM IMAGE DATA " << reply->read(2000);
        tell(QStringLiteral("There has been a problem loading your image (Error ref: 001 I). "
                            "Please inform your system administrator"));
        break;
    case Annotations: tell(general.arg(QLatin1String("A"))); break;
    case FirstMetaData:
    case ActionMetaData: tell(general.arg(QLatin1String("M"))); break;
    case Preferences: tell(general.arg(QLatin1String("P"))); break;
    case Image: tell(general.arg(QLatin1String("D"))); break;
    case MetaDataAfterDelete:
    case NextActionMetaData: tell(general.arg(QLatin1String("MO"))); break;
    case DeletePost:
        tell(notSaved.arg(QLatin1String("SD")));
        emit closeMe();
        break;
    case ClosingPost:
    case EarlierBurnPost: tell(general.arg(QLatin1String("QSD"))); break;
    case CalibrationPost: tell(general.arg(QLatin1String("CD"))); break;
    case NextActionPost:
        tell(notSaved.arg(QLatin1String("SLD")));
        emit closeMe();
        break;
    default: break;
    }
}

// --- Meta data ---------------------------------------------------------------------

bool VexGraphicView::acceptServerIds(const QDomDocument &doc, const QStringList &names, bool allowEmpty)
{
    for (const QString &name : names) {
        const QString id = element(doc, name);
        if ((allowEmpty && id.isEmpty()) || burnfiles::isPlainDecimalId(id))
            continue;
        qDebug() << "refused a server id that is not a plain number:" << name;
        emit notifyLoadProblem(QStringLiteral("The server sent an id that is not a plain number (%1). "
                                              "Nothing was loaded. Please inform your system administrator")
                                   .arg(name));
        return false;
    }
    return true;
}

bool VexGraphicView::applyMetaData(const QDomDocument &doc, int kind)
{
    const bool first = kind == FirstMetaData;
    if (!acceptServerIds(doc, {QStringLiteral("imageid"), QStringLiteral("userid"), QStringLiteral("ownerid")}, true))
        return false;

    const QString locked = element(doc, QStringLiteral("actionlocked"));
    auto lockRule = [&] {
        if (locked == QLatin1String("1") && viewmodetext == QLatin1String("4"))
            setViewmode(QStringLiteral("2"));
    };
    if (first)
        element(doc, QStringLiteral("actionidexists")); // read, no use
    else
        lockRule();

    db->setdisplaylanguage(element(doc, QStringLiteral("displaylang")));
    emit displayLanguageSet(db->displayLanguage());
    // The interface texts, "startclicks" from the local burn count, and the
    // four keys after it, in the language just set.
    sendRadeduvLabels(false, annotationid);

    if (first)
        lockRule();

    const QString owner = element(doc, QStringLiteral("ownerid"));
    const QString user = element(doc, QStringLiteral("userid"));
    actionowner = owner;
    userid = user;

    machinebaseline = number(doc, QStringLiteral("machinebaseline"));
    laserrangestart = number(doc, QStringLiteral("startrange"));
    laserstartrangevalue = number(doc, QStringLiteral("startrangevalue"));
    laserrangemid = number(doc, QStringLiteral("midrange"));
    lasermidrangevalue = number(doc, QStringLiteral("midrangevalue"));
    laserrangeend = number(doc, QStringLiteral("endrange"));
    laserendrangevalue = number(doc, QStringLiteral("endrangevalue"));
    exposurerangestart = number(doc, QStringLiteral("expstartrange"));
    exposurerangemid = number(doc, QStringLiteral("expmidrange"));
    exposurerangeend = number(doc, QStringLiteral("expendrange"));

    exambase = element(doc, QStringLiteral("exambase"));
    if (exambase.isEmpty())
        exambase = QStringLiteral("0");

    if (user == owner) {
        if (viewmodetext == QLatin1String("6"))
            setViewmode(QStringLiteral("1"));
    } else if (viewmodetext == QLatin1String("1")) {
        setViewmode(QStringLiteral("6"));
    }

    if (element(doc, QStringLiteral("sessionset")) == QLatin1String("0")) {
        emit notifysessionLost(QStringLiteral("someval"));
        return false;
    }

    imageid = element(doc, QStringLiteral("imageid"));
    displayname = element(doc, QStringLiteral("displayname"));
    screendetails = element(doc, QStringLiteral("screendetails"));
    imagetitle = element(doc, QStringLiteral("imagetitle"));
    emit updateElementByName(QStringLiteral("displaynamelabel"), displayname);
    emit updateElementByName(QStringLiteral("imagetitlelabel"), imagetitle);
    emit updateElementByName(QStringLiteral("screendetailslabel"), screendetails);
    emit updateElementByName(QStringLiteral("opticdisclabel"), element(doc, QStringLiteral("opticdisc")));
    emit updateElementByName(QStringLiteral("imagedegreelabel"), element(doc, QStringLiteral("imagedegree")));
    emit updateElementByName(QStringLiteral("TimeTaken"), element(doc, QStringLiteral("timetaken")));
    emit updateElementByName(QStringLiteral("completed"), element(doc, QStringLiteral("completed")));

    bool ok = false;
    const int n = viewmodetext.toInt(&ok, 10);
    emit setInterface(ok ? n : 0);

    actionlist = element(doc, QStringLiteral("actionidlist")) + QLatin1Char('|')
                 + element(doc, QStringLiteral("actiontitles"));

    foveax = number(doc, QStringLiteral("foveax"));
    foveay = number(doc, QStringLiteral("foveay"));
    discx = number(doc, QStringLiteral("discx"));
    discy = number(doc, QStringLiteral("discy"));
    discdiameter = number(doc, QStringLiteral("discdiameter"));
    if (first)
        foveadiameter = number(doc, QStringLiteral("foveadiameter"));
    calibrationlength = number(doc, QStringLiteral("calibrationlength"));
    discwidth = discdiameter;
    discheight = discdiameter;
    conversionrate = discdiameter / 1500;

    emit updateActions(actionlist);
    return true;
}

void VexGraphicView::parseMetaDataReply(QNetworkReply *reply)
{
    if (networkFailed(reply, this, QStringLiteral("retreive meta data")))
        return;
    QDomDocument doc;
    if (!readXmlReply(FirstMetaData, reply, &doc))
        return;
    if (applyMetaData(doc, FirstMetaData))
        requestImageStream(imageid); // the image the server named
}

void VexGraphicView::parseActionMetaDataReply(QNetworkReply *reply)
{
    if (networkFailed(reply, this, QStringLiteral("retreive meta data")))
        return;
    QDomDocument doc;
    if (!readXmlReply(ActionMetaData, reply, &doc))
        return;
    const QString loadall = element(doc, QStringLiteral("loadall"));
    if (applyMetaData(doc, ActionMetaData))
        requestPreferences(imageid + QLatin1Char('_') + actionid + QLatin1Char('_') + annotationid + QLatin1Char('_')
                           + viewmodetext + QLatin1Char('_') + loadall);
}

void VexGraphicView::parseSavedMetaDataReply(QNetworkReply *reply)
{
    if (networkFailed(reply, this, QStringLiteral("retreive meta data")))
        return;
    QDomDocument doc;
    if (!readXmlReply(MetaDataAfterDelete, reply, &doc))
        return;
    applyMetaData(doc, MetaDataAfterDelete);
}

void VexGraphicView::parseNextActionReply(QNetworkReply *reply)
{
    if (networkFailed(reply, this, QStringLiteral("retreive meta data")))
        return;
    QDomDocument doc;
    if (!readXmlReply(NextActionMetaData, reply, &doc))
        return;
    element(doc, QStringLiteral("actionidexists")); // read, no use
    if (!acceptServerIds(doc, {QStringLiteral("nextactionid"), QStringLiteral("imageid"), QStringLiteral("annid")}, false))
        return;
    const QString next = element(doc, QStringLiteral("nextactionid"));
    const QString image = element(doc, QStringLiteral("imageid"));
    const QString annotation = element(doc, QStringLiteral("annid"));
    const QString mode = element(doc, QStringLiteral("viewmode"));
    actionid = next;
    imageid = image;
    annotationid = annotation;
    setViewmode(mode);
    reloadMetaData(image + QLatin1Char('_') + next + QLatin1Char('_') + annotation + QLatin1Char('_') + mode
                   + QStringLiteral("_0_0"));
}

// --- Image, preferences, burns and drawings ------------------------------------------

void VexGraphicView::parseImageReply(QNetworkReply *reply)
{
    if (networkFailed(reply, this, QStringLiteral("retreive markup image")))
        return;
    QImage picture;
    bool tooLarge = false;
    if (boundedinput::decodeImage(reply->readAll(), &picture, &tooLarge)) {
        // The fundus field is measured as offline, so the ROP lens has its size.
        showImage(picture);
    } else if (tooLarge) {
        // Refused before decoding, as offline; the window closes with the message.
        emit notifyLoadProblem(imageTooLarge);
        return;
    } else {
        // A body that does not decode leaves nothing to treat: the window
        // says so and closes, as for any reply it cannot read.
        emit notifyLoadProblem(unreadableText(reply->request().attribute(QNetworkRequest::User).toInt(),
                                              db->displayLanguage()));
        return;
    }

    if (foveax != 0 && foveay != 0 && discx != 0 && discy != 0) {
        addMarkup(QStringLiteral("fovea"), foveax + foveadiameter / 2, foveay + foveadiameter / 2, 50);
        addMarkup(QStringLiteral("disc"), discx + discdiameter / 2, discy + discdiameter / 2, discdiameter);
        setItemsVisible(QStringLiteral("fovea"), false);
        setItemsVisible(QStringLiteral("disc"), false);
        setMarkersVisible(false);
    }
    emit updateElementByName(QStringLiteral("clickFitToWindow"), QString());
    requestPreferences(imageid + QLatin1Char('_') + actionid + QLatin1Char('_') + annotationid + QLatin1Char('_')
                       + viewmodetext + QStringLiteral("_0"));
}

void VexGraphicView::parsePreferencesReply(QNetworkReply *reply)
{
    if (networkFailed(reply, this, QStringLiteral("retreive preferences")))
        return;
    QDomDocument doc;
    if (!readXmlReply(Preferences, reply, &doc))
        return;
    // Starts this opening's burn folder; burns that earlier openings left
    // unsaved are offered once the server's burns are in.
    removeUserFolder(annotationid, userid, actionid);

    auto text = [&](const char *name) { return element(doc, QLatin1String(name)); };
    auto preference = [&](const char *key, const QString &value) {
        emit SetDefaultPreference(QLatin1String(key), value);
    };
    auto label = [&](const char *key, const QString &value) { emit updateElementByName(QLatin1String(key), value); };

    preference("displaylang", text("displaylang"));
    const QString loadall = text("loadall");
    if (viewmodetext != QLatin1String("5")) {
        preference("power", text("power"));
        preference("numburns", text("numburns"));
        label("burnsPlanned", text("numburns"));
        label("burnsPerformed", text("totalclicks"));
        label("overallclicks", text("overallclicks"));
        label("totaltimetaken", text("totaltimetaken"));
        preference("exposure", text("exposure"));
        preference("laser", text("laser"));
        preference("lens", text("lens"));
        preference("spotpattern", text("spotpattern"));
        machine = text("machine").toInt();
        preference("spotdiameter", text("spotdiameter"));
        if (viewmodetext == QLatin1String("7")) {
            // Calibration always works with one fixed set-up.
            preference("laser", QStringLiteral("1"));
            preference("lens", QStringLiteral("3"));
            preference("spotpattern", QStringLiteral("1"));
            preference("spotdiameter", QStringLiteral("400"));
            preference("machine", QStringLiteral("2"));
        } else {
            preference("machine", text("machine"));
        }
        preference("spacing", text("spacing"));
        preference("usercomments", text("usercomments"));
        preference("redfree", text("redfree"));
        preference("green", text("green"));
        preference("coloured", text("coloured"));
        actionnum = text("actionnum");
        preference("radius", text("radius"));
        preference("repetitionrate", text("repetitionrate"));
    }
    if (viewmodetext != QLatin1String("5") && viewmodetext != QLatin1String("7"))
        requestAnnotations(imageid + QLatin1Char('_') + actionid + QLatin1Char('_') + annotationid + QLatin1Char('_')
                           + viewmodetext + QLatin1Char('_') + loadall);
}

void VexGraphicView::parseAnnotationsReply(QNetworkReply *reply)
{
    if (networkFailed(reply, this, QStringLiteral("retrieve annotations")))
        return;
    removeFoveaDiscGrid();
    // Also a body nested too deep for the parser does not parse (refused
    // at the first level too many, so it costs no more than a short read).
    const QByteArray body = reply->readAll();
    const annotationxml::Parsed parsed = annotationxml::parse(body);
    if (!parsed.ok) {
        emit notifyLoadProblem(unreadableText(Annotations, db->displayLanguage()) + storedBurnsLostNote());
        return;
    }
    for (const annotationxml::Entry &entry : parsed.entries) {
        if (entry.kind == annotationxml::Entry::StartClicks)
            emit updateElementByName(QStringLiteral("startclicks"), entry.text);
        else if (entry.kind == annotationxml::Entry::ZoomSliderText)
            emit updateElementByName(QStringLiteral("zoomsliderText"), entry.text);
    }
    recreateStoredItems(parsed);
    if (leftoversAwaitServer)
        offerLeftovers(annotationsCoverAll ? &body : nullptr);
}
