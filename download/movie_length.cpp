#include "download/movie_length.h"

#include "swf/signature.h"
#include "swf/unpacker.h"

#include <algorithm>
#include <cstring>

namespace download {

namespace {

// A zlib stream is followed this far past the stated length to see it end; a stream that goes
// on further is a movie whose header understates it, whole as far as its header tells.
constexpr long long kPastStatedLength = 1 << 20;

} // namespace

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
        unpacker_ = std::make_unique<swf::Unpacker>(swf::Compression::Zlib, QByteArrayView(),
                                                    body + kPastStatedLength);
        break;
    case swf::Compression::Lzma:
        headWanted_ = swf::kLzmaHeaderSize;
        if (headSize_ < headWanted_) {
            return;
        }
        kind_ = Kind::Lzma;
        unpacker_ = std::make_unique<swf::Unpacker>(
            swf::Compression::Lzma,
            QByteArrayView(reinterpret_cast<const char*>(head_) + swf::kLzmaPropertiesOffset, 5),
            body);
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
    if (unpacker_ && size > 0 && unpackable_) {
        // Only the count matters: the unpacked bytes are thrown away.
        unpackable_ =
            unpacker_
                ->feed(QByteArrayView(reinterpret_cast<const char*>(bytes), qsizetype(size)),
                       [](QByteArrayView) {})
                .ok();
    }
}

std::optional<bool> MovieLength::isMovie() const {
    if (kind_ == Kind::NoMovie) {
        return false;
    }
    if (kind_ == Kind::Deciding && headSize_ < swf::kSignatureSize) {
        return std::nullopt;
    }
    return true;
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
    if (!unpackable_) {
        return std::nullopt;
    }
    const long long arrived = header + unpacker_->produced();
    const bool reachedLength = arrived >= stated_;
    // An LZMA stream rarely marks its end; a zlib stream always does.
    const bool streamWhole = kind_ == Kind::Lzma || unpacker_->ended();
    if (reachedLength && streamWhole) {
        return std::nullopt;
    }
    return Shortfall{std::min(arrived, stated_), stated_};
}

} // namespace download
