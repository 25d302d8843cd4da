#pragma once
// A folder laid out as Save All writes it (each file at its path under the media root, and a
// SHA256SUMS of them) read as a copy of the media server. Nothing outside the folder is read:
// a path that climbs out, or a symbolic link that leads out, is as absent as a missing file.

#include "filelist/save_names.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace player {

// The name of the checksum file Save All writes beside the files it saves.
inline constexpr const char* kSavedCopySums = filelist::kChecksumsName;

struct SavedFile {
    enum class Outcome {
        Found,     // bytes holds the file
        NotInCopy, // no such file inside the folder (or the path would leave it)
        Damaged,   // its SHA256SUMS line names other bytes
        TooLarge,  // longer than the copy serves
    };
    Outcome outcome = Outcome::NotInCopy;
    QByteArray bytes;
};

// The paths the folder's SHA256SUMS lists, each once, in the order of their first lines; none
// when the folder has no SHA256SUMS. Whether each is there is read()'s to tell.
QStringList listedFiles(const QString& folder);

class SavedCopy {
public:
    // Files longer than maxBytes are not read.
    SavedCopy(QString folder, qint64 maxBytes);

    const QString& folder() const { return folder_; }

    // The file at path, relative to the folder with "/" between its parts
    // ("play/v2/content/global/rooms/town.swf"). Checked against its line in SHA256SUMS, when
    // the folder's SHA256SUMS has one, each time it is read. Under a version's folder
    // (filelist::versionPath()), a file the version did not bring is the copy's own at its
    // mirror path: a version's movie loads its parts from there.
    SavedFile read(const QString& path) const;

private:
    SavedFile readExactly(const QString& path) const;

    QString folder_;
    qint64 maxBytes_;
};

// The path in a saved copy of address, which lies under root (scheme, host and port of root,
// then the path after root's): for a web archive's root (player/archive_address.h) also an
// address on its original server or a capture of one in the archive. Nothing for any other
// address. The query is no part of the path.
std::optional<QString> savedPathOf(const QString& root, const QUrl& address);

} // namespace player
