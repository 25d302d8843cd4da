#pragma once
// Whether a body that starts like a Flash movie holds as many bytes as its header states. HTTP
// cannot tell a body cut short when the server announced no length; the movie's header can.

#include "swf/signature.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace swf {
class Unpacker;
}

namespace download {

struct Shortfall {
    long long arrived; // the movie's bytes that arrived (unpacked, header included)
    long long stated;  // the length its header states
};

class MovieLength {
public:
    MovieLength();
    ~MovieLength();
    MovieLength(const MovieLength&) = delete;
    MovieLength& operator=(const MovieLength&) = delete;

    // The body's next bytes; memory stays fixed whatever their number.
    void feed(const char* data, std::size_t size);
    // Whether the body is a movie (it starts with a movie's signature); nothing while too few
    // of its bytes have come to tell.
    std::optional<bool> isMovie() const;
    // At the body's end: what is missing, or nothing when the body is no movie (it starts with
    // none of "FWS", "CWS", "ZWS") or is whole. A packed body is whole when it unpacks to the
    // stated length; a zlib stream must also reach its own end.
    std::optional<Shortfall> shortfall() const;

private:
    enum class Kind { Deciding, NoMovie, Plain, Zlib, Lzma };
    void decide();

    Kind kind_ = Kind::Deciding;
    unsigned char head_[swf::kLzmaHeaderSize] = {};
    std::size_t headSize_ = 0;
    std::size_t headWanted_ = swf::kSignatureSize; // and an LZMA header's properties, once known
    long long received_ = 0;
    long long stated_ = 0;
    std::unique_ptr<swf::Unpacker> unpacker_;
    bool unpackable_ = true; // no bytes failed to unpack so far
};

} // namespace download
