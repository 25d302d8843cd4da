/*
 * Fetches resources over HTTP with libcurl's multi interface, either by blocking calls or from
 * Qt's event loop. A session owns the multi handle, and transfers share ownership of it. Starting
 * a transfer adds an easy handle, whose callbacks record response facts and put body bytes in a
 * bounded buffer that the reader empties. A full buffer pauses the transfer until the reader has
 * drained it. Blocking calls run the multi handle themselves, while a driven session reacts to
 * sockets and timers and tells its owner to look again. Stalls are judged from the time of the
 * last sign of life.
 */
#include "net/http.h"

#include "net/host_gate.h"

#include "net/address.h"
#include "net/retry.h"

#include <curl/curl.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <vector>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's receive buffer: one socket read per pass of the transfer loop, so larger pieces mean
// fewer passes (100 KiB, as the curl tool uses).
constexpr long kReceiveSize = 100 * 1024;
// Body bytes waiting for the reader. Room for several of libcurl's pieces so that a pause and
// resume happens once per several reads, not once per read.
constexpr std::size_t kBufferSize = 4 * kReceiveSize;
// Upper bound for one wait in pump(), however long the stall time is. The loop then runs the
// transfers and looks at the clock again.
constexpr auto kLongestPoll = std::chrono::milliseconds(1000);
// A reason phrase is shown to the user; a server may send any length.
constexpr std::size_t kLongestReason = 80;

// The size test must come first: std::equal reads prefix.size() characters from text without
// checking its end. The casts matter because std::tolower is undefined for negative char values,
// which bytes above 127 can be.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Returns a view into the caller's characters, so the result lives no longer than they do. Text
// that is all blanks gives an empty view, which onHeader() uses to recognise the line that ends
// the headers.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// While a driven session has transfers, it looks for stalls this often.
constexpr int kDrivenCheckMs = 200;

// Gives whole seconds since the Unix epoch, or nothing when the text is not a date that the parser
// accepts.
std::optional<std::int64_t> parseDate(std::string_view text) {
    const auto date = net::parseHttpDate(text);
    if (!date) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(*date));
}

// The Content-Encoding codings that libcurl decodes, as this build of it has them.
bool decodable(std::string_view coding) {
    // An empty coding counts as decodable, so a stray comma as in "gzip, , br" does not make the
    // whole list unreadable.
    if (coding.empty() || coding == "identity" || coding == "gzip" || coding == "x-gzip" ||
        coding == "deflate") {
        return true;
    }
    // Brotli and Zstandard are optional in libcurl, so the library in use is asked at run time.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (coding == "br") {
        return (info->features & CURL_VERSION_BROTLI) != 0;
    }
    if (coding == "zstd") {
        return (info->features & CURL_VERSION_ZSTD) != 0;
    }
    return false;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// %g drops needless zeros: 1500 ms reads "1.5 seconds", and 1000 ms reads "1 second" because only
// exactly 1.0 takes the singular.
std::string silenceText(std::chrono::milliseconds duration) {
    char text[64];
    const double seconds = static_cast<double>(duration.count()) / 1000.0;
    std::snprintf(text, sizeof text, "the server sent nothing for %g second%s", seconds,
                  seconds == 1.0 ? "" : "s");
    return text;
}

} // namespace

// State shared by a session and its transfers. Transfers hold it through a shared_ptr, so the
// multi handle outlives the last easy handle added to it. The raw pointer given to libcurl and to
// the Qt callbacks requires that this object stays at one address.
struct SessionCore {
    std::string agent;
    CURLM* multi = nullptr;

    // Driven sessions only.
    std::function<void()> onActivity;
    // Parent of the timers and notifiers and receiver of their signals. It is set only in driven
    // sessions, so driven() tests it.
    std::unique_ptr<QObject> context;
    QTimer* curlTimer = nullptr;
    QTimer* checkTimer = nullptr;
    // The notifiers for one socket. A null pointer means that direction is not being watched.
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    std::map<curl_socket_t, Watch> watches;
    // Transfers currently added to the multi handle. It is counted only in a driven session, where
    // it decides whether checkTimer runs.
    int connections = 0;

    ~SessionCore() {
        // The notifiers and timers go first; libcurl may still report sockets while it cleans
        // up, and those reports then find nothing to change.
        watches.clear();
        context.reset();
        curlTimer = checkTimer = nullptr;
        if (multi) {
            curl_multi_cleanup(multi);
        }
    }

    bool driven() const { return context != nullptr; }

    // Hands each ended transfer its result.
    void collectEnded();

    // Entry point for socket events and for libcurl's timeout. Results are collected before
    // onActivity runs, so the callback already sees which transfers have ended.
    void act(curl_socket_t socket, int flags) {
        int running = 0;
        curl_multi_socket_action(multi, socket, flags, &running);
        collectEnded();
        if (onActivity) {
            onActivity();
        }
    }

    // The timer starts on the step from 0 to 1 and stops on the step from 1 to 0, so an idle
    // session causes no wakeups. Each call must be paired with one connectionRemoved(), which
    // TransferCore's added flag ensures.
    void connectionAdded() {
        if (driven() && connections++ == 0) {
            checkTimer->start();
        }
    }
    void connectionRemoved() {
        if (driven() && --connections == 0) {
            checkTimer->stop();
        }
    }

    static void dropNotifier(QSocketNotifier*& notifier) {
        if (!notifier) {
            return;
        }
        // It may be the one whose signal is being served right now.
        notifier->setEnabled(false);
        // Deletion waits for the event loop, so the notifier is disabled first and cannot fire in
        // between. The caller's pointer is cleared as well, so that watch() can create a new one.
        notifier->deleteLater();
        notifier = nullptr;
    }

    // Brings one direction of a socket into the wanted state. Repeating a request changes nothing:
    // an existing notifier is kept, and dropping a null one has no effect.
    void watch(curl_socket_t socket, QSocketNotifier::Type type, QSocketNotifier*& notifier,
               bool wanted) {
        if (!wanted) {
            dropNotifier(notifier);
            return;
        }
        if (notifier) {
            return;
        }
        notifier = new QSocketNotifier(static_cast<qintptr>(socket), type, context.get());
        // libcurl is told which direction became ready, so the flag is fixed when the notifier is
        // made.
        const int flags = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
        QObject::connect(notifier, &QSocketNotifier::activated, context.get(),
                         [this, socket, flags] { act(socket, flags); });
    }

    // libcurl calls this when its interest in a socket changes. Going from CURL_POLL_IN to
    // CURL_POLL_INOUT keeps the read notifier and adds a write one.
    static int onSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
        auto* self = static_cast<SessionCore*>(user);
        if (!self->context) {
            return 0;
        }
        Watch& watch = self->watches[socket];
        const bool reading = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool writing = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        self->watch(socket, QSocketNotifier::Read, watch.read, reading);
        self->watch(socket, QSocketNotifier::Write, watch.write, writing);
        // For a removal both directions are unwanted, so the two calls above have already dropped
        // the notifiers. Erasing the entry earlier would leave the reference watch dangling.
        if (what == CURL_POLL_REMOVE) {
            self->watches.erase(socket);
        }
        return 0;
    }

    // libcurl keeps a single timeout per multi handle, so a new value replaces the old one by
    // restarting the timer, and a negative value cancels it. A timeout of 0 still goes through the
    // event loop, which keeps act() from being entered inside this callback.
    static int onTimer(CURLM*, long timeoutMs, void* user) {
        auto* self = static_cast<SessionCore*>(user);
        if (!self->curlTimer) {
            return 0;
        }
        if (timeoutMs < 0) {
            self->curlTimer->stop();
        } else {
            self->curlTimer->start(static_cast<int>(timeoutMs));
        }
        return 0;
    }
};

// All state of one request. libcurl holds raw pointers to this object and to curlError, so it must
// not move while the easy handle exists. It therefore lives on the heap, and only the owning
// unique_ptr changes hands.
struct TransferCore {
    std::shared_ptr<SessionCore> session;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // True once the easy handle is in the multi handle. The destructor undoes only what was done,
    // so a transfer refused during setup is neither removed nor counted down.
    bool added = false;
    Timeouts timeouts;
    char curlError[CURL_ERROR_SIZE] = {};

    // Response facts, filled in by the header callback.
    long status = 0;
    std::string reason;
    bool sawLocation = false;
    // Set when the final response's headers are complete, not those of a redirect or an interim
    // answer. Later header lines are then ignored.
    bool headersDone = false;
    std::optional<std::int64_t> lastModified;
    std::optional<std::int64_t> originalLastModified;
    std::optional<std::chrono::seconds> retryAfter;
    std::optional<std::int64_t> date;
    std::string contentEncoding;
    bool chunked = false;
    std::string etag;
    std::string lastModifiedText;
    std::string validator;
    std::optional<long long> rangeStart;
    std::optional<long long> rangeLength;
    std::vector<std::pair<std::string, std::string>> fields; // name as sent, value trimmed

    // Body bytes delivered by libcurl and not yet read: buffer[begin, end).
    std::vector<char> buffer = std::vector<char>(kBufferSize);
    std::size_t begin = 0;
    std::size_t end = 0;
    bool paused = false;
    // Counts bytes as libcurl delivers them, after any decoding and whether or not the reader has
    // taken them.
    long long received = 0;

    bool done = false;
    CURLcode result = CURLE_OK;
    bool failed = false;
    std::string error;
    Failure failure;
    // Time of the last sign of life, from which silence is measured. It is renewed at the start,
    // on header and body callbacks, and when a paused transfer resumes.
    Clock::time_point lastByte = Clock::now();

    // The order matters: the easy handle leaves the multi handle before it is cleaned up, and the
    // header list is freed last because libcurl keeps using the caller's list and does not copy
    // it.
    ~TransferCore() {
        if (added) {
            curl_multi_remove_handle(session->multi, easy);
            session->connectionRemoved();
        }
        if (easy) {
            curl_easy_cleanup(easy);
        }
        if (headers) {
            curl_slist_free_all(headers);
        }
    }

    std::size_t buffered() const { return end - begin; }

    // Takes all of a piece from libcurl or none of it (libcurl then pauses and offers it again).
    bool accept(const char* data, std::size_t size) {
        // An empty buffer starts again at the front, which regains the whole space without moving
        // any bytes.
        if (begin == end) {
            begin = end = 0;
        }
        // Moves unread bytes forward only when the tail is too short. With a 409600-byte buffer,
        // begin 300000 and end 400000, a piece of 102400 finds 9600 free. After the move end is
        // 100000, leaving 309600 free, so the piece fits.
        if (buffer.size() - end < size && begin > 0) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        if (buffer.size() - end < size) {
            // Unread bytes are still waiting, so the piece is refused instead of growing the
            // buffer. This is what bounds memory when the reader is slower than the server.
            if (end > 0) {
                return false;
            }
            // libcurl's pieces are bounded, so an empty buffer grows at most once, to one piece.
            buffer.resize(size);
        }
        std::memcpy(buffer.data() + end, data, size);
        end += size;
        received += static_cast<long long>(size);
        return true;
    }

    // Records the failure for error() and failure(). ownWords is true where the text was written
    // here and false where it comes from libcurl. The text is copied into error before it is moved
    // into failure, so these two steps must keep their order.
    void fail(Cause cause, std::string why, bool ownWords = false) {
        failed = true;
        error = why;
        // libcurl reports how many new connections the transfer had to open, and zero is recorded
        // as reused.
        long connects = 0;
        const bool reused =
            curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects == 0;
        failure = {cause, std::move(why), ownWords, reused, heldBack};
    }

    std::function<bool()> mayGo;
    bool heldBack = false;

    // libcurl calls this when a connection is ready but the request has not yet been sent.
    // Aborting here ends the transfer with an error, and heldBack lets fail() mark it as held back
    // by the caller.
    static int onPrereq(void* data, char*, char*, int, int) {
        auto* self = static_cast<TransferCore*>(data);
        if (self->mayGo && !self->mayGo()) {
            self->heldBack = true;
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    }

    Cause causeOfResult() const {
        long osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        return net::causeOfCurlResult(result, osErrno, transferError());
    }

    // The error buffer holds the more precise text, but libcurl does not fill it for each error,
    // so the general description of the result code stands in.
    std::string transferError() const {
        return curlError[0] ? std::string(curlError) : std::string(curl_easy_strerror(result));
    }

    // Splits the list at commas and requires that each coding can be decoded. "gzip, br" checks
    // "gzip" and then "br", and fails at the second if this libcurl has no Brotli. No coding at
    // all counts as decoded.
    bool decoded() const {
        std::string_view rest = contentEncoding;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            if (!decodable(trimmed(rest.substr(0, comma)))) {
                return false;
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return true;
    }

    bool encoded() const {
        return !contentEncoding.empty() && trimmed(contentEncoding) != "identity";
    }

    // libcurl reports -1 when the size is unknown, for example for a chunked body, and that
    // becomes an empty value.
    std::optional<long long> announcedLength() const {
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
            length < 0) {
            return std::nullopt;
        }
        return length;
    }

    bool stalled() const { return Clock::now() - lastByte >= timeouts.stall; }

    // Runs the session's transfers until ready() holds, this transfer ends, or the server has
    // been silent for the stall time. Returns false on a stall.
    template <typename Ready> bool pump(Ready ready) {
        for (;;) {
            int running = 0;
            curl_multi_perform(session->multi, &running);
            // This must come before the test below, since done is set nowhere else. Without it an
            // ended transfer would look like a silent server.
            session->collectEnded();
            // Tested before the silence, so an answer that arrived in this very pass wins over a
            // stall.
            if (ready() || done) {
                return true;
            }
            const auto silent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte);
            if (silent >= timeouts.stall) {
                return false;
            }
            // Waits no longer than the stall time still left. With a stall time of 30000 ms and
            // 29400 ms of silence the wait is 600 ms. The lower bound of 1 ms keeps the loop from
            // spinning, and activity on a socket ends the wait early.
            const auto wait =
                std::clamp(timeouts.stall - silent, std::chrono::milliseconds(1),
                           std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPoll));
            curl_multi_poll(session->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
    }

    // Once the transfer ended or stalled before its final headers: why.
    bool failedBeforeHeaders() {
        // A failure is recorded once and then only repeated, so this can be called again and
        // again. After the headers, problems with the body are left to afterBuffer().
        if (headersDone || failed) {
            return failed;
        }
        if (done) {
            fail(result != CURLE_OK ? causeOfResult() : Cause::BrokenOff,
                 result != CURLE_OK ? transferError() : std::string("the server sent no answer"),
                 result == CURLE_OK);
        } else if (stalled()) {
            fail(Cause::Stalled, silenceText(timeouts.stall), true);
        }
        return failed;
    }

    // The state once no body bytes are buffered: more to come, the end, or a failure.
    Piece::Kind afterBuffer() {
        // read() and take() resume a paused transfer before they get here, so the silence measured
        // is the server's and not the reader's.
        if (!done) {
            if (stalled()) {
                fail(Cause::Stalled, silenceText(timeouts.stall), true);
                return Piece::Kind::Failed;
            }
            return Piece::Kind::Pending;
        }
        if (result != CURLE_OK) {
            fail(causeOfResult(), transferError());
            return Piece::Kind::Failed;
        }
        // A decoded body's length is not the announced one; libcurl checks that on the wire.
        const auto announced = announcedLength();
        // With 2000 bytes announced and 1500 received the body counts as broken off, even though
        // libcurl reported success. Without an announced length libcurl's result alone decides.
        if (announced && !encoded() && received < *announced) {
            fail(Cause::BrokenOff,
                 "the body ended after " + std::to_string(received) + " of " +
                     std::to_string(*announced) + " bytes",
                 true);
            return Piece::Kind::Failed;
        }
        return Piece::Kind::End;
    }

    void resume() {
        if (!paused) {
            return;
        }
        paused = false; // resuming may hand over a piece at once, or pause again
        // While the transfer was paused nothing could arrive, so that time must not count as
        // silence. Without this a slow reader would cause a stall at its next read.
        lastByte = Clock::now();
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }

    // Hands out at most what is buffered. Callers make sure that something is, since an empty
    // buffer would give a piece of zero bytes. The space before begin is reclaimed later by
    // accept().
    Piece copyOut(char* out, std::size_t size) {
        const std::size_t count = std::min(size, buffered());
        std::memcpy(out, buffer.data() + begin, count);
        begin += count;
        return {Piece::Kind::Bytes, count};
    }

    // libcurl passes one header line per call, not null-terminated, hence the view with an
    // explicit length. Returning any other length would make libcurl abort the transfer.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<TransferCore*>(user);
        const std::string_view line(data, size * count);
        self->lastByte = Clock::now();
        if (self->headersDone) {
            return line.size(); // trailers of a chunked body
        }
        if (startsWithNoCase(line, "HTTP/")) {
            // "HTTP/1.1 404 Not Found": a new response of the redirect chain begins.
            self->sawLocation = false;
            self->reason.clear();
            self->lastModified.reset();
            self->originalLastModified.reset();
            self->retryAfter.reset();
            self->date.reset();
            self->contentEncoding.clear();
            self->chunked = false;
            self->etag.clear();
            self->lastModifiedText.clear();
            self->rangeStart.reset();
            self->rangeLength.reset();
            self->fields.clear();
            // The reason is whatever follows the second space. "HTTP/2 200" has none, so the
            // reason stays empty.
            const auto codeStart = line.find(' ');
            if (codeStart != std::string_view::npos) {
                const auto reasonStart = line.find(' ', codeStart + 1);
                if (reasonStart != std::string_view::npos) {
                    self->reason = std::string(
                        trimmed(line.substr(reasonStart + 1)).substr(0, kLongestReason));
                }
            }
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            self->fields.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                      std::string(trimmed(line.substr(colon + 1))));
        }
        // A separate chain from the one above, so a field with special meaning is also kept in
        // fields. The numbers given to substr are the lengths of the prefixes, colon included, and
        // must change with them.
        if (startsWithNoCase(line, "location:")) {
            self->sawLocation = !trimmed(line.substr(9)).empty();
        } else if (startsWithNoCase(line, "last-modified:")) {
            self->lastModifiedText = std::string(trimmed(line.substr(14)));
            self->lastModified = parseDate(self->lastModifiedText);
        } else if (startsWithNoCase(line, "x-archive-orig-last-modified:")) {
            // A web archive sends the original server's headers under this prefix.
            self->originalLastModified = parseDate(trimmed(line.substr(29)));
        } else if (startsWithNoCase(line, "retry-after:")) {
            // The current time is passed along because the header may hold either a number of
            // seconds or a date.
            self->retryAfter =
                net::parseRetryAfter(trimmed(line.substr(12)), std::chrono::system_clock::now());
        } else if (startsWithNoCase(line, "etag:")) {
            const std::string_view tag = trimmed(line.substr(5));
            // For W/"abc" etag stays empty, and the validator falls back to the Last-Modified
            // text.
            if (!startsWithNoCase(tag, "W/")) { // a weak one may not ask for a range
                self->etag = std::string(tag);
            }
        } else if (startsWithNoCase(line, "content-range:")) {
            // "bytes 1000-1999/2000"
            const std::string_view range = trimmed(line.substr(14));
            if (startsWithNoCase(range, "bytes ")) {
                const std::string spans(range.substr(6));
                long long start = 0;
                long long last = 0;
                long long length = 0;
                const int read =
                    std::sscanf(spans.c_str(), "%lld-%lld/%lld", &start, &last, &length);
                if (read >= 1) {
                    self->rangeStart = start;
                }
                if (read == 3) {
                    self->rangeLength = length; // "*": not known
                }
            }
        } else if (startsWithNoCase(line, "date:")) {
            self->date = parseDate(trimmed(line.substr(5)));
        } else if (startsWithNoCase(line, "content-encoding:")) {
            const std::string codings = lowered(trimmed(line.substr(17)));
            if (!codings.empty()) {
                // A repeated header extends the list, so "gzip" followed by "br" becomes "gzip,
                // br". The lower case matters because decodable() compares exactly.
                self->contentEncoding += (self->contentEncoding.empty() ? "" : ", ") + codings;
            }
        } else if (startsWithNoCase(line, "transfer-encoding:")) {
            self->chunked = lowered(trimmed(line.substr(18))).find("chunked") != std::string::npos;
        } else if (trimmed(line).empty()) {
            long code = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
            const bool interim = code >= 100 && code < 200;
            // libcurl follows every 3xx answer that names a location.
            const bool redirect = code >= 300 && code < 400 && self->sawLocation;
            // A 100 or a 302 with a location is followed by another response, so waiting goes on.
            // A 304 without a location is final and is reported as it is.
            if (!interim && !redirect) {
                self->status = code;
                self->validator = !self->etag.empty() ? self->etag : self->lastModifiedText;
                self->headersDone = true;
            }
        }
        return line.size();
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<TransferCore*>(user);
        const std::size_t length = size * count;
        self->lastByte = Clock::now();
        // Body bytes show that the headers are over even if no blank line was taken as their end,
        // so callers waiting for headersDone can go on.
        if (!self->headersDone) {
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &self->status);
            self->headersDone = true;
        }
        if (!self->accept(data, length)) {
            // Returning the pause code means that nothing was consumed, and libcurl will deliver
            // the same bytes again after resume().
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        return length;
    }
};

// Marks ended transfers and leaves their handles in the multi handle, where ~TransferCore()
// removes them. The owner is found through the pointer stored as CURLOPT_PRIVATE.
void SessionCore::collectEnded() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        TransferCore* owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        if (owner) {
            owner->done = true;
            owner->result = message->data.result;
        }
    }
}

namespace {

std::shared_ptr<SessionCore> newSession(const std::string& agent) {
    // The static runs libcurl's global setup once per process, even when threads race here. A
    // failure is remembered too, so later sessions are refused without another attempt.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) {
        return nullptr;
    }
    auto core = std::make_shared<SessionCore>();
    core->agent = agent;
    core->multi = curl_multi_init();
    if (!core->multi) {
        return nullptr;
    }
    // The gate lets as many requests through per host; this keeps the connections to that
    // number too, a closing one included, so that no fifth one opens beside them.
    curl_multi_setopt(core->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(GatePolicy{}.connectionsPerHost));
    return core;
}

} // namespace

std::optional<Session> Session::open(const std::string& agent) {
    auto core = newSession(agent);
    if (!core) {
        return std::nullopt;
    }
    return Session(std::move(core));
}

std::optional<Session> Session::openDriven(const std::string& agent,
                                           std::function<void()> onActivity) {
    auto core = newSession(agent);
    if (!core) {
        return std::nullopt;
    }
    // The callbacks hold a raw pointer, because a shared_ptr inside objects that the core owns
    // would keep the core alive for ever. The timers die with the core, so they cannot outlast the
    // pointer.
    SessionCore* self = core.get();
    core->onActivity = std::move(onActivity);
    core->context = std::make_unique<QObject>();
    core->curlTimer = new QTimer(core->context.get());
    core->curlTimer->setSingleShot(true);
    QObject::connect(core->curlTimer, &QTimer::timeout, core->context.get(),
                     [self] { self->act(CURL_SOCKET_TIMEOUT, 0); });
    core->checkTimer = new QTimer(core->context.get());
    core->checkTimer->setInterval(kDrivenCheckMs);
    // A silent server causes no socket event, so without this tick nobody would ask again. The
    // tick itself judges nothing: the owner finds the stall when it calls take() or failed().
    QObject::connect(core->checkTimer, &QTimer::timeout, core->context.get(), [self] {
        if (self->onActivity) {
            self->onActivity();
        }
    });
    bool set =
        curl_multi_setopt(core->multi, CURLMOPT_SOCKETFUNCTION, &SessionCore::onSocket) == CURLM_OK;
    set = set && curl_multi_setopt(core->multi, CURLMOPT_SOCKETDATA, self) == CURLM_OK;
    set = set &&
          curl_multi_setopt(core->multi, CURLMOPT_TIMERFUNCTION, &SessionCore::onTimer) == CURLM_OK;
    set = set && curl_multi_setopt(core->multi, CURLMOPT_TIMERDATA, self) == CURLM_OK;
    // Without these callbacks the event loop would never learn which sockets and timeouts to
    // serve, so the session is refused.
    if (!set) {
        return std::nullopt;
    }
    return Session(std::move(core));
}

Transfer::Transfer(std::unique_ptr<TransferCore> core) : core_(std::move(core)) {}
Transfer::~Transfer() = default;

std::unique_ptr<Transfer> Transfer::start(const Session& session, const Request& request,
                                          Failure* failure) {
    auto core = std::make_unique<TransferCore>();
    core->session = session.core_;
    core->timeouts = request.timeouts;
    // Returning from start() through this destroys core, which frees the easy handle and the
    // header list built so far.
    const auto refuse = [&](std::string why) -> std::unique_ptr<Transfer> {
        if (failure) {
            *failure = {Cause::Other, std::move(why)};
        }
        return nullptr;
    };

    core->easy = curl_easy_init();
    if (!core->easy) {
        return refuse("the HTTP library could not start a transfer");
    }
    CURL* easy = core->easy;
    bool set = true;
    // The first refused option makes set false and skips the rest, so a single test before the
    // transfer is added covers them all.
    const auto option = [&](CURLoption name, auto value) {
        set = set && curl_easy_setopt(easy, name, value) == CURLE_OK;
    };
    option(CURLOPT_URL, request.url.c_str());
    option(CURLOPT_USERAGENT, session.core_->agent.c_str());
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    option(CURLOPT_FOLLOWLOCATION, 1L);
    option(CURLOPT_MAXREDIRS, static_cast<long>(net::kMaxRedirects));
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_SSL_VERIFYHOST, 2L);
    option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_BUFFERSIZE, kReceiveSize);
    option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Asks for every coding libcurl decodes, and has it decode a coded body even unasked.
    option(CURLOPT_ACCEPT_ENCODING, "");
    if (request.storedOnly) {
        option(CURLOPT_ACCEPT_ENCODING, "identity");
    }
    // Sends a POST with an empty body, its length of zero given explicitly.
    if (request.post) {
        option(CURLOPT_POSTFIELDS, "");
        option(CURLOPT_POSTFIELDSIZE, 0L);
    }
    if (request.freshConnection) {
        option(CURLOPT_FRESH_CONNECT, 1L);
    }
    option(CURLOPT_ERRORBUFFER, core->curlError);
    option(CURLOPT_PRIVATE, static_cast<void*>(core.get()));
    option(CURLOPT_HEADERFUNCTION, &TransferCore::onHeader);
    option(CURLOPT_HEADERDATA, static_cast<void*>(core.get()));
    option(CURLOPT_WRITEFUNCTION, &TransferCore::onBody);
    option(CURLOPT_WRITEDATA, static_cast<void*>(core.get()));
    if (request.mayGo) {
        core->mayGo = request.mayGo;
        option(CURLOPT_PREREQFUNCTION, &TransferCore::onPrereq);
        option(CURLOPT_PREREQDATA, static_cast<void*>(core.get()));
    }
    std::vector<std::string> headers;
    if (request.ifModifiedSince) {
        // Sent as a plain header: libcurl's own time condition would also drop the body of a
        // 200 whose date it finds too old, which would read as an empty file.
        headers.push_back("If-Modified-Since: " +
                          net::formatHttpDate(std::chrono::system_clock::from_time_t(
                              static_cast<std::time_t>(*request.ifModifiedSince))));
    }
    // An open-ended range: an offset of 1000 gives "1000-", which means from byte 1000 to the end.
    // libcurl copies this string, so a local one is enough.
    const std::string range = request.rangeFrom ? std::to_string(*request.rangeFrom) + "-" : "";
    if (request.rangeFrom) {
        option(CURLOPT_RANGE, range.c_str());
        // Sent only together with a range. The server then sends the part only if the resource
        // still matches, and otherwise the whole resource.
        if (!request.ifRange.empty()) {
            headers.push_back("If-Range: " + request.ifRange);
        }
    }
    for (const std::string& header : headers) {
        curl_slist* more = curl_slist_append(core->headers, header.c_str());
        // On failure the old list remains valid, so core->headers is replaced only after success
        // and the destructor can still free it.
        if (!more) {
            return refuse("the HTTP library refused a setting");
        }
        core->headers = more;
    }
    if (core->headers) {
        option(CURLOPT_HTTPHEADER, core->headers);
    }
    if (!set) {
        return refuse("the HTTP library refused a setting");
    }
    // The stall clock starts here, so connecting and waiting for the first header count as silence
    // as well.
    core->lastByte = Clock::now();
    if (curl_multi_add_handle(session.core_->multi, easy) != CURLM_OK) {
        return refuse("the HTTP library could not start a transfer");
    }
    // Set only after libcurl took the handle, and together with the count, because the destructor
    // undoes both on the strength of this flag.
    core->added = true;
    session.core_->connectionAdded();
    return std::unique_ptr<Transfer>(new Transfer(std::move(core)));
}

// Starts a transfer and blocks until its final headers are in. On failure the transfer is
// destroyed on return, so the reason is copied to the caller first.
std::unique_ptr<Transfer> Transfer::open(const Session& session, const Request& request,
                                         Failure* failure) {
    auto connection = start(session, request, failure);
    if (!connection) {
        return nullptr;
    }
    TransferCore& core = *connection->core_;
    core.pump([&] { return core.headersDone; });
    if (core.failedBeforeHeaders() || !core.headersDone) {
        if (!core.failed) {
            core.fail(Cause::Stalled, silenceText(core.timeouts.stall), true);
        }
        if (failure) {
            *failure = core.failure;
        }
        return nullptr;
    }
    return connection;
}

std::unique_ptr<Transfer> Transfer::open(const Session& session, const std::string& url,
                                         const Timeouts& timeouts, std::string* error) {
    Failure failure;
    auto connection = open(session, Request{url, timeouts, std::nullopt}, &failure);
    if (!connection && error) {
        *error = failure.text;
    }
    return connection;
}

bool Transfer::hasHeaders() const {
    return core_->headersDone;
}
// Not a mere query: it may record a stall or an early end as the failure. It covers only the time
// before the headers, while later failures come to light through read() or take().
bool Transfer::failed() {
    return core_->failedBeforeHeaders();
}
long Transfer::status() const {
    return core_->status;
}
const std::string& Transfer::reason() const {
    return core_->reason;
}
std::optional<long long> Transfer::contentLength() const {
    return core_->announcedLength();
}
// A date that an archive passes on from the original server takes precedence over the archive's
// own.
std::optional<std::int64_t> Transfer::lastModified() const {
    return core_->originalLastModified ? core_->originalLastModified : core_->lastModified;
}
std::optional<std::chrono::seconds> Transfer::retryAfter() const {
    return core_->retryAfter;
}
std::optional<std::int64_t> Transfer::date() const {
    return core_->date;
}
const std::string& Transfer::contentEncoding() const {
    return core_->contentEncoding;
}
bool Transfer::decoded() const {
    return core_->decoded();
}
bool Transfer::chunked() const {
    return core_->chunked;
}
const std::string& Transfer::validator() const {
    return core_->validator;
}
std::optional<long long> Transfer::rangeStart() const {
    return core_->rangeStart;
}
std::optional<long long> Transfer::rangeLength() const {
    return core_->rangeLength;
}
long long Transfer::received() const {
    return core_->received;
}
// The equal sizes turn the prefix test into a whole-name test, so "Content" does not match
// "Content-Type". The first of several fields with the same name wins, and a missing field looks
// the same as an empty one.
std::string Transfer::header(std::string_view name) const {
    for (const auto& [field, value] : core_->fields) {
        if (field.size() == name.size() && startsWithNoCase(field, name)) {
            return value;
        }
    }
    return {};
}
// The URL libcurl used last, so after redirects it is the final address and not the one requested.
std::string Transfer::address() const {
    char* url = nullptr;
    curl_easy_getinfo(core_->easy, CURLINFO_EFFECTIVE_URL, &url);
    return url ? std::string(url) : std::string();
}
const std::string& Transfer::error() const {
    return core_->error;
}
const Failure& Transfer::failure() const {
    return core_->failure;
}

// Blocks until there are bytes, the body ends or the transfer fails. {true, 0} means the end
// unless size was 0, and {false, 0} means a failure described by failure(). One call may return
// fewer bytes than asked for.
ReadResult Transfer::read(char* buffer, std::size_t size) {
    TransferCore& c = *core_;
    if (c.failed) {
        return {false, 0};
    }
    if (size == 0) {
        return {true, 0};
    }
    if (c.buffered() == 0 && !c.done) {
        c.resume();
        // resume() may already have delivered a piece, in which case there is no need to wait.
        if (c.buffered() == 0 && !c.pump([&] { return c.buffered() > 0; })) {
            c.fail(Cause::Stalled, silenceText(c.timeouts.stall), true);
            return {false, 0};
        }
    }
    // An empty buffer here means that the transfer has ended, so afterBuffer() can only answer
    // with the end or a failure.
    if (c.buffered() == 0) {
        return c.afterBuffer() == Piece::Kind::End ? ReadResult{true, 0} : ReadResult{false, 0};
    }
    const Piece piece = c.copyOut(buffer, size);
    return {true, piece.count};
}

// The counterpart of read() that does not wait, for driven sessions: with nothing at hand it
// returns Pending, and the caller tries again on the next onActivity.
Piece Transfer::take(char* buffer, std::size_t size) {
    TransferCore& c = *core_;
    if (c.failed) {
        return {Piece::Kind::Failed};
    }
    if (!c.headersDone) {
        return {c.failedBeforeHeaders() ? Piece::Kind::Failed : Piece::Kind::Pending};
    }
    if (c.buffered() == 0) {
        c.resume();
    }
    // The outcome is looked at only once the buffer is empty, so bytes that arrived before an
    // error still reach the reader.
    if (c.buffered() == 0) {
        return {c.afterBuffer()};
    }
    return c.copyOut(buffer, size);
}

} // namespace net
