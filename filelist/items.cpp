/*
 * Joins a label to its indent, padding and code and cuts it out again; both directions use the
 * same widths, so a label's own blanks survive.
 */
#include "filelist/items.h"

namespace filelist {

QString headerItem(const QString& label) {
    return label + QString(kCodePadding, u' ') + kHeaderCode;
}

QString fileItem(const QString& label, QChar code) {
    return QString(kFileItemIndent, u' ') + label + QString(kCodePadding, u' ') + code;
}

std::optional<QString> headerItemLabel(const QString& text) {
    if (text.size() < kCodePadding + 1) {
        return std::nullopt;
    }
    return text.left(text.size() - (kCodePadding + 1));
}

std::optional<QString> fileItemLabel(const QString& text) {
    const qsizetype length = text.size();
    if (length < kCodePadding + 1) {
        return std::nullopt;
    }
    const QString withIndent = text.left(length - (kCodePadding + 1));
    if (length < kFileItemIndent + kCodePadding + 1) {
        return std::nullopt;
    }
    // Takes the indent off by counting from the right: a 3-letter label makes 7 + 3 + 150 + 1 =
    // 161 characters, and 161 - 158 leaves the last 3.
    return withIndent.right(length - (kFileItemIndent + kCodePadding + 1));
}

QChar categoryCode(const QString& text) {
    return text.isEmpty() ? QChar() : text.back();
}

} // namespace filelist
