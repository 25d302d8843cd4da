#pragma once
// The whole collection of a media server: every movie a web archive's capture index lists under
// the original root, and every movie the players were seen to load. Pure functions and values;
// the window and the command line fetch the index pages and feed them in.
//
// An archive answers its capture index (a CDX server) as JSON: an array of string arrays, the
// first row the field names; with a resume key asked for, an empty row and then [<key>] end a
// page that has more after it. An empty result is [].

#include "collection/archive_root.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace collection {

// The archive root of root (collection/archive_root.h) with where its capture index is and the
// moment it names, e.g. for "http://archive.example/web/2017id_/http://media.skerrow.example".
// Nothing for a plain root, or when the prefix ends in no timestamp of 1 to 14 digits (with an
// optional "xx_" mark) or the padded timestamp is no real moment.
std::optional<ArchiveRoot> indexRootOf(const QString& root);

// A timestamp of 1 to 14 digits padded down to 14 with the earliest date and time its digits
// allow ("2017" -> "20170101000000", "2017031" -> "20170310000000"). Nothing for other text.
std::optional<QString> padTimestamp(const QString& digits);
// The moment of a 14-digit timestamp (UTC); nothing for other text or an impossible date.
std::optional<QDateTime> timestampMoment(const QString& timestamp);

// The index request for one page: the prefix query of the original host's /play/ folder, the
// fields the index reads, status 200 only, with resume keys; resumeKey continues a paging.
inline constexpr int kIndexPageRows = 5000;
// Where reading an index stops with its cause: an index that would never end, or hold more than
// the program keeps in memory.
struct IndexLimits {
    int pages = 10000;
    int files = 100000;
    // In a row, counted in pages of kIndexPageRows rows (as the program asks for them; an
    // archive may cut them smaller), a page of no rows as a whole one.
    int pagesWithoutNewFile = 3;
};
QUrl indexRequest(const ArchiveRoot& root, const QString& indexUrl,
                  const QString& resumeKey = QString());

// One row of the index, its fields by name.
struct CdxRow {
    QString original;
    QString timestamp;
    QString mimetype;
    QString statuscode;
    QString digest = {}; // the archive's SHA-1 of the capture's body, base 32; may be "-" or none
    QString length = {}; // of the stored record: informative only
};

struct CdxPage {
    std::vector<CdxRow> rows;
    QString resumeKey; // empty: the last page
};

struct CdxError {
    QString message;
};

// Reads one page of the index, in time linear in its size. Rows of another length than the
// header's, and rows with anything but a string in a field, are skipped; a page that is no JSON
// array, whose first row is no list of field names, or whose header names no original or
// timestamp field, is an error.
struct CdxReading {
    std::optional<CdxPage> page;
    CdxError error; // when page is empty
};
CdxReading readCdxPage(const QByteArray& json);

// A capture the index keeps: a movie of status 200 under the original root at a path that can
// be saved (collection/save_names.h). Revisits, malformed timestamps, addresses with a query or
// a fragment, and originals with a control character are not kept.
struct Capture {
    QString path;        // relative to the root
    QString original;    // as the archive recorded it
    QString timestamp;   // 14 digits
    QString digest = {}; // as sha1Digest() reads it; empty for none
};
struct RowReading {
    std::optional<Capture> capture;
    // A movie of the root that is not kept for its name: the path cannot be saved.
    bool unsavable = false;
};
RowReading readRow(const CdxRow& row, const ArchiveRoot& root);
inline std::optional<Capture> keptCapture(const CdxRow& row, const ArchiveRoot& root) {
    return readRow(row, root).capture;
}

// A capture's digest as the program passes it on: 32 characters of the RFC 4648 base-32
// alphabet, upper-cased; empty for anything else (none given, "-", another form).
QString sha1Digest(const QString& digest);
// The digest an index gives of a capture whose body is these bytes: their SHA-1 in base 32;
// and the same of a SHA-1 already made.
QString captureDigest(QByteArrayView body);
QString digestOfSha1(QByteArrayView sha1);

// The exact capture's address: no redirect needed.
QString captureAddress(const ArchiveRoot& root, const Capture& capture);

// Of two captures' timestamps, whether a is nearer the root's than b: measured in seconds, the
// earlier one on a tie.
bool nearerCapture(const QString& a, const QString& b, const QString& rootTimestamp);

// One version of a file: the captures the index kept of it with one digest (the same bytes),
// dated by the earliest. A capture without a digest is a version of its own.
struct Version {
    QString digest;   // sha1Digest(); empty for a capture without one
    QString first;    // the earliest capture's timestamp, 14 digits
    QString last;     // the latest's
    QString original; // as the archive recorded the earliest capture
    QString length;   // the earliest capture's record length, as the index gave it
    int captures = 0;
    bool chosen = false; // holds the file's chosen capture
    // Of a saved copy listed offline: the version's file in it ("versions/<14 digits>/<path>",
    // or the file's own path for the copy at it); empty for an index's version.
    QString savedPath = {};
};

// The address of a version's first capture.
QString versionAddress(const ArchiveRoot& root, const QString& path, const Version& version);
// Where a version other than the chosen one is kept in a save folder:
// "versions/<first capture's timestamp>/<path>".
QString versionPath(const QString& path, const Version& version);
inline constexpr char kVersionsFolder[] = "versions";
// The path a version's path was made from: "versions/<14 digits>/<path>" gives <path>; nothing
// for any other path.
std::optional<QString> mirrorPathOfVersion(const QString& path);

// One file of the collection.
struct CollectedFile {
    QString path;    // relative to the media root
    QString address; // for preview and saving: the exact chosen capture, or the seen address
    QString capture; // the chosen capture's timestamp; empty when only seen
    QString digest;  // the chosen capture's (sha1Digest()); empty for none
    int captures = 0;
    int versions = 0; // distinct versions among the captures
    bool indexed = false;
    bool seen = false;
    bool saved = false; // listed in the saved copy
    QString firstAsker; // for a seen file: the movie that asked first; empty for none
    // Why the saved copy's file cannot be played ("the saved copy is damaged"); empty when it
    // can, or when it was not checked.
    QString savedProblem;
};

// The collection of one media root: captures and seen movies merged by path.
class Collection {
public:
    // mediaRoot as the program uses it; root when it is an archive root with an index.
    Collection(QString mediaRoot, std::optional<ArchiveRoot> root);

    const std::optional<ArchiveRoot>& indexRoot() const { return root_; }

    // Starts a reading of the index over: the counts of the reading start from none. The files
    // read before stay.
    void beginReading();
    // Of the reading: the files the index gave (each once, however often), and the captures
    // left out because their paths cannot be saved.
    int filesRead() const { return filesRead_; }
    int leftOut() const { return leftOut_; }

    // Each returns the paths whose file was added or changed, each once, in time linear in
    // the rows. Rows that are not kept, and repeated captures (the same path at the same
    // timestamp), change nothing.
    QStringList addRows(const std::vector<CdxRow>& rows);
    // A movie a player fetched, as the movie sees its address (the original one for an
    // archive's capture); ignored when not under the media root (or the original root) or at
    // a path that cannot be saved.
    QStringList addSeen(const QUrl& address, const QString& asker);
    // The files of a saved copy, by path (as its SHA256SUMS lists them; a path an earlier
    // version wrote with its address's escapes counts at its path decoded); their address is
    // the media root's. A version's file ("versions/<14 digits>/<path>") is a version of the
    // file at <path>, not a file of its own. Paths that cannot be saved are ignored.
    QStringList addSaved(const QStringList& paths);

    // Notes why the saved copy's file at path cannot be played; the path, when that changed it.
    QStringList setSavedProblem(const QString& path, const QString& problem);

    const CollectedFile* file(const QString& path) const;
    // Where the saved copy keeps the file at path, relative to its folder: path, or for a copy
    // an earlier version saved, the path as its address writes it (collection/saved_path.h).
    QString savedAt(const QString& path) const { return savedAt_.value(path, path); }
    // The versions of the file at path, by their first capture; none when it has no captures.
    // For a file the index did not give, the saved copy's: the file at its path (chosen), then
    // those under versions/.
    std::vector<Version> versions(const QString& path) const;
    // Every file, sorted by path.
    std::vector<CollectedFile> files() const;
    int size() const { return int(files_.size()); }

private:
    struct Entry {
        CollectedFile file;
        QSet<qint64> timestamps;       // every capture of the path, as numbers
        std::vector<Version> versions; // in the order they were read
        // Where each digest's version is in versions, once there are many: a file's few
        // versions are looked through, as a table of its own would cost far more memory (an
        // empty one costs nothing).
        QHash<QString, int> byDigest;
        QStringList savedVersions; // the saved copy's versions/<14 digits>/<path> of it
        quint64 reading = 0;       // the last reading that gave it
        quint64 change = 0;        // the last addRows() call that changed it
    };
    Entry& entry(const QString& path);
    static void addVersion(Entry& entry, const Capture& capture, const QString& length);
    static std::vector<Version> savedVersions(const Entry& entry);

    QString mediaRoot_;
    std::optional<ArchiveRoot> root_;
    QHash<QString, Entry> files_;
    QHash<QString, QString> savedAt_; // only those not at their path: few, or none
    quint64 reading_ = 1;
    quint64 change_ = 0;
    int filesRead_ = 0;
    int leftOut_ = 0;
};

} // namespace collection
