/*
 * Asks a web archive's index which movies it holds below a site's play/ folder and merges the
 * answers with the addresses seen live. Control runs from indexRootOf to indexRequest, then for
 * each answer through readCdxPage to Collection::addRows, which filters rows with keptCapture and
 * picks one capture per path with nearerCapture. A page's resume key can go into the next
 * indexRequest to fetch the page after it. Rows and seen addresses both pass through
 * pathUnderRoot, so the same file ends up under one key in files_.
 */
#include "filelist/server_index.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>
#include <cstdlib>

namespace filelist {

namespace {

constexpr int kTimestampDigits = 14;
const QString kMovieType = QStringLiteral("application/x-shockwave-flash");
const QString kRevisitType = QStringLiteral("warc/revisit");

int defaultPort(const QUrl& url) {
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

// -1 for a default port, written out or not.
int portOf(const QUrl& url) {
    const int port = url.port();
    return port == defaultPort(url) ? -1 : port;
}

QString bareHost(const QUrl& url) {
    QString host = url.host().toLower();
    if (host.startsWith(QLatin1String("www."))) {
        host.remove(0, 4);
    }
    return host;
}

bool isWebAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

bool allDigits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The earliest two-digit month or day that starts with first: "0" -> "01", "3" -> "30".
QString earliestPair(QChar first) {
    // A first digit with no valid pair still gets one, such as month "5" -> "50"; timestampMoment
    // refuses it at the end of padTimestamp.
    return first == u'0' ? QStringLiteral("01") : QString(first) + u'0';
}

} // namespace

// "20081" gives year 2008, month "1" -> 10, no day -> 01 and zeros for the time: "20081001000000".
// The result is the earliest moment with these leading digits.
std::optional<QString> padTimestamp(const QString& digits) {
    if (!allDigits(digits) || digits.size() > kTimestampDigits) {
        return std::nullopt;
    }
    QString out = digits.left(4).leftJustified(4, u'0');
    // Month (from 4) and day (from 6): an absent field is 01, a half one its earliest value.
    for (const int at : {4, 6}) {
        if (digits.size() >= at + 2) {
            out += digits.mid(at, 2);
        } else if (digits.size() == at + 1) {
            out += earliestPair(digits[at]);
        } else {
            out += QStringLiteral("01");
        }
    }
    out += digits.mid(8).leftJustified(kTimestampDigits - 8, u'0');
    if (!timestampMoment(out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<QDateTime> timestampMoment(const QString& timestamp) {
    if (timestamp.size() != kTimestampDigits || !allDigits(timestamp)) {
        return std::nullopt;
    }
    // QDate and QTime refuse what the digits alone allow, such as 30 February or hour 24.
    const QDate date(timestamp.left(4).toInt(), timestamp.mid(4, 2).toInt(),
                     timestamp.mid(6, 2).toInt());
    const QTime time(timestamp.mid(8, 2).toInt(), timestamp.mid(10, 2).toInt(),
                     timestamp.mid(12, 2).toInt());
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, QTimeZone::utc());
}

std::optional<IndexRoot> indexRootOf(const QString& prefix, const QUrl& original) {
    // The greedy first group runs to the last slash before the digits, so a prefix ending in
    // "/web/20081if_/" gives a base ending in "/web/" and the digits "20081"; the two-letter mark
    // is dropped.
    static const QRegularExpression timestamped(
        QStringLiteral("^(.*/)([0-9]{1,14})(?:[a-z]{2}_)?/$"));
    const QUrl archive(prefix, QUrl::StrictMode);
    const QRegularExpressionMatch match = timestamped.match(prefix);
    if (!isWebAddress(archive) || !isWebAddress(original) || !match.hasMatch()) {
        return std::nullopt;
    }
    const std::optional<QString> timestamp = padTimestamp(match.captured(2));
    if (!timestamp) {
        return std::nullopt;
    }
    const QString server = archive
                               .adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                         QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                               .toString(QUrl::FullyEncoded);
    return IndexRoot{match.captured(1), server + QStringLiteral("/cdx/search/cdx"), *timestamp,
                     original};
}

QUrl indexRequest(const IndexRoot& root, const QString& indexUrl, const QString& resumeKey) {
    QUrl request(indexUrl.isEmpty() ? root.indexUrl : indexUrl);
    QString folder = root.original.path();
    if (!folder.endsWith(u'/')) {
        folder += u'/';
    }
    QString host = root.original.host();
    if (root.original.port() != -1) {
        host += QStringLiteral(":%1").arg(root.original.port());
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("url"), host + folder + QStringLiteral("play/"));
    query.addQueryItem(QStringLiteral("matchType"), QStringLiteral("prefix"));
    query.addQueryItem(QStringLiteral("output"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("fl"),
                       QStringLiteral("original,timestamp,mimetype,statuscode"));
    query.addQueryItem(QStringLiteral("filter"), QStringLiteral("statuscode:200"));
    query.addQueryItem(QStringLiteral("showResumeKey"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("limit"), QString::number(kIndexPageRows));
    if (!resumeKey.isEmpty()) {
        // QUrlQuery takes values as already encoded: a raw "+" would go out bare and be read as a
        // blank by form decoding, and a "%xx" in the key would pass for an escape.
        query.addQueryItem(QStringLiteral("resumeKey"),
                           QString::fromLatin1(QUrl::toPercentEncoding(resumeKey)));
    }
    request.setQuery(query);
    return request;
}

// A page is an array of string arrays: the column names, the captures and, optionally, an empty
// row followed by a row with just the key: [[names],[capture],[],["key"]]. An empty array is a
// page with no rows, not an error.
CdxReading readCdxPage(const QByteArray& json) {
    const auto failed = [](const QString& why) { return CdxReading{std::nullopt, CdxError{why}}; };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        return failed(QStringLiteral("the index answered no list of captures"));
    }
    const QJsonArray rows = document.array();
    CdxPage page;
    if (rows.isEmpty()) {
        return CdxReading{page, {}};
    }
    std::vector<QStringList> table;
    for (const QJsonValue& row : rows) {
        if (!row.isArray()) {
            return failed(QStringLiteral("the index answered no list of captures"));
        }
        QStringList fields;
        for (const QJsonValue& field : row.toArray()) {
            if (!field.isString()) {
                return failed(QStringLiteral("the index answered no list of captures"));
            }
            fields.append(field.toString());
        }
        table.push_back(fields);
    }
    const QStringList& header = table.front();
    // Columns are found by name, so their order is free. Original and timestamp must be there; a
    // missing status column reads as empty text, and keptCapture then drops the rows.
    const qsizetype original = header.indexOf(QStringLiteral("original"));
    const qsizetype timestamp = header.indexOf(QStringLiteral("timestamp"));
    const qsizetype mimetype = header.indexOf(QStringLiteral("mimetype"));
    const qsizetype status = header.indexOf(QStringLiteral("statuscode"));
    if (original < 0 || timestamp < 0) {
        return failed(QStringLiteral("the index names no original address or timestamp"));
    }
    for (std::size_t i = 1; i < table.size(); ++i) {
        const QStringList& fields = table[i];
        // Tested before the field count, which an empty row would fail too and so be skipped with
        // the key unread.
        if (fields.isEmpty()) {
            // The end of the rows: the resume key follows, alone in its row.
            if (i + 1 < table.size() && table[i + 1].size() == 1) {
                page.resumeKey = table[i + 1].front();
            }
            break;
        }
        // This also keeps the column indexes below in range.
        if (fields.size() != header.size()) {
            continue;
        }
        page.rows.push_back(CdxRow{fields[original], fields[timestamp],
                                   mimetype < 0 ? QString() : fields[mimetype],
                                   status < 0 ? QString() : fields[status]});
    }
    return CdxReading{page, {}};
}

std::optional<QString> pathUnderRoot(const QUrl& address, const QUrl& root) {
    if (!isWebAddress(address) || !isWebAddress(root) || address.hasQuery() ||
        !address.userInfo().isEmpty() || bareHost(address) != bareHost(root) ||
        portOf(address) != portOf(root)) {
        return std::nullopt;
    }
    QString folder = root.path(QUrl::FullyDecoded);
    // The slash makes the match end at a folder: root "/a" must not claim "/ab/x.swf". The path
    // returned is decoded and relative to that folder.
    if (!folder.endsWith(u'/')) {
        folder += u'/';
    }
    const QString path = address.path(QUrl::FullyDecoded);
    if (!path.startsWith(folder) || path.size() == folder.size() || path.endsWith(u'/')) {
        return std::nullopt;
    }
    return path.mid(folder.size());
}

std::optional<Capture> keptCapture(const CdxRow& row, const IndexRoot& root) {
    // The request already filters by status, but rows are checked again here. A revisit record
    // refers to an earlier capture instead of holding the movie, and a timestamp without a moment
    // could not be ranked by nearerCapture.
    if (row.statuscode != QLatin1String("200") ||
        row.mimetype.compare(kRevisitType, Qt::CaseInsensitive) == 0 ||
        !timestampMoment(row.timestamp)) {
        return std::nullopt;
    }
    QString original = row.original;
    if (!original.contains(QLatin1String("://"))) {
        original.prepend(QStringLiteral("http://")); // the index may leave the scheme out
    }
    const QUrl address(original, QUrl::TolerantMode);
    const std::optional<QString> path = pathUnderRoot(address, root.original);
    if (!path) {
        return std::nullopt;
    }
    const bool movie = row.mimetype.compare(kMovieType, Qt::CaseInsensitive) == 0 ||
                       path->endsWith(QLatin1String(".swf"), Qt::CaseInsensitive);
    if (!movie) {
        return std::nullopt;
    }
    return Capture{*path, original, row.timestamp};
}

QString captureAddress(const IndexRoot& root, const Capture& capture) {
    return root.captureBase + capture.timestamp + QStringLiteral("id_/") + capture.original;
}

// With the root at 12:00, captures of 11:00 and 13:00 are equally far and the earlier wins. Equal
// moments give false, so the capture already held stays. When a moment cannot be read, a is nearer
// only if it is readable and b is not.
bool nearerCapture(const QString& a, const QString& b, const QString& rootTimestamp) {
    const std::optional<QDateTime> rootMoment = timestampMoment(rootTimestamp);
    const std::optional<QDateTime> momentA = timestampMoment(a);
    const std::optional<QDateTime> momentB = timestampMoment(b);
    if (!rootMoment || !momentA || !momentB) {
        return momentA.has_value() && !momentB;
    }
    const qint64 distanceA = std::abs(momentA->secsTo(*rootMoment));
    const qint64 distanceB = std::abs(momentB->secsTo(*rootMoment));
    if (distanceA != distanceB) {
        return distanceA < distanceB;
    }
    return *momentA < *momentB;
}

Collection::Collection(QString mediaRoot, std::optional<IndexRoot> root)
    : mediaRoot_(std::move(mediaRoot)), root_(std::move(root)) {}

// Can be called page after page: a timestamp already known for its path changes nothing, and the
// nearest capture so far is kept. The result names each changed path once, also when just its
// capture count grew.
QStringList Collection::addRows(const std::vector<CdxRow>& rows) {
    QStringList changed;
    if (!root_) {
        return changed;
    }
    for (const CdxRow& row : rows) {
        const std::optional<Capture> capture = keptCapture(row, *root_);
        if (!capture) {
            continue;
        }
        QSet<QString>& known = timestamps_[capture->path];
        if (known.contains(capture->timestamp)) {
            continue; // the same capture again
        }
        known.insert(capture->timestamp);
        CollectedFile& file = files_[capture->path];
        file.path = capture->path;
        file.captures = int(known.size());
        // The first capture is taken unranked, since file.capture holds nothing yet; it also
        // replaces the live address that addSeen may have set.
        if (!file.indexed || nearerCapture(capture->timestamp, file.capture, root_->timestamp)) {
            file.indexed = true;
            file.capture = capture->timestamp;
            file.address = captureAddress(*root_, *capture);
        }
        if (!changed.contains(file.path)) {
            changed.append(file.path);
        }
    }
    return changed;
}

QStringList Collection::addSeen(const QUrl& address, const QString& asker) {
    // With an index root, addresses are measured against the original site, not against
    // mediaRoot_, so that seen files get the same keys as indexed ones.
    const QUrl root = root_ ? root_->original : QUrl(mediaRoot_);
    const std::optional<QString> path = pathUnderRoot(address, root);
    if (!path) {
        return {};
    }
    CollectedFile& file = files_[*path];
    // Later sightings are dropped, so firstAsker stays the first.
    if (file.seen) {
        return {};
    }
    file.path = *path;
    file.seen = true;
    file.firstAsker = asker;
    // A capture's address outranks the live one, whichever call came first.
    if (!file.indexed) {
        file.address = mediaRoot_ + u'/' + *path;
    }
    return {*path};
}

// The pointer leads into files_ itself; copy what is needed before the next addRows or addSeen.
const CollectedFile* Collection::file(const QString& path) const {
    const auto found = files_.constFind(path);
    return found == files_.constEnd() ? nullptr : &*found;
}

std::vector<CollectedFile> Collection::files() const {
    std::vector<CollectedFile> out(files_.begin(), files_.end());
    std::sort(out.begin(), out.end(),
              [](const CollectedFile& a, const CollectedFile& b) { return a.path < b.path; });
    return out;
}

} // namespace filelist
