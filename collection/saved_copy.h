#pragma once
// A folder laid out as Save All writes it (each file at its path under the media root, and a
// SHA256SUMS of them) read as a copy of the media server. Nothing outside the folder is read:
// a path that climbs out, or a symbolic link that leads out, is as absent as a missing file.

#include "collection/save_names.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace collection {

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
    // (collection::versionPath()), a file the version did not bring is the copy's own at its
    // mirror path: a version's movie loads its parts from there.
    SavedFile read(const QString& path) const;
    // The file that holds address, under mediaRoot (collection/saved_path.h): at its path, or
    // where a copy saved before that rule keeps it. Not in the copy for another address.
    SavedFile readAddress(const QString& mediaRoot, const QUrl& address) const;

private:
    SavedFile readExactly(const QString& path) const;

    QString folder_;
    qint64 maxBytes_;
};

} // namespace collection
