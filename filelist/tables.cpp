/*
 * Holds the fixed labels of the file list as constant arrays and ties each to a header and a code
 * in one table of sections. Callers get that table through a single function, as a view into
 * static data that stays valid for the whole run, so nothing is copied or freed.
 */
#include "filelist/tables.h"

#include "filelist/items.h"

namespace filelist {
namespace {

const char* const kRooms[] = {
    "Town",
    "Coffee",
    "Book",
    "Dance",
    "Lounge",
    "Shop",
    "Plaza",
    "Pet",
    "Dojo",
    "Dojoext",
    "Dojohide",
    "Dojofire",
    "Pizza",
    "Stage",
    "Village",
    "Lodge",
    "Attic",
    "Mtn",
    "Forts",
    "Rink",
    "Boiler",
    "Dock",
    "Beach",
    "Light",
    "Beacon",
    "Forest",
    "Agent",
    "Agentcom",
    "Agentlobbysolo",
    "Agentlobbymulti",
    "Agentvr",
    "Berg",
    "Cove",
    "Cave",
    "Mine",
    "Shack",
    "Eco",
    "Boxdimension",
    "Ship",
    "Shipnest",
    "Shiphold",
    "Shipquarters",
    "Cavemine",
    "Lake",
    "Underwater",
    "Party (May Not Load)",
    "Party1 (May Not Load)",
    "Party2 (May Not Load)",
    "Party3 (May Not Load)",
    "Party4 (May Not Load)",
    "Party5 (May Not Load)",
    "Party6 (May Not Load)",
    "Party7 (May Not Load)",
    "Party8 (May Not Load)",
    "Party9 (May Not Load)",
    "Party10 (May Not Load)",
    "Party11 (May Not Load)",
    "Party12 (May Not Load)",
    "Party13 (May Not Load)",
    "Party14 (May Not Load)",
    "Party15 (May Not Load)",
    "Party16 (May Not Load)",
    "Party17 (May Not Load)",
    "Party18 (May Not Load)",
};

const char* const kBooks[] = {
    "Stowaway",   "Franky",     "Spice",      "Dare",        "Journal",   "Tales07",
    "Tales08",    "Tales09",    "Year0506",   "Year0607",    "Year0708",  "Year0809",
    "Xmas book1", "Xmas book2", "Xmas book3", "Fairyfables", "Give tour",
};

const char* const kCatalogues[] = {
    "Clothing",  "Costume", "Sport", "Fish", "Pets",  "Adopt", "Pirate", "Igloo",
    "Furniture", "Ninja",   "Cove",  "Dock", "Lodge", "Mtn",   "Dance",
};

// Each span takes its length from its array, so a label added above needs no count changed here.
// Dance, Dock, Lodge, Mtn and Cove stand in both the rooms and the catalogues, so a label tells an
// entry apart only together with its section's code.
const Section kSections[] = {
    {"Rooms", kRoomCode, kRooms},
    {"Newspapers", kNewspaperCode, {}},
    {"Books", kBookCode, kBooks},
    {"Catalogues", kCatalogueCode, kCatalogues},
};

} // namespace

std::span<const Section> sections() {
    return kSections;
}

} // namespace filelist
