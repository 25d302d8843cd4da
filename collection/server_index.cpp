/*
 * Builds a catalogue of a server's movies from an archive's capture index, from addresses seen in
 * play and from files in a saved copy. An index root yields a request, the JSON answer becomes
 * rows, and each row is narrowed to a savable movie capture or dropped. Captures, sightings and
 * saved files then meet in one entry per decoded path, whichever comes first. Once a file is
 * indexed, its address and versions come from the index rather than from the other two.
 */
#include "collection/server_index.h"

#include <QCryptographicHash>

#include "collection/save_names.h"
#include "collection/saved_path.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>
#include <cstdlib>

namespace collection {

namespace {

constexpr int kTimestampDigits = 14;
const QString kMovieType = QStringLiteral("application/x-shockwave-flash");
const QString kRevisitType = QStringLiteral("warc/revisit");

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
    return first == u'0' ? QStringLiteral("01") : QString(first) + u'0';
}

struct Moment {
    QDate date;
    QTime time;
};

// The date and time of a 14-digit timestamp; nothing for other text or an impossible date.
std::optional<Moment> momentOf(const QString& timestamp) {
    if (timestamp.size() != kTimestampDigits || !allDigits(timestamp)) {
        return std::nullopt;
    }
    const QStringView digits(timestamp);
    const QDate date(digits.mid(0, 4).toInt(), digits.mid(4, 2).toInt(), digits.mid(6, 2).toInt());
    const QTime time(digits.mid(8, 2).toInt(), digits.mid(10, 2).toInt(),
                     digits.mid(12, 2).toInt());
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return Moment{date, time};
}

// A timestamp's seconds from a fixed day, for comparing captures: plain arithmetic, as every row
// of an index needs it (a date-time with a time zone costs far more).
std::optional<qint64> secondsOf(const QString& timestamp) {
    const std::optional<Moment> moment = momentOf(timestamp);
    if (!moment) {
        return std::nullopt;
    }
    return moment->date.toJulianDay() * 86400 + moment->time.msecsSinceStartOfDay() / 1000;
}

} // namespace

std::optional<QString> padTimestamp(const QString& digits) {
    if (!allDigits(digits) || digits.size() > kTimestampDigits) {
        return std::nullopt;
    }
    // A short year is filled with zeros, so "2" becomes 20000101000000. With half a month, "20171"
    // becomes 20171001000000.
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
    // Filling up can still give an impossible date: "20172" becomes month 20 and is refused here.
    if (!momentOf(out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<QDateTime> timestampMoment(const QString& timestamp) {
    const std::optional<Moment> moment = momentOf(timestamp);
    if (!moment) {
        return std::nullopt;
    }
    return QDateTime(moment->date, moment->time, QTimeZone::utc());
}

std::optional<ArchiveRoot> indexRootOf(const QString& root) {
    static const QRegularExpression timestamped(
        QStringLiteral("^(.*/)([0-9]{1,14})(?:[a-z]{2}_)?/$"));
    std::optional<ArchiveRoot> archive = archiveRootOf(root);
    if (!archive) {
        return std::nullopt;
    }
    const QUrl prefix(archive->prefix, QUrl::StrictMode);
    const QRegularExpressionMatch match = timestamped.match(archive->prefix);
    if (!isWebAddress(prefix) || !isWebAddress(archive->original) || !match.hasMatch()) {
        return std::nullopt;
    }
    const std::optional<QString> timestamp = padTimestamp(match.captured(2));
    if (!timestamp) {
        return std::nullopt;
    }
    // Scheme, host and port are all that is kept of the prefix, as the index path starts at the
    // archive's root.
    const QString server = prefix
                               .adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                         QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                               .toString(QUrl::FullyEncoded);
    archive->captureBase = match.captured(1);
    archive->indexUrl = server + QStringLiteral("/cdx/search/cdx");
    archive->timestamp = *timestamp;
    return archive;
}

QUrl indexRequest(const ArchiveRoot& root, const QString& indexUrl, const QString& resumeKey) {
    QUrl request(indexUrl.isEmpty() ? root.indexUrl : indexUrl);
    QString folder = root.original.path();
    if (!folder.endsWith(u'/')) {
        folder += u'/';
    }
    // The index is asked by host and path without a scheme, as in "media.skerrow.example/play/". A
    // port is added only when the root writes one out.
    QString host = root.original.host();
    if (root.original.port() != -1) {
        host += QStringLiteral(":%1").arg(root.original.port());
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("url"), host + folder + QStringLiteral("play/"));
    query.addQueryItem(QStringLiteral("matchType"), QStringLiteral("prefix"));
    query.addQueryItem(QStringLiteral("output"), QStringLiteral("json"));
    // The order of these fields is free, as readCdxPage() finds its columns by the names in the
    // header row; the names must match the ones it looks for.
    query.addQueryItem(QStringLiteral("fl"),
                       QStringLiteral("original,timestamp,mimetype,statuscode,digest,length"));
    query.addQueryItem(QStringLiteral("filter"), QStringLiteral("statuscode:200"));
    query.addQueryItem(QStringLiteral("showResumeKey"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("limit"), QString::number(kIndexPageRows));
    if (!resumeKey.isEmpty()) {
        // The key is encoded beforehand because QUrlQuery leaves a "+" as it is, which a server
        // may read as a space.
        query.addQueryItem(QStringLiteral("resumeKey"),
                           QString::fromLatin1(QUrl::toPercentEncoding(resumeKey)));
    }
    request.setQuery(query);
    return request;
}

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
    const QJsonValue first = rows.first();
    if (!first.isArray()) {
        return failed(QStringLiteral("the index answered no list of captures"));
    }
    const QJsonArray header = first.toArray();
    const auto column = [&header](const char* name) {
        for (qsizetype i = 0; i < header.size(); ++i) {
            if (header.at(i).toString() == QLatin1String(name)) {
                return i;
            }
        }
        return qsizetype(-1);
    };
    const qsizetype original = column("original");
    const qsizetype timestamp = column("timestamp");
    if (original < 0 || timestamp < 0) {
        return failed(QStringLiteral("the index names no original address or timestamp"));
    }
    const qsizetype mimetype = column("mimetype");
    const qsizetype status = column("statuscode");
    const qsizetype digest = column("digest");
    const qsizetype length = column("length");
    // A field the header does not name reads as empty.
    const auto field = [](const QJsonArray& fields, qsizetype at) {
        return at < 0 ? QString() : fields.at(at).toString();
    };
    page.rows.reserve(std::size_t(rows.size() - 1));
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QJsonValue value = rows.at(i);
        if (!value.isArray()) {
            continue; // a malformed row, as one of the wrong length
        }
        const QJsonArray fields = value.toArray();
        if (fields.isEmpty()) {
            // The end of the rows: the resume key follows, alone in its row.
            const QJsonValue next = i + 1 < rows.size() ? rows.at(i + 1) : QJsonValue();
            // toArray() turns a missing or malformed value into an empty array, so the size test
            // fails and the resume key stays empty.
            const QJsonArray key = next.toArray();
            if (key.size() == 1 && key.first().isString()) {
                page.resumeKey = key.first().toString();
            }
            break;
        }
        // With as many fields as the header has, each column position is valid for the row. A row
        // that breaks this is dropped alone and the page still counts.
        if (fields.size() != header.size() ||
            !std::all_of(fields.begin(), fields.end(),
                         [](const QJsonValue& f) { return f.isString(); })) {
            continue;
        }
        page.rows.push_back(CdxRow{field(fields, original), field(fields, timestamp),
                                   field(fields, mimetype), field(fields, status),
                                   field(fields, digest), field(fields, length)});
    }
    return CdxReading{page, {}};
}

// Has three results: a capture, nothing for a row that is no movie of this server, and unsavable
// for a movie whose address or path cannot be used. The caller counts the last kind, so a movie
// left out for its name does not vanish silently.
RowReading readRow(const CdxRow& row, const ArchiveRoot& root) {
    // A revisit record only notes that content was captured before. The timestamp test matters
    // beyond this row: addVersion() compares timestamps as text and addRows() turns them into
    // numbers, and both need exactly 14 digits.
    if (row.statuscode != QLatin1String("200") ||
        row.mimetype.compare(kRevisitType, Qt::CaseInsensitive) == 0 || !momentOf(row.timestamp)) {
        return {};
    }
    QString original = row.original;
    if (!original.contains(QLatin1String("://"))) {
        original.prepend(QStringLiteral("http://")); // the index may leave the scheme out
    }
    const QUrl address(original, QUrl::TolerantMode);
    const std::optional<QString> path = pathOnServer(root.original, address);
    // The path leaves the query out, so "town.swf?v=2" would otherwise be filed as a capture of
    // "town.swf".
    if (!path || address.hasQuery() || address.hasFragment()) {
        return {};
    }
    // Either sign is enough, as a server may send a movie under another type or from an address
    // without the ending.
    const bool movie = row.mimetype.compare(kMovieType, Qt::CaseInsensitive) == 0 ||
                       path->endsWith(QLatin1String(".swf"), Qt::CaseInsensitive);
    if (!movie) {
        return {};
    }
    // The original goes into the capture's address as it stands: nothing in it may break a
    // line, and a raw backslash (a slash to a browser, a folder to some file systems) names no
    // file.
    const bool unsafeInOriginal = std::any_of(original.begin(), original.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'\\';
    });
    if (unsafeInOriginal || !isSavablePath(*path)) {
        return {std::nullopt, true};
    }
    return {Capture{*path, original, row.timestamp, sha1Digest(row.digest)}, false};
}

// Anything but a SHA-1 in base 32 becomes an empty digest, which addVersion() treats as unknown
// content and matches with no other capture.
QString sha1Digest(const QString& digest) {
    static constexpr int kBase32Sha1 = 32; // 160 bits in 5-bit letters
    const QString upper = digest.toUpper();
    const bool base32 =
        upper.size() == kBase32Sha1 && std::all_of(upper.begin(), upper.end(), [](QChar c) {
            return (c >= u'A' && c <= u'Z') || (c >= u'2' && c <= u'7');
        });
    return base32 ? upper : QString();
}

QString captureAddress(const ArchiveRoot& root, const Capture& capture) {
    return root.captureBase + capture.timestamp + QStringLiteral("id_/") + capture.original;
}

// Whether a should replace b as the capture shown for a root. For the root 20170101000000,
// 20161231235950 and 20170101000010 are both ten seconds away, and the earlier wins the tie. A
// readable timestamp beats an unreadable one; equal ones give false, so the present choice stays.
bool nearerCapture(const QString& a, const QString& b, const QString& rootTimestamp) {
    const std::optional<qint64> root = secondsOf(rootTimestamp);
    const std::optional<qint64> secondsA = secondsOf(a);
    const std::optional<qint64> secondsB = secondsOf(b);
    if (!root || !secondsA || !secondsB) {
        return secondsA.has_value() && !secondsB;
    }
    const qint64 distanceA = std::abs(*secondsA - *root);
    const qint64 distanceB = std::abs(*secondsB - *root);
    if (distanceA != distanceB) {
        return distanceA < distanceB;
    }
    return *secondsA < *secondsB;
}

Collection::Collection(QString mediaRoot, std::optional<ArchiveRoot> root)
    : mediaRoot_(std::move(mediaRoot)), root_(std::move(root)) {}

void Collection::beginReading() {
    // A new number makes the mark on each entry stale at once, so addRows() counts a path once per
    // reading with no marks to clear. Files and captures found earlier stay.
    ++reading_;
    filesRead_ = 0;
    leftOut_ = 0;
}

Collection::Entry& Collection::entry(const QString& path) {
    Entry& entry = files_[path];
    entry.file.path = path;
    return entry;
}

// Counts the capture in the version with the same digest, or opens a new version. Without a digest
// nothing can be matched, so such a capture gets a version of its own. The caller must have
// dropped repeated timestamps, as each call counts one capture.
void Collection::addVersion(Entry& entry, const Capture& capture, const QString& length) {
    constexpr std::size_t kLookedThrough = 32;
    std::optional<std::size_t> known;
    // A filled map answers alone; until there is one, the list is searched from the front.
    if (!capture.digest.isEmpty() && !entry.byDigest.isEmpty()) {
        if (const auto found = entry.byDigest.constFind(capture.digest);
            found != entry.byDigest.constEnd()) {
            known = std::size_t(*found);
        }
    } else if (!capture.digest.isEmpty()) {
        const auto found =
            std::find_if(entry.versions.begin(), entry.versions.end(),
                         [&](const Version& version) { return version.digest == capture.digest; });
        if (found != entry.versions.end()) {
            known = std::size_t(found - entry.versions.begin());
        }
    }
    if (!known) {
        entry.versions.push_back({capture.digest, capture.timestamp, capture.timestamp,
                                  capture.original, length, 1, false});
        // With digests known, the 33rd version brings the map about, filled from the whole list;
        // later versions are added singly. The map holds positions, so the stored list may only
        // grow at its end. That is why versions() sorts a copy.
        if (entry.byDigest.isEmpty() && entry.versions.size() > kLookedThrough) {
            for (std::size_t i = 0; i < entry.versions.size(); ++i) {
                if (!entry.versions[i].digest.isEmpty()) {
                    entry.byDigest.insert(entry.versions[i].digest, int(i));
                }
            }
        } else if (!entry.byDigest.isEmpty() && !capture.digest.isEmpty()) {
            entry.byDigest.insert(capture.digest, int(entry.versions.size() - 1));
        }
        return;
    }
    Version& version = entry.versions[*known];
    ++version.captures;
    // Timestamps of 14 digits compare as text.
    if (capture.timestamp < version.first) {
        // Rows may come in any order. These three describe one capture and change together, as
        // versionAddress() joins the first timestamp with the original address.
        version.first = capture.timestamp;
        version.original = capture.original;
        version.length = length;
    }
    version.last = std::max(version.last, capture.timestamp);
}

QString captureDigest(QByteArrayView body) {
    return digestOfSha1(QCryptographicHash::hash(body, QCryptographicHash::Sha1));
}

// Writes bytes in base 32 without padding, the form sha1Digest() accepts: 20 bytes give exactly 32
// letters. For other lengths the leftover bits are filled with zeros: the single byte 0xFF gives
// 31 and then 28, "74".
QString digestOfSha1(QByteArrayView sha1) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString text;
    unsigned buffer = 0;
    int bits = 0;
    for (const char byte : sha1) {
        // The cast keeps a byte above 0x7F from being sign-extended over the bits already held.
        // Used bits are not cleared: they shift out at the top, and the mask of 31 hides the rest.
        buffer = (buffer << 8) | static_cast<unsigned char>(byte);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            text += QLatin1Char(kAlphabet[(buffer >> bits) & 31]);
        }
    }
    if (bits > 0) {
        text += QLatin1Char(kAlphabet[(buffer << (5 - bits)) & 31]);
    }
    return text;
}

QString versionAddress(const ArchiveRoot& root, const QString& path, const Version& version) {
    return captureAddress(root, {path, version.original, version.first, version.digest});
}

QString versionPath(const QString& path, const Version& version) {
    return QLatin1String(kVersionsFolder) + u'/' + version.first + u'/' + path;
}

// Undoes versionPath(): the versions folder, 14 digits and "play/town.swf" give "play/town.swf".
// The size test comes before the indexed read and demands at least one character after the second
// slash. The digits need not form a real date.
std::optional<QString> mirrorPathOfVersion(const QString& path) {
    const QString folder = QLatin1String(kVersionsFolder) + u'/';
    constexpr qsizetype kDigits = 14;
    if (!path.startsWith(folder) || path.size() <= folder.size() + kDigits + 1 ||
        path.at(folder.size() + kDigits) != u'/') {
        return std::nullopt;
    }
    const QStringView digits = QStringView(path).mid(folder.size(), kDigits);
    if (!std::all_of(digits.begin(), digits.end(),
                     [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    return path.mid(folder.size() + kDigits + 1);
}

// A file known only from the copy lists what is saved; an indexed one lists what the index holds,
// even if versions of it are saved. An unknown path, or a file merely seen, gives an empty list.
std::vector<Version> Collection::versions(const QString& path) const {
    const auto found = files_.constFind(path);
    if (found == files_.constEnd()) {
        return {};
    }
    const CollectedFile& file = found->file;
    if (!file.indexed && !found->savedVersions.isEmpty()) {
        return savedVersions(*found);
    }
    std::vector<Version> versions = found->versions;
    for (Version& version : versions) {
        // Worked out on each call, since a later row can change the file's capture. Versions
        // without a digest all look alike, so the timestamp tells them apart; each holds a single
        // capture, which makes its first timestamp exact.
        version.chosen = file.indexed && (file.digest.isEmpty() ? version.digest.isEmpty() &&
                                                                      version.first == file.capture
                                                                : version.digest == file.digest);
    }
    std::sort(versions.begin(), versions.end(),
              [](const Version& a, const Version& b) { return a.first < b.first; });
    return versions;
}

std::vector<Version> Collection::savedVersions(const Entry& entry) {
    std::vector<Version> versions;
    if (entry.file.saved) {
        Version own;
        own.captures = 1;
        own.chosen = true;
        own.savedPath = entry.file.path;
        versions.push_back(own);
    }
    for (const QString& path : entry.savedVersions) {
        Version version;
        // Counted from 0, part 1 of the path is the timestamp; this holds as long as
        // kVersionsFolder is a single folder name.
        version.first = version.last = path.section(u'/', 1, 1);
        version.captures = 1;
        version.savedPath = path;
        versions.push_back(version);
    }
    // The file's own copy has no timestamp; it stays in front, outside the sort.
    std::sort(versions.begin() + (entry.file.saved ? 1 : 0), versions.end(),
              [](const Version& a, const Version& b) { return a.first < b.first; });
    return versions;
}

QStringList Collection::addRows(const std::vector<CdxRow>& rows) {
    QStringList changed;
    if (!root_) {
        return changed;
    }
    // Entries touched in this call are marked with the new number, so a path with many new
    // captures is reported once.
    ++change_;
    for (const CdxRow& row : rows) {
        const RowReading reading = readRow(row, *root_);
        if (reading.unsavable) {
            // Counts rows, not files: one unsavable movie captured ten times adds ten.
            ++leftOut_;
        }
        if (!reading.capture) {
            continue;
        }
        const Capture& capture = *reading.capture;
        Entry& found = entry(capture.path);
        // Stands before the test for repeats, so that a second reading of the same index still
        // counts its files.
        if (found.reading != reading_) {
            found.reading = reading_;
            ++filesRead_;
        }
        // 14 digits fit a number: a set of them costs far less than one of strings.
        const qint64 moment = capture.timestamp.toLongLong();
        if (found.timestamps.contains(moment)) {
            continue; // the same capture again
        }
        found.timestamps.insert(moment);
        addVersion(found, capture, row.length);
        CollectedFile& file = found.file;
        file.captures = int(found.timestamps.size());
        file.versions = int(found.versions.size());
        // The first capture is taken whatever its age, and later ones only when nearer to the
        // root's timestamp. This also replaces an address that came from a sighting or a saved
        // file.
        if (!file.indexed || nearerCapture(capture.timestamp, file.capture, root_->timestamp)) {
            file.indexed = true;
            file.capture = capture.timestamp;
            file.digest = capture.digest;
            file.address = captureAddress(*root_, capture);
        }
        if (found.change != change_) {
            found.change = change_;
            changed.append(file.path);
        }
    }
    return changed;
}

QStringList Collection::addSeen(const QUrl& address, const QString& asker) {
    // Movies see their original addresses, so with an archive the original server is the one to
    // compare with.
    const QUrl root = root_ ? root_->original : QUrl(mediaRoot_);
    const std::optional<QString> path = pathOnServer(root, address);
    // A saved version played offline is one of its file's versions, not a file of the server.
    if (!path || address.hasQuery() || !isSavablePath(*path) || mirrorPathOfVersion(*path)) {
        return {};
    }
    CollectedFile& file = entry(*path).file;
    // Only the first sighting counts, so the first asker is kept.
    if (file.seen) {
        return {};
    }
    file.seen = true;
    file.firstAsker = asker;
    if (!file.indexed) {
        file.address = savedFileAddress(mediaRoot_, *path);
    }
    return {*path};
}

QStringList Collection::addSaved(const QStringList& paths) {
    QStringList changed;
    for (const QString& listed : paths) {
        const QString path = decodedPath(listed);
        // Both forms must pass: "play/%2E%2E/x.swf" is harmless as written but decodes to a path
        // that climbs, while the listed form is the one kept as the file's place in the copy.
        if (!isSavablePath(path) || !isSavablePath(listed)) {
            continue;
        }
        // A version's file is booked under the file it is a version of and gets no entry of its
        // own.
        if (const std::optional<QString> mirror = mirrorPathOfVersion(path)) {
            Entry& versioned = entry(*mirror);
            if (versioned.savedVersions.contains(path)) {
                continue;
            }
            versioned.savedVersions.append(path);
            CollectedFile& file = versioned.file;
            if (!file.indexed) {
                file.versions = int(file.saved) + int(versioned.savedVersions.size());
                // Lends the file an address while nothing better is known. A sighting, an index
                // row or the plain saved file replaces it later; a second version does not.
                if (!file.saved && !file.seen && versioned.savedVersions.size() == 1) {
                    file.address = savedFileAddress(mediaRoot_, path); // the only one there is
                }
            }
            changed.append(*mirror);
            continue;
        }
        Entry& saved = entry(path);
        CollectedFile& file = saved.file;
        if (file.saved) {
            continue;
        }
        file.saved = true;
        if (listed != path) {
            savedAt_.insert(path, listed);
        }
        if (!file.indexed && !file.seen) {
            file.address = savedFileAddress(mediaRoot_, path);
        }
        // Versions listed before the plain file were counted without it, so the count is made
        // again: two versions and the file itself give 3.
        if (!file.indexed && !saved.savedVersions.isEmpty()) {
            file.versions = 1 + int(saved.savedVersions.size());
        }
        changed.append(path);
    }
    return changed;
}

QStringList Collection::setSavedProblem(const QString& path, const QString& problem) {
    const auto found = files_.find(path);
    // Only a saved file can have a problem, and an unchanged one is not reported again.
    if (found == files_.end() || !found->file.saved || found->file.savedProblem == problem) {
        return {};
    }
    found->file.savedProblem = problem;
    return {path};
}

// The pointer leads into the collection itself and is null for an unknown path. Don't keep it
// across calls that add files, as these may move or change the entry.
const CollectedFile* Collection::file(const QString& path) const {
    const auto found = files_.constFind(path);
    return found == files_.constEnd() ? nullptr : &found->file;
}

std::vector<CollectedFile> Collection::files() const {
    std::vector<CollectedFile> out;
    out.reserve(std::size_t(files_.size()));
    for (const Entry& entry : files_) {
        out.push_back(entry.file);
    }
    std::sort(out.begin(), out.end(),
              [](const CollectedFile& a, const CollectedFile& b) { return a.path < b.path; });
    return out;
}

} // namespace collection
