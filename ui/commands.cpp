#include "ui/commands.h"

#include "download/download.h"
#include "ui/messages.h"
#include "ui/texts.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ui {

bool confirmSave(QWidget* parent, int previewPercentLoaded) {
    if (previewPercentLoaded != 100) {
        showMessage(parent, text(kTextNotLoaded));
        return false;
    }
    return askYesNo(parent, text(kTextSaveQuestion));
}

void saveAddress(QWidget* parent, const QString& address, const QString& folder) {
    const QString failed = text(kTextSaveFailedPrefix);
    const std::optional<QString> target = download::SaveTarget(folder, address);
    if (!target) {
        // A name like "..", "a\b" or "" would leave the folder or name no file: fetch nothing.
        showMessage(parent, failed + text(kTextNoFileName));
        return;
    }
    const download::Result result = download::CopyURLToFile(address, *target);
    if (result.ok)
        return;
    if (result.code == download::kOpenFailed)
        showMessage(parent, text(kTextNotConnected));
    else
        showMessage(parent, failed + result.description);
}

void copyAddress(const QString& address) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(address);
}

} // namespace ui
