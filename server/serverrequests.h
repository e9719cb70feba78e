#pragma once

#include <QByteArray>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QSqlDatabase;

// What the server dialogs share: the request tags, the verification request
// as the server expects it, its reply reader, and a guard that keeps
// statements sent by the server inside their own database.
namespace serverrequests {

// Read back from QNetworkRequest::User to dispatch a finished reply.
enum RequestTag { verifyTag = 0, updatesTag = 1, uploadTag = 2 };

// RFC 3986 query value: unreserved characters stay, every other UTF-8 byte
// becomes %XX.
QString percentEncoded(const QString &value);

// maproot + "RadeduvFiles/verifyuserdataHashed.asp?purpose=...&p=<digest>&u=
// &userid=&activationkey=&versionid=", every value percent-encoded. The
// address carries the password digest: never write it to any log.
QString verificationAddress(const QString &maproot, const QString &purpose, const QString &password,
                            const QString &username);

// True for an https address: the only scheme the dialogs send user data or
// the treatment database over.
bool isHttps(const QString &address);

// Sends a GET of the address with the tag through the dialog's manager,
// which bounds its wait; the reply is handled when the manager reports it
// finished. Returns false (and sends nothing) for an address that is not
// https.
bool sendGet(QNetworkAccessManager *manager, const QString &address, int tag);

// Largest reply the dialogs take from the server (a verification reply is a
// few hundred bytes, an update list some megabytes at most); a reply that
// declares or delivers more is aborted and ends as a failed request.
constexpr qint64 maxReplyBytes = 32 * 1024 * 1024;
void limitReplySize(QNetworkReply *reply);

// The request tag of a finished reply.
int tagOf(const QNetworkReply *reply);

struct VerifyReply
{
    bool wellFormed = false;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    QString accessok;
    QString userid;
    QString dataTransferLocation;
    bool granted() const { return accessok == QLatin1String("1"); }
};

// Parses the verification reply: each element by tag name anywhere in the
// document, the first occurrence's whole text, "" when missing.
VerifyReply readVerifyReply(const QByteArray &body);

// While it lives, the connection refuses ATTACH and DETACH (which would
// create or read database files anywhere) and PRAGMA writable_schema (which
// lets a statement corrupt the schema), and cannot load extensions; the
// refusal makes the statement fail to prepare, like any failing statement.
class ConfinedStatements
{
public:
    explicit ConfinedStatements(const QSqlDatabase &db);
    ~ConfinedStatements();
    ConfinedStatements(const ConfinedStatements &) = delete;
    ConfinedStatements &operator=(const ConfinedStatements &) = delete;
    // False when the connection is not an SQLite one it could guard.
    bool active() const { return handle != nullptr; }

private:
    void *handle = nullptr;
    int defensiveBefore = 0;
};

} // namespace serverrequests
