// Players answered from a saved copy: a local movie's folder, a copy offline, and a copy when
// the server cannot be reached. Movies are made by the tests, the copies are temporary folders.

#include "player/player.h"

#include "net/host_gate.h"

#include "test_files.h"
#include "test_movies.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using testmovies::Code;

constexpr int kWaitMs = 60'000;

Code& loadMovieNum(Code& code, const QString& url, int level) {
    return testmovies::getUrl(code, url, QStringLiteral("_level%1").arg(level));
}

QByteArray marked(const QString& marker) {
    return testmovies::movie(testmovies::assign("marker", marker));
}

// An address on 127.0.0.1 where nothing listens.
QString closedRoot() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

} // namespace

class SavedCopyPlayerTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        flash_ = std::make_unique<player::FlashPlayer>();
        flash_->resize(400, 300);
        flash_->show();
    }
    void cleanup() {
        flash_.reset();
        player::setOffline(false);
        player::setSavedCopy(root_, QString());
        net::setGatePolicy({});
        net::HostGate::instance().reset();
    }

    // Its relative loads come from its own folder and below; nothing above it or through a
    // link out of it is read.
    void localMovieLoadsFromItsFolderOnly() {
        const QString folder = dir_->filePath("movies");
        QVERIFY(testfiles::writeFile(dir_->filePath("x.swf"), marked("above")));
        QVERIFY(testfiles::writeFile(folder + "/sub/part.swf", marked("part")));
        QVERIFY(QFile::link(dir_->filePath("x.swf"), folder + "/link.swf"));
        Code code;
        loadMovieNum(code, "../x.swf", 6);
        loadMovieNum(code, "link.swf", 7);
        loadMovieNum(code, "sub/part.swf", 5);
        QVERIFY(testfiles::writeFile(folder + "/root.swf", testmovies::movie(code)));

        const int answersBefore = player::savedCopyAnswers();
        QSignalSpy loaded(flash_.get(), &player::FlashPlayer::movieLoaded);
        flash_->setMovie(player::localMovieAddress(folder + "/root.swf"));
        QVERIFY(loaded.wait(kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(flash_->getVariable("_level5.marker").value_or(""),
                                  QString("part"), kWaitMs);
        // Asked for before the part, which has come: they got nothing.
        QCOMPARE(flash_->getVariable("_level6.marker"), std::optional<QString>());
        QCOMPARE(flash_->getVariable("_level7.marker"), std::optional<QString>());
        QCOMPARE(player::savedCopyAnswers(), answersBefore + 2); // the movie and its part
    }

    void offlineCopyRefusesWhatItCannotVouchFor_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("cause"); // empty: it plays
        QTest::newRow("saved") << "rooms/town.swf"
                               << "";
        QTest::newRow("never saved") << "rooms/none.swf"
                                     << "not in the saved copy";
        QTest::newRow("altered on disk") << "rooms/altered.swf"
                                         << "the saved copy is damaged";
        QTest::newRow("not a movie") << "rooms/text.swf"
                                     << "not a Flash movie";
    }
    // Offline, nothing is asked of the server (none listens here anyway).
    void offlineCopyRefusesWhatItCannotVouchFor() {
        QFETCH(QString, path);
        QFETCH(QString, cause);
        root_ = closedRoot();
        writeCopy();
        player::setAllowedRoots({root_});
        player::setSavedCopy(root_, dir_->path());
        player::setOffline(true);
        QSignalSpy loaded(flash_.get(), &player::FlashPlayer::movieLoaded);
        QSignalSpy failed(flash_.get(), &player::FlashPlayer::movieFailed);
        flash_->setMovie(root_ + "/" + path);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() + failed.size() > 0, kWaitMs);
        if (cause.isEmpty()) {
            QCOMPARE(loaded.size(), 1);
            QCOMPARE(flash_->getVariable("_level0.marker"), QString("town"));
        } else {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(flash_->loadFailure()->description(), cause);
        }
    }

    // Without --offline the copy answers once the server is found gone.
    void copyAnswersWhenTheServerCannotBeReached() {
        root_ = closedRoot();
        writeCopy();
        player::setAllowedRoots({root_});
        QSignalSpy failed(flash_.get(), &player::FlashPlayer::movieFailed);
        flash_->setMovie(root_ + "/rooms/town.swf");
        QVERIFY(failed.wait(kWaitMs));
        QCOMPARE(flash_->loadFailure()->description(), QString("could not connect"));

        player::setSavedCopy(root_, dir_->path());
        QSignalSpy loaded(flash_.get(), &player::FlashPlayer::movieLoaded);
        flash_->setMovie(root_ + "/rooms/town.swf");
        QVERIFY(loaded.wait(kWaitMs));
        QCOMPARE(flash_->getVariable("_level0.marker"), QString("town"));
    }

    // A server that answered before and now refuses its connections pauses its host for
    // everyone (Save All's transfers saw it here); the copy answers the players at once
    // instead of after the pause.
    void copyStandsInForAServerThatStartedRefusing() {
        using namespace std::chrono_literals;
        net::GatePolicy gate;
        gate.refusedPause = 10min;
        net::setGatePolicy(gate);
        root_ = closedRoot();
        writeCopy();
        player::setAllowedRoots({root_});
        player::setSavedCopy(root_, dir_->path());
        const QUrl host(root_ + "/");
        net::HostGate& hosts = net::HostGate::instance();
        auto answered = hosts.enter(host, net::Priority::Other, {}, {});
        QVERIFY(answered->granted());
        answered->answered(200, std::nullopt);
        answered.reset();
        auto refused = hosts.enter(host, net::Priority::Other, {}, {});
        refused->refused();
        refused.reset();
        QVERIFY(hosts.pauseLeft(host));

        QSignalSpy loaded(flash_.get(), &player::FlashPlayer::movieLoaded);
        flash_->setMovie(root_ + "/rooms/town.swf");
        QVERIFY(loaded.wait(kWaitMs));
        QCOMPARE(flash_->getVariable("_level0.marker"), QString("town"));
    }

private:
    void writeCopy() {
        const QByteArray town = marked("town");
        QVERIFY(testfiles::writeFile(dir_->filePath("rooms/town.swf"), town));
        QVERIFY(testfiles::writeFile(dir_->filePath("rooms/altered.swf"), marked("changed")));
        QVERIFY(testfiles::writeFile(dir_->filePath("rooms/text.swf"), "no movie"));
        auto sum = [](const QByteArray& bytes) {
            return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        };
        QVERIFY(testfiles::writeFile(dir_->filePath("SHA256SUMS"),
                                     sum(town) + "  rooms/town.swf\n" + sum(marked("saved")) +
                                         "  rooms/altered.swf\n"));
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<player::FlashPlayer> flash_;
    QString root_;
};

int main(int argc, char* argv[]) {
    player::prepareProcess();
    QApplication app(argc, argv);
    SavedCopyPlayerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_saved_copy_players.moc"
