#pragma once
// A file written beside its target that takes the target's place in one rename once everything
// is written. On every other path, destruction included, the temporary file is removed, so the
// target is either left exactly as it was or holds all of the new bytes.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace download {

// Removes from folder the temporary files of this kind (".<name>.<random>.part") that a
// process before this one left behind (killed, or the machine went down): those older than this
// process that no running transfer holds. Nothing else in the folder is touched.
void RemoveStaleParts(const QString& folder);

class ReplacingFile {
public:
    explicit ReplacingFile(const QString& target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file in the target's folder.
    bool open();
    bool write(const char* data, std::size_t size);
    // The modification time (seconds since 1970) the file gets when committed.
    void setModificationTime(std::int64_t seconds) { modified_ = seconds; }
    // Writes out what is buffered and renames the temporary file over the target.
    bool commit();
    // Why the last step failed, in the system's words.
    const QString& errorString() const { return error_; }

private:
    bool flush();
    bool failWith(int error);
    void discard();

    QByteArray target_;
    QByteArray temporary_;
    int fd_ = -1;
    std::vector<char> pending_;
    std::optional<std::int64_t> modified_;
    QString error_;
};

} // namespace download
