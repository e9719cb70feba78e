#pragma once

#include "StandinModel.h"
#include "StandinServer.h"

#include <QByteArray>
#include <QString>

// The web application's pages that the program's web shell shows: the start
// page with the session user's cases (each opens the treatment window on an
// online image), links of every kind the shell answers (work window,
// synchronisation window, general web windows, documents for the desktop,
// a report download), a child frame, and the general windows' page. The
// start page begins the session: it sets the session cookie that the later
// requests of the shell and its windows carry.
namespace standin {

class ShellPages
{
public:
    ShellPages(Model *model, Server *server);
    void install();

    static const char *const startPage;   // "" (the root)
    static const char *const generalPage; // general.asp?newwin=<key>
    static const char *const framePage;   // frame.asp
    static const char *const reportPage;  // report.asp: a spreadsheet sent as an attachment
    static const char *const manualPage;  // manual.pdf

    static const char *const cookieName;
    // The session's cookie value (one session per server).
    QByteArray sessionToken() const { return token; }
    // Posts that store burns are taken only with the cookie the start page
    // sets (see Model::sessionCookie).
    void tieSessionToCookie() { model->sessionCookie = QByteArray(cookieName) + '=' + token; }
    // The report's bytes, as the download sends them.
    static QByteArray reportBytes();
    // The paramlist a case link carries for an annotation and a window key.
    QString caseParamlist(const Annotation &annotation, const QString &windowKey) const;

private:
    HttpReply start(const HttpRequest &r) const;
    HttpReply general(const HttpRequest &r) const;
    HttpReply frame(const HttpRequest &r) const;

    Model *model;
    Server *server;
    QByteArray token;
};

} // namespace standin
