// A DoAction inserted while the movie arrives: the same bytes as inserting it into the whole
// movie, whatever pieces the movie comes in.
#include "movie_drawing.h"
#include "swf/swf.h"
#include "swf/unpacker.h"

#include <QTest>

using namespace swf;

Q_DECLARE_METATYPE(swf::Compression)

namespace {

QByteArray finished(const MovieWriter& w, Compression c) {
    Result<QByteArray> bytes = w.finish(c);
    if (!bytes.ok()) {
        qFatal("writer failed: %s", qPrintable(bytes.error().message));
    }
    return bytes.value();
}

QByteArray setX() {
    avm1::Assembler a;
    a.push({QStringLiteral("x"), qint32(1)}).setVariable();
    return a.doActionBody().value();
}

// Bytes that zlib cannot shrink much, so a packed movie spans many pieces.
QByteArray noise(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return out;
}

struct Streamed {
    QByteArray out;
    bool failed = false;
    bool finishFailed = false; // finish() reports a failure of feed() too
    bool holdsWhole = false;
    QByteArray held;
    qsizetype outBeforeLastPiece = 0;
};

// Feeds the movie in pieces of `piece` bytes; the bridge for AVM1 movies, nothing for AS3.
Streamed stream(const QByteArray& movie, qsizetype piece) {
    StreamingInsertion insertion(
        [](const MovieStart& start) { return start.actionScript3 ? QByteArray() : setX(); });
    Streamed s;
    for (qsizetype at = 0; at < movie.size() && !s.failed; at += piece) {
        s.outBeforeLastPiece = s.out.size();
        Result<QByteArray> out =
            insertion.feed(movie.sliced(at, std::min(piece, movie.size() - at)));
        s.failed = !out.ok();
        if (out.ok()) {
            s.out += out.value();
        }
    }
    Result<QByteArray> last = insertion.finish();
    s.finishFailed = !last.ok();
    if (last.ok()) {
        s.out += last.value();
    }
    s.failed = s.failed || s.finishFailed;
    s.holdsWhole = insertion.holdsWhole();
    s.held = insertion.held();
    return s;
}

} // namespace

class StreamingTest : public QObject {
    Q_OBJECT
private slots:
    void sameAsWholeInsertion_data() {
        QTest::addColumn<QByteArray>("movie");
        QTest::addColumn<bool>("inserted"); // false: passed on unchanged
        struct Kind {
            const char* name;
            MovieWriter writer;
        };
        std::vector<Kind> kinds;
        {
            MovieWriter w(Stage{6});
            w.backgroundColor({1, 2, 3}).showFrame();
            kinds.push_back({"SWF 6, background", w});
        }
        {
            MovieWriter w(Stage{8});
            w.fileAttributes(false).tag(tag::Metadata, noise(3000)).backgroundColor({});
            w.tag(900, noise(400 * 1024)).showFrame().showFrame();
            kinds.push_back({"SWF 8, FileAttributes, long Metadata, background, 400 KiB", w});
        }
        {
            MovieWriter w(Stage{8});
            w.fileAttributes(false);
            drawing::defineRectangle(w, 1, 1, {});
            w.backgroundColor({}).showFrame();
            kinds.push_back({"SWF 8, background second after FileAttributes", w});
        }
        {
            MovieWriter w(Stage{5});
            kinds.push_back({"SWF 5, nothing but End", w});
        }
        {
            MovieWriter w(Stage{10});
            w.fileAttributes(true).doAbc(noise(200 * 1024)).showFrame();
            kinds.push_back({"SWF 10, ActionScript 3", w});
        }
        const std::pair<const char*, Compression> packings[] = {{"plain", Compression::None},
                                                                {"zlib", Compression::Zlib}};
        for (const Kind& kind : kinds) {
            for (const auto& [packing, compression] : packings) {
                const bool as3 = QByteArray(kind.name).contains("ActionScript 3");
                QTest::addRow("%s, %s", kind.name, packing)
                    << finished(kind.writer, compression) << !as3;
            }
        }
    }

    void sameAsWholeInsertion() {
        QFETCH(QByteArray, movie);
        QFETCH(bool, inserted);
        const QByteArray expected = inserted ? insertDoAction(movie, setX()).value() : movie;
        for (const qsizetype piece :
             {qsizetype(1), qsizetype(7), qsizetype(1000), qsizetype(64 * 1024), movie.size()}) {
            const Streamed s = stream(movie, piece);
            QVERIFY2(!s.failed, qPrintable(QString::number(piece)));
            QVERIFY(!s.holdsWhole);
            QCOMPARE(s.out, expected);
            if (movie.size() > 100'000 && piece < movie.size()) {
                // Given out while the movie still arrives, not all at its end.
                QVERIFY2(s.outBeforeLastPiece > 0, qPrintable(QString::number(piece)));
            }
        }
    }

    void lzmaIsHeldWhole() {
        MovieWriter w(Stage{13});
        w.backgroundColor({}).showFrame();
        const QByteArray movie = finished(w, Compression::Lzma);
        const Streamed s = stream(movie, 5);
        QVERIFY(!s.failed);
        QVERIFY(s.out.isEmpty());
        QVERIFY(s.holdsWhole);
        QCOMPARE(s.held, movie);
    }

    void whatIsNotAMovieFailsAtOnce_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("a web page") << QByteArray("<html><body>Not Found</body></html>");
        QTest::newRow("declared shorter than a header") << QByteArray("FWS\x06\x04\x00\x00\x00", 8);
        QTest::newRow("declared over the limit")
            << QByteArray("FWS\x06\x00\x00\x00\x7f", 8) + QByteArray(40, '\0');
        QTest::newRow("zlib that is not")
            << QByteArray("CWS\x06\x40\x00\x00\x00", 8) + QByteArray(40, '\x55');
    }

    void whatIsNotAMovieFailsAtOnce() {
        QFETCH(QByteArray, bytes);
        const Streamed s = stream(bytes, 3);
        QVERIFY(s.finishFailed);
        QVERIFY(s.out.isEmpty());
    }

    // A cut-off movie gives out what it had: the start of the whole movie's result. Bytes past
    // the declared length are not given out, as the reader ignores them.
    void cutShortAndOverlongMovies() {
        MovieWriter w(Stage{8});
        w.fileAttributes(false).backgroundColor({}).tag(900, noise(100 * 1024)).showFrame();
        for (const Compression c : {Compression::None, Compression::Zlib}) {
            const QByteArray movie = finished(w, c);
            const QByteArray whole = insertDoAction(movie, setX()).value();
            const Streamed cut = stream(movie.first(movie.size() / 2), 999);
            QVERIFY(!cut.failed);
            QVERIFY(cut.out.size() > 1000);
            QVERIFY(whole.startsWith(cut.out));

            const Streamed overlong = stream(movie + QByteArray(5000, 'j'), 999);
            QCOMPARE(overlong.out, whole);
        }
        // A start that tells nothing before the movie ends is held for the caller.
        const QByteArray tinyMovie("FWS\x06\x40\x00\x00\x00\x78", 9);
        const Streamed tiny = stream(tinyMovie, 1);
        QVERIFY(!tiny.failed);
        QVERIFY(tiny.holdsWhole);
        QCOMPARE(tiny.held, tinyMovie);
    }

    // A packed body unpacked as it arrives gives the plain body whatever its pieces, in
    // pieces of bounded size (memory stays fixed), and stops at the bound it was given.
    void packedBodiesUnpackPieceByPiece_data() {
        QTest::addColumn<Compression>("compression");
        QTest::addColumn<qsizetype>("piece");
        QTest::addColumn<qint64>("bound"); // 0: past the plain body's end
        for (const Compression c : {Compression::Zlib, Compression::Lzma}) {
            const char* name = c == Compression::Zlib ? "zlib" : "lzma";
            QTest::addRow("%s, byte by byte", name) << c << qsizetype(1) << qint64(0);
            QTest::addRow("%s, in 997-byte pieces", name) << c << qsizetype(997) << qint64(0);
            QTest::addRow("%s, whole", name) << c << qsizetype(1 << 30) << qint64(0);
            QTest::addRow("%s, bound below its length", name)
                << c << qsizetype(4096) << qint64(300 * 1024);
        }
    }
    void packedBodiesUnpackPieceByPiece() {
        QFETCH(Compression, compression);
        QFETCH(qsizetype, piece);
        QFETCH(qint64, bound);
        MovieWriter w(Stage{13});
        // Zeros pack to almost nothing: the last input pieces unpack to much more than the
        // unpacker's own buffer.
        w.fileAttributes(false).tag(901, noise(50'000)).tag(900, QByteArray(2 * 1024 * 1024, '\0'));
        w.showFrame();
        const QByteArray plain = finished(w, Compression::None).sliced(kSignatureSize);
        const QByteArray movie = finished(w, compression);
        const qsizetype bodyAt =
            compression == Compression::Zlib ? kSignatureSize : kLzmaHeaderSize;
        const qint64 wanted = bound ? bound : qint64(plain.size());
        const qint64 limit = bound ? bound : qint64(plain.size()) + 1000;

        Unpacker unpacker(compression, movie.sliced(kLzmaPropertiesOffset, 5), limit);
        QByteArray out;
        qsizetype largestPiece = 0;
        for (qsizetype at = bodyAt; at < movie.size(); at += piece) {
            const Result<qint64> given = unpacker.feed(
                movie.sliced(at, std::min(piece, movie.size() - at)), [&](QByteArrayView bytes) {
                    out.append(bytes);
                    largestPiece = std::max(largestPiece, bytes.size());
                });
            QVERIFY2(given.ok(), given.ok() ? "" : qPrintable(given.error().message));
        }
        QCOMPARE(out, plain.first(wanted));
        QCOMPARE(unpacker.produced(), wanted);
        QVERIFY(unpacker.ended());
        QVERIFY(largestPiece <= 64 * 1024);
        QCOMPARE(unpacker.streamEnded(), bound == 0); // else the bound stopped it
    }

    void corruptBodiesFailAndStayFailed() {
        MovieWriter w(Stage{13});
        w.fileAttributes(false).tag(901, noise(20'000)).showFrame();
        for (const Compression c : {Compression::Zlib, Compression::Lzma}) {
            QByteArray movie = finished(w, c);
            // Whole before it is spoilt: bytes that do not pack come out longer, not cut off.
            QVERIFY(readMovie(movie).ok());
            const qsizetype bodyAt = c == Compression::Zlib ? kSignatureSize : kLzmaHeaderSize;
            for (qsizetype at = bodyAt + 10; at < movie.size(); at += 7) {
                movie[at] = char(~movie[at]);
            }
            Unpacker unpacker(c, movie.sliced(kLzmaPropertiesOffset, 5), 1 << 20);
            const Result<QByteArray> out = unpacker.feed(movie.sliced(bodyAt));
            QVERIFY(!out.ok());
            QCOMPARE(out.error().kind, ErrorKind::Decompress);
            QVERIFY(!unpacker.feed(QByteArray("more")).ok());
        }
    }
};

QTEST_GUILESS_MAIN(StreamingTest)
#include "tst_streaming.moc"
