/*
 * Turns a game-account result into the observed progression the pages show: a status word, a fetch
 * time and a list of roles. Roles come from the snapshot's observedProgression and, when that
 * yields none, from its mastery components, both through the same reader. A role entry that does
 * not parse is skipped by itself, while the status is settled last because it depends on the roles
 * found.
 */
#include "base/json_value.hpp"
#include "desktop-core/experience_intelligence.hpp"

#include <algorithm>
#include <array>

namespace roost {

namespace {

// Lower case, because ids are lowered before the lookup. Career is not listed, so an entry for it
// is dropped.
constexpr std::array<std::string_view, 6> kObservedRoles{"driver", "infantry", "medic",
                                                         "pilot",  "recon",    "support"};
constexpr std::string_view kXpIdPrefix = "Attribute.Meta.XP.Role.";

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// None for a missing member, a non-number, a fraction, a negative, or an integer that does not fit
// 64 signed bits.
std::optional<std::int64_t> non_negative_integer(json::Value const* value) {
    if (!value || !value->is_number() || !value->as_number().is_integer())
        return std::nullopt;
    auto v = value->as_number().to_i64();
    if (!v || *v < 0)
        return std::nullopt;
    return v;
}

std::vector<ObservedRoleProgress> observed_progression_roles(json::Value const* value) {
    std::vector<ObservedRoleProgress> roles;
    if (!value || !value->is_array())
        return roles;
    for (auto const& element : value->as_array()) {
        if (!element.is_object())
            continue;
        std::string role;
        // A string id decides alone: an empty one drops the entry without a look at xpId, which is
        // read only when id is absent or not a string.
        if (auto const* id = element.find("id"); id && id->is_string()) {
            if (id->as_string().empty())
                continue;
            role = ascii_lower(id->as_string());
        } else {
            auto const* xp = element.find("xpId");
            // The text must be longer than the prefix so that a role name is left:
            // "Attribute.Meta.XP.Role.Driver" gives "driver".
            if (!xp || !xp->is_string() || xp->as_string().size() <= kXpIdPrefix.size() ||
                !xp->as_string().starts_with(kXpIdPrefix))
                continue;
            role = ascii_lower(std::string_view(xp->as_string()).substr(kXpIdPrefix.size()));
        }
        if (std::find(kObservedRoles.begin(), kObservedRoles.end(), role) == kObservedRoles.end())
            continue;
        auto const* amount = element.find("xpAmount");
        if (!amount || !amount->is_string())
            amount = element.find("amount");
        if (!amount || !amount->is_string())
            continue;
        auto const& digits = amount->as_string();
        // The amount stays text, so up to 128 digits pass without overflow; a sign, point or blank
        // drops the entry.
        if (digits.empty() || digits.size() > 128 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto level = non_negative_integer(element.find("rewardedLevel"));
        if (!level)
            continue;
        // The first usable entry of a role wins. Checking this last means a malformed earlier
        // entry does not block a good later one.
        if (std::any_of(roles.begin(), roles.end(), [&](auto const& r) { return r.name == role; }))
            continue;
        roles.push_back({role, digits, *level});
    }
    return roles;
}

} // namespace

ObservedProgression observed_progression_view(json::Value const& result) {
    ObservedProgression view = initial_progression_status();
    view.source = std::string(observed_progression_source);
    if (!result.is_object()) {
        view.status = "stale";
        return view;
    }
    // Only an explicit false means unlinked; the view built so far is then discarded for the
    // initial one.
    if (auto const* linked = result.find("linked"); linked && linked->is_bool() && !linked->as_bool())
        return initial_progression_status();
    auto const* stale_member = result.find("stale");
    // Only an explicit false clears this; a missing or malformed flag counts as stale.
    bool const stale = !stale_member || !stale_member->is_bool() || stale_member->as_bool();
    view.fetched_at = non_negative_integer(result.find("fetchedAt"));
    if (auto const* snapshot = result.find("snapshot"); snapshot && snapshot->is_object()) {
        if (auto const* observed = snapshot->find("observedProgression"); observed && observed->is_object())
            view.roles = observed_progression_roles(observed->find("roles"));
        if (view.roles.empty())
            if (auto const* mastery = snapshot->find("mastery"); mastery && mastery->is_object())
                view.roles = observed_progression_roles(mastery->find("components"));
    }
    // needs_relink outranks stale, and both keep the roles already read, so roles can appear
    // beside either word.
    auto const* status = result.find("status");
    if (status && status->is_string() && status->as_string() == "needs_relink")
        view.status = "needs_relink";
    else if (stale)
        view.status = "stale";
    else
        view.status = view.roles.empty() ? "unavailable" : "available";
    return view;
}

} // namespace roost
