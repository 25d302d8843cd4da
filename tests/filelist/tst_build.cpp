/*
 * Runs filelist::BuildFileList against a fake client and checks the items it hands out, their
 * order and the variables it reads to get them. The build helper collects the items through a
 * callback, and expectedItems makes the matching list from filelist's own sections plus given
 * newspaper labels. As that list follows a change in the sections, a fixed hash and a table of
 * known positions pin the content as well. Failure rows check that a read or number error ends the
 * build with the earlier items already delivered.
 */
#include "fake_variables.h"

#include "filelist/filelist.h"
#include "filelist/items.h"
#include "filelist/tables.h"
#include "known_file_list.h"

#include <QCryptographicHash>

#include <QTest>

using filelist::fileItem;
using filelist::headerItem;

namespace {

// Covers the texts and order of the whole normal list, so an edit to filelist's tables fails here
// though expectedItems would follow it.
const QByteArray kCompleteListSha256 = testfiles::kKnownFileListSha256;

QByteArray sha256(const QStringList& items) {
    return testfiles::fileListSha256(items);
}

// filelist's own sections with these newspaper labels; completeBuild pins the sections.
QStringList expectedItems(const QStringList& newspaperLabels) {
    QStringList items;
    for (const filelist::Section& section : filelist::sections()) {
        items.append(headerItem(section.header));
        if (section.code == filelist::kNewspaperCode) {
            for (const QString& label : newspaperLabels) {
                items.append(fileItem(label, section.code));
            }
        }
        for (const char* label : section.labels) {
            items.append(fileItem(label, section.code));
        }
    }
    return items;
}

// The first label is crumb 0 plus one, 246 + 1 = 247; the other six are crumbs 0 to 5 with a blank
// put after the colon.
const QStringList kNormalNewspapers = {"Issue: 247", "Issue: 246", "Issue: 245", "Issue: 244",
                                       "Issue: 243", "Issue: 242", "Issue: 241"};

// Crumb 0 is read twice, once as a number for the next issue and once for its own label. Keeping
// the first value for reuse would change this record.
const QStringList kSevenReads = {crumb(0), crumb(0), crumb(1), crumb(2),
                                 crumb(3), crumb(4), crumb(5)};

QStringList build(FakeVariables& vars) {
    QStringList items;
    filelist::BuildFileList(vars, [&](const QString& item) { items.append(item); });
    return items;
}

} // namespace

class BuildTest : public QObject {
    Q_OBJECT
private slots:
    void itemShapes_data();
    void itemShapes();
    void completeBuild();
    void knownEntries_data();
    void knownEntries();
    void clientPaths_data();
    void clientPaths();
    void newspaperLabels_data();
    void newspaperLabels();
    void stopsAtFailure_data();
    void stopsAtFailure();
};

void BuildTest::itemShapes_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("length");
    QTest::addColumn<QChar>("code");

    // A file item is 7 blanks, the label, 150 blanks and the code, so Town gives 7 + 4 + 150 + 1 =
    // 162. A header has no indent: Rooms gives 5 + 150 + 1 = 156.
    const QString pad(150, u' ');
    QTest::newRow("header Rooms") << headerItem("Rooms") << "Rooms" + pad + "M" << 156
                                  << QChar(u'M');
    QTest::newRow("room Town") << fileItem("Town", u'R') << "       Town" + pad + "R" << 162
                               << QChar(u'R');
    QTest::newRow("empty label") << fileItem("", u'N') << "       " + pad + "N" << 158
                                 << QChar(u'N');
    QTest::newRow("empty header") << headerItem("") << pad + "M" << 151 << QChar(u'M');
}

void BuildTest::itemShapes() {
    QFETCH(QString, item);
    QFETCH(QString, expected);
    QFETCH(int, length);
    QFETCH(QChar, code);
    QCOMPARE(item, expected);
    QCOMPARE(item.size(), length);
    QCOMPARE(filelist::categoryCode(item), code);
    // An item without characters has no last one to take, and must give the null QChar.
    QCOMPARE(filelist::categoryCode(QString()), QChar());
}

void BuildTest::completeBuild() {
    FakeVariables vars = normalClient();
    const QStringList items = build(vars);
    // Four headers, 64 rooms, 7 newspapers, 17 books and 15 catalogues make 107.
    QCOMPARE(items.size(), 107);
    QCOMPARE(sha256(items), kCompleteListSha256);
    QCOMPARE(items, expectedItems(kNormalNewspapers));
    QCOMPARE(vars.reads, kSevenReads);
}

void BuildTest::knownEntries_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("indent");
    QTest::addColumn<QChar>("code");

    const QString none;
    const QString indent(7, u' ');
    // Positions count headers too: rooms fill 1 to 64, newspapers 66 to 72, books 74 to 90 and
    // catalogues 92 to 106. A label added to one section moves the rows of the later ones.
    QTest::newRow("Rooms") << 0 << "Rooms" << none << QChar(u'M');
    QTest::newRow("Town") << 1 << "Town" << indent << QChar(u'R');
    QTest::newRow("Agentlobbysolo") << 29 << "Agentlobbysolo" << indent << QChar(u'R');
    QTest::newRow("Underwater") << 45 << "Underwater" << indent << QChar(u'R');
    QTest::newRow("Party") << 46 << "Party (May Not Load)" << indent << QChar(u'R');
    QTest::newRow("Party1") << 47 << "Party1 (May Not Load)" << indent << QChar(u'R');
    QTest::newRow("Party18") << 64 << "Party18 (May Not Load)" << indent << QChar(u'R');
    QTest::newRow("Newspapers") << 65 << "Newspapers" << none << QChar(u'M');
    QTest::newRow("next issue") << 66 << "Issue: 247" << indent << QChar(u'N');
    QTest::newRow("crumbs 5") << 72 << "Issue: 241" << indent << QChar(u'N');
    QTest::newRow("Books") << 73 << "Books" << none << QChar(u'M');
    QTest::newRow("Stowaway") << 74 << "Stowaway" << indent << QChar(u'B');
    QTest::newRow("Xmas book1") << 86 << "Xmas book1" << indent << QChar(u'B');
    QTest::newRow("Give tour") << 90 << "Give tour" << indent << QChar(u'B');
    QTest::newRow("Catalogues") << 91 << "Catalogues" << none << QChar(u'M');
    QTest::newRow("Clothing") << 92 << "Clothing" << indent << QChar(u'C');
    QTest::newRow("catalogue Cove") << 102 << "Cove" << indent << QChar(u'C');
    QTest::newRow("Dance") << 106 << "Dance" << indent << QChar(u'C');
}

void BuildTest::knownEntries() {
    QFETCH(int, index);
    QFETCH(QString, label);
    QFETCH(QString, indent);
    QFETCH(QChar, code);

    FakeVariables vars = normalClient();
    const QStringList items = build(vars);
    // value() gives an empty string for a position past the end, so a list that is too short fails
    // the comparison instead of stopping the program.
    QCOMPARE(items.value(index), indent + label + QString(150, u' ') + code);
}

void BuildTest::clientPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    const QString news = QStringLiteral("_level0.instance.shell.NEWS_CRUMBS.");
    QTest::newRow("crumbs 0") << filelist::crumbPath(0) << news + "news_crumbs.0.issue";
    QTest::newRow("crumbs 5") << filelist::crumbPath(5) << news + "news_crumbs.5.issue";
    QTest::newRow("current news") << filelist::currentNewsPath()
                                  << news + "news_paths.current_news";
    QTest::newRow("old news 0") << filelist::oldNewsPath(0) << news + "news_paths.old_news0";
    QTest::newRow("old news 5") << filelist::oldNewsPath(5) << news + "news_paths.old_news5";
    QTest::newRow("loading screen")
        << QString(filelist::kLoadingVisiblePath) << "_level0.instance.shell.loading._visible";
    QTest::newRow("analytics") << QString(filelist::kAnalyticsHookPath)
                               << "_level0.instance.shell.analytics.sendToOmniture";
    QTest::newRow("shell") << QString(filelist::kShellPath) << "_level0.instance.shell";
    QTest::newRow("loader") << QString(filelist::kClientLoaderPath) << "/play/v2/client/load.swf";
    QTest::newRow("newspaper folder")
        << QString(filelist::kNewspaperFolder) << "/play/v2/content/local/en/";
}

// The paths are facts of the game client: spelt out here once more, so a changed one fails.
void BuildTest::clientPaths() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(path, expected);
}

void BuildTest::newspaperLabels_data() {
    QTest::addColumn<QString>("crumb0");
    QTest::addColumn<QString>("nextLabel");
    QTest::addColumn<QString>("crumb0Label");

    QTest::newRow("no space") << "Issue:246"
                              << "Issue: 247"
                              << "Issue: 246";
    // The blank is added even where one stands already, so the crumb's own label has two.
    QTest::newRow("space after colon") << "Issue: 246"
                                       << "Issue: 247"
                                       << "Issue:  246";
    // Each "Issue:" gains a blank in the label, while the number is read with all of them removed.
    QTest::newRow("every occurrence") << "Issue:Issue:246"
                                      << "Issue: 247"
                                      << "Issue: Issue: 246";
    QTest::newRow("bare number with blanks") << " \t246 "
                                             << "Issue: 247"
                                             << " \t246 ";
    // At 1e20 doubles lie far more than one apart, so adding 1 leaves the value as it was. The
    // next label writes it out without an exponent, while the crumb's label keeps the text.
    QTest::newRow("large") << "Issue:1e20"
                           << "Issue: 100000000000000000000"
                           << "Issue: 1e20";
}

void BuildTest::newspaperLabels() {
    QFETCH(QString, crumb0);
    QFETCH(QString, nextLabel);
    QFETCH(QString, crumb0Label);

    FakeVariables vars = normalClient();
    vars.values[crumb(0)] = crumb0;
    QStringList newspapers = kNormalNewspapers;
    // Only crumb 0 was changed, and it feeds just the first two labels; the rest stay as in the
    // normal list.
    newspapers[0] = nextLabel;
    newspapers[1] = crumb0Label;
    QCOMPARE(build(vars), expectedItems(newspapers));
}

void BuildTest::stopsAtFailure_data() {
    QTest::addColumn<QString>("crumb0");
    QTest::addColumn<QString>("failingPath");
    QTest::addColumn<int>("itemsKept");
    QTest::addColumn<int>("readsMade");

    // 66 items come before the next-issue item: header, 64 rooms, header.
    QTest::newRow("crumbs 0 empty") << "" << QString() << 66 << 1;
    QTest::newRow("crumbs 0 not a number") << "Issue:two" << QString() << 66 << 1;
    QTest::newRow("crumbs 0 lower-case word") << "issue:246" << QString() << 66 << 1;
    QTest::newRow("crumbs 0 trailing text") << "Issue:246 b" << QString() << 66 << 1;
    // 1e999 is beyond the range of a double, and an infinite issue number is refused like text
    // that is no number.
    QTest::newRow("crumbs 0 infinite") << "Issue:1e999" << QString() << 66 << 1;
    QTest::newRow("crumbs 0 unreadable") << "Issue:246" << crumb(0) << 66 << 1;
    // Items 247, 246, 245 and 244 are out before crumb 3 fails; the reads are crumbs 0, 0, 1, 2
    // and 3, the failing one included.
    QTest::newRow("crumbs 3 unreadable") << "Issue:246" << crumb(3) << 66 + 4 << 5;
    QTest::newRow("crumbs 5 unreadable") << "Issue:246" << crumb(5) << 66 + 6 << 7;
}

void BuildTest::stopsAtFailure() {
    QFETCH(QString, crumb0);
    QFETCH(QString, failingPath);
    QFETCH(int, itemsKept);
    QFETCH(int, readsMade);

    FakeVariables vars = normalClient();
    vars.values[crumb(0)] = crumb0;
    // Rows with no failing path insert an empty string, which equals none of the client's paths.
    vars.failing.insert(failingPath);
    QStringList items;
    // The list lives outside the call so that the items handed over before the exception can still
    // be compared. The base class is named because the rows raise both read errors and number
    // errors.
    QVERIFY_THROWS_EXCEPTION(
        std::exception,
        filelist::BuildFileList(vars, [&](const QString& item) { items.append(item); }));
    QCOMPARE(items, expectedItems(kNormalNewspapers).mid(0, itemsKept));
    QCOMPARE(vars.reads, kSevenReads.mid(0, readsMade));
}

QTEST_GUILESS_MAIN(BuildTest)
#include "tst_build.moc"
