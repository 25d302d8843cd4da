#pragma once
// Which paths a file of the server may take under a local folder: the one rule that Save All
// writes by, the saved copy reads by and the server index keeps its rows by.

#include <QString>

namespace collection {

// The checksum file Save All keeps in the save folder, in the format `sha256sum -c` reads.
inline constexpr char kChecksumsName[] = "SHA256SUMS";

// Whether one part of a server path may name a file or folder under a local folder: not empty,
// "." or "..", and nothing a file system could read as another folder or a drive (a backslash,
// a colon, a control character).
bool isSafePathSegment(const QString& segment);
// Whether every part of path ("play/v2/town.swf", "/" between the parts) is safe.
bool isSafeRelativePath(const QString& path);

// A temporary file as the program writes one beside its target while saving:
// ".<name>.<random>.part", the random part a 32-bit number in base 36.
bool isTemporaryFileName(const QString& name);
// A name the program keeps for its own files: the checksum file (in any case) or a temporary
// file's.
bool isReservedFileName(const QString& name);

// Whether a file of the server at path can be saved: a safe path whose last part is no
// reserved name.
bool isSavablePath(const QString& path);

} // namespace collection
