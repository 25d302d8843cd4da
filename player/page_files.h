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
    // The folder the program was installed with (<exe dir>/../share/skerrow-downloader/player),
    // or the build folder's; with neither, no file is found.
    PageFiles();

    // The file named by a request path such as "/player.html": only plain names of the
    // kinds the page uses; nothing else on the machine can be reached through here.
    std::optional<PageFile> file(const QString& requestPath);

private:
    QString folder_;
    QHash<QString, PageFile> cache_;
};

} // namespace player
