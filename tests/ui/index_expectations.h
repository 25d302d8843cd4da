#pragma once
// What listing and saving the demo archive's index should give, for the tests of the index
// commands and of the program that runs them.

#include "demo/archive_index.h"
#include "demo/catalogue.h"
#include "demo/demo_server.h"

#include "test_files.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace testindex {

// The listing, a line a file sorted by path, worked out from the demo's own catalogue: each
// list file, and the client, at the one 2017 capture; each part and party at its only capture.
inline QStringList expectedListing(const demo::DemoServer& server) {
    const QString serverRoot = server.root();
    QList<std::pair<QString, QString>> files; // path, timestamp
    files.append(
        {QString::fromLatin1(demo::kClientPath).mid(1), QLatin1String(demo::kArchiveCapture)});
    for (const demo::ContentItem& item : demo::contentItems()) {
        files.append({item.path.mid(1), QLatin1String(demo::kArchiveCapture)});
    }
    for (const demo::ExtraMovie& extra : demo::extraMovies()) {
        files.append({extra.item.path.mid(1), extra.captured});
    }
    std::sort(files.begin(), files.end());
    QStringList lines;
    for (const auto& [path, timestamp] : files) {
        lines.append(QStringLiteral("%1\t%2\t%3/web/%2id_/%4/%1\t%5")
                         .arg(path, timestamp, serverRoot, QLatin1String(demo::kArchivedMediaRoot),
                              server.recordedDigest(u'/' + path, timestamp)));
    }
    return lines;
}

// Standard error without the lines that tell how far a long index has loaded ("index: 3 pages,
// 20 files"), which a loaded machine may print for any index.
inline QString withoutProgress(const QString& err) {
    QStringList lines = err.split(u'\n');
    lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("index: ")); });
    return lines.join(u'\n');
}

} // namespace testindex
