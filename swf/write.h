#pragma once
// Writing small movies: a header and tags, and a DoAction tag put into a movie.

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
    // The next character id, for a definition tag written with tag().
    quint16 newCharacterId();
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

} // namespace swf
