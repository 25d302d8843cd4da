#include "catalogue.h"

#include "demo_server.h"

#include "filelist/filelist.h"

#include <QHash>

namespace demo {

namespace {

// Answers the program's file list with what our stand-in client publishes.
class PublishedCrumbs : public filelist::VariableSource {
public:
    QString getVariable(const QString& path) override {
        const NewsCrumbs& news = newsCrumbs();
        const QString shell = QStringLiteral("_level0.instance.shell.NEWS_CRUMBS.");
        for (int k = 0; k < int(news.issues.size()); ++k) {
            if (path == shell + QStringLiteral("news_crumbs.%1.issue").arg(k))
                return news.issues[k].crumb;
            if (path == shell + QStringLiteral("news_paths.old_news%1").arg(k))
                return news.issues[k].path;
        }
        if (path == shell + QStringLiteral("news_paths.current_news"))
            return news.currentNews;
        throw filelist::VariableError("not published: " + path.toStdString());
    }
};

QList<ContentItem> buildItems() {
    // The list's own texts, resolved against an empty media root, give the paths.
    QStringList texts;
    PublishedCrumbs crumbs;
    filelist::BuildFileList(crumbs, [&](const QString& text) { texts.append(text); });

    QList<ContentItem> items;
    QString section;
    for (const QString& text : texts) {
        const filelist::Resolution r = filelist::ResolveItem(text, crumbs, QString());
        if (r.kind == filelist::Resolution::Kind::Header)
            section = text.left(text.size() - 151); // label, 150 spaces, "M"
        else if (r.kind == filelist::Resolution::Kind::Address)
            items.append({r.address, section, text.mid(7, text.size() - 158)});
    }
    return items;
}

} // namespace

const QList<ContentItem>& contentItems() {
    static const QList<ContentItem> items = buildItems();
    return items;
}

const ContentItem* findContentItem(const QString& path) {
    static const QHash<QString, const ContentItem*> byPath = [] {
        QHash<QString, const ContentItem*> index;
        for (const ContentItem& item : contentItems())
            index.insert(item.path, &item);
        return index;
    }();
    return byPath.value(path, nullptr);
}

} // namespace demo
