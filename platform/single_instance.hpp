#pragma once

// One running instance per data folder. The first launch holds an advisory
// lock and listens on a Unix socket; a later launch with the same data folder
// finds the lock taken, connects, hands over its command line and working
// folder, waits for the acknowledgement and ends. Launches with different data
// folders (parallel tests, separate profiles) never meet: the socket's name is
// derived from the resolved data folder.
//
// The socket lives in a folder only this user can enter: $XDG_RUNTIME_DIR
// when it is set and sound, else a per-user folder under the temp folder,
// created 0700 and checked with lstat (a directory, not a link, owned by us,
// no group or other bits). Both ends check the peer's uid with SO_PEERCRED,
// and the listener bounds what it reads; what it carries is still only text
// that the program parses like any other input.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace roost {

struct SingleInstanceError {
    std::string message;
};

// The private folder of this user that holds the socket (created 0700 when
// needed); other short-lived secrets of the program live there too.
[[nodiscard]] std::expected<std::filesystem::path, SingleInstanceError> single_instance_private_dir();

// What a second launch handed over.
struct HandOver {
    std::vector<std::string> arguments; // program path first
    std::string working_folder;
};

struct SingleInstanceOptions {
    std::filesystem::path data_dir;
    std::vector<std::string> arguments;
    std::string working_folder;
    // How long a second launch waits for the running instance to listen and
    // to acknowledge.
    std::chrono::milliseconds handover_timeout{5000};
};

// The marker of a launch whose command line the running instance took.
struct HandedOver {};

class SingleInstance {
public:
    // Called on the listener's own thread, once per second launch.
    using Handler = std::function<void(HandOver)>;

    // Becomes the running instance, or hands the command line to it.
    [[nodiscard]] static std::expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>,
                                       SingleInstanceError>
    claim(SingleInstanceOptions const& options);

    // The folder and socket a data folder maps to. Creates the folder when
    // needed.
    [[nodiscard]] static std::expected<std::filesystem::path, SingleInstanceError>
    socket_path_for(std::filesystem::path const& data_dir);

    // Starts the listener thread. Second launches that arrive before this
    // wait in the socket's backlog. Once.
    void start(Handler handler);

    ~SingleInstance(); // stops the listener, removes the socket, frees the lock
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    [[nodiscard]] std::filesystem::path const& socket_path() const { return m_socket_path; }

private:
    SingleInstance() = default;
    void serve();
    void serve_one(int connection);

    std::filesystem::path m_socket_path;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    int m_wake_fd = -1;
    Handler m_handler;
    struct Thread;
    std::unique_ptr<Thread> m_thread;
};

// The wire form of a hand-over: a count, then each text with its length (all
// little-endian 32-bit), the working folder first. Exposed for tests.
[[nodiscard]] std::string encode_hand_over(HandOver const& hand_over);
// Nothing for a message that is malformed or past the bounds.
[[nodiscard]] std::optional<HandOver> decode_hand_over(std::string_view bytes);
inline constexpr std::size_t kHandOverMaxBytes = 1 << 20;
inline constexpr std::size_t kHandOverMaxTexts = 4096;

} // namespace roost
