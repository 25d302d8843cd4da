/*
 * Builds small SWF files in memory. The helpers append ActionScript to an assembler, and movie()
 * writes the tags in playing order: attributes, background, rectangle, padding, code, then the
 * frames.
 */
#include "test_movies.h"

#include "movie_drawing.h"

#include <stdexcept>

namespace testmovies {

namespace {

swf::Color color(QRgb rgb) {
    // quint8 keeps the low byte of each shift: 0xff3366cc >> 16 is 0xff33, which gives red 0x33.
    return swf::Color{quint8(rgb >> 16), quint8(rgb >> 8), quint8(rgb), 255};
}

} // namespace

Code& assign(Code& code, const QString& name, const QString& value) {
    // SetVariable takes the value from the top of the stack and the name from below it, so name is
    // pushed first.
    return code.push({name, value}).setVariable();
}

Code assign(const QString& name, const QString& value) {
    Code code;
    assign(code, name, value);
    return code;
}

Code& getUrl(Code& code, const QString& url, const QString& target) {
    return code.push({url, target}).getUrl2(swf::avm1::getUrl::SendNone);
}

QByteArray movie(const Code& frame1, const MovieOptions& options) {
    swf::MovieWriter writer(swf::Stage{options.version, 400, 300, 24});
    if (options.version >= 8) {
        writer.fileAttributes(options.actionScript3);
    }
    writer.backgroundColor(color(kBackgroundRgb));
    const quint16 rectangle = drawing::defineRectangle(writer, 200, 150, color(kRectangleRgb));
    drawing::place(writer, rectangle, 1, 100, 75);
    if (options.paddingBytes > 0) {
        QByteArray body(6, 0); // DefineBinaryData: character id, reserved, data
        body[0] = char(0x7f);
        body.reserve(6 + options.paddingBytes);
        for (int i = 0; i < options.paddingBytes; ++i) {
            body.append(char((i * 7919) >> 3)); // not all zeros, so no packing can hide it
        }
        writer.tag(87, body);
    }
    const swf::Result<QByteArray> code = frame1.code();
    if (code.ok() && !code->isEmpty()) {
        // Written before the first showFrame(), which makes it frame 1's code.
        writer.doAction(frame1);
    }
    for (int i = 0; i < options.frames; ++i) {
        writer.showFrame();
    }
    swf::Result<QByteArray> result = writer.finish(options.compression);
    if (!result.ok()) {
        // Thrown, so a caller never gets a half-made movie.
        throw std::runtime_error(result.error().message.toStdString());
    }
    return std::move(result).value();
}

QByteArray endlessLoop() {
    Code code;
    const auto top = code.newLabel();
    // The label marks the jump itself, so the script never reaches its end.
    code.mark(top).jump(top);
    return movie(code);
}

} // namespace testmovies
