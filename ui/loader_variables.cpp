/*
 * Passes a read on to the loader and turns a missing value into an exception naming the path.
 */
#include "ui/loader_variables.h"

#include "player/player.h"

namespace ui {

QString LoaderVariables::getVariable(const QString& path) {
    std::optional<QString> value = loader_.getVariable(path);
    if (!value) {
        throw filelist::VariableError("cannot read " + path.toStdString());
    }
    return *value;
}

} // namespace ui
