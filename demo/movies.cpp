#include "movies.h"

#include <QCryptographicHash>

namespace demo {

// Stop-gap until the swf writer is in: a plain one-frame movie with a coloured background.
namespace {

void putU16(QByteArray& out, int v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void putU32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

void putTag(QByteArray& out, int code, const QByteArray& body) {
    putU16(out, (code << 6) | 0x3f);
    putU32(out, quint32(body.size()));
    out.append(body);
}

QByteArray movie(const QByteArray& rgb, int paddingBytes) {
    QByteArray body;
    // RECT 0..11000 x 0..8000 twips, 15 bits per field.
    const QByteArray rect = QByteArray::fromHex("78000055f000007d00");
    body.append(rect);
    putU16(body, 12 << 8); // 12 frames per second
    putU16(body, 1);
    putTag(body, 69, QByteArray(4, '\0')); // FileAttributes: AVM1, no network flag needed
    putTag(body, 9, rgb);                  // SetBackgroundColor
    if (paddingBytes > 0) {
        QByteArray data(paddingBytes, '\0');
        for (int i = 0; i < paddingBytes; ++i)
            data[i] = char((i * 131 + 7) & 0xff);
        putTag(body, 87, QByteArray(6, '\0') + data); // DefineBinaryData, never used
    }
    putTag(body, 1, {}); // ShowFrame
    body.append(QByteArray(2, '\0'));
    QByteArray out("FWS");
    out.append(char(8));
    putU32(out, quint32(body.size() + 8));
    return out + body;
}

} // namespace

QByteArray clientMovie(const ClientSettings&) {
    return movie(QByteArray::fromHex("203050"), 0);
}

QByteArray contentMovie(const ContentItem& item, int paddingBytes) {
    const QByteArray hash = QCryptographicHash::hash(item.path.toUtf8(), QCryptographicHash::Md5);
    return movie(hash.left(3), paddingBytes);
}

} // namespace demo
