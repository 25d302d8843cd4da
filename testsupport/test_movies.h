#pragma once
// Small Flash movies for the player's tests and benchmark, made with the swf writer.

#include "swf/swf.h"

#include <QByteArray>
#include <QColor>
#include <QString>

namespace testmovies {

using Code = swf::avm1::Assembler;

// name = value, both texts.
Code& assign(Code& code, const QString& name, const QString& value);
Code assign(const QString& name, const QString& value);
// getURL(url, target): a page, a window, or a movie level such as "_level5".
Code& getUrl(Code& code, const QString& url, const QString& target);

struct MovieOptions {
    quint8 version = 8;
    swf::Compression compression = swf::Compression::None;
    bool actionScript3 = false; // flagged so; the engine then runs it as ActionScript 3
    int frames = 1;             // frames after the first are empty; the movie loops
    int paddingBytes = 0;       // an unused data tag that makes the movie this much bigger
};

// A 400x300 pixel movie: blue background, an orange rectangle in the middle (200x150 at
// 100,75), then frame 1's code.
QByteArray movie(const Code& frame1 = {}, const MovieOptions& options = {});

// A movie whose frame 1 never ends: it hangs the engine that plays it.
QByteArray endlessLoop();

inline constexpr QRgb kBackgroundRgb = qRgb(0x33, 0x66, 0xcc);
inline constexpr QRgb kRectangleRgb = qRgb(0xff, 0x99, 0x00);

} // namespace testmovies
