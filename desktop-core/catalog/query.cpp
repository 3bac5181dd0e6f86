/*
 * Answers a catalog search one page at a time. catalog_query_page runs core_catalog_query, which
 * validates the request, collects pointers to all matching items, turns just the requested slice
 * into views and counts the navigation entries; the icon addresses are filled in afterwards. No
 * state is kept between calls: the cursor is simply a decimal offset into the match list, which is
 * rebuilt for each request. The same query must therefore accompany each cursor for the pages to
 * fit together.
 */
#include "desktop-core/catalog/query.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

namespace roost {

namespace {

// The largest 64-bit value has 20 digits, so this leaves room for a sign and some leading zeros.
constexpr std::size_t max_cursor_bytes = 32;

// The fields stand in the order the array form uses, so three values set tab, subcategory and text
// and leave the rest at their defaults.
constexpr auto query_record = json::record<CatalogQuery>(
    {.type_name = "CatalogQuery", .short_array = json::ShortArray::TrailingDefaults},
    json::defaulted("tab", &CatalogQuery::tab), json::defaulted("subcategory", &CatalogQuery::subcategory),
    json::defaulted("text", &CatalogQuery::text),
    json::defaulted("availability", &CatalogQuery::availability),
    json::optional("cursor", &CatalogQuery::cursor), json::optional("limit", &CatalogQuery::limit));

// Reads an unsigned decimal with at most one leading "+": "+48" gives 48, while an empty text,
// "+", "-1" and "4 8" give nullopt.
std::optional<std::uint64_t> parse_cursor(std::string_view text) {
    if (text.size() > max_cursor_bytes)
        return std::nullopt;
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value * 10 + digit cannot wrap. With value
        // 1844674407370955161 a digit 5 still fits and gives the largest 64-bit number, while a
        // digit 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Case-insensitive (ASCII) containment; `needle` is already lowered.
bool contains_folded(std::string_view haystack, std::string_view needle) {
    if (haystack.empty() || needle.size() > haystack.size())
        return false;
    // Only the haystack side is lowered, so an upper-case letter in the needle would never match.
    // Bytes outside ASCII must match exactly.
    auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                             [](char a, char b) { return ascii_to_lower(a) == b; });
    return found != haystack.end();
}

bool availability_matches(std::string_view availability, const Item& item) {
    // An item counts as sold by a vendor only when in_vendor is set and true and it is not marked
    // wip; a missing in_vendor counts as no.
    bool vendor = item.in_vendor.value_or(false) && !item.wip.value_or(false);
    if (availability.empty() || availability == "all")
        return true;
    if (availability == "vendor")
        return vendor;
    if (availability == "unconfirmed")
        return !vendor;
    // An unknown word matches nothing, so the query yields an empty page instead of an error.
    return false;
}

// Each field is searched on its own, so a search text cannot match across two of them: "m4 rifle"
// does not find name "M4" with category "Rifle". The description is not searched.
bool text_matches(std::string_view search, const Item& item) {
    for (const std::string* field : {&item.name, &item.slug, &item.category, &item.subcategory, &item.calibre,
                                     &item.calibre_label, &item.role}) {
        if (contains_folded(*field, search))
            return true;
    }
    return false;
}

} // namespace

json::Result<void> json_decode(json::Decoder& decoder, CatalogQuery& query) {
    return json::read_record(decoder, query_record, query);
}

// The pointers refer to the catalog's own items and hold only while those stay in place. The text
// filter uses the search argument and ignores query.text, so callers must prepare it first.
std::vector<const Item*> catalog_query_matches(const Catalog& catalog, const CatalogQuery& query,
                                               std::string_view search) {
    std::vector<const Item*> matches;
    for (const auto& item : catalog.items()) {
        if (!query.tab.empty() && !ascii_equal_ignoring_case(item.tab, query.tab))
            continue;
        if (!query.subcategory.empty() && !ascii_equal_ignoring_case(item.subcategory, query.subcategory))
            continue;
        if (!availability_matches(query.availability, item))
            continue;
        if (!search.empty() && !text_matches(search, item))
            continue;
        matches.push_back(&item);
    }
    return matches;
}

std::expected<CatalogPage, CommandError> core_catalog_query(const Catalog& catalog,
                                                            const CatalogQuery& query) {
    // 1. Text length, in scalar values, before trimming.
    if (utf8_scalar_count(query.text) > catalog_query_max_text) {
        auto error = command_error_new("query_too_long", "Catalog search is limited to 96 characters.");
        error.field = "text";
        return std::unexpected(std::move(error));
    }
    // 2. Cursor.
    auto cursor = parse_cursor(query.cursor.value_or("0"));
    // A missing cursor was read as "0", the first page, but one that is present and empty is
    // refused.
    if (!cursor)
        return std::unexpected(command_error_new("invalid_cursor", "Catalog page cursor is invalid."));
    // 3. Page size.
    std::uint64_t size =
        std::clamp<std::uint64_t>(query.limit.value_or(catalog_default_page_size), 1, catalog_max_page_size);
    // 4. Search text.
    std::string search = ascii_lowercase(trim_white_space(query.text));

    auto matches = catalog_query_matches(catalog, query, search);

    CatalogPage page;
    page.total = matches.size();
    // The size is between 1 and 100 here, as a limit of 0 became 1 and 500 became 100. The sum
    // stops at the maximum instead of wrapping, since a huge cursor would otherwise give a small
    // end and a false next page.
    std::uint64_t end = *cursor > std::numeric_limits<std::uint64_t>::max() - size
                            ? std::numeric_limits<std::uint64_t>::max()
                            : *cursor + size;
    // A cursor at or past the total gives an empty page that still reports the total. With 120
    // matches and size 48, cursor 96 gives end 144, stop 120 and 24 items.
    if (*cursor < page.total) {
        auto stop = std::min<std::uint64_t>(end, page.total);
        page.items.reserve(stop - *cursor);
        for (auto index = *cursor; index < stop; ++index)
            page.items.push_back(catalog_item_facts(*matches[index]));
    }
    // With 120 matches, cursor 48 and size 48 give the next cursor "96"; the last page gets none.
    if (end < page.total)
        page.next_cursor = std::to_string(end);
    page.source_version = catalog.generated_at();

    // The keys view strings inside the catalog, which outlives both maps. The ordered map below is
    // what sorts the subcategories.
    std::unordered_map<std::string_view, std::uint64_t> tab_counts;
    std::map<std::string_view, std::uint64_t> subcategory_counts;
    for (const auto& item : catalog.items()) {
        ++tab_counts[item.tab];
        // These counts follow the tab filter alone, and the tab counts follow no filter, so typing
        // a search does not change the numbers in the navigation.
        if (!item.subcategory.empty() &&
            (query.tab.empty() || ascii_equal_ignoring_case(item.tab, query.tab)))
            ++subcategory_counts[item.subcategory];
    }
    page.tabs.reserve(catalog.tabs().size());
    for (const auto& tab : catalog.tabs()) {
        auto found = tab_counts.find(tab.id);
        // Tabs without items stay listed with a count of 0.
        page.tabs.push_back({tab.id, tab.label, found == tab_counts.end() ? 0 : found->second});
    }
    // The text serves as both id and label because the subcategory filter compares against this
    // same text.
    for (const auto& [text, count] : subcategory_counts)
        page.subcategories.push_back({std::string(text), std::string(text), count});
    return page;
}

std::expected<CatalogPage, CommandError>
catalog_query_page(const Catalog& catalog, std::string_view http_base, const CatalogQuery& query) {
    auto page = core_catalog_query(catalog, query);
    if (page) {
        for (auto& view : page->items)
            catalog_fill_asset_url(catalog, http_base, view);
    }
    return page;
}

std::string catalog_page_to_json(const CatalogPage& page) {
    std::string out;
    json::Writer writer(out);
    auto write_facets = [&](std::string_view key, const std::vector<CatalogFacet>& facets) {
        writer.key(key);
        writer.begin_array();
        for (const auto& facet : facets) {
            writer.begin_object();
            writer.member("id", std::string_view(facet.id));
            writer.member("label", std::string_view(facet.label));
            writer.member_u64("count", facet.count);
            writer.end_object();
        }
        writer.end_array();
    };
    writer.begin_object();
    writer.key("items");
    writer.begin_array();
    for (const auto& view : page.items)
        catalog_item_view_write(writer, view);
    writer.end_array();
    if (page.next_cursor)
        writer.member("nextCursor", std::string_view(*page.next_cursor));
    else
        writer.member_null("nextCursor");
    writer.member_u64("total", page.total);
    writer.member("sourceVersion", std::string_view(page.source_version));
    write_facets("tabs", page.tabs);
    write_facets("subcategories", page.subcategories);
    writer.end_object();
    return out;
}

} // namespace roost
