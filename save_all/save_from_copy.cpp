/*
 * Saves one movie from bytes already in memory: it settles the target path, stops if the copy
 * carries a failure, skips the write when the same bytes are there, and otherwise replaces the
 * file.
 */
#include "save_all/save_from_copy.h"

#include "download/download.h"
#include "download/replacing_file.h"
#include "ui_base/failure_words.h"
#include "ui_base/messages.h"
#include "ui_base/save_reports.h"
#include "ui_base/save_texts.h"
#include "ui_base/texts.h"

#include <QFile>
#include <QFileInfo>

namespace ui {

void saveFromCopy(QWidget* parent, const QString& address, const player::SavedCopyFile& copy,
                  const SaveFolder& folder) {
    const std::optional<QString> target = saveTargetOrSayWhy(parent, address, folder);
    if (!target) {
        return;
    }
    const QString failed = text(kTextSaveFailedPrefix);
    if (copy.failure) {
        showMessage(parent, failed + failureWords(*copy.failure) + QLatin1Char('.'));
        return;
    }
    const QString name = QFileInfo(*target).fileName();
    QFile there(*target);
    // Comparing sizes first spares reading a file that must differ. A missing file has size 0 and
    // so matches an empty copy, but then open() fails and the write goes ahead.
    if (there.size() == copy.bytes.size() && there.open(QIODevice::ReadOnly) &&
        there.readAll() == copy.bytes) {
        showMessage(parent, text(kTextAlreadySavedPattern).arg(name));
        return;
    }
    download::ReplacingFile out(*target);
    // The chain stops at the first failure, so commit() runs only after a complete write; success
    // shows no box.
    if (!out.open() || !out.write(copy.bytes.constData(), std::size_t(copy.bytes.size())) ||
        !out.commit()) {
        showMessage(
            parent,
            failed +
                QStringLiteral("The file %1 could not be saved: %2.").arg(name, out.errorString()));
    }
}

} // namespace ui
