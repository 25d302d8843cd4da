#include "download/download.h"

#include "download/internet.h"
#include "download/replacing_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <array>

namespace download {

namespace {

// The transfer buffer: each piece is written as soon as it arrives.
constexpr std::size_t kChunkSize = 4096;

const QString kInternetOpenFailed =
    QStringLiteral("An error occurred calling InternetOpen function");
const QString kInternetOpenUrlFailed =
    QStringLiteral("An error occurred calling InternetOpenUrl function");

// The program's executable file name without its extension.
QString agentName() {
    const QString path = QCoreApplication::instance()
                             ? QCoreApplication::applicationFilePath()
                             : QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return QFileInfo(path).completeBaseName();
}

// The address as it goes on the wire: spaces and non-ASCII letters percent-encoded, the rest kept.
std::string wireAddress(const QString& url) {
    return QUrl(url, QUrl::TolerantMode).toEncoded().toStdString();
}

Result failure(long code, QString description) {
    return {false, code, std::move(description)};
}

QString statusText(const internet::Connection& connection) {
    QString text = QString::number(connection.status());
    if (!connection.reason().empty())
        text += QLatin1Char(' ') + QString::fromStdString(connection.reason());
    return text;
}

} // namespace

Result CopyURLToFile(const QString& url, const QString& fileName) {
    return CopyURLToFile(url, fileName, Timeouts{});
}

Result CopyURLToFile(const QString& url, const QString& fileName, const Timeouts& timeouts) {
    if (url.isEmpty() || fileName.isEmpty())
        return failure(kInvalidArgument, url.isEmpty()
                                             ? QStringLiteral("There is no address to download.")
                                             : QStringLiteral("There is no file name to save to."));

    const auto session = internet::Session::open(agentName().toStdString());
    if (!session)
        return failure(kOpenFailed, kInternetOpenFailed);
    const auto connection = internet::Connection::open(*session, wireAddress(url), timeouts);
    if (!connection)
        return failure(kOpenFailed, kInternetOpenUrlFailed);
    if (connection->status() >= 400)
        return failure(connection->status(),
                       QStringLiteral("The server answered %1 instead of the file.")
                           .arg(statusText(*connection)));

    // The body goes to a temporary file beside the target, which replaces the target in one
    // rename once all of it has arrived; on failure the temporary file is removed.
    const QString shownName = QFileInfo(fileName).fileName();
    ReplacingFile file(fileName);
    if (!file.open())
        return failure(kWriteFailed, QStringLiteral("The file %1 could not be created: %2.")
                                         .arg(shownName, file.errorString()));

    std::array<char, kChunkSize> chunk;
    for (;;) {
        const internet::ReadResult piece = connection->read(chunk.data(), chunk.size());
        if (!piece.ok)
            return failure(kReadFailed,
                           QStringLiteral("The download broke off before the whole file arrived: "
                                          "%1.")
                               .arg(QString::fromStdString(connection->error())));
        if (piece.count == 0)
            break;
        if (!file.write(chunk.data(), piece.count))
            return failure(kWriteFailed, QStringLiteral("The file %1 could not be written: %2.")
                                             .arg(shownName, file.errorString()));
    }
    if (!file.commit())
        return failure(kWriteFailed, QStringLiteral("The file %1 could not be saved: %2.")
                                         .arg(shownName, file.errorString()));
    return {true, 0, QString()};
}

QString SaveName(const QString& address) {
    const qsizetype slash = address.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? address : address.mid(slash + 1);
}

std::optional<QString> SaveTarget(const QString& folder, const QString& address) {
    const QString name = SaveName(address);
    const bool onlyDots = name == QLatin1String(".") || name == QLatin1String("..");
    const bool leavesFolder = name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
                              name.contains(QLatin1Char(':')) || name.contains(QChar(u'\0'));
    if (name.isEmpty() || onlyDots || leavesFolder)
        return std::nullopt;
    // A root folder already ends in its separator.
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace download
