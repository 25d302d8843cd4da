#include "test_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace download_test {

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 256) & 0xff);
    return bytes;
}

namespace {

std::string asString(const QByteArray& bytes) {
    return std::string(bytes.constData(), bytes.size());
}

} // namespace

struct TestServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> counted{0};

    // Stalled handlers wait here until the server stops.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;

    void waitForStop() {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::seconds(60), [&] { return stopping; });
    }
};

TestServer::TestServer() : state_(std::make_unique<State>()) {
    State& s = *state_;
    auto& server = s.server;

    server.Get(R"(/bytes/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(asString(pattern(std::stoll(request.matches[1]))),
                             "application/x-shockwave-flash");
    });
    server.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("", "application/x-shockwave-flash");
    });
    server.Get(R"(/status/(\d+))",
               [](const httplib::Request& request, httplib::Response& response) {
                   response.status = std::stoi(request.matches[1]);
                   response.set_content("<html><body>error page</body></html>", "text/html");
               });
    server.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/x-shockwave-flash", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= 5000)
                    return false; // drops the connection without the closing chunk
                const std::string piece = asString(pattern(5000));
                return sink.write(piece.data(), piece.size());
            });
    });
    server.Get("/short", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(10000, "application/x-shockwave-flash",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset >= 5000)
                                              return false;
                                          const std::string piece = asString(pattern(5000));
                                          return sink.write(piece.data(), piece.size());
                                      });
    });
    server.Get(R"(/redirect/(\d+))", [](const httplib::Request& request,
                                        httplib::Response& response) {
        const int left = std::stoi(request.matches[1]);
        response.set_redirect(left > 0 ? "/redirect/" + std::to_string(left - 1) : "/bytes/10000");
    });
    server.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop");
    });
    server.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("file:///etc/hostname");
    });
    server.Get("/stall-headers", [&s](const httplib::Request&, httplib::Response& response) {
        s.waitForStop();
        response.set_content("late", "text/plain");
    });
    server.Get("/stall-body", [&s](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            10000, "application/x-shockwave-flash",
            [&s](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0) {
                    s.waitForStop();
                    return false;
                }
                const std::string piece = asString(pattern(4096));
                return sink.write(piece.data(), piece.size());
            });
    });
    server.Get("/agent", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.get_header_value("User-Agent"), "text/plain");
    });
    server.Get(R"(/files/(.*))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.matches[1], "text/plain");
    });
    server.Get("/counted", [&s](const httplib::Request&, httplib::Response& response) {
        ++s.counted;
        response.set_content("", "text/plain");
    });

    s.port = server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0)
        throw std::runtime_error("the test server could not bind 127.0.0.1");
    // The socket listens from here on; connections wait in its queue until the thread accepts.
    s.thread = std::thread([&server] { server.listen_after_bind(); });
}

TestServer::~TestServer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_->server.stop();
    state_->thread.join();
}

QString TestServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(state_->port).arg(path);
}

int TestServer::countedRequests() const {
    return state_->counted;
}

namespace {

// A TCP socket bound to a free port of 127.0.0.1; the port is returned in port.
int boundSocket(int& port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    port = ntohs(address.sin_port);
    return socket;
}

} // namespace

// A bound socket that never listens: connections to its port are refused, and no other program
// can take the port meanwhile.
RefusingPort::RefusingPort() : socket_(boundSocket(port_)) {}

RefusingPort::~RefusingPort() {
    ::close(socket_);
}

// A backlog of 0 holds one connection; with that one made and never accepted, the system drops
// the handshakes of any later one.
UnansweredPort::UnansweredPort() : listener_(boundSocket(port_)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::listen(listener_, 0) != 0 || filler_ < 0 ||
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot fill the queue of a port on 127.0.0.1");
}

UnansweredPort::~UnansweredPort() {
    ::close(filler_);
    ::close(listener_);
}

} // namespace download_test
