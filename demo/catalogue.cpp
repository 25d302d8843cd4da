#include "catalogue.h"

#include <QRegularExpression>

namespace demo {

// Interim: any file name under the content folders.
const QList<ContentItem>& contentItems() {
    static const QList<ContentItem> items;
    return items;
}

const ContentItem* findContentItem(const QString& path) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^/play/v2/content/(global/rooms|local/en/(books|catalogues|news/2026/issue\d+))/([a-z0-9_]+)\.swf$)"));
    thread_local ContentItem item;
    const auto m = pattern.match(path);
    if (!m.hasMatch())
        return nullptr;
    item = {path, m.captured(1), m.captured(3)};
    return &item;
}

} // namespace demo
