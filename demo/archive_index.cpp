/*
 * Plays the capture index of a web archive for the demo server's movies. The rows are built once
 * from the catalogue, the party table and some rows a reader should pass over, then sorted and
 * kept for the life of the program. indexAnswer() cuts a page out of that list and ends it with a
 * resume key when rows remain, while capturesOf() and capturedVersion() look up single files.
 * Resume keys hold a row's position, so they rely on the list never changing between requests.
 */
#include "demo/archive_index.h"

#include "demo/catalogue.h"
#include "demo/demo_server.h"

#include "collection/saved_path.h"
#include "collection/server_index.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>

namespace demo {

namespace {

const QString kMovieType = QStringLiteral("application/x-shockwave-flash");
// The rooms' older captures, recorded with the default port written out.
const QString kOlderRooms = QStringLiteral("20121105093000");

QString media(const QString& path) {
    return QLatin1String(kArchivedMediaRoot) + path;
}

// Rooms that parties decorated, as the archive caught them: a party's version, a later repeat
// of one, beside the plain room's captures. Each lies further from the archive root's moment
// (2017) than the plain room's 2017 capture, which stays the one chosen.
struct PartyCapture {
    const char* room;
    const char* timestamp;
    // Counted from 1, since capturedVersion() returns 0 for a capture that is not in this table.
    // Captures with the same number show the same party: the town of 2013 and of 2018 are both 1.
    int version;
};
constexpr PartyCapture kPartyCaptures[] = {
    {"town", "20131031120000", 1},  {"town", "20151218120000", 2},  {"town", "20181031120000", 1},
    {"plaza", "20141030120000", 1}, {"plaza", "20181030120000", 1}, {"dock", "20151216120000", 2},
};

QString roomPath(const char* room) {
    return QStringLiteral("/play/v2/content/global/rooms/%1.swf").arg(QLatin1String(room));
}

QList<IndexRow> buildIndex() {
    const QString ok = QStringLiteral("200");
    QList<IndexRow> rows;
    rows.append(
        {media(QLatin1String(kClientPath)), QLatin1String(kArchiveCapture), kMovieType, ok});
    for (const ContentItem& item : contentItems()) {
        rows.append({media(item.path), QLatin1String(kArchiveCapture), kMovieType, ok});
        if (item.path.startsWith(QLatin1String("/play/v2/content/global/rooms/"))) {
            // The port changes the address but not QUrl::path(), so this row still sorts beside
            // the room's other captures.
            rows.append({QStringLiteral("http://media.skerrow.example:80") + item.path, kOlderRooms,
                         kMovieType, ok});
        }
    }
    for (const ExtraMovie& extra : extraMovies()) {
        // Archives often record no movie type for a file they did not see served as one.
        const QString type =
            extra.loadedBy.isEmpty() ? QStringLiteral("application/octet-stream") : kMovieType;
        rows.append({media(extra.item.path), extra.captured, type, ok});
    }
    for (const PartyCapture& party : kPartyCaptures) {
        rows.append({media(roomPath(party.room)), QLatin1String(party.timestamp), kMovieType, ok});
    }
    const QString town = QStringLiteral("/play/v2/content/global/rooms/town.swf");
    rows.append({QStringLiteral("http://www.media.skerrow.example") + town,
                 QStringLiteral("20150601000000"), kMovieType, ok});
    rows.append({media(town), QLatin1String(kArchiveCapture), kMovieType, ok}); // a repeat
    // A revisit has no status of its own, so capturesOf() passes over it, though indexAnswer()
    // still sends it.
    rows.append({media(town), QStringLiteral("20180101000000"), QStringLiteral("warc/revisit"),
                 QStringLiteral("-")});
    rows.append(
        {media(town) + QStringLiteral("?cache=2"), QLatin1String(kArchiveCapture), kMovieType, ok});
    rows.append({media(QStringLiteral("/play/v2/content/global/rooms/dojo.swf")),
                 QStringLiteral("2017031512"), kMovieType, ok}); // a malformed timestamp
    rows.append({media(QStringLiteral("/play/v2/content/local/en/news/index.html")),
                 QLatin1String(kArchiveCapture), QStringLiteral("text/html"), ok});
    // The same path on another host: only the host tells this row from a capture of the town.
    rows.append({QStringLiteral("http://cdn.skerrow.example") + town,
                 QLatin1String(kArchiveCapture), kMovieType, ok});
    // Sorting by path alone, without host, port or query, puts all captures of a file together,
    // earliest first: the town's of 20131031120000, then the www one of 20150601000000, then
    // 20151218120000. Being stable, the sort leaves repeated rows in the order they were added.
    std::stable_sort(rows.begin(), rows.end(), [](const IndexRow& a, const IndexRow& b) {
        return std::pair(QUrl(a.original).path(), a.timestamp) <
               std::pair(QUrl(b.original).path(), b.timestamp);
    });
    return rows;
}

// The key of the row at index: its address and timestamp, as archives make theirs, and where
// it lies, since a row may be repeated.
QString resumeKeyOf(const QList<IndexRow>& rows, qsizetype index) {
    return QStringLiteral("%1 %2 %3").arg(rows[index].original, rows[index].timestamp).arg(index);
}

} // namespace

const QList<IndexRow>& archiveIndex() {
    static const QList<IndexRow> rows = buildIndex();
    return rows;
}

int capturedVersion(const QString& path, const QString& timestamp) {
    for (const PartyCapture& party : kPartyCaptures) {
        if (path == roomPath(party.room) && timestamp == QLatin1String(party.timestamp)) {
            return party.version;
        }
    }
    return 0;
}

// Reads only url, resumeKey, limit and showResumeKey from the query; the fields sent are fixed,
// and rows of any status or type are included.
QByteArray indexAnswer(const QUrlQuery& query, int maxRows, const RecordOf& record) {
    const QList<IndexRow>& rows = archiveIndex();
    QString asked = query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded).toLower();
    if (asked.startsWith(QLatin1String("www."))) {
        asked.remove(0, 4);
    }
    const QString host = QUrl(QLatin1String(kArchivedMediaRoot)).host();
    // The slash keeps out longer host names that merely begin with this one. What follows it does
    // not narrow the answer.
    if (!(asked == host || asked.startsWith(host + u'/'))) {
        return "[]";
    }
    qsizetype from = 0;
    if (query.hasQueryItem(QStringLiteral("resumeKey"))) {
        const QString key = query.queryItemValue(QStringLiteral("resumeKey"), QUrl::FullyDecoded);
        // The key names the first row still to send, so reading starts at that row itself. An
        // unknown key runs to the end of the list and gives an empty answer.
        while (from < rows.size() && resumeKeyOf(rows, from) != key) {
            ++from;
        }
    }
    bool limited = false;
    int limit = query.queryItemValue(QStringLiteral("limit")).toInt(&limited);
    // The server's cap wins over a missing, unreadable, zero, negative or larger limit: with
    // maxRows 100, a limit of 5000 becomes 100 and one of 50 stays. Without a cap, such an
    // unusable limit means all remaining rows.
    if (maxRows > 0 && (!limited || limit <= 0 || limit > maxRows)) {
        limit = maxRows;
        limited = true;
    }
    const qsizetype to = limited && limit > 0 ? std::min(rows.size(), from + limit) : rows.size();

    QJsonArray answer;
    answer.append(QJsonArray{QStringLiteral("original"), QStringLiteral("timestamp"),
                             QStringLiteral("mimetype"), QStringLiteral("statuscode"),
                             QStringLiteral("digest"), QStringLiteral("length")});
    for (qsizetype i = from; i < to; ++i) {
        const auto [digest, length] =
            record ? record(rows[i]) : std::pair(QStringLiteral("-"), QStringLiteral("-"));
        answer.append(QJsonArray{rows[i].original, rows[i].timestamp, rows[i].mimetype,
                                 rows[i].statuscode, digest, length});
    }
    if (to < rows.size() &&
        query.queryItemValue(QStringLiteral("showResumeKey")) == QLatin1String("true")) {
        answer.append(QJsonArray());
        answer.append(QJsonArray{resumeKeyOf(rows, to)});
    }
    if (answer.size() == 1) {
        return "[]"; // no rows: an archive answers an empty list, without the names
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QStringList capturesOf(const QString& path) {
    QStringList out;
    for (const IndexRow& row : archiveIndex()) {
        const std::optional<QString> relative =
            collection::pathOnServer(QUrl(QLatin1String(kArchivedMediaRoot)), QUrl(row.original));
        // pathOnServer() gives the path without its leading slash, which is put back to compare.
        // The moment check drops the ten-digit timestamp; a repeated row is listed twice.
        if (relative && u'/' + *relative == path && row.statuscode == QLatin1String("200") &&
            collection::timestampMoment(row.timestamp)) {
            out.append(row.timestamp);
        }
    }
    return out;
}

} // namespace demo
