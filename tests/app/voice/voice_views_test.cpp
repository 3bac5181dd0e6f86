// The voice and Discord views: what the page gets for each service answer
// (every key, in order, null for what is absent, nothing the view does not
// know), and which answers are no view at all.

#include "app/voice/voice_views.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

// Folds a refused answer into the plain word "invalid", so that good and bad answers can share one
// table. No page can be mistaken for it, since each expected page starts with a brace. A match
// depends on both halves of the pair: the reader must keep a value and the writer must put it back
// in its place.
template <typename Read, typename Write>
std::string reread(std::string_view answer, Read&& read, Write&& write) {
    auto view = json::decode_text(answer, read);
    if (!view)
        return "invalid";
    return write(*view);
}

// page is the exact text reread must return, so key order and spacing count. EXPECT_EQ compares it
// with a std::string, which compares characters and not the pointers.
struct Case {
    char const* answer;
    char const* page;
};

// The refused rows draw the line between absent and null. identities and channelsNotRemoved may be
// left out, as the first row does, and are then filled in, but an explicit null for either is an
// error. preferred is required and must not be null.
TEST(VoiceViews, ServersAnswersAsThePageGetsThem) {
    // Among the refused rows, the entry with only key and name fails for want of channelId,
    // whereas a missing reason is written as null. A port must be written as an integer: 443.0
    // fails although its value is whole, and 9223372036854775808 is 2^63, one more than a signed
    // 64-bit integer can hold.
    Case const cases[] = {
        {R"({"preferred":"discord"})",
         R"({"teamspeak":null,"matrix":null,"preferred":"discord","identities":{"matrix":null},"channelsNotRemoved":[]})"},
        // An empty server is a server of ten nulls, not no server.
        {R"({"teamspeak":{},"matrix":{"homeserver":"https://m.example.org","botUserId":"@b:m"},"preferred":"matrix"})",
         R"({"teamspeak":{"host":null,"queryPort":null,"queryScheme":null,"joinHost":null,"joinPort":null,)"
         R"("virtualServerId":null,"homeserver":null,"botUserId":null,"userId":null,"verifiedAt":null},)"
         R"("matrix":{"host":null,"queryPort":null,"queryScheme":null,"joinHost":null,"joinPort":null,)"
         R"("virtualServerId":null,"homeserver":"https://m.example.org","botUserId":"@b:m","userId":null,)"
         R"("verifiedAt":null},"preferred":"matrix","identities":{"matrix":null},"channelsNotRemoved":[]})"},
        // Secrets and keys the view does not know are dropped; so is a TeamSpeak identity.
        {R"({"preferred":"teamspeak","teamspeak":{"host":"ts.example.org","queryPort":443,"apiKey":"s3cret",)"
         R"("verifiedAt":1700000000000},"identities":{"teamspeak":"x","matrix":"@k:example.org"},)"
         R"("channelsNotRemoved":[{"name":"Bastion A","channelId":"7","key":"room"}],"extra":1})",
         R"({"teamspeak":{"host":"ts.example.org","queryPort":443,"queryScheme":null,"joinHost":null,"joinPort":null,)"
         R"("virtualServerId":null,"homeserver":null,"botUserId":null,"userId":null,"verifiedAt":1700000000000},)"
         R"("matrix":null,"preferred":"teamspeak","identities":{"matrix":"@k:example.org"},)"
         R"("channelsNotRemoved":[{"key":"room","channelId":"7","name":"Bastion A","reason":null}]})"},
        {R"({})", "invalid"},
        {R"({"preferred":null})", "invalid"},
        {R"({"preferred":"x","identities":null})", "invalid"},
        {R"({"preferred":"x","channelsNotRemoved":null})", "invalid"},
        {R"({"preferred":"x","channelsNotRemoved":[{"key":"k","name":"n"}]})", "invalid"},
        {R"({"preferred":"x","teamspeak":{"queryPort":443.0}})", "invalid"},
        {R"({"preferred":"x","teamspeak":{"queryPort":9223372036854775808}})", "invalid"},
        {R"({"preferred":"x","teamspeak":{"host":5}})", "invalid"},
        {R"(["discord"])", "invalid"},
    };
    // The rows share one assertion, so the answer is printed to tell which row failed.
    for (auto const& c : cases)
        EXPECT_EQ(reread(c.answer, deserialize_voice_servers_view, serialize_voice_servers_view), c.page)
            << c.answer;
}

// For a removal only the flag is required, and it must be a real boolean: the string "true" is
// refused. A list left out becomes an empty one. For a channel, the provider and both lists are
// required, and the lists may hold nothing but strings.
TEST(VoiceViews, RemovalAndChannelAnswers) {
    Case const removals[] = {
        {R"({"removed":true})", R"({"removed":true,"channelsNotRemoved":[]})"},
        {R"({"removed":false,"channelsNotRemoved":[{"key":"k","channelId":"c","name":"n"}]})",
         R"({"removed":false,"channelsNotRemoved":[{"key":"k","channelId":"c","name":"n","reason":null}]})"},
        {R"({"channelsNotRemoved":[]})", "invalid"},
        {R"({"removed":"true"})", "invalid"},
    };
    for (auto const& c : removals)
        EXPECT_EQ(reread(c.answer, deserialize_voice_server_removed, serialize_voice_server_removed), c.page)
            << c.answer;

    // The first row gives the keys in reverse, which shows that the order on the page comes from
    // the writer and not from the answer. In the last row url appears twice, and the whole answer
    // is refused instead of one of the two being picked.
    Case const channels[] = {
        {R"({"password":"pw","provider":"teamspeak","missing":[],"linked":["A"],"channelId":"c","url":"ts3server://h"})",
         R"({"url":"ts3server://h","channelId":"c","linked":["A"],"missing":[],"provider":"teamspeak","password":"pw"})"},
        // Any scheme and another provider than asked pass; the password may be null or absent.
        {R"({"url":"gopher://x","channelId":"c","linked":[],"missing":["B"],"provider":"discord","password":null,"x":1})",
         R"({"url":"gopher://x","channelId":"c","linked":[],"missing":["B"],"provider":"discord","password":null})"},
        {R"({"url":"u","channelId":"c","linked":[],"missing":[]})", "invalid"},
        {R"({"url":"u","channelId":"c","linked":null,"missing":[],"provider":"matrix"})", "invalid"},
        {R"({"url":"u","channelId":"c","linked":[1],"missing":[],"provider":"matrix"})", "invalid"},
        {R"({"url":"u","url":"v","channelId":"c","linked":[],"missing":[],"provider":"matrix"})", "invalid"},
    };
    for (auto const& c : channels)
        EXPECT_EQ(reread(c.answer, deserialize_voice_channel, serialize_voice_channel), c.page) << c.answer;
}

// For a link only linked is required. The four account fields become null when absent, even beside
// linked true, where avatar is null in the second row. A repeated linked is refused, so two
// contradicting values cannot leave the outcome to their order.
TEST(VoiceViews, DiscordAnswers) {
    Case const links[] = {
        {R"({"linked":false})",
         R"({"linked":false,"id":null,"username":null,"globalName":null,"avatar":null})"},
        {R"({"avatar":null,"extra":true,"globalName":"Kes","username":"kes","id":"42","linked":true})",
         R"({"linked":true,"id":"42","username":"kes","globalName":"Kes","avatar":null})"},
        {R"({"id":"42"})", "invalid"},
        {R"({"linked":"true"})", "invalid"},
        {R"({"linked":true,"linked":false})", "invalid"},
    };
    for (auto const& c : links)
        EXPECT_EQ(reread(c.answer, deserialize_discord_link, serialize_discord_link), c.page) << c.answer;

    // The url need only be a string: neither its scheme nor its form is checked here, so "not an
    // address" passes through unchanged. The state beside it does not reach the page.
    Case const urls[] = {
        {R"({"url":"http://plain.example/x","state":"s"})", R"({"url":"http://plain.example/x"})"},
        {R"({"url":"not an address"})", R"({"url":"not an address"})"},
        {R"({"url":null})", "invalid"},
    };
    for (auto const& c : urls)
        EXPECT_EQ(reread(c.answer, deserialize_discord_link_url, serialize_discord_link_url), c.page)
            << c.answer;

    // Here missing is a number, not the list of names a voice channel carries. It is signed and is
    // not clamped, so -2 comes back as -2, while 1.5 and 2^63 are refused. A password is an
    // unknown key for this view and is dropped.
    Case const channels[] = {
        {R"({"missing":-2,"linked":["A"],"channelId":"c","url":"https://x","password":"p"})",
         R"({"url":"https://x","channelId":"c","linked":["A"],"missing":-2})"},
        {R"({"url":"u","channelId":"c","linked":null,"missing":0})", "invalid"},
        {R"({"url":"u","channelId":"c","linked":[]})", "invalid"},
        {R"({"url":"u","channelId":"c","linked":[],"missing":1.5})", "invalid"},
        {R"({"url":"u","channelId":"c","linked":[],"missing":9223372036854775808})", "invalid"},
    };
    for (auto const& c : channels)
        EXPECT_EQ(reread(c.answer, deserialize_discord_voice, serialize_discord_voice), c.page) << c.answer;
}

} // namespace
} // namespace roost
