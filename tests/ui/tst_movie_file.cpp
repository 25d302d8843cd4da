// The skerrow-downloader program run on a movie file, as the desktop opens one: a process on
// the test's display whose viewer window is found and looked at through the X server.

#include "demo/catalogue.h"
#include "demo/movies.h"
#include "test_files.h"
#include "ui_base/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Generous for a busy machine, and well within the suite's time-out when a wait fails.
constexpr int kLongWaitMs = 60000;
const QString kRoomPath = QStringLiteral("/play/v2/content/global/rooms/plaza.swf");
const QString kPartPath = QStringLiteral("/play/v2/content/global/rooms/parts/plaza_stage.swf");

template <class T> using XReply = std::unique_ptr<T, decltype(&std::free)>;

// The X server of the test's display, as another program on it sees the program's windows.
class XDisplay {
public:
    XDisplay() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~XDisplay() { xcb_disconnect(connection_); }
    bool ok() const { return xcb_connection_has_error(connection_) == 0; }

    // The top-level window with this caption; none while there is no such window.
    std::optional<xcb_window_t> windowNamed(const QString& caption) const {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        XReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr),
            &std::free);
        if (!tree) {
            return std::nullopt;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (property(children[i], "_NET_WM_NAME") == caption.toUtf8()) {
                return children[i];
            }
        }
        return std::nullopt;
    }

    QByteArray property(xcb_window_t window, const char* name) const {
        XReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection_,
                                   xcb_get_property(connection_, 0, window, atom(name),
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                   nullptr),
            &std::free);
        if (!reply) {
            return {};
        }
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    // The atoms a property of 32-bit atoms holds, such as _NET_WM_STATE.
    QList<xcb_atom_t> atoms(xcb_window_t window, const char* name) const {
        const QByteArray value = property(window, name);
        QList<xcb_atom_t> list;
        for (qsizetype at = 0; at + 4 <= value.size(); at += 4) {
            xcb_atom_t item;
            std::memcpy(&item, value.constData() + at, 4);
            list.append(item);
        }
        return list;
    }

    xcb_atom_t atom(const char* name) const {
        XReply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(
                connection_,
                xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
                nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // How many pixels of the window show exactly this colour (0xRRGGBB); 0 when it cannot be
    // read (not mapped yet).
    int pixelsOf(xcb_window_t window, quint32 rgb) const {
        XReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr),
            &std::free);
        if (!geometry || geometry->depth != 24) {
            return 0;
        }
        XReply<xcb_get_image_reply_t> image(
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                              geometry->width, geometry->height, ~0u),
                                nullptr),
            &std::free);
        if (!image) {
            return 0;
        }
        // 32 bits a pixel at depth 24, blue in the lowest byte.
        const auto* pixels = reinterpret_cast<const quint32*>(xcb_get_image_data(image.get()));
        const int count = xcb_get_image_data_length(image.get()) / 4;
        int matching = 0;
        for (int i = 0; i < count; ++i) {
            matching += (pixels[i] & 0xffffff) == rgb;
        }
        return matching;
    }

    // As a window manager asks a window to close: WM_DELETE_WINDOW.
    void close(xcb_window_t window) const {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

private:
    xcb_connection_t* connection_;
};

} // namespace

class TestMovieFile : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(kLongWaitMs);
        }
        if (QTest::currentTestFailed()) {
            qWarning("The program said:\n%s", program_.readAllStandardError().constData());
        }
    }

    // The room plays maximised in the viewer, with its part loaded from the file's folder.
    void playsTheFileInTheViewer() {
        XDisplay display;
        QVERIFY(display.ok());
        QTemporaryDir top;
        const QString folder = top.filePath(QStringLiteral("rooms"));
        const demo::ContentItem* room = demo::findContentItem(kRoomPath);
        const demo::ExtraMovie* part = demo::findExtraMovie(kPartPath);
        QVERIFY(room && part);
        QCOMPARE(demo::partsLoadedBy(kRoomPath), QStringList{kPartPath});
        QVERIFY(testfiles::writeFile(folder + "/plaza.swf", demo::contentMovie(*room)));
        QVERIFY(testfiles::writeFile(folder + "/parts/plaza_stage.swf",
                                     demo::contentMovie(part->item)));

        QVERIFY(QDir().mkpath(top.filePath(QStringLiteral("home"))));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), top.filePath(QStringLiteral("home")));
        program_.setProcessEnvironment(environment);
        program_.start(QStringLiteral(SKERROW_PROGRAM), {folder + QStringLiteral("/plaza.swf")});
        QVERIFY(program_.waitForStarted(kLongWaitMs));

        std::optional<xcb_window_t> viewer;
        QTRY_VERIFY_WITH_TIMEOUT(
            program_.state() == QProcess::Running &&
                (viewer = display.windowNamed(QString::fromUtf8(ui::kViewerCaption))),
            kLongWaitMs);
        const auto maximised = [&] {
            const QList<xcb_atom_t> state = display.atoms(*viewer, "_NET_WM_STATE");
            return state.contains(display.atom("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                   state.contains(display.atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(maximised(), kLongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(display.pixelsOf(*viewer, demo::panelColour(*room)) > 1000,
                                 kLongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(display.pixelsOf(*viewer, demo::kPartStripColour) > 1000,
                                 kLongWaitMs);
        QCOMPARE(program_.state(), QProcess::Running); // the viewer stays until it is closed

        display.close(*viewer);
        QVERIFY(program_.waitForFinished(kLongWaitMs));
        QCOMPARE(program_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program_.exitCode(), 0);
    }

    // A file that cannot be played, or an engine with a file missing: a box that names the
    // file and the cause, the same line on standard error, and exit status 1 once it is closed.
    void problemsAtStartGetABox_data() {
        QTest::addColumn<QString>("file");    // the movie file given
        QTest::addColumn<QString>("lacking"); // an engine file the program lacks, or none
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("missing file") << "gone.swf"
                                      << ""
                                      << "gone.swf cannot be played: there is no such file." << 1;
        QTest::newRow("folder") << "folder.swf"
                                << ""
                                << "folder.swf cannot be played: it is a folder, not a movie file."
                                << 1;
        QTest::newRow("no movie") << "text.swf"
                                  << ""
                                  << "text.swf cannot be played: it is not a Flash movie." << 1;
        QTest::newRow("engine module missing")
            << "movie.swf"
            << "*.wasm"
            << ".wasm was not found. Install the program again." << 1;
        QTest::newRow("engine core missing")
            << "movie.swf"
            << "core.*.js"
            << ".js was not found. Install the program again." << 1;
        // The desktop entry's case: no terminal for the words on standard error.
        QTest::newRow("a bad command line") << "--media-root=ftp://x"
                                            << ""
                                            << "--media-root: \"ftp://x\" is not an http" << 2;
    }
    void problemsAtStartGetABox() {
        QFETCH(QString, file);
        QFETCH(QString, lacking);
        QFETCH(QString, cause);
        QFETCH(int, exitCode);
        XDisplay display;
        QVERIFY(display.ok());
        QTemporaryDir top;
        QVERIFY(QDir().mkpath(top.filePath(QStringLiteral("folder.swf"))));
        QVERIFY(testfiles::writeFile(top.filePath(QStringLiteral("text.swf")), "<html></html>"));
        const demo::ContentItem* room = demo::findContentItem(kRoomPath);
        QVERIFY(room);
        QVERIFY(testfiles::writeFile(top.filePath(QStringLiteral("movie.swf")),
                                     demo::contentMovie(*room)));
        QString program = QStringLiteral(SKERROW_PROGRAM);
        if (!lacking.isEmpty()) {
            // A copy of the program beside a copy of its engine files, one of them left out.
            const QFileInfo built(program);
            const QDir engine(built.absolutePath() +
                              QStringLiteral("/../share/skerrow-downloader/player"));
            const QString copy =
                top.filePath(QStringLiteral("prefix/share/skerrow-downloader/player"));
            QVERIFY(QDir().mkpath(copy) &&
                    QDir().mkpath(top.filePath(QStringLiteral("prefix/app"))));
            const QStringList leftOut = engine.entryList({lacking}, QDir::Files);
            QVERIFY(!leftOut.isEmpty());
            for (const QString& name : engine.entryList(QDir::Files)) {
                if (name != leftOut.first()) {
                    QVERIFY(QFile::copy(engine.filePath(name), copy + QLatin1Char('/') + name));
                }
            }
            program = top.filePath(QStringLiteral("prefix/app/skerrow-downloader"));
            QVERIFY(QFile::copy(built.absoluteFilePath(), program));
        }
        program_.start(program, {file.startsWith(QLatin1String("--")) ? file : top.filePath(file)});
        QVERIFY(program_.waitForStarted(kLongWaitMs));
        std::optional<xcb_window_t> box;
        QTRY_VERIFY_WITH_TIMEOUT(
            program_.state() == QProcess::Running &&
                (box = display.windowNamed(QString::fromUtf8(ui::kProgramName))),
            kLongWaitMs);
        QCOMPARE(program_.state(), QProcess::Running); // until the box is closed
        display.close(*box);
        QVERIFY(program_.waitForFinished(kLongWaitMs));
        QCOMPARE(program_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program_.exitCode(), exitCode);
        const QString said = QString::fromLocal8Bit(program_.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("skerrow-downloader: ")) && said.contains(cause),
                 qPrintable(said));
    }

private:
    // Open for the whole suite: the X server resets when its last client leaves, and a case
    // whose own connection came during that reset would find no display.
    XDisplay keepsTheServer_;
    QProcess program_;
};

QTEST_GUILESS_MAIN(TestMovieFile)
#include "tst_movie_file.moc"
