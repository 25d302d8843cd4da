#include "ui/commands.h"

#include "download/download.h"
#include "download/file_transfer.h"
#include "ui/messages.h"
#include "ui/progress_run.h"
#include "ui/save_texts.h"
#include "ui/texts.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

#include <algorithm>

namespace ui {

namespace {

// The download runs from the event loop; its dialog shows when it takes a while. Nothing when
// the user cancelled it (and nothing of it was kept).
std::optional<download::CopyResult> downloadWithProgress(QWidget* parent, const QString& address,
                                                         const QString& target) {
    ProgressRun progress(parent, text(kTextSavingPattern).arg(download::SaveName(address)));
    std::unique_ptr<download::FileTransfer> transfer;
    const auto session = net::Session::openDriven(download::AgentName().toStdString(), [&] {
        if (transfer && transfer->advance()) {
            progress.finish();
        }
    });
    if (!session) {
        return download::CopyURLToFile(address, target); // it reports the same failure
    }
    // The transfer may wait its turn at the server's gate; queued, as the gate calls back from
    // inside another request's end.
    const auto wake = [&] {
        QMetaObject::invokeMethod(
            &progress.dialog(),
            [&] {
                if (transfer && transfer->advance()) {
                    progress.finish();
                }
            },
            Qt::QueuedConnection);
    };
    download::FileTransfer::Options options;
    options.movie = true; // what Save keeps is a movie, or nothing
    options.wake = wake;
    transfer = std::make_unique<download::FileTransfer>(*session, address, target, options);
    transfer->start();
    if (transfer->advance()) {
        progress.finish();
    }
    QProgressDialog& dialog = progress.dialog();
    const bool done = progress.run(kSaveProgressDelayMs, [&] {
        const std::optional<long long> expected = transfer->expected();
        if (expected && *expected > 0) {
            dialog.setRange(0, 100);
            dialog.setValue(static_cast<int>(transfer->received() * 100 / *expected));
        } else if (transfer->outcome() == download::FileTransfer::Outcome::Running) {
            dialog.setRange(0, 0); // a busy bar: the length is unknown
        }
    });
    if (!done) {
        transfer->cancel();
        return std::nullopt;
    }
    return transfer->result();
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
    return saveFailureText(file.result);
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

void saveAddress(QWidget* parent, const QString& address, const SaveFolder& folder) {
    const QString failed = text(kTextSaveFailedPrefix);
    const std::optional<QString> target = download::SaveTarget(folder.path, address);
    if (!target) {
        // A name like "..", "a\b" or "" would leave the folder or name no file: fetch nothing.
        showMessage(parent, failed + noFileNameText(address, folder));
        return;
    }
    if (const std::optional<QString> problem = prepareSaveFolder(folder)) {
        showMessage(parent, failed + *problem); // nothing is fetched, nor written elsewhere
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

} // namespace ui
