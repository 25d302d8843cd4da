/*
 * Runs an httplib server on its own thread, bound to the loopback address, and supplies helpers
 * for ranged, cut-off and packed responses. bind() takes a port, listen() starts the accept loop
 * and returns once it runs, and stop() wakes handlers waiting in pause() before it joins. A
 * positive port_ means bound; stopMutex_ guards stopping_.
 */
#include "loopback_http.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>

namespace loopback {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr std::size_t kPiece = 16 * 1024;

} // namespace

int ServerThread::bind(int port) {
    if (running() || port_ > 0) {
        return 0;
    }
    // Port 0 lets the system choose; the chosen number lands in port, and a failure, being
    // negative, makes bound false.
    const bool bound = port == 0 ? (port = server_.bind_to_any_port(kHost)) > 0
                                 : server_.bind_to_port(kHost, port);
    port_ = bound ? port : 0;
    return port_;
}

bool ServerThread::listen() {
    if (running() || port_ <= 0) {
        return false;
    }
    {
        std::lock_guard lock(stopMutex_);
        // Cleared before the thread starts, or pause() would return at once after a restart.
        stopping_ = false;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, ended] {
        server_.listen_after_bind();
        *ended = true;
    });
    // stop() before the accept loop has started would be lost, and the join would hang.
    while (!server_.is_running() && !*ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server_.is_running()) {
        thread_.join();
        port_ = 0;
        return false;
    }
    return true;
}

void ServerThread::stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(stopMutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        server_.stop();
        thread_.join();
    }
    port_ = 0;
}

bool ServerThread::pause(std::chrono::milliseconds limit) {
    std::unique_lock lock(stopMutex_);
    // True when the whole limit passed, false when a stop cut it short or came before.
    return !stopped_.wait_for(lock, limit, [this] { return stopping_; });
}

std::optional<std::size_t> rangeStart(const httplib::Request& request) {
    const std::string range = request.get_header_value("Range");
    // bytes=500-999 gives 500, as the end is ignored; a suffix range such as bytes=-500 gives
    // none.
    if (range.rfind("bytes=", 0) != 0 || range.size() == 6 ||
        !std::isdigit(static_cast<unsigned char>(range[6]))) {
        return std::nullopt;
    }
    return std::stoull(range.substr(6));
}

void closeAfter(httplib::Response& response, std::shared_ptr<const std::string> body,
                std::size_t sent, const char* contentType) {
    // The full size is announced but the data ends at cut: with 40000 bytes and sent 20000, pieces
    // of 16384 and 3616 go out, then the connection drops.
    const std::size_t cut = std::min(sent, body->size());
    response.set_content_provider(
        body->size(), contentType,
        [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset >= cut) {
                return false; // the connection drops
            }
            return sink.write(body->data() + offset, std::min(cut - offset, kPiece));
        });
}

std::string coded(std::string_view bytes, Coding coding) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, coding == Coding::Gzip ? 15 + 16 : 15, 8,
                 Z_DEFAULT_STRATEGY);
    // Room for the worst case lets one deflate call finish; total_out then gives the real length.
    std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace loopback
