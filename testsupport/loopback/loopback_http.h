#pragma once
// What the test servers and the demo server share: a cpp-httplib server running on 127.0.0.1
// in a thread of its own, and the answers they misbehave with on purpose.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace loopback {

// Runs a server on 127.0.0.1 from start() until stop() (or the end of this object), in a
// thread of its own. The server must outlive it.
class ServerThread {
public:
    explicit ServerThread(httplib::Server& server) : server_(server) {}
    ~ServerThread() { stop(); }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    // Binds the port (0: a free one): the port, or 0 when it cannot be bound or the server runs
    // already.
    int bind(int port = 0);
    // Serves on the bound port; returns once the server takes connections, or false when it
    // cannot listen.
    bool listen();
    // bind() and listen(): the port, or 0.
    int start(int port = 0) { return bind(port) > 0 && listen() ? port_ : 0; }
    bool running() const { return thread_.joinable(); }
    // Ends every pause(), stops serving and waits for the thread; nothing when it does not run.
    void stop();
    int port() const { return port_; }

    // For a handler that holds its answer back: waits up to `limit`; false when the server
    // stops meanwhile (the handler should then give up), so that stop() need not wait for it.
    bool pause(std::chrono::milliseconds limit);

private:
    httplib::Server& server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool stopping_ = false; // under stopMutex_
};

// The first byte a "bytes=N-" Range asks for, or nothing for another header or none.
std::optional<std::size_t> rangeStart(const httplib::Request& request);

// Declares body's whole length, sends its first `sent` bytes and closes the connection short
// of it, as a connection that breaks mid-body.
void closeAfter(httplib::Response& response, std::shared_ptr<const std::string> body,
                std::size_t sent, const char* contentType);

// bytes in a Content-Encoding: gzip, or deflate (the zlib format, as HTTP names it).
enum class Coding { Gzip, Deflate };
std::string coded(std::string_view bytes, Coding coding);

} // namespace loopback
