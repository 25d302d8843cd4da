// The reader on broken, hostile and lying input: an error of the right kind, never a crash, and
// never more memory than the declared (and allowed) movie size.
#include "movie_drawing.h"
#include "swf/swf.h"

#include <QRandomGenerator>
#include <QTest>

using namespace swf;

Q_DECLARE_METATYPE(swf::Compression)
Q_DECLARE_METATYPE(swf::ErrorKind)

namespace {

QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) {
        b[i] = char((v >> (8 * i)) & 0xff);
    }
    return b;
}

void setLength(QByteArray& movie, quint32 length) {
    movie.replace(4, 4, le32(length));
}

QByteArray sampleMovie(Compression c) {
    avm1::Assembler code;
    code.push({QStringLiteral("greeting"), QStringLiteral("hello")}).setVariable();
    drawing::LabelledMovie wanted;
    wanted.label = QStringLiteral("Sample");
    wanted.actions = &code;
    wanted.compression = c;
    return drawing::labelledMovie(wanted).value();
}

// A plain header (v8, 1x1 stage, 24 fps, 1 frame) followed by `tags`, length set to match.
QByteArray plainWithTags(const QByteArray& tags) {
    MovieWriter w(Stage{8, 1, 1, 24});
    QByteArray movie = w.finish().value();
    movie.chop(2); // the End tag
    movie += tags;
    setLength(movie, quint32(movie.size()));
    return movie;
}

// A plain movie made of `size` bytes in total: the header, then zeros (an End tag at once).
QByteArray zerosMovie(qsizetype size) {
    QByteArray movie = plainWithTags({});
    movie += QByteArray(size - movie.size(), '\0');
    setLength(movie, quint32(size));
    return movie;
}

// Every ok result must describe data that is really there.
void checkConsistent(const Movie& m) {
    QCOMPARE(m.data.size(), qsizetype(m.header.fileLength));
    QVERIFY(m.tagsOffset <= m.data.size());
    for (const Tag& t : m.tags) {
        QVERIFY(t.offset >= m.tagsOffset);
        QVERIFY(t.endOffset() <= m.data.size());
    }
}

} // namespace

class MalformedTest : public QObject {
    Q_OBJECT
private slots:
    void rejected_data();
    void rejected();
    void declaredLengthOverLimitIsRefusedUnread_data();
    void declaredLengthOverLimitIsRefusedUnread();
    void bombStopsAtDeclaredLength_data();
    void bombStopsAtDeclaredLength();
    void cleanStreamEndBeforeDeclaredLength_data();
    void cleanStreamEndBeforeDeclaredLength();
    void everyPrefix_data();
    void everyPrefix();
    void randomCorruption_data();
    void randomCorruption();
};

void MalformedTest::rejected_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<ErrorKind>("kind");

    QTest::newRow("empty") << QByteArray() << ErrorKind::Truncated;
    QTest::newRow("three bytes") << QByteArray("FWS") << ErrorKind::Truncated;
    QTest::newRow("html") << QByteArray("<html><body>Not found</body></html>")
                          << ErrorKind::BadSignature;
    QTest::newRow("lower case signature")
        << QByteArray("fws\x08\x20\x00\x00\x00", 8) << ErrorKind::BadSignature;
    QTest::newRow("length below the header size")
        << QByteArray("FWS\x08\x07\x00\x00\x00", 8) << ErrorKind::BadLength;
    QTest::newRow("4 GiB declared")
        << (QByteArray("FWS\x08", 4) + le32(0xffffffffu)) << ErrorKind::TooLarge;
    QByteArray longer = plainWithTags(QByteArray(2, '\0'));
    setLength(longer, quint32(longer.size() + 1));
    QTest::newRow("plain, declared one byte more") << longer << ErrorKind::Truncated;
    // A 5-bit count of 31 bits per rect field: 17 bytes of rect that are not there.
    QTest::newRow("rect past the end")
        << QByteArray("FWS\x08\x0a\x00\x00\x00\xf8\xff", 10) << ErrorKind::Truncated;
    QTest::newRow("half a tag header")
        << plainWithTags(QByteArray(1, '\x40')) << ErrorKind::Truncated;
    QTest::newRow("short tag longer than the rest")
        << plainWithTags(QByteArray("\x0a\x03\x01", 3)) << ErrorKind::Truncated;
    QTest::newRow("long tag of 4 GiB")
        << plainWithTags(QByteArray("\x7f\x03", 2) + le32(0xffffffffu) + "abc")
        << ErrorKind::Truncated;
    QTest::newRow("long tag header cut short")
        << plainWithTags(QByteArray("\x7f\x03\x10", 3)) << ErrorKind::Truncated;

    const QByteArray plain = sampleMovie(Compression::None);
    QByteArray cwsGarbage = plain.first(8) + QByteArray(40, '\x5a');
    cwsGarbage[0] = 'C';
    QTest::newRow("zlib body is garbage") << cwsGarbage << ErrorKind::Decompress;
    const QByteArray cws = sampleMovie(Compression::Zlib);
    QTest::newRow("zlib body cut in half") << cws.first(cws.size() / 2) << ErrorKind::Truncated;
    QByteArray zwsNoProps = QByteArray("ZWS\x0d", 4) + le32(100) + le32(0) + "\x5d";
    QTest::newRow("LZMA properties missing") << zwsNoProps << ErrorKind::Truncated;
    QByteArray zwsBadProps = QByteArray("ZWS\x0d", 4) + le32(100) + le32(5) +
                             QByteArray("\xff\x00\x00\x01\x00", 5) + QByteArray(5, '\0');
    QTest::newRow("LZMA properties invalid") << zwsBadProps << ErrorKind::Decompress;
    QByteArray zwsHugeDictionary = QByteArray("ZWS\x0d", 4) + le32(100) + le32(5) +
                                   QByteArray("\x5d\xff\xff\xff\xff", 5) + QByteArray(5, '\0');
    QTest::newRow("LZMA dictionary of 4 GiB") << zwsHugeDictionary << ErrorKind::TooLarge;
    const QByteArray zws = sampleMovie(Compression::Lzma);
    QTest::newRow("LZMA body cut in half") << zws.first(zws.size() / 2) << ErrorKind::Truncated;
}

void MalformedTest::rejected() {
    QFETCH(QByteArray, input);
    QFETCH(ErrorKind, kind);
    Result<Movie> m = readMovie(input);
    QVERIFY(!m.ok());
    QCOMPARE(m.error().kind, kind);
    QVERIFY(!m.error().message.isEmpty());
    QVERIFY(!insertDoAction(input, QByteArray(1, '\0')).ok());
}

void MalformedTest::declaredLengthOverLimitIsRefusedUnread_data() {
    QTest::addColumn<Compression>("compression");
    QTest::newRow("plain") << Compression::None;
    QTest::newRow("zlib") << Compression::Zlib;
    QTest::newRow("lzma") << Compression::Lzma;
}

void MalformedTest::declaredLengthOverLimitIsRefusedUnread() {
    QFETCH(Compression, compression);
    // 16 MiB of zeros packs into a few KiB; the 1 MiB limit refuses it from the header alone.
    const QByteArray bomb = compress(zerosMovie(16 * 1024 * 1024), compression);
    Limits limits;
    limits.maxMovieBytes = 1024 * 1024;
    for (auto kind : {readHeader(bomb, limits).ok(), readMovie(bomb, limits).ok(),
                      decompress(bomb, limits).ok()}) {
        QVERIFY(!kind);
    }
    Result<Movie> m = readMovie(bomb, limits);
    QCOMPARE(m.error().kind, ErrorKind::TooLarge);
}

void MalformedTest::bombStopsAtDeclaredLength_data() {
    declaredLengthOverLimitIsRefusedUnread_data();
}

void MalformedTest::bombStopsAtDeclaredLength() {
    QFETCH(Compression, compression);
    // The header says 4 KiB, the body inflates to 16 MiB: decompression stops at 4 KiB.
    QByteArray bomb = compress(zerosMovie(16 * 1024 * 1024), compression);
    setLength(bomb, 4096);
    Result<Movie> m = readMovie(bomb);
    QVERIFY2(m.ok(), m.ok() ? "" : qPrintable(m.error().message));
    QCOMPARE(m->data.size(), qsizetype(4096));
    checkConsistent(*m);
}

void MalformedTest::cleanStreamEndBeforeDeclaredLength_data() {
    declaredLengthOverLimitIsRefusedUnread_data();
}

void MalformedTest::cleanStreamEndBeforeDeclaredLength() {
    QFETCH(Compression, compression);
    // A header that claims 100 bytes more than its stream holds, as some tools write them.
    QByteArray plain = sampleMovie(Compression::None);
    const qsizetype real = plain.size();
    setLength(plain, quint32(real + 100));
    const QByteArray packed = compress(plain, compression);

    Result<Movie> m = readMovie(packed);
    if (compression == Compression::None) {
        QVERIFY(!m.ok()); // plain bytes that are missing are a cut-off file
        QCOMPARE(m.error().kind, ErrorKind::Truncated);
        return;
    }
    QVERIFY2(m.ok(), m.ok() ? "" : qPrintable(m.error().message));
    QCOMPARE(m->data.size(), real);
    QCOMPARE(m->header.fileLength, quint32(real));
    QCOMPARE(m->data.sliced(4, 4), le32(quint32(real)));
    QCOMPARE(m->data.sliced(8), plain.sliced(8));
    checkConsistent(*m);
}

void MalformedTest::everyPrefix_data() {
    declaredLengthOverLimitIsRefusedUnread_data();
}

void MalformedTest::everyPrefix() {
    QFETCH(Compression, compression);
    const QByteArray whole = sampleMovie(compression);
    QVERIFY(readMovie(whole).ok());
    const QByteArray plain = decompress(whole).value();
    for (qsizetype n = 0; n < whole.size(); ++n) {
        const QByteArrayView prefix = QByteArrayView(whole).first(n);
        Result<Movie> m = readMovie(prefix);
        if (m.ok()) {
            // Only the end of a compressed stream (its checksum) may be missing.
            QVERIFY2(compression != Compression::None, qPrintable(QString::number(n)));
            QCOMPARE(m->data, plain);
        }
        (void)readHeader(prefix);
        (void)declaresActionScript3(prefix);
    }
}

void MalformedTest::randomCorruption_data() {
    declaredLengthOverLimitIsRefusedUnread_data();
}

void MalformedTest::randomCorruption() {
    QFETCH(Compression, compression);
    const QByteArray whole = sampleMovie(compression);
    QRandomGenerator random(20261218); // fixed seed: the same inputs on every run
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = whole;
        const int flips = 1 + int(random.bounded(4));
        for (int i = 0; i < flips; ++i) {
            bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
        }
        (void)declaresActionScript3(bytes);
        // Fed while it arrives, in pieces of changing size: never more out than the declared
        // movie and the tag, or than came in (a movie passed on as it is).
        StreamingInsertion streaming([](const MovieStart&) { return QByteArray(1, '\0'); });
        qsizetype out = 0;
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype piece = std::min<qsizetype>(1 + random.bounded(300), bytes.size() - at);
            Result<QByteArray> given = streaming.feed(bytes.sliced(at, piece));
            out += given.ok() ? given->size() : 0;
            at += piece;
        }
        Result<QByteArray> last = streaming.finish();
        out += last.ok() ? last->size() : 0;
        const qsizetype declared =
            readHeader(bytes).ok() ? qsizetype(readHeader(bytes)->fileLength) : 0;
        QVERIFY(out <= std::max(declared + 3, bytes.size()));
        Result<Movie> m = readMovie(bytes);
        if (m.ok()) {
            ++accepted;
            checkConsistent(*m);
            Result<QByteArray> inserted = insertDoAction(std::move(m).value(), "\0");
            QVERIFY(inserted.ok());
        }
    }
    qInfo("%d of 3000 corrupted movies still parse", accepted);
}

QTEST_APPLESS_MAIN(MalformedTest)
#include "tst_malformed.moc"
