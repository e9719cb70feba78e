#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

namespace testsupport {

// A network access manager that sends nothing: it records every request
// (method, address, headers, body, the request kind in QNetworkRequest::User)
// and answers with a reply that finishes only when the test answers it
// (answer), so no reply handling runs unless a test asks for it.
class RecordingNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    struct Request
    {
        QNetworkAccessManager::Operation operation;
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> rawHeaders; // in the order they were set
        QVariant contentType;
        QByteArray body;
        QVariant kind;

        QByteArray rawHeader(const QByteArray &name) const;
        // The body's fields in order, split at "&" and then at the first "=".
        QStringList fieldNames() const;
        QString field(const QString &name) const;
    };

    explicit RecordingNetworkManager(QObject *parent = nullptr);
    QList<Request> requests;

    // Finishes every reply not yet answered whose request kind is kind, with
    // success or the given error, as the network would; returns how many.
    int answer(int kind, QNetworkReply::NetworkError error = QNetworkReply::NoError);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QList<QPointer<QNetworkReply>> pending;
};

} // namespace testsupport
