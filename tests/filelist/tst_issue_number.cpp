/*
 * Checks how an issue number is read from a crumb's text and written back as a label, first
 * through filelist::issueNumber and filelist::decimalText alone and then through a whole build and
 * resolve. The locale settles the decimal point in both directions, so a label built under one
 * locale has to be resolved under the same one. The last two tests take that round trip, one with
 * an explicit German locale and one through the calls without a locale argument.
 */
#include "fake_variables.h"

#include "filelist/filelist.h"
#include "filelist/items.h"
#include "filelist/newspapers.h"

#include <QTest>

#include <limits>

namespace {

const QLocale kC = QLocale::c();
const QLocale kGerman = QLocale(QLocale::German, QLocale::Germany);

QStringList newspaperItems(filelist::VariableSource& vars, const QLocale* locale) {
    QStringList items;
    const auto append = [&](const QString& item) {
        // With the other sections dropped, position 0 is the next issue and position 1 is crumb 0.
        if (filelist::categoryCode(item) == u'N') {
            items.append(item);
        }
    };
    // A null pointer picks the call without a locale argument, which follows the system locale;
    // passing some locale in its place would leave that call untested.
    if (locale) {
        filelist::BuildFileList(vars, append, *locale);
    } else {
        filelist::BuildFileList(vars, append);
    }
    return items;
}

} // namespace

class IssueNumberTest : public QObject {
    Q_OBJECT
private slots:
    void issueNumber_data();
    void issueNumber();
    void decimalText_data();
    void decimalText();
    void decimalCommaLocale();
    void systemLocale();
};

void IssueNumberTest::issueNumber_data() {
    QTest::addColumn<QString>("crumb");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<double>("value");

    QTest::newRow("plain") << "246" << kC << true << 246.0;
    QTest::newRow("word removed") << "Issue:246" << kC << true << 246.0;
    QTest::newRow("every word removed") << "Issue:24Issue:6" << kC << true << 246.0;
    QTest::newRow("blanks around") << " \t246 \n" << kC << true << 246.0;
    QTest::newRow("space after colon") << "Issue: 246" << kC << true << 246.0;
    QTest::newRow("fraction") << "Issue:246.5" << kC << true << 246.5;
    QTest::newRow("exponent") << "Issue:2.46e2" << kC << true << 246.0;
    QTest::newRow("negative") << "Issue:-3" << kC << true << -3.0;
    QTest::newRow("decimal comma") << "Issue:246,5" << kGerman << true << 246.5;

    QTest::newRow("empty") << "" << kC << false << 0.0;
    QTest::newRow("word only") << "Issue:" << kC << false << 0.0;
    QTest::newRow("blanks only") << "   " << kC << false << 0.0;
    QTest::newRow("word in other case") << "ISSUE:246" << kC << false << 0.0;
    QTest::newRow("trailing text") << "246th" << kC << false << 0.0;
    QTest::newRow("blank inside") << "24 6" << kC << false << 0.0;
    // Number parsers commonly accept inf and nan as doubles, so these rows demand that the result
    // is also finite.
    QTest::newRow("infinity") << "inf" << kC << false << 0.0;
    QTest::newRow("not a number") << "nan" << kC << false << 0.0;
    QTest::newRow("overflow") << "1e999" << kC << false << 0.0;
}

void IssueNumberTest::issueNumber() {
    QFETCH(QString, crumb);
    QFETCH(QLocale, locale);
    QFETCH(bool, isNumber);
    QFETCH(double, value);

    if (isNumber) {
        QCOMPARE(filelist::issueNumber(crumb, locale), value);
    } else {
        QVERIFY_THROWS_EXCEPTION(filelist::NumberError, filelist::issueNumber(crumb, locale));
    }
}

void IssueNumberTest::decimalText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");

    QTest::newRow("whole") << 247.0 << kC << "247";
    // German text would normally group this as 1.234.567; a label must stay plain digits.
    QTest::newRow("no group separators") << 1234567.0 << kGerman << "1234567";
    QTest::newRow("zero") << 0.0 << kC << "0";
    QTest::newRow("negative zero") << -0.0 << kC << "0";
    QTest::newRow("negative") << -12.0 << kC << "-12";
    QTest::newRow("fraction") << 247.5 << kC << "247.5";
    QTest::newRow("decimal comma") << 247.5 << kGerman << "247,5";
    // At 17 digits this sum reads 1.1000000000000001; keeping 15 significant digits hides the
    // noise.
    QTest::newRow("binary noise rounded away") << 0.1 + 1.0 << kC << "1.1";
    QTest::newRow("a third") << 1.0 / 3.0 << kC << "0.333333333333333";
    QTest::newRow("small") << 0.000001234 << kC << "0.000001234";
    QTest::newRow("15 digits kept") << 999999999999999.0 << kC << "999999999999999";
    // Fifteen digits are kept and the sixteenth becomes a zero, so the ending 3456 rounds to 3460.
    QTest::newRow("16th digit rounded") << 1234567890123456.0 << kC << "1234567890123460";
    QTest::newRow("rounds up a digit") << 9999999999999999.0 << kC << "10000000000000000";
    QTest::newRow("large, no exponent") << 1e20 << kC << "100000000000000000000";
    QTest::newRow("large, 15 digits") << 123456789012345678.0 << kC << "123456789012346000";
}

void IssueNumberTest::decimalText() {
    QFETCH(double, value);
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QCOMPARE(filelist::decimalText(value, locale), text);
}

void IssueNumberTest::decimalCommaLocale() {
    FakeVariables vars = normalClient();
    vars.values[crumb(0)] = "Issue:246,5";
    // The crumb is read as 246.5, one more is 247.5, and that is written with a comma again.
    const QStringList items = newspaperItems(vars, &kGerman);
    QCOMPARE(items.value(0), filelist::fileItem("Issue: 247,5", u'N'));
    QCOMPARE(items.value(1), filelist::fileItem("Issue: 246,5", u'N'));

    // Resolving reads crumb 0 again and works out the label to compare, so leaving out kGerman
    // would make the result depend on the system locale.
    const filelist::Resolution next =
        filelist::ResolveItem(items.value(0), vars, "http://127.0.0.1", kGerman);
    QCOMPARE(next.kind, filelist::Resolution::Kind::Address);
    QCOMPARE(next.address, "http://127.0.0.1/play/v2/content/local/en/News/Current Issue.swf");
}

// Also run with a decimal comma as the system locale (see CMakeLists.txt): the public functions
// follow the system locale, whatever it is.
void IssueNumberTest::systemLocale() {
    const QString point = QLocale::system().decimalPoint();
    // Guards the run under a German LC_ALL: if the comma were not in force, the rest would pass
    // without trying it.
    if (qEnvironmentVariable("LC_ALL").startsWith("de_")) {
        QCOMPARE(point, ",");
    }

    FakeVariables vars = normalClient();
    // The blank at the end must not spoil the number, and the fraction has to survive the step to
    // the next issue: 246.5 + 1 = 247.5.
    vars.values[crumb(0)] = "Issue: 246" + point + "5 ";
    const QStringList items = newspaperItems(vars, nullptr);
    const QString nextItem = filelist::fileItem("Issue: 247" + point + "5", u'N');
    QCOMPARE(items.value(0), nextItem);

    const filelist::Resolution next = filelist::ResolveItem(nextItem, vars, "http://127.0.0.1");
    QCOMPARE(next.kind, filelist::Resolution::Kind::Address);
}

QTEST_GUILESS_MAIN(IssueNumberTest)
#include "tst_issue_number.moc"
