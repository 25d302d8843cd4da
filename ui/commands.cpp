#include "ui/commands.h"

#include "download/download.h"
#include "download/retried_transfer.h"
#include "ui/messages.h"
#include "ui/progress_run.h"
#include "ui/save_texts.h"
#include "ui/texts.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace ui {

namespace {

// The download runs from the event loop, asked again as Save All's files are (a server's
// Retry-After, the program's back-off, 60 s of waiting in all); its dialog shows when it takes
// a while. Nothing when the user cancelled it (and nothing of it was kept).
std::optional<download::CopyResult> downloadWithProgress(QWidget* parent, const QString& address,
                                                         const QString& target) {
    const QString name = download::SaveName(address);
    const QString saving = text(kTextSavingPattern).arg(name);
    ProgressRun progress(parent, saving);
    std::unique_ptr<download::RetriedTransfer> transfer;
    const auto advance = [&] {
        if (transfer && transfer->advance()) {
            progress.finish();
        }
    };
    const auto session =
        net::Session::openDriven(download::AgentName().toStdString(), [&] { advance(); });
    if (!session) {
        return download::CopyURLToFile(address, target); // it reports the same failure
    }
    QProgressDialog& dialog = progress.dialog();
    // The transfer may wait its turn at the server's gate; queued, as the gate calls back from
    // inside another request's end.
    const auto wake = [&] { QMetaObject::invokeMethod(&dialog, advance, Qt::QueuedConnection); };
    download::FileTransfer::Options options;
    options.movie = true; // what Save keeps is a movie, or nothing
    options.wake = wake;
    transfer = std::make_unique<download::RetriedTransfer>(*session, address, target, options,
                                                           download::SaveRetryPolicy());
    transfer->start();
    advance();
    const bool done = progress.run(kSaveProgressDelayMs, [&] {
        const download::FileTransfer& now = transfer->transfer();
        const std::optional<std::chrono::milliseconds> wait = transfer->waitLeft();
        dialog.setLabelText(
            wait ? saving + QLatin1Char('\n') +
                       text(kTextWaitingPattern)
                           .arg(name)
                           .arg(std::chrono::ceil<std::chrono::seconds>(*wait).count())
                 : saving);
        const std::optional<long long> expected = now.expected();
        if (expected && *expected > 0) {
            dialog.setRange(0, 100);
            dialog.setValue(static_cast<int>(now.received() * 100 / *expected));
        } else if (now.outcome() == download::FileTransfer::Outcome::Running || wait) {
            dialog.setRange(0, 0); // a busy bar: the length is unknown
        }
    });
    if (!done) {
        transfer->cancel();
        return std::nullopt;
    }
    return transfer->transfer().result();
}

} // namespace

QString saveFailureText(const download::CopyResult& result) {
    if (result.notConnected) {
        return text(kTextNotConnected);
    }
    return text(kTextSaveFailedPrefix) +
           (result.cause.isEmpty() ? result.description : result.cause);
}

QString noFileNameText(const QString& address, const SaveFolder& folder) {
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
    result.notConnected = false;
    return saveFailureText(result);
}

QString batchFileNotes(const download::BatchFile& file) {
    return (file.shorterThanHeader ? text(kTextShorterThanHeader) : QString()) +
           (file.damagedOnDisk ? text(kTextDamagedOnDisk) : QString());
}

bool confirmSave(QWidget* parent, int previewPercentLoaded, const QString& question) {
    if (previewPercentLoaded != 100) {
        showMessage(parent, text(kTextNotLoaded));
        return false;
    }
    return askYesNo(parent, question);
}

std::optional<QString> saveTargetOrSayWhy(QWidget* parent, const QString& address,
                                          const SaveFolder& folder) {
    const QString failed = text(kTextSaveFailedPrefix);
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

void saveAddress(QWidget* parent, const QString& address, const SaveFolder& folder) {
    const std::optional<QString> target = saveTargetOrSayWhy(parent, address, folder);
    if (!target) {
        return;
    }
    const std::optional<download::CopyResult> result =
        address.isEmpty() ? download::CopyURLToFile(address, *target)
                          : downloadWithProgress(parent, address, *target);
    if (!result || result->ok) {
        return; // cancelled, or saved: neither says anything
    }
    showMessage(parent, saveFailureText(*result));
}

void copyAddress(const QString& address) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(address);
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
    const QString host =
        url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
    return text(forTerminal ? kTextCantReachLinePattern : kTextCantReachPattern)
        .arg(host, waitCause(cause, status))
        .arg(seconds);
}

std::optional<QString> serverWaitText(const download::BatchSave& batch, const QString& mediaRoot,
                                      bool forTerminal) {
    const auto pause = batch.serverPauseLeft();
    if (!pause) {
        return std::nullopt;
    }
    const long long seconds = (pause->count() + 999) / 1000;
    return batch.serverRefusing()
               ? waitText(mediaRoot, net::Cause::ConnectionRefused, 0, seconds, forTerminal)
               : waitText(mediaRoot, net::Cause::HttpStatus, 503, seconds, forTerminal);
}

} // namespace ui
