#pragma once

// System-wide keyboard shortcuts. A shortcut is a set of modifiers and one
// key, written as the front end writes it: zero or more of Control, Alt,
// Shift and Super, then one key named by its keyboard-event code (F8, KeyF,
// Digit1, Numpad1, ArrowUp, Space…), joined by "+". Names are matched without
// regard to case; white space around each part is ignored; a few common
// aliases are understood (Ctrl, Option, Meta, Win, Super, a bare letter or
// digit).
//
// The facility grabs each shortcut on the root window of the X display on a
// connection of its own, in every combination with Num Lock and Caps Lock, so
// the lock keys never stop a shortcut. A key that another client grabbed
// first is refused ("conflict"). Events come from the facility's own thread:
// one press per physical press (a held key's auto-repeat is swallowed), then
// the release.
//
// This header names no X11 type.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace roost::platform {

namespace modifier {
inline constexpr std::uint8_t Control = 1;
inline constexpr std::uint8_t Alt = 2;
inline constexpr std::uint8_t Shift = 4;
inline constexpr std::uint8_t Super = 8;
} // namespace modifier

struct Shortcut {
    std::uint8_t modifiers{0};
    // Index into the facility's key table.
    std::uint16_t key{0};

    // Equal for equal modifier-and-key pairs; it comes back with every event.
    [[nodiscard]] std::uint32_t id() const { return (std::uint32_t(modifiers) << 16) | key; }
    // "Control+Shift+KeyF": the canonical text.
    [[nodiscard]] std::string to_string() const;

    bool operator==(Shortcut const&) const = default;
};

[[nodiscard]] std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// The X keysym of a shortcut's key.
[[nodiscard]] std::uint32_t shortcut_keysym(Shortcut const& shortcut);

enum class ShortcutState : std::uint8_t { Pressed, Released };

struct ShortcutEvent {
    std::uint32_t id{0};
    ShortcutState state{ShortcutState::Pressed};
};

// Called on the facility's event thread.
using ShortcutHandler = std::function<void(ShortcutEvent const&)>;

class GlobalShortcutFacility {
public:
    virtual ~GlobalShortcutFacility() = default;

    // Binds one shortcut. Fails for a shortcut that is already bound here,
    // one that another program holds, or one the system refuses.
    [[nodiscard]] virtual std::expected<void, std::string> register_shortcut(Shortcut const& shortcut) = 0;
    // Lets go of every shortcut bound here.
    [[nodiscard]] virtual std::expected<void, std::string> unregister_all() = 0;
    // Replaces the handler; an empty one drops events. Returns only when no
    // call of the previous handler is running. Any thread but the event
    // thread.
    virtual void set_handler(ShortcutHandler handler) = 0;
};

// Opens its own connection to `display` (DISPLAY when empty).
[[nodiscard]] std::expected<std::unique_ptr<GlobalShortcutFacility>, std::string>
create_x11_shortcut_facility(std::optional<std::string> display = std::nullopt);

// Drops the auto-repeat of held keys from a stream of key events. The X
// server repeats a held key as a release and a press with the same time
// stamp, or (with detectable auto-repeat) as presses alone; either way only
// the first press and the final release of a physical press pass.
class KeyRepeatFilter {
public:
    enum class Verdict : std::uint8_t { Deliver, Drop };

    // A press of `keycode` at `time`.
    Verdict press(std::uint32_t keycode, std::uint32_t time);
    // A release; `next_press_time` is the time of a press of the same key
    // queued right behind it, if there is one.
    Verdict release(std::uint32_t keycode, std::uint32_t time, std::optional<std::uint32_t> next_press_time);

    [[nodiscard]] std::uint64_t repeats_dropped() const { return m_dropped; }

private:
    std::uint64_t m_held[4]{};           // bit per keycode 0..255
    std::optional<std::uint32_t> m_skip; // a press swallowed with its release
    std::uint64_t m_dropped{0};
};

} // namespace roost::platform
