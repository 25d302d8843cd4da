#pragma once
// Byte and bit level encoding shared by the reader and the writer (not part of the public API).

#include "swf/types.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace swf::detail {

// Appends little-endian fields and MSB-first bit fields, as SWF stores them.
class ByteWriter {
public:
    QByteArray bytes;

    void u8(quint32 v) {
        align();
        bytes.append(char(v & 0xff));
    }
    void u16(quint32 v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(quint32 v) {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    // SWF's "double": the two 32-bit halves swapped, each little endian.
    void f64(double d);
    void raw(QByteArrayView data) {
        align();
        bytes.append(data.data(), data.size());
    }
    // A NUL-terminated UTF-8 string (embedded NULs would end it early, so they are dropped).
    void string(const QString& s);

    void ubits(quint32 value, int count);
    void sbits(qint32 value, int count) { ubits(quint32(value), count); }
    void align() { bitsUsed_ = 0; }
    void rect(const Rect& r);

private:
    int bitsUsed_ = 0; // in the last byte, 0 when byte aligned
};

// Bits needed to hold v as a signed bit field.
int signedBits(qint32 v);
int unsignedBits(quint32 v);

// Reads fields from a fixed span; any read past its end sets failed() and yields zeros.
class ByteReader {
public:
    explicit ByteReader(QByteArrayView data, qsizetype pos = 0) : data_(data), pos_(pos) {}

    bool failed() const { return failed_; }
    qsizetype pos() const { return pos_; }
    qsizetype remaining() const { return failed_ ? 0 : data_.size() - pos_; }

    quint8 u8();
    quint16 u16();
    quint32 u32();
    // The mirror of ByteWriter::f64(): the high 32 bits first, each half little endian.
    double f64();
    quint32 ubits(int count);
    qint32 sbits(int count);
    // Skips the rest of a partly read byte.
    void align() {
        if (bitPos_ != 0) {
            bitPos_ = 0;
            ++pos_;
        }
    }
    Rect rect();

private:
    QByteArrayView data_;
    qsizetype pos_;
    int bitPos_ = 0; // bits consumed of data_[pos_], 0 when aligned
    bool failed_ = false;
};

} // namespace swf::detail
