#pragma once

#include "StandinModel.h"
#include "StandinServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The pages the offline edition's server dialogs use: the user
// verification, the database upload address and the update list. Installed
// on the same server as the image pages; each can be made to fail through
// Server::fail with its path.
namespace standin {

struct MultipartPart
{
    HeaderList headers; // in the order sent
    QByteArray body;
    QByteArray header(const QByteArray &name) const;
    // A parameter of the Content-Disposition header (name, filename), unquoted.
    QString dispositionParameter(const QByteArray &parameter) const;
};

// Splits a multipart/form-data body at the boundary its Content-Type names;
// false when the body does not follow it.
bool parseMultipart(const QByteArray &contentType, const QByteArray &body, QList<MultipartPart> *parts);

struct Upload
{
    QList<MultipartPart> parts;
    QString fileName;   // as the client named it
    QString storedPath; // where the stand-in put the file part
    qint64 size = 0;
};

class OfflinePages
{
public:
    // Uploaded files are stored in uploadFolder (made when missing).
    OfflinePages(Model *model, Server *server, const QString &uploadFolder);
    void install();

    static const char *const verifyPage;
    static const char *const uploadPage;
    static const char *const updatesPage;

    // Where a granted verification tells the client to post its database.
    QString uploadAddress() const;
    // Replaces that address in the replies (a test sends what a faulty
    // server might); empty restores the stand-in's own.
    void setUploadLocation(const QString &address) { forcedLocation = address; }
    // Serves this document as every verification reply; empty restores the
    // check against the model.
    void setVerifyReply(const QByteArray &document) { forcedVerify = document; }

    // The update list served for a display language ("" English, "China").
    void setUpdateList(const QString &language, const QByteArray &document);
    QByteArray updateList(const QString &language) const;
    // A list for trying the dialog by hand: one harmless statement on each
    // of the four databases, a message and a completion message.
    static QByteArray sampleUpdateList(const QString &language);

    QList<Upload> uploads;

private:
    HttpReply verify(const HttpRequest &r) const;
    HttpReply upload(const HttpRequest &r);

    Model *model;
    Server *server;
    QString folder;
    QString forcedLocation;
    QByteArray forcedVerify;
    QMap<QString, QByteArray> updateLists;
};

} // namespace standin
