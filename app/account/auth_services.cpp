/*
 * Assembles the sign-in commands' default services and picks the set a shell uses. `auth_services`
 * prefers a set registered among the shell's states; otherwise it builds one default set on first
 * need and hands that same set to later callers. Session sealing and unsealing pass straight
 * through to the platform's per-user protection.
 */
#include "app/account/auth_services.hpp"

#include "config/build_settings.hpp"
#include "platform/opener.hpp"
#include "platform/protection.hpp"
#include "shell/shell.hpp"

namespace roost {

namespace {

class UserSessionProtector final : public SessionProtector {
public:
    std::optional<std::string> protect(std::string_view plain) const override {
        return m_protection.protect(plain);
    }
    std::optional<std::string> unprotect(std::string_view sealed) const override {
        return m_protection.unprotect(sealed);
    }

private:
    platform::UserProtection m_protection = platform::UserProtection::for_current_user();
};

// The desktop's opener is left to run, as it may until the browser it
// started closes; its verdict is asked while the callback is awaited.
BrowserVerdict open_in_system_browser(std::string_view url) {
    auto started = platform::start_url_in_browser(url);
    if (!started)
        return {};
    // The watch moves into the closure, so it lives as long as the caller keeps asking. Nullopt
    // means no verdict yet; after that, true stands for a value and false for an error.
    return [watch = std::move(*started)]() -> std::optional<bool> {
        auto verdict = watch.verdict();
        if (!verdict)
            return std::nullopt;
        return verdict->has_value();
    };
}

} // namespace

std::shared_ptr<SessionProtector const> user_session_protector() {
    return std::make_shared<UserSessionProtector>();
}

std::shared_ptr<AuthServices> default_auth_services() {
    auto services = std::make_shared<AuthServices>();
    services->protector = user_session_protector();
    services->profile_check.avatar_domain = std::string(build::kCspImageCdnDomain);
    services->open_in_browser = open_in_system_browser;
    services->peers = default_auth_peers();
    return services;
}

AuthServices& auth_services(Shell& app) {
    if (auto registered = app.states().find<AuthServices>())
        return *registered;
    // A function-local static is initialised once even when several threads arrive together.
    static std::shared_ptr<AuthServices> const fallback = default_auth_services();
    return *fallback;
}

} // namespace roost
