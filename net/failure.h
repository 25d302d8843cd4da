#pragma once
// Why a request failed, in the program's one vocabulary: the kinds that call for different
// handling (ask again or not) and different words to the user, whichever HTTP stack fetched.

#include <QString>

#include <string_view>

namespace net {

enum class Cause {
    None,
    NoConnection,      // the name did not resolve, or there is no route to the server
    ConnectionRefused, // the server's host refused the connection
    TimedOut,          // the connection could not be made in the time allowed
    Stalled,           // the server sent nothing for the silence allowed
    BrokenOff,         // reset or closed before the answer or its body was whole
    Tls,               // the secure connection could not be set up or verified
    Redirects,         // more redirects than allowed, or a loop
    RefusedAddress,    // the address, or a redirect, is no http or https address
    Garbled,           // the server's answer is no HTTP answer at all
    HttpStatus,        // an answer other than the file (a status of 400 or more, or 1xx/3xx)
    Other,
};

// libcurl's result (a CURLcode), for a failed connect the system's error number, and libcurl's
// own words for the failure.
Cause causeOfCurlResult(int curlCode, long osErrno = 0, std::string_view curlText = {});
// A final HTTP status: None for 2xx, HttpStatus otherwise.
Cause causeOfStatus(long status);

// The cause in a sentence for the user, with detail in the program's own words when it has
// some (a status, "the server sent nothing for 60 seconds"), else the cause's usual ones:
// "could not connect to the server (connection refused)." Never the HTTP library's words:
// those are for standard error.
QString causeSentence(Cause cause, const QString& detail = {});

// Whether asking again soon may mend it: a connection reset, cut off or silent, a refusal by a
// host that answered before in this run, or an answer that the server is busy or failed for
// now (408, 429, 500, 502, 503, 504). A refusal by a host never reached, a name that does not
// resolve, an error answer such as 404, or a bad address stays as it is.
bool isTransient(Cause cause, long status, bool hostAnsweredBefore);
// The statuses that mean "busy, ask later", which pause every request to their host.
bool isBusyStatus(long status);

} // namespace net
