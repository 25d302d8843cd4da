/*
 * Words the messages about files that were not saved and about waits for a server, and settles
 * where a single save goes. Single and batch failures share their wording through
 * saveFailureText() and noFileNameText(). hostWaitText() turns the state of the host gate into
 * arguments for waitText(), which builds the sentence. Only saveTargetOrSayWhy() shows a box; the
 * other functions return text.
 */
#include "ui_base/save_reports.h"

#include "net/address.h"
#include "net/host_gate.h"
#include "ui_base/messages.h"
#include "ui_base/save_texts.h"
#include "ui_base/texts.h"

#include <QDir>
#include <QUrl>

#include <algorithm>

namespace ui {

QString saveFailureText(const download::CopyResult& result) {
    if (result.notConnected) {
        return text(kTextNotConnected);
    }
    // The description is used only when the result carries no cause.
    return text(kTextSaveFailedPrefix) +
           (result.cause.isEmpty() ? result.description : result.cause);
}

QString noFileNameText(const QString& address, const SaveFolder& folder) {
    // Each piece between slashes is tested, not just the last, so a reserved name used as a folder
    // counts too; the first match is the one named.
    const QStringList pieces = address.split(QLatin1Char('/'));
    const auto reserved =
        std::find_if(pieces.begin(), pieces.end(), collection::isReservedFileName);
    if (reserved != pieces.end()) {
        return text(kTextReservedNamePattern).arg(*reserved);
    }
    return folder.isProgramFolder
               ? text(kTextNoFileName)
               : text(kTextNoFileNameInPattern).arg(QDir::toNativeSeparators(folder.path));
}

QString batchFailureText(const download::BatchFile& file, const SaveFolder& folder) {
    if (file.path.isEmpty()) {
        return text(kTextSaveFailedPrefix) + noFileNameText(file.address, folder);
    }
    // A batch names the real cause: its server may be gone while the machine is online.
    download::CopyResult result = file.result;
    // Cleared on a copy, as file is const; this steers saveFailureText() past its early return to
    // the prefix and cause.
    result.notConnected = false;
    return saveFailureText(result);
}

QString batchFileNotes(const download::BatchFile& file) {
    // Both notes can apply at once. Each text starts with a space, so the result can follow a path
    // directly; it is empty when neither applies.
    return (file.shorterThanHeader ? text(kTextShorterThanHeader) : QString()) +
           (file.damagedOnDisk ? text(kTextDamagedOnDisk) : QString());
}

namespace {

// The cause of a wait in a few words, after the host.
QString waitCause(net::Cause cause, long status) {
    switch (cause) {
    case net::Cause::ConnectionRefused:
        return text(kTextConnectionRefused);
    case net::Cause::NoConnection:
        return QStringLiteral("name not found or no route");
    case net::Cause::TimedOut:
    case net::Cause::Stalled:
        return QStringLiteral("timed out");
    case net::Cause::BrokenOff:
        return QStringLiteral("connection broken off");
    case net::Cause::HttpStatus:
        return QStringLiteral("the server answered %1").arg(status);
    default:
        return QStringLiteral("no answer");
    }
}

} // namespace

QString waitText(const QString& address, net::Cause cause, long status, long long seconds,
                 bool forTerminal) {
    if (cause == net::Cause::HttpStatus && net::isBusyStatus(status)) {
        return text(forTerminal ? kTextServerBusyLinePattern : kTextServerBusyPattern).arg(seconds);
    }
    const QUrl url(address);
    // port() is -1 when the address states no port; otherwise the port is shown after the host, as
    // in localhost:8080.
    const QString host =
        url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
    // The first arg() fills %1 and %2 together, which leaves %3 for the seconds.
    return text(forTerminal ? kTextCantReachLinePattern : kTextCantReachPattern)
        .arg(host, waitCause(cause, status))
        .arg(seconds);
}

std::optional<QString> hostWaitText(const QString& address, bool forTerminal) {
    const std::optional<QUrl> url = net::parseAddress(address);
    const net::HostGate& gate = net::HostGate::instance();
    // An address that does not parse counts as not paused, so url holds a value wherever pause
    // does.
    const auto pause = url ? gate.pauseLeft(*url) : std::nullopt;
    if (!pause) {
        return std::nullopt;
    }
    // Rounds up to whole seconds: 1 ms gives 1 and 1001 ms gives 2, so a wait with time left does
    // not read as 0.
    const long long seconds = (pause->count() + 999) / 1000;
    // 429 stands in for whichever busy answer caused the pause; the busy texts show the seconds
    // but not the status.
    return gate.refusing(*url)
               ? waitText(address, net::Cause::ConnectionRefused, 0, seconds, forTerminal)
               : waitText(address, net::Cause::HttpStatus, 429, seconds, forTerminal);
}

std::optional<QString> saveTargetOrSayWhy(QWidget* parent, const QString& address,
                                          const SaveFolder& folder) {
    const QString failed = text(kTextSaveFailedPrefix);
    // Comes before prepareSaveFolder(), so that an address naming no file does not get a missing
    // folder created for it.
    const std::optional<QString> target = download::SaveTarget(folder.path, address);
    if (!target) {
        // A name like "..", "a\b" or "" would leave the folder or name no file: fetch nothing.
        showMessage(parent, failed + noFileNameText(address, folder));
        return std::nullopt;
    }
    if (const std::optional<QString> problem = prepareSaveFolder(folder)) {
        showMessage(parent, failed + *problem); // nothing is fetched, nor written elsewhere
        return std::nullopt;
    }
    return target;
}

} // namespace ui
