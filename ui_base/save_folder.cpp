/*
 * Picks the folder that saves go to, prepares it and words the questions that name it. The
 * one-argument chooseSaveFolder() gathers the facts about the running program and hands them to
 * the three-argument one, which decides from its arguments alone. In the SaveFolder that results,
 * isProgramFolder selects the wording and turns preparation off.
 */
#include "ui_base/save_folder.h"

#include "ui_base/config.h"
#include "ui_base/save_texts.h"
#include "ui_base/texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace ui {

bool isInstalledIn(const QString& folder, const QString& binDir, const QString& dataFromBin) {
    const QString cleanFolder = QDir::cleanPath(folder);
    // The added slash makes the match cover a whole path part: with binDir "bin", /usr/bin passes
    // and /usr/robin does not. cleanPath() drops a trailing slash first, so /usr/bin/ passes too.
    if (!cleanFolder.endsWith(QLatin1Char('/') + QDir::cleanPath(binDir))) {
        return false;
    }
    return QFileInfo(QDir(cleanFolder).filePath(dataFromBin)).isDir();
}

SaveFolder chooseSaveFolder(const std::optional<QString>& given, const ProgramPlace& program,
                            const QString& downloadFolder) {
    if (given) {
        // A given folder is not marked as the program's even when it is the same one, so it is
        // still prepared and named in the questions.
        return {*given, false};
    }
    if (program.writable && !program.installed) {
        return {program.folder, true};
    }
    return {downloadFolder + QLatin1Char('/') + text(kProgramName), false};
}

SaveFolder chooseSaveFolder(const std::optional<QString>& given) {
    ProgramPlace program;
    program.folder = QCoreApplication::applicationDirPath();
    const QFileInfo info(program.folder);
    program.writable = info.isDir() && info.isWritable();
    program.installed = isInstalledIn(program.folder, text(kInstallBinDir), text(kDataFromBin));
    return chooseSaveFolder(given, program,
                            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

std::optional<QString> prepareSaveFolder(const SaveFolder& saveFolder) {
    if (saveFolder.isProgramFolder) {
        return std::nullopt;
    }
    const QString& folder = saveFolder.path;
    const QString shown = QDir::toNativeSeparators(folder);
    std::error_code error;
    // Makes missing parents too, and reports a failure through error instead of throwing; a folder
    // that already exists is no error.
    std::filesystem::create_directories(QFileInfo(folder).filesystemFilePath(), error);
    if (error) {
        return QStringLiteral("The folder %1 could not be created: %2.")
            .arg(shown, QString::fromStdString(error.message()));
    }
    // Constructed only after the creation, because QFileInfo caches what it reads.
    const QFileInfo info(folder);
    if (!info.isDir()) {
        return QStringLiteral("The folder %1 could not be created: it is a file.").arg(shown);
    }
    if (!info.isWritable()) {
        return QStringLiteral("The folder %1 does not let this program create files in it.")
            .arg(shown);
    }
    return std::nullopt;
}

QString saveQuestion(const SaveFolder& folder) {
    if (folder.isProgramFolder) {
        return text(kTextSaveQuestion);
    }
    return text(kTextSaveQuestionToPattern).arg(QDir::toNativeSeparators(folder.path));
}

QString saveAllQuestion(const SaveFolder& folder, int count) {
    const QString shown = QDir::toNativeSeparators(folder.path);
    if (count == 1) {
        return folder.isProgramFolder ? text(kTextSaveAllOneQuestion)
                                      : text(kTextSaveAllOneQuestionToPattern).arg(shown);
    }
    if (folder.isProgramFolder) {
        return text(kTextSaveAllQuestionPattern).arg(count);
    }
    // Both values go in through one arg() call, so a "%1" inside the path is not taken for a
    // placeholder.
    return text(kTextSaveAllQuestionToPattern).arg(QString::number(count), shown);
}

} // namespace ui
