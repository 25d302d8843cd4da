/*
 * Makes small movies that show which forms of address a loaded movie can reach. The room movie
 * loads three others, by a relative, a host-relative and an absolute address, and a variables
 * file. Each of the three sets a marker naming the form that led to it. Other paths give empty
 * bytes.
 */
#include "demo/archive_probe.h"

#include "swf/swf.h"

namespace demo {

namespace {

using swf::avm1::Assembler;

QByteArray movieWith(const Assembler& code) {
    swf::MovieWriter writer(swf::Stage{8, 100, 100, 24});
    writer.fileAttributes(false);
    writer.backgroundColor(swf::Color{0xff, 0xff, 0xff, 0xff});
    // The actions must come before showFrame to belong to the first frame.
    writer.doAction(code);
    writer.showFrame();
    swf::Result<QByteArray> movie = writer.finish();
    return movie.ok() ? movie.value() : QByteArray();
}

QByteArray marked(const QString& marker) {
    Assembler code;
    // SetVariable pops the value first, then the name, so the name is pushed first.
    code.push({QStringLiteral("marker"), marker}).setVariable();
    return movieWith(code);
}

void loadMovieNum(Assembler& code, const QString& url, int level) {
    // The target "_level5" puts the movie in level 5; distinct levels keep the loads from
    // replacing each other.
    code.push({url, QStringLiteral("_level%1").arg(level)}).getUrl2(swf::avm1::getUrl::SendNone);
}

} // namespace

QByteArray archiveProbe(const QString& path, const QString& originalMediaRoot) {
    if (path == QLatin1String(kProbeRoomPath)) {
        Assembler code;
        loadMovieNum(code, QStringLiteral("part.swf"), 5);
        loadMovieNum(code, QStringLiteral("/play/v2/probe/top.swf"), 6);
        loadMovieNum(code, originalMediaRoot + QStringLiteral("/play/v2/probe/far.swf"), 7);
        // LoadVariables sets the file's variables on _level0, so loaded becomes "yes" there and
        // the room stays in place.
        code.push({QStringLiteral("vars.txt"), QStringLiteral("_level0")})
            .getUrl2(swf::avm1::getUrl::LoadVariables);
        return movieWith(code);
    }
    if (path == QLatin1String("/play/v2/probe/part.swf")) {
        return marked(QStringLiteral("relative"));
    }
    if (path == QLatin1String("/play/v2/probe/top.swf")) {
        return marked(QStringLiteral("host-relative"));
    }
    if (path == QLatin1String("/play/v2/probe/far.swf")) {
        return marked(QStringLiteral("original-host"));
    }
    if (path == QLatin1String("/play/v2/probe/vars.txt")) {
        return QByteArrayLiteral("loaded=yes");
    }
    return {};
}

} // namespace demo
