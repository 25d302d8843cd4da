#pragma once
// The text of one file list entry: an indent, the label, a run of spaces that pushes the category
// code out of view, and the one-character category code at the far right end.

#include <QChar>
#include <QString>

#include <optional>

namespace filelist {

inline constexpr QChar kHeaderCode = u'M';
inline constexpr QChar kRoomCode = u'R';
inline constexpr QChar kNewspaperCode = u'N';
inline constexpr QChar kBookCode = u'B';
inline constexpr QChar kCatalogueCode = u'C';

inline constexpr int kFileItemIndent = 7;
inline constexpr int kCodePadding = 150;

// The label, 150 spaces, then "M".
QString headerItem(const QString& label);

// 7 spaces, the label, 150 spaces, then the code.
QString fileItem(const QString& label, QChar code);

// The label of a header entry: the text without its last 151 characters; nullopt for a text
// shorter than that.
std::optional<QString> headerItemLabel(const QString& text);

// The label of a file entry, cut in two steps: the code and the 150 spaces behind it, then the
// indent in front of it; nullopt for a text too short for either cut.
std::optional<QString> fileItemLabel(const QString& text);

// The last character of an entry's text; QChar() for an empty text.
QChar categoryCode(const QString& text);

} // namespace filelist
