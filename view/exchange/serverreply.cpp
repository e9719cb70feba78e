#include "serverreply.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace serverreply {

void followToSameServer(QNetworkRequest &request)
{
    // Set on the request, so that a manager handed in from elsewhere (the
    // web shell's) cannot widen it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
}

void followNowhere(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

bool endedOnRedirect(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 300 && status < 400;
}

bool answered(const QNetworkReply *reply)
{
    return reply->error() == QNetworkReply::NoError && !endedOnRedirect(reply);
}

} // namespace serverreply
