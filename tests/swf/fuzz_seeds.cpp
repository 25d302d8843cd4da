// Writes the fuzzer's seed corpus, made by the writer: swf_fuzz_seeds <folder>
#include "movie_drawing.h"
#include "player/variable_bridge.h"
#include "swf/swf.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace swf;

namespace {

// Builds a folder of small, valid SWF movies for a fuzzer to start from. One AVM1 program is
// assembled first and reused in labelled movies for each pairing of three compressions with AVM1
// and AVM2. The AVM1 movies are also saved after a pass through the variable bridge, and each
// compression gets a movie with an oversized tag, twelve files in all. A failed save doesn't stop
// the rest but turns the exit code into 1.
bool save(const QDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        return 1;
    }

    avm1::Assembler code;
    avm1::Label skip = code.newLabel();
    code.constantPool({QStringLiteral("a"), QStringLiteral("b")});
    // The four pops take off undefined, null, true and 2, so constant 0 ("a") and 1.5 are left as
    // the name and value for setVariable.
    code.push({avm1::Constant{0}, 1.5, qint32(2), true, avm1::Null{}, avm1::Undefined{}})
        .pop()
        .pop()
        .pop()
        .pop();
    code.setVariable().push(false).ifTrue(skip).push(QStringLiteral("t")).trace().mark(skip);
    avm1::Assembler body;
    body.push(avm1::Register{1}).returnValue();
    code.defineFunction2(QStringLiteral("f"), {{1, QStringLiteral("x")}}, 2, 0, body);

    const char* names[] = {"plain", "zlib", "lzma"};
    const Compression compressions[] = {Compression::None, Compression::Zlib, Compression::Lzma};
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        for (bool avm2 : {false, true}) {
            drawing::LabelledMovie wanted;
            wanted.stage.version = avm2 ? 10 : 6;
            wanted.label = QStringLiteral("Seed");
            wanted.avm2 = avm2;
            wanted.actions = &code;
            wanted.compression = compressions[i];
            const QByteArray movie = drawing::labelledMovie(wanted).value();
            const QString stem = QStringLiteral("%1-%2").arg(names[i], avm2 ? "as3" : "as1");
            // &= evaluates its right side even when ok is already false, so later seeds are still
            // written.
            ok &= save(dir, stem + ".swf", movie);
            if (!avm2) {
                ok &= save(dir, stem + "-bridged.swf", player::withVariableBridge(movie));
            }
        }
        MovieWriter longTags(Stage{8, 100, 100, 30});
        // 300 bytes exceed the 62 a short tag header can state, which forces the long form.
        longTags.fileAttributes(false).tag(777, QByteArray(300, 'x')).showFrame().showFrame();
        ok &= save(dir, QStringLiteral("%1-long-tags.swf").arg(names[i]),
                   longTags.finish(compressions[i]).value());
    }
    return ok ? 0 : 1;
}
