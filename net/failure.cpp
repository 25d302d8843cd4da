/*
 * Sorts the ways a request can fail into one Cause, from libcurl's result or from the HTTP status.
 * That Cause then drives both the sentence shown to the user and the decision to try again. The
 * functions keep no state, so the caller carries the cause, status and host history between them.
 */
#include "net/failure.h"

#include <curl/curl.h>

#include <cerrno>

namespace net {

Cause causeOfCurlResult(int curlCode, long osErrno, std::string_view curlText) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
        return Cause::None;
    case CURLE_COULDNT_CONNECT:
        // Without an error number (osErrno 0) a refusal cannot be told apart and counts as
        // NoConnection, which isTransient never retries.
        return osErrno == ECONNREFUSED ? Cause::ConnectionRefused : Cause::NoConnection;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Cause::NoConnection;
    case CURLE_OPERATION_TIMEDOUT:
        // libcurl gives this same code when a transfer falls below its low-speed limit. Stalled is
        // never returned here, so a caller that wants a silent server retried has to set that
        // cause itself: TimedOut is final in isTransient.
        return Cause::TimedOut;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return Cause::BrokenOff;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return Cause::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
        return Cause::Redirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // libcurl says so too of an answer without a status line (bytes left over on a kept
        // connection read as an HTTP/0.9 answer): that is no address of ours at fault.
        return curlText.find("HTTP/0.9") != std::string_view::npos ? Cause::Garbled
                                                                   : Cause::RefusedAddress;
    case CURLE_URL_MALFORMAT:
        return Cause::RefusedAddress;
    case CURLE_WEIRD_SERVER_REPLY:
        return Cause::Garbled;
    default:
        return Cause::Other;
    }
}

Cause causeOfStatus(long status) {
    // A 304 or a status of 0 is a failure here too.
    return status >= 200 && status < 300 ? Cause::None : Cause::HttpStatus;
}

QString causeSentence(Cause cause, const QString& detail) {
    // Without words of the program's own, the cause's usual ones; the HTTP library's never.
    const auto with = [&](const char* sentence, const char* usual = nullptr) {
        const QString words = detail.isEmpty() && usual ? QString::fromLatin1(usual) : detail;
        // Both places are filled in one pass, so a "%1" inside the detail stays as written.
        return words.isEmpty() ? QStringLiteral("%1.").arg(QLatin1String(sentence))
                               : QStringLiteral("%1 (%2).").arg(QLatin1String(sentence), words);
    };
    switch (cause) {
    case Cause::NoConnection:
        return with("could not connect to the server", "its name was not found or there is no "
                                                       "route to it");
    case Cause::ConnectionRefused:
        return with("could not connect to the server", "connection refused");
    case Cause::TimedOut:
        return with("the server did not answer in time", "the connection timed out");
    case Cause::Stalled:
        return with("the server did not answer in time");
    case Cause::BrokenOff:
        return with("the server broke off the connection before it answered");
    case Cause::Tls:
        return with("the secure connection to the server failed");
    case Cause::Redirects:
        return with("the server redirected in a loop or too many times");
    case Cause::RefusedAddress:
        return with("the address or a redirect leads to no web address");
    case Cause::Garbled:
        return with("the server's answer was no web answer");
    case Cause::HttpStatus:
        // The detail is the status itself here, such as "404"; left empty, the sentence would have
        // a gap.
        return QStringLiteral("the server answered %1 instead of the file.").arg(detail);
    case Cause::None:
    case Cause::Other:
        break;
    }
    return with("the server could not be asked for the file");
}

bool isBusyStatus(long status) {
    return status == 429 || status == 503;
}

// The status counts only for HttpStatus, and hostAnsweredBefore only for a refused connection. A
// 500 is transient but not busy: it is tried again without pausing the host.
bool isTransient(Cause cause, long status, bool hostAnsweredBefore) {
    switch (cause) {
    case Cause::HttpStatus:
        return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
               status == 504;
    case Cause::ConnectionRefused:
        return hostAnsweredBefore;
    case Cause::Stalled:
    case Cause::BrokenOff:
        return true;
    // Timeouts, failed lookups and TLS errors end here, as would any cause added to the enum
    // without a case of its own.
    default:
        return false;
    }
}

} // namespace net
