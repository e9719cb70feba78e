#pragma once

#include "StandinModel.h"
#include "StandinServer.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

// The image pages of the treatment exchange, served from a model: the GET
// pages of the image view (meta data, next action, image stream,
// preferences, annotations) and the form posts of the treatment window
// (burn-file upload, delete, exam template, completed flag, the three
// calibration saves). Other page sets (verification, upload, updates, the
// web shell) are installed on the same server the same way: a class that
// holds the model and registers its routes.
namespace standin {

// Form fields in the order sent. The posts join values without
// percent-encoding, so the body is split at "&" and each field at its first
// "="; the field named greedyLast takes the rest of the body (the burn
// elements may hold anything).
using FormFields = QList<QPair<QString, QString>>;
FormFields parseForm(const QByteArray &body, const QString &greedyLast = QString());
QString formValue(const FormFields &fields, const QString &name);

class ImagePages
{
public:
    ImagePages(Model *model, Server *server);
    // Registers every page on the server.
    void install();

    // Forces the text of one element in every reply of a page (tests use it
    // to send what a faulty server might).
    void setOverride(const QString &path, const QString &element, const QString &value);
    void clearOverrides() { overrides.clear(); }

    // Page paths.
    static const char *const metaDataPage;
    static const char *const imagePage;
    static const char *const preferencesPage;
    static const char *const annotationPage;
    static const char *const updateDataPage;
    static const char *const deleteActionPage;
    static const char *const examBasePage;
    static const char *const completedPage;
    static const char *const configurationsPage;
    static const char *const powerConfigurationsPage;
    static const char *const exposureConfigurationsPage;

    // The replies themselves, for a given paramlist or key.
    HttpReply metaData(const QString &paramlist) const;
    HttpReply nextAction(const QString &paramlist) const;
    HttpReply image(const QString &imageid) const;
    HttpReply preferences(const QString &key) const;
    HttpReply annotation(const QString &key) const;

private:
    using Elements = QList<QPair<QString, QString>>;
    HttpReply document(const QString &path, const QString &root, Elements elements,
                       const QString &rawTail = QString()) const;
    HttpReply updateData(const HttpRequest &r);
    HttpReply deleteAction(const HttpRequest &r);
    HttpReply setExamBase(const HttpRequest &r);
    HttpReply setCompleted(const HttpRequest &r);
    HttpReply saveConfigurations(const HttpRequest &r, int type);
    QString language() const;

    Model *model;
    Server *server;
    QHash<QString, QHash<QString, QString>> overrides;
};

} // namespace standin
