#pragma once
// The game client as the program meets it: where its loader and the newspapers lie on the media
// server, and the dotted paths of the variables that the program reads and writes in it.

#include <QString>

namespace filelist {

// The client's loader, from the media server's root.
inline constexpr char kClientLoaderPath[] = "/play/v2/client/load.swf";
// The folder, from the media server's root, that the newspaper paths are relative to.
inline constexpr char kNewspaperFolder[] = "/play/v2/content/local/en/";

// Everything the program reads or writes lives below this clip.
inline constexpr char kShellPath[] = "_level0.instance.shell";
// "false" once the client has hidden its loading screen.
inline constexpr char kLoadingVisiblePath[] = "_level0.instance.shell.loading._visible";
// The client's analytics function, which sends a report each time it is called.
inline constexpr char kAnalyticsHookPath[] = "_level0.instance.shell.analytics.sendToOmniture";

// Crumbs 0 to 5 name the newest issues, crumbs 0 being the newest.
inline constexpr int kCrumbCount = 6;

// The issue text of crumbs k, e.g. "Issue:246".
QString crumbPath(int k);
// The path of the issue after the newest.
QString currentNewsPath();
// The path of the issue that crumbs k names.
QString oldNewsPath(int k);

} // namespace filelist
