/*
 * Turns an error code of the game account link into a command error that carries a sentence for
 * the user. The sentences stand in a constant table searched from top to bottom, and a code
 * without an entry still goes out unchanged, paired with the default sentence.
 */
#include "app/game_link/game_link_errors.hpp"

#include <array>
#include <utility>

namespace roost {

namespace {

// The entry count is part of the type and must change with the list: too many entries do not
// compile, while too few leave empty pairs at the end, and such a pair would answer an empty code
// with an empty sentence.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kMessages{{
    {"busy", "Your game account is already updating. Wait a moment, then refresh again."},
    {"storage", "Local account connection data could not be updated."},
    {"finishing", "The connection is being submitted. Use Unlink to remove the connection."},
    {"signed_out", "Sign in to TARNOCK ROOST with Steam first."},
    {"steam_busy", "Another connection attempt is still running. Wait a moment and try again."},
    {"superseded", "This account action was cancelled or replaced."},
    {"not_linked", "No game account is linked."},
    {"game_running", "Close TARNOCK, keep Steam open, then connect again."},
    {"rate_limited", "Wait a minute before trying this account action again."},
    {"needs_relink",
     "Your game connection expired. Open Steam, close TARNOCK, then reconnect on the Account page."},
    {"steam_timeout", "Steam took too long to answer. Try again with Steam open."},
    {"invalid_token", "The game connection expired. Connect again."},
    {"steam_mismatch", "Use the same Steam account in Steam and TARNOCK ROOST."},
    {"service_paused", "ROOST's account link service is switched off right now."},
    {"qa_configuration", "Game-link QA requires a disposable profile and all loopback overrides."},
    {"account_mismatch", "This game session belongs to a different account. Reconnect."},
    {"steam_unavailable", "Steam did not answer. Open Steam, sign in, then connect again."},
    {"steam_not_running", "Open Steam, then connect."},
    {"steam_init_failed", "Steam refused the connection. Restart Steam, then connect again."},
    {"steam_not_logged_in", "Sign in to Steam, then connect."},
    {"process_check_failed", "Could not check whether TARNOCK is running. Try again."},
    {"upstream_unavailable", "The game service didn't answer. Try again in a minute."},
    {"confirmation_required", "Confirm that Unlink deletes the saved game credentials and snapshot."},
}};

} // namespace

CommandError game_link_error(std::string_view code) {
    // The first match wins, so a second entry for the same code would have no effect. "busy"
    // matches at the first entry; "Busy" passes all 23 and falls through.
    for (auto const& [known, message] : kMessages)
        if (known == code)
            return command_error_new(code, message);
    // "protocol_error", for one, has no entry and gets the default sentence, but keeps its code.
    return command_error_new(code, kGameLinkDefaultMessage);
}

} // namespace roost
