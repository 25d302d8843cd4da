// The variable bridge changes nothing a movie does: each movie, played by the real engine once
// as it is and once with the bridge, prints the same trace lines and keeps its background
// colour, and with the bridge its variables read and set through the callbacks.
//
// The engine runs in a page of this test's own (served from 127.0.0.1 with the engine's
// files), which logs at level "info" so that trace() reaches the console; the program's page
// logs errors only and stays as it is.
#include "movie_drawing.h"
#include "movie_server.h"
#include "player/player.h"
#include "player/variable_bridge.h"
#include "swf/swf.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <optional>

using namespace swf;
using avm1::Assembler;

namespace {

constexpr int kLongWaitMs = 60'000;
const QString kTracePrefix = QStringLiteral("T|");

// trace("T|" + label + "=" + <value the code pushes>)
void traceValue(Assembler& a, const QString& label, const std::function<void(Assembler&)>& value) {
    a.push(kTracePrefix + label + QLatin1Char('='));
    value(a);
    a.stringAdd().trace();
}

void traceText(Assembler& a, const QString& text) {
    a.push(kTracePrefix + text).trace();
}

// Pushes the value at a dotted path, member by member (undefined once a step is missing).
void pushPath(Assembler& a, const QStringList& path) {
    a.push(path.first()).getVariable();
    for (qsizetype i = 1; i < path.size(); ++i) {
        a.push(path[i]).getMember();
    }
}

// A function literal whose body traces `text` and returns `result`.
Assembler tracingFunction(const QString& text, const QString& result) {
    Assembler body;
    traceText(body, text);
    body.push(result).returnValue();
    return body;
}

// Frame 1: what the movie sees of the names the bridge touches, then a movie that replaces
// String and String.prototype.toString (anything that calls them prints a line) and holds an
// object with its own toString.
Assembler probes() {
    Assembler a;
    const QStringList externalInterface = {"flash", "external", "ExternalInterface"};
    traceValue(a, "typeof flash", [](Assembler& c) {
        pushPath(c, {"flash"});
        c.typeOf();
    });
    traceValue(a, "typeof _global.flash", [](Assembler& c) {
        pushPath(c, {"_global", "flash"});
        c.typeOf();
    });
    traceValue(a, "typeof ExternalInterface", [&](Assembler& c) {
        pushPath(c, externalInterface);
        c.typeOf();
    });
    traceValue(a, "typeof addCallback", [&](Assembler& c) {
        pushPath(c, externalInterface + QStringList{"addCallback"});
        c.typeOf();
    });
    traceValue(a, "typeof ASSetPropFlags", [](Assembler& c) {
        pushPath(c, {"ASSetPropFlags"});
        c.typeOf();
    });

    a.push({"half", 1.5}).setVariable();
    a.push({"flag", false}).setVariable();
    a.push({"text", "hello"}).setVariable();
    a.push({"nothing", avm1::Null{}}).setVariable();
    // obj = {}; obj.toString = function () { return "custom"; }
    a.push({"obj", qint32(0)}).initObject().setVariable();
    pushPath(a, {"obj"});
    a.push("toString");
    Assembler custom;
    custom.push("custom").returnValue();
    a.defineFunction(QString(), {}, custom).setMember();
    // String.prototype.toString = function () { trace(...); return "bad"; }
    pushPath(a, {"String", "prototype"});
    a.push("toString");
    a.defineFunction(QString(), {}, tracingFunction("String.prototype.toString ran", "bad"))
        .setMember();
    // String = function () { trace(...); return "replaced"; }
    a.push("String");
    a.defineFunction(QString(), {}, tracingFunction("String ran", "replaced")).setVariable();
    traceText(a, "done");
    a.stop(); // once: frame 1 does not run again
    return a;
}

struct Layout {
    bool fileAttributes = false;
    bool metadata = false;
    bool doAbcWithoutFlag = false;
};

const Color background{0x12, 0x34, 0x56};

QByteArray parityMovie(quint8 version, Layout layout) {
    MovieWriter w(Stage{version, 200, 100, 24});
    if (layout.fileAttributes) {
        w.fileAttributes(false);
    }
    if (layout.metadata) {
        w.tag(tag::Metadata,
              "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>");
    }
    w.backgroundColor(background);
    drawing::place(w, drawing::defineRectangle(w, 20, 20, {0xff, 0x99, 0x00}), 1, 10, 10);
    if (layout.doAbcWithoutFlag) { // played as AVM1: the engine ignores it
        w.doAbc(QByteArray::fromHex("10002e00000000000000000000000000"), "frame1");
    }
    w.doAction(probes());
    w.showFrame().showFrame();
    return w.finish(Compression::Zlib).value();
}

// Frame 1 tells how long the engine takes the root movie to be.
QByteArray bytesMovie(quint8 version) {
    Assembler a;
    traceValue(a, "total", [](Assembler& c) {
        c.push({qint32(0), "_root"}).getVariable().push("getBytesTotal").callMethod();
    });
    traceText(a, "done");
    a.stop();
    MovieWriter w(Stage{version, 200, 100, 24});
    w.backgroundColor(background).doAction(a);
    w.showFrame();
    return w.finish(Compression::Zlib).value();
}

QByteArray testPage() {
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<script>
"use strict";
// The engine logs through the console, the message after the last style marker. Every line
// the test movies trace starts with "T|".
window.traces = [];
for (const level of ["log", "info", "debug", "warn", "error"]) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
        const text = String(args[0]);
        const message = text.slice(text.lastIndexOf("%c") + 2).trim();
        if (message.startsWith("T|")) {
            window.traces.push(message);
        }
        original(...args);
    };
}
window.RufflePlayer = { config: {
    polyfills: false, autoplay: "on", unmuteOverlay: "hidden", splashScreen: false,
    allowScriptAccess: true, warnOnUnsupportedContent: false, logLevel: "info",
    letterbox: "off", contextMenu: "off", backgroundExecutionMode: "mainThread" } };
window.addEventListener("DOMContentLoaded", () => {
    const element = window.RufflePlayer.newest().createPlayer();
    document.body.appendChild(element);
    window.player = element.ruffle();
    window.movie = new URLSearchParams(location.search).get("movie");
    window.player.load({ url: window.movie });
});
</script>
<script src="ruffle.js"></script>
</head><body></body></html>
)";
}

} // namespace

class BridgeParityTest : public QObject {
    Q_OBJECT

private:
    static void addMovies() {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("fileAttributes");
        QTest::addColumn<bool>("metadata");
        QTest::addColumn<bool>("doAbc");
        QTest::newRow("SWF 5") << 5 << false << false << false;
        QTest::newRow("SWF 6") << 6 << false << false << false;
        QTest::newRow("SWF 6, FileAttributes, Metadata, background") << 6 << true << true << false;
        QTest::newRow("SWF 7") << 7 << false << false << false;
        QTest::newRow("SWF 8, FileAttributes, Metadata, background") << 8 << true << true << false;
        QTest::newRow("SWF 10, DoABC without the ActionScript 3 flag")
            << 10 << true << true << true;
    }

    std::unique_ptr<MovieServer> server_;
    std::unique_ptr<QWebEngineView> view_;

    QVariant pageValue(const QString& script) {
        auto result = std::make_shared<std::optional<QVariant>>();
        view_->page()->runJavaScript(script, [result](const QVariant& v) { *result = v; });
        if (!QTest::qWaitFor([&] { return result->has_value(); }, kLongWaitMs)) {
            return {};
        }
        return **result;
    }

    QStringList traces() { return pageValue("window.traces").toStringList(); }

    // Plays the movie at path in a fresh page; true once its frame 1 has run.
    bool play(const QString& path) {
        view_->load(QUrl(server_->url("/engine.html?movie=" + path)));
        const QString ran = QStringLiteral("window.movie === '%1' && window.traces.includes('%2')")
                                .arg(path, kTracePrefix + "done");
        return QTest::qWaitFor([&] { return pageValue(ran).toBool(); }, kLongWaitMs);
    }

    // A callback called through the engine's ExternalInterface, as the program's page does.
    QVariant callback(const QString& name, const QJsonArray& args) {
        QJsonArray all = args;
        all.prepend(name);
        const QByteArray json = QJsonDocument(all).toJson(QJsonDocument::Compact);
        return pageValue(QStringLiteral("window.player.callExternalInterface(...%1)")
                             .arg(QString::fromUtf8(json)));
    }
    QVariant getvar(const QString& path) { return callback("getvar", {path}); }
    void setvar(const QString& path, const QString& value) { callback("setvar", {path, value}); }

    QString engineBackground() {
        return pageValue("window.player.metadata.backgroundColor").toString();
    }

private slots:
    void initTestCase() {
        server_ = std::make_unique<MovieServer>();
        const QDir engine(QStringLiteral(PLAYER_ENGINE_DIR));
        const QStringList files = engine.entryList({"*.js", "*.wasm"}, QDir::Files);
        QVERIFY2(files.contains("ruffle.js"), qPrintable(engine.path()));
        for (const QString& name : files) {
            QFile f(engine.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            server_->serve("/" + name, f.readAll(), 0,
                           name.endsWith(".wasm") ? "application/wasm" : "text/javascript");
        }
        server_->serve("/engine.html", testPage(), 0, "text/html; charset=utf-8");
        view_ = std::make_unique<QWebEngineView>();
        view_->resize(200, 100);
        view_->show();
    }

    void cleanupTestCase() {
        view_.reset();
        server_.reset();
    }

    void sameTracesWithAndWithoutTheBridge_data() { addMovies(); }

    void sameTracesWithAndWithoutTheBridge() {
        QFETCH(int, version);
        QFETCH(bool, fileAttributes);
        QFETCH(bool, metadata);
        QFETCH(bool, doAbc);
        const QByteArray plain =
            parityMovie(quint8(version), Layout{fileAttributes, metadata, doAbc});
        const QByteArray bridged = player::withVariableBridge(plain);
        QVERIFY(bridged.size() > plain.size()); // the bridge went in
        const QString name = QString::fromUtf8(QTest::currentDataTag()).replace(' ', '_');
        server_->serve("/plain-" + name + ".swf", plain);
        server_->serve("/bridged-" + name + ".swf", bridged);

        QVERIFY2(play("/plain-" + name + ".swf"), qPrintable(traces().join('\n')));
        const QStringList expected = traces();
        const QString expectedBackground = engineBackground();
        // What the engine shows a movie of this version, so that the comparison means something.
        const QString flashType = version < 8 ? "undefined" : "object";
        QVERIFY2(expected.contains(kTracePrefix + "typeof flash=" + flashType),
                 qPrintable(expected.join('\n')));
        QVERIFY(expected.contains(
            kTracePrefix + "typeof addCallback=" + (version < 8 ? "undefined" : "function")));
        QCOMPARE(expectedBackground, QStringLiteral("#123456"));

        QVERIFY2(play("/bridged-" + name + ".swf"), qPrintable(traces().join('\n')));
        QCOMPARE(traces(), expected);
        QCOMPARE(engineBackground(), expectedBackground);
        // Reads convert with the ToString action: the movie's String and
        // String.prototype.toString never run; an object's own toString does.
        QCOMPARE(getvar("_level0.half").toString(), QStringLiteral("1.5"));
        QCOMPARE(getvar("_level0.flag").toString(), QStringLiteral("false"));
        QCOMPARE(getvar("_level0.text").toString(), QStringLiteral("hello"));
        QCOMPARE(getvar("_level0.nothing").toString(), QStringLiteral("null"));
        QCOMPARE(getvar("_level0.obj").toString(), QStringLiteral("custom"));
        QVERIFY(getvar("_level0.missing").isNull());
        setvar("_level0.fromHost", "set by the host");
        QCOMPARE(getvar("_level0.fromHost").toString(), QStringLiteral("set by the host"));
        QCOMPARE(traces(), expected); // no movie code printed anything while it was read
    }

    void bytesTotalCountsTheBridge_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("bridgeBytes"); // the DoAction tag: a 6-byte header, the code
        QTest::newRow("SWF 7") << 7 << 368;
        QTest::newRow("SWF 8") << 8 << 213;
    }

    // The one thing of the bridge a movie can see: the engine reads a movie no further than
    // its header's file length, so that length, the root's getBytesTotal(), counts the bridge.
    void bytesTotalCountsTheBridge() {
        QFETCH(int, version);
        QFETCH(int, bridgeBytes);
        const QByteArray plain = bytesMovie(quint8(version));
        const QByteArray bridged = player::withVariableBridge(plain);
        const quint32 plainLength = readMovie(plain).value().header.fileLength;
        QCOMPARE(qsizetype(bridged.size()), qsizetype(plainLength) + bridgeBytes);
        const QString name = "bytes-" + QString::number(version);
        server_->serve("/plain-" + name + ".swf", plain);
        server_->serve("/bridged-" + name + ".swf", bridged);

        QVERIFY2(play("/plain-" + name + ".swf"), qPrintable(traces().join('\n')));
        QVERIFY2(traces().contains(kTracePrefix + "total=" + QString::number(plainLength)),
                 qPrintable(traces().join('\n')));
        QVERIFY2(play("/bridged-" + name + ".swf"), qPrintable(traces().join('\n')));
        QVERIFY2(traces().contains(kTracePrefix + "total=" + QString::number(bridged.size())),
                 qPrintable(traces().join('\n')));
    }

    void readsAndSetsThroughThePlayer_data() { addMovies(); }

    // The same movies through the program's own player, which puts the bridge in itself.
    void readsAndSetsThroughThePlayer() {
        QFETCH(int, version);
        QFETCH(bool, fileAttributes);
        QFETCH(bool, metadata);
        QFETCH(bool, doAbc);
        const QString path =
            "/player-" + QString::fromUtf8(QTest::currentDataTag()).replace(' ', '_') + ".swf";
        server_->serve(path, parityMovie(quint8(version), Layout{fileAttributes, metadata, doAbc}));
        player::setAllowedRoots({server_->root()});
        player::FlashPlayer flash;
        flash.resize(200, 100);
        flash.show();
        flash.setMovie(server_->url(path));
        QTRY_VERIFY_WITH_TIMEOUT(flash.getVariable("_level0.text") == QStringLiteral("hello"),
                                 kLongWaitMs);
        QCOMPARE(flash.getVariable("_level0.half"), QStringLiteral("1.5"));
        QCOMPARE(flash.getVariable("_level0.obj"), QStringLiteral("custom"));
        flash.setVariable("_level0.fromHost", "set by the host");
        QCOMPARE(flash.getVariable("_level0.fromHost"), QStringLiteral("set by the host"));
    }
};

int main(int argc, char** argv) {
    player::prepareProcess();
    QApplication app(argc, argv);
    BridgeParityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bridge_parity.moc"
