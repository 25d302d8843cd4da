#pragma once
// An HTTP server on 127.0.0.1 that serves test bodies and misbehaves on request.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

namespace download_test {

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
//   /agent            the request's User-Agent as body
//   /files/NAME       NAME (as the server decoded it) as body
//   /counted          counts its requests, then an empty body
class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    QString url(const QString& path) const;
    int countedRequests() const;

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

} // namespace download_test
