/*
 * Decides whether a partial answer may be joined to bytes that came earlier. answerFile reduces
 * the headers to a few values, and continuesAt holds these against the wanted offset and, through
 * sameVersion, against the earlier version.
 */
#include "net/same_file.h"

#include "net/http.h"

namespace net {

AnswerFile answerFile(const Transfer& answer) {
    AnswerFile file;
    file.status = answer.status();
    const std::string& coding = answer.contentEncoding();
    file.coded = !coding.empty() && coding != "identity";
    if (file.status == 206) {
        file.rangeStart = answer.rangeStart();
        file.version.length = answer.rangeLength();
    } else if (!file.coded) {
        // For a coded answer the length stays empty, so sameVersion does not compare it.
        file.version.length = answer.contentLength();
    }
    file.version.etag = answer.header("ETag");
    file.version.lastModified = answer.header("Last-Modified");
    return file;
}

bool sameVersion(const FileVersion& earlier, const FileVersion& now) {
    // A 206 to If-Range must repeat the ETag but need not repeat Last-Modified (RFC 9110,
    // 15.3.7): what is not told again cannot disagree.
    const bool etagKept = earlier.etag.empty() || earlier.etag == now.etag;
    const bool datesAgree = earlier.lastModified.empty() || now.lastModified.empty() ||
                            earlier.lastModified == now.lastModified;
    const bool lengthsAgree = !earlier.length || !now.length || *earlier.length == *now.length;
    return etagKept && datesAgree && lengthsAgree;
}

bool continuesAt(const AnswerFile& answer, long long from, const FileVersion& earlier) {
    // An empty rangeStart equals no offset, so a 206 without one is refused.
    return answer.status == 206 && answer.rangeStart == from && !answer.coded &&
           sameVersion(earlier, answer.version);
}

} // namespace net
