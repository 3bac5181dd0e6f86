/*
 * Keeps accounts by sid and token grants by token hash in two maps behind one mutex, and hands
 * them to the state file as one section. A sign-in first stores the account with upsert() and then
 * asks issue_token() for a token, which is refused for a sid that has no account. lookup() goes
 * the other way: it hashes the presented token, finds the grant, then the account that the grant
 * names. Both changing calls tell the state file after they release the mutex, because save()
 * takes that same mutex.
 */
#include "tools/dev-service/accounts.hpp"

#include "base/json_record.hpp"

#include <cstring>
#include <sodium.h>

namespace roost::dev {

Accounts::Accounts(StateFile& state, Clock now_seconds) : m_state(state), m_now(std::move(now_seconds)) {
    // Runs after all members are initialised, so the state file may call save() or load() on this
    // object from here on.
    state.add(*this);
}

static std::string base64url(unsigned char const* bytes, std::size_t size) {
    // The encoded length counts the terminating NUL: 16 bytes need 22 characters and 1 NUL, so 23.
    // The resize below cuts the string back to the 22 characters.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The two random parts encode to 22 and 43 characters, so a token with its "." is 66 characters
// long.
std::string Accounts::new_token() {
    unsigned char head[16];
    unsigned char tail[32];
    randombytes_buf(head, sizeof head);
    randombytes_buf(tail, sizeof tail);
    return base64url(head, sizeof head) + "." + base64url(tail, sizeof tail);
}

// An unkeyed hash of the token, written as 64 hex digits. The same token must give the same text
// each time, since issue_token() stores under it and lookup() searches by it.
std::string Accounts::token_hash(std::string_view token) {
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<unsigned char const*>(token.data()),
                       token.size(), nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Replaces a stored account whole, so an absent avatar clears the old one. Grants refer to the sid
// and stay as they are.
Account Accounts::upsert(Account account) {
    {
        std::lock_guard lock(m_mutex);
        m_accounts[account.sid] = account;
    }
    (void)m_state.changed();
    return account;
}

std::optional<IssuedToken> Accounts::issue_token(std::string_view sid, std::optional<std::int64_t> exp) {
    IssuedToken issued;
    {
        std::lock_guard lock(m_mutex);
        if (!m_accounts.contains(sid))
            return std::nullopt;
        issued.token = new_token();
        issued.grant.sid = std::string(sid);
        issued.grant.iat = m_now();
        // With no `exp`, a token issued at 1000 expires at 1000 + 2592000 = 2593000. A given `exp`
        // is taken unchecked; one in the past yields a token that lookup() reports as Expired.
        issued.grant.exp = exp.value_or(issued.grant.iat + default_ttl_seconds);
        m_tokens[token_hash(issued.token)] = issued.grant;
    }
    (void)m_state.changed();
    return issued;
}

// Valid and Expired come with both account and grant filled in, so callers may dereference them
// after checking. Unknown leaves both empty, also when the grant exists but its account does not.
TokenLookup Accounts::lookup(std::string_view token) const {
    std::lock_guard lock(m_mutex);
    TokenLookup out;
    auto grant = m_tokens.find(token_hash(token));
    if (grant == m_tokens.end())
        return out;
    auto account = m_accounts.find(grant->second.sid);
    if (account == m_accounts.end())
        return out;
    out.account = account->second;
    out.grant = grant->second;
    // The comparison is strict: a token whose `exp` equals the current second has expired.
    out.check = grant->second.exp > m_now() ? TokenCheck::Valid : TokenCheck::Expired;
    return out;
}

std::optional<std::string> Accounts::account_of_token(std::string_view token) const {
    std::lock_guard lock(m_mutex);
    auto grant = m_tokens.find(token_hash(token));
    if (grant == m_tokens.end())
        return std::nullopt;
    return grant->second.sid;
}

std::optional<Account> Accounts::find(std::string_view sid) const {
    std::lock_guard lock(m_mutex);
    auto found = m_accounts.find(sid);
    if (found == m_accounts.end())
        return std::nullopt;
    return found->second;
}

std::vector<Account> Accounts::list() const {
    std::lock_guard lock(m_mutex);
    std::vector<Account> out;
    for (auto const& [sid, account] : m_accounts)
        out.push_back(account);
    return out;
}

json::Value Accounts::save() const {
    std::lock_guard lock(m_mutex);
    json::Array accounts;
    for (auto const& [sid, account] : m_accounts) {
        json::Object o;
        o.set("sid", account.sid);
        o.set("name", account.name);
        o.set("avatar", account.avatar ? json::Value(*account.avatar) : json::Value(nullptr));
        accounts.push_back(std::move(o));
    }
    json::Array tokens;
    for (auto const& [hash, grant] : m_tokens) {
        json::Object o;
        o.set("hash", hash);
        o.set("sid", grant.sid);
        o.set("iat", grant.iat);
        o.set("exp", grant.exp);
        tokens.push_back(std::move(o));
    }
    json::Object root;
    root.set("accounts", std::move(accounts));
    root.set("tokens", std::move(tokens));
    return root;
}

namespace {
constexpr auto account_record =
    json::record<Account>({"Account"}, json::required("sid", &Account::sid),
                          json::required("name", &Account::name), json::optional("avatar", &Account::avatar));
} // namespace

json::Result<void> json_decode(json::Decoder& d, Account& a) {
    return json::read_record(d, account_record, a);
}

namespace {
struct StoredToken {
    std::string hash;
    TokenGrant grant;
};
struct StoredAccounts {
    std::vector<Account> accounts;
    std::vector<StoredToken> tokens;
};

// A stored token is flat in JSON, so sid, iat and exp are written through into the nested grant.
// The keys must match those that save() writes.
constexpr auto token_record =
    json::record<StoredToken>({"Token"}, json::required("hash", &StoredToken::hash),
                              json::required("sid", json::nested(&StoredToken::grant, &TokenGrant::sid)),
                              json::required("iat", json::nested(&StoredToken::grant, &TokenGrant::iat)),
                              json::required("exp", json::nested(&StoredToken::grant, &TokenGrant::exp)));

json::Result<void> json_decode(json::Decoder& d, StoredToken& t) {
    return json::read_record(d, token_record, t);
}

constexpr auto accounts_record =
    json::record<StoredAccounts>({"Accounts"}, json::required("accounts", &StoredAccounts::accounts),
                                 json::required("tokens", &StoredAccounts::tokens));

json::Result<void> json_decode(json::Decoder& d, StoredAccounts& s) {
    return json::read_record(d, accounts_record, s);
}
} // namespace

// Decodes and builds both maps before taking the lock, so a value that fails to decode leaves the
// current accounts and tokens untouched.
std::expected<void, std::string> Accounts::load(json::Value const& value) {
    auto stored = json::decode_value<StoredAccounts>(value);
    if (!stored)
        return std::unexpected(stored.error().to_string());
    std::map<std::string, Account, std::less<>> accounts;
    // A repeated sid keeps its last entry. The map key is copied before the move assignment
    // empties the account.
    for (auto& account : stored->accounts)
        accounts[account.sid] = std::move(account);
    std::map<std::string, TokenGrant, std::less<>> tokens;
    for (auto& token : stored->tokens)
        tokens[token.hash] = std::move(token.grant);
    std::lock_guard lock(m_mutex);
    m_accounts = std::move(accounts);
    m_tokens = std::move(tokens);
    return {};
}

} // namespace roost::dev
