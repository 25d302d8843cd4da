#pragma once
// An HTTP server on 127.0.0.1 that serves test bodies and misbehaves on request.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace download_test {

// Loopback requests must not be sent to a proxy of the machine: call before the first request.
void clearProxyVariables();

// n bytes that are no valid text: every byte value occurs, line ends and zeros included.
QByteArray pattern(qsizetype size);

// Routes, each on a free port of 127.0.0.1, served from a thread of its own:
//   /bytes/N          N pattern bytes with Content-Length
//   /empty            an empty body
//   /status/N         an error page with status N
//   /cut              a chunked body whose connection closes after 5000 bytes
//   /short            Content-Length 10000, connection closed after 5000 bytes
//   /redirect/N       N redirects, then /bytes/10000
//   /loop             a redirect to itself
//   /to-file          a redirect to a file: address
//   /stall-headers    no answer until the server stops
//   /stall-body       4096 bytes of a 10000-byte body, then silence until the server stops
//   /archived         a web archive's capture: its own Last-Modified (2022) and the original's
//                     X-Archive-Orig-Last-Modified (kScriptedLastModified)
//   /agent            the request's User-Agent as body
//   /files/NAME       NAME (as the server decoded it) as body
//   /counted          counts its requests, then an empty body
//   /s/NAME           a scripted path (see script)
//
// What a scripted path does for one request.
enum class Step {
    Whole,          // scriptedBody(NAME) with kScriptedLastModified; 304 when not modified since
    SlowWhole,      // the same, answered after half a second
    NotFound,       // 404
    Busy,           // 503
    BusyRetryAfter, // 503 with Retry-After: 1
    TooMany,        // 429 with Retry-After: 1
    TooManyHour,    // 429 with Retry-After: 3600
    TooManyDate,    // 429 with Retry-After: a date two hours ahead
    TooManyNoWait,  // 429 without Retry-After
    // The whole body dated as Whole, 200 even to If-Modified-Since, as servers that ignore it.
    IgnoresSince,
    CutMidBody,    // part of a chunked body, then the connection closes
    Short,         // Content-Length of the whole body, the connection closes half-way
    Stall,         // part of the body, then silence until the server stops
    NoContent,     // 204, no body
    ResetContent,  // 205, no body
    NotModified,   // 304 whether asked or not
    Gzip,          // the body gzip-coded, with Content-Encoding and the coded length
    Deflate,       // the same, zlib-coded as "deflate"
    UnknownCoding, // the body as it is, said to be coded in a coding nobody knows
    Excess,        // the whole body, then 1000 bytes more than its Content-Length, a bit later
    WholeNoLength, // the whole body without Content-Length; the connection closes at its end
    CutNoLength,   // half of the body without Content-Length, then the connection closes
    HalfChunked,   // half of the body in chunks, ended as a whole chunked body ends
    FutureDate,    // the whole body, its Last-Modified in 2100
    Status408,     // the server gave up waiting for the request
    Status500,     // the server failed
    Status502,     // the server's upstream failed
    Status504,     // the server's upstream did not answer in time
    // Resuming: these serve a Range themselves. A Cut step sends kCutPiece bytes of what was
    // asked, then closes the connection short of its Content-Length.
    CutTagged,     // ETag "v1"; a Range with If-Range "v1" (or none) gets 206
    CutUntagged,   // no ETag, no Last-Modified; a Range gets 206
    WholeTagged,   // all that was asked, as CutTagged answers it
    IgnoresRange,  // the whole body as 200 whatever was asked, without validators
    ChangedTagged, // changedBody(NAME) with ETag "v2"; a Range gets 206 only with If-Range "v2"
    // What archives keep of a movie's address that is no movie, all 200:
    HtmlPage,  // the original server's "not found" page, as text/html
    EmptyBody, // no bytes, with Content-Length 0
    PngImage,  // a PNG image, as image/png
    // changedBody(NAME) in place of the file, dated as Whole: not what an archive recorded.
    Changed,
};
inline constexpr qsizetype kCutPiece = 6000;

// The Last-Modified of every scripted body: 2020-01-01 12:00:00 UTC.
inline constexpr qint64 kScriptedLastModified = 1577880000;
// NAME, a line end and 20000 pattern bytes (1 MiB when NAME holds "large"). When NAME holds
// "movie" or ends in ".swf" it is a Flash movie of those bytes: plain, or packed when NAME holds
// "cws" or "zws"; its header states 10000 bytes more than it holds when NAME holds "short".
QByteArray scriptedBody(const QString& name);
// What ChangedTagged serves instead: another body of about the same length.
QByteArray changedBody(const QString& name);

struct ScriptedRequest {
    QString name;
    bool conditional;   // it carried If-Modified-Since
    qint64 atMs;        // when it arrived, on a steady clock
    QString range = {}; // its Range header; the whole step answers one with 206 (or 416)
    QString ifRange = {};
};

class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    QString url(const QString& path) const;
    int countedRequests() const;

    // Each request of /s/NAME takes the next step; the last one repeats.
    void script(const QString& name, QList<Step> steps);
    QList<ScriptedRequest> scriptedRequests() const;
    QList<ScriptedRequest> scriptedRequests(const QString& name) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A port of 127.0.0.1 that refuses connections for as long as this object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int port_ = 0; // before socket_: the socket's set-up fills it in
    int socket_ = -1;
};

// A port of 127.0.0.1 whose queue of connections is full: a new connection is never answered,
// so only a connect timeout ends the wait.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    int port() const { return port_; }

private:
    int port_ = 0; // before listener_: the listener's set-up fills it in
    int listener_ = -1;
    int filler_ = -1;
};

// A port of 127.0.0.1 that takes each connection, reads the request and resets the connection
// without an answer, or after one that is no HTTP answer.
class ResettingPort {
public:
    // answer: sent before the connection is dropped; empty for a reset without an answer.
    explicit ResettingPort(QByteArray answer = {});
    ~ResettingPort();
    ResettingPort(const ResettingPort&) = delete;
    ResettingPort& operator=(const ResettingPort&) = delete;
    int port() const { return port_; }

private:
    int port_ = 0;
    int listener_ = -1;
    QByteArray answer_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace download_test
