/*
 * Lets a test make a key pair and sign files with the real minisign program, keep them in a folder
 * that goes away with its object, and steer the dev-service over HTTP. Generating and signing go
 * through run_program and leave their results on disk, so the folder must outlive the keys made in
 * it. A program that fails gives an empty optional and a failed request a default response, so
 * callers have to check what they get.
 */
#pragma once

// Test keys and signatures made with Debian's minisign, and a few helpers
// for the update tests: private folders, the log, and the dev-service's
// control surface.

#include "base/http.hpp"
#include "support/time_scale.hpp"

#include <chrono>
#include <cstdlib>
#include <expected>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sodium.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. It is passed on so that the child gets the same
// environment.
extern char** environ;

namespace roost::test {

// A file that cannot be opened reads as an empty string.
inline std::string read_text(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text(std::filesystem::path const& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The length from libsodium counts a closing NUL, which is dropped here: 3 bytes ask for 5
    // characters and leave 4.
    out.resize(out.size() - 1);
    return out;
}

class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/roost-update-test-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TempFolder() {
        // With an error code, a failed removal is not thrown out of the destructor, which would
        // end the program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Runs a program to its end (stdin from /dev/null, output dropped); its exit
// status, or nothing when it hangs.
inline std::optional<int> run_program(std::vector<std::string> args) {
    // The pointers lead into args, the function's own copy, which stays alive past the spawn. The
    // list must end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(30));
    while (true) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs. Death by a signal reads as
        // 128 plus its number, so signal 9 gives 137.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A minisign key pair without a password.
struct MinisignKeys {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;

    static std::optional<MinisignKeys> generate(std::filesystem::path const& folder,
                                                std::string const& name) {
        MinisignKeys keys{folder / (name + ".pub"), folder / (name + ".key")};
        // -W makes a key without a password, as nobody could type one with stdin at /dev/null, and
        // -f overwrites earlier files. An empty optional is unequal to 0, so a hang or a failed
        // start counts as failure too.
        auto status = run_program(
            {"minisign", "-G", "-W", "-f", "-p", keys.public_file.string(), "-s", keys.secret_file.string()});
        if (status != 0)
            return std::nullopt;
        return keys;
    }

    // The Base64 of the public key file, as the configuration carries it.
    [[nodiscard]] std::string configured_public_key() const { return base64(read_text(public_file)); }

    // The signature file's text for `file`.
    [[nodiscard]] std::optional<std::string> sign(std::filesystem::path const& file,
                                                  std::string const& trusted, bool legacy = false) const {
        // The signature lands beside the file, app.bin giving app.bin.minisig, and signing the
        // same file again replaces it.
        auto signature = file.string() + ".minisig";
        std::vector<std::string> args = {"minisign", "-S",          "-s", secret_file.string(),
                                         "-m",       file.string(), "-x", signature,
                                         "-t",       trusted};
        if (legacy)
            args.push_back("-l");
        if (run_program(args) != 0)
            return std::nullopt;
        return read_text(signature);
    }
};

// Waits for a condition on real time, as a watchdog.
template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + scaled(bound);
    // The condition is tested before the deadline, so it runs at least once and once more after
    // the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The dev-service's control surface.
class Control {
public:
    explicit Control(std::string base)
        : m_base(std::move(base)), m_client(std::move(*http::Client::create())) {}

    // The base and the path are joined as they are, so the slash between them must come from one
    // of the two.
    http::Response post(std::string const& path, std::string const& json) {
        auto answer = m_client->send(http::Request::with_json(http::Method::Post, m_base + path, json));
        return answer ? *answer : http::Response{};
    }
    http::Response get(std::string const& path) {
        auto answer = m_client->send(http::Request::get(m_base + path));
        return answer ? *answer : http::Response{};
    }

private:
    std::string m_base;
    std::unique_ptr<http::Client> m_client;
};

} // namespace roost::test
