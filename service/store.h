// The stand-in's data: accounts, groups, trackers and activations in SQLite,
// and the replies of the endpoints built from it. Every public member locks
// the one connection, so the store may be used from any thread.
#pragma once

#include "database.h"
#include "standin.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

using Json = nlohmann::ordered_json;

// JSON text of a reply; invalid UTF-8 in stored names is replaced, never fatal.
std::string jsonText(const Json& value);

class Store {
public:
    bool open(const std::string& path, std::string& error);
    bool isOpen() const;

    struct Auth {
        std::int64_t id = 0;
        std::string name;
        std::string salt;
        std::string hash;
        int iterations = 0;
    };
    std::optional<Auth> authByEmail(const std::string& email) const;
    std::int64_t addAccount(const std::string& email, const std::string& name,
        const std::string& balance, const std::string& salt, const std::string& hash,
        int iterations);
    void setPassword(
        std::int64_t accountId, const std::string& salt, const std::string& hash, int iterations);
    std::int64_t accountId(const std::string& email) const;
    bool hasAccounts() const;

    // The adders return 0 (and write the reason to stderr) when the row could
    // not be added: an unknown account or group, a serial that is taken, or a
    // group of another account than the tracker's.
    std::int64_t addGroup(std::int64_t accountId, const std::string& name);
    std::int64_t addTracker(std::int64_t accountId, std::int64_t groupId,
        const std::string& deviceSn, const std::string& name, const std::string& compeId,
        const std::string& firmware, const std::string& imsi,
        const std::optional<std::string>& state, const std::string& profile);
    bool addTrackerToGroup(const std::string& deviceSn, std::int64_t groupId);
    std::int64_t addActivation(const std::string& deviceSn, const std::string& startTime,
        const std::string& endTime, bool done);
    std::int64_t addGeneratedGroup(
        std::int64_t accountId, const std::string& name, int n, int firstSerial);
    int firstFreeSerial(int atLeast) const;

    std::string trackerName(const std::string& deviceSn) const;
    std::string trackerProfile(const std::string& deviceSn) const;
    std::vector<ActivationRow> activations(const std::string& deviceSn) const;

    // Replies of the endpoints for the account of a valid session. Those that
    // change data do so only when `commit` is true; otherwise they compute the
    // same reply and roll back.
    Json groups(std::int64_t accountId) const;
    Json groupTrackers(std::int64_t accountId, const std::string& groupId) const;
    Json activate(std::int64_t accountId, const std::string& posted, bool commit);
    Json setProfiles(
        std::int64_t accountId, const std::string& extend, const std::string& posted, bool commit);
    Json removeActivation(std::int64_t accountId, const std::string& activationId, bool commit);
    Json trackerInfo(
        std::int64_t accountId, const std::string& groupId, const std::string& deviceSn) const;
    Json saveTrackerInfo(std::int64_t accountId, const std::string& groupId, const std::string& key,
        const std::string& name, bool commit);

private:
    bool groupOfAccount(std::int64_t groupId, std::int64_t accountId) const;
    std::int64_t ownTrackerId(std::int64_t accountId, const std::string& deviceSn) const;

    mutable std::mutex mutex_;
    mutable Database db_;
};

} // namespace standin
