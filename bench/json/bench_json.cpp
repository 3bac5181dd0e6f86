// Throughput of the JSON reader next to nlohmann-json's parser and simdjson's
// DOM parser, on four documents: a 16 MiB feed-like text (many small records of
// numbers and short strings), a 300 KB catalog-like text (fewer, richer records
// with lists, nested objects and escaped prose), a 2 MB text of wide records
// (40 members each, with a nested object of 32 counters) and the stored catalog
// (frontend/data/database.json), which is wide too; and a 24 MiB mixed text that
// holds a third of each generated kind (compact feed and wide records, the
// catalog pretty-printed), the size of a whole squad export.
//
// Each <Document>_Roost_Parse carries two ratios measured in the same run, with
// the three parsers timed in alternating rounds on the same text (see
// measure_ratios): x_nlohmann, our speed over nlohmann-json's (above 1 means
// faster), and x_simdjson, our speed over simdjson's DOM parse (above 1 means
// faster; 0.2 means five times slower). Every parse includes freeing what it
// built. The other parsers' own rows are there to read the figures against.
//
// The typed rows read the catalog's items and the feed's points into structs:
// <Document>_Roost_TypedDecode with read_record's callback form, and
// <Document>_Roost_DeclaredDecode with the records declared once, carrying
// x_callback, its speed over the callback form's in alternating rounds of the
// same run (above 1 means faster). Loadout_Roost_TypedDecode reads a library's
// worth of loadout documents (2,000 of them, each with equipment, attachments,
// magazines, placed stacks, quick slots and preferences) with the loadout
// readers themselves, carrying x_nlohmann, its speed over nlohmann-json's bare
// parse of the same text in alternating rounds: a ratio that holds from one
// build to the next says the readers kept their speed.

#include "base/json.hpp"
#include "desktop-core/loadout/decode.hpp"
#include "desktop-core/loadout/encode.hpp"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <simdjson.h>
#include <sstream>
#include <string>
#include <vector>

namespace json = roost::json;

namespace {

// Builds the feed text by streaming records through the writer until it reaches the target size.
// The generator has a fixed seed, so the same build gets the same bytes on each run and figures
// can be compared. Reordering, adding or dropping a single draw changes the rest of the text.
std::string feed_document(std::size_t target_bytes) {
    std::mt19937_64 rng(7);
    std::string out;
    // The loop stops only after a whole record, so the text ends a little past the target. The
    // extra 4096 bytes take that last record and the closing brackets without a reallocation.
    out.reserve(target_bytes + 4096);
    json::Writer w(out);
    w.begin_object();
    w.key("provenance");
    w.begin_object();
    w.member("source", "market");
    w.member("fetchedAt", "2026-12-15T03:00:00Z");
    w.end_object();
    w.member("exchangeId", "eu-central");
    w.key("points");
    w.begin_array();
    static char const* items[] = {"ammo-556-fmj",   "rifle-m4",      "helmet-mk2", "bandage",
                                  "vest-plate-iii", "smoke-grenade", "scope-4x",   "backpack-large"};
    // The size is checked between records, which works because the writer appends straight into
    // the string. A target of zero still gives a well-formed document, with an empty points list
    // if the header has already passed it.
    while (out.size() < target_bytes) {
        w.begin_object();
        w.member_u64("timestamp", 1'700'000'000'000ull + rng() % 100'000'000);
        w.member_u64("price", 100 + rng() % 100'000);
        // The draw is unsigned, so it is cast before the subtraction; without the cast a negative
        // result would wrap to a huge number. A draw with remainder 250 gives -750, and the range
        // is -1000 to 1000.
        w.member_i64("delta", static_cast<std::int64_t>(rng() % 2001) - 1000);
        w.member_f64("change",
                     static_cast<double>(static_cast<std::int64_t>(rng() % 20001) - 10000) / 1000.0);
        // The modulus has to match the number of entries in the items array above.
        w.member("item", items[rng() % 8]);
        w.member_bool("listed", rng() % 2 == 0);
        // About one point in five gets a null, so the typed readers must take both a number and a
        // null for this member.
        w.key("volume");
        if (rng() % 5 == 0)
            w.null();
        else
            w.u64(rng() % 5000);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

// Builds the catalog text in the same way as feed_document, from a seed of its own, but in the
// pretty layout. Indentation and line breaks count towards the target size, so parsers spend part
// of their time here on whitespace.
std::string catalog_document(std::size_t target_bytes) {
    std::mt19937_64 rng(11);
    std::string out;
    out.reserve(target_bytes + 4096);
    json::Writer w(out, {.layout = json::Layout::Pretty});
    w.begin_object();
    w.member("generatedAt", "2026-12-01T00:00:00Z");
    w.key("items");
    w.begin_array();
    static char const* tabs[] = {"weapons", "ammunition", "equipment", "attachments", "vehicles"};
    static char const* slots[] = {"Primary", "Secondary", "Sidearm", "Helmet", "Armor", "Vest", "Backpack"};
    // The counter only makes ids unique; the size of the text ends the loop.
    for (int i = 0; out.size() < target_bytes; ++i) {
        w.begin_object();
        auto id = "item-" + std::to_string(i);
        w.member("id", id);
        w.member("slug", id + "-slug");
        // The quotes are written as escapes and the dash is three bytes of UTF-8, so a reader has
        // to undo escapes as well as copy plain bytes.
        w.member("name", "Item \"" + std::to_string(i) + "\" \xe2\x80\x94 Mk " + std::to_string(rng() % 9));
        w.member("tab", tabs[rng() % 5]);
        w.member("subcategory", "Assault Rifle");
        w.member("description", "A sturdy piece of kit.\nCarried by squads since the first war; "
                                "rated for \\ hard use \xc3\xa9t\xc3\xa9 and hiver.");
        w.member_u64("price", rng() % 50'000);
        w.member_f64("weight", static_cast<double>(rng() % 10'000) / 100.0);
        w.key("equipSlots");
        w.begin_array();
        // The bound is drawn again at every check, so the length comes from several draws. The
        // first check always passes, as the bound is at least 1, and the fourth never does, as it
        // is at most 3: one to three slots, which may repeat.
        for (unsigned k = 0; k < 1 + rng() % 3; ++k)
            w.string(slots[rng() % 7]);
        w.end_array();
        w.key("gridSize");
        w.begin_array();
        w.u64(1 + rng() % 6);
        w.u64(1 + rng() % 4);
        w.end_array();
        w.key("fits");
        w.begin_array();
        // Here too the bound is redrawn at each check. One time in six the first draw is 0 and the
        // list stays empty; five entries is the most it can reach, and short lists are much
        // likelier than long ones.
        for (unsigned k = 0; k < rng() % 6; ++k)
            w.string("item-" + std::to_string(rng() % 1000));
        w.end_array();
        w.key("unlock");
        w.begin_object();
        w.member_u64("level", rng() % 50);
        w.member("role", "rifleman");
        w.end_object();
        w.member_bool("inVendor", rng() % 2 == 0);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

// Player records as a squad service would send them: 40 members each (ids,
// names with escapes and non-ASCII text, numbers of every class, flags, nulls,
// short lists) and a nested object of 32 counters, so every object is wide.
std::string wide_document(std::size_t target_bytes) {
    // Another fixed seed, so this text is repeatable on its own and does not depend on which other
    // documents were built before it.
    std::mt19937_64 rng(13);
    std::string out;
    // One of these records is much larger than a feed point, hence the larger reserve for the
    // record that crosses the target.
    out.reserve(target_bytes + 8192);
    json::Writer w(out);
    static char const* counters[] = {
        "kills",       "deaths",       "assists",     "revives",      "headshots",   "longestKill",
        "shotsFired",  "shotsHit",     "damageDealt", "damageTaken",  "healing",     "resupplies",
        "objectives",  "captures",     "defends",     "vehiclesLost", "vehiclesHit", "roadKills",
        "suppression", "spotted",      "orders",      "ordersDone",   "builds",      "repairs",
        "mines",       "grenades",     "meleeKills",  "teamKills",    "wins",        "losses",
        "draws",       "minutesPlayed"};
    static char const* roles[] = {"rifleman", "medic", "engineer", "marksman", "squad-lead", "crewman"};
    static char const* regions[] = {"eu-central", "eu-west", "na-east", "na-west", "asia-east"};
    w.begin_object();
    w.member("generatedAt", "2026-12-15T03:00:00Z");
    w.key("season");
    w.begin_object();
    w.member_u64("number", 7);
    w.member("name", "Winter \"Iron\" Front");
    w.end_object();
    w.key("players");
    w.begin_array();
    // As in the other generators, a record is never cut short: the size is looked at only once the
    // previous player is complete.
    for (int i = 0; out.size() < target_bytes; ++i) {
        w.begin_object();
        w.member("id", "player-" + std::to_string(i));
        w.member("accountId", std::to_string(76561198000000000ull + rng() % 1'000'000'000));
        w.member("displayName", "Sgt. \"" + std::to_string(rng() % 1000) + "\" J\xc3\xb6rgensen");
        // Two players in three get the plain ASCII tag; each third one, starting with the first,
        // gets a tag with a three-byte character.
        w.member("clanTag", i % 3 ? "[IRN]" : "[\xe2\x98\x85SKY]");
        w.member("role", roles[rng() % 6]);
        w.member("region", regions[rng() % 5]);
        w.member("status", rng() % 4 ? "online" : "in match");
        w.member("motto", "Hold the line.\nNo one gets left behind; no one gets \\ left out.");
        w.member("avatar", "https://cdn.example.invalid/avatars/" + std::to_string(rng() % 100000) + ".webp");
        // Adding 10 keeps the minutes between 10 and 59, so they have two digits without any
        // padding.
        w.member("lastSeen", "2026-12-14T22:" + std::to_string(10 + rng() % 50) + ":00Z");
        w.member_u64("level", rng() % 200);
        w.member_u64("experience", rng() % 10'000'000);
        w.member_u64("prestige", rng() % 10);
        // Remainders 0 to 40 become -20 to 20. As with the feed's delta, the cast must come before
        // the subtraction.
        w.member_i64("rankDelta", static_cast<std::int64_t>(rng() % 41) - 20);
        w.member_i64("balance", static_cast<std::int64_t>(rng() % 2'000'001) - 1'000'000);
        w.member_f64("kdRatio", static_cast<double>(rng() % 50'000) / 10'000.0);
        // Thousandths from 0 to 0.999: a remainder of 437 is written as 0.437.
        w.member_f64("accuracy", static_cast<double>(rng() % 1000) / 1000.0);
        w.member_f64("winRate", static_cast<double>(rng() % 1000) / 10.0);
        w.member_f64("hoursPlayed", static_cast<double>(rng() % 1'000'000) / 100.0);
        w.member_bool("verified", rng() % 2 == 0);
        w.member_bool("streaming", rng() % 7 == 0);
        w.member_bool("muted", false);
        w.member_bool("friend", rng() % 3 == 0);
        w.member_bool("inSquad", rng() % 2 == 0);
        // The key is written first and the value chosen after it, so each branch must write
        // exactly one value. About one player in three has no squad.
        w.key("squadId");
        if (rng() % 3 == 0)
            w.null();
        else
            w.string("squad-" + std::to_string(rng() % 5000));
        w.key("banReason");
        w.null();
        w.key("note");
        w.null();
        w.key("partyInvite");
        w.null();
        w.key("favouriteWeapons");
        w.begin_array();
        // One to four names, by the same redrawn bound as in catalog_document; the list is never
        // empty.
        for (unsigned k = 0; k < 1 + rng() % 4; ++k)
            w.string("weapon-" + std::to_string(rng() % 60));
        w.end_array();
        w.key("medals");
        w.begin_array();
        // Zero to seven numbers; about one list in eight is empty.
        for (unsigned k = 0; k < rng() % 8; ++k)
            w.u64(rng() % 300);
        w.end_array();
        w.key("position");
        w.begin_array();
        w.f64(static_cast<double>(rng() % 100'000) / 10.0);
        w.f64(static_cast<double>(rng() % 100'000) / 10.0);
        w.end_array();
        w.member("platform", rng() % 2 ? "desktop" : "console");
        w.member("language", rng() % 2 ? "en-GB" : "de-DE");
        w.member("timezone", "Europe/Berlin");
        w.member("voice", rng() % 2 ? "push-to-talk" : "open");
        w.member_u64("ping", 10 + rng() % 200);
        w.member_u64("matches", rng() % 5000);
        // These values need more than 32 bits, so a reader has to carry them as 64-bit integers or
        // doubles.
        w.member_u64("joinedAt", 1'600'000'000'000ull + rng() % 100'000'000'000ull);
        w.key("stats");
        w.begin_object();
        // The order of the names is the same for every player; only the values change.
        for (auto const* name : counters)
            w.member_u64(name, rng() % 100'000);
        w.end_object();
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

// Reads a whole file as bytes. A file that cannot be opened ends the process with status 1 instead
// of returning an empty text, so a row never reports a speed for a document that was not there.
std::string read_file(char const* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "bench_json: cannot read %s\n", path);
        std::exit(1);
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Calling str() on the moved stream lets the string take over the buffer instead of copying
    // it, which is fine because the stream is not used again.
    return std::move(text).str();
}

// A library's worth of loadout documents as one JSON list.
std::string loadouts_document(std::size_t count) {
    using namespace roost;
    // The list's brackets and commas are added by hand around documents that the loadout encoder
    // writes one at a time. The text is therefore in the form the encoder gives, and a count of
    // zero yields an empty list.
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        std::string const n = std::to_string(i);
        LoadoutDocument doc;
        doc.id = "loadout-" + n;
        doc.name = "Assault kit " + n;
        doc.description = "Night raid set \"" + n + "\": two rifles, light armour, medical pouch.";
        doc.tags = {"assault", "night", "squad-" + std::to_string(i % 7)};
        doc.sourceVersion = "1.4.2";
        // Gives 1, 4, 7 and so on, so revisions differ between documents and are never zero.
        doc.revision = i * 3 + 1;
        doc.createdAt = "2026-12-01T10:00:00Z";
        doc.updatedAt = "2026-12-15T03:00:00Z";
        static constexpr EquipmentLocationKind kinds[] = {
            EquipmentLocationKind::primary, EquipmentLocationKind::sidearm, EquipmentLocationKind::helmet};
        // The index also picks the entry of the kinds array, so the bound must not exceed its
        // three entries. Each document gets a primary, a sidearm and a helmet slot, filled with
        // items rifle-m4 to rifle-m6.
        for (std::size_t e = 0; e < 3; ++e) {
            // The reference points into the vector and holds only until the next emplace_back, so
            // an instance is filled completely before the next one is added.
            EquipmentInstance& eq = doc.equipment.emplace_back();
            eq.instance_id = doc.id + "-e" + std::to_string(e);
            eq.item_id = "rifle-m" + std::to_string(e + 4);
            eq.location = EquipmentLocation::plain(kinds[e]);
            eq.attachments = {{"optic", "scope-4x"}, {"muzzle", "suppressor-556"}};
            eq.magazine = MagazineState{"mag-30", 30, 27, "ammo-556-fmj"};
            eq.chambered = AmmoState{"ammo-556-fmj", 1};
        }
        for (std::uint16_t k = 0; k < 6; ++k) {
            CarriedStack& stack = doc.stacks.emplace_back();
            stack.instance_id = doc.id + "-s" + std::to_string(k);
            stack.item_id = k % 2 ? "bandage" : "ammo-556-fmj";
            stack.quantity = 30 + k;
            // The division promotes to int, so its result is cast back to 16 bits. For k = 4 the
            // numbers are 4 and 1 and the flag is false; for k = 5 they are 5 and 1 and the flag
            // is true.
            stack.placement = Placement{"backpack-main", k, static_cast<std::uint16_t>(k / 3), k % 2 == 1};
        }
        // Both slots refer to stacks made by the loop above, so that loop has to make at least
        // four of them. Stacks 1 and 3 are bandages, since odd indices get that item.
        doc.quickSlots = {{1, doc.id + "-s1"}, {2, doc.id + "-s3"}};
        doc.preferences.budget = 250'000;
        doc.preferences.weightTarget = 18.5;
        doc.preferences.unlockLevels = {{"armory", 4}, {"medic", 2}};
        doc.preferences.goals = {"cheap", "light"};
        // The encoder can refuse a document. The run then aborts, because a shorter list would
        // change what the loadout row measures.
        auto text = loadout_json_encode_document(doc);
        if (!text)
            std::abort();
        // The comma goes before each document but the first, so none trails at the end.
        if (i)
            out += ',';
        out += *text;
    }
    out += ']';
    return out;
}

// Each document is built on the first call and kept until the program ends. Rows call these
// functions before their timed loop, so building is not measured, and a document that no selected
// row needs is never built. Callers may rely on the address staying the same; parse_simdjson does.
std::string const& feed() {
    static std::string const doc = feed_document(16u << 20);
    return doc;
}

std::string const& loadouts() {
    static std::string const doc = loadouts_document(2000);
    return doc;
}

std::string const& catalog() {
    static std::string const doc = catalog_document(300u << 10);
    return doc;
}

std::string const& wide() {
    static std::string const doc = wide_document(2u << 20);
    return doc;
}

// Each generator returns a complete JSON object, so placing the three texts behind hand-written
// keys gives one valid document. They are generated afresh at 8 MiB each, not cut from the texts
// of the other rows, since a cut text would not parse.
std::string const& mixed() {
    static std::string const doc = [] {
        constexpr std::size_t third = 8u << 20;
        std::string out = "{\"market\":";
        out += feed_document(third);
        out += ",\"catalog\":";
        out += catalog_document(third);
        out += ",\"squad\":";
        out += wide_document(third);
        out += "}";
        return out;
    }();
    return doc;
}

// The path is fixed when the program is built, so this row needs the source tree to be present
// where it was at that time.
std::string const& stored_catalog() {
    static std::string const doc = read_file(ROOST_SOURCE_DIR "/frontend/data/database.json");
    return doc;
}

// Parses into a generic value and lets it go out of scope before returning, which puts the freeing
// inside the caller's timing. A failed parse aborts, so that an early error cannot pass for a fast
// read.
void parse_roost(std::string const& doc) {
    auto v = json::parse(doc);
    if (!v)
        std::abort();
    benchmark::DoNotOptimize(v);
}

// Checks the text without handing back a value, so set beside parse_roost it shows what building
// the value costs. The result is used by the test below, which keeps the call from being optimized
// away.
void validate_roost(std::string const& doc) {
    auto r = json::validate(doc, {.duplicate_keys = json::DuplicateKeys::KeepAll});
    if (!r)
        std::abort();
}

// There is no error to test here: nlohmann-json throws on malformed text, and an exception that
// nobody catches ends the run.
void parse_nlohmann(std::string const& doc) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
}

// simdjson at its best: one parser reused (its buffers kept) on a text padded
// once up front, as its documentation advises.
void parse_simdjson(std::string const& doc) {
    static simdjson::dom::parser parser;
    static simdjson::padded_string padded;
    static std::string const* source = nullptr;
    // The padded copy is remade only when the address of the text changes; the contents are not
    // compared. This holds because the documents are static strings that never change. A temporary
    // string could reuse an old address and get the previous document parsed instead.
    if (source != &doc) {
        // This copy falls inside whichever read comes first for a document. In median_rounds that
        // is the warm-up read, so the timed rounds do not include it.
        padded = simdjson::padded_string(doc);
        source = &doc;
    }
    // The element only refers to memory held by the parser, and the next parse overwrites it, so
    // it must not be kept beyond this call.
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS)
        std::abort();
    benchmark::DoNotOptimize(root);
}

// The three parsers' times on one document, taken in alternating rounds so
// that a machine busy with other work slows each of them alike; each parser's
// median round is its figure, so neither a burst of other work nor one lucky
// round moves it.
struct Ratios {
    double x_nlohmann = 0;
    double x_simdjson = 0;
};

// The median time of each reader over `doc`, from rounds that run them in turn
// (after one warm-up read each) for three seconds, 11 to 400 rounds.
template <std::size_t N>
std::array<double, N> median_rounds(std::string const& doc, void (*const (&readers)[N])(std::string const&)) {
    using clock = std::chrono::steady_clock;
    // One list of times per reader, in the order the readers were passed; the medians come back in
    // that same order, and callers index them by position.
    std::vector<double> rounds[N];
    for (auto* read : readers)
        read(doc); // warm up (and let simdjson size its buffers)
    auto const until = clock::now() + std::chrono::seconds(3);
    // The floor of 11 rounds wins over the clock, and the cap of 400 wins over time left. If one
    // round takes 0.5 s, the three seconds are gone after about 6 rounds, yet 11 are run; if it
    // takes 2 ms, the loop stops at 400 after about 0.8 s.
    for (int round = 0; round < 400 && (round < 11 || clock::now() < until); ++round) {
        for (std::size_t k = 0; k < N; ++k) {
            // Each read is timed by itself, so the bookkeeping between reads stays out of the
            // figures.
            auto start = clock::now();
            readers[k](doc);
            rounds[k].push_back(std::chrono::duration<double>(clock::now() - start).count());
        }
    }
    std::array<double, N> median{};
    for (std::size_t k = 0; k < N; ++k) {
        // With 11 rounds this is index 5, the true middle; with an even number, such as 400, it is
        // index 200, the upper of the two middle values. The floor on the rounds guarantees that
        // the list is not empty.
        auto middle = rounds[k].begin() + static_cast<std::ptrdiff_t>(rounds[k].size() / 2);
        // Puts the right value at the middle position without sorting the rest. It reorders the
        // list, which does no harm, as the times are not needed afterwards.
        std::nth_element(rounds[k].begin(), middle, rounds[k].end());
        median[k] = *middle;
    }
    return median;
}

Ratios measure_ratios(std::string const& doc) {
    // The position in this array fixes the meaning of the medians below: 0 is our reader, 1
    // nlohmann-json and 2 simdjson. Change both together.
    void (*const parsers[])(std::string const&) = {parse_roost, parse_nlohmann, parse_simdjson};
    auto median = median_rounds(doc, parsers);
    // The other parser's time is divided by ours, so a larger figure favours our reader. Medians
    // of 30, 90 and 15 ms give 3 and 0.5.
    return {median[1] / median[0], median[2] / median[0]};
}

template <class F>
void run(benchmark::State& state, std::string const& doc, F parse_once, Ratios const* ratios = nullptr) {
    // The library's timer starts with this loop. Whatever the caller did to prepare its arguments,
    // such as building the text or measuring ratios, is not counted.
    for (auto _ : state)
        parse_once(doc);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(doc.size()));
    // Decimal megabytes, so a 16 MiB text shows as about 16.8.
    state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
    // Rows without ratios pass nothing and simply lack these two counters.
    if (ratios) {
        state.counters["x_nlohmann"] = ratios->x_nlohmann;
        state.counters["x_simdjson"] = ratios->x_simdjson;
    }
}

// A typed read of the catalog's items, written out with the callback form of
// read_record (as the catalog read them before its records were declared).
struct Item {
    // The text holds more than this, such as the description and the unlock object. Members that
    // the readers do not list have to be passed over, and both forms leave out the same ones, so
    // they do the same work.
    std::string id, slug, name, tab;
    std::uint64_t price = 0;
    double weight = 0;
    std::vector<std::string> equip_slots;
    std::vector<std::uint32_t> grid;
};

// The position of an entry is the index that the callback in decode_catalog_roost receives, so its
// switch has to follow any change of order here. The names and the required marks must also agree
// with item_record, or x_callback would compare unequal work.
constexpr json::Field item_fields[] = {{"id", json::Presence::Required},
                                       {"slug"},
                                       {"name"},
                                       {"tab"},
                                       {"price"},
                                       {"weight"},
                                       {"equipSlots"},
                                       {"gridSize"}};
constexpr json::Field catalog_fields[] = {{"generatedAt"}, {"items", json::Presence::Required}};

// Decodes straight into local variables through three nested callbacks: the catalog's members, the
// elements of its list and the members of each item. An error at any depth is returned outwards
// through TRY and the returned results, and ends the run below.
void decode_catalog_roost(std::string const& doc) {
    std::vector<Item> items;
    std::string generated;
    auto r = json::decode_text(doc, [&](json::Decoder& d) -> json::Result<void> {
        return json::read_record(
            d, {"Catalog", catalog_fields}, [&](json::Decoder& d, std::size_t f) -> json::Result<void> {
                // Index 0 is generatedAt. The sequence below serves whatever other index arrives,
                // which with a table of two can only be items; a third entry would need a branch
                // of its own.
                if (f == 0) {
                    generated = TRY(json::read_string(d));
                    return {};
                }
                return json::read_sequence(d, [&](json::Decoder& d) -> json::Result<void> {
                    // The item is added first and filled in place, which saves a move. The
                    // reference stays good because the next item is added only when this one has
                    // been read.
                    Item& item = items.emplace_back();
                    return json::read_record(
                        d, {"Item", item_fields}, [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                            // No default case is needed while the table and the cases match; an
                            // index without a case would leave its value unread.
                            switch (i) {
                            case 0:
                                item.id = TRY(json::read_string(d));
                                break;
                            case 1:
                                item.slug = TRY(json::read_string(d));
                                break;
                            case 2:
                                item.name = TRY(json::read_string(d));
                                break;
                            case 3:
                                item.tab = TRY(json::read_string(d));
                                break;
                            case 4:
                                item.price = TRY(json::read_u64(d));
                                break;
                            case 5:
                                item.weight = TRY(json::read_f64(d));
                                break;
                            case 6:
                                item.equip_slots = TRY(json::read<std::vector<std::string>>(d));
                                break;
                            case 7:
                                item.grid = TRY(json::read<std::vector<std::uint32_t>>(d));
                                break;
                            }
                            return {};
                        });
                });
            });
    });
    if (!r)
        std::abort();
    benchmark::DoNotOptimize(items);
}

// The same catalog read with the declared form of the records.
constexpr auto item_record = json::record<Item>(
    {"Item"}, json::required("id", &Item::id), json::defaulted("slug", &Item::slug),
    json::defaulted("name", &Item::name), json::defaulted("tab", &Item::tab),
    json::defaulted("price", &Item::price), json::defaulted("weight", &Item::weight),
    json::defaulted("equipSlots", &Item::equip_slots), json::defaulted("gridSize", &Item::grid));

// The declared form returns a finished object, so the two values that the callback form keeps in
// local variables are members here.
struct CatalogDoc {
    std::string generated;
    std::vector<Item> items;
};

// Must keep the same members and the same required marks as catalog_fields, for the same reason as
// item_record and item_fields. The list reader applies item_record to each element.
constexpr auto catalog_record = json::record<CatalogDoc>(
    {"Catalog"}, json::defaulted("generatedAt", &CatalogDoc::generated),
    json::required("items", &CatalogDoc::items, json::list_of(json::reader(item_record))));

// The counterpart of decode_catalog_roost: it takes the same text and also aborts on an error, and
// the decoded catalog is freed on return, within the timing.
void decode_catalog_declared(std::string const& doc) {
    auto r = json::decode_record(doc, catalog_record);
    if (!r)
        std::abort();
    benchmark::DoNotOptimize(r->items);
}

// A typed read of the feed's points, written out with the callback form (as
// the readers were before records were declared) and declared.
struct FeedPoint {
    std::uint64_t timestamp = 0;
    std::uint64_t price = 0;
    std::int64_t delta = 0;
    double change = 0;
    std::string item;
    bool listed = false;
    // Optional because feed_document writes a null here for some points; a plain number could not
    // tell that from a real zero.
    std::optional<std::uint64_t> volume;
};

// The source and fetch time are nested under provenance in the text but lie flat here, so both
// decoders have to write an inner object's members into the outer struct.
struct FeedDoc {
    std::string source, fetched_at, exchange;
    std::vector<FeedPoint> points;
};

// As with item_fields, the order sets the indices used by the switch in decode_feed_callback, and
// the names and marks have to match point_record.
constexpr json::Field point_fields[] = {{"timestamp", json::Presence::Required},
                                        {"price", json::Presence::Required},
                                        {"delta"},
                                        {"change"},
                                        {"item", json::Presence::Required},
                                        {"listed"},
                                        {"volume"}};
constexpr json::Field provenance_fields[] = {{"source"}, {"fetchedAt"}};
constexpr json::Field feed_fields[] = {{"provenance"}, {"exchangeId"}, {"points", json::Presence::Required}};

// Works like decode_catalog_roost with one more nested record. The first two members return from
// inside the switch; index 2, the points, matches no case and goes on to the sequence below it.
void decode_feed_callback(std::string const& doc) {
    FeedDoc feed;
    auto r = json::decode_text(doc, [&](json::Decoder& d) -> json::Result<void> {
        return json::read_record(
            d, {"Feed", feed_fields}, [&](json::Decoder& d, std::size_t f) -> json::Result<void> {
                switch (f) {
                case 0:
                    // The inner record has two string members, so the index only chooses which
                    // member of the outer feed receives the text.
                    return json::read_record(d, {"Provenance", provenance_fields},
                                             [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                                 (i == 0 ? feed.source : feed.fetched_at) =
                                                     TRY(json::read_string(d));
                                                 return {};
                                             });
                case 1:
                    feed.exchange = TRY(json::read_string(d));
                    return {};
                }
                return json::read_sequence(d, [&](json::Decoder& d) -> json::Result<void> {
                    // Filled in place, like the catalog's items; the reference must not be used
                    // once another point has been added.
                    FeedPoint& point = feed.points.emplace_back();
                    return json::read_record(d, {"FeedPoint", point_fields},
                                             [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                                 switch (i) {
                                                 case 0:
                                                     point.timestamp = TRY(json::read_u64(d));
                                                     break;
                                                 case 1:
                                                     point.price = TRY(json::read_u64(d));
                                                     break;
                                                 case 2:
                                                     point.delta = TRY(json::read_i64(d));
                                                     break;
                                                 case 3:
                                                     point.change = TRY(json::read_f64(d));
                                                     break;
                                                 case 4:
                                                     point.item = TRY(json::read_string(d));
                                                     break;
                                                 case 5:
                                                     point.listed = TRY(json::read_bool(d));
                                                     break;
                                                 case 6:
                                                     // Reads the value as an optional, so that a null is
                                                     // accepted alongside numbers.
                                                     point.volume =
                                                         TRY(json::read<std::optional<std::uint64_t>>(d));
                                                     break;
                                                 }
                                                 return {};
                                             });
                });
            });
    });
    if (!r)
        std::abort();
    benchmark::DoNotOptimize(feed);
}

// The declared twin of point_fields and its switch. Each name is tied directly to a member, so the
// order of the entries carries no index to keep in step.
constexpr auto point_record = json::record<FeedPoint>(
    {"FeedPoint"}, json::required("timestamp", &FeedPoint::timestamp),
    json::required("price", &FeedPoint::price), json::defaulted("delta", &FeedPoint::delta),
    json::defaulted("change", &FeedPoint::change), json::required("item", &FeedPoint::item),
    json::defaulted("listed", &FeedPoint::listed), json::optional("volume", &FeedPoint::volume));

// Declared over FeedDoc instead of a struct of its own, which lets the nested object fill the
// outer feed directly. It covers only two of that struct's members.
constexpr auto provenance_record =
    json::record<FeedDoc>({"Provenance"}, json::defaulted("source", &FeedDoc::source),
                          json::defaulted("fetchedAt", &FeedDoc::fetched_at));

// The provenance entry uses a function in place of a member pointer: it receives the feed being
// filled and passes it on to provenance_record, so no temporary object is needed.
constexpr auto feed_record = json::record<FeedDoc>(
    {"Feed"},
    json::defaulted(
        "provenance",
        [](json::Decoder& d, FeedDoc& feed) { return json::read_record(d, provenance_record, feed); }),
    json::defaulted("exchangeId", &FeedDoc::exchange),
    json::required("points", &FeedDoc::points, json::list_of(json::reader(point_record))));

void decode_feed_declared(std::string const& doc) {
    auto r = json::decode_record(doc, feed_record);
    if (!r)
        std::abort();
    benchmark::DoNotOptimize(r->points);
}

// The loadout readers over a list of documents, as library.json's records hold them.
void decode_loadouts(std::string const& doc) {
    // The loadout reader is handed over as the element reader, so the time covers decoding every
    // document, storing it in the list and freeing the list on return. One bad document fails the
    // whole read and aborts.
    auto r = json::decode_text(
        doc, [](json::Decoder& d) { return json::read_list(d, roost::loadout_json_decode_document); });
    if (!r)
        std::abort();
    benchmark::DoNotOptimize(*r);
}

// The declared form's speed over the callback form's on one document, from
// alternating rounds as measure_ratios takes them (above 1: the declared form
// is faster).
double declared_over_callback(std::string const& doc, void (*callback)(std::string const&),
                              void (*declared)(std::string const&)) {
    // The callback form comes first, so its median is the numerator below: 24 ms against 20 ms
    // gives 1.2.
    void (*const readers[])(std::string const&) = {callback, declared};
    auto median = median_rounds(doc, readers);
    return median[0] / median[1];
}

// A callback-form row and its declared-form row; the declared row carries
// x_callback, measured when it first runs.
void register_typed(char const* document, std::string const& (*text)(), benchmark::TimeUnit unit,
                    void (*callback)(std::string const&), void (*declared)(std::string const&)) {
    // The row captures the function that returns the text, not the text, so registering it builds
    // nothing.
    benchmark::RegisterBenchmark((std::string(document) + "_Roost_TypedDecode").c_str(),
                                 [text, callback](benchmark::State& state) { run(state, text(), callback); })
        ->Unit(unit);
    // The library may call a row's function several times while it settles on an iteration count.
    // The shared holder keeps the ratio from the first call, so the rounds of about three seconds
    // or more are not repeated.
    auto ratio = std::make_shared<std::optional<double>>();
    benchmark::RegisterBenchmark((std::string(document) + "_Roost_DeclaredDecode").c_str(),
                                 [text, callback, declared, ratio](benchmark::State& state) {
                                     // Measured inside the row and before its timed loop, so a row
                                     // left out by a filter costs nothing and the rounds do not
                                     // count towards the row's own time.
                                     if (!*ratio)
                                         *ratio = declared_over_callback(text(), callback, declared);
                                     run(state, text(), declared);
                                     state.counters["x_callback"] = **ratio;
                                 })
        ->Unit(unit);
}

// The loadout row, with its x_nlohmann measured when it first runs.
void register_loadouts() {
    // Kept across repeated calls of the row, as in register_typed.
    auto ratio = std::make_shared<std::optional<double>>();
    benchmark::RegisterBenchmark("Loadout_Roost_TypedDecode", [ratio](benchmark::State& state) {
        if (!*ratio) {
            // Our readers come first, so the ratio is the bare parse's median over theirs: 40 ms
            // against 50 ms gives 0.8. The two sides do different work, so the figure is meant to
            // be compared between builds.
            void (*const readers[])(std::string const&) = {decode_loadouts, parse_nlohmann};
            auto median = median_rounds(loadouts(), readers);
            *ratio = median[1] / median[0];
        }
        run(state, loadouts(), decode_loadouts);
        state.counters["x_nlohmann"] = **ratio;
    })->Unit(benchmark::kMillisecond);
}

struct Document {
    char const* name;
    // A function instead of a string, so that the table in main builds no text, and main can tell
    // by comparing pointers which document it has.
    std::string const& (*text)();
    benchmark::TimeUnit unit;
};

// Adds the four rows that each document gets: our parse, our validation and the two other parsers.
// Only the first row carries ratios.
void register_document(Document const& doc) {
    // Captures by reference, which is fine because it is called only during registration. The row
    // functions run after this function has returned, so they take copies of the document entry.
    auto name = [&](char const* what) { return std::string(doc.name) + "_" + what; };
    // The ratios of one document, taken when its row first runs.
    auto ratios = std::make_shared<std::optional<Ratios>>();
    benchmark::RegisterBenchmark(name("Roost_Parse").c_str(), [doc, ratios](benchmark::State& state) {
        // The pointer handed to run stays valid because the row's function shares ownership of the
        // holder it points into.
        if (!*ratios)
            *ratios = measure_ratios(doc.text());
        run(state, doc.text(), parse_roost, &**ratios);
    })->Unit(doc.unit);
    benchmark::RegisterBenchmark(name("Roost_Validate").c_str(), [doc](benchmark::State& state) {
        run(state, doc.text(), validate_roost);
    })->Unit(doc.unit);
    benchmark::RegisterBenchmark(name("Nlohmann_Parse").c_str(), [doc](benchmark::State& state) {
        run(state, doc.text(), parse_nlohmann);
    })->Unit(doc.unit);
    benchmark::RegisterBenchmark(name("Simdjson_Parse").c_str(), [doc](benchmark::State& state) {
        run(state, doc.text(), parse_simdjson);
    })->Unit(doc.unit);
}

} // namespace

int main(int argc, char** argv) {
    Document const documents[] = {
        {"Feed", feed, benchmark::kMillisecond},   {"Catalog", catalog, benchmark::kMicrosecond},
        {"Wide", wide, benchmark::kMicrosecond},   {"StoredCatalog", stored_catalog, benchmark::kMicrosecond},
        {"Mixed", mixed, benchmark::kMillisecond},
    };
    // Only these two documents have typed readers written for their shape, so the extra rows are
    // chosen by the text function. Running those readers on another document would fail on missing
    // required members and abort.
    for (auto const& doc : documents) {
        register_document(doc);
        if (doc.text == catalog)
            register_typed("Catalog", catalog, benchmark::kMicrosecond, decode_catalog_roost,
                           decode_catalog_declared);
        if (doc.text == feed)
            register_typed("Feed", feed, benchmark::kMillisecond, decode_feed_callback, decode_feed_declared);
    }
    register_loadouts();
    // Removes the options the library knows from the argument list. Whatever is left is reported
    // next and ends the program with status 1, before any document has been built or timed.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
