#pragma once

// The cloud loadout commands' bodies in the core: sync, listing with the
// cloud refresh, publish, visibility, sharing the current draft, delete,
// share-token rotation and opening a cloud loadout. Each runs its requests
// with no lock held between the steps of cloud_ops, so a slow service never
// stalls the rest of the program, and each says which views changed so the
// command can broadcast them.

#include "base/command_error.hpp"
#include "base/time.hpp"
#include "desktop-core/builder/view.hpp"
#include "desktop-core/cloud/cloud_client.hpp"
#include "desktop-core/service.hpp"
#include "desktop-core/service_library.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// How many pages of the own cloud loadouts one listing merges at most.
inline constexpr std::size_t library_mine_page_limit = 20;

enum class BuilderChanged : std::uint8_t { No, Yes };

struct LibraryOutcome {
    LibraryView view;
    BuilderChanged builder = BuilderChanged::No;
};

struct LibraryShareOutcome {
    LibraryView view;
    std::optional<std::string> share_url;
};

struct OpenOutcome {
    BuilderView view;
    // A dirty draft was stored in the library before the open.
    bool library_changed = false;
};

// How a sync settles a cloud copy that holds other changes than the record
// (another device's edit won). `none` answers the conflict; `keep_cloud`
// makes the record that copy and keeps its own document beside it as a new
// local draft (refused while the builder holds unsaved edits of it);
// `keep_local` sends the record's document over the copy at the copy's
// revision.
//
// And how it settles a cloud copy that is gone (deleted on another device),
// once the service confirms it is: `keep_as_local` keeps the record as a
// local loadout, `upload_as_new` keeps it so and sends it as a new cloud
// loadout. While the copy is there they change nothing
// ("cloud_copy_present").
enum class ConflictChoice : std::uint8_t { none, keep_cloud, keep_local, keep_as_local, upload_as_new };

// The choice of its word: "cloud", "local", "detach" or "new".
[[nodiscard]] std::optional<ConflictChoice> conflict_choice_from_word(std::string_view word);

// A sync whose update meets a newer revision looks at the cloud copy: when
// it holds the record's own document (an earlier sync whose answer was
// lost), the record is synced at that revision.
[[nodiscard]] std::expected<LibraryOutcome, CommandError>
core_library_sync(DesktopState& state, CloudService const& service, std::string_view id,
                  ConflictChoice choice = ConflictChoice::none);

// "mine" or "community"; `query` is the search text.
[[nodiscard]] std::expected<LibraryView, CommandError>
library_list(DesktopState& state, CloudService const& service, std::string_view kind, std::string_view query,
             std::optional<std::string_view> cursor);

[[nodiscard]] std::expected<LibraryView, CommandError>
core_library_publish(DesktopState& state, CloudService const& service, std::string_view id);

[[nodiscard]] std::expected<LibraryShareOutcome, CommandError>
core_library_set_visibility(DesktopState& state, CloudService const& service, std::string_view id,
                            LoadoutVisibility visibility);

// A full success only; an answer recorded over newer edits is
// "partial_success".
[[nodiscard]] std::expected<LibraryShareOutcome, CommandError>
core_library_share_current_run(DesktopState& state, CloudService const& service, std::string_view id,
                               LoadoutVisibility visibility);

// After the confirmation. A cloud copy the service no longer has counts as
// deleted.
[[nodiscard]] std::expected<LibraryOutcome, CommandError>
core_library_delete_run(DesktopState& state, CloudService const& service, std::string_view id,
                        std::string_view nonce, MonotonicClock const& clock);

[[nodiscard]] std::expected<LibraryShareOutcome, CommandError>
core_library_rotate_token(DesktopState& state, CloudService const& service, std::string_view id,
                          std::string_view nonce, MonotonicClock const& clock);

// A local id opens its record; anything else is fetched from the cloud and
// opens editable only when it is the signed-in account's own.
[[nodiscard]] std::expected<OpenOutcome, CommandError>
core_library_open(DesktopState& state, CloudService const& service, std::string_view id);

// {"library": view, "shareUrl": link or null}.
[[nodiscard]] std::string library_share_result_to_response(LibraryShareOutcome const& outcome);

} // namespace roost
