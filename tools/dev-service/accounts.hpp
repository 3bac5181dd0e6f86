#pragma once

// Accounts and the session tokens that the service's own sign-in issues. A
// token has the form the client accepts (two Base64url parts joined by one
// "."); only a hash of it is kept, so the state file holds no usable token.

#include "tools/dev-service/state.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace roost::dev {

struct Account {
    std::string sid;
    std::string name;
    std::optional<std::string> avatar;
};

struct TokenGrant {
    std::string sid;
    std::int64_t iat = 0;
    std::int64_t exp = 0;
};

struct IssuedToken {
    std::string token;
    TokenGrant grant;
};

enum class TokenCheck { Valid, Unknown, Expired };

struct TokenLookup {
    TokenCheck check = TokenCheck::Unknown;
    std::optional<Account> account;
    std::optional<TokenGrant> grant;
};

class Accounts final : public StateSection {
public:
    static constexpr std::int64_t default_ttl_seconds = 30 * 24 * 3600;

    using Clock = std::function<std::int64_t()>;
    Accounts(StateFile& state, Clock now_seconds);

    // Creates the account or updates its name and avatar.
    Account upsert(Account account);
    // A fresh token for an existing account, expiring at `exp` (now + the
    // default lifetime when absent).
    [[nodiscard]] std::optional<IssuedToken> issue_token(std::string_view sid,
                                                         std::optional<std::int64_t> exp = std::nullopt);
    [[nodiscard]] TokenLookup lookup(std::string_view token) const;
    // The account a token names, expired or not; for the request log.
    [[nodiscard]] std::optional<std::string> account_of_token(std::string_view token) const;
    [[nodiscard]] std::vector<Account> list() const;
    [[nodiscard]] std::optional<Account> find(std::string_view sid) const;
    [[nodiscard]] std::int64_t now() const { return m_now(); }

    [[nodiscard]] std::string name() const override { return "accounts"; }
    [[nodiscard]] json::Value save() const override;
    [[nodiscard]] std::expected<void, std::string> load(json::Value const& value) override;

    [[nodiscard]] static std::string new_token();
    [[nodiscard]] static std::string token_hash(std::string_view token);

private:
    StateFile& m_state;
    Clock m_now;
    mutable std::mutex m_mutex;
    std::map<std::string, Account, std::less<>> m_accounts;
    // Keyed by token_hash().
    std::map<std::string, TokenGrant, std::less<>> m_tokens;
};

} // namespace roost::dev
