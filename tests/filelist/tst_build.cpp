#include "fake_variables.h"

#include "filelist/filelist.h"
#include "filelist/items.h"

#include <QTest>

using filelist::fileItem;
using filelist::headerItem;

namespace {

QStringList roomLabels() {
    QStringList labels = {
        "Town",
        "Coffee",
        "Book",
        "Dance",
        "Lounge",
        "Shop",
        "Plaza",
        "Pet",
        "Dojo",
        "Dojoext",
        "Dojohide",
        "Dojofire",
        "Pizza",
        "Stage",
        "Village",
        "Lodge",
        "Attic",
        "Mtn",
        "Forts",
        "Rink",
        "Boiler",
        "Dock",
        "Beach",
        "Light",
        "Beacon",
        "Forest",
        "Agent",
        "Agentcom",
        "Agentlobbysolo",
        "Agentlobbymulti",
        "Agentvr",
        "Berg",
        "Cove",
        "Cave",
        "Mine",
        "Shack",
        "Eco",
        "Boxdimension",
        "Ship",
        "Shipnest",
        "Shiphold",
        "Shipquarters",
        "Cavemine",
        "Lake",
        "Underwater",
        "Party (May Not Load)",
    };
    for (int i = 1; i <= 18; ++i) {
        labels.append(QStringLiteral("Party%1 (May Not Load)").arg(i));
    }
    return labels;
}

const QStringList kBooks = {
    "Stowaway",   "Franky",     "Spice",      "Dare",        "Journal",   "Tales07",
    "Tales08",    "Tales09",    "Year0506",   "Year0607",    "Year0708",  "Year0809",
    "Xmas book1", "Xmas book2", "Xmas book3", "Fairyfables", "Give tour",
};

const QStringList kCatalogues = {
    "Clothing",  "Costume", "Sport", "Fish", "Pets",  "Adopt", "Pirate", "Igloo",
    "Furniture", "Ninja",   "Cove",  "Dock", "Lodge", "Mtn",   "Dance",
};

QStringList expectedItems(const QStringList& newspaperLabels) {
    QStringList items = {headerItem("Rooms")};
    for (const QString& label : roomLabels()) {
        items.append(fileItem(label, u'R'));
    }
    items.append(headerItem("Newspapers"));
    for (const QString& label : newspaperLabels) {
        items.append(fileItem(label, u'N'));
    }
    items.append(headerItem("Books"));
    for (const QString& label : kBooks) {
        items.append(fileItem(label, u'B'));
    }
    items.append(headerItem("Catalogues"));
    for (const QString& label : kCatalogues) {
        items.append(fileItem(label, u'C'));
    }
    return items;
}

const QStringList kNormalNewspapers = {"Issue: 247", "Issue: 246", "Issue: 245", "Issue: 244",
                                       "Issue: 243", "Issue: 242", "Issue: 241"};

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
    QCOMPARE(filelist::categoryCode(QString()), QChar());
}

void BuildTest::completeBuild() {
    FakeVariables vars = normalClient();
    const QStringList items = build(vars);
    QCOMPARE(items.size(), 107);
    QCOMPARE(items, expectedItems(kNormalNewspapers));
    QCOMPARE(vars.reads, kSevenReads);
}

void BuildTest::newspaperLabels_data() {
    QTest::addColumn<QString>("crumb0");
    QTest::addColumn<QString>("nextLabel");
    QTest::addColumn<QString>("crumb0Label");

    QTest::newRow("no space") << "Issue:246"
                              << "Issue: 247"
                              << "Issue: 246";
    QTest::newRow("space after colon") << "Issue: 246"
                                       << "Issue: 247"
                                       << "Issue:  246";
    QTest::newRow("every occurrence") << "Issue:Issue:246"
                                      << "Issue: 247"
                                      << "Issue: Issue: 246";
    QTest::newRow("bare number with blanks") << " \t246 "
                                             << "Issue: 247"
                                             << " \t246 ";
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
    QTest::newRow("crumbs 0 infinite") << "Issue:1e999" << QString() << 66 << 1;
    QTest::newRow("crumbs 0 unreadable") << "Issue:246" << crumb(0) << 66 << 1;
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
    vars.failing.insert(failingPath);
    QStringList items;
    QVERIFY_THROWS_EXCEPTION(
        std::exception,
        filelist::BuildFileList(vars, [&](const QString& item) { items.append(item); }));
    QCOMPARE(items, expectedItems(kNormalNewspapers).mid(0, itemsKept));
    QCOMPARE(vars.reads, kSevenReads.mid(0, readsMade));
}

QTEST_GUILESS_MAIN(BuildTest)
#include "tst_build.moc"
