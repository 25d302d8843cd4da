#pragma once
// The main window: the file list, the preview with its load progress, Save, Copy and View,
// and the hidden loader that runs the game client out of sight.

#include "ui/config.h"
#include "ui/loader_variables.h"
#include "ui/texts.h"

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <memory>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace player {
class FlashPlayer;
}

namespace ui {

class SaveAll;

class Form1 : public QWidget {
    Q_OBJECT
public:
    // The program always uses the defaults; tests point the window elsewhere.
    struct Settings {
        QString mediaRoot = text(kMediaRoot);
        QString playRoot = text(kPlayRoot);
        // Where Save writes: the folder that holds the program.
        QString saveFolder = QCoreApplication::applicationDirPath();
    };

    // Runs the start-up steps: the window is ready to be shown when this returns.
    Form1();
    explicit Form1(Settings settings);
    ~Form1() override;

private:
    void buildControls();
    void startUp();

    void onLoaderTick();
    void onSelectionChanged();
    void PreviewURL(const QString& URL);
    void onProgressTick();
    void onBackgroundTick();
    void onSaveClicked();
    void onCopyClicked();
    void onViewClicked();

    Settings settings_;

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

    std::unique_ptr<LoaderVariables> loaderVariables_;
    SaveAll* saveAll_ = nullptr;
    // Reading a game variable runs a local event loop, so ticks can arrive inside a handler
    // that reads them. These counters keep such a tick from rebuilding the list underneath it
    // and an older selection's late answer from replacing a newer one.
    int handlersReadingLoader_ = 0;
    quint64 selectionGeneration_ = 0;
};

} // namespace ui
