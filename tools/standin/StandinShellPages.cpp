#include "StandinShellPages.h"

#include <QRandomGenerator>

namespace standin {

// These are the route paths that install() registers with the server, given without a leading
// slash; most of them also appear as link targets in the pages below.
const char *const ShellPages::startPage = "";
const char *const ShellPages::generalPage = "general.asp";
const char *const ShellPages::framePage = "frame.asp";
const char *const ShellPages::reportPage = "report.asp";
const char *const ShellPages::manualPage = "manual.pdf";
const char *const ShellPages::cookieName = "kesta_session";

namespace {

// Escapes the characters HTML gives meaning to (<, >, & and the double quote), so model or query
// text shows as text and cannot close a tag or an attribute value.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// Only the title is escaped here; the body goes in as it stands, so every caller must escape its
// own data first. Both placeholders are filled by one arg() call, so a "%2" inside the title is
// not replaced by the body.
HttpReply html(const QString &title, const QString &body)
{
    const QString page = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>"
                                        "<style>body{font-family:sans-serif;margin:16px;}"
                                        "table{border-collapse:collapse;}td,th{border:1px solid #bbb;padding:4px 8px;}"
                                        "th{background:#e8eef4;text-align:left;}h1{font-size:20px;}"
                                        "h2{font-size:16px;margin-top:18px;}li{margin:3px 0;}</style>"
                                        "</head><body>%2</body></html>\n")
                             .arg(esc(title), body);
    // The charset is declared both in the meta tag and in the Content-Type, matching the UTF-8
    // bytes produced by toUtf8().
    return HttpReply::bytes(page.toUtf8(), "text/html; charset=utf-8");
}

// The href and the text are escaped; the id goes in as given, and every caller passes a fixed word
// with at most a number appended.
QString link(const QString &href, const QString &text, const QString &id)
{
    return QStringLiteral("<a id=\"%1\" href=\"%2\">%3</a>").arg(id, esc(href), esc(text));
}

} // namespace

ShellPages::ShellPages(Model *m, Server *s)
    : model(m), server(s)
{
    // A fresh 64-bit random number written in hexadecimal without leading zeros, so up to 16
    // digits. It is new on each run, so a cookie kept from an earlier run does not match and the
    // start page sets it again.
    token = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

QByteArray ShellPages::reportBytes()
{
    // Tab-separated rows ending in CRLF: a header row and two cases. It is static, so the report
    // route's lambda needs no object.
    return QByteArrayLiteral("Case\tImage\tBurns\r\nDR case 1\t1\t48\r\nDR case 2\t3\t12\r\n");
}

QString ShellPages::caseParamlist(const Annotation &annotation, const QString &windowKey) const
{
    const QList<const Action *> burns = model->burnActions(annotation.id);
    // The action field is the id of the annotation's last burn action, or "0" when it has none.
    // For example, annotation "7" on image "3" whose last burn is "12", with window key "1", gives
    // "3_12_7_4_1_1_0_1_1_T"; with no burns it gives "3_0_7_4_1_1_0_1_1_T".
    const QString action = burns.isEmpty() ? QStringLiteral("0") : burns.last()->id;
    // image, action, annotation, view mode (4: treatment), image number,
    // window key, then the fixed fields and the plan type.
    return QStringLiteral("%1_%2_%3_4_1_%4_0_1_1_T").arg(annotation.imageid, action, annotation.id, windowKey);
}

void ShellPages::install()
{
    // The start, general and frame lambdas keep the this pointer, so this object must outlive any
    // dispatch by the server; main keeps it on its stack until the event loop ends.
    server->route("GET", QLatin1String(startPage), [this](const HttpRequest &r) { return start(r); });
    server->route("GET", QLatin1String(generalPage), [this](const HttpRequest &r) { return general(r); });
    server->route("GET", QLatin1String(framePage), [this](const HttpRequest &r) { return frame(r); });
    server->route("GET", QLatin1String(reportPage), [](const HttpRequest &) {
        HttpReply reply = HttpReply::bytes(reportBytes(), "application/vnd.ms-excel");
        // An attachment disposition asks the browser to save the spreadsheet under that file name
        // instead of showing it.
        reply.headers << qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"TIRNAXReport.xls\""));
        return reply;
    });
    server->route("GET", QLatin1String(manualPage), [](const HttpRequest &) {
        // Only a PDF header line and an end marker, which is enough to exercise the content type
        // and the opening of a PDF document.
        return HttpReply::bytes(QByteArrayLiteral("%PDF-1.4\n%%EOF\n"), "application/pdf");
    });
}

HttpReply ShellPages::start(const HttpRequest &r) const
{
    // This is null when there is no session user id or the model has no such user; the heading
    // then falls back to a generic name.
    const User *session = model->user(model->sessionUserId);
    QString body = QStringLiteral("<h1>KESTA online: cases of %1</h1>")
                       .arg(esc(session ? session->displayname : QStringLiteral("the trainee")));

    body += QStringLiteral("<h2>Program windows</h2><ul>");
    // These links are bare query strings, so they resolve against the start page's own URL.
    body += QStringLiteral("<li>") + link(QStringLiteral("?Launch=1"), QStringLiteral("Plans and visits"), QStringLiteral("launch")) + QStringLiteral("</li>");
    body += QStringLiteral("<li>") + link(QStringLiteral("?synchwin=1"), QStringLiteral("Synchronise files"), QStringLiteral("synch")) + QStringLiteral("</li>");
    // There are five general window keys, 1 to 5, each with its own link id, newwin1 to newwin5.
    for (int key = 1; key <= 5; ++key)
        body += QStringLiteral("<li>")
                + link(QStringLiteral("general.asp?newwin=%1").arg(key), QStringLiteral("General window %1").arg(key),
                       QStringLiteral("newwin%1").arg(key))
                + QStringLiteral("</li>");
    body += QStringLiteral("</ul><h2>Documents</h2><ul>");
    body += QStringLiteral("<li>") + link(QStringLiteral("report.asp"), QStringLiteral("Download the report"), QStringLiteral("report")) + QStringLiteral("</li>");
    body += QStringLiteral("<li>") + link(QStringLiteral("manual.pdf"), QStringLiteral("User manual (PDF)"), QStringLiteral("manual")) + QStringLiteral("</li>");
    body += QStringLiteral("<li>") + link(QStringLiteral("mailto:support@kesta.example?subject=KESTA"), QStringLiteral("Write to support"), QStringLiteral("mail")) + QStringLiteral("</li>");
    body += QStringLiteral("<li>") + link(QStringLiteral("file:///tmp/kesta-report.pdf"), QStringLiteral("A local file (refused)"), QStringLiteral("localfile")) + QStringLiteral("</li>");
    body += QStringLiteral("</ul><h2>News</h2><iframe id=\"news\" src=\"frame.asp\" width=\"500\" height=\"70\"></iframe>");

    body += QStringLiteral("<h2>Cases</h2><table><tr><th>Image</th><th>Annotation</th><th>Saved actions</th><th>Open</th></tr>");
    // The row counter counts only the rows shown, so the link ids run case1, case2 and so on
    // without gaps even when annotations are skipped.
    int row = 0;
    for (const Annotation &a : model->annotations) {
        const Image *im = model->image(a.imageid);
        // An annotation is skipped when its image is not in the model, or when both the session
        // user and the annotation's user are set and differ. An annotation without a user, or any
        // annotation when there is no session user, is listed.
        if (!im || (!model->sessionUserId.isEmpty() && !a.userid.isEmpty() && a.userid != model->sessionUserId))
            continue;
        ++row;
        // The chain fills %1 and %2 together (the image title, or "Image " plus its id when the
        // title is empty, and the annotation id), then %3 with the burn count, then %4 and %5 with
        // two links to the same case that differ only in window key, 1 or 2.
        body += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4 &nbsp; %5</td></tr>")
                    .arg(esc(im->title.isEmpty() ? QStringLiteral("Image ") + im->id : im->title), a.id)
                    .arg(model->burnActions(a.id).size())
                    .arg(link(QStringLiteral("?paramlist=") + caseParamlist(a, QStringLiteral("1")),
                              QStringLiteral("Treat"), QStringLiteral("case%1").arg(row)),
                         link(QStringLiteral("?paramlist=") + caseParamlist(a, QStringLiteral("2")),
                              QStringLiteral("Second window"), QStringLiteral("case%1second").arg(row)));
    }
    body += QStringLiteral("</table>");


    HttpReply reply = html(QStringLiteral("KESTA online"), body);
    // contains() matches anywhere in the Cookie header, so other cookies around ours do not
    // matter; the cookie is set only when name=token is missing. Path=/ makes the browser send it
    // with the other pages as well.
    if (!r.header("Cookie").contains(QByteArray(cookieName) + '=' + token))
        reply.headers << qMakePair(QByteArray("Set-Cookie"),
                                   QByteArray(cookieName) + '=' + token + "; Path=/; Secure; HttpOnly");
    return reply;
}

HttpReply ShellPages::general(const HttpRequest &r) const
{
    // Without newwin the heading shows an empty key.
    const QString key = r.queryValue(QStringLiteral("newwin"));
    // The page number defaults to "1" when the query has none or an empty one.
    QString body = QStringLiteral("<h1>General window %1</h1><p>Page %2</p><ul>")
                       .arg(esc(key), esc(r.queryValue(QStringLiteral("page")).isEmpty() ? QStringLiteral("1")
                                                                                        : r.queryValue(QStringLiteral("page"))));
    QString paramlist;
    // Only the first annotation whose image exists is offered, with window key 2; unlike the start
    // page, this does not filter by session user. With no such annotation, the case link is left
    // out.
    for (const Annotation &a : model->annotations)
        if (model->image(a.imageid)) {
            paramlist = caseParamlist(a, QStringLiteral("2"));
            break;
        }
    if (!paramlist.isEmpty())
        body += QStringLiteral("<li>") + link(QStringLiteral("?paramlist=") + paramlist, QStringLiteral("Open the image"), QStringLiteral("case")) + QStringLiteral("</li>");
    // This is a fixed link to key 3, page 2, so that a general window can open another general
    // window.
    body += QStringLiteral("<li>") + link(QStringLiteral("general.asp?newwin=3&page=2"), QStringLiteral("General window 3, page 2"), QStringLiteral("newwin3")) + QStringLiteral("</li>");
    body += QStringLiteral("<li>") + link(QStringLiteral("?synchwin=1"), QStringLiteral("Synchronise files"), QStringLiteral("synch")) + QStringLiteral("</li>");
    body += QStringLiteral("<li>") + link(QStringLiteral("?Launch=1"), QStringLiteral("Plans and visits"), QStringLiteral("launch")) + QStringLiteral("</li>");
    body += QStringLiteral("<li>") + link(QStringLiteral("report.asp"), QStringLiteral("Download the report"), QStringLiteral("report")) + QStringLiteral("</li>");
    body += QStringLiteral("</ul>");
    return html(QStringLiteral("KESTA general window"), body);
}

HttpReply ShellPages::frame(const HttpRequest &r) const
{
    const QString step = r.queryValue(QStringLiteral("step"));
    // The step defaults to "1". The link below always asks for step 2, so following it again keeps
    // showing News 2.
    QString body = QStringLiteral("<p id=\"step\">News %1</p>").arg(step.isEmpty() ? QStringLiteral("1") : esc(step));
    body += link(QStringLiteral("frame.asp?step=2"), QStringLiteral("More news"), QStringLiteral("more"));
    return html(QStringLiteral("KESTA news"), body);
}

} // namespace standin
