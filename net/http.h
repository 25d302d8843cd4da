#pragma once
// The program's HTTP(S) client over libcurl: open a session, open an address on it, read the body
// in pieces of at most N bytes. Memory stays fixed whatever the size of the body.
//
// A session is waited on in one of two ways. A blocking session runs its transfers inside
// Transfer::open and Transfer::read. A driven session runs them from the running Qt event
// loop (socket notifiers and a timer) and tells its owner after each step, who then takes what
// has arrived without ever blocking; its transfers run side by side over reused connections.

#include "net/failure.h"
#include "net/timeouts.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct SessionCore;
struct TransferCore;

struct Failure {
    Cause cause = Cause::None;
    std::string text; // the cause in the HTTP library's or our own words
    // text is the program's own ("the server sent nothing for 60 seconds"), fit for the user;
    // the HTTP library's words are for standard error only.
    bool ownWords = false;
    // The failed answer came over a connection kept from an earlier answer.
    bool reusedConnection = false;
    // Request::mayGo held the request back: nothing was sent.
    bool heldBack = false;
};

struct Request {
    std::string url;
    Timeouts timeouts;
    // Sent as If-Modified-Since (seconds since 1970); the server may then answer 304.
    std::optional<std::int64_t> ifModifiedSince;
    // A new connection for this request, never one kept from an earlier answer.
    bool freshConnection = false;
    // Asks for the body from this byte on (a 206 then answers), only if the file is still the
    // one that ifRange names (its ETag or Last-Modified); otherwise the server sends it whole.
    std::optional<long long> rangeFrom = std::nullopt;
    std::string ifRange = {};
    // An empty POST instead of a GET (a 301, 302 or 303 redirect turns it into a GET).
    bool post = false;
    // The body as stored, in no Content-Encoding (a range continues such an answer only).
    bool storedOnly = false;
    // Asked once the connection is made, just before the request is written: false holds it
    // back, and the transfer fails with Failure::heldBack, nothing sent.
    std::function<bool()> mayGo = {};
};

// One client identity (agent name) and its pool of connections. Cheap to copy; connections
// opened on it keep what they need alive, so the order of destruction does not matter.
class Session {
public:
    // Nothing when the HTTP library cannot be set up.
    static std::optional<Session> open(const std::string& agent);
    // A session driven by the thread's Qt event loop; onActivity runs after its transfers
    // advanced (also every few tenths of a second while any is open, so stalls are noticed).
    static std::optional<Session> openDriven(const std::string& agent,
                                             std::function<void()> onActivity);

private:
    explicit Session(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}
    std::shared_ptr<SessionCore> core_;
    friend class Transfer;
};

// What a read gives: the number of bytes delivered (0 at the end of the body), or a failure.
struct ReadResult {
    bool ok;
    std::size_t count;
};

// What a read that does not wait gives.
struct Piece {
    enum class Kind { Bytes, Pending, End, Failed };
    Kind kind;
    std::size_t count = 0;
};

// One request and its response, over one of the session's connections, whose headers have
// arrived (or, when started without waiting, will arrive). Redirects are followed: the status
// is the final one. The body is read on demand.
class Transfer {
public:
    // Blocking session: nothing when the address cannot be reached or answers no headers;
    // why is in error.
    static std::unique_ptr<Transfer> open(const Session& session, const std::string& url,
                                          const Timeouts& timeouts, std::string* error = nullptr);
    static std::unique_ptr<Transfer> open(const Session& session, const Request& request,
                                          Failure* failure = nullptr);
    // Any session: the transfer is started and this returns at once. Nothing when the HTTP
    // library refuses it.
    static std::unique_ptr<Transfer> start(const Session& session, const Request& request,
                                           Failure* failure = nullptr);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // After start: false while the final headers are still to come. Once the transfer failed
    // before them, failed() holds and failure() says why.
    bool hasHeaders() const;
    bool failed();

    long status() const;
    // The reason phrase of the final status line ("Not Found"); empty when the server sent none.
    const std::string& reason() const;
    // The announced body length, or nothing when the server announced none.
    std::optional<long long> contentLength() const;
    // The final answer's Last-Modified, in seconds since 1970; for a web archive's capture the
    // original server's (X-Archive-Orig-Last-Modified) when it sent one.
    std::optional<std::int64_t> lastModified() const;
    // The final answer's Retry-After (a date is counted from when the header arrived).
    std::optional<std::chrono::seconds> retryAfter() const;
    // The final answer's Date, in seconds since 1970.
    std::optional<std::int64_t> date() const;
    // The final answer's Content-Encoding codings, lower case, comma-separated as sent ("" for
    // none). gzip and deflate (and what else the HTTP library decodes) arrive decoded.
    const std::string& contentEncoding() const;
    // Whether every coding of contentEncoding() was decoded, so the body is the file's bytes.
    bool decoded() const;
    // The body came in chunks, so its length was announced by no Content-Length.
    bool chunked() const;
    // What names this version of the file for a later range request: a strong ETag, or else
    // the Last-Modified as sent; empty when the answer has neither.
    const std::string& validator() const;
    // A 206's Content-Range: the first byte it holds.
    std::optional<long long> rangeStart() const;
    // A 206's Content-Range: the whole file's length; nothing when it says "*".
    std::optional<long long> rangeLength() const;
    // Body bytes received so far.
    long long received() const;
    // A header of the final answer as sent (the first one of that name); empty when absent.
    std::string header(std::string_view name) const;
    // The address of the final answer, after redirects.
    std::string address() const;

    // Copies at most size bytes of the body into buffer. Blocks until at least one byte, the
    // end of the body or a failure. A body cut short is a failure, never an end.
    ReadResult read(char* buffer, std::size_t size);
    // The same without waiting: Pending when nothing has arrived yet.
    Piece take(char* buffer, std::size_t size);
    // Why the last read or the open failed.
    const std::string& error() const;
    const Failure& failure() const;

private:
    explicit Transfer(std::unique_ptr<TransferCore> core);
    std::unique_ptr<TransferCore> core_;
};

} // namespace net
