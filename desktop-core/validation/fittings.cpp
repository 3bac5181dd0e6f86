/*
 * Checks one equipped item's attachments against the catalog and returns the findings in document
 * order, so an empty result means no check objected. The base item is resolved first, because the
 * later checks read its sockets and slug. Each attachment then passes through a fixed sequence of
 * checks. Some end that attachment's turn, while others record a finding and go on, so one
 * attachment can yield several.
 */
#include "desktop-core/validation/fittings.hpp"

#include "desktop-core/validation/ascii.hpp"

#include <set>

namespace roost {

namespace {

// An id match wins over a slug match; the result is null when neither finds the reference.
Item const* resolve(Catalog const& catalog, std::string_view reference) {
    if (auto const* item = catalog_find_item_by_id(catalog, reference))
        return item;
    return catalog_find_item_by_slug(catalog, reference);
}

// The tab must match exactly, while socket names ignore case. The attachment needs a slot of its
// own, but whether that slot equals the socket is checked separately by the caller.
bool socket_supported(Item const& base, Item const& attachment, std::string_view socket) {
    if (attachment.tab != "attachments" || !attachment.slot || !base.slots || base.slots->empty())
        return false;
    for (auto const& offered : *base.slots) {
        if (carry_equal_ignoring_case(offered, socket))
            return true;
    }
    return false;
}

} // namespace

std::vector<FittingFinding> carry_validate_equipment_fittings(Catalog const& catalog,
                                                              EquipmentInstance const& instance) {
    std::vector<FittingFinding> findings;
    auto add = [&](std::string code, std::string message) {
        findings.push_back(FittingFinding{std::move(code), instance.instance_id, std::move(message)});
    };

    auto const* base = resolve(catalog, instance.item_id);
    if (!base) {
        add("missing_item", "base equipment is absent from the catalog");
        return findings;
    }

    bool const base_is_a91 = carry_equal_ignoring_case(base->slug, "a-91");
    // Holds lowercased names, so "Muzzle" and "muzzle" collide. The first attachment claims the
    // socket even if it fails a later check.
    std::set<std::string> sockets;
    for (auto const& attachment : instance.attachments) {
        // a
        if (!sockets.insert(carry_ascii_lower(attachment.socket)).second) {
            add("duplicate_socket", "socket " + attachment.socket + " is assigned more than once");
            continue;
        }
        // b
        auto const* item = resolve(catalog, attachment.item_id);
        // The checks below dereference the item, so an unresolved one must stop here.
        if (!item) {
            add("missing_attachment", "attachment " + attachment.item_id + " is absent from the catalog");
            continue;
        }
        // c
        if (!socket_supported(*base, *item, attachment.socket))
            add("unknown_socket", "Attachment must name a supported socket on this equipment.");
        // d
        if (carry_equal_ignoring_case(attachment.socket, "magazine"))
            add("duplicate_magazine_model",
                "Configure the magazine in the magazine control, not as a second attachment.");
        // e
        if (base_is_a91 && carry_ascii_lower(item->subcategory).find("magazine") == std::string::npos) {
            add("a91_attachment_unsupported", "A-91 accepts explicit magazine compatibility; optional "
                                              "non-magazine mods remain unsupported");
            // The slot and fit checks are skipped, but socket findings already added for this
            // attachment stay.
            continue;
        }
        // f
        if (item->slot && !carry_equal_ignoring_case(*item->slot, attachment.socket))
            add("socket_mismatch",
                "attachment slot " + *item->slot + " does not match socket " + attachment.socket);
        // g, h
        bool const has_fits = item->fits && !item->fits->empty();
        bool compatible = false;
        // A non-empty list decides alone, and fits_any is read only without one. Entries are
        // compared by exact text, unlike socket names.
        if (has_fits) {
            for (auto const& entry : *item->fits) {
                if (entry == base->slug || entry == instance.item_id) {
                    compatible = true;
                    break;
                }
            }
            if (!compatible)
                add("incompatible_attachment",
                    "attachment " + attachment.item_id + " does not fit " + instance.item_id);
        } else {
            // An absent fits_any counts as false. Even when it is true, an item whose slot is
            // "Muzzle" stays unresolved, while one with another slot or none passes.
            bool const universal = item->fits_any.value_or(false) && (!item->slot || *item->slot != "Muzzle");
            if (!universal)
                add("compatibility_unresolved",
                    "Explicit compatibility is required for " + attachment.item_id +
                        ". Universal muzzle calibre compatibility is unresolved.");
        }
    }
    return findings;
}

} // namespace roost
