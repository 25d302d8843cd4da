#include "demo/movies.h"

#include "demo/block_font.h"
#include "demo/script.h"

#include "filelist/game_client.h"
#include "filelist/items.h"
#include "filelist/tables.h"
#include "swf/swf.h"

#include <QCryptographicHash>

#include <algorithm>

namespace demo {

namespace {

using swf::avm1::Assembler;

constexpr int kStageWidth = kMovieWidth;
constexpr int kStageHeight = kMovieHeight;
constexpr int kInset = kPanelInset;
constexpr quint16 kPaddingId = 0xfff0; // far above the ids the writer hands out
constexpr quint16 kDefineBinaryData = 87;

const QString kShell = QLatin1String(filelist::kShellPath);

// Draws text centred on a line of the stage into the clip at clipPath, as big as fits.
void drawCentredText(Script& script, const QString& clipPath, const QString& text, int centreY,
                     int maxCell, quint32 rgb) {
    const int usable = kStageWidth - 4 * kInset;
    const int cell = std::max(1, std::min(maxCell, usable / std::max(1, int(text.size()) * 6)));
    const int left = (kStageWidth - blockTextWidth(text, cell)) / 2;
    const int top = centreY - kBlockGlyphRows * cell / 2;
    script.fillRects(clipPath, blockText(text, left, top, cell), rgb);
}

void fillStage(Script& script, const QString& clipPath, quint32 rgb, int inset) {
    script.fillRects(clipPath,
                     {QRect(inset, inset, kStageWidth - 2 * inset, kStageHeight - 2 * inset)}, rgb);
}

void createClip(Script& script, const QString& parentPath, const QString& name, int depth) {
    script.callMethod(parentPath, QStringLiteral("createEmptyMovieClip"), {name, qint32(depth)});
}

// loadMovieNum(url, level): the parts go above the movie, one level each from 5 on.
void loadParts(Script& script, const QStringList& urls) {
    int level = 5;
    for (const QString& url : urls) {
        script.code()
            .push({url, QStringLiteral("_level%1").arg(level++)})
            .getUrl2(swf::avm1::getUrl::SendNone);
    }
}

} // namespace

quint32 panelColour(const ContentItem& item) {
    QChar code;
    for (const filelist::Section& section : filelist::sections()) {
        if (item.section == QLatin1String(section.header)) {
            code = section.code;
        }
    }
    quint32 base = 0x5a5a5a;
    if (code == filelist::kRoomCode) {
        base = 0x2f6fb0;
    } else if (code == filelist::kNewspaperCode) {
        base = 0xa8322a;
    } else if (code == filelist::kBookCode) {
        base = 0x2d8a4e;
    } else if (code == filelist::kCatalogueCode) {
        base = 0xb86e12;
    }
    const QByteArray hash = QCryptographicHash::hash(item.path.toUtf8(), QCryptographicHash::Md5);
    quint32 out = 0;
    for (int shift = 16, i = 0; shift >= 0; shift -= 8, ++i) {
        const int channel = int((base >> shift) & 0xff) + int(quint8(hash[i]) % 41) - 20;
        out |= quint32(std::clamp(channel, 0, 255)) << shift;
    }
    return out;
}

namespace {

// Our own code failing to assemble is a fault of this program: the server answers 500.
QByteArray finishOrEmpty(const swf::MovieWriter& writer) {
    swf::Result<QByteArray> movie = writer.finish(swf::Compression::None);
    if (!movie) {
        qWarning("demo movie not written: %s", qPrintable(movie.error().message));
        return {};
    }
    return std::move(movie).value();
}

swf::MovieWriter startMovie() {
    swf::MovieWriter writer(swf::Stage{8, kStageWidth, kStageHeight, 24});
    writer.fileAttributes(false, true);
    writer.backgroundColor({0xff, 0xff, 0xff});
    return writer;
}

// The newspaper crumbs object: { news_crumbs: { "0": { issue }, ... }, news_paths: { ... } }.
void pushNewsCrumbs(Script& script) {
    const NewsCrumbs& news = newsCrumbs();
    Assembler& a = script.code();
    a.push(QStringLiteral("news_crumbs"));
    for (int k = 0; k < int(news.issues.size()); ++k) {
        a.push(QString::number(k));
        script.pushStringObject({{QStringLiteral("issue"), news.issues[k].crumb}});
    }
    a.push(qint32(news.issues.size())).initObject();

    std::vector<std::pair<QString, QString>> paths{
        {QStringLiteral("current_news"), news.currentNews}};
    for (int k = 0; k < int(news.issues.size()); ++k) {
        paths.emplace_back(QStringLiteral("old_news%1").arg(k), news.issues[k].path);
    }
    a.push(QStringLiteral("news_paths"));
    script.pushStringObject(paths);
    a.push(qint32(2)).initObject();
}

// analytics.sendToOmniture: counts its calls and loads "<url>?report=<n>" into _level0.
Assembler sendToOmnitureBody(const QString& analyticsUrl) {
    Script body;
    body.pushPath(QStringLiteral("_level0.demoReports"));
    body.code().push(qint32(1)).add2();
    body.setMemberFromStack(QStringLiteral("_level0"), QStringLiteral("demoReports"));
    body.code().push(analyticsUrl + QStringLiteral("?report="));
    body.pushPath(QStringLiteral("_level0.demoReports"));
    body.code().stringAdd().push(QStringLiteral("_level0"));
    body.code().getUrl2(swf::avm1::getUrl::SendNone | swf::avm1::getUrl::LoadVariables);
    return std::move(body.code());
}

void clearInterval(Script& script, const QString& idPath) {
    script.pushPath(idPath);
    script.code().push({qint32(1), QStringLiteral("clearInterval")}).callFunction().pop();
}

// Every tick: look the hook up by its path, and call it only while it is still a function.
// _level0.demoTicks counts the ticks, so that one can tell silence from a stopped client.
// With oneShotTimer, the tick also clears the interval whose id that variable holds.
Assembler analyticsTickBody(const QString& oneShotTimer = {}) {
    const QString analytics = kShell + QStringLiteral(".analytics");
    Script body;
    Assembler& a = body.code();
    body.pushPath(QStringLiteral("_level0.demoTicks"));
    a.push(qint32(1)).add2();
    body.setMemberFromStack(QStringLiteral("_level0"), QStringLiteral("demoTicks"));
    const auto skip = a.newLabel();
    body.pushPath(analytics + QStringLiteral(".sendToOmniture"));
    a.typeOf().push(QStringLiteral("function")).strictEquals().logicalNot().ifTrue(skip);
    body.callMethod(analytics, QStringLiteral("sendToOmniture"), {});
    a.mark(skip);
    if (!oneShotTimer.isEmpty()) {
        clearInterval(body, oneShotTimer);
    }
    return std::move(a);
}

Assembler hideLoadingBody() {
    Script body;
    body.setMember(kShell + QStringLiteral(".loading"), QStringLiteral("_visible"), false);
    clearInterval(body, QStringLiteral("_level0.demoLoadingTimer"));
    return std::move(body.code());
}

// setInterval(<function with body>, ms), the interval's id left on the stack.
void pushSetInterval(Script& script, const Assembler& body, int ms) {
    script.code().push(qint32(ms));
    script.code().defineFunction(QString(), {}, body);
    script.code().push({qint32(2), QStringLiteral("setInterval")}).callFunction();
}

} // namespace

QByteArray clientMovie(const ClientSettings& settings) {
    Script s;
    Assembler& a = s.code();
    s.defineRectHelper();

    // _level0.instance.shell with the loading screen on top of the client's own face.
    createClip(s, QStringLiteral("_level0"), QStringLiteral("instance"), 1);
    createClip(s, QStringLiteral("_level0.instance"), QStringLiteral("shell"), 1);
    createClip(s, kShell, QStringLiteral("face"), 1);
    createClip(s, kShell, QStringLiteral("loading"), 2);
    const QString face = kShell + QStringLiteral(".face");
    fillStage(s, face, 0x1d5c3a, 0);
    drawCentredText(s, face, QStringLiteral("Stand-in game client"), 170, 6, 0xffffff);
    drawCentredText(s, face, QStringLiteral("Loaded"), 240, 6, 0xbfe8cf);
    const QString loading = kShell + QStringLiteral(".loading");
    fillStage(s, loading, 0x1f2d4d, 0);
    drawCentredText(s, loading, QStringLiteral("Loading..."), 200, 8, 0xffffff);

    pushNewsCrumbs(s);
    s.setMemberFromStack(kShell, QStringLiteral("NEWS_CRUMBS"));

    s.setMember(QStringLiteral("_level0"), QStringLiteral("demoReports"), qint32(0));
    s.setMember(QStringLiteral("_level0"), QStringLiteral("demoTicks"), qint32(0));
    a.push(QStringLiteral("sendToOmniture"));
    a.defineFunction(QString(), {}, sendToOmnitureBody(settings.analyticsUrl));
    a.push(qint32(1)).initObject();
    s.setMemberFromStack(kShell, QStringLiteral("analytics"));

    pushSetInterval(s, hideLoadingBody(), std::max(0, settings.loadingMs));
    s.setMemberFromStack(QStringLiteral("_level0"), QStringLiteral("demoLoadingTimer"));
    // One report soon after start-up like a real client's (a load started in the first frame
    // itself never leaves the engine), then one per interval while the hook lives.
    pushSetInterval(s, analyticsTickBody(QStringLiteral("_level0.demoFirstReport")), 1);
    s.setMemberFromStack(QStringLiteral("_level0"), QStringLiteral("demoFirstReport"));
    pushSetInterval(s, analyticsTickBody(), std::max(1, settings.analyticsIntervalMs));
    a.pop();
    // The client's parts, loaded as soon as it runs (from a tick too, like the first report).
    QStringList parts;
    for (const QString& path : partsLoadedBy(QLatin1String(kClientPath))) {
        parts.append(settings.mediaRoot + path);
    }
    if (!parts.isEmpty()) {
        Script load;
        loadParts(load, parts);
        clearInterval(load, QStringLiteral("_level0.demoPartsTimer"));
        pushSetInterval(s, load.code(), 1);
        s.setMemberFromStack(QStringLiteral("_level0"), QStringLiteral("demoPartsTimer"));
    }
    a.stop();

    swf::MovieWriter writer = startMovie();
    writer.doAction(a);
    writer.showFrame();
    return finishOrEmpty(writer);
}

QByteArray contentMovie(const ContentItem& item, int paddingBytes, int version) {
    Script s;
    s.defineRectHelper();
    if (findExtraMovie(item.path)) {
        // Drawn on its own timeline: loaded into a level above a room or the client, it must
        // leave their clips alone.
        constexpr int kStrip = 40;
        const QString panel = QStringLiteral("this.strip");
        createClip(s, QStringLiteral("this"), QStringLiteral("strip"), 1);
        s.fillRects(panel, {QRect(0, kStageHeight - kStrip, kStageWidth, kStrip)},
                    kPartStripColour);
        drawCentredText(s, panel, item.label, kStageHeight - kStrip / 2, 3, 0xffffff);
        s.code().stop();
        swf::MovieWriter writer = startMovie();
        writer.doAction(s.code());
        writer.showFrame();
        return finishOrEmpty(writer);
    }
    createClip(s, QStringLiteral("_level0"), QStringLiteral("panel"), 1);
    const QString panel = QStringLiteral("_level0.panel");
    const QString folder = item.path.left(item.path.lastIndexOf(u'/') + 1);
    QStringList parts;
    for (const QString& path : partsLoadedBy(item.path)) {
        parts.append(path.startsWith(folder) ? path.mid(folder.size()) : path);
    }
    loadParts(s, parts);
    // A party's decoration: the panel in the party's colour, its name across the top.
    static const quint32 kPartyColours[] = {0x8a2be2, 0x1e8c3a};
    static const char* kPartyNames[] = {"Halloween Party", "Holiday Party"};
    const int party = version > 0 ? (version - 1) % 2 : -1;
    fillStage(s, panel, party < 0 ? panelColour(item) : kPartyColours[party], kInset);
    if (party >= 0) {
        drawCentredText(s, panel, QLatin1String(kPartyNames[party]), 70, 5, 0xffd700);
    }
    // "Party3 (May Not Load)": the name big, the remark on a line of its own.
    const qsizetype remark = item.label.indexOf(QLatin1String(" ("));
    drawCentredText(s, panel, item.label.left(remark), 160, 14, 0xffffff);
    if (remark >= 0) {
        drawCentredText(s, panel, item.label.mid(remark + 1), 225, 4, 0xffffff);
    }
    drawCentredText(s, panel, item.section, 285, 5, 0xffffff);
    drawCentredText(s, panel, item.path.section(u'/', -1), 330, 4, 0xffffff);
    s.code().stop();

    swf::MovieWriter writer = startMovie();
    writer.doAction(s.code());
    if (paddingBytes > 0) {
        // Never used by the movie: it only makes the file large enough to arrive slowly.
        QByteArray body(6 + paddingBytes, '\0');
        body[0] = char(kPaddingId & 0xff);
        body[1] = char(kPaddingId >> 8);
        for (int i = 0; i < paddingBytes; ++i) {
            body[6 + i] = char((i * 131 + 7) & 0xff);
        }
        writer.tag(kDefineBinaryData, body);
    }
    writer.showFrame();
    return finishOrEmpty(writer);
}

} // namespace demo
