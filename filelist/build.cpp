/*
 * Walks the sections in table order and hands each entry to append as soon as its text is made.
 * The newspaper section is the one that reads the client: the computed next issue goes first, then
 * the crumbs by rising k, then the section's fixed labels.
 */
#include "filelist/filelist.h"

#include "filelist/items.h"
#include "filelist/newspapers.h"
#include "filelist/tables.h"

namespace filelist {

void BuildFileList(VariableSource& vars, const std::function<void(const QString&)>& append,
                   const QLocale& locale) {
    for (const Section& section : sections()) {
        append(headerItem(QLatin1String(section.header)));
        if (section.code == kNewspaperCode) {
            append(fileItem(nextIssueLabel(vars, locale), kNewspaperCode));
            for (int k = 0; k < kCrumbCount; ++k) {
                append(fileItem(crumbLabel(vars, k), kNewspaperCode));
            }
        }
        for (const char* label : section.labels) {
            append(fileItem(QLatin1String(label), section.code));
        }
    }
}

void BuildFileList(VariableSource& vars, const std::function<void(const QString&)>& append) {
    BuildFileList(vars, append, QLocale::system());
}

} // namespace filelist
