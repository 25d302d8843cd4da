#include "ui/commands.h"

#include "download/download.h"
#include "download/retried_transfer.h"
#include "ui_base/messages.h"
#include "ui_base/progress_run.h"
#include "ui_base/save_reports.h"
#include "ui_base/save_texts.h"
#include "ui_base/texts.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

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

bool confirmSave(QWidget* parent, int previewPercentLoaded, const QString& question) {
    if (previewPercentLoaded != 100) {
        showMessage(parent, text(kTextNotLoaded));
        return false;
    }
    return askYesNo(parent, question);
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

} // namespace ui
