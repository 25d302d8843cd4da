#include "movie_server.h"

#include "loopback_http.h"

#include <chrono>
#include <thread>

namespace {

constexpr size_t kZerosPiece = 64 * 1024;

// A movie's first bytes ("FWS", version, a length the reader refuses), then zeros.
void serveZeros(httplib::Response& response, qint64 declaredBytes, std::atomic<int>& left) {
    constexpr size_t cap = size_t(1) << 30;
    // left refers to the caller's counter, not to this stack frame, so copies of this lambda can
    // still run after serveZeros() has returned.
    auto provide = [&left](size_t offset, size_t remaining, httplib::DataSink& sink) {
        static const std::string zeros(kZerosPiece, '\0');
        static const std::string header("FWS\x0a\xff\xff\xff\xff", 8);
        std::string chunk = zeros.substr(0, std::min(kZerosPiece, remaining));
        if (offset == 0) {
            chunk.replace(0, std::min(chunk.size(), header.size()), header);
        }
        const bool written = sink.write(chunk.data(), chunk.size());
        // A failed write means the client has gone. Returning false ends the body, so one body
        // adds at most one to the count.
        if (!written) {
            ++left;
        }
        return written;
    };
    if (declaredBytes > 0) {
        response.set_content_provider(
            size_t(declaredBytes), "application/x-shockwave-flash",
            [provide, declaredBytes](size_t offset, size_t, httplib::DataSink& sink) {
                // What remains is worked out from the declared length: of 100000 bytes, the first
                // call sends 65536 and the second, at offset 65536, the last 34464.
                return provide(offset, size_t(declaredBytes) - offset, sink);
            });
        return;
    }
    response.set_chunked_content_provider("application/x-shockwave-flash",
                                          [provide](size_t offset, httplib::DataSink& sink) {
                                              // Without a length, the body has to be ended by
                                              // done(). Pieces are 64 KiB, so the cap is reached
                                              // after 16384 of them.
                                              if (offset >= cap) {
                                                  sink.done();
                                                  return true;
                                              }
                                              return provide(offset, kZerosPiece, sink);
                                          });
}

// The path this server thread answers, while its request counts as being answered. A client may
// send its next request the moment the last byte of an answer arrives, before the server's
// logger has run, so an answer stops counting just before its last piece goes out.
thread_local std::optional<std::string> answering;

} // namespace

// Both the last body piece and the logger call this; whichever comes second finds answering empty
// and changes nothing. It must run on the thread that ran the handler, as answering is
// thread-local.
void MovieServer::answered() {
    if (!answering) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Erases one element through its iterator. Erasing by value would also drop other requests for
    // the same path that are still being answered.
    answeringNow_.erase(answeringNow_.find(*answering));
    answering.reset();
}

// The callback shares ownership of bytes, which keeps the body alive until httplib has finished
// with it. The pause comes before each piece, the first included.
void MovieServer::provide(httplib::Response& response, std::shared_ptr<const std::string> bytes,
                          const std::string& contentType, size_t piece,
                          std::chrono::milliseconds pause) {
    response.set_content_provider(
        bytes->size(), contentType.c_str(),
        [this, bytes, piece, pause](size_t offset, size_t remaining, httplib::DataSink& sink) {
            if (pause.count() > 0) {
                std::this_thread::sleep_for(pause);
            }
            const size_t count = std::min(piece, remaining);
            // This piece is the last, so the request stops counting before the write: afterwards
            // the client's next request could already be counted beside it.
            if (count == remaining) {
                answered();
            }
            return sink.write(bytes->data() + offset, count);
        });
}

MovieServer::MovieServer() : server_(std::make_unique<httplib::Server>()) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        ++requests_;
        Entry entry;
        {
            std::lock_guard lock(mutex_);
            answering = request.path;
            answeringNow_.insert(request.path);
            // Strictly greater, so the saved paths are those of the first time the peak was
            // reached; a later tie leaves them alone.
            if (int(answeringNow_.size()) > mostAtOnce_) {
                mostAtOnce_ = int(answeringNow_.size());
                answeringAtPeak_.clear();
                for (const std::string& path : answeringNow_) {
                    answeringAtPeak_.append(QString::fromStdString(path));
                }
            }
            ++counts_[request.path];
            order_.append(QString::fromStdString(request.path));
            // A missing header is stored as an empty text, so both lists grow by one per request
            // and their positions match.
            ranges_[request.path].append(QString::fromStdString(request.get_header_value("Range")));
            ifRanges_[request.path].append(
                QString::fromStdString(request.get_header_value("If-Range")));
            // Set before the answer is chosen, so failures carry the ETag as well.
            if (const auto etag = etags_.find(request.path); etag != etags_.end()) {
                response.set_header("ETag", etag->second);
            }
            auto failing = failures_.find(request.path);
            if (failing != failures_.end() && failing->second.times > 0) {
                // Counts down to 0 and then lets requests through to the entry: with times 2, the
                // third request gets the normal answer.
                --failing->second.times;
                if (failing->second.status == MovieServer::kReset) {
                    // Half a body promised, then the connection drops.
                    response.set_content_provider(1000, "application/x-shockwave-flash",
                                                  [](size_t, size_t, httplib::DataSink& sink) {
                                                      // Three of the 1000 declared bytes go out; returning
                                                      // false then makes httplib give up the connection.
                                                      sink.write("FWS", 3);
                                                      return false;
                                                  });
                    return;
                }
                const int mode = failing->second.status;
                const auto entry = entries_.find(request.path);
                if ((mode == MovieServer::kCutHalf || mode == MovieServer::kCutHalfOtherVersion ||
                     mode == MovieServer::kCutHalfOfRest) &&
                    entry != entries_.end()) {
                    auto bytes = std::make_shared<const std::string>(entry->second.bytes);
                    if (mode == MovieServer::kCutHalfOtherVersion) {
                        // set_header() adds a header and does not replace one, so the real ETag
                        // has to go first or both would be sent.
                        response.headers.erase("ETag");
                        response.set_header("ETag", "\"an older one\"");
                    }
                    // Half of the file, or half of what was asked for: the rest for a Range.
                    const size_t start =
                        mode == MovieServer::kCutHalfOfRest
                            ? std::min(loopback::rangeStart(request).value_or(0), bytes->size())
                            : 0;
                    // The count runs from the start of the file. For 1000 bytes and "bytes=400-",
                    // kCutHalfOfRest gives 400 + 600 / 2 = 700; the other cuts give 500. A start
                    // past the end is clamped to the size, so the unsigned subtraction cannot
                    // wrap.
                    loopback::closeAfter(response, bytes, start + (bytes->size() - start) / 2,
                                         entry->second.contentType.c_str());
                    return;
                }
                response.status = failing->second.status;
                if (failing->second.retryAfterSeconds >= 0) {
                    response.set_header("Retry-After",
                                        std::to_string(failing->second.retryAfterSeconds));
                }
                response.set_content("busy", "text/plain");
                return;
            }
            auto found = entries_.find(request.path);
            if (found == entries_.end()) {
                response.status = 404;
                response.set_content("not found", "text/plain");
                return;
            }
            // A copy, so that the lock can be released here: a silent answer would otherwise block
            // the other requests and the test's own calls.
            entry = found->second;
        }
        // The order of these checks decides nothing today, since the setters each store a fresh
        // entry with one kind of answer.
        if (!entry.redirect.empty()) {
            response.set_redirect(entry.redirect);
            return;
        }
        if (entry.silent) {
            thread_->pause(std::chrono::hours(1)); // until the server stops
            return;
        }
        // Tests whether a length was stored, not its value: 0 still means an endless body.
        if (entry.endlessBytes) {
            serveZeros(response, *entry.endlessBytes, endlessBodiesLeft_);
            return;
        }
        if (entry.gzipped) {
            response.set_header("Content-Encoding", "gzip");
            response.set_content(loopback::coded(entry.bytes, loopback::Coding::Gzip),
                                 entry.contentType.c_str());
            return;
        }
        auto bytes = std::make_shared<const std::string>(std::move(entry.bytes));
        if (entry.slowChunks <= 0) {
            provide(response, bytes, entry.contentType, 64 * 1024, {});
            return;
        }
        // The + 1 keeps the number of pieces within slowChunks and the piece above 0: 10 bytes in
        // 3 chunks give 4, 4 and 2.
        const size_t piece = bytes->size() / size_t(entry.slowChunks) + 1;
        provide(response, bytes, entry.contentType, piece, std::chrono::milliseconds(150));
    };
    // Called once an answer was written, or given up on.
    server_->set_logger([this](const httplib::Request&, const httplib::Response&) { answered(); });
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    // A busy machine can leave a client unread for seconds: a long body must not be cut then.
    server_->set_write_timeout(60, 0);
    // Stored before start(), because a handler may use thread_ as soon as the server takes
    // connections.
    thread_ = std::make_unique<loopback::ServerThread>(*server_);
    port_ = thread_->start();
}

MovieServer::~MovieServer() {
    // The mutex and maps are declared after thread_ and so are destroyed before it; handlers must
    // have ended by then.
    thread_->stop(); // silent answers end too, so that the server's threads can
}

void MovieServer::serveGzipped(const QString& path, const QByteArray& bytes) {
    std::lock_guard lock(mutex_);
    Entry entry;
    entry.bytes = bytes.toStdString();
    entry.contentType = "application/x-shockwave-flash";
    entry.gzipped = true;
    entries_[path.toStdString()] = entry;
}

void MovieServer::serve(const QString& path, const QByteArray& bytes, int slowChunks,
                        const QString& contentType) {
    std::lock_guard lock(mutex_);
    // Replaces the whole entry, which also undoes an earlier redirect, silence or endless body.
    // Counters, ETag and pending failures for the path stay. The values follow the order of
    // Entry's fields.
    entries_[path.toStdString()] =
        Entry{bytes.toStdString(), slowChunks, contentType.toStdString(), {}, {}, false};
}

void MovieServer::serveEndless(const QString& path, qint64 declaredBytes) {
    std::lock_guard lock(mutex_);
    Entry entry;
    entry.endlessBytes = declaredBytes;
    entries_[path.toStdString()] = entry;
}

void MovieServer::serveSilence(const QString& path) {
    std::lock_guard lock(mutex_);
    Entry entry;
    entry.silent = true;
    entries_[path.toStdString()] = entry;
}

void MovieServer::redirect(const QString& path, const QString& location) {
    std::lock_guard lock(mutex_);
    Entry entry;
    entry.redirect = location.toStdString();
    entries_[path.toStdString()] = entry;
}

void MovieServer::failNext(const QString& path, int times, int status, int retryAfterSeconds) {
    std::lock_guard lock(mutex_);
    // Replaces what was left of an earlier plan instead of adding to it; times 0 cancels it.
    failures_[path.toStdString()] = Failures{times, status, retryAfterSeconds};
}

int MovieServer::requestsFor(const QString& path) {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(path.toStdString());
    return found == counts_.end() ? 0 : found->second;
}

QStringList MovieServer::rangesAsked(const QString& path) {
    std::lock_guard lock(mutex_);
    // Looking up an unknown path adds an empty list for it, which is why this needs the lock and
    // cannot be const.
    return ranges_[path.toStdString()];
}

QStringList MovieServer::ifRangesAsked(const QString& path) {
    std::lock_guard lock(mutex_);
    return ifRanges_[path.toStdString()];
}

void MovieServer::setETag(const QString& path, const QByteArray& etag) {
    std::lock_guard lock(mutex_);
    // Sent exactly as given, so the caller includes the quotes an ETag needs.
    etags_[path.toStdString()] = etag.toStdString();
}

QStringList MovieServer::answeringAtPeak() {
    std::lock_guard lock(mutex_);
    return answeringAtPeak_;
}

QStringList MovieServer::requestOrder() {
    std::lock_guard lock(mutex_);
    return order_;
}

QString MovieServer::root() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}
