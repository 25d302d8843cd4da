/*
 * Turns numbers, strings and rectangles into SWF's byte and bit layout and back. Bit fields
 * continue in a partly used byte until something aligns, and every whole-byte write or read aligns
 * first. Once a read runs past the end, failure sticks, so callers can read several fields and
 * check failed() once.
 */
#include "swf/bits.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace swf::detail {

void ByteWriter::f64(double d) {
    quint64 v = std::bit_cast<quint64>(d);
    u32(quint32(v >> 32));
    u32(quint32(v & 0xffffffffu));
}

void ByteWriter::string(const QString& s) {
    QByteArray utf8 = s.toUtf8();
    utf8.replace('\0', QByteArray());
    raw(utf8);
    u8(0);
}

void ByteWriter::ubits(quint32 value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        // A fresh zero byte is added only when the last one is full, so bits skipped by a later
        // align() stay zero.
        if (bitsUsed_ == 0) {
            bytes.append('\0');
        }
        if ((value >> i) & 1u) {
            bytes.back() = char(quint8(bytes.back()) | (0x80u >> bitsUsed_));
        }
        bitsUsed_ = (bitsUsed_ + 1) % 8;
    }
}

void ByteWriter::rect(const Rect& r) {
    align();
    int n =
        std::max({signedBits(r.xMin), signedBits(r.xMax), signedBits(r.yMin), signedBits(r.yMax)});
    ubits(quint32(n), 5);
    sbits(r.xMin, n);
    sbits(r.xMax, n);
    sbits(r.yMin, n);
    sbits(r.yMax, n);
    align();
}

// Negative values are complemented first: -4 becomes 3, two bits plus the sign bit gives 3, while
// 4 needs 4.
int signedBits(qint32 v) {
    quint32 magnitude = v < 0 ? ~quint32(v) : quint32(v);
    return unsignedBits(magnitude) + 1;
}

int unsignedBits(quint32 v) {
    return v == 0 ? 0 : 32 - std::countl_zero(v);
}

quint8 ByteReader::u8() {
    align();
    if (failed_ || pos_ >= data_.size()) {
        failed_ = true;
        return 0;
    }
    return quint8(data_[pos_++]);
}

quint16 ByteReader::u16() {
    // Read in its own statement because C++ leaves the operand order of | open; bytes 34 12 give
    // 0x1234.
    quint16 lo = u8();
    return quint16(lo | (u8() << 8));
}

quint32 ByteReader::u32() {
    quint32 lo = u16();
    return lo | (quint32(u16()) << 16);
}

double ByteReader::f64() {
    const quint64 high = u32();
    return std::bit_cast<double>(high << 32 | u32());
}

quint32 ByteReader::ubits(int count) {
    quint32 v = 0;
    for (int i = 0; i < count; ++i) {
        if (failed_ || pos_ >= data_.size()) {
            failed_ = true;
            return 0;
        }
        quint32 bit = (quint8(data_[pos_]) >> (7 - bitPos_)) & 1u;
        v = (v << 1) | bit;
        if (++bitPos_ == 8) {
            bitPos_ = 0;
            ++pos_;
        }
    }
    return v;
}

qint32 ByteReader::sbits(int count) {
    quint32 v = ubits(count);
    // Widths 0 and 32 are excluded since their shifts would be undefined. With count 3, binary 100
    // becomes -4.
    if (count > 0 && count < 32 && (v >> (count - 1)) & 1u) {
        v |= ~0u << count; // sign extension
    }
    return qint32(v);
}

Rect ByteReader::rect() {
    align();
    int n = int(ubits(5));
    Rect r;
    r.xMin = sbits(n);
    r.xMax = sbits(n);
    r.yMin = sbits(n);
    r.yMax = sbits(n);
    align();
    return r;
}

} // namespace swf::detail
