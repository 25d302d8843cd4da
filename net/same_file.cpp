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
        file.version.length = answer.contentLength();
    }
    file.version.etag = answer.header("ETag");
    file.version.lastModified = answer.header("Last-Modified");
    return file;
}

bool sameVersion(const FileVersion& earlier, const FileVersion& now) {
    const auto kept = [](const std::string& before, const std::string& after) {
        return before.empty() || before == after;
    };
    const bool lengthsAgree = !earlier.length || !now.length || *earlier.length == *now.length;
    return kept(earlier.etag, now.etag) && kept(earlier.lastModified, now.lastModified) &&
           lengthsAgree;
}

bool continuesAt(const AnswerFile& answer, long long from, const FileVersion& earlier) {
    return answer.status == 206 && answer.rangeStart == from && !answer.coded &&
           sameVersion(earlier, answer.version);
}

} // namespace net
