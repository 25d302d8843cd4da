// Movies made by the writer read back field for field; tag walk; DoAction insertion.
#include "movie_drawing.h"
#include "swf/swf.h"

#include <QTest>

using namespace swf;

// Builds movies with MovieWriter, reads them back and compares header, tags and bodies with what
// went in, across plain, zlib and LZMA packing. The uncompressed output of the same writer is the
// reference, since the reader's data has to equal it whatever the packing. The insertion tests
// then add a DoAction tag, check where it lands, and take it out again to show that the rest is
// unchanged. Small helpers finish, parse and list tag codes, and stop the whole run if a movie
// that should be good fails.
Q_DECLARE_METATYPE(swf::Compression)

namespace {

// qFatal ends the run here because QVERIFY and QCOMPARE return without a value and so can't be
// used in a function that returns one. The writer is taken as const, so a test can finish the same
// one twice, once plain and once packed.
QByteArray finished(const MovieWriter& w, Compression c = Compression::None) {
    Result<QByteArray> bytes = w.finish(c);
    if (!bytes.ok()) {
        qFatal("writer failed: %s", qPrintable(bytes.error().message));
    }
    return bytes.value();
}

// For movies that must parse; tests that expect a refusal call the reader directly and look at its
// Result.
Movie read(const QByteArray& bytes) {
    Result<Movie> m = readMovie(bytes);
    if (!m.ok()) {
        qFatal("reader failed: %s", qPrintable(m.error().message));
    }
    return m.value();
}

// Keeps file order and includes the closing End tag, so comparing the whole vector catches a
// missing, extra or misplaced tag at once.
std::vector<quint16> codes(const Movie& m) {
    std::vector<quint16> out;
    for (const Tag& t : m.tags) {
        out.push_back(t.code);
    }
    return out;
}

// Reads the little endian length in bytes 4 to 7, so E8 03 00 00 gives 1000. These bytes stay
// uncompressed in every packing. The quint8 casts matter where char is signed: E8 would otherwise
// widen to a negative number and set all the higher bits. The movie must have at least 8 bytes.
quint32 lengthField(const QByteArray& movie) {
    return quint32(quint8(movie[4])) | quint32(quint8(movie[5])) << 8 |
           quint32(quint8(movie[6])) << 16 | quint32(quint8(movie[7])) << 24;
}

void addCompressions() {
    QTest::addColumn<Compression>("compression");
    QTest::newRow("plain") << Compression::None;
    QTest::newRow("zlib") << Compression::Zlib;
    QTest::newRow("lzma") << Compression::Lzma;
}

// AVM1 code that sets one variable: something to find again after insertion.
QByteArray setX() {
    avm1::Assembler a;
    a.push({QStringLiteral("x"), qint32(1)}).setVariable();
    return a.doActionBody().value();
}

} // namespace

// Qt Test calls each _data slot first and then runs the slot of the same name once per row. The
// names given to QFETCH must match the column names, and the types must match too.
class MovieTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void tagHeaders_data();
    void tagHeaders();
    void actionScript3_data();
    void actionScript3();
    void insertion_data();
    void insertion();
    void insertionRefusesBadInput();
    void labelledMovie_data();
    void labelledMovie();
};

void MovieTest::roundTrip_data() {
    QTest::addColumn<Compression>("compression");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("frameRate");
    QTest::newRow("plain v6") << Compression::None << 6 << 550 << 400 << 24.0;
    QTest::newRow("zlib v8") << Compression::Zlib << 8 << 760 << 480 << 12.5;
    // The header stores the rate as 8.8 fixed point, so the rates in these rows are multiples of
    // 1/256 and come back exactly: 0.25 is 64/256.
    QTest::newRow("lzma v10") << Compression::Lzma << 10 << 1 << 1 << 0.25;
    QTest::newRow("empty stage") << Compression::None << 5 << 0 << 0 << 1.0;
    // 20000 pixels are 400000 twips, which need 19 bits (2^18 = 262144 is too small, 2^19 = 524288
    // is enough) plus one for the sign, hence 20.
    QTest::newRow("huge stage, 20 bit rect") << Compression::Zlib << 9 << 20000 << 3000 << 120.0;
}

void MovieTest::roundTrip() {
    QFETCH(Compression, compression);
    QFETCH(int, version);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, frameRate);

    MovieWriter w(Stage{quint8(version), width, height, frameRate});
    w.backgroundColor({0x12, 0x34, 0x56}).doActionBytes(setX()).showFrame().showFrame();
    // Finished without compression, this is the reference for the length field, the unpacked data
    // and the end of the last tag.
    const QByteArray plain = finished(w);
    const QByteArray bytes = finished(w, compression);

    const char* signature[] = {"FWS", "CWS", "ZWS"};
    // Indexes the array by the enum's value, so the strings must stay in the order of Compression.
    QCOMPARE(bytes.first(3), QByteArray(signature[int(compression)]));
    // The length field states the uncompressed size even in a packed movie, so it is compared with
    // plain and not with bytes.
    QCOMPARE(lengthField(bytes), quint32(plain.size()));

    const Movie m = read(bytes);
    QCOMPARE(m.header.compression, compression);
    QCOMPARE(int(m.header.version), version);
    QCOMPARE(m.header.fileLength, quint32(plain.size()));
    // A pixel is 20 twips: a width of 550 gives an Xmax of 11000.
    QCOMPARE(m.header.frameSize, (Rect{0, width * 20, 0, height * 20}));
    QCOMPARE(m.header.frameRate, frameRate);
    QCOMPARE(int(m.header.frameCount), 2);
    // The comparison covers the first 8 bytes too, so the data starts with FWS even where the
    // header still reports zlib or LZMA as the movie's compression.
    QCOMPARE(m.data, plain); // decompression gives back the writer's plain bytes
    QCOMPARE(codes(m), (std::vector<quint16>{tag::SetBackgroundColor, tag::DoAction, tag::ShowFrame,
                                             tag::ShowFrame, tag::End}));
    // A view made from a literal ends at its first NUL, so the colour needs three non-zero bytes
    // to be compared in full.
    QCOMPARE(tagBody(m, m.tags[0]), QByteArrayView("\x12\x34\x56"));
    QCOMPARE(tagBody(m, m.tags[1]), QByteArrayView(setX()));
    QCOMPARE(m.tags.back().endOffset(), plain.size());

    // Reading only the header has to give the same values as the full parse above.
    Result<Header> h = readHeader(bytes);
    QVERIFY(h.ok());
    QCOMPARE(h->frameSize, m.header.frameSize);
    QCOMPARE(h->frameCount, m.header.frameCount);
    QCOMPARE(h->fileLength, m.header.fileLength);

    Result<QByteArray> fws = decompress(bytes);
    QVERIFY(fws.ok());
    QCOMPARE(fws.value(), plain);
}

void MovieTest::tagHeaders_data() {
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<int>("headerSize");
    QTest::newRow("empty") << 0 << 2;
    QTest::newRow("62, longest short form") << 62 << 2;
    // A length of 63 fills all six length bits and is the mark for the long form, so a 63-byte
    // body already needs the extra four bytes: 2 + 4 = 6.
    QTest::newRow("63, escapes to the long form") << 63 << 6;
    QTest::newRow("70000, over 16 bits") << 70000 << 6;
}

void MovieTest::tagHeaders() {
    QFETCH(int, bodySize);
    QFETCH(int, headerSize);
    QByteArray body(bodySize, '\0');
    for (int i = 0; i < bodySize; ++i) {
        // Multiplying by 7 runs through all 256 byte values before repeating, so a body read from
        // a slightly wrong offset doesn't match.
        body[i] = char(i * 7);
    }
    const quint16 code = 777; // any code: the walk does not interpret bodies

    const QByteArray encoded = writeTag(code, body);
    QCOMPARE(encoded.size(), headerSize + bodySize);

    MovieWriter w;
    w.tag(code, body).showFrame();
    // Packed with zlib on purpose: the offsets checked below count in the unpacked data, not in
    // the file.
    const Movie m = read(finished(w, Compression::Zlib));
    QCOMPARE(codes(m), (std::vector<quint16>{code, tag::ShowFrame, tag::End}));
    QCOMPARE(m.tags[0].offset, m.tagsOffset);
    QCOMPARE(m.tags[0].headerSize, qsizetype(headerSize));
    QCOMPARE(m.tags[0].length, qsizetype(bodySize));
    QCOMPARE(tagBody(m, m.tags[0]), QByteArrayView(body));
}

void MovieTest::actionScript3_data() {
    QTest::addColumn<QByteArray>("movie");
    QTest::addColumn<bool>("avm2");
    QTest::addColumn<bool>("declaredInFirstTag");
    MovieWriter none;
    none.showFrame();
    QTest::newRow("no FileAttributes") << finished(none) << false << false;
    MovieWriter as2;
    as2.fileAttributes(false).showFrame();
    QTest::newRow("FileAttributes without the flag") << finished(as2) << false << false;
    MovieWriter as3;
    as3.fileAttributes(true).showFrame();
    QTest::newRow("FileAttributes flag 0x08, zlib")
        << finished(as3, Compression::Zlib) << true << true;
    QTest::newRow("FileAttributes flag 0x08, lzma")
        << finished(as3, Compression::Lzma) << true << true;
    MovieWriter late;
    late.backgroundColor({}).fileAttributes(true).showFrame();
    // The engine reads the flag from a first FileAttributes only and ignores DoABC without it.
    QTest::newRow("flag in a later FileAttributes") << finished(late) << false << false;
    MovieWriter abc;
    abc.doAbc("abc").showFrame();
    QTest::newRow("DoABC tag without the flag") << finished(abc) << false << false;
    MovieWriter abc72;
    abc72.tag(tag::DoAbcWithoutFlags, "abc").showFrame();
    QTest::newRow("tag 72 DoABC") << finished(abc72, Compression::Lzma) << false << false;
    MovieWriter old(Stage{6});
    old.fileAttributes(true).showFrame();
    // The flag counts on its own; the version in the header does not overrule it.
    QTest::newRow("flag 0x08 in a SWF 6 movie") << finished(old) << true << true;
}

// Asks the same question in two ways, of the parsed movie and of the raw bytes. Both expected
// columns agree in each row, so a change to one function's rule has to be made in the other as
// well.
void MovieTest::actionScript3() {
    QFETCH(QByteArray, movie);
    QFETCH(bool, avm2);
    QFETCH(bool, declaredInFirstTag);
    QCOMPARE(isAvm2(read(movie)), avm2);
    Result<bool> declared = declaresActionScript3(movie);
    QVERIFY(declared.ok());
    QCOMPARE(declared.value(), declaredInFirstTag);
}

void MovieTest::insertion_data() {
    addCompressions();
}

// Each case lists the tag codes expected after insertion, with DoAction at its place. Together
// they fix the rule: directly after a leading FileAttributes and a nearby background, ahead of
// other tags, and before the first ShowFrame.
void MovieTest::insertion() {
    QFETCH(Compression, compression);
    const QByteArray actions = setX();
    const QByteArray doAction = writeTag(tag::DoAction, actions);

    struct Case {
        const char* name;
        // Held by value, as the loop below finishes each writer twice after the block that built
        // it has ended.
        MovieWriter writer;
        std::vector<quint16> expected;
    };
    std::vector<Case> cases;
    {
        MovieWriter w(Stage{8});
        w.fileAttributes(false).backgroundColor({}).showFrame();
        cases.push_back({"after FileAttributes and the background",
                         w,
                         {tag::FileAttributes, tag::SetBackgroundColor, tag::DoAction,
                          tag::ShowFrame, tag::End}});
    }
    {
        MovieWriter w(Stage{8});
        w.fileAttributes(false).tag(tag::Metadata, "<rdf/>").backgroundColor({});
        drawing::defineRectangle(w, 1, 1, {}); // the first tag that does something
        w.showFrame();
        cases.push_back({"after FileAttributes, Metadata and the background",
                         w,
                         {tag::FileAttributes, tag::Metadata, tag::SetBackgroundColor,
                          tag::DoAction, tag::DefineShape, tag::ShowFrame, tag::End}});
    }
    {
        MovieWriter w(Stage{6});
        w.backgroundColor({}).showFrame();
        cases.push_back({"after the background without FileAttributes",
                         w,
                         {tag::SetBackgroundColor, tag::DoAction, tag::ShowFrame, tag::End}});
    }
    {
        MovieWriter w(Stage{6});
        drawing::defineRectangle(w, 1, 1, {});
        // This FileAttributes comes after a shape and a frame, so it doesn't count as leading and
        // DoAction goes to the very front.
        w.showFrame().fileAttributes(false).showFrame();
        cases.push_back({"first before a tag that does something",
                         w,
                         {tag::DoAction, tag::DefineShape, tag::ShowFrame, tag::FileAttributes,
                          tag::ShowFrame, tag::End}});
    }
    {
        // The engine looks for the background in the two tags after FileAttributes.
        MovieWriter w(Stage{8});
        w.fileAttributes(false);
        drawing::defineRectangle(w, 1, 1, {});
        w.backgroundColor({}).showFrame();
        cases.push_back({"after a background second after FileAttributes",
                         w,
                         {tag::FileAttributes, tag::DefineShape, tag::SetBackgroundColor,
                          tag::DoAction, tag::ShowFrame, tag::End}});
    }
    {
        MovieWriter w(Stage{8});
        // The background is the second tag after FileAttributes, but a ShowFrame stands between.
        // Going after it would put the actions into frame two.
        w.fileAttributes(false).showFrame().backgroundColor({}).showFrame();
        cases.push_back({"never past the first frame",
                         w,
                         {tag::FileAttributes, tag::DoAction, tag::ShowFrame,
                          tag::SetBackgroundColor, tag::ShowFrame, tag::End}});
    }
    {
        MovieWriter w(Stage{7});
        w.backgroundColor({}).fileAttributes(false).showFrame();
        cases.push_back({"before FileAttributes that is not first",
                         w,
                         {tag::SetBackgroundColor, tag::DoAction, tag::FileAttributes,
                          tag::ShowFrame, tag::End}});
    }

    for (const Case& c : cases) {
        const QByteArray plain = finished(c.writer);
        // The input is packed in the row's compression, but the result is a plain FWS movie in
        // each case.
        Result<QByteArray> out = insertDoAction(finished(c.writer, compression), actions);
        QVERIFY2(out.ok(), c.name);
        QVERIFY2(out->startsWith("FWS"), c.name);
        QCOMPARE(out->size(), plain.size() + doAction.size());
        QCOMPARE(lengthField(*out), quint32(out->size()));

        const Movie m = read(*out);
        QCOMPARE(codes(m), c.expected);
        // The result is used without a check against end(), which holds because the comparison of
        // codes above has already found a DoAction.
        const auto inserted = std::find_if(m.tags.begin(), m.tags.end(),
                                           [](const Tag& t) { return t.code == tag::DoAction; });
        QCOMPARE(tagBody(m, *inserted), QByteArrayView(actions));
        // Everything around the new tag is the old movie byte for byte (length aside).
        QByteArray rest = *out;
        rest.remove(inserted->offset, doAction.size());
        // Skips signature, version and length, since the length field has grown by the size of the
        // new tag.
        QCOMPARE(rest.sliced(8), plain.sliced(8));
    }
}

void MovieTest::insertionRefusesBadInput() {
    MovieWriter w;
    w.showFrame();
    const QByteArray good = finished(w, Compression::Zlib);
    QVERIFY(!insertDoAction(good.first(good.size() / 2), setX()).ok());
    QVERIFY(!insertDoAction(QByteArray("not a movie at all"), setX()).ok());
    Limits small;
    // The limit applies to the unpacked size, and even a header with one frame and an End tag
    // takes more than 10 bytes.
    small.maxMovieBytes = 10;
    Result<QByteArray> tooBig = insertDoAction(good, setX(), small);
    QVERIFY(!tooBig.ok());
    QCOMPARE(tooBig.error().kind, ErrorKind::TooLarge);
}

void MovieTest::labelledMovie_data() {
    QTest::addColumn<bool>("avm2");
    QTest::addColumn<int>("version");
    QTest::addColumn<Compression>("compression");
    QTest::newRow("AVM1 v6 plain") << false << 6 << Compression::None;
    QTest::newRow("AVM1 v8 zlib") << false << 8 << Compression::Zlib;
    QTest::newRow("AVM2 v10 lzma") << true << 10 << Compression::Lzma;
}

void MovieTest::labelledMovie() {
    QFETCH(bool, avm2);
    QFETCH(int, version);
    QFETCH(Compression, compression);
    avm1::Assembler code;
    code.push({QStringLiteral("ready"), true}).setVariable();
    drawing::LabelledMovie wanted;
    wanted.stage.version = quint8(version);
    wanted.label = QStringLiteral("Town");
    wanted.avm2 = avm2;
    // Set for the AVM2 row too, although the tags expected below then hold a DoAbc and no
    // DoAction.
    wanted.actions = &code;
    wanted.compression = compression;
    Result<QByteArray> bytes = drawing::labelledMovie(wanted);
    QVERIFY(bytes.ok());

    const Movie m = read(*bytes);
    QCOMPARE(m.header.compression, compression);
    QCOMPARE(isAvm2(m), avm2);
    std::vector<quint16> expected;
    // FileAttributes is expected from version 8 on, so the version 6 row starts with the
    // background instead.
    if (avm2 || version >= 8) {
        expected.push_back(tag::FileAttributes);
    }
    expected.insert(expected.end(), {tag::SetBackgroundColor, tag::DefineShape, tag::PlaceObject2,
                                     tag::DefineFont2, tag::DefineEditText, tag::PlaceObject2});
    expected.push_back(avm2 ? quint16(tag::DoAbc) : quint16(tag::DoAction));
    expected.insert(expected.end(), {tag::ShowFrame, tag::End});
    QCOMPARE(codes(m), expected);

    // The label's text is the edit text's initial text, NUL-terminated at the body's end.
    const Tag& text = m.tags[expected.size() - 5];
    // Counting from the end gives the edit text with or without FileAttributes: End, ShowFrame,
    // script, PlaceObject2, DefineEditText. In version 6 that is 9 - 5 = index 4, in the others 10
    // - 5 = 5. The explicit 5 keeps the NUL in the view.
    QVERIFY(tagBody(m, text).endsWith(QByteArrayView("Town\0", 5)));
}

QTEST_APPLESS_MAIN(MovieTest)
#include "tst_movie.moc"
