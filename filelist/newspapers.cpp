/*
 * Turns the client's issue texts into entry labels, and a label back into a newspaper path. There
 * is no stored link between the two: newspaperPath makes the labels afresh from the client's
 * variables and compares text, so it depends on nextIssueLabel and crumbLabel spelling an issue
 * exactly as they did when the list was built, with the same locale.
 */
#include "filelist/newspapers.h"

#include <cmath>

namespace filelist {
namespace {

const QString kIssueWord = QStringLiteral("Issue:");
const QString kIssueLabelPrefix = QStringLiteral("Issue: ");
// Character arrays, not QStrings: the paths may be asked for during other files' static
// initialisation.
constexpr char kNewsCrumbs[] = ".NEWS_CRUMBS.news_crumbs.";
constexpr char kNewsPaths[] = ".NEWS_CRUMBS.news_paths.";

} // namespace

QString crumbPath(int k) {
    return QLatin1String(kShellPath) + QLatin1String(kNewsCrumbs) + QString::number(k) +
           QLatin1String(".issue");
}

QString currentNewsPath() {
    return QLatin1String(kShellPath) + QLatin1String(kNewsPaths) + QLatin1String("current_news");
}

QString oldNewsPath(int k) {
    return QLatin1String(kShellPath) + QLatin1String(kNewsPaths) + QLatin1String("old_news") +
           QString::number(k);
}

double issueNumber(const QString& crumb, const QLocale& locale) {
    QString text = crumb;
    text.remove(kIssueWord);
    // QLocale reads no surrounding blanks, so they are trimmed here.
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value)) {
        throw NumberError("The newest newspaper issue is not a number: \"" + crumb.toStdString() +
                          "\"");
    }
    return value;
}

QString decimalText(double value, const QLocale& locale) {
    // Scientific form with 14 decimals rounds to 15 significant digits: "-2.47000000000000e+02".
    const QString scientific = QString::number(value, 'e', 14);
    const bool negative = scientific.startsWith(u'-');
    const qsizetype exponentAt = scientific.indexOf(u'e');
    // 247.5 is "2.47500000000000e+02" here: digits ends up as "2475" with exponent 2, so the point
    // belongs after the third digit.
    QString digits = scientific.mid(negative ? 1 : 0, exponentAt - (negative ? 1 : 0));
    digits.remove(u'.');
    const int exponent = scientific.mid(exponentAt + 1).toInt();

    while (digits.size() > 1 && digits.endsWith(u'0')) {
        digits.chop(1);
    }
    // Leaves before the sign is added, so negative zero reads "0" too.
    if (digits == u"0") {
        return QStringLiteral("0");
    }

    const qsizetype integerDigits = exponent + 1;
    QString integerPart;
    QString fraction;
    if (integerDigits <= 0) {
        integerPart = QStringLiteral("0");
        // 0.05 has the digit "5" and exponent -2, so integerDigits is -1 and one zero goes in
        // front: "05".
        fraction = QString(-integerDigits, u'0') + digits;
    } else if (integerDigits >= digits.size()) {
        integerPart = digits + QString(integerDigits - digits.size(), u'0');
    } else {
        integerPart = digits.left(integerDigits);
        fraction = digits.mid(integerDigits);
    }

    QString text = negative ? QStringLiteral("-") : QString();
    text += integerPart;
    if (!fraction.isEmpty()) {
        text += locale.decimalPoint() + fraction;
    }
    return text;
}

QString nextIssueLabel(VariableSource& vars, const QLocale& locale) {
    const double newest = issueNumber(vars.getVariable(crumbPath(0)), locale);
    return kIssueLabelPrefix + decimalText(newest + 1, locale);
}

QString crumbLabel(VariableSource& vars, int k) {
    return vars.getVariable(crumbPath(k)).replace(kIssueWord, kIssueLabelPrefix);
}

std::optional<QString> newspaperPath(const QString& label, VariableSource& vars,
                                     const QLocale& locale) {
    // This reads crumbs 0 as a number first, so a newest issue that is no number throws even for
    // an older entry's label.
    if (label == nextIssueLabel(vars, locale)) {
        return vars.getVariable(currentNewsPath());
    }
    // Equal crumbs give equal labels, and the lowest k then wins. A label the client has since
    // moved past matches nothing.
    for (int k = 0; k < kCrumbCount; ++k) {
        if (label == crumbLabel(vars, k)) {
            return vars.getVariable(oldNewsPath(k));
        }
    }
    return std::nullopt;
}

} // namespace filelist
