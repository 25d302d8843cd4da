// A player's requests upstream give up on a server that says nothing, but only on silence that
// began with their sending: time spent queued behind other requests to the host is not counted.

#include "movie_server.h"
#include "player/upstream_transfer.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kWaitMs = 60'000;

struct Outcome {
    QString path;
    std::optional<player::LoadFailure> failure;
};

} // namespace

class UpstreamTransferTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MovieServer> server_;
    std::vector<Outcome> finished_; // in the order they finished

    void start(const QString& path) {
        new player::UpstreamTransfer(QUrl(server_->url(path)), "GET",
                                     [this, path](const player::UpstreamTransfer::Answer& answer) {
                                         finished_.push_back({path, answer.failure});
                                     });
    }

private slots:
    void init() {
        server_ = std::make_unique<MovieServer>();
        finished_.clear();
    }

    void cleanup() {
        server_.reset();
        player::setRetryPolicy({});
    }

    // Four requests go to a host at once; a seventh waits until a place is free, longer than
    // the silence allowed, and still gets its answer.
    void aRequestQueuedBehindSlowOnesIsAnswered() {
        player::setRetryPolicy({0, 50, 30'000, 2'000});
        constexpr int slow = 6;
        for (int i = 0; i < slow; ++i) {
            // 40 pieces, 150 ms apart: six seconds, never silent for long.
            server_->serve(QStringLiteral("/slow%1").arg(i), QByteArray(40 * 1024, 's'), 40);
            start(QStringLiteral("/slow%1").arg(i));
        }
        server_->serve("/queued", "the answer");
        start("/queued");
        QTRY_VERIFY_WITH_TIMEOUT(finished_.size() == slow + 1, kWaitMs);
        for (const Outcome& outcome : finished_) {
            QVERIFY2(!outcome.failure, qPrintable(outcome.path));
        }
        QVERIFY2(finished_.front().path != "/queued", "it was not queued: the test shows nothing");
    }

    // A server that takes the request and never answers is left, and asked again as after a
    // dropped connection.
    void aServerThatSaysNothingIsAskedAgainThenLeft() {
        player::setRetryPolicy({1, 50, 30'000, 1'000});
        server_->serveSilence("/silent");
        start("/silent");
        QTRY_VERIFY_WITH_TIMEOUT(finished_.size() == 1, kWaitMs);
        QVERIFY(finished_.front().failure);
        QCOMPARE(finished_.front().failure->cause, player::LoadFailure::Cause::ConnectionLost);
        QCOMPARE(server_->requestsFor("/silent"), 2);
    }
};

QTEST_GUILESS_MAIN(UpstreamTransferTest)

#include "tst_upstream_transfer.moc"
