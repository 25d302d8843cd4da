#pragma once
// Downloading a web resource into a file, with nothing lost on failure.

#include "collection/save_names.h"
#include "net/timeouts.h"

#include <QString>

#include <optional>

namespace download {

struct CopyResult {
    bool ok;
    long code;           // 0 on success; 5 for empty arguments; -2147220504 when an open failed
    QString description; // empty on success; the cause otherwise
    // The cause in a sentence for the user ("the server broke off the connection (...)."): for
    // an open failure the one that the fixed description leaves out, otherwise the description.
    QString cause = {};
    // The name did not resolve or no connection could be made: the machine is likely offline.
    bool notConnected = false;
};

// The error code for a session or address that could not be opened.
inline constexpr long kOpenFailed = -2147220504; // 0x800403E8
// The other failures. An HTTP status of 400 or more is a failure whose code is that status.
inline constexpr long kInvalidArgument = 5;       // empty address or file name
inline constexpr long kReadFailed = -2147220503;  // 0x800403E9: body broken off, cut short, stalled
inline constexpr long kWriteFailed = -2147220502; // 0x800403EA: the file could not be written
inline constexpr long kNotAMovie = -2147220501;   // 0x800403EB: the body was no movie
// 0x800403EC: the body differs from the web archive's record of its capture.
inline constexpr long kNotTheRecord = -2147220500;

// The agent name that every request sends: the program's executable file name without its
// extension.
QString AgentName();

// Copies the body at url into fileName. The file at fileName is replaced only after the whole
// body has arrived; on any failure it is left exactly as it was and no temporary file remains.
// The file's modification time is the server's Last-Modified when it sends one.
CopyResult CopyURLToFile(const QString& url, const QString& fileName);
// The same with other time limits than net::Timeouts's (tests use short ones).
CopyResult CopyURLToFile(const QString& url, const QString& fileName,
                         const net::Timeouts& timeouts);

// The last "/"-separated piece of address, unchanged ("" when address is empty or ends in "/").
QString SaveName(const QString& address);

// folder + "/" + SaveName(address), or nothing when that name names no file directly in folder:
// the empty name, "." and "..", and names holding "/", "\\", ":" or a NUL character; nor a
// name this program keeps for its own files (collection::isReservedFileName).
std::optional<QString> SaveTarget(const QString& folder, const QString& address);

// The name of the checksum file in a save folder, in the format that `sha256sum -c` reads.
inline constexpr const char* kChecksumFileName = collection::kChecksumsName;

} // namespace download
