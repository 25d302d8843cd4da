// The reader (and, where the encoding is the only one, the writer) against bytes written out by
// hand from the SWF file format's published documentation (version 19; chapters named below),
// each row as (version, expected value, bytes). The other suites read our own writer back,
// which would pass a fault that both share.
#include "swf/swf.h"

#include <QTest>

using namespace swf;

Q_DECLARE_METATYPE(swf::avm1::Value)
Q_DECLARE_METATYPE(swf::Compression)
Q_DECLARE_METATYPE(swf::ErrorKind)
Q_DECLARE_METATYPE(swf::Rect)

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Chapter 2, "The SWF header", for a 550 x 400 pixel stage at 24 frames per second, 1 frame:
// RECT (chapter 1, "Rectangle record") with Nbits 15 = 01111, Xmin 0, Xmax 11000, Ymin 0,
// Ymax 8000 twips, as 15-bit signed fields, padded to a byte:
//   01111 000000000000000 010101011111000 000000000000000 001111101000000 0000000
// FrameRate 8.8 fixed 24.0 = 0x1800, FrameCount 1; then ShowFrame and End (chapter 2, "Tag
// format": TagCodeAndLength = code << 6 | length, code 1 and code 0, length 0).
const char* const kBlankV6 = "46 57 53 06 19 00 00 00"
                             "78 00 05 5F 00 00 0F A0 00"
                             "00 18 01 00"
                             "40 00 00 00";

} // namespace

class KnownBytesTest : public QObject {
    Q_OBJECT
private slots:
    void signature_data();
    void signature();
    void signatureStart_data();
    void signatureStart();
    void header_data();
    void header();
    void writerMatchesTheDocumentedHeader();
    void tagHeader_data();
    void tagHeader();
    void actionScript3Flag_data();
    void actionScript3Flag();
    void push_data();
    void push();
    void action_data();
    void action();
};

// Chapter 2, "The SWF header": Signature UI8[3] ("F", "C" or "Z", then "W", "S"), Version UI8,
// FileLength UI32 (little endian). Outcomes as read alone, and checked against a limit of 1000.
constexpr int kRead = -1; // no error

void KnownBytesTest::signature_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("unchecked"); // kRead or the ErrorKind
    QTest::addColumn<int>("checked");
    QTest::addColumn<Compression>("compression");
    QTest::addColumn<int>("version");
    QTest::addColumn<uint>("fileLength");
    const auto kind = [](ErrorKind k) { return int(k); };
    QTest::newRow("FWS 6, 25 bytes")
        << hex("46 57 53 06 19 00 00 00") << kRead << kRead << Compression::None << 6 << 25u;
    QTest::newRow("CWS 10, 1000 bytes, body after") << hex("43 57 53 0A E8 03 00 00 78 9C") << kRead
                                                    << kRead << Compression::Zlib << 10 << 1000u;
    QTest::newRow("ZWS 13, every length byte")
        << hex("5A 57 53 0D 04 03 02 01") << kRead << kind(ErrorKind::TooLarge) << Compression::Lzma
        << 13 << 0x01020304u;
    QTest::newRow("stated shorter than the signature")
        << hex("46 57 53 06 07 00 00 00") << kRead << kind(ErrorKind::BadLength)
        << Compression::None << 6 << 7u;
    QTest::newRow("seven bytes") << hex("46 57 53 06 19 00 00") << kind(ErrorKind::Truncated)
                                 << kind(ErrorKind::Truncated) << Compression::None << 0 << 0u;
    QTest::newRow("lower case") << hex("66 77 73 06 19 00 00 00") << kind(ErrorKind::BadSignature)
                                << kind(ErrorKind::BadSignature) << Compression::None << 0 << 0u;
    QTest::newRow("FWX") << hex("46 57 58 06 19 00 00 00") << kind(ErrorKind::BadSignature)
                         << kind(ErrorKind::BadSignature) << Compression::None << 0 << 0u;
    QTest::newRow("html") << QByteArray("<html><body>") << kind(ErrorKind::BadSignature)
                          << kind(ErrorKind::BadSignature) << Compression::None << 0 << 0u;
}

void KnownBytesTest::signature() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, unchecked);
    QFETCH(int, checked);
    QFETCH(Compression, compression);
    QFETCH(int, version);
    QFETCH(uint, fileLength);
    Limits limits;
    limits.maxMovieBytes = 1000;
    const Result<Signature> outcomes[] = {readSignature(bytes), readSignature(bytes, limits)};
    const int expected[] = {unchecked, checked};
    for (int i = 0; i < 2; ++i) {
        const Result<Signature>& s = outcomes[i];
        QCOMPARE(s.ok() ? kRead : int(s.error().kind), expected[i]);
        if (s.ok()) {
            QCOMPARE(s->compression, compression);
            QCOMPARE(int(s->version), version);
            QCOMPARE(uint(s->fileLength), fileLength);
        }
    }
}

void KnownBytesTest::signatureStart_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("mayStart");
    QTest::newRow("nothing yet") << QByteArray() << true;
    QTest::newRow("F") << QByteArray("F") << true;
    QTest::newRow("CW") << QByteArray("CW") << true;
    QTest::newRow("ZWS and more") << hex("5A 57 53 0D 04 03 02 01 00") << true;
    QTest::newRow("W") << QByteArray("W") << false;
    QTest::newRow("FX") << QByteArray("FX") << false;
    QTest::newRow("CWX") << QByteArray("CWX") << false;
    QTest::newRow("lower case") << QByteArray("fws") << false;
    QTest::newRow("html") << QByteArray("<html>") << false;
}

void KnownBytesTest::signatureStart() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, mayStart);
    QCOMPARE(mayStartSignature(bytes), mayStart);
}

void KnownBytesTest::header_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<Compression>("compression");
    QTest::addColumn<Rect>("frameSize");
    QTest::addColumn<double>("frameRate");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("FWS, 550 x 400")
        << 6 << Compression::None << Rect{0, 11000, 0, 8000} << 24.0 << 1 << hex(kBlankV6);
    // 1 x 1 pixel: Nbits 6 = 00110, fields 0, 20, 0, 20 as 6-bit signed values:
    //   00110 000000 010100 000000 010100 000 -> 30 0A 00 A0; 12.5 fps = 0x0C80; 2 frames.
    QTest::newRow("FWS, 1 x 1, 12.5 fps")
        << 10 << Compression::None << Rect{0, 20, 0, 20} << 12.5 << 2
        << hex("46 57 53 0A 16 00 00 00"
               "30 0A 00 A0 80 0C 02 00"
               "40 00 40 00 00 00");
    // Chapter 2: "CWS" and the length of the uncompressed movie, then everything after the
    // first 8 bytes as a zlib stream (RFC 1950: CMF 78, FLG 01), here one stored deflate block
    // (RFC 1951: BFINAL 1, BTYPE 00; LEN 17, NLEN ~17), then the Adler-32 of the 17 bytes.
    QTest::newRow("CWS, stored zlib block")
        << 6 << Compression::Zlib << Rect{0, 11000, 0, 8000} << 24.0 << 1
        << hex("43 57 53 06 19 00 00 00"
               "78 01 01 11 00 EE FF"
               "78 00 05 5F 00 00 0F A0 00 00 18 01 00 40 00 00 00"
               "16 19 01 E5");
}

void KnownBytesTest::header() {
    QFETCH(int, version);
    QFETCH(Compression, compression);
    QFETCH(Rect, frameSize);
    QFETCH(double, frameRate);
    QFETCH(int, frameCount);
    QFETCH(QByteArray, bytes);

    Result<Header> h = readHeader(bytes);
    QVERIFY2(h.ok(), h.ok() ? "" : qPrintable(h.error().message));
    QCOMPARE(int(h->version), version);
    QCOMPARE(h->compression, compression);
    QCOMPARE(h->frameSize, frameSize);
    QCOMPARE(h->frameRate, frameRate);
    QCOMPARE(int(h->frameCount), frameCount);

    Result<Movie> m = readMovie(bytes);
    QVERIFY(m.ok());
    QCOMPARE(m->data.size(), qsizetype(m->header.fileLength));
    QCOMPARE(m->tags.back().code, quint16(tag::End));
    QCOMPARE(m->tags.back().endOffset(), m->data.size());
    QCOMPARE(int(m->tags.size()), frameCount + 1); // a ShowFrame per frame, then End
}

void KnownBytesTest::writerMatchesTheDocumentedHeader() {
    MovieWriter w(Stage{6, 550, 400, 24});
    w.showFrame();
    QCOMPARE(w.finish().value(), hex(kBlankV6));
}

void KnownBytesTest::tagHeader_data() {
    // Chapter 2, "Tag format": RECORDHEADER (short) is a UI16 TagCodeAndLength, code in the
    // upper 10 bits, length in the lower 6; length 0x3f marks RECORDHEADER (long), the real
    // length following as a UI32. Bodies from chapter 3, "SetBackgroundColor" (RGB) and
    // chapter 5, "DoAction" (ACTIONRECORDs ending with ActionEndFlag 0).
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<bool>("shortestForm"); // what the writer produces for this body
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ShowFrame") << 6 << 1 << 0 << 2 << true << hex("40 00");
    QTest::newRow("SetBackgroundColor, short") << 6 << 9 << 3 << 2 << true << hex("43 02 FF 00 00");
    QTest::newRow("SetBackgroundColor, long form of a short body")
        << 6 << 9 << 3 << 6 << false << hex("7F 02 03 00 00 00 FF 00 00");
    QTest::newRow("DoAction, 62 bytes, longest short form")
        << 6 << 12 << 62 << 2 << true << (hex("3E 03") + QByteArray(61, '\x07') + '\0');
    QTest::newRow("DoAction, 63 bytes, long form")
        << 6 << 12 << 63 << 6 << true << (hex("3F 03 3F 00 00 00") + QByteArray(62, '\x07') + '\0');
}

void KnownBytesTest::tagHeader() {
    QFETCH(int, version);
    QFETCH(int, code);
    QFETCH(int, length);
    QFETCH(int, headerSize);
    QFETCH(bool, shortestForm);
    QFETCH(QByteArray, bytes);
    // The tag inside the documented blank movie, before its ShowFrame.
    QByteArray movie = hex(kBlankV6);
    movie[3] = char(version);
    movie.insert(21, bytes);
    movie[4] = char(movie.size()); // under 256 bytes: the low byte of the UI32 is the length

    Result<Movie> m = readMovie(movie);
    QVERIFY(m.ok());
    const Tag& t = m->tags.front();
    QCOMPARE(int(t.code), code);
    QCOMPARE(int(t.length), length);
    QCOMPARE(int(t.headerSize), headerSize);
    QCOMPARE(t.offset, qsizetype(21));
    QCOMPARE(tagBody(*m, t), QByteArrayView(bytes).sliced(headerSize));
    if (shortestForm) {
        QCOMPARE(writeTag(quint16(code), QByteArrayView(bytes).sliced(headerSize)), bytes);
    }
}

void KnownBytesTest::actionScript3Flag_data() {
    // Chapter 3, "FileAttributes" (code 69, a UI32 of flags): from the high bit of the first
    // byte, Reserved, UseDirectBlit, UseGPU, HasMetadata, ActionScript3, two reserved bits,
    // UseNetwork. TagCodeAndLength 69 << 6 | 4 = 0x1144.
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("actionScript3");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ActionScript3 and UseNetwork") << 9 << true << hex("44 11 09 00 00 00");
    QTest::newRow("UseNetwork only") << 8 << false << hex("44 11 01 00 00 00");
    QTest::newRow("HasMetadata and UseGPU") << 10 << false << hex("44 11 30 00 00 00");
}

void KnownBytesTest::actionScript3Flag() {
    QFETCH(int, version);
    QFETCH(bool, actionScript3);
    QFETCH(QByteArray, bytes);
    QByteArray movie = hex(kBlankV6);
    movie[3] = char(version);
    movie.insert(21, bytes);
    movie[4] = char(movie.size());
    Result<bool> declared = declaresActionScript3(movie);
    QVERIFY(declared.ok());
    QCOMPARE(declared.value(), actionScript3);
    QCOMPARE(isAvm2(readMovie(movie).value()), actionScript3);
}

void KnownBytesTest::push_data() {
    // Chapter 5, "ActionPush" (0x96, a UI16 length, then Type UI8 and the value per entry):
    // 0 string (NUL-terminated), 1 float (IEEE single, little endian), 2 null, 3 undefined,
    // 4 register (UI8), 5 boolean (UI8), 6 double, 7 integer (SI32), 8 constant (UI8),
    // 9 constant (UI16). A double is stored as its high 32-bit word first, each word little
    // endian, as players read it.
    QTest::addColumn<int>("version");
    QTest::addColumn<avm1::Value>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("string") << 6 << avm1::Value(QStringLiteral("hi"))
                            << hex("96 04 00 00 68 69 00");
    QTest::newRow("float 1.5") << 6 << avm1::Value(1.5f) << hex("96 05 00 01 00 00 C0 3F");
    QTest::newRow("null") << 5 << avm1::Value(avm1::Null{}) << hex("96 01 00 02");
    QTest::newRow("undefined") << 5 << avm1::Value(avm1::Undefined{}) << hex("96 01 00 03");
    QTest::newRow("register 3") << 7 << avm1::Value(avm1::Register{3}) << hex("96 02 00 04 03");
    QTest::newRow("true") << 5 << avm1::Value(true) << hex("96 02 00 05 01");
    QTest::newRow("double 1.5") << 5 << avm1::Value(1.5)
                                << hex("96 09 00 06 00 00 F8 3F 00 00 00 00");
    QTest::newRow("integer -2") << 5 << avm1::Value(qint32(-2)) << hex("96 05 00 07 FE FF FF FF");
    QTest::newRow("constant 7") << 5 << avm1::Value(avm1::Constant{7}) << hex("96 02 00 08 07");
    QTest::newRow("constant 300") << 5 << avm1::Value(avm1::Constant{300})
                                  << hex("96 03 00 09 2C 01");
}

void KnownBytesTest::push() {
    QFETCH(int, version);
    QFETCH(avm1::Value, value);
    QFETCH(QByteArray, bytes);
    Q_UNUSED(version); // the encoding of these types is the same in every version they exist in
    Result<std::vector<avm1::Action>> actions = avm1::readActions(bytes);
    QVERIFY(actions.ok());
    QCOMPARE(actions->size(), size_t(1));
    QCOMPARE(actions->front().code, quint8(avm1::op::Push));
    Result<std::vector<avm1::Value>> values = avm1::readPush(actions->front().data);
    QVERIFY2(values.ok(), values.ok() ? "" : qPrintable(values.error().message));
    QCOMPARE(values->size(), size_t(1));
    QVERIFY(values->front() == value);

    avm1::Assembler a;
    a.push(value);
    QCOMPARE(a.code().value(), bytes);
}

void KnownBytesTest::action_data() {
    // Chapter 5, "ACTIONRECORD": ActionCode UI8; codes of 0x80 and above are followed by a
    // UI16 length and that many bytes. ActionStop 0x07 (SWF 3), ActionGotoFrame 0x81 with a
    // UI16 frame index (SWF 3), ActionToString 0x4B (SWF 5), ActionEndFlag 0x00.
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ActionStop") << 3 << 0x07 << QByteArray() << hex("07");
    QTest::newRow("ActionToString") << 5 << 0x4B << QByteArray() << hex("4B");
    QTest::newRow("ActionGotoFrame 5") << 3 << 0x81 << hex("05 00") << hex("81 02 00 05 00");
    QTest::newRow("ActionEndFlag") << 3 << 0x00 << QByteArray() << hex("00");
}

void KnownBytesTest::action() {
    QFETCH(int, version);
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, bytes);
    Q_UNUSED(version);
    Result<std::vector<avm1::Action>> actions = avm1::readActions(bytes);
    QVERIFY(actions.ok());
    QCOMPARE(actions->size(), size_t(1));
    QCOMPARE(int(actions->front().code), code);
    QCOMPARE(actions->front().data, data);
    QCOMPARE(avm1::writeAction(quint8(code), data).value(), bytes);
}

QTEST_APPLESS_MAIN(KnownBytesTest)
#include "tst_known_bytes.moc"
