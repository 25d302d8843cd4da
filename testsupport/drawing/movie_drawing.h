#pragma once
// Shapes, text and labelled movies for the tests' fixtures, written with swf::MovieWriter. Not
// part of the program: it draws nothing.

#include "swf/swf.h"

#include <QByteArray>
#include <QString>

namespace drawing {

// A solid rectangle shape (DefineShape), in pixels; returns its character id.
quint16 defineRectangle(swf::MovieWriter& movie, int widthPixels, int heightPixels,
                        swf::Color fill);
// A device-font text field (DefineFont2 without glyphs + DefineEditText) showing `text`,
// centred; `variable` names the AVM1 variable bound to the field (may be empty). Returns its
// id. The engine draws it with its own sans font. (From SWF 6 on, AVM1 code can also make one:
// clip.createTextField(name, depth, x, y, w, h), then set its .text.)
quint16 defineText(swf::MovieWriter& movie, const QString& text, int widthPixels, int heightPixels,
                   int fontPixels, swf::Color color, const QString& variable = {});
// PlaceObject2 of a character at a depth, moved to (x, y) pixels, optionally named.
swf::MovieWriter& place(swf::MovieWriter& movie, quint16 characterId, quint16 depth, int xPixels,
                        int yPixels, const QString& instanceName = {});

struct LabelledMovie {
    swf::Stage stage;
    swf::Color background{0xff, 0xff, 0xff};
    swf::Color panel{0x33, 0x66, 0x99};
    swf::Color textColor{0xff, 0xff, 0xff};
    QString label;
    bool avm2 = false; // flags the movie ActionScript 3 (with an opaque DoABC tag)
    const swf::avm1::Assembler* actions = nullptr; // frame 1 code (AVM1 movies only)
    swf::Compression compression = swf::Compression::None;
};

// One frame: background, a coloured panel inset from the stage's edges, a big text label.
swf::Result<QByteArray> labelledMovie(const LabelledMovie& wanted);

} // namespace drawing
