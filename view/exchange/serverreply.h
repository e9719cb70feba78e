#pragma once

class QNetworkReply;
class QNetworkRequest;

// How the requests of the treatment exchange meet a redirect, and when a
// reply counts as the server's answer. A proxy or a portal may send a page
// elsewhere; every request carries the user's password digest in its
// address or body, so it goes no further than the server it was meant for.
namespace serverreply {

// Hops a page of the image view may take, each to the same scheme, host
// and port; more (a loop) end the request with an error.
constexpr int maxRedirects = 5;

// A page read with GET: redirects followed as above.
void followToSameServer(QNetworkRequest &request);
// A form post: never followed. Qt would send it on as a GET without its
// body, and the page there would answer as if it had been stored.
void followNowhere(QNetworkRequest &request);

// The reply's status is a redirect. At its end, one that was not followed
// (a post's, or one that names no place to go): not an answer.
bool endedOnRedirect(const QNetworkReply *reply);
// No network error and no redirect left over: the page answered.
bool answered(const QNetworkReply *reply);

} // namespace serverreply
