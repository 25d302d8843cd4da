#pragma once
// The capture index of the archive stand-in (DemoServer::Options::archive), answered as an
// archive's CDX server answers /cdx/search/cdx: more files than the list has (older captures of
// the rooms, the parts that the client and rooms load, old parties), and the rows an archive's
// index holds besides (repeats, revisits, a page that is no movie, other hosts, a malformed
// timestamp, an address with a query).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <utility>

namespace demo {

// The index's rows are here by field; the server answers them as "original", "timestamp",
// "mimetype", "statuscode", "digest", "length" (the last two from the server's bytes).
struct IndexRow {
    QString original;
    QString timestamp;
    QString mimetype;
    QString statuscode;
};

// Every row, in the index's order (by address, then timestamp).
const QList<IndexRow>& archiveIndex();

// The JSON answer to a query of /cdx/search/cdx: for a url on the media host (matchType=prefix)
// every row, at most limit of them from resumeKey on, and the next key when showResumeKey=true
// and rows are left; for any other url, none ("[]"). Neither the url's path nor filter= narrow
// the rows, so the program's own choice of rows is what a user sees.
// maxRows > 0 caps a page further.
// record(row) gives a row's digest and length fields ("-" for none).
using RecordOf = std::function<std::pair<QString, QString>(const IndexRow& row)>;
QByteArray indexAnswer(const QUrlQuery& query, int maxRows = 0, const RecordOf& record = {});

// The version of path captured at timestamp (movies.h's contentMovie): 0 but for the captures
// of the rooms some parties decorated, which the index keeps beside the plain room's.
int capturedVersion(const QString& path, const QString& timestamp);

// The timestamps at which the index holds a movie of path (from the media root, "/play/...")
// with status 200; empty for a path it does not list.
QStringList capturesOf(const QString& path);

} // namespace demo
