#include "filelist/items.h"

namespace filelist {

QString headerItem(const QString& label) {
    return label + QString(kCodePadding, u' ') + kHeaderCode;
}

QString fileItem(const QString& label, QChar code) {
    return QString(kFileItemIndent, u' ') + label + QString(kCodePadding, u' ') + code;
}

QChar categoryCode(const QString& text) {
    return text.isEmpty() ? QChar() : text.back();
}

} // namespace filelist
