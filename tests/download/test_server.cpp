/*
 * Answers HTTP requests on loopback with fixed, scripted or broken responses, so that downloads
 * can be tested against each kind. The TestServer constructor registers the routes and only then
 * starts the server's thread. Most of the variety is behind /s/<name>: script() sets a list of
 * steps for a name, each request records itself and takes the next step, and the tests read the
 * records back. Test and handlers share that state under one mutex, so a script has to be set
 * before the request meant to use it. The port classes at the end work on bare sockets, for
 * failures below HTTP.
 */
#include "test_server.h"

#include "loopback_http.h"
#include "net/retry.h"
#include "swf/compression.h"

#include <QMap>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace download_test {

// Both spellings are removed because programs differ in which one they read. With a proxy set,
// requests meant for the loopback server could be sent to the proxy instead.
void clearProxyVariables() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        qunsetenv(name);
    }
}

// Gives the same bytes for the same size each time, so a test can build the expected body itself
// instead of keeping a copy.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // i * 31 alone would repeat every 256 bytes, and a block written to the wrong place would
        // go unnoticed. Adding i / 256 shifts each block: byte 0 is 0, but byte 256 is 1. The
        // pattern repeats only after 65536 bytes.
        bytes[i] = static_cast<char>((i * 31 + i / 256) & 0xff);
    }
    return bytes;
}

namespace {

std::string asString(const QByteArray& bytes) {
    // The size is passed along because the bytes may include zeros, at which a plain C string
    // would end.
    return std::string(bytes.constData(), bytes.size());
}

// Taken from the steady clock, so a change of the system's time cannot disturb it. Only
// differences between two values mean anything.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray littleEndian32(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    return bytes;
}

} // namespace

QByteArray changedBody(const QString& name) {
    // The name is part of the body, so the prefix alone makes the content different.
    return scriptedBody(QStringLiteral("changed/") + name); // a movie when name's is
}

// The name decides everything: "large" gives 1 MiB of pattern instead of 20000 bytes, "movie" or
// an ending .swf adds a movie header, and "short", "cws" and "zws" vary that movie. Tests call
// this function too, to learn what they should have received.
QByteArray scriptedBody(const QString& name) {
    const QByteArray content =
        name.toUtf8() + '\n' + pattern(name.contains(QLatin1String("large")) ? 1 << 20 : 20000);
    if (!name.contains(QLatin1String("movie")) && !name.endsWith(QLatin1String(".swf"))) {
        return content;
    }
    // Makes the header promise 10000 bytes more than there are, for a movie that is incomplete
    // although its transfer was not.
    const qsizetype overstated = name.contains(QLatin1String("short")) ? 10000 : 0;
    // The length in the header includes its own 8 bytes. For "a.swf" the content is 5 + 1 + 20000
    // = 20006 bytes, so 20014 is written; "short.swf" has 20018 bytes and declares 30018.
    const QByteArray plain = "FWS" + QByteArray(1, '\x0a') +
                             littleEndian32(static_cast<quint32>(8 + content.size() + overstated)) +
                             content;
    if (name.contains(QLatin1String("cws"))) {
        return swf::compress(plain, swf::Compression::Zlib);
    }
    if (name.contains(QLatin1String("zws"))) {
        return swf::compress(plain, swf::Compression::Lzma);
    }
    return plain;
}

// server stands before thread, which refers to it: members are built in this order and destroyed
// in reverse, so the thread object never outlives the server it uses.
struct TestServer::State {
    httplib::Server server;
    loopback::ServerThread thread{server};
    int port = 0;
    // Atomic because handlers raise it while the test reads it, without the mutex.
    std::atomic<int> counted{0};

    // Guards the three members below, which handlers and the test's thread both use.
    mutable std::mutex scriptMutex;
    QMap<QString, QList<Step>> scripts;
    // How many steps of each script have been used, which is the index of the next one.
    QMap<QString, int> taken;
    QList<ScriptedRequest> scripted;

    // Stalled handlers wait here until the server stops.
    void waitForStop() { thread.pause(std::chrono::seconds(60)); }
};

TestServer::TestServer() : state_(std::make_unique<State>()) {
    // The handlers keep a reference to the State on the heap. It stays valid after the constructor
    // returns, until the destructor has stopped the thread.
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
                // The provider is called again and again with the bytes sent so far: at 0 it sends
                // 5000, and at 5000 it gives up.
                if (offset >= 5000) {
                    return false; // drops the connection without the closing chunk
                }
                const std::string piece = asString(pattern(5000));
                return sink.write(piece.data(), piece.size());
            });
    });
    server.Get("/short", [](const httplib::Request&, httplib::Response& response) {
        loopback::closeAfter(response,
                             std::make_shared<const std::string>(asString(pattern(10000))), 5000,
                             "application/x-shockwave-flash");
    });
    server.Get(R"(/redirect/(\d+))", [](const httplib::Request& request,
                                        httplib::Response& response) {
        const int left = std::stoi(request.matches[1]);
        // Counts down: /redirect/2 leads to 1, then to 0, then to the file. A number n thus means
        // n + 1 redirects, which matters when testing a client's limit.
        response.set_redirect(left > 0 ? "/redirect/" + std::to_string(left - 1) : "/bytes/10000");
    });
    server.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop");
    });
    server.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
        // A client that followed this would leave HTTP and read a local file.
        response.set_redirect("file:///etc/hostname");
    });
    server.Get("/stall-headers", [&s](const httplib::Request&, httplib::Response& response) {
        // Waits before anything is set on the response, so the client sees neither a status nor
        // headers in the meantime.
        s.waitForStop();
        response.set_content("late", "text/plain");
    });
    server.Get("/stall-body", [&s](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            10000, "application/x-shockwave-flash",
            [&s](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The first call sends 4096 of the 10000 bytes announced. The second sends nothing
                // until the server stops, and then returns false to end the answer.
                if (offset > 0) {
                    s.waitForStop();
                    return false;
                }
                const std::string piece = asString(pattern(4096));
                return sink.write(piece.data(), piece.size());
            });
    });
    server.Get("/archived", [](const httplib::Request&, httplib::Response& response) {
        // An archive's own date of its capture, and the original server's date of the file.
        response.set_header("Last-Modified", "Sat, 01 Jan 2022 00:00:00 GMT");
        response.set_header("X-Archive-Orig-Last-Modified", "Wed, 01 Jan 2020 12:00:00 GMT");
        response.set_content("archived", "application/x-shockwave-flash");
    });
    server.Get("/agent", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.get_header_value("User-Agent"), "text/plain");
    });
    server.Get(R"(/files/(.*))", [](const httplib::Request& request, httplib::Response& response) {
        // Sends back the part of the path it received, so a test can see how the client encoded
        // it.
        response.set_content(request.matches[1], "text/plain");
    });
    server.Get("/counted", [&s](const httplib::Request&, httplib::Response& response) {
        ++s.counted;
        response.set_content("", "text/plain");
    });

    server.Get(R"(/s/(.*))", [&s](const httplib::Request& request, httplib::Response& response) {
        const QString name = QString::fromStdString(request.matches[1]);
        const bool conditional = request.has_header("If-Modified-Since");
        // Stands for names without a script, which are answered 404.
        Step step = Step::NotFound;
        {
            // The lock covers only the shared lists. Some steps sleep or stall, and holding it
            // through them would block script() and the other requests.
            std::lock_guard lock(s.scriptMutex);
            s.scripted.append({name, conditional, steadyMs(),
                               QString::fromStdString(request.get_header_value("Range")),
                               QString::fromStdString(request.get_header_value("If-Range"))});
            const QList<Step> steps = s.scripts.value(name);
            if (!steps.isEmpty()) {
                // After the last step that step repeats: with two steps, the first request gets 0,
                // the second 1 and each later one 1 again.
                step = steps.value(std::min<qsizetype>(s.taken[name]++, steps.size() - 1));
            }
        }
        const std::string body = asString(scriptedBody(name));
        // Sends the first half and then fails. It holds a copy of body, because a provider runs
        // after the handler has returned and its locals are gone.
        const auto half = [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset > 0) {
                return false;
            }
            return sink.write(body.data(), body.size() / 2);
        };
        const auto hoursAhead = [] {
            // Worked out for each request, as a fixed date would one day lie in the past.
            return net::formatHttpDate(std::chrono::system_clock::now() + std::chrono::hours(2));
        };
        const auto dated = [&response](const char* date) {
            response.set_header("Last-Modified", date);
        };
        // The resuming steps answer a range themselves: from its first byte to the end.
        const auto servePart = [&request, &response](const std::string& whole,
                                                     const std::string& etag, bool cut) {
            // With the ranges left in, the library would apply them to the body a second time. The
            // handler gets a const request, hence the cast.
            const_cast<httplib::Request&>(request).ranges.clear();
            std::size_t from = 0;
            const std::optional<std::size_t> asked = loopback::rangeStart(request);
            const std::string ifRange = request.get_header_value("If-Range");
            if (!etag.empty()) {
                response.set_header("ETag", etag);
            }
            // A range counts only without If-Range or when that equals the current tag. Otherwise
            // the whole body goes out as a 200, which tells the client to drop the part it has.
            if (asked && (ifRange.empty() || ifRange == etag)) {
                // Kept within the body, since substr throws for a start beyond the end.
                from = std::min(*asked, whole.size());
                response.status = 206;
                // The last position is inclusive: for 20014 bytes asked from 5000 on, it reads
                // "bytes 5000-20013/20014".
                response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                         std::to_string(whole.size() - 1) + "/" +
                                                         std::to_string(whole.size()));
            }
            auto part = std::make_shared<const std::string>(whole.substr(from));
            loopback::closeAfter(response, part, cut ? std::size_t(kCutPiece) : part->size(),
                                 "application/x-shockwave-flash");
        };
        switch (step) {
        case Step::CutTagged:
            return servePart(body, "\"v1\"", true);
        case Step::CutUntagged:
            return servePart(body, std::string(), true);
        case Step::WholeTagged:
            return servePart(body, "\"v1\"", false);
        case Step::ChangedTagged:
            // A client resuming with If-Range "v1" does not match "v2", so it gets the new content
            // from the start.
            return servePart(asString(changedBody(name)), "\"v2\"", false);
        case Step::IgnoresRange:
            const_cast<httplib::Request&>(request).ranges.clear();
            response.set_content(body, "application/x-shockwave-flash");
            return;
        case Step::SlowWhole:
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            [[fallthrough]];
        case Step::Whole: {
            response.set_header("Last-Modified", "Wed, 01 Jan 2020 12:00:00 GMT");
            // A date that cannot be parsed gives no value, and the request is then answered like
            // an unconditional one.
            const auto since = net::parseHttpDate(request.get_header_value("If-Modified-Since"));
            if (conditional && since &&
                *since >= std::chrono::system_clock::from_time_t(kScriptedLastModified)) {
                response.status = 304;
                return;
            }
            response.set_content(body, "application/x-shockwave-flash");
            return;
        }
        case Step::HtmlPage:
            response.set_content("<!DOCTYPE html>\n<html><body>Not Found</body></html>\n",
                                 "text/html; charset=utf-8");
            return;
        case Step::EmptyBody:
            response.set_content("", "application/x-shockwave-flash");
            return;
        case Step::PngImage:
            // The length is given because the text contains zeros; without it the string would end
            // after the first 8 bytes.
            response.set_content(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png");
            return;
        case Step::Changed:
            // The same date as for Whole but other bytes, and If-Modified-Since is not looked at.
            response.set_header("Last-Modified", "Wed, 01 Jan 2020 12:00:00 GMT");
            response.set_content(asString(changedBody(name)), "application/x-shockwave-flash");
            return;
        case Step::NotFound:
            response.status = 404;
            response.set_content("never captured", "text/plain");
            return;
        case Step::TooMany:
        case Step::TooManyHour:
        case Step::TooManyDate:
        case Step::TooManyNoWait:
            // One second, an hour, a date two hours ahead, or no header at all: the forms in which
            // a wait can be asked for, or left open.
            if (step != Step::TooManyNoWait) {
                response.set_header("Retry-After", step == Step::TooMany       ? std::string("1")
                                                   : step == Step::TooManyHour ? std::string("3600")
                                                                               : hoursAhead());
            }
            const_cast<httplib::Request&>(request).ranges.clear(); // no range of this page
            response.status = 429;
            response.set_content("slow down", "text/plain");
            return;
        case Step::IgnoresSince:
            response.set_header("Last-Modified", "Wed, 01 Jan 2020 12:00:00 GMT");
            response.set_content(body, "application/x-shockwave-flash");
            return;
        case Step::BusyRetryAfter:
            response.set_header("Retry-After", "1");
            [[fallthrough]];
        case Step::Busy:
            response.status = 503;
            response.set_content("busy", "text/plain");
            return;
        case Step::Status408:
        case Step::Status500:
        case Step::Status502:
        case Step::Status504:
            response.status = step == Step::Status408   ? 408
                              : step == Step::Status500 ? 500
                              : step == Step::Status502 ? 502
                                                        : 504;
            response.set_content("for now", "text/plain");
            return;
        case Step::CutMidBody:
            // The closing chunk never comes, so the client can tell that the body is incomplete.
            response.set_chunked_content_provider("application/x-shockwave-flash", half);
            return;
        case Step::Short:
            loopback::closeAfter(response, std::make_shared<const std::string>(body),
                                 body.size() / 2, "application/x-shockwave-flash");
            return;
        case Step::NoContent:
        case Step::ResetContent:
            response.status = step == Step::NoContent ? 204 : 205;
            return;
        case Step::NotModified:
            dated("Wed, 01 Jan 2020 12:00:00 GMT");
            // Sent even to a request that carried no condition, and so had no copy to keep.
            response.status = 304;
            return;
        case Step::Gzip:
        case Step::Deflate:
            dated("Wed, 01 Jan 2020 12:00:00 GMT");
            response.set_header("Content-Encoding", step == Step::Gzip ? "gzip" : "deflate");
            response.set_content(loopback::coded(body, step == Step::Gzip
                                                           ? loopback::Coding::Gzip
                                                           : loopback::Coding::Deflate),
                                 "application/x-shockwave-flash");
            return;
        case Step::UnknownCoding:
            response.set_header("Content-Encoding", "x-squeezed");
            response.set_content(body, "application/x-shockwave-flash");
            return;
        case Step::Excess:
            dated("Wed, 01 Jan 2020 12:00:00 GMT");
            // Announces the length of body but writes 1000 bytes beyond it.
            response.set_content_provider(
                body.size(), "application/x-shockwave-flash",
                [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                    if (!sink.write(body.data(), body.size())) {
                        return false;
                    }
                    // Later than the answer's end, so that the client has taken the answer
                    // and finds these bytes only when it asks again on this connection.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    const std::string excess = asString(pattern(1000));
                    return sink.write(excess.data(), excess.size());
                });
            return;
        case Step::WholeNoLength:
        case Step::CutNoLength:
            // A server that sends no length serves no ranges either: the whole body, as a 200.
            const_cast<httplib::Request&>(request).ranges.clear();
            dated("Wed, 01 Jan 2020 12:00:00 GMT");
            response.set_content_provider(
                "application/x-shockwave-flash", [body, whole = step == Step::WholeNoLength](
                                                     std::size_t offset, httplib::DataSink& sink) {
                    // Then false: the server closes the connection, which ends such a body.
                    if (offset == 0) {
                        // Without a length or chunks, only the closed connection marks the end, so
                        // the half body looks just as finished as the whole one.
                        sink.write(body.data(), whole ? body.size() : body.size() / 2);
                    }
                    return false;
                });
            return;
        case Step::HalfChunked:
            dated("Wed, 01 Jan 2020 12:00:00 GMT");
            response.set_chunked_content_provider(
                "application/x-shockwave-flash",
                [body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset > 0) {
                        // done() sends the closing chunk. Unlike in CutMidBody, the transfer ends
                        // correctly although half of the content is missing.
                        sink.done();
                    } else {
                        sink.write(body.data(), body.size() / 2);
                    }
                    return true;
                });
            return;
        case Step::FutureDate:
            dated("Fri, 01 Jan 2100 00:00:00 GMT");
            response.set_content(body, "application/x-shockwave-flash");
            return;
        case Step::Stall:
            // Announces the whole length, sends half and then holds the connection open, so the
            // client has to notice by itself that nothing more arrives.
            response.set_content_provider(
                body.size(), "application/x-shockwave-flash",
                [&s, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset > 0) {
                        s.waitForStop();
                        return false;
                    }
                    return half(offset, sink);
                });
            return;
        }
    });

    s.port = s.thread.start();
    // Throwing here ends the test at once; otherwise each later request would fail for a reason
    // hard to see.
    if (s.port <= 0) {
        throw std::runtime_error("the test server could not bind 127.0.0.1");
    }
}

TestServer::~TestServer() {
    // Stopped before State is destroyed, because running handlers still use it.
    state_->thread.stop();
}

QString TestServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(state_->port).arg(path);
}

int TestServer::countedRequests() const {
    return state_->counted;
}

// Replaces an earlier script and starts at its first step again. Requests already recorded stay.
void TestServer::script(const QString& name, QList<Step> steps) {
    std::lock_guard lock(state_->scriptMutex);
    state_->scripts[name] = std::move(steps);
    state_->taken[name] = 0;
}

QList<ScriptedRequest> TestServer::scriptedRequests() const {
    // Returns a copy made under the lock, so the caller can go through it while more requests
    // arrive.
    std::lock_guard lock(state_->scriptMutex);
    return state_->scripted;
}

QList<ScriptedRequest> TestServer::scriptedRequests(const QString& name) const {
    QList<ScriptedRequest> matching;
    // Locks through the other overload. The mutex is not recursive, so taking it here as well
    // would hang.
    for (const ScriptedRequest& request : scriptedRequests()) {
        if (request.name == name) {
            matching.append(request);
        }
    }
    return matching;
}

namespace {

// A TCP socket bound to a free port of 127.0.0.1; the port is returned in port.
int boundSocket(int& port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system choose a free one; getsockname then tells which it
    // was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port on 127.0.0.1");
    }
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
    // The connection that fills the queue. connect succeeds without an accept, as the system
    // completes the handshake itself, and the socket stays open until the destructor, because
    // closing it could end the effect.
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::listen(listener_, 0) != 0 || filler_ < 0 ||
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot fill the queue of a port on 127.0.0.1");
    }
}

UnansweredPort::~UnansweredPort() {
    ::close(filler_);
    ::close(listener_);
}

// Takes one connection after another on its own thread, waits for a request, sends the answer if
// there is one, and then breaks the connection with a reset.
ResettingPort::ResettingPort(QByteArray answer)
    : listener_(boundSocket(port_)), answer_(std::move(answer)) {
    if (::listen(listener_, 16) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    thread_ = std::thread([this] {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            // Wakes up every 100 ms so that stopping_ is noticed even when nobody connects. A
            // timeout and an error both lead back to that test.
            if (::poll(&waiting, 1, 100) <= 0) {
                continue;
            }
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            char request[4096];
            pollfd readable{connection, POLLIN, 0};
            // Gives the client up to 2 s to send its request, so the reset arrives while it waits
            // for an answer and not while it is still connecting.
            if (::poll(&readable, 1, 2000) > 0) {
                (void)::recv(connection, request, sizeof request, 0);
            }
            // With an empty answer the client gets the reset without a single byte. MSG_NOSIGNAL
            // keeps a client that has already left from ending the whole process with SIGPIPE.
            if (!answer_.isEmpty()) {
                (void)::send(connection, answer_.constData(), static_cast<size_t>(answer_.size()),
                             MSG_NOSIGNAL);
            }
            // A zero linger time makes close send a reset instead of an orderly end.
            const linger abort{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(connection);
        }
    });
}

ResettingPort::~ResettingPort() {
    // The flag is set first, then the thread is joined, and only then is the listener closed.
    // Closed earlier, its number could be given to another socket while the thread still polls it.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

} // namespace download_test
