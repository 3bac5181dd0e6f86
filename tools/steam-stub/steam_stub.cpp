// A stand-in for the Steam client library, loaded by the ticket helper in
// tests and in development builds (see README.md). Every answer the helper
// can meet is reachable through the file named by ROOST_STEAM_STUB_CONFIG,
// read afresh by each SteamAPI_InitFlat: one `key=value` per line.

#include "app/game_link/game_steam_flat_api.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// C linkage keeps the exported names unmangled, so a loader can find them by their plain names,
// and default visibility exports them even in a build that hides symbols.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::uint64_t kDefaultSteamId = 76561190000000001ULL;
constexpr char kTicketPrefix[] = "roost-steam-stub-ticket:";

struct Config {
    bool readable = true;
    int init_result = 0;
    std::string init_message;
    bool user = true;
    bool logged_on = true;
    std::uint64_t steam_id = kDefaultSteamId;
    // Set but empty (a bare `ticket=`) is a ticket of zero bytes; unset falls back to the
    // generated one.
    std::optional<std::string> ticket; // raw bytes
    std::optional<long> ticket_size;
    HAuthTicket ticket_handle = 7;
    long callback_delay_ms = 0; // < 0: never
    int foreign_callbacks = 0;
    int result = 1;
    std::string hang; // "init", "ticket", "callback" or empty
    std::string log;
    std::string fds;
};

// One queued callback. A non-empty `other` marks a foreign payload; otherwise the payload is
// `response`. `message.param` stays unset while the entry is queued, because moving the entry
// would leave a pointer into it stale.
struct Pending {
    SteamCallbackMsg message{};
    SteamTicketResponse response{};
    std::vector<std::uint8_t> other;
};

// State shared by the exported calls, with no locking. SteamAPI_InitFlat resets it, the ticket
// call starts the clock, RunFrame fills g_queue, and GetNextCallback moves one entry at a time
// into g_current, where it stays until freed.
Config g_config;
std::chrono::steady_clock::time_point g_ticket_at;
bool g_ticket_requested = false;
bool g_foreign_sent = false;
bool g_response_sent = false;
std::vector<Pending> g_queue;
std::optional<Pending> g_current;
// Only its address matters: a non-null user pointer, which the user calls below ignore.
int g_user_object = 0;

// Decodes two digits per byte, so "0aff" gives the bytes 0x0a and 0xff. An odd length, or a pair
// strtol does not consume whole such as "4g", gives nullopt; empty text gives an empty string.
std::optional<std::string> from_hex(std::string const& text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        std::string pair = text.substr(i, 2);
        long value = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2)
            return std::nullopt;
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// Opens, appends and closes for each line, so what was noted is already in the file if the process
// is killed during a later hang.
void note(std::string const& line) {
    if (g_config.log.empty())
        return;
    if (std::FILE* f = std::fopen(g_config.log.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// Never returns when `where` matches the configured hang; the calling thread sleeps until the
// process ends.
void hang_if(char const* where) {
    if (g_config.hang == where)
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
}

// With the variable unset or empty the defaults stand and count as readable; a named file that
// cannot be opened does not. A line without `=` or with an unknown key also marks the
// configuration unreadable, but parsing goes on, so `log`, `fds` and `hang` still take effect in
// an initialisation that will fail.
Config read_config() {
    Config config;
    char const* path = std::getenv("ROOST_STEAM_STUB_CONFIG");
    if (!path || !*path)
        return config;
    std::ifstream in(path);
    if (!in) {
        config.readable = false;
        return config;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            config.readable = false;
            continue;
        }
        auto key = line.substr(0, eq);
        // Splits at the first `=` only, so a value such as an init_message may contain more of
        // them.
        auto value = line.substr(eq + 1);
        if (key == "init_result")
            config.init_result = std::atoi(value.c_str());
        else if (key == "init_message")
            config.init_message = value;
        else if (key == "user")
            config.user = value != "absent";
        else if (key == "logged_on")
            config.logged_on = value == "true";
        else if (key == "steam_id")
            config.steam_id = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "ticket")
            config.ticket = from_hex(value);
        else if (key == "ticket_size")
            config.ticket_size = std::atol(value.c_str());
        else if (key == "ticket_handle")
            config.ticket_handle = static_cast<HAuthTicket>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "callback")
            config.callback_delay_ms = value == "never" ? -1 : std::atol(value.c_str());
        else if (key == "foreign_callbacks")
            config.foreign_callbacks = std::atoi(value.c_str());
        else if (key == "result")
            config.result = std::atoi(value.c_str());
        else if (key == "hang")
            config.hang = value;
        else if (key == "log")
            config.log = value;
        else if (key == "fds")
            config.fds = value;
        else
            config.readable = false;
    }
    return config;
}

// A configured size wins over configured bytes, and a negative one counts as 0. With neither, or
// when the hex did not decode, the ticket is the prefix followed by the Steam ID in decimal.
std::string ticket_bytes() {
    if (g_config.ticket_size)
        return std::string(static_cast<std::size_t>(std::max(0L, *g_config.ticket_size)), 'T');
    if (g_config.ticket)
        return *g_config.ticket;
    return kTicketPrefix + std::to_string(g_config.steam_id);
}

Pending response_for(HAuthTicket handle) {
    Pending p;
    p.response.ticket = handle;
    p.response.result = g_config.result;
    p.message.user = 1;
    p.message.callback_id = kSteamTicketResponseCallback;
    p.message.param_size = static_cast<std::int32_t>(sizeof(SteamTicketResponse));
    return p;
}

// Every descriptor the process holds while the library runs, one
// "<fd> <target>" line each (the listing's own descriptor left out).
void list_descriptors(std::string const& path) {
    std::string lines;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
                continue;
            char target[PATH_MAX] = {};
            auto fd_path = std::string("/proc/self/fd/") + entry->d_name;
            // readlink writes no terminator, so the string is built from the returned length; a
            // failed read is listed as "?".
            auto n = ::readlink(fd_path.c_str(), target, sizeof target - 1);
            lines += std::string(entry->d_name) + " " +
                     (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
        }
        ::closedir(dir);
    }
    // Opened only after the directory is closed, so the output file is not in its own list. "w"
    // replaces the list of an earlier initialisation.
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(lines.c_str(), f);
        std::fclose(f);
    }
}

} // namespace

STUB_EXPORT int32_t SteamAPI_InitFlat(char* error_message) {
    // The configuration comes first, since the log path, the descriptor list and the hang all
    // depend on it. Clearing the queue and flags lets a repeated initialisation start afresh.
    g_config = read_config();
    g_queue.clear();
    g_current.reset();
    g_ticket_requested = g_foreign_sent = g_response_sent = false;
    char cwd[4096] = {};
    char const* app_id = std::getenv("SteamAppId");
    char const* game_id = std::getenv("SteamGameId");
    note(std::string("init SteamAppId=") + (app_id ? app_id : "-") +
         " SteamGameId=" + (game_id ? game_id : "-") + " cwd=" + (::getcwd(cwd, sizeof cwd) ? cwd : "?"));
    if (!g_config.fds.empty())
        list_descriptors(g_config.fds);
    hang_if("init");
    if (!g_config.readable) {
        // The bound is 1024, so the caller's buffer must hold that many bytes; a longer message is
        // cut and still terminated.
        std::snprintf(error_message, 1024, "%s", "steam stub configuration unreadable");
        return 1;
    }
    if (g_config.init_result != 0) {
        std::snprintf(error_message, 1024, "%s", g_config.init_message.c_str());
        return g_config.init_result;
    }
    return 0;
}

STUB_EXPORT void SteamAPI_Shutdown() {
    note("shutdown");
}

STUB_EXPORT void SteamAPI_ManualDispatch_Init() {
    note("manual_dispatch_init");
}

STUB_EXPORT HSteamPipe SteamAPI_GetHSteamPipe() {
    return 3;
}

STUB_EXPORT void* SteamAPI_SteamUser_v023() {
    return g_config.user ? &g_user_object : nullptr;
}

STUB_EXPORT bool SteamAPI_ISteamUser_BLoggedOn(void*) {
    return g_config.logged_on;
}

STUB_EXPORT uint64_t SteamAPI_ISteamUser_GetSteamID(void*) {
    return g_config.steam_id;
}

STUB_EXPORT HAuthTicket SteamAPI_ISteamUser_GetAuthSessionTicket(void*, void* ticket, int32_t max_size,
                                                                 uint32_t* size, void const*) {
    // Noted before the possible hang, so the log shows that the call was reached.
    note("ticket");
    hang_if("ticket");
    auto bytes = ticket_bytes();
    // Copies no more than the caller's buffer takes, yet the size reported is the full one. With
    // ticket_size=2000 and max_size 1024, 1024 bytes are copied and 2000 is reported.
    auto copied = std::min<std::size_t>(bytes.size(), max_size > 0 ? static_cast<std::size_t>(max_size) : 0);
    std::memcpy(ticket, bytes.data(), copied);
    *size = static_cast<uint32_t>(bytes.size());
    g_ticket_requested = true;
    g_ticket_at = std::chrono::steady_clock::now();
    return g_config.ticket_handle;
}

// Queues callbacks without delivering them. Nothing appears before a ticket is requested. The
// first frame after that queues the foreign ones, even when the real response is set never to
// come; the real one follows once the delay since the request has passed, and only once per
// initialisation.
STUB_EXPORT void SteamAPI_ManualDispatch_RunFrame(HSteamPipe) {
    if (!g_ticket_requested)
        return;
    if (!g_foreign_sent) {
        g_foreign_sent = true;
        // With foreign_callbacks=2 and handle 7 the queue becomes callback 300, a response for
        // 1007, callback 301, another for 1007, and the response for 7 goes behind them.
        for (int i = 0; i < g_config.foreign_callbacks; ++i) {
            Pending other;
            other.other.assign(16, 0);
            other.message.user = 1;
            other.message.callback_id = 300 + i;
            other.message.param_size = 16;
            g_queue.push_back(std::move(other));
            // A response for a ticket that is not ours.
            g_queue.push_back(response_for(g_config.ticket_handle + 1000));
        }
    }
    if (g_response_sent || g_config.callback_delay_ms < 0)
        return;
    if (std::chrono::steady_clock::now() - g_ticket_at <
        std::chrono::milliseconds(g_config.callback_delay_ms))
        return;
    hang_if("callback");
    g_response_sent = true;
    g_queue.push_back(response_for(g_config.ticket_handle));
}

// Hands out the oldest entry. While one is still held the answer is false even if more are queued,
// so each must be released with FreeLastCallback before the next.
STUB_EXPORT bool SteamAPI_ManualDispatch_GetNextCallback(HSteamPipe, SteamCallbackMsg* message) {
    if (g_current || g_queue.empty())
        return false;
    g_current = std::move(g_queue.front());
    g_queue.erase(g_queue.begin());
    // Set only now that the entry rests in g_current. The pointer given to the caller is good
    // until FreeLastCallback or the next SteamAPI_InitFlat.
    g_current->message.param =
        g_current->other.empty() ? reinterpret_cast<uint8_t*>(&g_current->response) : g_current->other.data();
    *message = g_current->message;
    return true;
}

STUB_EXPORT void SteamAPI_ManualDispatch_FreeLastCallback(HSteamPipe) {
    g_current.reset();
}
