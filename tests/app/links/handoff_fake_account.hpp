/*
 * Answers the hand-off's account questions from plain fields that a test sets, with a switch to
 * fail the snapshot and another to fail the token. The interface methods and the two setters share
 * one mutex, so a test can change the account while a command is reading it.
 */
#pragma once

// An account source whose generation, token and failures a test sets.

#include "app/links/handoff.hpp"

#include <chrono>
#include <mutex>

namespace roost::testing {

class FakeAccount final : public AccountSessionSource {
public:
    std::expected<AccountSnapshot, CommandError> current_account_snapshot() override {
        std::lock_guard lock(m_mutex);
        // Counted ahead of the failure check, so failed calls count too.
        ++snapshots;
        if (fail_snapshot)
            return std::unexpected(command_error_new("state_unavailable", "Desktop state is unavailable."));
        // Signed in means that a token is present; an empty string would count as well.
        return AccountSnapshot{.signed_in = token.has_value(), .account_generation = generation};
    }
    std::expected<std::optional<std::string>, CommandError> account_session_token() override {
        std::lock_guard lock(m_mutex);
        if (fail_token)
            return std::unexpected(command_error_new("state_unavailable", "Desktop state is unavailable."));
        return token;
    }
    std::string service_base_url() override {
        std::lock_guard lock(m_mutex);
        return base;
    }
    WallTime service_time(WallTime local) override {
        std::lock_guard lock(m_mutex);
        return local + service_offset;
    }

    // Both values change under one lock, so a snapshot cannot pair the new token with the old
    // generation.
    void sign_in(std::string new_token, std::uint64_t new_generation) {
        std::lock_guard lock(m_mutex);
        token = std::move(new_token);
        generation = new_generation;
    }
    void set_generation(std::uint64_t value) {
        std::lock_guard lock(m_mutex);
        generation = value;
    }

    // Direct writes to these fields bypass the mutex and belong before a command starts.
    std::uint64_t generation = 1;
    std::optional<std::string> token;
    std::string base = "http://127.0.0.1:1";
    // What the services' answers would have taught the desktop.
    std::chrono::milliseconds service_offset{0};
    bool fail_snapshot = false;
    bool fail_token = false;
    int snapshots = 0;

private:
    std::mutex m_mutex;
};

} // namespace roost::testing
