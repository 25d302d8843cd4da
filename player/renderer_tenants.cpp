/*
 * Keeps the players of one renderer in the order their movies were set, and works out what a fault
 * in that renderer means for each. endForFault has to run while the tenants still report their
 * movies; each tenant then collects its verdict through takeEnd.
 */
#include "player/renderer_tenants.h"

#include <algorithm>
#include <utility>

namespace player {

std::vector<RendererTenants::Entry>::iterator RendererTenants::find(const RendererTenant* tenant) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [tenant](const Entry& entry) { return entry.tenant == tenant; });
}

void RendererTenants::join(const RendererTenant* tenant) {
    // A second join changes nothing, so a tenant has one entry at most.
    if (find(tenant) == entries_.end()) {
        entries_.push_back(Entry{tenant});
    }
}

void RendererTenants::leave(const RendererTenant* tenant) {
    std::erase_if(entries_, [tenant](const Entry& entry) { return entry.tenant == tenant; });
}

void RendererTenants::movieSet(const RendererTenant* tenant) {
    const auto found = find(tenant);
    if (found == entries_.end()) {
        return;
    }
    // What an end not yet taken said stays with it: the movie changed, not the renderer's fate.
    const Entry entry = *found;
    // The entry was copied first, since erasing invalidates the iterator.
    entries_.erase(found);
    entries_.push_back(entry);
}

void RendererTenants::endForFault() {
    // Collected first, as the verdict depends on how many hold a movie. With A and B holding
    // movies and C none, A gets FaultShared, B FaultSharedNewest, and C keeps its value.
    std::vector<Entry*> ended;
    for (Entry& entry : entries_) {
        if (entry.tenant->holdsMovie()) {
            ended.push_back(&entry);
        }
    }
    for (Entry* entry : ended) {
        if (ended.size() == 1) {
            entry->end = RendererEnd::FaultAlone;
        } else {
            entry->end =
                entry == ended.back() ? RendererEnd::FaultSharedNewest : RendererEnd::FaultShared;
        }
    }
}

RendererEnd RendererTenants::takeEnd(const RendererTenant* tenant) {
    const auto found = find(tenant);
    if (found == entries_.end()) {
        return RendererEnd::NotForFault;
    }
    return std::exchange(found->end, RendererEnd::NotForFault);
}

} // namespace player
