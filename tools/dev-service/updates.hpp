#pragma once

// The sample release that a build with a loopback update endpoint is offered:
// made and signed with the build tree's own key by scripts/make-update-sample,
// read by `dev-service --update-sample DIR`. The folder holds release.json
// ({"version", "notes", "pub_date", "mandatory", "package"}), the package
// named by "package" and its signature, "<package>.minisig".

#include <expected>
#include <filesystem>
#include <string>

namespace roost::dev {

struct UpdateSample {
    std::string version;
    std::string notes;
    std::string pub_date;
    bool mandatory = false;
    std::string package_name;
    std::string package;
    // The .minisig file's text.
    std::string signature;
};

// The sample in `dir`, or what is wrong with it.
[[nodiscard]] std::expected<UpdateSample, std::string> load_update_sample(std::filesystem::path const& dir);

// The manifest of the sample, its package at `origin` + "/updates/packages/".
[[nodiscard]] std::string update_sample_manifest(UpdateSample const& sample, std::string_view origin);

} // namespace roost::dev
