#pragma once
// The real main window against a real demo media server on 127.0.0.1, and the means to drive
// it as a user would: find controls by name, click rows, press keys, answer modal boxes.

#include "demo/demo_server.h"
#include "filelist/items.h"
#include "player/player.h"
#include "ui/form1.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace uitest {

// Generous: a busy machine can take long to start the engine for a page.
inline constexpr int kLongWaitMs = 60000;

QString roomItem(const QString& label);
QString newspaperItem(const QString& label);

// Every entry the window should list, built from what the demo client publishes.
QStringList expectedFileList();

class WindowFixture {
public:
    ~WindowFixture();

    // A demo server whose client hides its loading screen soon.
    static demo::DemoServer::Options quickServer();

    // A fresh server with these options and a fresh window on it, saving into folder().
    void start(const demo::DemoServer::Options& options = quickServer());
    // The window takes saveFolder for the program's own folder unless told otherwise.
    void start(const demo::DemoServer::Options& options, const QString& saveFolder,
               bool saveFolderIsProgramFolder = true);
    void stop();
    // The window's index address for the next start(); empty: the archive's common place.
    QString indexUrl;
    // The window's settings on the current server, saving into saveFolder.
    ui::Form1::Settings settings(const QString& saveFolder) const;
    // A fresh window with these settings; the server stays as it is.
    void startWindow(const ui::Form1::Settings& settings);
    // Ends the server (the window stays): its port then refuses connections.
    void stopServer();

    ui::Form1* window() const { return window_.get(); }
    demo::DemoServer& server() const { return *server_; }
    QString folder() const { return folder_.path(); }
    QString root() const { return server_->root(); }

    template <class T> T* find(const char* name) const {
        return window_->findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* txtLoad() const { return find<QLineEdit>("txtLoad"); }
    QLineEdit* txtURL() const { return find<QLineEdit>("txtURL"); }
    QListWidget* list() const { return find<QListWidget>("List"); }
    player::FlashPlayer* preview() const { return find<player::FlashPlayer>("swfContent"); }
    player::FlashPlayer* loader() const { return find<player::FlashPlayer>("swfSkerrowLoad"); }
    QTimer* timer(const char* name) const { return find<QTimer>(name); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }

    // Waits until the list holds every entry; false on time-out.
    bool waitForList() const;
    // Waits until the players were seen to load the game client's parts from the current
    // server (the client loads them while the list fills); false on time-out.
    bool waitForClientParts() const;
    // The row of the entry with exactly this text, or -1.
    int rowOf(const QString& itemText) const;
    // Clicks the row with the mouse, as a user would.
    void clickRow(int row) const;
    // Clicks the entry and waits until its movie is fully loaded; false on time-out.
    bool previewFully(const QString& itemText) const;
    // The address the demo server serves relPath under, e.g. "/play/v2/content/...".
    QString address(const QString& relPath) const { return root() + relPath; }

private:
    std::unique_ptr<demo::DemoServer> server_;
    std::unique_ptr<ui::Form1> window_;
    QTemporaryDir folder_;
};

// Serves the modal windows that open while a test clicks: every few milliseconds it hands the
// active modal widget to the handler, which closes it or leaves it for the next round.
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> handler);
    ~ModalWatcher();

private:
    QTimer timer_;
};

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QString details = {};
};

// Answers each message box with the next of answers (OK when they run out) and records it.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers = {});
    QList<SeenBox> seen;

private:
    QList<QMessageBox::StandardButton> answers_;
    ModalWatcher watcher_;
};

// An entry of a popup menu as the user sees it.
struct MenuEntry {
    QString text;
    QString keys; // its shortcut, as text
    bool enabled;
};
// The entries of the next popup menu, and the one with the text chosen triggered; the menu opens
// when open() runs.
QList<MenuEntry> popupMenuEntries(const std::function<void()>& open, const QString& chosen);

// The file's bytes as the demo server sends them, fetched without the program's code.
QByteArray fetchBytes(int port, const QString& path);

} // namespace uitest

// Qt WebEngine needs its switches before the application object exists.
#define SKERROW_GUI_TEST_MAIN(TestClass)                                                           \
    int main(int argc, char* argv[]) {                                                             \
        player::prepareProcess();                                                                  \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
