/*
 * Lists the catalog items that a builder choice can offer for the current draft, one page at a
 * time. core_builder_options holds the core lock while builder_picker_page checks the request and
 * cuts the page, then fills in the asset addresses. The candidates come from kind_rule, which
 * turns the query's kind into a test on one item, and from a text search over a few item fields.
 * That rule may refer to the draft and the catalog, so it must not outlive them or be used after
 * the lock is released.
 */
#include "desktop-core/builder/picker.hpp"

#include "base/json_record.hpp"
#include "base/text.hpp"
#include "desktop-core/builder/edit_rules.hpp"
#include "desktop-core/builder/session.hpp"
#include "desktop-core/catalog/item_view.hpp"
#include "desktop-core/validation/fittings.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace roost {

namespace {

using Query = BuilderOptionsQuery;
// Cursor and limit are optional, not defaulted, because their absence has a meaning of its own:
// start at the first item, and use the default page size.
constexpr auto query_record = json::record<Query>(
    {.type_name = "BuilderOptionsQuery", .short_array = json::ShortArray::TrailingDefaults},
    json::defaulted("kind", &Query::kind), json::defaulted("location", &Query::location),
    json::defaulted("equipmentId", &Query::equipment_id), json::defaulted("instanceId", &Query::instance_id),
    json::defaulted("socket", &Query::socket), json::defaulted("text", &Query::text),
    json::optional("cursor", &Query::cursor), json::optional("limit", &Query::limit));

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// An optional "+" and decimal digits below 2^64; leading zeros allowed.
std::optional<std::uint64_t> parse_cursor(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. For
        // 18446744073709551615 the value before the last digit is 1844674407370955161, exactly the
        // bound for a 5; a final 6 lowers the bound by one and is refused.
        if (value > (max_u64 - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool contains_folded(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size())
        return false;
    // Only the haystack is lowered, so the needle must already be lower case; builder_picker_page
    // sees to that, and another caller of builder_picker_candidates must do the same.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [](char a, char b) { return ascii_to_lower(a) == b; }) != haystack.end();
}

bool search_matches(Item const& item, std::string_view search) {
    if (search.empty())
        return true;
    for (std::string const* field : {&item.name, &item.slug, &item.subcategory, &item.calibre_label})
        if (contains_folded(*field, search))
            return true;
    return false;
}

EquipmentInstance const* find_equipment(LoadoutDocument const& draft, std::string_view id) {
    auto found = std::ranges::find(draft.equipment, id, &EquipmentInstance::instance_id);
    return found == draft.equipment.end() ? nullptr : &*found;
}

// Personal stacks are searched before the vehicle's cargo, so ammunition can be chosen for a spare
// magazine in either place.
CarriedStack const* find_spare(LoadoutDocument const& draft, std::string_view id) {
    auto found = std::ranges::find(draft.stacks, id, &CarriedStack::instance_id);
    if (found != draft.stacks.end())
        return &*found;
    if (!draft.transport)
        return nullptr;
    for (auto const& entry : draft.transport->cargo)
        if (entry.stack.instance_id == id)
            return &entry.stack;
    return nullptr;
}

// Needs a calibre on the item, so a weapon without one is offered no ammunition rather than every
// record that lacks a calibre.
bool is_ammunition_of(Item const& item, std::string_view calibre) {
    return ascii_equal_ignoring_case(item.tab, "ammunition") && !item.calibre.empty() &&
           item.calibre == calibre;
}

using Rule = std::function<bool(Item const&)>;

// The kind's rule with its lookups done once; none when no item can pass.
std::optional<Rule> kind_rule(LoadoutDocument const& draft, Catalog const& catalog,
                              BuilderOptionsQuery const& query) {
    std::string_view const kind = query.kind;
    if (kind == "equipment") {
        auto location = builder_location_resolve(query.location);
        if (!location)
            return std::nullopt;
        return Rule([&draft, &catalog, location = *location](Item const& item) {
            return builder_slot_candidates(catalog, draft.equipment, item, location);
        });
    }
    if (kind == "magazine" || kind == "loadedAmmo") {
        EquipmentInstance const* piece = find_equipment(draft, query.equipment_id);
        Item const* weapon = piece ? builder_find_item(catalog, piece->item_id) : nullptr;
        // An unknown piece, or one whose item is not in the catalog, yields no rule and thus an
        // empty list, not an error.
        if (!weapon)
            return std::nullopt;
        if (kind == "loadedAmmo")
            return Rule([weapon](Item const& item) { return is_ammunition_of(item, weapon->calibre); });
        return Rule([weapon](Item const& item) {
            return item.capacity && item.fits &&
                   std::ranges::any_of(*item.fits, [&](std::string const& entry) {
                       return entry == weapon->id || entry == weapon->slug;
                   });
        });
    }
    if (kind == "attachment") {
        EquipmentInstance const* piece = find_equipment(draft, query.equipment_id);
        if (!piece)
            return std::nullopt;
        // One working copy whose last attachment takes each item in turn.
        auto fitted = std::make_shared<EquipmentInstance>(*piece);
        // The socket's present attachment is taken out first, as the edit does, so candidates are
        // judged as replacements for it.
        std::erase_if(fitted->attachments, [&](AttachmentInstance const& attachment) {
            return ascii_equal_ignoring_case(attachment.socket, query.socket);
        });
        fitted->attachments.push_back({query.socket, {}});
        return Rule([&catalog, fitted](Item const& item) {
            // The fittings check refuses anything but an attachment with a
            // socket of its own, so those need no check.
            if (item.tab != "attachments" || !item.slot)
                return false;
            // Copies of the rule share this one working piece through the pointer, and each call
            // overwrites its last attachment. The rule must therefore not run on several threads
            // at once.
            fitted->attachments.back().item_id = item.id;
            return carry_validate_equipment_fittings(catalog, *fitted).empty();
        });
    }
    if (kind == "spareAmmo") {
        CarriedStack const* stack = find_spare(draft, query.instance_id);
        if (!stack || !stack->magazine)
            return std::nullopt;
        Item const* magazine = builder_find_item(catalog, stack->magazine->item_id);
        // The magazine's calibre comes from the weapons it fits. If they disagree or have none, no
        // ammunition is offered.
        auto calibre = magazine ? magazine_verified_calibre(catalog, *magazine) : std::nullopt;
        if (!calibre)
            return std::nullopt;
        return Rule([calibre = *calibre](Item const& item) { return is_ammunition_of(item, calibre); });
    }
    if (kind == "stack" || kind == "cargo")
        return Rule([](Item const& item) { return item.grid_size.has_value(); });
    if (kind == "transport")
        return Rule([](Item const& item) { return ascii_equal_ignoring_case(item.tab, "vehicles"); });
    // A kind not listed above is no error either: the caller gets an empty page with a total of
    // zero.
    return std::nullopt;
}

} // namespace

json::Result<void> json_decode(json::Decoder& decoder, BuilderOptionsQuery& query) {
    return json::read_record(decoder, query_record, query);
}

std::vector<Item const*> builder_picker_candidates(LoadoutDocument const& draft, Catalog const& catalog,
                                                   BuilderOptionsQuery const& query,
                                                   std::string_view search) {
    std::vector<Item const*> candidates;
    auto rule = kind_rule(draft, catalog, query);
    if (!rule)
        return candidates;
    // The text search runs first, which spares the costlier rule for items it rules out. Results
    // keep the catalog's order, and the page cursor depends on that, being a plain offset into
    // this list.
    for (auto const& item : catalog.items())
        if (search_matches(item, search) && (*rule)(item))
            candidates.push_back(&item);
    return candidates;
}

std::expected<CatalogPage, CommandError>
builder_picker_page(LoadoutDocument const& draft, Catalog const& catalog, BuilderOptionsQuery const& query) {
    // 1. Every kind holds the bounds of every key.
    if (utf8_scalar_count(query.text) > picker_text_max_chars ||
        query.equipment_id.size() > picker_reference_max_bytes ||
        query.instance_id.size() > picker_reference_max_bytes ||
        query.socket.size() > picker_reference_max_bytes)
        return std::unexpected(
            command_error_new("invalid_picker", "The loadout choice request exceeds its safe bounds."));
    // 2.
    std::uint64_t offset = 0;
    if (query.cursor) {
        auto parsed = parse_cursor(*query.cursor);
        if (!parsed)
            return std::unexpected(command_error_new("invalid_cursor", "Choice page cursor is invalid."));
        offset = *parsed;
    }
    // 3.
    std::uint64_t const limit =
        std::clamp<std::uint64_t>(query.limit.value_or(picker_default_page_size), 1, picker_max_page_size);
    // 4.-5.
    std::string const search = ascii_lowercase(trim_white_space(query.text));
    // The full list is built for every page, because the total is the number of all matches.
    auto const candidates = builder_picker_candidates(draft, catalog, query, search);
    // 6.-8.
    CatalogPage page;
    page.total = candidates.size();
    // Stops at the largest value instead of wrapping: a huge cursor would otherwise give a small
    // end and a false next page.
    std::uint64_t const end = offset > max_u64 - limit ? max_u64 : offset + limit;
    if (offset < page.total) {
        std::uint64_t const stop = std::min<std::uint64_t>(end, page.total);
        page.items.reserve(stop - offset);
        for (std::uint64_t i = offset; i < stop; ++i)
            page.items.push_back(catalog_item_facts(*candidates[i]));
    }
    // With 5 matches and a limit of 2, the cursors are "2" and "4"; the third page would end at 6,
    // so it has none. An offset past the total gives an empty page, also without a cursor.
    if (end < page.total)
        page.next_cursor = std::to_string(end);
    page.source_version = catalog.generated_at();
    return page;
}

std::expected<CatalogPage, CommandError> core_builder_options(DesktopState& state,
                                                              BuilderOptionsQuery const& query) {
    // Declared outside the block so that the page outlives the lock, which is released at the
    // closing brace. A failure to take the lock returns at once.
    std::expected<CatalogPage, CommandError> page;
    {
        auto core = TRY(state.lock_desktop_core());
        page = builder_picker_page(core->builder.document, state.catalog(), query);
    }
    // The catalog never changes after the start: the addresses need no lock.
    if (page)
        for (auto& view : page->items)
            catalog_fill_asset_url(state.catalog(), state.service_base(), view);
    return page;
}

} // namespace roost
