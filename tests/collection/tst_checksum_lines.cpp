// The SHA256SUMS format: lines as sha256sum writes them, escaped names included, read back.

#include "collection/checksum_lines.h"

#include <QBuffer>
#include <QTest>

#include <optional>

namespace {

// Sixty-four hex digits, the length of a SHA-256 digest in hex. The letter a is a valid digit, so
// a line built on it passes the digest check, and a row that must be refused differs in one other
// thing.
const QByteArray kDigest = QByteArray(64, 'a');

} // namespace

// Qt Test calls a slot's _data twin first and then runs the slot once for each row. The QFETCH
// names and types must match the columns, or the row fails while it runs.
class ChecksumLinesTest : public QObject {
    Q_OBJECT

private slots:
    void read_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("line");
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<QByteArray>("path");
        const QByteArray d = kDigest;
        QTest::newRow("text mode") << d + "  rooms/town.swf\n"
                                   << true << d << QByteArray("rooms/town.swf");
        QTest::newRow("binary mode") << d + " *rooms/town.swf\n"
                                     << true << d << QByteArray("rooms/town.swf");
        // The text ends in CR with no LF after it. The CR must still be taken off, or the name
        // would come back as a.swf with a CR at its end.
        QTest::newRow("CR LF, no line end") << d + "  a.swf\r" << true << d << QByteArray("a.swf");
        // The digest comes back in lower case, so 64 times F reads as 64 times f and can be
        // compared byte by byte with what toHex() gives.
        QTest::newRow("upper-case digits") << QByteArray(64, 'F') + "  a.swf\n"
                                           << true << QByteArray(64, 'f') << QByteArray("a.swf");
        QTest::newRow("space in the name") << d + "  a b.swf\n"
                                           << true << d << QByteArray("a b.swf");
        // A backslash before the digest marks the name as escaped. In the file this name is a, two
        // backslashes, b.swf, and it reads back with one backslash.
        QTest::newRow("escaped backslash") << "\\" + d + "  a\\\\b.swf\n"
                                           << true << d << QByteArray("a\\b.swf");
        QTest::newRow("escaped line end") << "\\" + d + "  a\\nb.swf\n"
                                          << true << d << QByteArray("a\nb.swf");
        QTest::newRow("escaped CR") << "\\" + d + "  a\\rb.swf\n"
                                    << true << d << QByteArray("a\rb.swf");
        QTest::newRow("escaped, nothing to escape") << "\\" + d + "  ab.swf\n"
                                                    << true << d << QByteArray("ab.swf");
        // The escapes accepted here are those for backslash, line end and CR. Any other refuses
        // the whole line; it is not kept as written.
        QTest::newRow("unknown escape") << "\\" + d + "  a\\tb.swf\n"
                                        << false << QByteArray() << QByteArray();
        QTest::newRow("escape at the end") << "\\" + d + "  ab\\\n"
                                           << false << QByteArray() << QByteArray();
        // Without the mark before the digest a backslash is a plain character, so this name must
        // not be unescaped.
        QTest::newRow("backslash unescaped") << d + "  a\\b.swf\n"
                                             << true << d << QByteArray("a\\b.swf");
        // The length is right, but g is no hex digit.
        QTest::newRow("no hex digest") << QByteArray(64, 'g') + "  a.swf\n"
                                       << false << QByteArray() << QByteArray();
        QTest::newRow("short digest") << QByteArray(63, 'a') + "  a.swf\n"
                                      << false << QByteArray() << QByteArray();
        // Two characters part digest and name: a space, then a space or an asterisk. Here the
        // second one is already the a of the name.
        QTest::newRow("one space") << d + " a.swf\n" << false << QByteArray() << QByteArray();
        QTest::newRow("no name") << d + "  \n" << false << QByteArray() << QByteArray();
        QTest::newRow("empty") << QByteArray("\n") << false << QByteArray() << QByteArray();
    }
    void read() {
        QFETCH(QByteArray, text);
        QFETCH(bool, line);
        QFETCH(QByteArray, digest);
        QFETCH(QByteArray, path);
        const std::optional<collection::ChecksumLine> read = collection::readChecksumLine(text);
        // Compared before anything is dereferenced; QCOMPARE leaves the slot on failure, so a row
        // that wrongly gives no value stops here.
        QCOMPARE(read.has_value(), line);
        if (read) {
            QCOMPARE(read->digest, digest);
            QCOMPARE(read->path, path);
        }
    }

    // As sha256sum writes them, and read back the same.
    void write_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("text");
        const QByteArray d = kDigest;
        QTest::newRow("plain") << QByteArray("rooms/town.swf") << d + "  rooms/town.swf\n";
        QTest::newRow("space") << QByteArray("a b.swf") << d + "  a b.swf\n";
        QTest::newRow("backslash") << QByteArray("a\\b.swf") << "\\" + d + "  a\\\\b.swf\n";
        QTest::newRow("line end") << QByteArray("a\nb.swf") << "\\" + d + "  a\\nb.swf\n";
        QTest::newRow("CR") << QByteArray("a\rb.swf") << "\\" + d + "  a\\rb.swf\n";
        // A name of three bytes becomes three escapes of two characters. The line has one mark in
        // front, however many escapes follow.
        QTest::newRow("all three") << QByteArray("\\\n\r") << "\\" + d + "  \\\\\\n\\r\n";
    }
    void write() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, text);
        QCOMPARE(collection::writeChecksumLine({kDigest, path}), text);
        const std::optional<collection::ChecksumLine> read = collection::readChecksumLine(text);
        QVERIFY(read);
        QCOMPARE(read->path, path);
        QCOMPARE(read->digest, kDigest);
    }

    // Lines too long for any name of ours and lines that are none are passed over; a visit that
    // says stop stops.
    void eachLine() {
        // The third line is over the limit by its name alone. The escaped line after it shows that
        // reading goes on at the next line start and not inside the long one. The last line has no
        // line end and must still be given.
        QByteArray text = kDigest + "  a.swf\n" + "no line\n" + kDigest + "  " +
                          QByteArray(collection::kLongestChecksumLine + 10, 'x') + "\n" + "\\" +
                          kDigest + "  b\\nc.swf\n" + kDigest + "  last.swf";
        QBuffer buffer(&text);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QList<QByteArray> paths;
        QVERIFY(collection::forEachChecksumLine(buffer, [&](const collection::ChecksumLine& line) {
            paths.append(line.path);
            return true;
        }));
        QCOMPARE(paths, (QList<QByteArray>{"a.swf", "b\nc.swf", "last.swf"}));

        // The first pass has read the buffer to its end, so the second has to start again at 0.
        QVERIFY(buffer.seek(0));
        paths.clear();
        // The result tells whether the visits ran to the end: true above, false here, where the
        // visitor stops at the first line and one path is collected.
        QVERIFY(!collection::forEachChecksumLine(buffer, [&](const collection::ChecksumLine& line) {
            paths.append(line.path);
            return false;
        }));
        QCOMPARE(paths, (QList<QByteArray>{"a.swf"}));
    }
};

// The class is declared in this source file, so the output of moc is included below it.
QTEST_GUILESS_MAIN(ChecksumLinesTest)
#include "tst_checksum_lines.moc"
