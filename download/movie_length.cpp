#include "download/movie_length.h"

#include "swf/signature.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace download {

namespace {

constexpr std::size_t kScratchSize = 64 * 1024;
// A zlib stream is followed this far past the stated length to see it end; a stream that goes
// on further is a movie whose header understates it, whole as far as its header tells.
constexpr long long kPastStatedLength = 1 << 20;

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
        if (lzma) {
            lzma_end(&xz);
        } else {
            inflateEnd(&zlib);
        }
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
            if (used == 0 && produced == 0) {
                break;
            }
        }
    }
};

MovieLength::MovieLength() = default;
MovieLength::~MovieLength() = default;

void MovieLength::decide() {
    const QByteArrayView head(reinterpret_cast<const char*>(head_), qsizetype(headSize_));
    if (!swf::mayStartSignature(head)) {
        kind_ = Kind::NoMovie;
        return;
    }
    const swf::Result<swf::Signature> signature = swf::readSignature(head);
    if (!signature.ok()) {
        return; // not all of its bytes yet
    }
    stated_ = signature->fileLength;
    const long long body = std::max<long long>(0, stated_ - swf::kSignatureSize);
    switch (signature->compression) {
    case swf::Compression::None:
        kind_ = Kind::Plain;
        break;
    case swf::Compression::Zlib:
        kind_ = Kind::Zlib;
        unpacker_ = std::make_unique<Unpacker>(false, nullptr, body + kPastStatedLength);
        break;
    case swf::Compression::Lzma:
        headWanted_ = swf::kLzmaHeaderSize;
        if (headSize_ < headWanted_) {
            return;
        }
        kind_ = Kind::Lzma;
        unpacker_ = std::make_unique<Unpacker>(true, head_ + swf::kLzmaPropertiesOffset, body);
        break;
    }
}

void MovieLength::feed(const char* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    received_ += static_cast<long long>(size);
    while (kind_ == Kind::Deciding && size > 0) {
        const std::size_t take = std::min(size, headWanted_ - headSize_);
        std::memcpy(head_ + headSize_, bytes, take);
        headSize_ += take;
        bytes += take;
        size -= take;
        decide();
        if (take == 0) {
            break;
        }
    }
    if (unpacker_ && size > 0) {
        unpacker_->feed(bytes, size);
    }
}

std::optional<Shortfall> MovieLength::shortfall() const {
    const long long header = swf::kSignatureSize;
    switch (kind_) {
    case Kind::NoMovie:
        return std::nullopt;
    case Kind::Deciding: // a movie's first bytes, and no more
        return headSize_ == 0 ? std::nullopt
                              : std::optional<Shortfall>({received_, std::max(stated_, header)});
    case Kind::Plain:
        if (received_ >= stated_) {
            return std::nullopt;
        }
        return Shortfall{received_, stated_};
    case Kind::Zlib:
    case Kind::Lzma:
        break;
    }
    // Bytes that do not unpack are no movie cut short, but a malformed one: kept as it came.
    if (!unpacker_->ok) {
        return std::nullopt;
    }
    const long long arrived = header + unpacker_->out;
    const bool reachedLength = arrived >= stated_;
    // An LZMA stream rarely marks its end; a zlib stream always does.
    const bool streamWhole =
        kind_ == Kind::Lzma || unpacker_->ended || unpacker_->out >= unpacker_->wanted;
    if (reachedLength && streamWhole) {
        return std::nullopt;
    }
    return Shortfall{std::min(arrived, stated_), stated_};
}

} // namespace download
