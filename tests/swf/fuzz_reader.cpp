// libFuzzer entry for the SWF reader: any input must give a value or an error, nothing else.
#include "swf/swf.h"

#include <cstddef>
#include <cstdint>

// Drives the header check, the streaming insertion and the full reader over the same bytes, each
// with the same limits. If the movie can be read, its actions are decoded too, and it is finally
// given up to insertDoAction, which must come last because it consumes the movie.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    swf::Limits limits;
    limits.maxMovieBytes = 16 * 1024 * 1024; // keeps a bomb within the fuzzer's memory limit

    (void)swf::readHeader(input, limits);
    (void)swf::declaresActionScript3(input, limits);
    swf::StreamingInsertion streaming([](const swf::MovieStart&) { return QByteArray(1, '\0'); },
                                      limits);
    const QByteArray bytes = input.toByteArray();
    // Small pieces make tags and headers straddle calls: 200 bytes arrive as 97, 97 and 6.
    for (qsizetype at = 0; at < bytes.size(); at += 97) {
        (void)streaming.feed(bytes.sliced(at, std::min<qsizetype>(97, bytes.size() - at)));
    }
    (void)streaming.finish();
    swf::Result<swf::Movie> movie = swf::readMovie(input, limits);
    // Rejected input is a normal outcome, so it also returns 0.
    if (!movie.ok()) {
        return 0;
    }
    (void)swf::isAvm2(*movie);
    for (const swf::Tag& t : movie->tags) {
        if (t.code != swf::tag::DoAction) {
            continue;
        }
        swf::Result<std::vector<swf::avm1::Action>> actions =
            swf::avm1::readActions(swf::tagBody(*movie, t));
        if (!actions.ok()) {
            continue;
        }
        for (const swf::avm1::Action& a : *actions) {
            if (a.code == swf::avm1::op::Push) {
                (void)swf::avm1::readPush(a.data);
            }
        }
    }
    (void)swf::insertDoAction(std::move(movie).value(), QByteArrayView("\0", 1));
    return 0;
}
