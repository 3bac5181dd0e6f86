/*
 * Parses shortcut text into modifier bits and a key index, and grabs such shortcuts on the X root
 * window so that they work whichever window has the focus. The key table ties names, indexes and
 * keysyms together; the facility turns a keysym into a keycode with the keyboard mapping it read
 * when it was created. Registering happens on the caller's thread and fills a list of grabs under
 * a lock. An event thread filters out auto-repeat, looks each press up in that list and calls the
 * handler, and an eventfd wakes it when there may be work or it must stop.
 */
#include "platform/hotkeys.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xproto.h>

namespace roost::platform {

namespace {

// One row of the key table. An empty alias means that the key has no second spelling; the views
// point at string literals, so rows can be copied freely.
struct KeyName {
    std::string_view name; // the keyboard-event code, the canonical text
    std::uint32_t keysym;
    std::string_view alias{};
};

// Built once; the index of an entry is the key part of a shortcut's id, so
// entries are only ever appended.
std::vector<KeyName> const& key_table() {
    static std::vector<KeyName> const table = [] {
        std::vector<KeyName> t;
        static constexpr std::string_view letters[] = {"KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG",
                                                       "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN",
                                                       "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU",
                                                       "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
        // Relies on the letter keysyms being consecutive: i = 2 gives "KeyC", XK_c and the alias
        // "C", which is the name without its first three characters.
        for (std::uint32_t i = 0; i < 26; ++i)
            t.push_back({letters[i], XK_a + i, letters[i].substr(3)});
        static constexpr std::string_view digits[] = {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                      "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
        for (std::uint32_t i = 0; i < 10; ++i)
            t.push_back({digits[i], XK_0 + i, digits[i].substr(5)});
        static constexpr std::string_view functions[] = {
            "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
            "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
        for (std::uint32_t i = 0; i < 24; ++i)
            t.push_back({functions[i], XK_F1 + i});
        static constexpr std::string_view numpad[] = {"Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
                                                      "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9"};
        // A keypad usually carries these keysyms outside its first column, since they need Num
        // Lock, so keycode_for has to search the later columns as well.
        for (std::uint32_t i = 0; i < 10; ++i)
            t.push_back({numpad[i], XK_KP_0 + i});
        static constexpr KeyName others[] = {
            {"NumpadAdd", XK_KP_Add},
            {"NumpadSubtract", XK_KP_Subtract},
            {"NumpadMultiply", XK_KP_Multiply},
            {"NumpadDivide", XK_KP_Divide},
            {"NumpadDecimal", XK_KP_Decimal},
            {"NumpadEnter", XK_KP_Enter},
            {"NumpadEqual", XK_KP_Equal},
            {"Space", XK_space},
            {"Enter", XK_Return, "Return"},
            {"Tab", XK_Tab},
            {"Escape", XK_Escape, "Esc"},
            {"Backspace", XK_BackSpace},
            {"Delete", XK_Delete, "Del"},
            {"Insert", XK_Insert},
            {"Home", XK_Home},
            {"End", XK_End},
            {"PageUp", XK_Prior},
            {"PageDown", XK_Next},
            {"ArrowUp", XK_Up, "Up"},
            {"ArrowDown", XK_Down, "Down"},
            {"ArrowLeft", XK_Left, "Left"},
            {"ArrowRight", XK_Right, "Right"},
            {"Minus", XK_minus},
            {"Equal", XK_equal},
            {"BracketLeft", XK_bracketleft},
            {"BracketRight", XK_bracketright},
            {"Backslash", XK_backslash},
            {"Semicolon", XK_semicolon},
            {"Quote", XK_apostrophe},
            {"Backquote", XK_grave},
            {"Comma", XK_comma},
            {"Period", XK_period},
            {"Slash", XK_slash},
            {"PrintScreen", XK_Print},
            {"ScrollLock", XK_Scroll_Lock},
            {"Pause", XK_Pause},
            {"ContextMenu", XK_Menu},
            {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
            {"AudioVolumeDown", XF86XK_AudioLowerVolume},
            {"AudioVolumeMute", XF86XK_AudioMute},
            {"MediaPlayPause", XF86XK_AudioPlay},
            {"MediaStop", XF86XK_AudioStop},
            {"MediaTrackNext", XF86XK_AudioNext},
            {"MediaTrackPrevious", XF86XK_AudioPrev},
        };
        // The 26 letters, 10 digits, 24 function keys and 10 numpad digits come first, so
        // "NumpadAdd" gets index 70 and "Space" index 77.
        t.insert(t.end(), std::begin(others), std::end(others));
        return t;
    }();
    return table;
}

// Folds ASCII letters only, so the result does not depend on the locale. The sizes are compared
// first because std::equal would otherwise read past the end of a shorter b.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Returns a view into the same text, which must outlive it; text made of blanks alone comes back
// empty.
std::string_view trim(std::string_view text) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Several names share one bit. "CommandOrControl" means Control here, while "Command" alone means
// Super.
std::optional<std::uint8_t> modifier_named(std::string_view part) {
    struct Entry {
        std::string_view name;
        std::uint8_t bit;
    };
    static constexpr Entry names[] = {
        {"Control", modifier::Control},
        {"Ctrl", modifier::Control},
        {"CommandOrControl", modifier::Control},
        {"CmdOrCtrl", modifier::Control},
        {"Alt", modifier::Alt},
        {"Option", modifier::Alt},
        {"Shift", modifier::Shift},
        {"Super", modifier::Super},
        {"Meta", modifier::Super},
        {"Win", modifier::Super},
        {"Cmd", modifier::Super},
        {"Command", modifier::Super},
    };
    for (auto const& entry : names) {
        if (equal_ignoring_case(part, entry.name))
            return entry.bit;
    }
    return std::nullopt;
}

// The index returned becomes Shortcut::key. The first matching row wins, so a new name or alias
// must not repeat one from an earlier row.
std::optional<std::uint16_t> key_named(std::string_view part) {
    auto const& table = key_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (equal_ignoring_case(part, table[i].name) ||
            (!table[i].alias.empty() && equal_ignoring_case(part, table[i].alias)))
            return static_cast<std::uint16_t>(i);
    }
    return std::nullopt;
}

} // namespace

// Writes the modifiers in a fixed order whatever order they were typed in: "shift+ctrl+a" parses
// and comes back as "Control+Shift+KeyA".
std::string Shortcut::to_string() const {
    std::string out;
    if (modifiers & modifier::Control)
        out += "Control+";
    if (modifiers & modifier::Alt)
        out += "Alt+";
    if (modifiers & modifier::Shift)
        out += "Shift+";
    if (modifiers & modifier::Super)
        out += "Super+";
    auto const& table = key_table();
    out += key < table.size() ? table[key].name : std::string_view("Unknown");
    return out;
}

// Answers 0 for an index outside the table, which keycode_for treats as a key that is not on the
// keyboard.
std::uint32_t shortcut_keysym(Shortcut const& shortcut) {
    auto const& table = key_table();
    return shortcut.key < table.size() ? table[shortcut.key].keysym : 0;
}

// Takes one part per turn, up to the next plus sign. "Ctrl + Shift + a" sets the Control bit, then
// the Shift bit, then finds key index 0 and stops because no plus is left.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
    if (trim(text).empty())
        return std::unexpected(std::string("the shortcut is empty"));
    Shortcut out;
    std::optional<std::uint16_t> key;
    std::string_view rest = text;
    while (true) {
        auto plus = rest.find('+');
        // At the last part `plus` is npos, and substr then takes all that remains.
        auto part = trim(rest.substr(0, plus));
        if (part.empty())
            return std::unexpected(std::string("the shortcut has an empty part"));
        // Tested before the part is looked up, so "A+Ctrl" and "A+B" fail with the same message.
        if (key)
            return std::unexpected(std::string("a key must come last, after the modifiers"));
        if (auto bit = modifier_named(part)) {
            // Compares bits and not names, so "Ctrl+Control+A" is refused at its second part.
            if (out.modifiers & *bit)
                return std::unexpected("the modifier `" + std::string(part) + "` appears twice");
            out.modifiers |= *bit;
        } else if (auto found = key_named(part)) {
            key = found;
        } else {
            return std::unexpected("`" + std::string(part) + "` is not a key name");
        }
        if (plus == std::string_view::npos)
            break;
        rest.remove_prefix(plus + 1);
    }
    if (!key)
        return std::unexpected(std::string("the shortcut has no key, only modifiers"));
    out.key = *key;
    return out;
}

// ---- auto-repeat ----

KeyRepeatFilter::Verdict KeyRepeatFilter::press(std::uint32_t keycode, std::uint32_t) {
    // Keeps the keycode within 0 to 255, so the word index below stays within 0 to 3.
    keycode &= 0xff;
    // This is the second half of a repeat whose release was just dropped. The held bit is still
    // set from the first press, so nothing else changes.
    if (m_skip == keycode) {
        m_skip.reset();
        ++m_dropped;
        return Verdict::Drop;
    }
    // One bit per keycode: keycode 70 is bit 6 of word 1.
    auto& word = m_held[keycode / 64];
    auto bit = std::uint64_t(1) << (keycode % 64);
    // A press while the key is already held is a repeat, the form the server sends once detectable
    // auto-repeat is on.
    if (word & bit) {
        ++m_dropped;
        return Verdict::Drop;
    }
    word |= bit;
    return Verdict::Deliver;
}

// Tells a real release from the first half of a repeat. The caller passes next_press_time only
// when the next event is a press of this same key. A release at 500 with a press at 500 is dropped
// along with that press; with a press at 530 both are delivered.
KeyRepeatFilter::Verdict KeyRepeatFilter::release(std::uint32_t keycode, std::uint32_t time,
                                                  std::optional<std::uint32_t> next_press_time) {
    keycode &= 0xff;
    if (next_press_time && *next_press_time == time) {
        // The held bit is left set on purpose: as far as the caller can tell, the key never went
        // up.
        m_skip = keycode;
        return Verdict::Drop;
    }
    m_held[keycode / 64] &= ~(std::uint64_t(1) << (keycode % 64));
    return Verdict::Deliver;
}

// ---- the X11 facility ----

namespace {

// The X protocol's Access error, the answer to a key grab when another client already holds that
// combination on the window.
constexpr std::uint8_t kBadAccess = 10;

// Cannot be const, because libxcb stores the id it assigns to the extension in here.
xcb_extension_t xkb_extension = {"XKEYBOARD", 0};

// Sends one XKB request and waits for its reply; false on any error.
bool xkb_request(xcb_connection_t* connection, std::uint8_t minor, void* body, std::size_t size) {
    xcb_protocol_request_t request{.count = 2, .ext = &xkb_extension, .opcode = minor, .isvoid = 0};
    // libxcb uses the two entries in front of the vector it is given, so the array has four, and
    // the request's own data starts at the third.
    iovec parts[4];
    parts[2].iov_base = body;
    parts[2].iov_len = size;
    parts[3].iov_base = nullptr;
    // Pads the body to a multiple of four bytes: a size of 10 gives 2, a size of 8 gives 0.
    parts[3].iov_len = -size & 3;
    // Checked, so that an error comes back through xcb_wait_for_reply and not as an event in the
    // queue.
    unsigned sequence = xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &request);
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(connection, sequence, &error);
    std::free(error);
    std::free(reply);
    return reply != nullptr && error == nullptr;
}

// Asks the server to repeat a held key with presses alone (XKB's
// detectable auto-repeat), so a repeat is never mistaken for a new press
// that follows a release. Without XKB the release/press pairing is the
// fallback.
void enable_detectable_auto_repeat(xcb_connection_t* connection) {
    auto const* extension = xcb_get_extension_data(connection, &xkb_extension);
    if (!extension || !extension->present)
        return;
    // The fields follow the wire layout, so their order and widths must not change. The first
    // three stay 0 because libxcb fills in the request header.
    struct UseExtension {
        std::uint8_t major, minor;
        std::uint16_t length;
        std::uint16_t wanted_major, wanted_minor;
    } use{0, 0, 0, 1, 0};
    // The version must be agreed before any other XKB request, so a refusal here ends the attempt.
    if (!xkb_request(connection, 0, &use, sizeof use))
        return;
    struct PerClientFlags {
        std::uint8_t major, minor;
        std::uint16_t length;
        std::uint16_t device_spec, pad;
        // `change` selects the flags to touch and `value` gives their new state; with 1 in both,
        // only the auto-repeat flag is switched on.
        std::uint32_t change, value, controls_to_change, auto_controls, auto_control_values;
    } flags{0, 0, 0, 0x0100 /* the core keyboard */, 0, 1, 1, 0, 0, 0};
    (void)xkb_request(connection, 21, &flags, sizeof flags);
}

// libxcb hands out replies, errors and events as malloc memory that the caller must free, so plain
// delete would be wrong for them.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Owns the connection, the eventfd and the event thread. The root window, keysyms and modifier
// masks are written before the thread starts and only read afterwards, so they need no lock; the
// grabs and the handler each have their own mutex.
class X11ShortcutFacility final : public GlobalShortcutFacility {
public:
    static std::expected<std::unique_ptr<GlobalShortcutFacility>, std::string>
    create(std::optional<std::string> const& display) {
        int screen_number = 0;
        xcb_connection_t* connection = xcb_connect(display ? display->c_str() : nullptr, &screen_number);
        // xcb_connect reports failure through a connection object in an error state, and that
        // object still has to be disconnected.
        if (!connection || xcb_connection_has_error(connection)) {
            if (connection)
                xcb_disconnect(connection);
            return std::unexpected(
                std::string("global shortcuts need an X display, and none could be opened"));
        }
        // From here on the facility owns the connection, so every early return below cleans up
        // through the destructor, which copes with a missing thread or eventfd.
        std::unique_ptr<X11ShortcutFacility> facility(new X11ShortcutFacility(connection));
        auto const* setup = xcb_get_setup(connection);
        auto screens = xcb_setup_roots_iterator(setup);
        // The display text may name a screen other than the first; the iterator steps forward to
        // it, and running out means there is no such screen.
        for (int i = 0; i < screen_number && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem)
            return std::unexpected(std::string("the X display has no such screen"));
        facility->m_root = screens.data->root;
        enable_detectable_auto_repeat(connection);
        if (auto loaded = facility->load_keyboard(); !loaded)
            return std::unexpected(loaded.error());
        facility->m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (facility->m_wake < 0)
            return std::unexpected(std::string("global shortcuts could not start their event thread"));
        // Comes last, because the thread uses the eventfd and the keyboard data without a lock.
        // The raw pointer stays valid because the destructor joins the thread.
        facility->m_thread = std::thread([raw = facility.get()] { raw->run(); });
        return std::unique_ptr<GlobalShortcutFacility>(std::move(facility));
    }

    ~X11ShortcutFacility() override {
        // The flag must be set before the wake, or the thread could wake, see no reason to stop
        // and sleep again. The join comes before both closes because the thread uses the eventfd
        // and the connection until it ends.
        m_stop.store(true);
        wake();
        if (m_thread.joinable())
            m_thread.join();
        if (m_wake >= 0)
            ::close(m_wake);
        // Closing the connection lets go of every grab it holds.
        xcb_disconnect(m_connection);
    }

    std::expected<void, std::string> register_shortcut(Shortcut const& shortcut) override {
        // Held across the round trips to the server, so a press that arrives right after the grab
        // waits in id_of until the grab is in the list.
        std::lock_guard lock(m_mutex);
        for (auto const& grab : m_grabs) {
            if (grab.id == shortcut.id())
                return std::unexpected("the shortcut " + shortcut.to_string() + " is already registered");
        }
        auto keycode = keycode_for(shortcut_keysym(shortcut));
        if (!keycode)
            return std::unexpected("the key of " + shortcut.to_string() + " is not on this keyboard");
        std::uint16_t mods = x_modifiers(shortcut.modifiers);

        std::vector<std::uint16_t> grabbed;
        std::string failure;
        // A grab matches its modifiers exactly, so Caps Lock or Num Lock would defeat a single
        // one. With Num Lock on Mod2, a Control shortcut is grabbed with masks 4, 6, 20 and 22.
        for (std::uint16_t locks : lock_combinations()) {
            auto cookie = xcb_grab_key_checked(m_connection, 1, m_root, mods | locks, *keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
            if (error) {
                failure = error->error_code == kBadAccess
                              ? "the key " + shortcut.to_string() + " is already grabbed by another program"
                              : "the X server refused to grab " + shortcut.to_string() + " (error " +
                                    std::to_string(error->error_code) + ")";
                break;
            }
            grabbed.push_back(mods | locks);
        }
        if (!failure.empty()) {
            // All or nothing: if the third combination fails, the first two are released, so no
            // half-grabbed shortcut stays behind.
            for (auto m : grabbed)
                xcb_ungrab_key(m_connection, *keycode, m_root, m);
            // The ungrabs above are unchecked and only buffered, so they need a flush to reach the
            // server.
            xcb_flush(m_connection);
            wake();
            return std::unexpected(failure);
        }
        // Stored without the lock bits, because id_of removes them from an event before it
        // compares.
        m_grabs.push_back({shortcut.id(), *keycode, mods});
        // Waiting for the server's answers can move key events from the socket into libxcb's
        // queue, where the thread's poll cannot see them. The wake makes the thread look in the
        // queue.
        wake();
        return {};
    }

    // Goes on after an error, so one refusal does not keep the other shortcuts grabbed; the first
    // message is reported, and the list is emptied either way. m_pressed is not touched, so a
    // release that still arrives is delivered with its old id.
    std::expected<void, std::string> unregister_all() override {
        std::lock_guard lock(m_mutex);
        std::string failure;
        for (auto const& grab : m_grabs) {
            for (std::uint16_t locks : lock_combinations()) {
                auto cookie = xcb_ungrab_key_checked(m_connection, grab.keycode, m_root, grab.mods | locks);
                Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
                if (error && failure.empty())
                    failure = "the X server refused to release a shortcut (error " +
                              std::to_string(error->error_code) + ")";
            }
        }
        m_grabs.clear();
        wake();
        if (!failure.empty())
            return std::unexpected(failure);
        return {};
    }

    void set_handler(ShortcutHandler handler) override {
        // Waits for a handler call in progress, so once this returns the old handler is neither
        // running nor called again.
        std::lock_guard lock(m_handler_mutex);
        m_handler = std::move(handler);
    }

private:
    struct Grab {
        std::uint32_t id;
        xcb_keycode_t keycode;
        std::uint16_t mods;
    };

    explicit X11ShortcutFacility(xcb_connection_t* connection) : m_connection(connection) {}

    std::expected<void, std::string> load_keyboard() {
        auto const* setup = xcb_get_setup(m_connection);
        m_min_keycode = setup->min_keycode;
        // Fits in a byte because X keycodes start at 8 or above: 8 to 255 gives 248.
        std::uint8_t count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, m_min_keycode, count), nullptr));
        if (!mapping)
            return std::unexpected(std::string("the X keyboard mapping could not be read"));
        // This and m_min_keycode must be set before mask_of runs, since it searches through
        // keycode_for.
        m_per_keycode = mapping->keysyms_per_keycode;
        auto const* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        m_keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));

        Reply<xcb_get_modifier_mapping_reply_t> modifiers(
            xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
        if (!modifiers)
            return std::unexpected(std::string("the X modifier mapping could not be read"));
        // Eight rows of `per` keycodes, in the order Shift, Lock, Control, Mod1 to Mod5, which is
        // also the order of the mask bits.
        auto const* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
        int per = modifiers->keycodes_per_modifier;
        // Finds which modifier bit a key drives on this keyboard. A Num Lock keycode in row 4
        // gives 1 << 4 = 16, which is Mod2; a key that is absent or bound to no modifier gives the
        // usual bit instead.
        auto mask_of = [&](std::uint32_t keysym, std::uint16_t fallback) -> std::uint16_t {
            auto keycode = keycode_for(keysym);
            if (!keycode)
                return fallback;
            for (int mod = 0; mod < 8; ++mod) {
                for (int i = 0; i < per; ++i) {
                    if (codes[mod * per + i] == *keycode)
                        return static_cast<std::uint16_t>(1u << mod);
                }
            }
            return fallback;
        };
        m_num_lock = mask_of(XK_Num_Lock, XCB_MOD_MASK_2);
        m_alt = mask_of(XK_Alt_L, XCB_MOD_MASK_1);
        m_super = mask_of(XK_Super_L, XCB_MOD_MASK_4);
        return {};
    }

    std::optional<xcb_keycode_t> keycode_for(std::uint32_t keysym) const {
        if (keysym == 0 || m_per_keycode == 0)
            return std::nullopt;
        // The unshifted column first, so a key's own symbol wins over a
        // symbol that another key reaches with a modifier.
        for (int column = 0; column < m_per_keycode; ++column) {
            for (std::size_t row = 0; row * m_per_keycode < m_keysyms.size(); ++row) {
                // The table is flat, one row per keycode. With a lowest keycode of 8 and 7
                // columns, a match at position 210 is row 30, column 0, so keycode 38.
                if (m_keysyms[row * m_per_keycode + column] == keysym)
                    return static_cast<xcb_keycode_t>(m_min_keycode + row);
            }
        }
        return std::nullopt;
    }

    // Control and Shift have fixed bits in X, while Alt and Super use the bits that load_keyboard
    // found.
    std::uint16_t x_modifiers(std::uint8_t modifiers) const {
        std::uint16_t out = 0;
        if (modifiers & modifier::Control)
            out |= XCB_MOD_MASK_CONTROL;
        if (modifiers & modifier::Alt)
            out |= m_alt;
        if (modifiers & modifier::Shift)
            out |= XCB_MOD_MASK_SHIFT;
        if (modifiers & modifier::Super)
            out |= m_super;
        return out;
    }

    // Grabbing and releasing both walk this list, so each combination that was grabbed is also let
    // go.
    std::array<std::uint16_t, 4> lock_combinations() const {
        return {0, XCB_MOD_MASK_LOCK, m_num_lock, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | m_num_lock)};
    }

    void wake() const {
        // An eventfd takes eight-byte counts and adds them up, so a wake sent before the thread
        // reaches poll is not lost.
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    }

    // Reduces the event's state to the form kept in m_grabs. State 22, which is Control, Caps Lock
    // and Num Lock on Mod2, becomes 4; mouse button bits fall away too.
    std::optional<std::uint32_t> id_of(xcb_keycode_t keycode, std::uint16_t state) {
        std::uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                                 XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
        std::uint16_t clean = state & relevant & ~(XCB_MOD_MASK_LOCK | m_num_lock);
        std::lock_guard lock(m_mutex);
        for (auto const& grab : m_grabs) {
            if (grab.keycode == keycode && grab.mods == clean)
                return grab.id;
        }
        return std::nullopt;
    }

    // Runs the handler on the event thread with its mutex held, so a handler must not call
    // set_handler, and a slow one holds up the events behind it.
    void deliver(ShortcutEvent const& event) {
        std::lock_guard lock(m_handler_mutex);
        if (m_handler)
            m_handler(event);
    }

    void handle(xcb_generic_event_t* event, Reply<xcb_generic_event_t>& lookahead) {
        // Drops the top bit, which marks events sent by another client, so that the type compares
        // equal.
        auto type = event->response_type & 0x7f;

        if (type == XCB_KEY_PRESS) {
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            // The filter sees the press before the lookup, so its held bits follow the keyboard
            // even when no grab matches.
            if (m_repeat.press(key->detail, key->time) == KeyRepeatFilter::Verdict::Drop)
                return;
            if (auto id = id_of(key->detail, key->state)) {
                // The release is matched by its key alone: the modifiers
                // may be let go first.
                m_pressed[key->detail] = *id;
                deliver({*id, ShortcutState::Pressed});
            }
        } else if (type == XCB_KEY_RELEASE) {
            auto* key = reinterpret_cast<xcb_key_release_event_t*>(event);
            // An auto-repeat is a release with a press of the same key and
            // time right behind it; both arrive in one batch.
            lookahead.reset(xcb_poll_for_event(m_connection));
            std::optional<std::uint32_t> next_press;
            // An event taken from the queue cannot be put back, so whatever was read stays in
            // `lookahead` for run to handle next, press or not.
            if (lookahead && (lookahead->response_type & 0x7f) == XCB_KEY_PRESS) {
                auto* next = reinterpret_cast<xcb_key_press_event_t*>(lookahead.get());
                if (next->detail == key->detail)
                    next_press = next->time;
            }
            if (m_repeat.release(key->detail, key->time, next_press) == KeyRepeatFilter::Verdict::Drop)
                return;
            // A release whose press matched no grab has no entry here and is not reported.
            if (auto pressed = m_pressed.find(key->detail); pressed != m_pressed.end()) {
                auto id = pressed->second;
                m_pressed.erase(pressed);
                deliver({id, ShortcutState::Released});
            }
        }
    }

    void run() {
        int fd = xcb_get_file_descriptor(m_connection);
        while (!m_stop.load()) {
            Reply<xcb_generic_event_t> lookahead;
            // Empties the queue before sleeping, because poll watches the socket and knows nothing
            // of events libxcb has already read.
            while (true) {
                // An event read ahead goes first, which keeps the events in the order they
                // arrived.
                Reply<xcb_generic_event_t> event(lookahead ? lookahead.release()
                                                           : xcb_poll_for_event(m_connection));
                if (!event)
                    break;
                handle(event.get(), lookahead);
            }
            if (xcb_connection_has_error(m_connection))
                return;
            // Sleeps without a time limit, so only X traffic, a wake or a signal gets it moving.
            // The array is filled anew each turn, so after a signal revents is still 0.
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN) {
                // Reading resets the count, so several wakes become one; left unread, it would
                // make every later poll return at once.
                std::uint64_t drained = 0;
                [[maybe_unused]] auto n = ::read(m_wake, &drained, sizeof drained);
            }
        }
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root{0};
    xcb_keycode_t m_min_keycode{0};
    int m_per_keycode{0};
    std::vector<xcb_keysym_t> m_keysyms;
    // These three match the fallbacks in load_keyboard, which replaces them before the thread
    // starts.
    std::uint16_t m_num_lock{XCB_MOD_MASK_2};
    std::uint16_t m_alt{XCB_MOD_MASK_1};
    std::uint16_t m_super{XCB_MOD_MASK_4};

    std::mutex m_mutex; // m_grabs
    std::vector<Grab> m_grabs;
    std::mutex m_handler_mutex;
    ShortcutHandler m_handler;
    KeyRepeatFilter m_repeat;                         // event thread only
    std::map<xcb_keycode_t, std::uint32_t> m_pressed; // event thread only

    // Stays -1 until create makes the eventfd, which tells the destructor whether there is one to
    // close.
    int m_wake{-1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

// Without a display name, libxcb takes the one in the DISPLAY environment variable.
std::expected<std::unique_ptr<GlobalShortcutFacility>, std::string>
create_x11_shortcut_facility(std::optional<std::string> display) {
    return X11ShortcutFacility::create(display);
}

} // namespace roost::platform
