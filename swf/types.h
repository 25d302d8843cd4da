#pragma once
// The values that a Flash movie is made of, the error type that every swf function returns, and
// the bound that readers of whole movies are given.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <utility>
#include <variant>

namespace swf {

enum class ErrorKind {
    Truncated,    // the data ends before a length or a field says it should
    BadSignature, // not "FWS", "CWS" or "ZWS"
    BadLength,    // a length field that contradicts the data or the format
    TooLarge,     // over the caller's size bound (also: a decompression bomb)
    Decompress,   // zlib or LZMA refused the compressed body
    Malformed,    // any other field that the format does not allow
    Assembly,     // AVM1 code that cannot be encoded (unplaced label, jump too far, ...)
};

struct Error {
    ErrorKind kind;
    QString message;
};

// A value or the error that prevented it. Readers never throw; they return one of these.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T& value() const& { return std::get<0>(state_); }
    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const T* operator->() const { return &value(); }
    const T& operator*() const& { return value(); }

    // Only when !ok().
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

struct Limits {
    // Largest uncompressed movie accepted; a header that declares more is refused before any
    // decompression, and decompression never produces more than the header declared.
    qint64 maxMovieBytes = 256 * 1024 * 1024;
};

// Whether a reader is given all of a movie's bytes (or tags), or those that have arrived so far.
enum class Arrived { SoFar, All };

enum class Compression {
    None, // "FWS"
    Zlib, // "CWS", SWF 6 and later
    Lzma, // "ZWS", SWF 13 and later in Flash Player; other players accept any version
};

// A movie's coordinates are in twips: 20 twips are one pixel of its stage (not the 15 of a
// 96-dpi screen that window layouts are given in).
constexpr int kTwipsPerStagePixel = 20;

struct Rect {
    qint32 xMin = 0;
    qint32 xMax = 0;
    qint32 yMin = 0;
    qint32 yMax = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Color {
    quint8 r = 0;
    quint8 g = 0;
    quint8 b = 0;
    quint8 a = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

struct Header {
    Compression compression = Compression::None;
    quint8 version = 0;
    quint32 fileLength = 0; // of the uncompressed movie, these header bytes included
    Rect frameSize;
    double frameRate = 0; // frames per second, stored as 8.8 fixed point
    quint16 frameCount = 0;
};

namespace tag {
enum Code : quint16 {
    End = 0,
    ShowFrame = 1,
    DefineShape = 2,
    SetBackgroundColor = 9,
    DoAction = 12,
    PlaceObject2 = 26,
    DefineEditText = 37,
    DefineFont2 = 48,
    FileAttributes = 69,
    Metadata = 77,
    DoAbcWithoutFlags = 72,
    DoAbc = 82,
};
} // namespace tag

namespace fileAttributes {
enum Flag : quint32 {
    UseNetwork = 0x01,
    ActionScript3 = 0x08,
    HasMetadata = 0x10,
};
} // namespace fileAttributes

namespace doAbc {
enum Flag : quint32 {
    LazyInitialize = 0x01, // the ABC block is parsed when first used, not when the tag is read
};
} // namespace doAbc

// One tag of an uncompressed movie; offsets count from the movie's first byte.
struct Tag {
    quint16 code = 0;
    qsizetype offset = 0;     // of the tag's record header
    qsizetype headerSize = 0; // 2 (short form) or 6 (long form)
    qsizetype length = 0;     // of the body that follows the header
    qsizetype bodyOffset() const { return offset + headerSize; }
    qsizetype endOffset() const { return offset + headerSize + length; }
};

} // namespace swf
