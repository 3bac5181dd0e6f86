/*
 * Checks a loadout document against fixed limits on text length, counts, quantities and grid
 * positions, and reports what it breaks as messages. One entry point runs the numbered rules in
 * order and goes on after a failure, so a caller gets the whole list, which can then be joined
 * into one string. The rules rest on small predicates built on each other: the identity check
 * serves ammo, magazines and placements, and these serve equipment, stacks and transport. The
 * document is only read, and no state is kept between calls.
 */
#include "desktop-core/loadout/bounds.hpp"

#include "desktop-core/loadout/encode.hpp"

#include <cmath>

namespace roost {

namespace {

// Decodes one UTF-8 sequence; malformed bytes count as a single character of
// their own value so that the character rule still sees them.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // The cast matters: where char is signed, a byte from 0x80 up would be negative and pass the
    // ASCII test below.
    auto const b0 = static_cast<unsigned char>(text[i]);
    // Answers the six payload bits (0 to 63) of the byte k places on, or -1 when the text ends
    // first or the byte is no continuation byte, so a sign test tells the two apart.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= text.size())
            return -1;
        auto const b = static_cast<unsigned char>(text[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        i += 1;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0) {
        int const c1 = cont(1);
        if (c1 >= 0) {
            i += 2;
            // For the bytes C3 A9 this gives (0x03 << 6) | 0x29 = 0xE9.
            return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
        }
    } else if ((b0 & 0xF0) == 0xE0) {
        int const c1 = cont(1), c2 = cont(2);
        if (c1 >= 0 && c2 >= 0) {
            i += 3;
            return (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
        }
    } else if ((b0 & 0xF8) == 0xF0) {
        int const c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
            i += 4;
            return (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
        }
    }
    // A broken sequence moves on by one byte only, so the bytes after it are looked at on their
    // own and the caller's loop still ends.
    i += 1;
    return b0;
}

bool identity_ok(std::string_view text) {
    return loadout_identity_ok(text);
}

// The magazine and stack checks use the opposite sense: they answer true for a broken value.
bool ammo_ok(AmmoState const& ammo) {
    return identity_ok(ammo.item_id) && ammo.rounds >= 1 && ammo.rounds <= 1'000'000;
}

bool equipment_ok(EquipmentInstance const& instance) {
    if (!identity_ok(instance.item_id))
        return false;
    // The limit is on the key made from the location, in bytes.
    if (equipment_location_key(instance.location).size() > 128)
        return false;
    // Only the content of each attachment is checked here; how many there may be is rule 12 of the
    // document check.
    for (auto const& attachment : instance.attachments) {
        if (!identity_ok(attachment.item_id) || !identity_ok(attachment.socket))
            return false;
    }
    // Magazine, loaded ammo and chambered round are optional, and an absent one passes.
    if (instance.magazine && magazine_state_out_of_bounds(*instance.magazine))
        return false;
    if (instance.loaded_ammo && !ammo_ok(*instance.loaded_ammo))
        return false;
    if (instance.chambered && !ammo_ok(*instance.chambered))
        return false;
    return true;
}

bool placement_in_grid(Placement const& placement) {
    // Both coordinates may be 64 itself; 65 is refused.
    return placement.x <= 64 && placement.y <= 64 && identity_ok(placement.compartment_id);
}

bool transport_ok(TransportPlan const& transport) {
    if (!identity_ok(transport.instance_id) || !identity_ok(transport.item_id))
        return false;
    // A cargo entry can carry a placement of its own besides the one inside its stack, and each is
    // checked when present. The number of entries is left to rule 13.
    for (auto const& entry : transport.cargo) {
        if (carried_stack_out_of_bounds(entry.stack))
            return false;
        if (entry.placement && !placement_in_grid(*entry.placement))
            return false;
    }
    return true;
}

bool provenance_ok(LoadoutProvenance const& provenance) {
    // Unlike identities, these texts may be empty and may hold control characters; only their size
    // in bytes counts.
    if (provenance.kind.size() > 32 || provenance.sourceId.size() > 128 ||
        provenance.originalCode.size() > 131'072 || provenance.diagnostics.size() > 64)
        return false;
    for (auto const& line : provenance.diagnostics) {
        if (line.size() > 512)
            return false;
    }
    return true;
}

bool quantity_ok(std::uint32_t quantity) {
    return quantity >= 1 && quantity <= 1'000'000;
}

} // namespace

bool loadout_identity_ok(std::string_view text) {
    // The limit counts bytes, not characters: 64 two-byte characters fit, 65 do not.
    if (text.empty() || text.size() > 128)
        return false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t const c = next_code_point(text, i);
        // Refuses control characters in both ranges, 0x00 to 0x1F and 0x7F to 0x9F. A space (0x20)
        // passes, while the bytes C2 85 decode to 0x85 and fail.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return false;
    }
    return true;
}

bool magazine_state_out_of_bounds(MagazineState const& magazine) {
    if (!identity_ok(magazine.item_id))
        return true;
    // Zero passes for both, so an empty magazine is within bounds.
    if (magazine.capacity > 1'000'000 || magazine.loaded_rounds > 1'000'000)
        return true;
    if (magazine.ammo_item_id && !identity_ok(*magazine.ammo_item_id))
        return true;
    return false;
}

bool carried_stack_out_of_bounds(CarriedStack const& stack) {
    if (!identity_ok(stack.instance_id) || !identity_ok(stack.item_id))
        return true;
    if (!quantity_ok(stack.quantity))
        return true;
    if (stack.magazine && magazine_state_out_of_bounds(*stack.magazine))
        return true;
    if (stack.placement && !placement_in_grid(*stack.placement))
        return true;
    return false;
}

// An empty result means the document is within bounds. Rules overlap on purpose of detail, so one
// bad value can add several messages.
std::vector<std::string> loadout_document_check_bounds(LoadoutDocument const& document) {
    std::vector<std::string> out;
    // The message is built before the call even when the rule holds, so its text must not depend
    // on the rule being broken.
    auto add_if = [&](bool broken, std::string message) {
        if (broken)
            out.push_back(std::move(message));
    };

    // 1
    add_if(document.provenance && !provenance_ok(*document.provenance),
           "migration provenance exceeds bounds");

    // 2
    bool identities = true;
    // Once one identity fails the flag stays false and the rest are skipped, so the rule adds a
    // single message however many are bad.
    for (auto const& instance : document.equipment)
        identities = identities && identity_ok(instance.instance_id);
    for (auto const& stack : document.stacks)
        identities = identities && identity_ok(stack.instance_id);
    add_if(!identities, "physical instance identity is empty or exceeds bounds");

    // 3
    add_if(document.sourceVersion.size() > 128 || document.createdAt.size() > 64 ||
               document.updatedAt.size() > 64,
           "source or timestamp exceeds bounds");

    // 4
    bool quick_slots = document.quickSlots.size() <= 64;
    // The references are checked for form only; whether an instance with that identity exists is
    // not looked up.
    for (auto const& ref : document.quickSlots)
        quick_slots = quick_slots && identity_ok(ref.instance_id);
    add_if(!quick_slots, "quick-slot references exceed bounds");

    // 5
    bool equipment = true;
    for (auto const& instance : document.equipment)
        equipment = equipment && equipment_ok(instance);
    add_if(!equipment, "equipment configuration exceeds bounds");

    // 6
    bool stacks = true;
    for (auto const& stack : document.stacks)
        stacks = stacks && !carried_stack_out_of_bounds(stack);
    add_if(!stacks, "carried stack exceeds bounds");

    // 7
    add_if(document.transport && !transport_ok(*document.transport),
           "transport configuration exceeds bounds");

    // 8
    add_if(document.schemaVersion != loadout_schema_version,
           "unsupported schemaVersion " + std::to_string(document.schemaVersion));

    // 9
    add_if(document.id.size() > 128 || document.name.size() > 256 || document.description.size() > 8'192,
           "document text exceeds bounds");

    // 10
    bool tags = document.tags.size() <= 32;
    for (auto const& tag : document.tags)
        tags = tags && tag.size() <= 64;
    add_if(!tags, "tags exceed bounds");

    // 11
    add_if(document.equipment.size() + document.stacks.size() > 512, "instance count exceeds bounds");

    // 12
    bool attachments = true;
    for (auto const& instance : document.equipment)
        attachments = attachments && instance.attachments.size() <= 32;
    add_if(!attachments, "attachment count exceeds bounds");

    // 13
    add_if(document.transport && document.transport->cargo.size() > 512, "cargo count exceeds bounds");

    // 14
    bool quantities = true;
    // Rule 6 tests the quantity too, so a stack with quantity 0 draws both messages.
    for (auto const& stack : document.stacks)
        quantities = quantities && quantity_ok(stack.quantity);
    add_if(!quantities, "stack quantity is outside bounds");

    // 15: one message per offending stack.
    for (auto const& stack : document.stacks) {
        if (!stack.placement)
            continue;
        auto const& p = *stack.placement;
        // The compartment limit is tighter here than the 128 bytes of rule 6: an identity of 100
        // bytes passes there and is reported here. An x of 65 is reported by both.
        add_if(p.x > 64 || p.y > 64 || p.compartment_id.size() > 96, "placement is outside bounds");
    }

    // 16
    add_if(document.preferences.unlockLevels.size() > 64 || document.preferences.goals.size() > 32,
           "preference count exceeds bounds");

    // 17: negative zero passes, since it is not below zero.
    if (auto const& target = document.preferences.weightTarget)
        add_if(!std::isfinite(*target) || *target < 0.0, "weight target is invalid");

    // 18
    auto const encoded = loadout_json_encode_document(document);
    // A document that cannot be encoded is reported as too large as well; testing that first keeps
    // the size from being read off a failed result.
    add_if(!encoded || encoded->size() > loadout_import_byte_limit, "document exceeds byte limit");

    return out;
}

std::string loadout_bounds_join(std::span<std::string const> messages) {
    std::string joined;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The separator goes before each message but the first, so "a" and "b" give "a; b" and an
        // empty list gives an empty string.
        if (i)
            joined += "; ";
        joined += messages[i];
    }
    return joined;
}

} // namespace roost
