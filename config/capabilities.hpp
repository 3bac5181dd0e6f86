#pragma once

// Which built-in shell facility each window may use. The program's own
// commands are not in this table: every web view of the program may call
// every one of them. A built-in facility is called through the same command
// channel under a name that starts with `plugin:`, followed by the facility,
// a "|" and the function (for example "plugin:window|minimize"); a call that
// the table does not grant to the calling window's label is refused before
// any work is done. The table is fixed at build time.

#include <cstdint>
#include <span>
#include <string_view>

namespace roost {

inline constexpr std::string_view kBuiltinPrefix = "plugin:";

// The windows that grants can name.
enum class GrantedWindow : std::uint8_t {
    Main = 1 << 0,
    Overlay = 1 << 1,
    Players = 1 << 2,
};

struct BuiltinFunction {
    std::string_view name; // full command name, "plugin:<facility>|<function>"
    std::uint8_t windows;  // a set of GrantedWindow bits
};

// Every built-in function that some window is granted, sorted by name.
[[nodiscard]] std::span<BuiltinFunction const> builtin_functions();

[[nodiscard]] constexpr bool is_builtin_command(std::string_view name) {
    return name.starts_with(kBuiltinPrefix);
}

// True when `window_label`'s web view may call the built-in `function`
// (a full "plugin:..." name). Labels other than "main", "players" and
// "overlay" hold no grant. Any thread.
[[nodiscard]] bool builtin_allowed(std::string_view window_label, std::string_view function);

// The URL opener's scope: "mailto:", "tel:", "http://" and "https://"
// addresses only.
[[nodiscard]] bool opener_url_allowed(std::string_view url);

// How many functions the table grants to `window` (for checks of the table).
[[nodiscard]] std::size_t granted_count(GrantedWindow window);

} // namespace roost
