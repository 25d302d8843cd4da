#pragma once
// The packed body of a CWS (zlib) or ZWS (LZMA) movie, unpacked piece by piece as its bytes
// arrive: memory stays fixed whatever the body's size, each unpacked piece goes to a sink.

#include "swf/types.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>
#include <optional>

namespace swf {

class Unpacker {
public:
    // Takes each unpacked piece; it is valid only during the call.
    using Sink = std::function<void(QByteArrayView piece)>;

    // compression is Zlib or Lzma; an LZMA body needs the 5 property bytes of the movie's
    // header. Unpacking stops without error once maxOut bytes are out.
    Unpacker(Compression compression, QByteArrayView lzmaProperties, qint64 maxOut);
    ~Unpacker();
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    // Unpacks the next input bytes into sink (nothing once ended()). An error for bytes that
    // do not unpack; nothing more is unpacked after one.
    Result<qint64> feed(QByteArrayView input, const Sink& sink);
    // The same, the pieces gathered.
    Result<QByteArray> feed(QByteArrayView input);

    // The stream's own end was reached, or maxOut bytes are out.
    bool ended() const { return ended_ || left_ == 0; }
    // The stream's own end was reached (not only maxOut).
    bool streamEnded() const { return ended_; }
    // The bytes unpacked so far.
    qint64 produced() const { return produced_; }

private:
    struct Codec;
    std::unique_ptr<Codec> codec_;
    qint64 left_;
    qint64 produced_ = 0;
    bool ended_ = false;
    std::optional<Error> error_;
};

} // namespace swf
