#pragma once

// The builder's commands. Each hands its arguments to the builder's core
// operation; a change is broadcast as `roost://builder` (after a save,
// `roost://library` first) with the same text that then answers the call.
// Events go out only on success, after the core lock is released; a failed
// emit never changes the answer.

#include "app/dispatcher.hpp"
#include "base/command_error.hpp"
#include "desktop-core/builder/view.hpp"
#include "desktop-core/service.hpp"
#include "shell/shell.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// Emits the view as `roost://builder` to every page and gives its text.
std::string emit_builder_event(Shell& app, BuilderView const& view);

[[nodiscard]] std::expected<std::string, CommandError>
desktop_builder_new(Shell& app, DesktopState& state, std::optional<std::string_view> name);
[[nodiscard]] std::expected<std::string, CommandError> desktop_builder_open(Shell& app, DesktopState& state,
                                                                            std::string_view id);
// A save whose library view cannot be built still stands: the builder's
// event and answer go out and the failure is logged.
[[nodiscard]] std::expected<std::string, CommandError> desktop_builder_save(Shell& app, DesktopState& state);

void register_builder_commands(Dispatcher& dispatcher);

} // namespace roost
