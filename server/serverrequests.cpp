/*
 * Holds the helpers the server dialogs share. It builds the verification address from the
 * installation settings and the password digest, sends tagged https GETs whose replies are capped
 * in size, and reads the tag back from a finished reply. It also parses the verification XML and
 * guards an SQLite connection while statements run on it. The constructor of ConfinedStatements
 * installs an authorizer and defensive mode, and its destructor takes them back, so only
 * statements run during its lifetime are confined.
 */
#include "serverrequests.h"

#include "appsettings.h"
#include "boundedinput.h"
#include "dbclass.h"

#include <QDebug>
#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QUrl>
#include <QVariant>

#include <sqlite3.h>

namespace serverrequests {

QString percentEncoded(const QString &value)
{
    // The encoded bytes are all ASCII, so reading them as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString verificationAddress(const QString &maproot, const QString &purpose, const QString &password,
                            const QString &username)
{
    const QString activationkey = appsettings::installationActivationKey();
    const QString versionid = appsettings::text("versionid");
    const QString digest = dbclass::passworddigest(password);
    const QString userid = appsettings::installationUserId();
    // Each value is encoded, so an "&" or "=" in a username cannot start a new parameter; maproot
    // is joined as is and needs its own trailing slash.
    return maproot + QStringLiteral("RadeduvFiles/verifyuserdataHashed.asp?purpose=") + percentEncoded(purpose)
           + QStringLiteral("&p=") + percentEncoded(digest) + QStringLiteral("&u=") + percentEncoded(username)
           + QStringLiteral("&userid=") + percentEncoded(userid) + QStringLiteral("&activationkey=")
           + percentEncoded(activationkey) + QStringLiteral("&versionid=") + percentEncoded(versionid);
}

bool isHttps(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    // An address such as "https:" with no host fails the empty-host test.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool sendGet(QNetworkAccessManager *manager, const QString &address, int tag)
{
    // Returning here means the manager never sees the request.
    if (!isHttps(address))
        return false;
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    // The tag rides on the request and comes back through reply->request() in tagOf.
    request.setAttribute(QNetworkRequest::User, tag);
    // The cap is set as soon as the reply exists, before any body arrives.
    limitReplySize(manager->get(request));
    return true;
}

void limitReplySize(QNetworkReply *reply)
{
    boundedinput::capReplyBody(reply, maxReplyBytes);
}

int tagOf(const QNetworkReply *reply)
{
    // A reply without the attribute reads as 0, the value of verifyTag.
    return reply->request().attribute(QNetworkRequest::User).toInt();
}

namespace {

QString firstText(const QDomDocument &doc, const QString &name)
{
    const QDomNodeList list = doc.elementsByTagName(name);
    // The search covers the whole document in document order, and text() joins the text of every
    // descendant.
    return list.isEmpty() ? QString() : list.at(0).toElement().text();
}

int refuseFileAccess(void *, int action, const char *arg1, const char *arg2, const char *, const char *)
{
    // Returning SQLITE_DENY from the authorizer makes the statement fail at prepare time.
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH)
        return SQLITE_DENY;
    // writable_schema lets a later statement rewrite sqlite_master and leave
    // the file with a malformed schema; setting schema_version can do the same.
    if (action == SQLITE_PRAGMA && arg1) {
        if (qstricmp(arg1, "writable_schema") == 0)
            return SQLITE_DENY;
        if (qstricmp(arg1, "schema_version") == 0 && arg2)
            return SQLITE_DENY;
    }
    return SQLITE_OK;
}

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    // The type name check keeps a handle of another driver from being read as an sqlite3 pointer.
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(v.constData());
}

} // namespace

VerifyReply readVerifyReply(const QByteArray &body)
{
    VerifyReply r;
    QDomDocument doc;
    // Namespaces are not processed: tag names are compared as written. A
    // document nested deeper than any reply is refused as malformed.
    r.wellFormed = boundedinput::setXmlContent(doc, body, false, &r.errorMessage, &r.errorLine, &r.errorColumn);
    // On failure every text field stays empty, so granted() is false.
    if (!r.wellFormed)
        return r;
    r.accessok = firstText(doc, QStringLiteral("accessok"));
    r.userid = firstText(doc, QStringLiteral("userid"));
    r.dataTransferLocation = firstText(doc, QStringLiteral("dataTransferLocation"));
    return r;
}

ConfinedStatements::ConfinedStatements(const QSqlDatabase &db)
{
    sqlite3 *h = sqliteHandle(db);
    // For a connection that is not SQLite, handle stays null: active() is false and the destructor
    // does nothing.
    if (!h)
        return;
    sqlite3_enable_load_extension(h, 0);
    sqlite3_set_authorizer(h, refuseFileAccess, nullptr);
    // Defensive mode also shuts the other ways ordinary SQL could corrupt the
    // file (journal_mode=OFF, writes to shadow tables).
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensiveBefore);
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    handle = h;
}

ConfinedStatements::~ConfinedStatements()
{
    if (!handle)
        return;
    auto *h = static_cast<sqlite3 *>(handle);
    // The destructor sets no authorizer, and it does not turn extension loading back on.
    sqlite3_set_authorizer(h, nullptr, nullptr);
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, defensiveBefore, nullptr);
}

} // namespace serverrequests
