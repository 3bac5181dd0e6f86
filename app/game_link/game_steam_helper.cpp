/*
 * Turns one request text into an exit code, and on success a ticket file.
 * `steam_ticket_helper_run` splits the input, lets the harness route answer first, verifies the
 * library, sets up the environment and working folder, and hands over to `mint`, which loads the
 * library and talks to Steam. The descriptor opened by `verify_steam_library` links check and
 * load, so it must stay open until `mint` has loaded through it. Each refusal returns its code at
 * once and leaves cleanup to destructors, so the order in which locals are declared matters.
 * Environment and working folder belong to the whole process, which relies on a single thread.
 */
#include "app/game_link/game_steam_helper.hpp"

#include "app/game_link/game_link_files.hpp"
#include "app/game_link/game_process.hpp"
#include "app/game_link/game_steam_flat_api.h"
#include "app/game_link/game_steam_sdk.hpp"
#include "app/qa/qa_mode.hpp"
#include "base/text.hpp"
#include "config/build_settings.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace roost {

namespace {

// Counted from the moment the ticket request has returned, not from the start of the helper.
constexpr auto kConfirmationWait = std::chrono::seconds(8);
// Slept only after a dispatch round without the answer, so a silent wait makes at most about 160
// rounds (8000 / 50).
constexpr auto kDispatchPause = std::chrono::milliseconds(50);
constexpr std::size_t kQaFakeTicketBytes = 240;
// Upper limit of the harness's hold: a request for 60000 ms sleeps 10000.
constexpr std::uint64_t kQaHoldMaxMs = 10'000;

std::optional<std::string> read_stdin_bounded() {
    // One byte more than the limit: oversized input arrives as 4097 bytes and is refused by its
    // size, instead of being cut to 4096 and taken for complete.
    std::string out(kSteamHelperInputMax + 1, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        auto n = ::read(STDIN_FILENO, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// "\n"-ended lines; a "\r" before the "\n" is not part of the line, and a
// final line end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, so the caller's buffer must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // Only a line that was ended loses its "\r": "a\r\nb\r" gives "a" and "b\r".
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        // Removes the line and its "\n". "a\n\nb" gives "a", "" and "b", while "a\n" leaves
        // nothing and the loop ends after "a".
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool absolute_path(std::string_view text) {
    return !text.empty() && text.front() == '/';
}

// Digits only, after at most one "+"; empty text, a sign alone, spaces or a value above 64 bits
// give nothing rather than a partial number.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 passes and gives exactly UINT64_MAX; digit 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The saved values of the two application-id variables, put back on return.
class SteamAppEnvGuard {
public:
    SteamAppEnvGuard() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            // The old value is copied before `setenv`, which may invalidate the pointer `getenv`
            // returned.
            if (char const* value = std::getenv(kNames[i]))
                m_saved[i] = value;
            ::setenv(kNames[i], std::string(build::kSteamAppId).c_str(), 1);
        }
    }
    ~SteamAppEnvGuard() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            // A variable that was not set before is removed again, not left behind as an empty
            // one.
            if (m_saved[i])
                ::setenv(kNames[i], m_saved[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
    }
    SteamAppEnvGuard(SteamAppEnvGuard const&) = delete;
    SteamAppEnvGuard& operator=(SteamAppEnvGuard const&) = delete;

private:
    static constexpr std::array<char const*, 2> kNames{"SteamAppId", "SteamGameId"};
    // Same index as `kNames`; an empty entry means the variable was not set.
    std::array<std::optional<std::string>, 2> m_saved;
};

// The library's folder as the working folder, with a steam_appid.txt that
// the helper made when none was there; both undone on return.
class SteamAppIdFileGuard {
public:
    explicit SteamAppIdFileGuard(Path const& folder) {
        std::array<char, 4096> cwd{};
        // The old folder is read before it is left. If either call fails, `m_saved_cwd` stays
        // empty and the destructor changes nothing; the constructor reports no error.
        if (!::getcwd(cwd.data(), cwd.size()) || ::chdir(folder.c_str()) != 0)
            return;
        m_saved_cwd = cwd.data();
        auto file = folder / "steam_appid.txt";
        struct stat st {};
        // `lstat` also sees a link that leads nowhere, so whatever already has this name is kept,
        // and not removed later.
        if (::lstat(file.c_str(), &st) == 0)
            return;
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        auto id = build::kSteamAppId;
        // A short write counts as failure, and the partial file is removed at once rather than
        // left for the library to read.
        bool written = ::write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size());
        ::close(fd);
        if (written)
            m_created = file;
        else
            ::unlink(file.c_str());
    }
    ~SteamAppIdFileGuard() {
        // Set only for a file made by this guard.
        if (m_created)
            ::unlink(m_created->c_str());
        if (m_saved_cwd)
            (void)::chdir(m_saved_cwd->c_str());
    }
    SteamAppIdFileGuard(SteamAppIdFileGuard const&) = delete;
    SteamAppIdFileGuard& operator=(SteamAppIdFileGuard const&) = delete;

private:
    std::optional<std::string> m_saved_cwd;
    std::optional<Path> m_created;
};

// Owns the loaded module. The function pointers lead into it and are valid only until `dlclose`,
// so nothing may call them after this object is gone.
struct SteamFlatApi {
    void* module = nullptr;
    SteamAPI_InitFlat_t init = nullptr;
    SteamAPI_Shutdown_t shutdown = nullptr;
    SteamAPI_ManualDispatch_Init_t dispatch_init = nullptr;
    SteamAPI_ManualDispatch_RunFrame_t run_frame = nullptr;
    SteamAPI_ManualDispatch_GetNextCallback_t next_callback = nullptr;
    SteamAPI_ManualDispatch_FreeLastCallback_t free_callback = nullptr;
    SteamAPI_GetHSteamPipe_t pipe = nullptr;
    SteamAPI_SteamUser_v023_t user = nullptr;
    SteamAPI_ISteamUser_BLoggedOn_t logged_on = nullptr;
    SteamAPI_ISteamUser_GetSteamID_t steam_id = nullptr;
    SteamAPI_ISteamUser_GetAuthSessionTicket_t ticket = nullptr;

    SteamFlatApi() = default;
    SteamFlatApi(SteamFlatApi const&) = delete;
    SteamFlatApi& operator=(SteamFlatApi const&) = delete;
    ~SteamFlatApi() {
        if (module)
            ::dlclose(module);
    }
};

// The cast is unchecked: `F` comes from the member passed as `out`, so its declared type must
// match the function the library exports under `name`.
template <typename F>
bool lookup(void* module, char const* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(module, name));
    return out != nullptr;
}

// Loads the file behind the checked descriptor, never the path again: a
// file swapped in after the check is not what gets loaded.
bool load_steam_flat_api(int library_fd, SteamFlatApi& api) {
    // For descriptor 7 this is "/proc/self/fd/7", which the kernel resolves to the open file
    // itself.
    auto magic = "/proc/self/fd/" + std::to_string(library_fd);
    // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps
    // the library's symbols out of the lookups of other modules.
    api.module = ::dlopen(magic.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!api.module)
        return false;
    bool ok = lookup(api.module, "SteamAPI_InitFlat", api.init) &&
              lookup(api.module, "SteamAPI_Shutdown", api.shutdown) &&
              lookup(api.module, "SteamAPI_ManualDispatch_Init", api.dispatch_init) &&
              lookup(api.module, "SteamAPI_ManualDispatch_RunFrame", api.run_frame) &&
              lookup(api.module, "SteamAPI_ManualDispatch_GetNextCallback", api.next_callback) &&
              lookup(api.module, "SteamAPI_ManualDispatch_FreeLastCallback", api.free_callback) &&
              lookup(api.module, "SteamAPI_GetHSteamPipe", api.pipe) &&
              lookup(api.module, "SteamAPI_SteamUser_v023", api.user) &&
              lookup(api.module, "SteamAPI_ISteamUser_BLoggedOn", api.logged_on) &&
              lookup(api.module, "SteamAPI_ISteamUser_GetSteamID", api.steam_id) &&
              lookup(api.module, "SteamAPI_ISteamUser_GetAuthSessionTicket", api.ticket);
    if (!ok) {
        ::dlclose(api.module);
        // Cleared so that the destructor does not close the module a second time.
        api.module = nullptr;
    }
    return ok;
}

// The test harness's route: never touches Steam. Nothing when it does not
// apply and the normal route goes on.
std::optional<int> qa_route(std::string_view library_path, std::string_view ticket_path) {
    if (!qa_owned_temp_profile())
        return std::nullopt;
    struct stat st {};
    // Anything present under the library path, even a dangling link, sends the run down the normal
    // route.
    if (::lstat(std::string(library_path).c_str(), &st) == 0)
        return std::nullopt;
    std::optional<std::uint64_t> hold;
    if (auto text = qa_env("TARNOCKROOST_QA_HELPER_HOLD_MS"))
        hold = decimal(*text);
    // Only the presence of the variable counts, not its value.
    bool fake = qa_env("TARNOCKROOST_QA_HELPER_FAKE_TICKET").has_value();
    // Capped while still a plain number, before it becomes a duration, so a huge value cannot
    // overflow the conversion.
    if (hold)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(*hold, kQaHoldMaxMs)));
    if (fake) {
        if (!absolute_path(ticket_path))
            return kSteamHelperFailed;
        return write_ticket_file(Path(ticket_path), std::string(kQaFakeTicketBytes, 'A'))
                   ? kSteamHelperTicketWritten
                   : kSteamHelperFailed;
    }
    // A hold without a fake ticket ends as a failure after the sleep; with neither variable
    // usable, the normal route goes on.
    if (hold)
        return kSteamHelperFailed;
    return std::nullopt;
}

// The process table the game check reads: /proc, or, for the test harness
// in a throw-away profile, the folder TARNOCKROOST_QA_PROC_ROOT names, so a
// harness run sees the processes it staged and none of the machine's.
Path game_check_proc_root() {
    // A root that is unset or not absolute falls back to the default.
    if (qa_owned_temp_profile())
        if (auto root = qa_env("TARNOCKROOST_QA_PROC_ROOT"); root && absolute_path(*root))
            return Path(*root);
    return default_proc_root();
}

// Steps 11 to 20, with the library checked and the guards in place.
int mint(int library_fd, std::string_view owner, Path const& ticket_path) {
    // Declared before the shutdown guard and so destroyed after it: `shutdown` still runs in a
    // loaded module.
    SteamFlatApi api;
    if (!load_steam_flat_api(library_fd, api))
        return kSteamHelperFailed;
    // Asked before `init`, so a running game ends the helper before a Steam session is opened. A
    // check that could not be made is a failure, not taken as "closed".
    switch (game_running_check(game_check_proc_root())) {
    case GameRunningCheck::GameRunning:
        return kSteamHelperGameRunning;
    case GameRunningCheck::ProcessCheckFailed:
        return kSteamHelperFailed;
    case GameRunningCheck::Closed:
        break;
    }

    std::array<char, 1024> message{};
    if (auto code = api.init(message.data()); code != 0) {
        auto line = fmt::format("steam_init_failed code={} msg={}\n", code,
                                steam_init_message_text(std::string_view(message.data(), message.size())));
        std::fputs(line.c_str(), stderr);
        return kSteamHelperInitFailed;
    }
    // Created only after a successful `init`; from here on every return shuts the API down, and a
    // failed `init` does not.
    struct Shutdown {
        SteamAPI_Shutdown_t shutdown;
        ~Shutdown() { shutdown(); }
    } shutdown{api.shutdown};

    api.dispatch_init();
    void* user = api.user();
    if (!user || !api.logged_on(user)) {
        std::fputs("steam_user_unavailable logged_on=false\n", stderr);
        return kSteamHelperNotLoggedOn;
    }
    // An owner that is not a number gives an empty optional, which equals no id and so ends as a
    // mismatch too.
    if (decimal(owner) != api.steam_id(user))
        return kSteamHelperSteamIdMismatch;

    HSteamPipe pipe = api.pipe();
    std::array<std::uint8_t, kSteamTicketMaxBytes> ticket{};
    std::uint32_t length = 0;
    HAuthTicket handle =
        api.ticket(user, ticket.data(), static_cast<std::int32_t>(ticket.size()), &length, nullptr);
    // `length` is set by the library and later bounds the view over `ticket`, so it must lie in 1
    // to 2048.
    if (handle == 0 || length < 1 || length > ticket.size())
        return kSteamHelperFailed;

    auto deadline = std::chrono::steady_clock::now() + kConfirmationWait;
    std::optional<std::int32_t> result;
    while (!result) {
        // Checked once per round; the same check inside the inner loop stops a steady stream of
        // unrelated messages from outlasting the deadline.
        if (std::chrono::steady_clock::now() >= deadline)
            return kSteamHelperCallbackTimeout;
        api.run_frame(pipe);
        SteamCallbackMsg msg{};
        while (!result && api.next_callback(pipe, &msg)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // Each message fetched must be freed, also on this early way out.
                api.free_callback(pipe);
                return kSteamHelperCallbackTimeout;
            }
            // The 8 bytes are the two 4-byte members of `SteamTicketResponse`; a shorter block
            // would be read past its end.
            if (msg.callback_id == kSteamTicketResponseCallback && msg.param_size >= 8 && msg.param) {
                SteamTicketResponse response{};
                // Copied out because `param` is a byte pointer with no promised alignment, and its
                // message is freed below.
                std::memcpy(&response, msg.param, sizeof response);
                // A response for another ticket handle is passed over and the wait goes on.
                if (response.ticket == handle)
                    result = response.result;
            }
            api.free_callback(pipe);
        }
        if (!result)
            std::this_thread::sleep_for(kDispatchPause);
    }
    if (*result != 1)
        return kSteamHelperFailed;
    // The bytes were filled in by the request, but are written only now that Steam has confirmed
    // them.
    auto bytes = std::string_view(reinterpret_cast<char const*>(ticket.data()), length);
    return write_ticket_file(ticket_path, bytes) ? kSteamHelperTicketWritten : kSteamHelperFailed;
}

} // namespace

std::string steam_init_message_text(std::string_view buffer) {
    // Without a NUL, `find` gives npos and the whole buffer is kept.
    buffer = buffer.substr(0, buffer.find('\0'));
    auto text = std::string(trim_white_space(utf8_decode_lossy(buffer)));
    std::string out;
    // Replaces C0 controls, DEL and C1 controls, so "a\nb" becomes "a b" and the message cannot
    // break the one-line report.
    for (char32_t c : utf8_to_scalars(text))
        utf8_append(out, c < 0x20 || (c >= 0x7f && c <= 0x9f) ? U' ' : c);
    return out;
}

// Looks at the path first, then repeats the decisive tests on the open descriptor, since the name
// may lead elsewhere by then. On success the caller owns the descriptor and must close it.
std::optional<int> verify_steam_library(Path const& library_path) {
    // 1.
    if (!library_path.is_absolute())
        return std::nullopt;
    for (auto const& part : library_path)
        if (part == "." || part == "..")
            return std::nullopt;
    // 2.-3.
    if (!steam_path_folders_plain(library_path.parent_path()))
        return std::nullopt;
    struct stat st {};
    if (::lstat(library_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // 4.
    int fd = ::open(library_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // 5.-6.
    auto image = steam_library_image();
    // The extra byte exposes a file that grew after `fstat`: it reads one byte too many and fails
    // the size comparison.
    std::string bytes(image.size() + 1, '\0');
    std::size_t got = 0;
    bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == image.size();
    while (ok && got < bytes.size()) {
        auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // The size is compared first, so `memcmp` runs only over bytes that were really read.
    ok = ok && got == image.size() && std::memcmp(bytes.data(), image.data(), image.size()) == 0;
    // 7.
    if (!ok) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

TempFamily steam_ticket_files_in(Path const& folder) {
    return TempFamily{folder, std::string(kSteamTicketFilePrefix)};
}

bool write_ticket_file(Path const& ticket_path, std::string_view bytes) {
    // The temporary file shares the ticket's folder because a rename works only within one file
    // system.
    return atomic_replace_file(ticket_path, bytes, steam_ticket_files_in(ticket_path.parent_path()))
        .has_value();
}

int steam_ticket_helper_main() {
    // 1.
    auto input = read_stdin_bounded();
    if (!input)
        return kSteamHelperFailed;
    return steam_ticket_helper_run(*input);
}

int steam_ticket_helper_run(std::string_view input) {
    if (input.size() > kSteamHelperInputMax || !is_valid_utf8(input))
        return kSteamHelperFailed;
    // 2.
    auto lines = split_lines(input);
    // The third line may still be missing here, as the harness route can end without a ticket
    // path; the normal route refuses its absence below.
    if (lines.size() < 2 || lines[1].empty())
        return kSteamHelperFailed;
    auto owner = lines[0];
    auto library_path = lines[1];
    auto ticket_path = lines.size() > 2 ? lines[2] : std::string_view{};
    // 3.
    if (auto qa = qa_route(library_path, ticket_path))
        return *qa;
    // 4.-7.
    if (!game_link_owner_valid(owner) || !absolute_path(library_path) || lines.size() > 3 ||
        !absolute_path(ticket_path))
        return kSteamHelperFailed;
    // 8. The descriptor keeps the checked file, whatever happens to its name.
    auto library_fd = verify_steam_library(Path(library_path));
    if (!library_fd)
        return kSteamHelperFailed;
    // Closes only after `mint` has returned, as the load goes through this descriptor.
    FdCloser close_library{*library_fd};
    // The folder stays marked in use while the helper runs, so that the sweep
    // of a restarted app leaves it alone.
    FdCloser hold_folder{steam_sdk_folder_hold(Path(library_path).parent_path())};
    // 9.-10. Undone in reverse order on return (21).
    SteamAppEnvGuard env;
    // Declared after `env`, so the file and working folder are undone before the variables.
    std::optional<SteamAppIdFileGuard> appid;
    if (auto folder = Path(library_path).parent_path(); !folder.empty())
        appid.emplace(folder);
    // 11.-20.
    return mint(*library_fd, owner, Path(ticket_path));
}

} // namespace roost
