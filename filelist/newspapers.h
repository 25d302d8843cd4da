#pragma once
// The newspaper entries, read from the game client (game_client.h): the newest-issue number
// and its text. The number follows a given locale's rules; BuildFileList and ResolveItem of
// filelist.h use the system locale, the overloads below take the locale explicitly.

#include "filelist/filelist.h"
#include "filelist/game_client.h"

#include <QLocale>
#include <QString>

#include <optional>
#include <stdexcept>

namespace filelist {

// Thrown when the newest issue read from the game client is not a number.
class NumberError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The crumb's value with every "Issue:" removed, read as a number by the locale's rules with
// blanks around it allowed. Throws NumberError for anything else, infinities and NaN included.
double issueNumber(const QString& crumb, const QLocale& locale);

// Plain decimal text with at most 15 significant digits, the locale's decimal point, no group
// separators, no exponent and no fraction for whole numbers: 247, 247,5 or 100000000000000000000.
QString decimalText(double value, const QLocale& locale);

// The label of the issue after the newest: "Issue: " + (crumbs 0 as a number) + 1.
// Reads crumbs 0; throws VariableError or NumberError.
QString nextIssueLabel(VariableSource& vars, const QLocale& locale);

// The label of crumb k: its value with every "Issue:" spelt "Issue: ". Reads crumbs k.
QString crumbLabel(VariableSource& vars, int k);

// The path, under the media server's local content folder, of the newspaper entry with this label;
// nullopt when no current crumb names it. Throws VariableError or NumberError.
std::optional<QString> newspaperPath(const QString& label, VariableSource& vars,
                                     const QLocale& locale);

void BuildFileList(VariableSource& vars, const std::function<void(const QString&)>& append,
                   const QLocale& locale);
Resolution ResolveItem(const QString& text, VariableSource& vars, const QString& mediaRoot,
                       const QLocale& locale);

} // namespace filelist
