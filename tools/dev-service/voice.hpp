#pragma once

// Voice servers, voice identities, the preferred voice, Discord links and the
// room channels, per account, as the web service keeps them (the routes are
// listed in README.md). A saved server is "verified" by rule: a host under
// `.invalid` is unreachable, a Matrix homeserver must be https, and control
// plans other outcomes. Credentials (a TeamSpeak query key, a Matrix bot
// token) are kept only as digests and never answered; a Discord link is made
// in the browser through a single-use state bound to the account that drew
// it. Channel addresses are ts3server:// on the saved join host, or pages on
// the service's own origin, so nothing leaves the machine.

namespace roost::dev {

struct ServiceContext;

void register_voice_routes(ServiceContext& context);

} // namespace roost::dev
