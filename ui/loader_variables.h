#pragma once
// The hidden loader's game variables as the file list reads them.

#include "filelist/filelist.h"

namespace player {
class FlashPlayer;
}

namespace ui {

// Reads through FlashPlayer::getVariable; a value that cannot be read becomes a VariableError.
// A read may run a local event loop while the engine answers.
class LoaderVariables : public filelist::VariableSource {
public:
    explicit LoaderVariables(player::FlashPlayer& loader) : loader_(loader) {}
    QString getVariable(const QString& path) override;

private:
    player::FlashPlayer& loader_;
};

} // namespace ui
