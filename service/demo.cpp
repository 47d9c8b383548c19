/*
 * Fills a Store with a fixed set of sample data for two accounts. For each account the groups come
 * first, because their ids are needed to add trackers; then come the trackers from small tables,
 * and after them the extra group memberships and activations, which refer to trackers by serial.
 * The first account also gets one large generated group.
 */
#include "demo.h"

#include "store.h"

#include <optional>
#include <string>

namespace standin {

namespace {

// One table row in the order of the initializers below. The fields are all plain C strings, so
// swapping two of them still compiles and silently puts values in the wrong place.
struct DemoTracker {
    const char* serial;
    const char* name;
    const char* compeId;
    const char* firmware;
    const char* imsi;
    const char* state; // nullptr: no state (the row is disabled)
    const char* profile;
};

void add(Store& store, std::int64_t account, std::int64_t group, const DemoTracker& t)
{
    // A null state has to become an empty optional here, because building a std::string from a
    // null pointer is undefined behaviour.
    store.addTracker(account, group, t.serial, t.name, t.compeId, t.firmware, t.imsi,
        t.state ? std::optional<std::string>(t.state) : std::nullopt, t.profile);
}

} // namespace

void addDemoData(Store& store, std::int64_t demo, std::int64_t second)
{
    const std::int64_t clubA = store.addGroup(demo, "Club A");
    const std::int64_t clubB = store.addGroup(demo, "Club B");
    const std::int64_t rentals = store.addGroup(demo, "Rentals");

    // Club A: one row of each light, profile and firmware form.
    const DemoTracker clubATrackers[] = {
        { "1000001", "Kite One", "K1", "205", "206011234500001", "A", "N" }, // green
        { "1000002", "Kite Two", "K2", "312", "206011234500002", "I", "E" }, // yellow, orange
        { "1000003", "Glider Red", "G7", "7", "206011234500003", "I", "N" }, // red
        { "1000004", "Spare Unit", "", "", "206011234500004", nullptr, "N" }, // disabled
        { "1000005", "Paraglider 5", "P5", "1104", "206011234500005", "A", "E" }, // green, orange
        { "1000006", "Balloon Six", "B6", "205", "206011234500006", "S",
            "N" }, // red, no activation
    };
    // Creates the trackers in their first group. The calls further down name them by serial, so a
    // serial changed in the table must be changed there too.
    for (const auto& t : clubATrackers)
        add(store, demo, clubA, t);
    store.addActivation("1000001", "2024-03-01 00:00:00", "2024-03-15 00:00:00", true);
    store.addActivation("1000001", "2026-06-01 00:00:00", "2026-06-15 00:00:00", false);
    store.addActivation("1000002", "2024-04-10 00:00:00", "2024-04-17 00:00:00", true);
    store.addActivation("1000002", "2026-07-01 00:00:00", "2026-07-31 00:00:00", false);
    store.addActivation("1000003", "2024-05-01 00:00:00", "2024-05-08 00:00:00", true);
    store.addActivation("1000003", "2024-08-01 00:00:00", "2024-08-03 00:00:00", true);
    store.addActivation("1000005", "2025-01-05 00:00:00", "2025-02-04 00:00:00", true);

    // Club B shares two trackers with Club A, one of them also with Rentals.
    store.addTrackerToGroup("1000002", clubB);
    store.addTrackerToGroup("1000004", clubB);
    // This tracker is now in three groups: created in Club A, then linked to Club B and Rentals.
    store.addTrackerToGroup("1000004", rentals);
    const DemoTracker clubBTrackers[] = {
        { "1000007", "Night Owl", "N1", "205", "206011234500007", nullptr,
            "E" }, // disabled, yellow
        { "1000008", "Dune Rider", "D8", "7", "206011234500008", "A", "N" },
    };
    for (const auto& t : clubBTrackers)
        add(store, demo, clubB, t);
    store.addActivation("1000007", "2026-09-01 00:00:00", "2026-09-08 00:00:00", false);

    const DemoTracker rentalTrackers[] = {
        { "1000009", "Rental 9", "R9", "312", "206011234500009", "I", "N" },
        { "1000010", "Rental 10", "R10", "205", "206011234500010", "A", "N" },
    };
    for (const auto& t : rentalTrackers)
        add(store, demo, rentals, t);
    // Linked the other way round, from Rentals into Club A, which ends up with seven trackers: six
    // of its own and this one.
    store.addTrackerToGroup("1000010", clubA);

    // The handwritten serials of both accounts, 1000001 to 1000010 and 2000001 to 2000003, stay
    // below the 3000000 passed here. Keep new ones out of the generated range.
    store.addGeneratedGroup(demo, "Large fleet", 2000, 3000000);

    // The second account, to try that one account never sees another's data.
    const std::int64_t otherClub = store.addGroup(second, "Other Club");
    // Gets no tracker of its own, only the link to 2000003 below, so the second account has a
    // shared tracker as well.
    const std::int64_t otherSpare = store.addGroup(second, "Other Spares");
    const DemoTracker secondTrackers[] = {
        { "2000001", "Other One", "O1", "205", "206019876500001", "A", "N" },
        { "2000002", "Other Two", "O2", "312", "206019876500002", "I", "E" },
        { "2000003", "Other Three", "", "7", "206019876500003", nullptr, "N" },
    };
    for (const auto& t : secondTrackers)
        add(store, second, otherClub, t);
    store.addTrackerToGroup("2000003", otherSpare);
    store.addActivation("2000001", "2024-02-01 00:00:00", "2024-02-08 00:00:00", true);
    store.addActivation("2000002", "2026-05-01 00:00:00", "2026-05-15 00:00:00", false);
}

} // namespace standin
