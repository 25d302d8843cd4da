#include "variable_bridge.h"

namespace player {

QByteArray withVariableBridge(const QByteArray& movie) {
    return movie; // placeholder until the injection lands
}

} // namespace player
