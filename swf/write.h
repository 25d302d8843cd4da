#pragma once
// Writing small movies: a header, tags, and helpers for the tags our fixtures and demo need.

#include "swf/read.h"
#include "swf/types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace swf {

namespace avm1 {
class Assembler;
}

// One tag record: short header when the body is under 63 bytes, long header otherwise.
// ShowFrame-like tags of length 0 always get the short form.
QByteArray writeTag(quint16 code, QByteArrayView body);

// The movie, uncompressed, with a DoAction tag holding `actions` (AVM1 bytecode ending with the
// end action 0x00) inserted where it runs first and hides nothing the engine reads from the
// movie's start: after the leading FileAttributes, Metadata and SetBackgroundColor tags (the
// engine takes the background colour from the first two tags after FileAttributes), before the
// first tag that does anything else, and always within the first frame. The header's file
// length is updated.
Result<QByteArray> insertDoAction(QByteArrayView movieBytes, QByteArrayView actions,
                                  const Limits& limits = {});
// The same for a movie already read (saves decompressing it twice).
Result<QByteArray> insertDoAction(Movie movie, QByteArrayView actions);

struct Stage {
    quint8 version = 8;
    int widthPixels = 550;
    int heightPixels = 400;
    double frameRate = 24;
};

// Builds a movie tag by tag. Character ids are handed out from 1 on.
class MovieWriter {
public:
    explicit MovieWriter(Stage stage = {});

    // FileAttributes; when used it should come first.
    MovieWriter& fileAttributes(bool actionScript3, bool useNetwork = true);
    MovieWriter& backgroundColor(Color color);
    // A DoAction tag with the assembler's code (the end action is appended).
    MovieWriter& doAction(const avm1::Assembler& code);
    // A DoAction tag with ready bytecode, used as given (it must end with 0x00).
    MovieWriter& doActionBytes(QByteArrayView bytecode);
    // An opaque DoABC tag (flags 1 = lazy initialise, a name, then the given ABC bytes).
    MovieWriter& doAbc(QByteArrayView abc, const QString& name = {});
    // A solid rectangle shape (DefineShape), in pixels; returns its character id.
    quint16 defineRectangle(int widthPixels, int heightPixels, Color fill);
    // A device-font text field (DefineFont2 without glyphs + DefineEditText) showing `text`,
    // centred; `variable` names the AVM1 variable bound to the field (may be empty). Returns
    // its id. The engine draws it with its own sans font. (From SWF 6 on, AVM1 code can also
    // make one: clip.createTextField(name, depth, x, y, w, h), then set its .text.)
    quint16 defineText(const QString& text, int widthPixels, int heightPixels, int fontPixels,
                       Color color, const QString& variable = {});
    // PlaceObject2 of a character at a depth, moved to (x, y) pixels, optionally named.
    MovieWriter& place(quint16 characterId, quint16 depth, int xPixels, int yPixels,
                       const QString& instanceName = {});
    MovieWriter& showFrame();
    MovieWriter& tag(quint16 code, QByteArrayView body);

    // The finished movie: End tag appended, header written, body packed as asked.
    // Frame count = number of showFrame() calls (at least 1 frame is declared). Fails when
    // an assembler given to doAction() failed or the movie is over 4 GiB.
    Result<QByteArray> finish(Compression compression = Compression::None) const;

private:
    Stage stage_;
    std::optional<Error> error_;
    QByteArray tags_;
    quint16 frames_ = 0;
    quint16 nextId_ = 1;
};

struct LabelledMovie {
    Stage stage;
    Color background{0xff, 0xff, 0xff};
    Color panel{0x33, 0x66, 0x99};
    Color textColor{0xff, 0xff, 0xff};
    QString label;
    bool avm2 = false; // flags the movie ActionScript 3 (with an opaque DoABC tag)
    const avm1::Assembler* actions = nullptr; // frame 1 code (AVM1 movies only)
    Compression compression = Compression::None;
};

// One frame: background, a coloured panel inset from the stage's edges, a big text label.
Result<QByteArray> labelledMovie(const LabelledMovie& wanted);

} // namespace swf
