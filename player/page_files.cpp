#include "page_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace player {

namespace {

QString findFolder() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/ruffle");
    if (QFileInfo::exists(beside + QStringLiteral("/player.html"))) {
        return beside;
    }
    return QStringLiteral(SKERROW_PLAYER_BUILD_WEB_DIR);
}

QByteArray contentTypeFor(const QString& name) {
    if (name.endsWith(QLatin1String(".html"))) {
        return "text/html; charset=utf-8";
    }
    if (name.endsWith(QLatin1String(".js"))) {
        return "text/javascript; charset=utf-8";
    }
    if (name.endsWith(QLatin1String(".css"))) {
        return "text/css; charset=utf-8";
    }
    if (name.endsWith(QLatin1String(".wasm"))) {
        return "application/wasm";
    }
    return {};
}

} // namespace

PageFiles::PageFiles() : folder_(findFolder()) {}

std::optional<PageFile> PageFiles::file(const QString& requestPath) {
    static const QRegularExpression kPlainName(
        QStringLiteral("^/([A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*)$"));
    const QRegularExpressionMatch match = kPlainName.match(requestPath);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QString name = match.captured(1);
    const QByteArray type = contentTypeFor(name);
    if (type.isEmpty()) {
        return std::nullopt;
    }
    if (auto cached = cache_.constFind(name); cached != cache_.constEnd()) {
        return *cached;
    }
    QFile f(folder_ + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    PageFile page{type, f.readAll()};
    cache_.insert(name, page);
    return page;
}

} // namespace player
