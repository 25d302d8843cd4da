/*
 * Turns libcurl's callbacks into blocking reads that the caller asks for. Opening a connection
 * adds a transfer to the session's shared multi handle and pumps it until the final headers are
 * in; each read then takes bytes from a bounded buffer and pumps again only when that is empty.
 * The body callback fills the buffer and pauses the transfer when a piece does not fit, and the
 * next read that finds the buffer empty resumes it. Pumping one connection advances the others on
 * its session too, and nothing here locks, so a session and its connections belong to one thread
 * at a time.
 */
#include "download/internet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace download::internet {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's receive buffer: one socket read per pass of the transfer loop, so larger pieces mean
// fewer passes (100 KiB, as the curl tool uses).
constexpr long kReceiveSize = 100 * 1024;
// Body bytes waiting for the reader. Room for several of libcurl's pieces so that a pause and
// resume happens once per several reads, not once per read.
constexpr std::size_t kBufferSize = 4 * kReceiveSize;
constexpr long kMaxRedirects = 10;
// Caps a single wait in pump(); socket activity ends the wait earlier.
constexpr auto kLongestPoll = std::chrono::milliseconds(1000);
// A reason phrase is shown to the user; a server may send any length.
constexpr std::size_t kLongestReason = 80;

// The casts to unsigned char matter: std::tolower is undefined for negative values, which a plain
// char holds for bytes above 127.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// %g drops trailing zeros: 1000 ms reads "1 second", 1500 ms "1.5 seconds", 30000 ms "30 seconds".
std::string silenceText(std::chrono::milliseconds duration) {
    char text[64];
    const double seconds = static_cast<double>(duration.count()) / 1000.0;
    std::snprintf(text, sizeof text, "the server sent nothing for %g second%s", seconds,
                  seconds == 1.0 ? "" : "s");
    return text;
}

} // namespace

// Shared by the Session and each connection opened on it, so the multi handle lives until the last
// of them is gone.
struct SessionCore {
    std::string agent;
    CURLM* multi = nullptr;

    ~SessionCore() {
        if (multi)
            curl_multi_cleanup(multi);
    }
};

// The state of one transfer. libcurl keeps raw pointers to this object and to its error buffer, so
// it must stay at one address while the easy handle lives; that is why it is held by unique_ptr.
struct ConnectionCore {
    std::shared_ptr<SessionCore> session;
    CURL* easy = nullptr;
    bool added = false;
    Timeouts timeouts;
    char curlError[CURL_ERROR_SIZE] = {};

    // Response facts, filled in by the header callback.
    long status = 0;
    std::string reason;
    bool sawLocation = false;
    bool headersDone = false;

    // Body bytes delivered by libcurl and not yet read: buffer[begin, end).
    std::vector<char> buffer = std::vector<char>(kBufferSize);
    std::size_t begin = 0;
    std::size_t end = 0;
    bool paused = false;
    // Counts bytes accepted into the buffer, not bytes handed to the reader; read() compares it
    // with the announced length.
    long long received = 0;

    bool done = false;
    CURLcode result = CURLE_OK;
    bool failed = false;
    std::string error;
    // Refreshed by headers as well as body pieces; pump() measures the server's silence from here.
    Clock::time_point lastByte = Clock::now();

    // The easy handle must leave the multi handle before it is cleaned up. The session member is
    // released only after this body has run, so the multi handle still exists here.
    ~ConnectionCore() {
        if (added)
            curl_multi_remove_handle(session->multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
    }

    std::size_t buffered() const { return end - begin; }

    // Takes all of a piece from libcurl or none of it (libcurl then pauses and offers it again).
    bool accept(const char* data, std::size_t size) {
        if (begin == end)
            begin = end = 0;
        // Moves the unread bytes to the front when the tail is too small. With 409600 bytes of
        // room, begin 300000 and end 400000, a piece of 16384 does not fit in the last 9600; after
        // the move 309600 are free.
        if (buffer.size() - end < size && begin > 0) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        if (buffer.size() - end < size) {
            // After the move above, a nonzero end means unread bytes, so the piece is refused
            // until the reader has taken them.
            if (end > 0)
                return false;
            // libcurl's pieces are bounded, so an empty buffer grows at most once, to one piece.
            buffer.resize(size);
        }
        std::memcpy(buffer.data() + end, data, size);
        end += size;
        received += static_cast<long long>(size);
        return true;
    }

    void fail(std::string why) {
        failed = true;
        error = std::move(why);
    }

    // libcurl's own message is more specific but may be empty; the general text for the result
    // code then stands in.
    std::string transferError() const {
        return curlError[0] ? std::string(curlError) : std::string(curl_easy_strerror(result));
    }

    std::optional<long long> announcedLength() const {
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
            length < 0)
            return std::nullopt;
        return length;
    }

    // Runs the session's transfers until ready() holds, this transfer ends, or the server has
    // been silent for the stall time. Returns false on a stall.
    template <typename Ready> bool pump(Ready ready) {
        // Checks progress before silence, so data that arrived in this pass is never reported as a
        // stall. True may also mean that the transfer ended without ready() holding, so callers
        // must test for that themselves.
        for (;;) {
            int running = 0;
            curl_multi_perform(session->multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(session->multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                // The finished transfer may be another connection's on the same session, so the
                // result goes to the owner stored in CURLINFO_PRIVATE.
                ConnectionCore* owner = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
                if (owner) {
                    owner->done = true;
                    owner->result = message->data.result;
                }
            }
            if (ready() || done)
                return true;
            const auto silent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte);
            if (silent >= timeouts.stall)
                return false;
            // Sleeps no longer than the stall time still left: with a stall of 30 s, 5 s of
            // silence gives a wait of 1000 ms and 29.4 s gives 600 ms.
            const auto wait =
                std::clamp(timeouts.stall - silent, std::chrono::milliseconds(1),
                           std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPoll));
            curl_multi_poll(session->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
    }

    // libcurl calls this once per header line, for each response of a redirect chain. Returning
    // anything but the line's size would abort the transfer.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<ConnectionCore*>(user);
        const std::string_view line(data, size * count);
        self->lastByte = Clock::now();
        if (self->headersDone)
            return line.size(); // trailers of a chunked body
        if (startsWithNoCase(line, "HTTP/")) {
            // "HTTP/1.1 404 Not Found": a new response of the redirect chain begins.
            self->sawLocation = false;
            self->reason.clear();
            const auto codeStart = line.find(' ');
            // In "HTTP/1.1 404 Not Found" the spaces at 8 and 12 frame the code, and the rest from
            // 13 is the reason. Without a second space the reason stays empty.
            if (codeStart != std::string_view::npos) {
                const auto reasonStart = line.find(' ', codeStart + 1);
                if (reasonStart != std::string_view::npos)
                    self->reason = std::string(
                        trimmed(line.substr(reasonStart + 1)).substr(0, kLongestReason));
            }
        } else if (startsWithNoCase(line, "location:")) {
            self->sawLocation = !trimmed(line.substr(9)).empty();
        } else if (trimmed(line).empty()) {
            // A blank line closes one response's headers, but only a final response settles the
            // status: a 302 with a location is passed over and the 200 after it is kept, while a
            // 304 without one counts as final.
            long code = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
            const bool interim = code >= 100 && code < 200;
            // libcurl follows every 3xx answer that names a location.
            const bool redirect = code >= 300 && code < 400 && self->sawLocation;
            if (!interim && !redirect) {
                self->status = code;
                self->headersDone = true;
            }
        }
        return line.size();
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<ConnectionCore*>(user);
        const std::size_t length = size * count;
        self->lastByte = Clock::now();
        // Body bytes mean the headers are over, so the status is taken here if no blank line has
        // settled it.
        if (!self->headersDone) {
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &self->status);
            self->headersDone = true;
        }
        if (!self->accept(data, length)) {
            // libcurl keeps the refused piece and delivers it again once read() lifts the pause.
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        return length;
    }
};

std::optional<Session> Session::open(const std::string& agent) {
    // Runs once per process; a failure is remembered, so every later open fails too.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK)
        return std::nullopt;
    auto core = std::make_shared<SessionCore>();
    core->agent = agent;
    core->multi = curl_multi_init();
    if (!core->multi)
        return std::nullopt;
    return Session(std::move(core));
}

Connection::Connection(std::unique_ptr<ConnectionCore> core) : core_(std::move(core)) {}
// Defined here because unique_ptr needs the complete ConnectionCore to delete it.
Connection::~Connection() = default;

// Returns once the final headers are in, possibly with the first body bytes already buffered. On
// any failure the core's destructor undoes whatever was set up so far.
std::unique_ptr<Connection> Connection::open(const Session& session, const std::string& url,
                                             const Timeouts& timeouts, std::string* error) {
    auto core = std::make_unique<ConnectionCore>();
    core->session = session.core_;
    core->timeouts = timeouts;
    const auto failure = [&](std::string why) -> std::unique_ptr<Connection> {
        if (error)
            *error = std::move(why);
        return nullptr;
    };

    core->easy = curl_easy_init();
    if (!core->easy)
        return failure("the HTTP library could not start a transfer");
    CURL* easy = core->easy;
    bool set = true;
    // curl_easy_setopt is variadic and does not convert its argument, so numbers must be passed as
    // long (1L, not 1). After the first refusal the remaining options are skipped.
    const auto option = [&](CURLoption name, auto value) {
        set = set && curl_easy_setopt(easy, name, value) == CURLE_OK;
    };
    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_USERAGENT, session.core_->agent.c_str());
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    option(CURLOPT_FOLLOWLOCATION, 1L);
    option(CURLOPT_MAXREDIRS, kMaxRedirects);
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_SSL_VERIFYHOST, 2L);
    option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_BUFFERSIZE, kReceiveSize);
    // Otherwise a proxy's answer to CONNECT would reach onHeader, and its 200 and blank line would
    // pass for the final response.
    option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    option(CURLOPT_ERRORBUFFER, core->curlError);
    option(CURLOPT_PRIVATE, static_cast<void*>(core.get()));
    option(CURLOPT_HEADERFUNCTION, &ConnectionCore::onHeader);
    option(CURLOPT_HEADERDATA, static_cast<void*>(core.get()));
    option(CURLOPT_WRITEFUNCTION, &ConnectionCore::onBody);
    option(CURLOPT_WRITEDATA, static_cast<void*>(core.get()));
    if (!set)
        return failure("the HTTP library refused a setting");
    if (curl_multi_add_handle(session.core_->multi, easy) != CURLM_OK)
        return failure("the HTTP library could not start a transfer");
    core->added = true;

    // The stall time also covers connecting, since nothing refreshes this before the first header;
    // a stall shorter than the connect timeout therefore ends the attempt first.
    core->lastByte = Clock::now();
    if (!core->pump([&] { return core->headersDone; }))
        return failure(silenceText(timeouts.stall));
    // The transfer ended before a final response, for example at a refused connection or past the
    // redirect limit.
    if (!core->headersDone)
        return failure(core->result != CURLE_OK ? core->transferError()
                                                : std::string("the server sent no answer"));
    return std::unique_ptr<Connection>(new Connection(std::move(core)));
}

long Connection::status() const {
    return core_->status;
}
const std::string& Connection::reason() const {
    return core_->reason;
}
std::optional<long long> Connection::contentLength() const {
    return core_->announcedLength();
}
const std::string& Connection::error() const {
    return core_->error;
}

ReadResult Connection::read(char* buffer, std::size_t size) {
    ConnectionCore& c = *core_;
    // A failure is lasting: later reads fail again and error() keeps its text.
    if (c.failed)
        return {false, 0};
    if (size == 0)
        return {true, 0};
    if (c.buffered() == 0 && !c.done) {
        if (c.paused) {
            c.paused = false; // resuming may hand over a piece at once, or pause again
            // Time the reader spent away while the transfer was paused is not the server's
            // silence, so the stall clock restarts.
            c.lastByte = Clock::now();
            curl_easy_pause(c.easy, CURLPAUSE_CONT);
        }
        if (c.buffered() == 0 && !c.pump([&] { return c.buffered() > 0; })) {
            c.fail(silenceText(c.timeouts.stall));
            return {false, 0};
        }
    }
    // Still empty after pumping means the transfer is over. A transfer error surfaces only here,
    // after the bytes that arrived before it have been read.
    if (c.buffered() == 0) {
        if (c.result != CURLE_OK) {
            c.fail(c.transferError());
            return {false, 0};
        }
        const auto announced = c.announcedLength();
        if (announced && c.received < *announced) {
            c.fail("the body ended after " + std::to_string(c.received) + " of " +
                   std::to_string(*announced) + " bytes");
            return {false, 0};
        }
        return {true, 0};
    }
    // May give less than asked: with 100 bytes buffered, reads of 64 return 64 and then 36.
    const std::size_t count = std::min(size, c.buffered());
    std::memcpy(buffer, c.buffer.data() + c.begin, count);
    c.begin += count;
    return {true, count};
}

} // namespace download::internet
