#pragma once
// Movies that only the archive stand-in serves: a room that loads its parts by relative,
// host-relative and original-host address, as rooms made for the original servers do.

#include <QByteArray>
#include <QString>

namespace demo {

// Where the probe room lives on the original media server.
inline constexpr const char* kProbeRoomPath = "/play/v2/probe/room.swf";

// The probe movie or variables file at path on the original media server; empty when none.
// Each part sets _levelN.marker to its kind ("relative", "host-relative", "original-host");
// the variables file sets _level0.loaded to "yes".
QByteArray archiveProbe(const QString& path, const QString& originalMediaRoot);

} // namespace demo
