#pragma once
// zlib and LZMA bodies of CWS and ZWS movies (not part of the public API).

#include "swf/types.h"

#include <QByteArray>
#include <QByteArrayView>

namespace swf::detail {

struct Unpacked {
    QByteArray data;
    bool streamEnded = false; // the stream's own end was reached (not just the input's)
};

// Inflates at most maxOut bytes; stops without error once maxOut bytes are out.
Result<Unpacked> inflateBody(QByteArrayView compressed, qsizetype maxOut);
QByteArray deflateBody(QByteArrayView plain);

// LZMA as in ZWS: 5 property bytes, then the raw stream (no size field, end marker optional).
Result<Unpacked> unlzmaBody(QByteArrayView propsAndData, qsizetype maxOut);
// Returns the 5 property bytes followed by the stream.
QByteArray lzmaBody(QByteArrayView plain);

} // namespace swf::detail
