/*
 * Fetches one web address into a file, blocking until done, and works out names for saved files.
 * CopyURLToFile checks its arguments, opens a session under the agent name and hands it to a
 * FileTransfer; run() loops until the outcome is settled, and only then does result() hold the
 * answer. SaveTarget builds on SaveName and touches neither network nor disk.
 */
#include "download/download.h"

#include "download/file_transfer.h"
#include "net/http.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace download {

namespace {

const QString kInternetOpenFailed =
    QStringLiteral("An error occurred calling InternetOpen function");

CopyResult failure(long code, QString description) {
    return {false, code, description, description};
}

} // namespace

QString AgentName() {
    // Qt knows the executable's path only once an application object exists; before that, Linux's
    // link to the running program supplies it.
    const QString path = QCoreApplication::instance()
                             ? QCoreApplication::applicationFilePath()
                             : QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    // Cuts from the last dot only: "tool.bin.x" gives "tool.bin".
    return QFileInfo(path).completeBaseName();
}

CopyResult CopyURLToFile(const QString& url, const QString& fileName) {
    return CopyURLToFile(url, fileName, net::Timeouts{});
}

CopyResult CopyURLToFile(const QString& url, const QString& fileName,
                         const net::Timeouts& timeouts) {
    if (url.isEmpty() || fileName.isEmpty()) {
        // With both empty, the address is the one reported.
        return failure(kInvalidArgument, url.isEmpty()
                                             ? QStringLiteral("There is no address to download.")
                                             : QStringLiteral("There is no file name to save to."));
    }

    const auto session = net::Session::open(AgentName().toStdString());
    if (!session) {
        return failure(kOpenFailed, kInternetOpenFailed);
    }
    // The false turns off If-Modified-Since, so an existing file never spares the download.
    FileTransfer transfer(*session, url, fileName, {timeouts, false});
    transfer.run();
    return transfer.result();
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
    if (name.isEmpty() || onlyDots || leavesFolder || collection::isReservedFileName(name)) {
        return std::nullopt;
    }
    // A root folder already ends in its separator.
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace download
