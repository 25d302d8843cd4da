#pragma once
// The main window: the file list, the preview with its load progress, Save, Copy and View,
// and the hidden loader that runs the game client out of sight.

#include "net/attempts.h"
#include "ui/loader_variables.h"
#include "ui/timers.h"
#include "ui_base/config.h"
#include "ui_base/texts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QShortcut;
class QListWidget;
class QPushButton;
class QTimer;

namespace player {
class FlashPlayer;
struct LoadFailure;
} // namespace player

namespace ui {

class IndexBrowser;
class SaveAll;
struct SaveFolder;

class Form1 : public QWidget {
    Q_OBJECT
public:
    // The built-in roots and the program's folder; main() takes the command line's instead
    // (app/run_settings.h), tests point the window elsewhere.
    struct Settings {
        QString mediaRoot = text(kMediaRoot);
        QString playRoot = text(kPlayRoot);
        // Where Save and Save All write; one not the program's own is made when missing.
        QString saveFolder = QCoreApplication::applicationDirPath();
        // The questions call it "the location of this program" when true, else name it.
        bool saveFolderIsProgramFolder = true;
        // Where an archive root's capture index is asked; empty: the archive's common place.
        QString indexUrl;
        // The copy of the media server, as Save All writes it, that answers when the server
        // cannot be reached; offline it answers every request, and nothing goes to the network.
        QString savedCopyFolder; // none: the server alone
        bool offline = false;
        // The hidden loader's back-off after a failed load of the client.
        int clientRetryFirstMs = kClientRetryFirstMs;
        int clientRetryMaxMs = kClientRetryMaxMs;
    };

    // Runs the start-up steps: the window is ready to be shown when this returns.
    Form1();
    explicit Form1(Settings settings);
    ~Form1() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // While Save All runs, asks whether to cancel it and quit.
    void closeEvent(QCloseEvent* event) override;
    // A movie file dropped on the window plays in the viewer, as from the command line.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    SaveFolder saveFolder() const;
    void buildControls();
    void startUp();
    void setClientMovie();
    // Whether the client's movie failed; sets it again once its back-off has passed.
    bool retryingClient();

    void onLoaderTick();
    void onSelectionChanged();
    void PreviewURL(const QString& URL);
    void loadPreview(const QString& movie);
    // The address of the file in the preview: txtURL shows it, and Save, Copy and View use it.
    void showAddress(const QString& address);
    void onProgressTick();
    void onBackgroundTick();
    void onSaveClicked();
    void onCopyClicked();
    void onViewClicked();
    // A file of the server index, previewed as a list entry would be.
    void previewIndexedFile(const QString& address);
    void view(const QString& address);

    // The window's keys and the list's context menu, its accessible names and tooltips.
    void setUpCommands();
    void setUpAccessibility();
    QShortcut* addShortcut(const char* keys, const char* name, std::function<void()> run);
    // The list's menu at a place on the screen, for a click on row (-1: on none).
    void showMenu(const QPoint& globalPosition, int row);
    void showListMenuAtCurrentRow();
    void openMovieFile();
    // Plays a movie file in the viewer, or says why it cannot.
    void playMovieFile(const QString& path);
    void showHelp();
    void addEntry(const QString& item);
    // The status line's text, told to a screen reader too.
    void showStatus(const QString& status);
    // The caption: the program's, then " | Offline" and the wait for the game client.
    void updateCaption();
    // The status line's tooltip: why the client is waited for, or why the preview failed.
    void updateStatusTip();
    // "Waiting for <host>: <cause> (asking again in N s)".
    QString clientWaitText() const;
    void noteClientFailure(const player::LoadFailure& failure);

    Settings settings_;
    // The saved copy's answers before this window started: more since then make it "Offline".
    int savedCopyAnswersAtStart_ = 0;
    bool captionSaysOffline_ = false;
    // While the game client cannot be had: its host and why, for the caption and the status.
    QString clientWaitHost_;
    QString clientWaitCause_;
    QString previewFailure_; // why the preview's movie failed, or empty
    QPointer<QWidget> help_;

    // The window's fixed names (Form1's own too): they stay as they are. What each control
    // does is in README's "Using the program"; its accessible name and tooltip are set in
    // setUpAccessibility() and setUpCommands().
    QLineEdit* txtLoad_ = nullptr;
    QLineEdit* txtURL_ = nullptr;
    QPushButton* cmdSave_ = nullptr;
    QPushButton* cmdCopy_ = nullptr;
    QPushButton* cmdLarge_ = nullptr;
    QListWidget* list_ = nullptr;
    player::FlashPlayer* swfContent_ = nullptr;
    player::FlashPlayer* swfSkerrowLoad_ = nullptr;
    QTimer* timeLoader_ = nullptr;
    QTimer* timerBGColour_ = nullptr;
    QTimer* timerLoadingbar_ = nullptr;
    QTimer* clientWatch_ = nullptr;

    std::unique_ptr<LoaderVariables> loaderVariables_;
    SaveAll* saveAll_ = nullptr;
    IndexBrowser* indexBrowser_ = nullptr;
    QString previewAddress_;
    // Reading a game variable runs a local event loop, so ticks can arrive inside a handler
    // that reads them. These counters keep such a tick from rebuilding the list underneath it
    // and an older selection's late answer from replacing a newer one.
    int handlersReadingLoader_ = 0;
    quint64 selectionGeneration_ = 0;
    std::optional<net::Attempts> clientAttempts_; // the game client's, made at its first failure
    std::optional<QDeadlineTimer> clientRetryAt_;
    // The selected row when the mouse was pressed on the list: a click that keeps it reloads.
    int rowAtPress_ = -1;
};

} // namespace ui
