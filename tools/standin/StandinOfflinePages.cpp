/*
 * Serves the pages the offline dialogs use. verify looks the query's user name and digest up in
 * the model and answers with the user id and the address for posting the database. upload splits a
 * multipart body, takes the part named NewFile, writes it under a cleaned, unused name in the
 * upload folder and records it in uploads. The update list answers with the document set for the
 * language, or with an empty updatedata. Setters let a test replace the whole verification reply
 * or only the address it names.
 */
#include "StandinOfflinePages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamWriter>

namespace standin {

const char *const OfflinePages::verifyPage = "RadeduvFiles/verifyuserdataHashed.asp";
const char *const OfflinePages::uploadPage = "RadeduvFiles/uploaddatabase.asp";
const char *const OfflinePages::updatesPage = "offlinefiles/getupdates.asp";

QByteArray MultipartPart::header(const QByteArray &name) const
{
    // The header name is matched case-insensitively and the first match wins.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

QString MultipartPart::dispositionParameter(const QByteArray &parameter) const
{
    const QString disposition = QString::fromUtf8(header("Content-Disposition"));
    // The parameter must start the header or follow a ';', and only quoted values match; so asking
    // for "name" never picks up filename="…", whose "name" follows letters, not a ';'.
    const QRegularExpression re(QStringLiteral("(?:^|;)\\s*") + QRegularExpression::escape(QString::fromLatin1(parameter))
                                + QStringLiteral("=\"([^\"]*)\""));
    const QRegularExpressionMatch m = re.match(disposition);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool parseMultipart(const QByteArray &contentType, const QByteArray &body, QList<MultipartPart> *parts)
{
    parts->clear();
    if (!contentType.toLower().startsWith("multipart/form-data"))
        return false;
    const int b = contentType.indexOf("boundary=");
    if (b < 0)
        return false;
    // Surrounding quotes are removed when present, so boundary="abc" and boundary=abc give the
    // same delimiter.
    QByteArray boundary = contentType.mid(b + 9).trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    // Any preamble before the first delimiter is skipped.
    int pos = body.indexOf(delimiter);
    if (pos < 0)
        return false;
    while (true) {
        pos += delimiter.size();
        // A "--" straight after a delimiter is the closing one; whatever follows it is ignored.
        if (body.mid(pos, 2) == "--")
            return true; // the closing delimiter
        if (body.mid(pos, 2) != "\r\n")
            return false;
        pos += 2;
        const int headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            return false;
        MultipartPart part;
        // The header block is split at '\n' and each line trimmed, which also takes off the '\r'.
        // A line without a colon after its name, including the empty block of a part with no
        // headers, fails the whole body.
        for (const QByteArray &line : body.mid(pos, headEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            const int colon = l.indexOf(':');
            if (colon <= 0)
                return false;
            part.headers << qMakePair(l.left(colon), l.mid(colon + 1).trimmed());
        }
        // The body runs up to the CRLF in front of the next delimiter, searched for only after the
        // headers, so the boundary text inside a body does not end it unless a CRLF comes before
        // it.
        const int next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0)
            return false;
        part.body = body.mid(headEnd + 4, next - headEnd - 4);
        *parts << part;
        // pos lands on the start of that delimiter; the loop then steps over it.
        pos = next + 2;
    }
}

OfflinePages::OfflinePages(Model *m, Server *s, const QString &uploadFolder)
    : model(m), server(s), folder(uploadFolder)
{
}

void OfflinePages::install()
{
    server->route("GET", QLatin1String(verifyPage), [this](const HttpRequest &r) { return verify(r); });
    server->route("POST", QLatin1String(uploadPage), [this](const HttpRequest &r) { return upload(r); });
    server->route("GET", QLatin1String(updatesPage), [this](const HttpRequest &r) {
        // The lang query value picks which stored list is sent.
        return HttpReply::xml(updateList(r.queryValue(QStringLiteral("lang"))));
    });
}

QString OfflinePages::uploadAddress() const
{
    return server->rootUrl() + QLatin1String(uploadPage);
}

void OfflinePages::setUpdateList(const QString &language, const QByteArray &document)
{
    updateLists.insert(language, document);
}

QByteArray OfflinePages::updateList(const QString &language) const
{
    // A language with no list set gets an empty updatedata document.
    return updateLists.value(language, QByteArray("<?xml version=\"1.0\"?><updatedata/>"));
}

QByteArray OfflinePages::sampleUpdateList(const QString &language)
{
    // Any non-empty language selects the Chinese texts.
    const bool chinese = !language.isEmpty();
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("updatedata"));
    // Statements that change nothing: the dialog runs them like any other.
    const char *const records[][2] = {
        {"display", "update labels set englishlabel=englishlabel where labelid=622"},
        {"kesta", "select count(*) from datauploads"},
        {"settings", "update userdetails set preflang=preflang"},
        {"mainreference", "select count(*) from screens"},
    };
    int id = 1;
    // Each record is written as its db, statement and recordid elements in turn, the record ids
    // counting 1 to 4 in order.
    for (const auto &rec : records) {
        w.writeTextElement(QStringLiteral("db"), QLatin1String(rec[0]));
        w.writeTextElement(QStringLiteral("sqlstatement"), QLatin1String(rec[1]));
        w.writeTextElement(QStringLiteral("recordid"), QString::number(id++));
    }
    w.writeTextElement(QStringLiteral("message"), chinese ? QStringLiteral("来自测试服务器的消息：已检查四个数据库。")
                                                          : QStringLiteral("Message from the stand-in: four databases checked."));
    w.writeTextElement(QStringLiteral("updatemsg"), chinese ? QStringLiteral("测试服务器的示例更新（4 条语句）。")
                                                            : QStringLiteral("Sample update of the stand-in (4 statements)."));
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

HttpReply OfflinePages::verify(const HttpRequest &r) const
{
    // A forced reply replaces every answer, whatever the query holds.
    if (!forcedVerify.isEmpty())
        return HttpReply::xml(forcedVerify);
    const QString username = r.queryValue(QStringLiteral("u"));
    const QString digest = r.queryValue(QStringLiteral("p"));
    const User *found = nullptr;
    // An empty user name never matches; when several users match, the last in id order is the one
    // found.
    for (const User &u : model->users)
        if (!username.isEmpty() && u.username == username && u.passwordDigest == digest)
            found = &u;
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("verifyuserdata"));
    // A refused verification carries accessok 0 and nothing else.
    w.writeTextElement(QStringLiteral("accessok"), found ? QStringLiteral("1") : QStringLiteral("0"));
    if (found) {
        w.writeTextElement(QStringLiteral("userid"), found->id);
        w.writeTextElement(QStringLiteral("dataTransferLocation"),
                           forcedLocation.isEmpty() ? uploadAddress() : forcedLocation);
    }
    w.writeEndElement();
    w.writeEndDocument();
    return HttpReply::xml(out);
}

HttpReply OfflinePages::upload(const HttpRequest &r)
{
    Upload u;
    if (!parseMultipart(r.header("Content-Type"), r.body, &u.parts))
        return HttpReply::text(400, "not a multipart form");
    const MultipartPart *file = nullptr;
    // When several parts are named NewFile, the last one is stored.
    for (const MultipartPart &p : u.parts)
        if (p.dispositionParameter("name") == QLatin1String("NewFile"))
            file = &p;
    if (!file)
        return HttpReply::text(400, "no file part named NewFile");
    u.fileName = file->dispositionParameter("filename");
    u.size = file->body.size();
    // The client names the file: keep only a plain name of safe characters.
    QString safe = QFileInfo(u.fileName).fileName();
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    if (safe.isEmpty())
        safe = QStringLiteral("upload.db");
    if (!QDir().mkpath(folder))
        return HttpReply::text(500, "cannot make the upload folder");
    QString path = folder + QLatin1Char('/') + safe;
    // Taken names get a number in front: "a.db", then "2-a.db", "3-a.db" and so on.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + QLatin1Char('/') + QString::number(n) + QLatin1Char('-') + safe;
    QFile f(path);
    // A short write or failed flush answers 500, and the upload is not recorded in uploads.
    if (!f.open(QIODevice::WriteOnly) || f.write(file->body) != file->body.size() || !f.flush())
        return HttpReply::text(500, "cannot store the file");
    f.close();
    u.storedPath = path;
    // Recorded only once the file is fully written.
    uploads << u;
    return HttpReply::text(200, "stored " + safe.toUtf8());
}

} // namespace standin
