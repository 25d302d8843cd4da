/*
 * Builds small saved copies in a temporary folder and reads them back by path, by server address
 * and as a list of what their SHA256SUMS files record. The main copy is laid once before the other
 * slots run, and several of them share it, so none may change it; slots that need other contents
 * write folders of their own beside it. A file is given with its bytes when it lies inside the
 * copy, is within the size limit and does not contradict its checksum line. Otherwise the outcome
 * says why, and the bytes are empty.
 */
#include "collection/saved_copy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Outcome = collection::SavedFile::Outcome;
// The test table stores its cells by meta type, so the enum must be declared as one before it can
// be a column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Outcome)

namespace {

// Makes the missing parent folders and replaces a file that is already there, so a slot may write
// the same fixture again for each row. A failed check in here leaves only this helper: the failure
// is recorded, but the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Lower-case hex, as sha256sum writes it; a test that wants upper case converts it.
QByteArray digest(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace

// The fixture: <tmp>/copy is the saved copy, <tmp>/outside.swf and <tmp>/outer/ lie beside it.
class SavedCopyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        const QString copy = dir_.filePath("copy");
        writeFile(copy + "/play/v2/content/global/rooms/town.swf", "town");
        // SHA256SUMS below lists this file with the digest of other bytes, which makes it the
        // damaged one.
        writeFile(copy + "/rooms/altered.swf", "altered on disk");
        writeFile(copy + "/binary.swf", "binary mode");
        writeFile(copy + "/unlisted.swf", "no line");
        // One byte more than the limit of 100 that read() gives to SavedCopy. It has no checksum
        // line, so its size alone decides.
        writeFile(copy + "/big.swf", QByteArray(101, 'x'));
        writeFile(copy + "/a b.swf", "space");
        writeFile(copy + "/play/v2/content/global/rooms/parts/stage.swf", "stage");
        // The version's folder holds this movie but not parts/stage.swf, which exists under the
        // plain path alone. Reading the part through the version therefore has to fall back.
        writeFile(copy + "/versions/20131031120000/play/v2/content/global/rooms/town.swf",
                  "party town");
        writeFile(dir_.filePath("outside.swf"), "outside");
        writeFile(dir_.filePath("outer/part.swf"), "outer part");
        // This link also gets a correct checksum line below, so a matching digest alone cannot let
        // it through; where the link leads has to be looked at.
        QVERIFY(QFile::link(dir_.filePath("outside.swf"), copy + "/link-out.swf"));
        QVERIFY(QFile::link(copy + "/unlisted.swf", copy + "/link-in.swf"));
        QVERIFY(QFile::link(dir_.filePath("outer"), copy + "/folder-out"));
        // A relative target is resolved from the folder of the link, so this leads to outside.swf
        // beside the copy.
        QVERIFY(QFile::link("../outside.swf", copy + "/relative-link-out.swf"));
        // The line of binary.swf joins three variations: upper-case digits, the asterisk of binary
        // mode and a CR before the line end. The files left out here test reading without a line.
        writeFile(copy + "/SHA256SUMS", digest("town") +
                                            "  play/v2/content/global/rooms/town.swf\n" +
                                            digest("as it was saved") + "  rooms/altered.swf\n" +
                                            digest("binary mode").toUpper() + " *binary.swf\r\n" +
                                            digest("outside") + "  link-out.swf\n");
    }

    void read_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("listed and matching")
            << "play/v2/content/global/rooms/town.swf" << Outcome::Found << QByteArray("town");
        QTest::newRow("binary-mode line, upper-case digest, CRLF")
            << "binary.swf" << Outcome::Found << QByteArray("binary mode");
        // The checksum file checks what it lists and does not limit what may be read, so a file
        // without a line is found.
        QTest::newRow("no line in SHA256SUMS")
            << "unlisted.swf" << Outcome::Found << QByteArray("no line");
        QTest::newRow("space in the name") << "a b.swf" << Outcome::Found << QByteArray("space");
        QTest::newRow("link that stays inside")
            << "link-in.swf" << Outcome::Found << QByteArray("no line");
        // The digest on disk differs from the line. The outcome tells of it and no bytes are
        // handed out.
        QTest::newRow("altered since saved")
            << "rooms/altered.swf" << Outcome::Damaged << QByteArray();
        QTest::newRow("larger than served") << "big.swf" << Outcome::TooLarge << QByteArray();
        QTest::newRow("missing") << "rooms/none.swf" << Outcome::NotInCopy << QByteArray();
        QTest::newRow("a folder") << "rooms" << Outcome::NotInCopy << QByteArray();
        QTest::newRow("parent") << "../outside.swf" << Outcome::NotInCopy << QByteArray();
        QTest::newRow("parent after a folder")
            << "rooms/../../outside.swf" << Outcome::NotInCopy << QByteArray();
        QTest::newRow("dot part") << "./unlisted.swf" << Outcome::NotInCopy << QByteArray();
        QTest::newRow("absolute") << "/outside.swf" << Outcome::NotInCopy << QByteArray();
        QTest::newRow("empty part") << "rooms//altered.swf" << Outcome::NotInCopy << QByteArray();
        // Outside Windows this text is one odd file name, not a climb to the parent. It is refused
        // in either case, so the answer does not depend on the platform.
        QTest::newRow("backslash") << "..\\outside.swf" << Outcome::NotInCopy << QByteArray();
        QTest::newRow("empty") << "" << Outcome::NotInCopy << QByteArray();
        QTest::newRow("link out, even when listed")
            << "link-out.swf" << Outcome::NotInCopy << QByteArray();
        QTest::newRow("relative link out")
            << "relative-link-out.swf" << Outcome::NotInCopy << QByteArray();
        QTest::newRow("through a linked folder out")
            << "folder-out/part.swf" << Outcome::NotInCopy << QByteArray();
        const QString version = "versions/20131031120000/play/v2/content/global/rooms/";
        QTest::newRow("a version's own movie")
            << version + "town.swf" << Outcome::Found << QByteArray("party town");
        // With versions/20131031120000/ taken off, the rest is
        // play/v2/content/global/rooms/parts/stage.swf, which the copy has.
        QTest::newRow("a version's part, from the mirror path")
            << version + "parts/stage.swf" << Outcome::Found << QByteArray("stage");
        // The same part exists at the plain path, but 2013 is no full timestamp of 14 digits, so
        // nothing is taken off the front and the path is looked for as it stands.
        QTest::newRow("no version's folder: no mirror path")
            << "versions/2013/play/v2/content/global/rooms/parts/stage.swf" << Outcome::NotInCopy
            << QByteArray();
        // The file is there and could be read; its reserved name keeps it back.
        QTest::newRow("the checksum file itself is no movie of the server")
            << "SHA256SUMS" << Outcome::NotInCopy << QByteArray();
    }
    void read() {
        QFETCH(QString, path);
        QFETCH(Outcome, outcome);
        QFETCH(QByteArray, bytes);
        // The second argument is the largest size in bytes that is served.
        const collection::SavedCopy copy(dir_.filePath("copy"), 100);
        const collection::SavedFile file = copy.read(path);
        QCOMPARE(file.outcome, outcome);
        QCOMPARE(file.bytes, bytes);
    }

    // An address is read at its path, or where an earlier version saved it (its path as
    // written), so no copy has to be saved again.
    void readAddress_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("address");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QByteArray>("bytes");
        const QString media = "http://media.skerrow.example";
        const QString archive = "http://archive.example/web/2017id_/" + media;
        // The address is decoded to a b.swf, the name the file has on disk.
        QTest::newRow("at its path")
            << media << media + "/a%20b.swf" << Outcome::Found << QByteArray("space");
        // The decoded name News/Current Issue.swf is not in the folder, so the file with %20 in
        // its own name is read instead.
        QTest::newRow("saved before as written") << media << media + "/News/Current%20Issue.swf"
                                                 << Outcome::Found << QByteArray("old issue");
        QTest::newRow("saved before, archive capture")
            << archive << archive + "/News/Current%20Issue.swf" << Outcome::Found
            << QByteArray("old issue");
        // The fallback is checked against the line of the name it was found under; its bytes do
        // not match that line.
        QTest::newRow("saved before, checked by its line")
            << media << media + "/News/Altered%20Issue.swf" << Outcome::Damaged << QByteArray();
        // Both names exist in the folder, and the decoded one wins: the bytes are new and not old.
        QTest::newRow("at its path before the earlier one")
            << media << media + "/both%20places.swf" << Outcome::Found << QByteArray("new");
        QTest::newRow("nowhere") << media << media + "/News/No%20Issue.swf" << Outcome::NotInCopy
                                 << QByteArray();
        // The folder has a b.swf, but the host is not that of the root, so the address has no path
        // in this copy.
        QTest::newRow("another server") << media << "http://play.skerrow.example/a%20b.swf"
                                        << Outcome::NotInCopy << QByteArray();
    }
    void readAddress() {
        QFETCH(QString, root);
        QFETCH(QString, address);
        QFETCH(Outcome, outcome);
        QFETCH(QByteArray, bytes);
        // A folder apart from the main copy, written again with the same contents for each row.
        const QString copy = dir_.filePath("earlier");
        writeFile(copy + "/a b.swf", "space");
        writeFile(copy + "/News/Current%20Issue.swf", "old issue");
        writeFile(copy + "/News/Altered%20Issue.swf", "altered");
        writeFile(copy + "/both places.swf", "new");
        writeFile(copy + "/both%20places.swf", "old");
        writeFile(copy + "/SHA256SUMS", digest("old issue") + "  News/Current%20Issue.swf\n" +
                                            digest("as it was") + "  News/Altered%20Issue.swf\n");
        const collection::SavedFile file =
            collection::SavedCopy(copy, 100).readAddress(root, QUrl(address));
        QCOMPARE(file.outcome, outcome);
        QCOMPARE(file.bytes, bytes);
    }

    // A folder that does not exist is no error: reading finds nothing and the list is empty.
    void missingFolder() {
        const collection::SavedCopy copy(dir_.filePath("no such folder"), 100);
        QCOMPARE(copy.read("unlisted.swf").outcome, Outcome::NotInCopy);
        QCOMPARE(collection::listedFiles(dir_.filePath("no such folder")), QStringList());
    }

    // What the copy records, whether or not each file is still there and whole.
    void listedFiles() {
        // The order is that of the lines. The altered file and the link leading out are listed
        // too, though read() refuses both. The namespace is written out because this slot has the
        // same name and would hide the function.
        QCOMPARE(collection::listedFiles(dir_.filePath("copy")),
                 (QStringList{"play/v2/content/global/rooms/town.swf", "rooms/altered.swf",
                              "binary.swf", "link-out.swf"}));
        const QString twice = dir_.filePath("twice");
        // The file a.swf has two lines and is listed once, at the place of the first. The line
        // that is no checksum line is passed over.
        writeFile(twice + "/SHA256SUMS", digest("a") + "  a.swf\n" + "short line\n" + digest("b") +
                                             "  b.swf\n" + digest("c") + "  a.swf\n");
        QCOMPARE(collection::listedFiles(twice), (QStringList{"a.swf", "b.swf"}));
        // sha256sum escapes a name with a backslash or a line end.
        const QString escaped = dir_.filePath("escaped");
        writeFile(escaped + "/SHA256SUMS", "\\" + digest("a") + "  a\\\\b.swf\n" + "\\" +
                                               digest("b") + "  c\\nd.swf\n" + digest("e") +
                                               "  e.swf\n");
        QCOMPARE(collection::listedFiles(escaped), (QStringList{"a\\b.swf", "c\nd.swf", "e.swf"}));
    }

private:
    // Removes the folder and all in it when the test object goes away.
    QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(SavedCopyTest)
#include "tst_saved_copy.moc"
