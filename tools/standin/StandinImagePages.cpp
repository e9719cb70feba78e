#include "StandinImagePages.h"

#include <QDate>
#include <QDateTime>
#include <QXmlStreamWriter>

namespace standin {

// These are the paths install registers, and document also uses them as override keys, so the
// metadata and next-action replies share one set of overrides.
const char *const ImagePages::metaDataPage = "i_image/getMetaDataVEXV2.asp";
const char *const ImagePages::imagePage = "i_image/streamImageByImageVEXV2.asp";
const char *const ImagePages::preferencesPage = "i_image/getPreferencesVEXV2.asp";
const char *const ImagePages::annotationPage = "i_image/getAnnotationDataVEXV2.asp";
const char *const ImagePages::updateDataPage = "i_image/updateDataV2.asp";
const char *const ImagePages::deleteActionPage = "i_image/deleteAction.asp";
const char *const ImagePages::examBasePage = "i_image/setExamBase.asp";
const char *const ImagePages::completedPage = "i_image/setCompletedV2.asp";
const char *const ImagePages::configurationsPage = "i_image/updateConfigurationsV2.asp";
const char *const ImagePages::powerConfigurationsPage = "i_image/updatePowerConfigurationsV2.asp";
const char *const ImagePages::exposureConfigurationsPage = "i_image/updateExposureConfigurationsV2.asp";

// Splits the body on "&" and "=" without percent-decoding. The field named greedyLast takes the
// rest of the body, "&" included: "a=1&annotations=<p/>&b" gives a="1" and annotations="<p/>&b".
// Field order and duplicates are kept, and an empty body gives an empty list.
FormFields parseForm(const QByteArray &body, const QString &greedyLast)
{
    FormFields out;
    const QString text = QString::fromUtf8(body);
    int pos = 0;
    while (pos <= text.size() && !text.isEmpty()) {
        const int eq = text.indexOf(QLatin1Char('='), pos);
        int amp = text.indexOf(QLatin1Char('&'), pos);
        // A name with no "=" before the next "&" is a bare field: "a&b=2" gives ("a", "") and then
        // ("b", "2").
        if (eq < 0 || (amp >= 0 && amp < eq)) {
            // A field without "=": its name, empty value.
            const int end = amp < 0 ? text.size() : amp;
            out << qMakePair(text.mid(pos, end - pos), QString());
            if (amp < 0)
                break;
            pos = amp + 1;
            continue;
        }
        const QString name = text.mid(pos, eq - pos);
        // Dropping the "&" position makes this field's value run to the end of the body.
        if (!greedyLast.isEmpty() && name == greedyLast)
            amp = -1;
        const int end = amp < 0 ? text.size() : amp;
        out << qMakePair(name, text.mid(eq + 1, end - eq - 1));
        if (amp < 0)
            break;
        pos = amp + 1;
    }
    return out;
}

// When a name repeats, the first match wins. A missing name gives a null QString, which the
// callers' comparisons treat like an empty one.
QString formValue(const FormFields &fields, const QString &name)
{
    for (const auto &f : fields)
        if (f.first == name)
            return f.second;
    return QString();
}

namespace {

// "5_7_9_0" gives four fields. An empty key gives one empty field, which is fewer than plainIds
// needs.
QStringList keyFields(const QString &key)
{
    return key.split(QLatin1Char('_'));
}

// The first three fields of a paramlist or key are ids: plain decimal or refused.
bool plainIds(const QStringList &fields, int count)
{
    if (fields.size() < count)
        return false;
    for (int i = 0; i < count; ++i)
        if (!Model::isDecimalId(fields.at(i)))
            return false;
    return true;
}

HttpReply refused(const char *why)
{
    return HttpReply::text(400, why);
}

// Builds a list title of the form "number - dd/MM/yyyy - hh:mm" from the stored ISO date and the
// time cut to five characters. An unparsable date leaves its part empty.
QString actionTitle(int number, const Action &a)
{
    const QDate date = QDate::fromString(a.date, Qt::ISODate);
    return QString::number(number) + QStringLiteral(" - ")
           + (date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : QString()) + QStringLiteral(" - ")
           + a.time.left(5);
}

} // namespace

ImagePages::ImagePages(Model *m, Server *s)
    : model(m), server(s)
{
}

// A later call for the same path and element replaces the earlier value.
void ImagePages::setOverride(const QString &path, const QString &element, const QString &value)
{
    overrides[path][element] = value;
}

void ImagePages::install()
{
    // With usenextaction=1 the metadata path answers with the next-action reply instead; both read
    // the same paramlist.
    server->route("GET", QLatin1String(metaDataPage), [this](const HttpRequest &r) {
        const QString paramlist = r.queryValue(QStringLiteral("paramlist"));
        return r.queryValue(QStringLiteral("usenextaction")) == QLatin1String("1") ? nextAction(paramlist)
                                                                                   : metaData(paramlist);
    });
    server->route("GET", QLatin1String(imagePage),
                  [this](const HttpRequest &r) { return image(r.queryValue(QStringLiteral("imageid"))); });
    server->route("GET", QLatin1String(preferencesPage),
                  [this](const HttpRequest &r) { return preferences(r.queryValue(QStringLiteral("paramlist"))); });
    server->route("GET", QLatin1String(annotationPage),
                  [this](const HttpRequest &r) { return annotation(r.queryValue(QStringLiteral("paramlist"))); });
    server->route("POST", QLatin1String(updateDataPage), [this](const HttpRequest &r) { return updateData(r); });
    server->route("POST", QLatin1String(deleteActionPage), [this](const HttpRequest &r) { return deleteAction(r); });
    server->route("POST", QLatin1String(examBasePage), [this](const HttpRequest &r) { return setExamBase(r); });
    server->route("POST", QLatin1String(completedPage), [this](const HttpRequest &r) { return setCompleted(r); });
    // The three configuration pages share one handler. The number picks the field groups stored: 1
    // for general, 2 for power, 3 for exposure.
    server->route("POST", QLatin1String(configurationsPage),
                  [this](const HttpRequest &r) { return saveConfigurations(r, 1); });
    server->route("POST", QLatin1String(powerConfigurationsPage),
                  [this](const HttpRequest &r) { return saveConfigurations(r, 2); });
    server->route("POST", QLatin1String(exposureConfigurationsPage),
                  [this](const HttpRequest &r) { return saveConfigurations(r, 3); });
}

// The session user's language, or empty when no user matches the session id.
QString ImagePages::language() const
{
    const User *u = model->user(model->sessionUserId);
    return u ? u->language : QString();
}

HttpReply ImagePages::document(const QString &path, const QString &root, Elements elements,
                               const QString &rawTail) const
{
    // An override replaces an element's value in place, keeping its position. Forced elements the
    // page does not produce are appended at the end.
    const QHash<QString, QString> forced = overrides.value(path);
    for (auto &e : elements)
        if (forced.contains(e.first))
            e.second = forced.value(e.first);
    for (auto it = forced.constBegin(); it != forced.constEnd(); ++it) {
        bool present = false;
        for (const auto &e : elements)
            present = present || e.first == it.key();
        if (!present)
            elements << qMakePair(it.key(), it.value());
    }
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeStartElement(root);
    for (const auto &e : elements)
        w.writeTextElement(e.first, e.second);
    w.writeCharacters(QString()); // closes the start tag before the raw tail
    w.writeEndElement();
    w.writeEndDocument();
    // The tail is inserted just before the last closing tag with the root's name, so it follows
    // every written element.
    if (!rawTail.isEmpty()) {
        // The stored burn elements go in as they are: they are XML already.
        const QByteArray close = "</" + root.toUtf8() + '>';
        const int at = out.lastIndexOf(close);
        out.insert(at, rawTail.toUtf8());
    }
    return HttpReply::xml(out);
}

HttpReply ImagePages::metaData(const QString &paramlist) const
{
    const QStringList f = keyFields(paramlist);
    // Fields 0 to 3 must be present. A missing image or annotation is a 404. A missing action is
    // allowed: the session user then stands in as owner, and the action's elements fall back to
    // empty or "0".
    if (!plainIds(f, 3) || f.size() < 4)
        return refused("paramlist needs an image, action and annotation id and a view mode");
    const Image *im = model->image(f.at(0));
    const Annotation *ann = model->annotation(f.at(2));
    if (!im || !ann)
        return HttpReply::text(404, "no such image or annotation");
    const Action *act = model->action(f.at(1));
    const User *session = model->user(model->sessionUserId);
    const QString ownerid = act ? act->ownerid : model->sessionUserId;
    const User *owner = model->user(ownerid);

    // Burn actions are numbered from 1 in burnActions order, and titles stay parallel to ids: ids
    // "8,9" go with titles "1 - …,2 - …".
    QStringList ids, titles;
    int n = 0;
    for (const Action *a : model->burnActions(ann->id)) {
        ids << a->id;
        titles << actionTitle(++n, *a);
    }
    // The load-all flag travels from here through the preferences reply to
    // the annotation page. A chosen action's reload carries the window's flag
    // as field 5: "1" all burns of the annotation, else "2", the action's own.
    const QString loadall = f.value(5) == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("2");
    auto v = [&](const char *name) { return im->values.value(QLatin1String(name)); };
    Elements e = {
        {QStringLiteral("actionidexists"), act ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("displaylang"), language()},
        {QStringLiteral("actiontitles"), titles.join(QLatin1Char(','))},
        {QStringLiteral("actionidlist"), ids.join(QLatin1Char(','))},
        {QStringLiteral("timetaken"), act ? act->values.value(QStringLiteral("timetaken")) : QString()},
        {QStringLiteral("actionlocked"), act && act->locked ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("loadall"), loadall},
        {QStringLiteral("displayname"), session ? session->displayname : QString()},
        {QStringLiteral("screendetails"), QStringLiteral("Owner: ") + (owner ? owner->displayname : QString())},
        {QStringLiteral("imagetitle"), im->title},
        {QStringLiteral("userid"), model->sessionUserId},
        {QStringLiteral("completed"), ann->completed},
        {QStringLiteral("ownerid"), ownerid},
    };
    // Image values are copied under their own names; a key the image lacks gives an empty element.
    for (const char *name : {"machinebaseline", "startrange", "startrangevalue", "midrange", "midrangevalue", "endrange",
                             "endrangevalue", "expstartrange", "expmidrange", "expendrange"})
        e << qMakePair(QLatin1String(name), v(name));
    e << qMakePair(QStringLiteral("ownername"), owner ? owner->displayname : QString());
    e << qMakePair(QStringLiteral("sessionset"), model->sessionActive ? QStringLiteral("1") : QStringLiteral("0"));
    e << qMakePair(QStringLiteral("imageid"), im->id);
    e << qMakePair(QStringLiteral("opticdisc"), v("opticdisc"));
    e << qMakePair(QStringLiteral("imagedegree"), v("imagedegree"));
    e << qMakePair(QStringLiteral("exambase"), act ? act->exambase : QStringLiteral("0"));
    for (const char *name : {"foveax", "foveay", "discx", "discy", "discdiameter", "foveadiameter", "calibrationlength"})
        e << qMakePair(QLatin1String(name), v(name));
    return document(QLatin1String(metaDataPage), QStringLiteral("metadata"), e);
}

HttpReply ImagePages::nextAction(const QString &paramlist) const
{
    // Checks the same key as metaData, but only the annotation must exist.
    const QStringList f = keyFields(paramlist);
    if (!plainIds(f, 3) || f.size() < 4)
        return refused("paramlist needs an image, action and annotation id and a view mode");
    const Annotation *ann = model->annotation(f.at(2));
    if (!ann)
        return HttpReply::text(404, "no such annotation");
    // The action to go on with: the newest of the annotation (the one the
    // last upload made), else the one asked about.
    const QList<const Action *> list = model->burnActions(ann->id);
    const QString next = list.isEmpty() ? f.at(1) : list.last()->id;
    const Elements e = {
        {QStringLiteral("actionidexists"), model->action(next) ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("nextactionid"), next},
        {QStringLiteral("imageid"), ann->imageid.isEmpty() ? f.at(0) : ann->imageid},
        {QStringLiteral("annid"), ann->id},
        {QStringLiteral("viewmode"), f.at(3)},
    };
    return document(QLatin1String(metaDataPage), QStringLiteral("nextaction"), e);
}

HttpReply ImagePages::image(const QString &imageid) const
{
    // Refuses anything but a plain number before touching the Model. Empty bytes count as "not
    // found". Found bytes are always served as JPEG.
    if (!Model::isDecimalId(imageid))
        return refused("image id is not a plain number");
    const QByteArray bytes = model->imageBytes(imageid);
    if (bytes.isEmpty())
        return HttpReply::text(404, "no such image");
    return HttpReply::bytes(bytes, "image/jpeg");
}

HttpReply ImagePages::preferences(const QString &key) const
{
    const QStringList f = keyFields(key);
    // Needs only the three ids. When the action is missing, every action value is empty and
    // actionnum is 0.
    if (!plainIds(f, 3))
        return refused("key needs an image, action and annotation id");
    const Action *act = model->action(f.at(1));
    // totalclicks and overallclicks both carry the annotation's click total.
    const QString total = QString::number(model->clickTotal(f.at(2)));
    auto v = [&](const char *name) { return act ? act->values.value(QLatin1String(name)) : QString(); };
    int number = 0;
    if (act) {
        const QList<const Action *> list = model->burnActions(f.at(2));
        // The 1-based position among the annotation's burn actions. An action missing from that
        // list gives indexOf -1, so actionnum is 0.
        number = list.indexOf(act) + 1;
    }
    Elements e = {
        {QStringLiteral("displaylang"), language()},
        // A first opening asks with "0": it shows every burn of the
        // annotation, as the local opening does; "2" the action's own.
        {QStringLiteral("loadall"), f.value(4) == QLatin1String("2") ? QStringLiteral("0") : QStringLiteral("1")},
        {QStringLiteral("power"), v("power")},
        {QStringLiteral("numburns"), v("numburns")},
        {QStringLiteral("totalclicks"), total},
        {QStringLiteral("overallclicks"), total},
        {QStringLiteral("totaltimetaken"), v("timetaken")},
    };
    for (const char *name : {"exposure", "laser", "lens", "spotpattern", "machine", "spotdiameter", "spacing",
                             "usercomments", "redfree", "green", "coloured"})
        e << qMakePair(QLatin1String(name), v(name));
    e << qMakePair(QStringLiteral("actionnum"), QString::number(number));
    e << qMakePair(QStringLiteral("radius"), v("radius"));
    e << qMakePair(QStringLiteral("repetitionrate"), v("repetitionrate"));
    return document(QLatin1String(preferencesPage), QStringLiteral("preferences"), e);
}

HttpReply ImagePages::annotation(const QString &key) const
{
    const QStringList f = keyFields(key);
    if (!plainIds(f, 3))
        return refused("key needs an image, action and annotation id");
    // Field 4 of "1" joins the stored elements of every burn action of the annotation, in list
    // order. Otherwise only the named action's elements are used, or none if that action does not
    // exist.
    QString elements;
    if (f.value(4) == QLatin1String("1")) {
        for (const Action *a : model->burnActions(f.at(2)))
            elements += a->elements;
    } else if (const Action *a = model->action(f.at(1))) {
        elements = a->elements;
    }
    const Elements e = {{QStringLiteral("startclicks"), QString::number(model->clickTotal(f.at(2)))}};
    return document(QLatin1String(annotationPage), QStringLiteral("Laserproperties"), e, elements);
}

HttpReply ImagePages::updateData(const HttpRequest &r)
{
    // The checks run in this order: an unknown annotation gives 400, an ended session gives 403,
    // and a Cookie header that does not carry the session gives 403. Only then is a type-5 action
    // made, owned by the session user and stamped with the current local date and time.
    const FormFields form = parseForm(r.body, QStringLiteral("annotations"));
    const QString annotationid = formValue(form, QStringLiteral("annotationid"));
    Annotation *ann = model->annotation(annotationid);
    if (!ann)
        return refused("no such annotation");
    if (!model->sessionActive)
        return HttpReply::text(403, "the session has ended");
    if (!model->carriesSession(r.header("Cookie")))
        return HttpReply::text(403, "no session cookie");
    Action a;
    a.annotationid = annotationid;
    a.ownerid = model->sessionUserId;
    a.actiontype = 5;
    const QDateTime now = QDateTime::currentDateTime();
    a.date = now.date().toString(Qt::ISODate);
    a.time = now.time().toString(QStringLiteral("hh:mm:ss"));
    // Every listed field is stored; a field the form lacks is stored as empty.
    for (const char *name : {"machine", "laser", "timetaken", "lens", "spotpattern", "spacing", "imagerotation",
                             "numburns", "numclicks", "power", "exposure", "spotdiameter", "radius", "repetitionrate",
                             "endexam"})
        a.values.insert(QLatin1String(name), formValue(form, QLatin1String(name)));
    // Comments arrive with spaces as "~" and "&" as "~and~".
    QString comments = formValue(form, QStringLiteral("comments"));
    comments.replace(QStringLiteral("~and~"), QStringLiteral("&"));
    a.values.insert(QStringLiteral("usercomments"), comments);
    a.elements = formValue(form, QStringLiteral("annotations"));
    a.completed = formValue(form, QStringLiteral("completed"));
    // A completed value of "1" also marks the annotation completed. Any other value leaves the
    // annotation as it was.
    if (a.completed == QLatin1String("1"))
        ann->completed = QStringLiteral("1");
    // The reply carries the id addAction assigned, so the client can go on with that action.
    const QString id = model->addAction(a);
    return HttpReply::xml("<?xml version=\"1.0\"?><result><actionid>" + id.toUtf8() + "</actionid></result>");
}

HttpReply ImagePages::deleteAction(const HttpRequest &r)
{
    // Refuses a non-numeric id with 400 before removing anything. An unknown id gives 404.
    const QString id = formValue(parseForm(r.body), QStringLiteral("actionid"));
    if (!Model::isDecimalId(id))
        return refused("action id is not a plain number");
    if (!model->removeAction(id))
        return HttpReply::text(404, "no such action");
    return HttpReply::xml("<?xml version=\"1.0\"?><result>1</result>");
}

HttpReply ImagePages::setExamBase(const HttpRequest &r)
{
    const FormFields form = parseForm(r.body);
    Action *a = model->action(formValue(form, QStringLiteral("actionid")));
    if (!a)
        return HttpReply::text(404, "no such action");
    // With setaction "1", every action of the same annotation, this one included, is cleared first
    // and then this one is set. Any other value sets only this action's flag: "0" unmarks it and
    // leaves the others alone.
    const QString set = formValue(form, QStringLiteral("setaction"));
    // One exam template per annotation.
    if (set == QLatin1String("1"))
        for (Action &other : model->actions)
            if (other.annotationid == a->annotationid)
                other.exambase = QStringLiteral("0");
    a->exambase = set;
    return HttpReply::xml("<?xml version=\"1.0\"?><result>1</result>");
}

HttpReply ImagePages::setCompleted(const HttpRequest &r)
{
    const FormFields form = parseForm(r.body);
    Action *a = model->action(formValue(form, QStringLiteral("actionid")));
    if (!a)
        return HttpReply::text(404, "no such action");
    // The value is copied to the owning annotation both ways, so "0" can also clear it; updateData
    // only ever sets it.
    a->completed = formValue(form, QStringLiteral("completed"));
    if (Annotation *ann = model->annotation(a->annotationid))
        ann->completed = a->completed;
    return HttpReply::xml("<?xml version=\"1.0\"?><result>1</result>");
}

HttpReply ImagePages::saveConfigurations(const HttpRequest &r, int type)
{
    const FormFields form = parseForm(r.body);
    Image *im = model->image(formValue(form, QStringLiteral("imageid")));
    if (!im)
        return HttpReply::text(404, "no such image");
    // Which fields each page keeps: the power page the power guide, the
    // exposure page the exposure guide, the general page everything.
    const QList<QPair<const char *, const char *>> power = {
        {"startrange", "startrange"}, {"midrange", "midrange"}, {"endrange", "endrange"},
        {"startrangevalue", "startrangevalue"}, {"midrangevalue", "midrangevalue"},
        {"endrangevalue", "endrangevalue"}, {"baseline", "machinebaseline"}};
    const QList<QPair<const char *, const char *>> exposure = {
        {"exposurestartrange", "expstartrange"}, {"exposuremidrange", "expmidrange"},
        {"exposureendrange", "expendrange"}};
    const QList<QPair<const char *, const char *>> geometry = {
        {"calibrationlength", "calibrationlength"}, {"foveax", "foveax"}, {"foveay", "foveay"},
        {"foveadiameter", "foveadiameter"}, {"discx", "discx"}, {"discy", "discy"},
        {"discdiameter", "discdiameter"}};
    QList<QPair<const char *, const char *>> kept;
    if (type == 1 || type == 2)
        kept += power;
    if (type == 1 || type == 3)
        kept += exposure;
    if (type == 1)
        kept += geometry;
    // Fields the form lacks overwrite the stored value with empty. A type other than 1, 2 or 3
    // stores nothing and still replies 1.
    for (const auto &k : kept)
        im->values.insert(QLatin1String(k.second), formValue(form, QLatin1String(k.first)));
    return HttpReply::xml("<?xml version=\"1.0\"?><result>1</result>");
}

} // namespace standin
