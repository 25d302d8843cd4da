#pragma once
// A small pull-style HTTP(S) client over libcurl: open a session, open an address on it, read the
// body in pieces of at most N bytes. Memory stays fixed whatever the size of the body.

#include "download/timeouts.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace download::internet {

struct SessionCore;
struct ConnectionCore;

// One client identity (agent name) and its pool of connections. Cheap to move; connections
// opened on it keep what they need alive, so the order of destruction does not matter.
class Session {
public:
    // Nothing when the HTTP library cannot be set up.
    static std::optional<Session> open(const std::string& agent);

private:
    explicit Session(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}
    std::shared_ptr<SessionCore> core_;
    friend class Connection;
};

// What a read gives: the number of bytes delivered (0 at the end of the body), or a failure.
struct ReadResult {
    bool ok;
    std::size_t count;
};

// A response whose headers have arrived. Redirects have been followed: the status is the final
// one. The body is read on demand.
class Connection {
public:
    // Nothing when the address cannot be reached or answers no headers; why is in error.
    static std::unique_ptr<Connection> open(const Session& session, const std::string& url,
                                            const Timeouts& timeouts, std::string* error = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    long status() const;
    // The reason phrase of the final status line ("Not Found"); empty when the server sent none.
    const std::string& reason() const;
    // The announced body length, or nothing when the server announced none.
    std::optional<long long> contentLength() const;

    // Copies at most size bytes of the body into buffer. Blocks until at least one byte, the
    // end of the body or a failure. A body cut short is a failure, never an end.
    ReadResult read(char* buffer, std::size_t size);
    // Why the last read failed.
    const std::string& error() const;

private:
    explicit Connection(std::unique_ptr<ConnectionCore> core);
    std::unique_ptr<ConnectionCore> core_;
};

} // namespace download::internet
