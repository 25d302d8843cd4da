/*
 * Gives single item texts to filelist::ResolveItem and checks the kind of answer, the address and
 * the exact record of client reads. The last character of the text picks the route: M is a header,
 * R, B and C turn the label into a file name under a fixed folder, and N searches the client's
 * crumbs for the label. Every row runs against a fresh normalClient with crumb 0 set from the row
 * and at most one path made to fail. Errors come back as the Failure kind rather than as an
 * exception.
 */
#include "fake_variables.h"

#include "filelist/filelist.h"
#include "filelist/items.h"

#include <QTest>

using filelist::fileItem;
using filelist::headerItem;
using Kind = filelist::Resolution::Kind;

namespace {

const QString kRoot = QStringLiteral("http://127.0.0.1:8080");
const QString kRooms = kRoot + "/play/v2/content/global/rooms/";
const QString kBooks = kRoot + "/play/v2/content/local/en/books/";
const QString kCatalogues = kRoot + "/play/v2/content/local/en/catalogues/";
// Stops above the news folders because the values the client returns, such as
// news/old246/news.swf, bring their own.
const QString kNews = kRoot + "/play/v2/content/local/en/";

QString kindName(Kind kind) {
    switch (kind) {
    case Kind::Header:
        return "Header";
    case Kind::Address:
        return "Address";
    case Kind::NoFile:
        return "NoFile";
    case Kind::Failure:
        return "Failure";
    }
    return "unknown";
}

// A text of `length` characters ending in `code`, shaped like an item where it is long enough.
QString textOfLength(int length, QChar code) {
    // Length 0 needs its own case: a count of -1 gives an empty string, and adding the code would
    // make one character.
    return length == 0 ? QString() : QString(length - 1, u' ') + code;
}

} // namespace

class ResolveTest : public QObject {
    Q_OBJECT
private slots:
    void resolve_data();
    void resolve();
};

void ResolveTest::resolve_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("crumb0");
    QTest::addColumn<QString>("failingPath");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("reads");

    const QString newest = "Issue:246";
    const QString none;
    const QStringList noReads;

    QTest::newRow("header") << headerItem("Rooms") << newest << none << "Header" << none << noReads;
    // A header is recognised before the length is checked, so one character is enough.
    QTest::newRow("lone M") << "M" << newest << none << "Header" << none << noReads;
    QTest::newRow("newspapers header, client unreadable")
        << headerItem("Newspapers") << newest << crumb(0) << "Header" << none << noReads;

    QTest::newRow("room Town") << fileItem("Town", u'R') << newest << none << "Address"
                               << kRooms + "town.swf" << noReads;
    QTest::newRow("room Agentlobbysolo") << fileItem("Agentlobbysolo", u'R') << newest << none
                                         << "Address" << kRooms + "agentlobbysolo.swf" << noReads;
    // A room loses the note together with the blank before it, and the rest becomes lower case:
    // Party3 (May Not Load) gives party3.swf.
    QTest::newRow("room Party3") << fileItem("Party3 (May Not Load)", u'R') << newest << none
                                 << "Address" << kRooms + "party3.swf" << noReads;
    QTest::newRow("room Party") << fileItem("Party (May Not Load)", u'R') << newest << none
                                << "Address" << kRooms + "party.swf" << noReads;
    // Both notes go, whatever their case, along with the blanks before them, which leaves AB and
    // then ab.swf.
    QTest::newRow("room, note twice")
        << fileItem("A (May Not Load)B (MAY NOT LOAD)", u'R') << newest << none << "Address"
        << kRooms + "ab.swf" << noReads;
    QTest::newRow("room Mtn") << fileItem("Mtn", u'R') << newest << none << "Address"
                              << kRooms + "mtn.swf" << noReads;
    QTest::newRow("catalogue Mtn") << fileItem("Mtn", u'C') << newest << none << "Address"
                                   << kCatalogues + "mtn.swf" << noReads;
    // Catalogue names are only put in lower case; the room rule would drop the note.
    QTest::newRow("catalogue keeps spaces and note")
        << fileItem("Party (May Not Load)", u'C') << newest << none << "Address"
        << kCatalogues + "party (may not load).swf" << noReads;
    // Book names turn blanks into underscores, where catalogue names keep them, so the two routes
    // can't share one rule.
    QTest::newRow("book Xmas book1") << fileItem("Xmas book1", u'B') << newest << none << "Address"
                                     << kBooks + "xmas_book1.swf" << noReads;
    QTest::newRow("book Give tour") << fileItem("Give tour", u'B') << newest << none << "Address"
                                    << kBooks + "give_tour.swf" << noReads;
    QTest::newRow("book keeps the note")
        << fileItem("Party (May Not Load)", u'B') << newest << none << "Address"
        << kBooks + "party_(may_not_load).swf" << noReads;

    QTest::newRow("unknown code") << fileItem("Town", u'X') << newest << none << "NoFile" << none
                                  << noReads;
    QTest::newRow("lower-case code")
        << fileItem("Town", u'r') << newest << none << "NoFile" << none << noReads;

    QTest::newRow("length 0") << textOfLength(0, u'R') << newest << none << "Failure" << none
                              << noReads;
    QTest::newRow("length 150") << textOfLength(150, u'R') << newest << none << "Failure" << none
                                << noReads;
    QTest::newRow("length 151") << textOfLength(151, u'R') << newest << none << "Failure" << none
                                << noReads;
    // One short of the least length of 7 + 150 + 1 = 158, so no name can be cut out. The next two
    // rows show that this check comes before the code's own route, with no crumb read for N and no
    // NoFile for X.
    QTest::newRow("length 157") << textOfLength(157, u'R') << newest << none << "Failure" << none
                                << noReads;
    QTest::newRow("length 157, newspaper")
        << textOfLength(157, u'N') << newest << none << "Failure" << none << noReads;
    QTest::newRow("length 157, unknown code")
        << textOfLength(157, u'X') << newest << none << "Failure" << none << noReads;
    QTest::newRow("length 158, empty name")
        << textOfLength(158, u'R') << newest << none << "Address" << kRooms + ".swf" << noReads;
    // The name is what remains after dropping 7 characters in front and 151 behind: 162 - 158 = 4,
    // which is Town. The filler may be anything, as only the last character is looked at.
    QTest::newRow("cut by position, indent and tail unchecked")
        << "1234567Town" + QString(150, u'x') + "R" << newest << none << "Address"
        << kRooms + "town.swf" << noReads;

    // The label equals crumb 0 plus one, so a single crumb read is enough and the current issue's
    // path is fetched next.
    QTest::newRow("next issue") << fileItem("Issue: 247", u'N') << newest << none << "Address"
                                << kNews + "News/Current Issue.swf"
                                << QStringList{crumb(0), kCurrentNews};
    QTest::newRow("next issue, crumbs 0 with a space")
        << fileItem("Issue: 247", u'N') << "Issue: 246" << none << "Address"
        << kNews + "News/Current Issue.swf" << QStringList{crumb(0), kCurrentNews};
    // Crumb 0 is read first for the next issue, 247, which does not match, then again for its own
    // label, which does. Only then is its old news path read.
    QTest::newRow("crumbs 0") << fileItem("Issue: 246", u'N') << newest << none << "Address"
                              << kNews + "news/old246/news.swf"
                              << QStringList{crumb(0), crumb(0), oldNews(0)};
    // Crumb 2 is set to fail, yet the answer is an address: the search stops at the first match.
    QTest::newRow("crumbs 1 reads no crumbs 2")
        << fileItem("Issue: 245", u'N') << newest << crumb(2) << "Address"
        << kNews + "news/old245/news.swf" << QStringList{crumb(0), crumb(0), crumb(1), oldNews(1)};
    QTest::newRow("crumbs 5") << fileItem("Issue: 241", u'N') << newest << none << "Address"
                              << kNews + "news/old241/news.swf"
                              << QStringList{crumb(0), crumb(0), crumb(1), crumb(2),
                                             crumb(3), crumb(4), crumb(5), oldNews(5)};

    // With no match the search runs on through crumb 5 and reads no news path.
    const QStringList allCrumbs = {crumb(0), crumb(0), crumb(1), crumb(2),
                                   crumb(3), crumb(4), crumb(5)};
    QTest::newRow("issue no crumb names any more")
        << fileItem("Issue: 230", u'N') << newest << none << "NoFile" << none << allCrumbs;
    // Differs from crumb 0's label just in the case of the first letter, so newspaper labels must
    // match exactly.
    QTest::newRow("label compared unchanged")
        << fileItem("issue: 246", u'N') << newest << none << "NoFile" << none << allCrumbs;
    QTest::newRow("empty newspaper label")
        << textOfLength(158, u'N') << newest << none << "NoFile" << none << allCrumbs;

    QTest::newRow("crumbs 0 unreadable") << fileItem("Issue: 247", u'N') << newest << crumb(0)
                                         << "Failure" << none << QStringList{crumb(0)};
    QTest::newRow("crumbs 0 not a number") << fileItem("Issue: 247", u'N') << "Issue:next" << none
                                           << "Failure" << none << QStringList{crumb(0)};
    QTest::newRow("current news unreadable")
        << fileItem("Issue: 247", u'N') << newest << kCurrentNews << "Failure" << none
        << QStringList{crumb(0), kCurrentNews};
    // 244 is crumb 2's own label, so its read cannot be skipped; the failed read is still in the
    // record.
    QTest::newRow("crumbs 2 unreadable on the way")
        << fileItem("Issue: 244", u'N') << newest << crumb(2) << "Failure" << none
        << QStringList{crumb(0), crumb(0), crumb(1), crumb(2)};
    QTest::newRow("old news unreadable")
        << fileItem("Issue: 245", u'N') << newest << oldNews(1) << "Failure" << none
        << QStringList{crumb(0), crumb(0), crumb(1), oldNews(1)};
}

void ResolveTest::resolve() {
    QFETCH(QString, text);
    QFETCH(QString, crumb0);
    QFETCH(QString, failingPath);
    QFETCH(QString, kind);
    QFETCH(QString, address);
    QFETCH(QStringList, reads);

    FakeVariables vars = normalClient();
    vars.values[crumb(0)] = crumb0;
    vars.failing.insert(failingPath);
    const filelist::Resolution result = filelist::ResolveItem(text, vars, kRoot);
    QCOMPARE(kindName(result.kind), kind);
    QCOMPARE(result.address, address);
    // Catches needless or reordered client reads, which could leave the kind and address
    // unchanged.
    QCOMPARE(vars.reads, reads);
}

QTEST_GUILESS_MAIN(ResolveTest)
#include "tst_resolve.moc"
