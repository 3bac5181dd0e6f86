#pragma once

// The release list of the web service, which the About page fetches straight
// from the page (not through the app), so the answer carries CORS headers:
// the page's origin is the app's own scheme, never the service's.
//
//   GET     /api/releases  {"latest": version, "releases": [release, ...]},
//                          newest first; `latest` is the highest version.
//                          A release: {"version", "name", "summary",
//                          "sections": [{"title", "items": [text]}],
//                          "fixes": [text], "download": {"url", "file",
//                          "sizeMb", "sha256"}}; the download address is
//                          https on the host the request was sent to.
//   OPTIONS /api/releases  the CORS preflight
//
// Tests serve another list with a fault rule that keeps the route's headers
// and replaces its body (`{"path":"/api/releases","persist":true,"body":…}`).

#include <string>
#include <string_view>

namespace roost::dev {

struct ServiceContext;

struct UpdateSample;

// The built-in sample list, its download addresses on `download_host` (a
// loopback host with an optional port, as in a Host header); an update
// sample (`--update-sample`) comes first, as the latest release.
[[nodiscard]] std::string sample_release_list(std::string_view download_host,
                                              UpdateSample const* update_sample = nullptr);

void register_release_routes(ServiceContext& context);

} // namespace roost::dev
