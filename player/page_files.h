#pragma once
// The player page and the engine's files, read from the folder they were installed in.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace player {

struct PageFile {
    QByteArray contentType;
    QByteArray bytes;
};

class PageFiles {
public:
    // The folder beside the program (<exe dir>/ruffle), or the build tree's when absent.
    PageFiles();

    // The file named by a request path such as "/player.html": only plain names of the
    // kinds the page uses; nothing else on the machine can be reached through here.
    std::optional<PageFile> file(const QString& requestPath);

private:
    QString folder_;
    QHash<QString, PageFile> cache_;
};

} // namespace player
