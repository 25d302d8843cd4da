#pragma once
// Process-wide pieces shared by every player: the page's URL scheme and the browser profiles.

#include "player/renderer_tenants.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QWebEngineProfile;

namespace player {

class SchemeHandler;

// GLIBC_TUNABLES for the engine's processes, given the user's: theirs with malloc's threshold
// for mapping blocks of their own added, unless they set that threshold themselves.
QByteArray engineTunables(const QByteArray& users);

// The scheme our page and proxy are served under; each player's page has its own host.
inline constexpr char kPageScheme[] = "skerrow";

// An off-the-record profile and its scheme handler. Each player holds a reference; the
// profile is deleted after the last player's page (deleting it first crashes the engine).
// Pages of one profile share one renderer process; Chromium never gives pages of different
// profiles the same one, whatever the process limit. So a profile is its renderer, and its
// tenants are the players in it.
class BrowserProfile {
public:
    // The profile most players share.
    static std::shared_ptr<BrowserProfile> shared();
    // A profile for one player alone.
    static std::shared_ptr<BrowserProfile> own();
    ~BrowserProfile();

    QWebEngineProfile* webEngineProfile() const { return profile_; }
    SchemeHandler* schemeHandler() const { return handler_; }
    RendererTenants& tenants() { return tenants_; }

private:
    BrowserProfile();
    QWebEngineProfile* profile_;
    SchemeHandler* handler_;
    RendererTenants tenants_;
};

} // namespace player
