#pragma once
// The players whose pages live in one renderer process, and what ending that process for a
// fault means for each of them. Every page of a renderer stops when one movie hangs it or
// fills its memory, and which one did cannot be told from outside.

#include <vector>

namespace player {

// A player as its renderer sees it.
class RendererTenant {
public:
    // Whether the tenant's loaded page has a movie now (being given it, or playing it).
    virtual bool holdsMovie() const = 0;

protected:
    ~RendererTenant() = default;
};

// How the last end of its renderer concerns a tenant.
enum class RendererEnd {
    NotForFault, // it crashed by itself, or was ended while the tenant held no movie
    FaultAlone,  // ended for a fault while the tenant's movie was the only one in it
    FaultShared, // ended for a fault with other movies in it too
    // As FaultShared, and the tenant's movie was set last of them: the renderer was fine
    // before it came, so it moves to a renderer of its own and the next fault tells them apart.
    FaultSharedNewest,
};

class RendererTenants {
public:
    void join(const RendererTenant* tenant);
    void leave(const RendererTenant* tenant);
    // The tenant was just given a movie: it is now the newest.
    void movieSet(const RendererTenant* tenant);
    // The renderer is about to be ended for a fault: notes for every tenant holding a movie
    // how the end concerns it. The others keep what they had.
    void endForFault();
    // How the renderer's end concerns the tenant, once: asked again, NotForFault.
    RendererEnd takeEnd(const RendererTenant* tenant);

private:
    struct Entry {
        const RendererTenant* tenant;
        RendererEnd end = RendererEnd::NotForFault;
    };
    std::vector<Entry>::iterator find(const RendererTenant* tenant);

    std::vector<Entry> entries_; // in the order their movies were set, the newest last
};

} // namespace player
