#include "download/movie_length.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace download {

namespace {

// "FWS", the version, the 32-bit length; a ZWS movie adds its packed length and 5 LZMA
// property bytes.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kLzmaHeaderSize = 17;
constexpr std::size_t kScratchSize = 64 * 1024;
// A zlib stream is followed this far past the stated length to see it end; a stream that goes
// on further is a movie whose header understates it, whole as far as its header tells.
constexpr long long kPastStatedLength = 1 << 20;

bool startsLikeMovie(const unsigned char* head, std::size_t size) {
    static const char* const kSignatures[] = {"FWS", "CWS", "ZWS"};
    return std::any_of(std::begin(kSignatures), std::end(kSignatures), [&](const char* signature) {
        return std::memcmp(head, signature, std::min<std::size_t>(size, 3)) == 0;
    });
}

} // namespace

// Unpacks into a scratch buffer that is thrown away: only the count matters.
struct MovieLength::Unpacker {
    bool lzma;
    z_stream zlib{};
    lzma_stream xz = LZMA_STREAM_INIT;
    bool ended = false; // the stream's own end, or an error: nothing more is unpacked
    bool ok = true;     // no error so far
    long long out = 0;
    long long wanted; // unpacking stops here: more says nothing new
    std::vector<unsigned char> scratch = std::vector<unsigned char>(kScratchSize);

    Unpacker(bool isLzma, const unsigned char* properties, long long wantedOut)
        : lzma(isLzma), wanted(wantedOut) {
        if (!lzma) {
            ok = inflateInit(&zlib) == Z_OK;
            return;
        }
        lzma_options_lzma options{};
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_filter decoded{LZMA_FILTER_LZMA1, nullptr};
        ok = lzma_properties_decode(&decoded, nullptr, properties, 5) == LZMA_OK;
        if (ok) {
            options = *static_cast<lzma_options_lzma*>(decoded.options);
            free(decoded.options);
            filters[0].options = &options;
            ok = lzma_raw_decoder(&xz, filters) == LZMA_OK;
        }
    }
    ~Unpacker() {
        if (lzma)
            lzma_end(&xz);
        else
            inflateEnd(&zlib);
    }

    void feed(const unsigned char* data, std::size_t size) {
        while (ok && !ended && size > 0 && out < wanted) {
            std::size_t used = 0;
            std::size_t produced = 0;
            if (lzma) {
                xz.next_in = data;
                xz.avail_in = size;
                xz.next_out = scratch.data();
                xz.avail_out = scratch.size();
                const lzma_ret result = lzma_code(&xz, LZMA_RUN);
                used = size - xz.avail_in;
                produced = scratch.size() - xz.avail_out;
                ended = result == LZMA_STREAM_END;
                ok = result == LZMA_OK || result == LZMA_STREAM_END;
            } else {
                zlib.next_in = const_cast<unsigned char*>(data);
                zlib.avail_in = static_cast<uInt>(std::min<std::size_t>(size, 1 << 30));
                zlib.next_out = scratch.data();
                zlib.avail_out = static_cast<uInt>(scratch.size());
                const int result = inflate(&zlib, Z_NO_FLUSH);
                used = std::min<std::size_t>(size, 1 << 30) - zlib.avail_in;
                produced = scratch.size() - zlib.avail_out;
                ended = result == Z_STREAM_END;
                ok = result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR;
            }
            out += static_cast<long long>(produced);
            data += used;
            size -= used;
            if (used == 0 && produced == 0)
                break;
        }
    }
};

MovieLength::MovieLength() = default;
MovieLength::~MovieLength() = default;

void MovieLength::decide() {
    if (!startsLikeMovie(head_, headSize_)) {
        kind_ = Kind::NoMovie;
        return;
    }
    if (headSize_ < kHeaderSize)
        return;
    stated_ = static_cast<long long>(head_[4]) | static_cast<long long>(head_[5]) << 8 |
              static_cast<long long>(head_[6]) << 16 | static_cast<long long>(head_[7]) << 24;
    const long long body = std::max<long long>(0, stated_ - static_cast<long long>(kHeaderSize));
    switch (head_[0]) {
    case 'F':
        kind_ = Kind::Plain;
        break;
    case 'C':
        kind_ = Kind::Zlib;
        unpacker_ = std::make_unique<Unpacker>(false, nullptr, body + kPastStatedLength);
        break;
    default:
        if (headSize_ < kLzmaHeaderSize)
            return;
        kind_ = Kind::Lzma;
        unpacker_ = std::make_unique<Unpacker>(true, head_ + 12, body);
        break;
    }
}

void MovieLength::feed(const char* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    received_ += static_cast<long long>(size);
    while (kind_ == Kind::Deciding && size > 0) {
        // Only a ZWS header goes on past the 8 bytes that every movie's header has.
        const std::size_t room = headSize_ > 0 && head_[0] == 'Z' ? kLzmaHeaderSize : kHeaderSize;
        const std::size_t take = std::min(size, room - std::min(room, headSize_));
        std::memcpy(head_ + headSize_, bytes, take);
        headSize_ += take;
        bytes += take;
        size -= take;
        decide();
        if (take == 0)
            break;
    }
    if (unpacker_ && size > 0)
        unpacker_->feed(bytes, size);
}

std::optional<Shortfall> MovieLength::shortfall() const {
    const long long header = static_cast<long long>(kHeaderSize);
    switch (kind_) {
    case Kind::NoMovie:
        return std::nullopt;
    case Kind::Deciding: // a movie's first bytes, and no more
        return headSize_ == 0 ? std::nullopt
                              : std::optional<Shortfall>({received_, std::max(stated_, header)});
    case Kind::Plain:
        if (received_ >= stated_)
            return std::nullopt;
        return Shortfall{received_, stated_};
    case Kind::Zlib:
    case Kind::Lzma:
        break;
    }
    // Bytes that do not unpack are no movie cut short, but a malformed one: kept as it came.
    if (!unpacker_->ok)
        return std::nullopt;
    const long long arrived = header + unpacker_->out;
    const bool reachedLength = arrived >= stated_;
    // An LZMA stream rarely marks its end; a zlib stream always does.
    const bool streamWhole =
        kind_ == Kind::Lzma || unpacker_->ended || unpacker_->out >= unpacker_->wanted;
    if (reachedLength && streamWhole)
        return std::nullopt;
    return Shortfall{std::min(arrived, stated_), stated_};
}

} // namespace download
