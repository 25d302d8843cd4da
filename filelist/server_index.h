#pragma once
// The whole collection of a media server: every movie a web archive's capture index lists under
// the original root, and every movie the players were seen to load. Pure functions and values;
// the window and the command line fetch the index pages and feed them in.
//
// An archive answers its capture index (a CDX server) as JSON: an array of string arrays, the
// first row the field names; with a resume key asked for, an empty row and then [<key>] end a
// page that has more after it. An empty result is [].

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace filelist {

// Where the archive's captures of the original root are, and the moment the root names.
struct IndexRoot {
    QString captureBase; // "http://archive.example/web/": a capture is this + timestamp + "id_/"
    QString indexUrl;    // "http://archive.example/cdx/search/cdx"
    QString timestamp;   // the root's timestamp padded to 14 digits, "20170101000000"
    QUrl original;       // "http://media.skerrow.example"
};

// The index root of an archive root, read as prefix and original (as the player reads a root:
// player/archive_address.h), e.g. "http://archive.example/web/2017id_/" and
// "http://media.skerrow.example". Nothing when the prefix ends in no timestamp of 1 to 14
// digits (with an optional "xx_" mark) or the padded timestamp is no real moment.
std::optional<IndexRoot> indexRootOf(const QString& prefix, const QUrl& original);

// A timestamp of 1 to 14 digits padded down to 14 with the earliest date and time its digits
// allow ("2017" -> "20170101000000", "2017031" -> "20170310000000"). Nothing for other text.
std::optional<QString> padTimestamp(const QString& digits);
// The moment of a 14-digit timestamp (UTC); nothing for other text or an impossible date.
std::optional<QDateTime> timestampMoment(const QString& timestamp);

// The index request for one page: the prefix query of the original host's /play/ folder, the
// fields the index reads, status 200 only, with resume keys; resumeKey continues a paging.
inline constexpr int kIndexPageRows = 5000;
QUrl indexRequest(const IndexRoot& root, const QString& indexUrl,
                  const QString& resumeKey = QString());

// One row of the index, its fields by name.
struct CdxRow {
    QString original;
    QString timestamp;
    QString mimetype;
    QString statuscode;
};

struct CdxPage {
    std::vector<CdxRow> rows;
    QString resumeKey; // empty: the last page
};

struct CdxError {
    QString message;
};

// Reads one page of the index. Rows of another length than the header's are skipped; a page
// that is no JSON array of string arrays, or whose header names no original or timestamp
// field, is an error.
struct CdxReading {
    std::optional<CdxPage> page;
    CdxError error; // when page is empty
};
CdxReading readCdxPage(const QByteArray& json);

// The path of address relative to root ("play/v2/content/global/rooms/town.swf") when address
// lies under it: the same host (ignoring case and a leading "www.") on the same port (a default
// port written out counts as none), either scheme, no query, and a path that names a file.
std::optional<QString> pathUnderRoot(const QUrl& address, const QUrl& root);

// A capture the index keeps: a movie of status 200 under the original root. Revisits,
// malformed timestamps and addresses with a query are not kept.
struct Capture {
    QString path;      // relative to the root
    QString original;  // as the archive recorded it
    QString timestamp; // 14 digits
};
std::optional<Capture> keptCapture(const CdxRow& row, const IndexRoot& root);

// The exact capture's address: no redirect needed.
QString captureAddress(const IndexRoot& root, const Capture& capture);

// Of two captures' timestamps, whether a is nearer the root's than b: measured in seconds, the
// earlier one on a tie.
bool nearerCapture(const QString& a, const QString& b, const QString& rootTimestamp);

// One file of the collection.
struct CollectedFile {
    QString path;    // relative to the media root
    QString address; // for preview and saving: the exact chosen capture, or the seen address
    QString capture; // the chosen capture's timestamp; empty when only seen
    int captures = 0;
    bool indexed = false;
    bool seen = false;
    QString firstAsker; // for a seen file: the movie that asked first; empty for none
};

// The collection of one media root: captures and seen movies merged by path.
class Collection {
public:
    // mediaRoot as the program uses it; root when it is an archive root with an index.
    Collection(QString mediaRoot, std::optional<IndexRoot> root);

    const std::optional<IndexRoot>& indexRoot() const { return root_; }

    // Each returns the paths whose file was added or changed. Rows that are not kept, and
    // repeated captures (the same path at the same timestamp), change nothing.
    QStringList addRows(const std::vector<CdxRow>& rows);
    // A movie a player fetched, as the movie sees its address (the original one for an
    // archive's capture); ignored when not under the media root (or the original root).
    QStringList addSeen(const QUrl& address, const QString& asker);

    const CollectedFile* file(const QString& path) const;
    // Every file, sorted by path.
    std::vector<CollectedFile> files() const;
    int size() const { return int(files_.size()); }

private:
    QString mediaRoot_;
    std::optional<IndexRoot> root_;
    QHash<QString, CollectedFile> files_;
    QHash<QString, QSet<QString>> timestamps_; // every capture of a path
};

} // namespace filelist
