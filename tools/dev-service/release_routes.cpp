#include "tools/dev-service/release_routes.hpp"

#include "base/json_writer.hpp"
#include "tools/dev-service/auth.hpp"
#include "tools/dev-service/digest.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/updates.hpp"

#include <cmath>
#include <initializer_list>
#include <memory>

namespace roost::dev {

namespace {

struct Section {
    std::string_view title;
    std::initializer_list<std::string_view> items;
};

struct SampleRelease {
    std::string_view version;
    std::string_view name;
    std::string_view summary;
    std::initializer_list<Section> sections;
    std::initializer_list<std::string_view> fixes;
    std::string_view file;
    double size_mb;
};

// Newest first. The newest is the version the app is built as, so a
// development build reads as up to date until a test publishes a newer one.
SampleRelease const sample_releases[] = {
    {"1.6.0",
     "TARNOCK ROOST 1.6.0",
     "Squad finder, a pop-out Players window and signed updates.",
     {{"New",
       {"Squad finder: post an open squad, filter by map and role, and join its room in one click.",
        "Players opens in a window of its own beside the game.",
        "Updates are checked against the release key before they install."}},
      {"Improved",
       {"The Bastion map keeps its zoom and position when you switch rooms.",
        "The artillery panel estimates terrain height along the firing line."}}},
     {"The overlay no longer loses click-through after the game window is restored.",
      "Room plans with more than 200 shapes import completely."},
     "TARNOCK-ROOST_1.6.0_x64-setup.exe",
     14.8},
    {"1.5.2",
     "TARNOCK ROOST 1.5.2",
     "A maintenance release for rooms and the overlay.",
     {},
     {"Joining a room from an invite link works again while the app is minimised.",
      "The opacity hotkey cycles through every step instead of skipping 40 %.",
      "Sign-in recovers when the Steam page is closed before it finishes."},
     "TARNOCK-ROOST_1.5.2_x64-setup.exe",
     14.1},
    {"1.5.0",
     "Replays and loadout sync",
     "Scrub through a match on the Bastion map and take your loadouts to every computer.",
     {{"New",
       {"Replay timeline for Bastion rooms, with squad coverage at every moment.",
        "Loadouts sync between your computers while you are signed in."}},
      {"Improved", {"The equipment catalog opens twice as fast."}}},
     {"Sell-back observations keep their dates when exported."},
     "TARNOCK-ROOST_1.5.0_x64-setup.exe",
     13.6},
    {"1.4.0",
     "Voice servers and Discord",
     "See where your squad talks before you join.",
     {{"New",
       {"Link Discord to show your squad's voice channel in the room.",
        "A list of voice servers with their region and ping."}}},
     {"Zestafona map tiles are no longer blurred at the closest zoom."},
     "TARNOCK-ROOST_1.4.0_x64-setup.exe",
     12.9},
};

// There is no package behind a built-in release; its digest is a stable
// stand-in that has the shape of a real one.
std::string stand_in_sha256(std::string_view file) {
    return sha256_hex("TARNOCK ROOST sample package " + std::string(file));
}

struct Download {
    std::string_view file;
    double size_mb;
    std::string sha256;
};

void write_release(json::Writer& w, SampleRelease const& release, Download const& download,
                   std::string_view download_host) {
    w.begin_object();
    w.member("version", release.version);
    w.member("name", release.name);
    w.member("summary", release.summary);
    w.key("sections");
    w.begin_array();
    for (auto const& section : release.sections) {
        w.begin_object();
        w.member("title", section.title);
        w.key("items");
        w.begin_array();
        for (auto item : section.items)
            w.string(item);
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.key("fixes");
    w.begin_array();
    for (auto fix : release.fixes)
        w.string(fix);
    w.end_array();
    w.key("download");
    w.begin_object();
    std::string url = "https://";
    url += download_host;
    url += "/downloads/";
    url += download.file;
    w.member("url", url);
    w.member("file", download.file);
    w.member_f64("sizeMb", download.size_mb);
    w.member("sha256", download.sha256);
    w.end_object();
    w.end_object();
}

// The update sample of a development build, listed as its newest release so
// that About pairs it with the update it offers: its own package's name,
// size and digest.
void write_sample(json::Writer& w, UpdateSample const& sample, std::string_view download_host) {
    std::string const name = "TARNOCK ROOST " + sample.version;
    std::string_view summary = sample.notes;
    summary = summary.substr(0, summary.find('\n'));
    SampleRelease const release{sample.version, name, summary, {}, {}, sample.package_name, 0};
    double const size_mb =
        std::round(static_cast<double>(sample.package.size()) / (1024.0 * 1024.0) * 10) / 10;
    write_release(w, release, {sample.package_name, size_mb, sha256_hex(sample.package)}, download_host);
}

// The page offers a download only on the service's own host, so the
// addresses name the host the request came to; a Host header that is not a
// loopback authority is never echoed.
std::string download_host_of(Request const& request) {
    if (auto host = request.header("Host")) {
        if (auto address = loopback_return_address("http://" + *host))
            return address->substr(std::string_view("http://").size());
    }
    return "127.0.0.1";
}

bool is_header_list(std::string_view text) {
    if (text.empty() || text.size() > 512)
        return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == ',' || c == ' ';
        if (!ok)
            return false;
    }
    return true;
}

// A public list read without credentials: any origin may read it.
void allow_any_origin(Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
}

} // namespace

std::string sample_release_list(std::string_view download_host, UpdateSample const* update_sample) {
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.member("latest", update_sample ? std::string_view(update_sample->version) : sample_releases[0].version);
    w.key("releases");
    w.begin_array();
    if (update_sample)
        write_sample(w, *update_sample, download_host);
    for (auto const& release : sample_releases)
        write_release(w, release, {release.file, release.size_mb, stand_in_sha256(release.file)},
                      download_host);
    w.end_array();
    w.end_object();
    return body;
}

void register_release_routes(ServiceContext& context) {
    std::shared_ptr<UpdateSample const> update_sample;
    if (context.options.update_sample)
        update_sample = std::make_shared<UpdateSample const>(*context.options.update_sample);
    context.routes.add("GET", "/api/releases", [update_sample](Request& request) {
        auto answer =
            Response::json(200, sample_release_list(download_host_of(request), update_sample.get()));
        allow_any_origin(answer);
        answer.set_header("Cache-Control", "no-cache");
        return answer;
    });
    // A plain GET needs no preflight, but a web view that adds its own cache
    // headers to a `no-cache` fetch asks first.
    context.routes.add("OPTIONS", "/api/releases", [](Request& request) {
        auto answer = Response::no_content();
        allow_any_origin(answer);
        answer.set_header("Access-Control-Allow-Methods", "GET, HEAD");
        if (auto asked = request.header("Access-Control-Request-Headers"); asked && is_header_list(*asked))
            answer.set_header("Access-Control-Allow-Headers", *asked);
        answer.set_header("Access-Control-Max-Age", "600");
        return answer;
    });
}

} // namespace roost::dev
