// Voice and Discord in the real program under a private X server, against
// the stand-in service: on the Account page a TeamSpeak server is saved and
// an unreachable one refused, a Matrix server and a Matrix ID are saved, the
// preferred voice moves, a removal tells the channels it left and Discord is
// connected through the browser (the desktop's opener is a script that
// records its argument and plays the browser with curl). On the Bastion page,
// with a second member on a room socket of the test's own, room voice opens
// on Matrix and on TeamSpeak, and the missing server and the missing Discord
// link send the user to the Account page; squad voice shows only in a squad.
// Afterwards no credential, channel password, identity or Discord state is
// in the program's log, its data folder, the events the page heard or the
// service's state file. Screenshots at 1440×900 are kept in
// <build>/test-artifacts/voice/.

#include "base/fs.hpp"
#include "base/json_decode.hpp"
#include "e2e/program_with_service.hpp"
#include "e2e/screenshots.hpp"

#include <arpa/inet.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ROOST_BINARY_DIR is set by the build, so pictures land in the build tree and outlive the run's
// own folder.
fs::path const artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "voice";

// A room member of the test's own: a bare WebSocket over a TCP socket that
// says hello with an account's token and stays in the room.
class RawMember {
public:
    // Everything happens in the constructor: connect, upgrade, then the hello that makes this a
    // room member. Failures are recorded without stopping the test, because a constructor cannot
    // return one. After a failed connect nothing is sent, and the destructor still closes the
    // socket.
    RawMember(std::uint16_t port, std::string const& code, std::string const& token) {
        // The close-on-exec flag keeps the descriptor out of the child processes the test starts,
        // which would otherwise hold the connection open after the destructor closes this end.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Ten seconds at most for each read. A service that accepts and never answers would
        // otherwise hang the test; with the limit, read() returns -1, the loop below ends, and the
        // check of the status line fails with whatever had arrived.
        timeval wait{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "the room socket did not connect";
            return;
        }
        // The key can be a fixed one because the Sec-WebSocket-Accept header in the answer is not
        // compared with it; only the 101 status is checked.
        write_all(fmt::format("GET /ws/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n",
                              code, port));
        std::string head;
        char c;
        // One byte at a time, so reading stops exactly at the blank line that ends the headers.
        // Frames the room sends afterwards stay unread in the socket. A closed connection or a
        // timeout ends the loop too.
        while (head.find("\r\n\r\n") == std::string::npos && ::read(m_fd, &c, 1) == 1)
            head.push_back(c);
        EXPECT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
        // The doubled braces are fmt's escape for the literal braces of the JSON object; only the
        // last pair is a placeholder.
        text(fmt::format(R"({{"t":"hello","cid":"raw-marrow","name":"Marrow","token":"{}"}})", token));
    }
    // Membership ends here by dropping the TCP connection, with no close frame sent. The object
    // must therefore live as long as the page needs two people in the room.
    ~RawMember() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // One masked text frame, as a client sends it.
    void text(std::string const& payload) {
        // 0x81 is the final-fragment bit plus opcode 1, so the whole text travels in this single
        // frame.
        std::string frame(1, char(0x81));
        // The high bit of the length byte says the frame is masked, and the low seven bits hold
        // lengths up to 125. The value 126 there means that a 16-bit length follows, high byte
        // first: 300 bytes give 0xFE, 0x01, 0x2C. There is no 64-bit form, so a payload must stay
        // below 65536 bytes.
        if (payload.size() < 126) {
            frame.push_back(char(0x80 | payload.size()));
        } else {
            frame.push_back(char(0x80 | 126));
            frame.push_back(char(payload.size() >> 8));
            frame.push_back(char(payload.size() & 0xff));
        }
        // The WebSocket protocol requires frames from a client to be masked, and a server must
        // close the connection on one that is not.
        std::array<char, 4> mask{};
        std::mt19937 random{std::random_device{}()};
        for (auto& m : mask)
            m = char(random());
        frame.append(mask.data(), mask.size());
        // The mask index counts from the start of the payload, not of the frame: byte 0 uses
        // mask[0] and byte 5 uses mask[1]. The receiver undoes it with the same XOR.
        for (std::size_t i = 0; i < payload.size(); ++i)
            frame.push_back(char(payload[i] ^ mask[i % 4]));
        write_all(frame);
    }

private:
    // write() may take only part of the buffer, so the loop goes on from where it stopped. An
    // error ends it silently; a lost request then shows up in the upgrade check, and a lost hello
    // as the page's wait for two members timing out.
    void write_all(std::string const& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            auto n = ::write(m_fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                return;
            at += std::size_t(n);
        }
    }
    int m_fd = -1;
};

// The script awaits and returns at its top level, so it has to run as the body of an async
// function. Each shot() fetches /__shot, which the service holds, so the script stands still until
// the test calls release(); the fetch's own outcome is ignored. Work that the test must do between
// two page steps therefore hangs on the name of the shot between them, and renaming a shot here
// means changing the loop in the test. until() polls every 10 ms and throws on timeout. The
// returned object is what the test later reads as JSON.
constexpr char const* page_script = R"JS(
  const service = 'SERVICE';
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, check, tries = 3000) => {
    for (let i = 0; i < tries; i += 1) {
      const value = check();
      if (value) return value;
      await sleep(10);
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const shot = async (name, extra = {}) => {
    await frames();
    await sleep(150);
    const query = new URLSearchParams({ name, ...extra });
    await fetch(`${service}/__shot?${query}`, { mode: 'no-cors' }).catch(() => {});
  };
  const $ = (selector, root = document) => root.querySelector(selector);
  const byText = (selector, text, root = document) =>
    [...root.querySelectorAll(selector)].find((node) => node.textContent.trim() === text);
  const click = async (what, find) => (await until(what, find)).click();
  const fill = (root, label, value) => {
    const forLabel = byText('label', label, root);
    const input = forLabel ? document.getElementById(forLabel.htmlFor) : null;
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const statusIs = (selector, text) => until(`"${text}"`, () => $(selector)?.textContent === text, 6000);

  await until('the shell', () => document.querySelector('.v2-shell'));
  const link = await until('the bridge', () =>
    [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-')));
  const bridge = await import(link.href);
  const heard = [];
  for (const name of ['roost://session', 'roost://room', 'roost://social', 'roost://settings', 'roost://builder', 'roost://library'])
    await bridge.subscribeDesktop(name, (payload) => heard.push(`${name} ${JSON.stringify(payload)}`));
  const results = [];
  window.addEventListener('tarnock:result', (event) => results.push(JSON.stringify(event.detail)));
  for (let i = 0; ; i += 1) {
    const answer = await bridge.invokeDesktop('roost_auth_begin').then((v) => v, (e) => e);
    if (answer?.signedIn || i === 4) break;
  }
  await shot('resize', { size: '1440x900' });
  await until('a 1440x900 window', () => innerWidth === 1440 && innerHeight === 900);

  location.hash = '#/account';
  const ts = await until('the TeamSpeak card', () => $('.v2-voice-teamspeak'));
  const mx = $('.v2-voice-matrix');
  await until('the loaded servers', () => byText('.v2-voice-segment-state', 'No server yet'));
  fill(ts, 'Server address', 'ts.example.org');
  fill(ts, 'Query API key', 'QK-E2E-SECRET-1');
  byText('button', 'Test and save', ts).click();
  await statusIs('.v2-voice-teamspeak .v2-voice-status', 'TeamSpeak server saved.');
  ts.scrollIntoView({ block: 'center' });
  await shot('account-teamspeak-saved');

  byText('button', 'Edit', ts).click();
  fill(ts, 'Server address', 'ts.roost.invalid');
  fill(ts, 'Query API key', 'QK-E2E-SECRET-UNREACHABLE');
  byText('button', 'Test and save', ts).click();
  await statusIs('.v2-voice-teamspeak .v2-voice-status', 'That server could not be reached. Check the address and port.');
  await shot('account-teamspeak-unreachable');
  byText('button', 'Cancel', ts).click();

  fill(mx, 'Homeserver', 'https://matrix.example.org');
  fill(mx, 'Bot access token', 'BOT-E2E-SECRET-2');
  byText('button', 'Test and save', mx).click();
  await statusIs('.v2-voice-matrix .v2-voice-status', 'Matrix server saved.');
  fill(mx, 'Matrix ID', '@warden-e2e:example.org');
  byText('button', 'Save Matrix ID', mx).click();
  await statusIs('.v2-voice-identity .v2-voice-status', 'Matrix ID saved.');
  $('.v2-voice-segment[data-provider=matrix]').click();
  await statusIs('.v2-voice-preferred .v2-voice-status', 'Matrix is now your preferred voice.');
  $('.v2-voice-preferred').scrollIntoView({ block: 'start' });
  await shot('account-matrix-preferred');

  byText('button', 'Remove', ts).click();
  const remove = await until('the removal dialog', () => byText('dialog button', 'Remove'));
  remove.click();
  await statusIs('.v2-voice-teamspeak .v2-voice-status',
    'TeamSpeak server removed. Channels on the old http server were not touched: Bastion OLD. Remove them there by hand.');
  ts.scrollIntoView({ block: 'center' });
  await shot('account-teamspeak-removed');

  const discord = $('.v2-game-account-discord');
  byText('button', 'Connect Discord', discord).click();
  await until('"Discord connected."', () => $('[role=status]', discord)?.textContent === 'Discord connected.', 3000)
    .catch((error) => { throw new Error(`${error.message}; the card says "${$('[role=status]', discord)?.textContent}"`); });
  const handle = $('.v2-voice-discord-handle', discord).textContent;
  discord.scrollIntoView({ block: 'center' });
  await shot('account-discord-connected');

  location.hash = '#/room';
  await click('Create room', () => byText('button', 'Create room'));
  const code = await until('the room code', () => /^[A-Z0-9]{6}$/.test($('.v2-bn-code')?.textContent ?? '') && $('.v2-bn-code').textContent);
  await shot('room', { code });
  await until('the second member', () => / 2 online$/.test($('.v2-bn-meta')?.textContent ?? ''), 3000);
  const line = () => $('.v2-bn-voice-text')?.textContent;
  const voice = $('.v2-bn-voice');
  await until('the Matrix button', () => voice.textContent === 'Voice · Matrix');
  voice.click();
  await until('the Matrix note', () => line() === '1 of 2 connected — ask the others to add their Matrix ID on the Account page', 3000);
  await shot('bastion-matrix');

  await bridge.invokeDesktop('roost_voice_save_server', { provider: 'teamspeak', config: { host: 'ts.example.org', queryPort: 443, queryScheme: 'https', apiKey: 'QK-E2E-SECRET-3', virtualServerId: 1, joinHost: 'ts.example.org', joinPort: 9987 } });
  await bridge.invokeDesktop('roost_voice_set_preferred', { provider: 'teamspeak' });
  voice.click();
  await until('the TeamSpeak channel', () => line() === 'Room voice opened on TeamSpeak.', 3000);
  const password = $('.v2-bn-voice-password').textContent.replace('Password: ', '');
  const copy = $('.v2-bn-voice-copy');
  await shot('bastion-teamspeak');

  await bridge.invokeDesktop('roost_voice_remove_server', { provider: 'teamspeak' });
  voice.click();
  const noServer = await until('the server dialog', () => $('dialog.v2-bn-voice-dialog[open]'));
  const noServerText = [noServer.querySelector('h2').textContent, noServer.querySelector('p').textContent];
  await shot('bastion-no-server');
  byText('button', 'Not now', noServer).click();

  await bridge.invokeDesktop('roost_discord_unlink');
  await bridge.invokeDesktop('roost_voice_set_preferred', { provider: 'discord' });
  voice.click();
  const noDiscord = await until('the Discord dialog', () => $('dialog.v2-bn-voice-dialog[open]'));
  const noDiscordTitle = noDiscord.querySelector('h2').textContent;
  await shot('bastion-discord-first');
  byText('button', 'Not now', noDiscord).click();

  const squadVoice = $('.v2-bn-squad-voice');
  const squadBefore = squadVoice.hidden;
  $('.v2-bn-settings-button').click();
  const name = $('input[aria-label="New squad name"]');
  name.value = 'Alpha';
  byText('button', 'Create squad').click();
  await until('the squad voice button', () => !squadVoice.hidden, 3000);
  await shot('bastion-squad-voice');
  return {
    handle, code, password, copy: copy.textContent, noServerText, noDiscordTitle,
    squad: { before: squadBefore, after: squadVoice.hidden, label: squadVoice.textContent },
    heard, results,
  };
)JS";

// Joins the page and the test in lockstep. SetUp() has the service hold the page's /__shot
// requests, next_pause() finds the next one held, and release() lets it go. In between the page
// waits, so the test can take a picture or change the service's state without racing it.
class VoiceApp : public test::ProgramWithService {
protected:
    // The service has to start before the settings file and the opener are written, since both
    // contain its address.
    void SetUp() override {
        if (!fs::exists(test::program_binary) || !fs::exists(test::DevServiceProcess::binary()))
            GTEST_SKIP() << "the program or the stand-in service is not built";
        // The state lives inside the run's folder but outside data and config, so the search for
        // secrets can treat the service's file separately from the program's.
        fs::create_directories(m_state);
        auto started = test::DevServiceProcess::start({.state_dir = m_state});
        ASSERT_TRUE(started) << started.error();
        m_service.emplace(std::move(*started));
        m_client = MUST(http::Client::create({.total_timeout = 30s}));
        // One rule serves the whole run: it is made once, and its id is kept because release()
        // needs it after every shot.
        auto rule = MUST(json::decode_text<json::Value>(
            control(http::Method::Post, "/__control/faults",
                    R"({"path":"/__shot","method":"GET","hold":true,"persist":true})")));
        m_rule = rule.find("id")->as_string();

        fs::create_directories(m_folder.path() / "bin");
        fs::create_directories(m_folder.path() / "config");
        // An ofstream creates no directories, so data must already exist at this point, unlike bin
        // and config, which are made just above. The temporary stream closes at the end of the
        // statement, so the file is complete before the program starts.
        std::ofstream(m_folder.path() / "data" / "settings.json") << fmt::format(
            R"({{"cid":"E2EVoice","wsBase":"{}","reducedMotion":true}})", m_service->ws_base());
        // The desktop's opener: records every address, and plays the browser
        // with curl for the service's own pages only.
        auto opener = m_folder.path() / "bin" / "xdg-open";
        // The address the browser ends at is noted too: the sign-in's holds
        // the session token the program is handed.
        std::ofstream(opener) << fmt::format(
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{0}'\n"
            "case \"$1\" in {1}/*) curl --silent --location --max-time 20 "
            "--output /dev/null --write-out 'ended at %{{url_effective}}\\n' "
            "\"$1\" >> '{0}' & ;; esac\n",
            m_opened.string(), m_service->http_base());
        // A file made by ofstream has no execute bit, and a PATH search passes over files that
        // cannot be executed. Without this line the desktop's real opener would be found instead,
        // and nothing would be recorded.
        fs::permissions(opener, fs::perms::owner_all);
    }

    // Polls the service's request log for a /__shot newer than the last one handled and returns
    // its query as key and value pairs. After 3000 tries with 20 ms between them, a minute at
    // least, it records a failure and returns nothing, which the test's loop takes as the end.
    std::vector<std::pair<std::string, std::string>> next_pause() {
        for (int i = 0; i < 3000; ++i) {
            auto log = MUST(json::decode_text<json::Value>(control(
                http::Method::Get, fmt::format("/__control/requests?path=/__shot&after={}", m_seen))));
            auto const& list = log.find("requests")->as_array();
            if (!list.empty()) {
                // Moves the mark past this request so that the next call finds the following one.
                // The page waits for each shot before asking for another, so no more than one new
                // request is expected at a time.
                m_seen = list.front().find("seq")->as_number().to_u64().value_or(0);
                std::string target = list.front().find("target")->as_string();
                std::vector<std::pair<std::string, std::string>> query;
                // With no question mark, find() gives npos and adding 1 wraps to 0, so the whole
                // target is split instead; a bare "/__shot" has no "=" and yields no pairs.
                auto rest = target.substr(target.find('?') + 1);
                // For "name=room&code=AB12CD" the first piece ends at 9 and the second runs from
                // 10 to 21, the length of the text; start then becomes 22 and the loop ends. The
                // min() turns "no more separators" into the end of the text.
                for (std::size_t start = 0; start <= rest.size();) {
                    auto end = std::min(rest.find('&', start), rest.size());
                    auto piece = rest.substr(start, end - start);
                    auto eq = piece.find('=');
                    // Pieces without "=" are dropped. Values are not percent-decoded, which is
                    // enough for shot names and room codes made of letters, digits and hyphens.
                    if (eq != std::string::npos)
                        query.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
                    start = end + 1;
                }
                return query;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the page did not pause";
        return {};
    }
    // Returns the first match, or an empty string for a missing key, so a failed next_pause() and
    // a shot without a name look the same to the caller.
    static std::string value(std::vector<std::pair<std::string, std::string>> const& query,
                             std::string_view key) {
        for (auto const& [k, v] : query)
            if (k == key)
                return v;
        return "";
    }
    // Call this only when all work for the current shot is done: the page runs on as soon as its
    // request is answered.
    void release() { control(http::Method::Post, "/__control/faults/" + m_rule + "/release"); }

    // Must stay above m_state and m_opened, which are built from its path; members are initialised
    // in the order they are declared.
    test::ProgramFolder m_folder{"voice"};
    fs::path const m_state = m_folder.path() / "service-state";
    fs::path const m_opened = m_folder.path() / "bin" / "opened.txt";
    std::string m_rule;
    // Sequence number of the last shot handled; next_pause() asks only for later ones.
    std::uint64_t m_seen = 0;
};

TEST_F(VoiceApp, SetsUpVoiceOnTheAccountPageAndOpensItFromTheBastion) {
    std::string script = page_script;
    // Replaces only the first occurrence, so the placeholder in the script's opening line must
    // remain the first "SERVICE" in the text.
    script.replace(script.find("SERVICE"), 7, m_service->http_base());
    // The run blocks until the page's script has ended, so it needs a thread of its own while this
    // one answers the shots. A deferred launch would not start before get(), and next_pause()
    // would wait in vain. The bin folder comes first in PATH so that the recording opener is found
    // ahead of the desktop's.
    auto program = std::async(std::launch::async, [&] {
        return m_folder.run(
            test::program_binary, script, 240,
            fmt::format("PATH='{0}/bin':\"$PATH\" XDG_CONFIG_HOME='{0}/config' ", m_folder.path().string()));
    });
    // Empty until the page has created a room, since the code is not known earlier. It then stays
    // in the room to the end of the test, because the Matrix note "1 of 2 connected" counts this
    // member.
    std::optional<RawMember> marrow;
    // Building a std::string from a null pointer is undefined, hence the test for an unset
    // DISPLAY.
    auto const display = std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    // Ends after the last named shot, or when no shot came in time. In the second case
    // program.get() below still collects the run's log, which shows where the script stopped.
    for (;;) {
        auto query = next_pause();
        auto name = value(query, "name");
        if (name.empty())
            break;
        // This pause takes no picture. The result of the command is not looked at, because the
        // page itself waits until it measures 1440 by 900 before going on.
        if (name == "resize") {
            test::capture(fmt::format("DISPLAY='{}' xdotool search --onlyvisible --name '^TARNOCK ROOST$' "
                                      "windowmove 0 0 windowsize 1440 900 2>/dev/null",
                                      display));
        } else {
            // A missing picture is recorded without leaving the test: returning here would keep
            // the page held, and the future's destructor would then wait for the run to end.
            if (auto picture = test::screenshot(display))
                test::keep(*picture, artifacts, name, 1440, 900);
            else
                ADD_FAILURE() << "no picture of " << name;
        }
        // Set while the page is held, because its next step removes the TeamSpeak server and
        // expects the notice to name "Bastion OLD" as a channel left behind. After release() it
        // could come too late.
        if (name == "account-matrix-preferred")
            control(
                http::Method::Post, "/__control/voice",
                R"({"channelsLeft":[{"key":"room","channelId":"11","name":"Bastion OLD","reason":"insecure"}]})");
        // The page has sent its room code along with this shot and next waits for " 2 online". The
        // second member gets an account of its own here, and its token goes into the hello.
        if (name == "room") {
            auto token = MUST(
                json::decode_text<json::Value>(control(http::Method::Post, "/__control/accounts",
                                                       R"({"sid":"76561190000000777","name":"Marrow"})")));
            marrow.emplace(m_service->port(), value(query, "code"), token.find("token")->as_string());
        }
        release();
        // Checked after release(), so the last request is let go as well; leaving earlier would
        // keep the script waiting and the run from finishing.
        if (name == "bastion-squad-voice")
            break;
    }
    // From here on the program has ended, so the log and the files searched below include whatever
    // it wrote while closing.
    auto result = program.get();
    auto opened = test::read_raw(m_opened);
    // Fatal, because the result is parsed as JSON next and a failed run need not have left any.
    ASSERT_EQ(result.exit_code, 0) << result.log << result.result << "\nopened:\n" << opened;
    auto page = MUST(json::decode_text<json::Value>(result.result));
    // The keys used here must match the object returned at the end of the page script, since the
    // result of find() is used without a check.
    auto text = [&](char const* key) { return page.find(key)->as_string(); };
    EXPECT_EQ(text("handle"), "@Squadmate");
    EXPECT_EQ(text("copy"), "Copy");
    EXPECT_EQ(page.find("noServerText")->as_array()[0].as_string(), "Add a TeamSpeak server first");
    EXPECT_EQ(page.find("noServerText")->as_array()[1].as_string(),
              "Nobody in this bastion has added a TeamSpeak server yet. Add one on the Account page.");
    EXPECT_EQ(text("noDiscordTitle"), "Connect Discord first");
    // Both values are the button's hidden flag, so true before means no squad voice was shown, and
    // false after means it appeared once the squad existed.
    EXPECT_TRUE(page.find("squad")->find("before")->as_bool());
    EXPECT_FALSE(page.find("squad")->find("after")->as_bool());
    // Discord, because that was the last preferred voice the script set, after Matrix and
    // TeamSpeak.
    EXPECT_EQ(page.find("squad")->find("label")->as_string(), "Squad voice · Discord");
    auto const password = text("password");
    // An empty password would be "found" at position 0 of every text in the search for secrets, so
    // the length is made certain first.
    ASSERT_GE(password.size(), 12u);

    // What the opener was handed: the Discord consent page, the Matrix page
    // and the TeamSpeak channel (the Discord channel never: the link was gone).
    auto code = text("code");
    EXPECT_NE(opened.find(m_service->http_base() + "/discord/authorize?state="), std::string::npos) << opened;
    EXPECT_NE(opened.find(m_service->http_base() + "/voice/matrix/"), std::string::npos) << opened;
    // The space in the channel's name arrives percent-encoded: room AB12CD gives
    // "channel=Bastion%20AB12CD". Host and port are the joinHost and joinPort the script saved.
    EXPECT_NE(opened.find("ts3server://ts.example.org?port=9987&channel=Bastion%20" + code),
              std::string::npos)
        << opened;
    auto state_at = opened.find("state=");
    ASSERT_NE(state_at, std::string::npos);
    // The search starts at the Discord address so that a "state=" from another address is not
    // taken. The 6 skips "state=" itself, and the next 43 characters are the value.
    auto state = opened.substr(opened.find("state=", opened.find("/discord/authorize?")) + 6, 43);
    auto token_at = opened.find("steam=");
    ASSERT_NE(token_at, std::string::npos) << opened;
    // Cuts the value out between "steam=" and the next "&" or line end: "steam=abc&x=1" gives
    // "abc". The newline counts because the opener writes one address per line.
    auto token = opened.substr(token_at + 6, opened.find_first_of("&\n", token_at) - token_at - 6);
    // A short or empty token would match by chance and make the search below meaningless.
    ASSERT_GT(token.size(), 20u);

    // No secret stays anywhere the program or the service keeps things.
    std::string kept = result.log;
    // Only data and config are walked. The bin folder cannot be included, as opened.txt holds the
    // state and the token, and neither is the page's own result, which carries the password.
    for (auto const& entry : fs::recursive_directory_iterator(m_folder.path() / "data"))
        if (entry.is_regular_file())
            kept += test::read_raw(entry.path());
    for (auto const& entry : fs::recursive_directory_iterator(m_folder.path() / "config"))
        if (entry.is_regular_file())
            kept += test::read_raw(entry.path());
    std::string heard;
    // The newline keeps neighbouring events apart, so a match cannot be made up from the end of
    // one and the start of the next.
    for (auto const& event : page.find("heard")->as_array())
        heard += event.as_string() + "\n";
    for (auto const& notice : page.find("results")->as_array())
        heard += notice.as_string() + "\n";
    auto service_state = test::read_raw(m_state / "state.json");
    // Without this, a missing or unread state file would pass every search below, since nothing is
    // found in an empty text.
    EXPECT_FALSE(service_state.empty());
    // The list mixes fixed values typed by the script, including the key of the refused save, with
    // the three made during the run. A new credential in the script has to be added here, or
    // nothing looks for it.
    for (std::string const& secret :
         {std::string("QK-E2E-SECRET-1"), std::string("QK-E2E-SECRET-UNREACHABLE"),
          std::string("BOT-E2E-SECRET-2"), std::string("QK-E2E-SECRET-3"),
          std::string("@warden-e2e:example.org"), password, state, token}) {
        EXPECT_EQ(kept.find(secret), std::string::npos) << secret << " is in the program's log or data";
        EXPECT_EQ(heard.find(secret), std::string::npos) << secret << " was in an event or a notice";
        EXPECT_EQ(service_state.find(secret), std::string::npos) << secret << " is in the service's state";
    }
}

} // namespace
} // namespace roost
