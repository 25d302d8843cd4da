#include "player/movie_answers.h"

#include "swf/swf.h"

namespace player {

bool looksLikeMovie(const QByteArray& bytes) {
    return swf::readHeader(bytes).ok();
}

QByteArray blankMovie() {
    // A 1x1 pixel stage at 12 frames/s, one white frame.
    static const QByteArray bytes = [] {
        swf::MovieWriter writer(swf::Stage{6, 1, 1, 12});
        writer.backgroundColor(swf::Color{0xff, 0xff, 0xff, 0xff}).showFrame();
        return writer.finish().value();
    }();
    return bytes;
}

} // namespace player
