#include "demo/catalogue.h"

#include "demo/demo_server.h"

#include "filelist/filelist.h"
#include "filelist/game_client.h"
#include "filelist/items.h"

#include <QHash>

namespace demo {

namespace {

// Answers the program's file list with what our stand-in client publishes.
class PublishedCrumbs : public filelist::VariableSource {
public:
    // Compares path with the crumb path and the news path of each issue k, then with the current
    // news path. Any other path throws instead of returning an empty text.
    QString getVariable(const QString& path) override {
        const NewsCrumbs& news = newsCrumbs();
        for (int k = 0; k < int(news.issues.size()); ++k) {
            if (path == filelist::crumbPath(k)) {
                return news.issues[k].crumb;
            }
            if (path == filelist::oldNewsPath(k)) {
                return news.issues[k].path;
            }
        }
        if (path == filelist::currentNewsPath()) {
            return news.currentNews;
        }
        throw filelist::VariableError("not published: " + path.toStdString());
    }
};

QList<ContentItem> buildItems() {
    // The list's own texts, resolved against an empty media root, give the paths.
    QStringList texts;
    PublishedCrumbs crumbs;
    filelist::BuildFileList(crumbs, [&](const QString& text) { texts.append(text); });

    QList<ContentItem> items;
    // Carries the last header's label forward: after the header "Rooms", the file "Town" gets the
    // section "Rooms". Texts that resolve to neither a header nor an address add nothing.
    QString section;
    for (const QString& text : texts) {
        const filelist::Resolution r = filelist::ResolveItem(text, crumbs, QString());
        if (r.kind == filelist::Resolution::Kind::Header) {
            section = filelist::headerItemLabel(text).value_or(QString());
        } else if (r.kind == filelist::Resolution::Kind::Address) {
            items.append({r.address, section, filelist::fileItemLabel(text).value_or(QString())});
        }
    }
    return items;
}

} // namespace

const QList<ContentItem>& contentItems() {
    static const QList<ContentItem> items = buildItems();
    return items;
}

const QList<ExtraMovie>& extraMovies() {
    static const QList<ExtraMovie> movies = [] {
        const QString parts = QStringLiteral("Parts");
        const auto extra = [&](const char* path, const char* label, QString loadedBy,
                               const char* captured) {
            return ExtraMovie{{QLatin1String(path), parts, QLatin1String(label)},
                              std::move(loadedBy),
                              QLatin1String(captured)};
        };
        const QString rooms = QStringLiteral("/play/v2/content/global/rooms/");
        return QList<ExtraMovie>{
            extra("/play/v2/client/interface.swf", "Interface", QLatin1String(kClientPath),
                  "20170310080000"),
            extra("/play/v2/content/global/rooms/parts/plaza_stage.swf", "Plaza Stage",
                  rooms + QStringLiteral("plaza.swf"), "20161120143000"),
            extra("/play/v2/content/global/rooms/parts/pizza_oven.swf", "Pizza Oven",
                  rooms + QStringLiteral("pizza.swf"), "20140220101500"),
            extra("/play/v2/content/global/parties/fair2013.swf", "Fair 2013", QString(),
                  "20130815110000"),
            extra("/play/v2/content/global/parties/halloween2012.swf", "Halloween 2012", QString(),
                  "20121031200000"),
        };
    }();
    return movies;
}

const ExtraMovie* findExtraMovie(const QString& path) {
    for (const ExtraMovie& movie : extraMovies()) {
        if (movie.item.path == path) {
            return &movie;
        }
    }
    return nullptr;
}

// Scans the whole table, since one movie may load several parts. The plaza room gives one path,
// its stage; a movie that loads nothing gives an empty list.
QStringList partsLoadedBy(const QString& path) {
    QStringList parts;
    for (const ExtraMovie& movie : extraMovies()) {
        if (movie.loadedBy == path) {
            parts.append(movie.item.path);
        }
    }
    return parts;
}

const ContentItem* findContentItem(const QString& path) {
    // The pointers aim at elements of contentItems(), a static list that is not altered once
    // built, so they stay valid. If a path came twice, the later entry would win.
    static const QHash<QString, const ContentItem*> byPath = [] {
        QHash<QString, const ContentItem*> index;
        for (const ContentItem& item : contentItems()) {
            index.insert(item.path, &item);
        }
        return index;
    }();
    return byPath.value(path, nullptr);
}

} // namespace demo
