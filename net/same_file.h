#pragma once
// Whether an answer brings the same file as bytes that came before: the one rule that a body
// continued from where it broke off (Range, If-Range) is held to, whoever continues it.

#include <optional>
#include <string>

namespace net {

class Transfer;

// What tells one version of a file from another in an answer's headers.
struct FileVersion {
    std::optional<long long> length; // the whole file's; nothing when the answer does not tell
    std::string etag;                // as sent, a weak one too; empty for none
    std::string lastModified;        // as sent; empty for none
};

// An answer's headers, as far as telling files apart goes.
struct AnswerFile {
    long status = 0;
    std::optional<long long> rangeStart = std::nullopt; // a 206's first byte
    bool coded = false;                                 // sent in a Content-Encoding
    FileVersion version;
};

// A 206 tells the whole length after the slash of its Content-Range; a coded answer's
// Content-Length is the coded body's, not the file's.
AnswerFile answerFile(const Transfer& answer);

// The ETag of the earlier answer, if it had one, comes again; the Last-Modified dates and the
// whole lengths agree where both tell one.
bool sameVersion(const FileVersion& earlier, const FileVersion& now);

// A 206 of the same version, uncoded, that starts at byte from.
bool continuesAt(const AnswerFile& answer, long long from, const FileVersion& earlier);

} // namespace net
