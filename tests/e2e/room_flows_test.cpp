// Two real program instances in one room of the stand-in room server, driven
// through the Bastion page's own controls: A creates the room and B joins;
// A exports the fresh room's plan (the file lands in A's download folder with
// exactly the bytes the page built) and imports it back; A posts a supply
// request that A acknowledges, B claims and B marks delivered, each step seen
// in both rooms; A changes the room's map from the map chip and both maps
// follow it; A starts a new round and is told the round the room holds.

#include "base/helpers/raw_file.hpp"
#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "e2e/program_with_service.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both pages: waits, the result bar's notices, the room view, and the way
// into a room through the start form.
constexpr char const* room_page = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const results = [];
  window.addEventListener('tarnock:result', (event) => results.push(event.detail));
  const until = async (what, check, ms = 20000) => {
    for (const end = performance.now() + ms * timeScale; performance.now() < end; await sleep(10)) {
      const value = check();
      if (value) return value;
    }
    throw new Error(`timed out waiting for ${what}; results: ${JSON.stringify(results.slice(-4))}; status: ${status()}`);
  };
  const status = () => document.querySelector('.v2-bn-status')?.textContent ?? '';
  const result = (text) => results.find((r) => r.message === text);
  const preload = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  await until('the bridge', () => preload() && window.__ROOST__);
  const bridge = await import(preload().href);
  let view = null;
  await bridge.subscribeDesktop('roost://room', (next) => { view = next; });
  const room = () => view?.room ?? null;
  const byText = (selector, text, root = document) => [...root.querySelectorAll(selector)].find((e) => e.textContent.trim() === text) ?? null;
  const online = () => document.querySelector('.v2-bn-dot.is-online');
  const enter = async (callsign, start) => {
    await until('the shell', () => document.querySelector('.v2-shell'));
    location.hash = '#/room';
    const field = await until('the start form', () => document.querySelector('input[aria-label="Your callsign"]'));
    field.value = callsign;
    // A start that races the shell's own sign-in check is refused as stale
    // and tried again a little later.
    for (let i = 0; i < 40 && !online(); i += 1) {
      const button = start();
      await until('the answer to the start', () => !button.disabled, 4000);
      if (/^[A-Z0-9]{6}$/.test(document.querySelector('.v2-bn-code')?.textContent ?? '')) break;
      await sleep(250);
    }
    await until('an online room', online, 6000);
  };
  const members = () => Object.values(room()?.members ?? {}).filter((m) => m.connected).length;
  const request = () => room()?.requests?.['request-e2e'] ?? null;
  const requestCard = () => document.querySelector('.v2-bn-request');
  const press = async (label) => {
    const button = await until(`the ${label} button`, () => {
      const found = byText('.v2-bn-request button', label);
      return found && !found.disabled && found;
    });
    button.click();
  };
  const shownMap = () => document.querySelector('.v2-bn-mappicker .is-selected')?.textContent ?? null;
  const withheld = () => status().startsWith('Room map differs');
)JS";

// The fixture owns both program folders, and the test body holds the futures that use them. A
// future from std::async blocks in its destructor until its task ends, so even when an assertion
// leaves the test early, both runs finish before the folders are destroyed.
class RoomFlowsApp : public test::ProgramWithService {
protected:
    void SetUp() override {
        start_service(30s);
        // A fatal failure or a skip inside a called function returns from that function alone, so
        // SetUp has to look for it. Without this return the settings below would ask m_service for
        // its address after a start that did not succeed.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (auto* folder : {&m_a, &m_b}) {
            // Just the config folder is created here. An ofstream creates no folders, so the
            // settings file further down relies on "data" being there already.
            fs::create_directories(folder->path() / "config");
            // Each instance gets a download folder under its own root, so the file A exports can
            // be found and counted without touching the user's real one. The stream is a
            // temporary: it is closed, and the file complete, at the end of the statement, well
            // before a program starts.
            std::ofstream(folder->path() / "config" / "user-dirs.dirs")
                << "XDG_DOWNLOAD_DIR=\"" << (folder->path() / "downloads").string() << "\"\n";
            // Both instances point at the same service, which lets them meet in one room, but each
            // has a cid of its own. The doubled braces are fmt's escapes for the JSON object's own
            // braces.
            std::ofstream(folder->path() / "data" / "settings.json")
                << fmt::format(R"({{"cid":"{}","wsBase":"{}","reducedMotion":true}})",
                               folder == &m_a ? "E2EFlowA" : "E2EFlowB", m_service->ws_base());
        }
    }

    // Starts one instance on its own thread and returns at once, so that two can run side by side.
    // The script is captured by value because callers pass temporaries; the folder is captured by
    // reference and must outlive the run, as the fixture's members do. The shared helpers go in
    // front of the script, which is why it can call enter, until and press without defining them.
    std::future<test::ProgramRun> run(test::ProgramFolder const& folder, std::string const& script) {
        return std::async(std::launch::async, [this, &folder, script] {
            // This setting leads the program to the user-dirs.dirs file that SetUp wrote under the
            // same folder.
            return folder.run(test::program_binary, std::string(room_page) + script, 150,
                              fmt::format("XDG_CONFIG_HOME='{}/config' ", folder.path().string()));
        });
    }

    test::ProgramFolder m_a{"flowA"};
    test::ProgramFolder m_b{"flowB"};
};

// The two pages run at the same time and pace each other through what the room holds. A waits for
// two connected members before it exports; B waits for the acknowledgement before it claims; A's
// chat line "a-saw-claim" releases B's delivery; B's "b-done" releases A's new round. Dropping or
// reordering one of these signals leaves the other page waiting until its limit runs out.
TEST_F(RoomFlowsApp, ExportImportRequestStepsMapChangeAndNewRoundAcrossTwoInstances) {
    // A goes first because its room has to exist before B can be given a code. For the export the
    // script wraps URL.createObjectURL during the click, keeps the blob that passes through, and
    // puts the original back; that blob's text is what the saved file is compared with later. The
    // request is put after the import, since the import replaces the room's plan and starts a
    // round itself. For the same reason the round number is read again just before NEW ROUND is
    // pressed.
    auto a = run(m_a, R"JS(
      await enter('Ace', () => {
        const create = byText('.v2-bn-start button', 'Create room');
        create.click();
        return create;
      });
      await until('B in the room', () => members() === 2);

      // The fresh room's plan: what the page built is what the file holds.
      const built = [];
      const original = URL.createObjectURL;
      URL.createObjectURL = (blob) => {
        built.push(blob);
        return original.call(URL, blob);
      };
      const round0 = room().round;
      document.querySelector('button[aria-label="Download room JSON"]').click();
      await until('the export result', () => results.find((r) => /download started|could not|exported/.test(r.message)));
      URL.createObjectURL = original;
      const exported = { text: await built[0].text(), result: results.at(-1) };

      // ... and it imports again.
      document.querySelector('button[aria-label="Import room JSON"]').click();
      const dialog = await until('the import dialog', () => document.querySelector('dialog.v2-form-dialog[open]'));
      const input = dialog.querySelector('input[type=file]');
      const files = new DataTransfer();
      files.items.add(new File([exported.text], 'plan.json', { type: 'application/json' }));
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
      await until('the preview', () => /Review the replacement below/.test(dialog.querySelector('[role=status]')?.textContent ?? '')
        || /Cannot import plan/.test(dialog.querySelector('[role=status]')?.textContent ?? ''));
      const previewStatus = dialog.querySelector('[role=status]').textContent;
      byText('button', 'Replace room plan', dialog)?.click();
      await until('the imported plan', () => result('Room plan imported. Requests reopened and a new round started.'));

      // A request that A acknowledges; B claims it and delivers it.
      await bridge.invokeDesktop('roost_room_apply', { op: { op: 'req.put', req: { id: 'request-e2e', kind: 'ammo', at: [0.5, 0.5], by: '', ts: 1, status: 'open' } } });
      await until('the request card', requestCard);
      await press('Acknowledge');
      await until('the acknowledgement', () => request()?.acknowledgedBy === 'Ace');
      await until("B's claim", () => request()?.status === 'claimed');
      // The card is drawn from the newest view by the next frame.
      await until('the claimed card', () => /CLAIMED BY/.test(requestCard()?.textContent ?? ''));
      const claimedOnA = { by: request().claimedBy, card: requestCard().textContent };
      // B marks it delivered only once A has seen the claim: both steps in
      // one batch would never show A the claimed card.
      await bridge.invokeDesktop('roost_room_apply', { op: { op: 'chat', text: 'a-saw-claim' } });
      await until("B's delivery", () => request()?.status === 'delivered');
      await until('the delivered card', () => /DELIVERED/.test(requestCard()?.textContent ?? ''));
      const deliveredOnA = requestCard()?.textContent ?? '';

      // The map chip: the room moves to Ozeti and A's map with it.
      document.querySelector('.v2-bn-mapchip').click();
      byText('.v2-bn-mappicker button', 'Ozeti').click();
      await until('the room on Ozeti', () => room()?.map === 'ozeti');
      await until('the changed map', () => result('Map changed to Ozeti.'));
      await until('Ozeti on the map', () => shownMap() === 'Ozeti' && !withheld());
      // Late answers have had their time.
      await sleep(1500);
      const afterChange = { shown: shownMap(), withheld: withheld(), status: status() };

      // The new round clears every request: B has seen its own delivery and
      // the new map first.
      await until('B done', () => (room()?.chat ?? []).some((line) => line.text === 'b-done'));
      const before = room().round;
      byText('button', 'NEW ROUND').click();
      const roundText = await until('the new round', () => results.find((r) => /^Round \d+ started\.$|^New round started\.$/.test(r.message)));
      await until('the new round in the room', () => room().round === before + 1);
      return { round0, exported, previewStatus, claimedOnA, deliveredOnA, afterChange, before, round: room().round, roundText: roundText.message };
    )JS");
    // Fetched while A is running, and A meanwhile waits for a second member.
    std::string const code = first_room_code();
    // Six characters is also the length the page's own check of the shown code requires. On
    // failure the test returns here, and the destructor of a waits for A's run to end.
    ASSERT_EQ(code.size(), 6u) << "A never connected";
    // Unlike A's script this one is a format string: the single {} takes the room code, and each
    // brace of the JavaScript is doubled. Two waits get 60000 ms instead of the default 20000,
    // both multiplied by timeScale, because A has several steps to finish first: the export and
    // import before it acknowledges, and the map change after the delivery.
    auto b = run(m_b, fmt::format(R"JS(
      await enter('Bee', () => {{
        document.querySelector('input[aria-label="Room code"]').value = '{}';
        document.querySelector('.v2-bn-join').requestSubmit();
        return document.querySelector('.v2-bn-join button');
      }});
      await until("A's acknowledgement", () => request()?.acknowledgedBy === 'Ace', 60000);
      const acknowledgedOnB = requestCard().textContent;
      await press('Claim');
      await until('the claim', () => request()?.status === 'claimed' && request().claimedBy === 'Bee');
      await until('A seeing the claim', () => (room()?.chat ?? []).some((line) => line.text === 'a-saw-claim'));
      await press('Mark delivered');
      const delivered = await until('the delivery', () => request()?.status === 'delivered' && request());
      await until('the room on Ozeti', () => room()?.map === 'ozeti', 60000);
      await until('Ozeti on the map', () => shownMap() === 'Ozeti' && !withheld());
      await bridge.invokeDesktop('roost_room_apply', {{ op: {{ op: 'chat', text: 'b-done' }} }});
      return {{ acknowledgedOnB, delivered }};
    )JS",
                                  code));
    // Both instances must be running before the first get. Waiting for A before B is launched
    // would leave A alone in the room until its wait for two members ran out.
    auto ra = a.get();
    auto rb = b.get();
    // Both runs are reported: a wait that ran out in one page is mostly
    // explained by where the other one stood.
    EXPECT_EQ(ra.exit_code, 0) << ra.result << "\n" << ra.log;
    EXPECT_EQ(rb.exit_code, 0) << rb.result << "\n" << rb.log;
    // EXPECT does not end the test, so this does. The checks below read members of the objects the
    // scripts return at their very end, and some follow a found member without testing it for
    // null.
    if (HasFailure())
        return;
    auto va = MUST(json::decode_text<json::Value>(ra.result));
    auto vb = MUST(json::decode_text<json::Value>(rb.result));
    // Follows the keys down through nested objects: {"claimedOnA", "by"} goes from the result to
    // claimedOnA and then to its text "Bee". Once a step finds nothing, the pointer stays null for
    // the remaining keys, and the answer is "<missing>". A value that is not a string gives the
    // same, so a comparison fails with readable text.
    auto text = [](json::Value const& v, std::initializer_list<char const*> path) {
        json::Value const* here = &v;
        for (auto const* key : path)
            here = here && here->is_object() ? here->find(key) : nullptr;
        return here && here->is_string() ? here->as_string() : std::string("<missing>");
    };

    // The export: written into A's download folder, with the page's bytes,
    // before the page said so.
    EXPECT_EQ(text(va, {"exported", "result", "message"}),
              "Room plan JSON download started; check your Downloads folder.")
        << ra.result;
    std::vector<fs::path> files;
    // Iterating over a folder that does not exist would throw. With this test the list stays empty
    // and the count below reports it.
    if (fs::is_directory(m_a.path() / "downloads"))
        for (auto const& entry : fs::directory_iterator(m_a.path() / "downloads"))
            files.push_back(entry.path());
    // Fatal because files[0] is used next. A second file, such as a leftover partial one, fails
    // here too.
    ASSERT_EQ(files.size(), 1u) << "A's download folder";
    EXPECT_TRUE(files[0].filename().string().starts_with("tarnock-room-live-")) << files[0];
    EXPECT_EQ(test::read_raw(files[0]), text(va, {"exported", "text"}));
    // The mask keeps the nine permission bits, so the file must be exactly 0600; 0644, readable by
    // others, would fail.
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The page's wait accepts a status that merely contains the phrase, or a refusal; this pins
    // the whole text.
    EXPECT_EQ(text(va, {"previewStatus"}),
              "Review the replacement below. Nothing changes until you confirm.");

    // Each step of the request in both rooms.
    EXPECT_NE(text(vb, {"acknowledgedOnB"}).find("acknowledged by Ace"), std::string::npos) << rb.result;
    EXPECT_EQ(text(va, {"claimedOnA", "by"}), "Bee") << ra.result;
    EXPECT_NE(text(va, {"claimedOnA", "card"}).find("CLAIMED BY Bee"), std::string::npos) << ra.result;
    EXPECT_NE(text(va, {"deliveredOnA"}).find("DELIVERED"), std::string::npos) << ra.result;
    // B's wait returns the request object itself, so this is the request as B's page saw it at
    // that moment.
    EXPECT_EQ(text(vb, {"delivered", "status"}), "delivered");

    // The changer's map followed the room's and stayed there.
    EXPECT_EQ(text(va, {"afterChange", "shown"}), "Ozeti") << ra.result;
    // Read directly because the value is a boolean, which the text helper would report as missing.
    EXPECT_FALSE(va.find("afterChange")->find("withheld")->as_bool()) << ra.result;

    // The new round is the one the room holds.
    auto const round = MUST(json::decode_value<std::uint32_t>(*va.find("round")));
    // If the round was 3 before the press, the page waits for 4 and the notice must read "Round 4
    // started." The script's wait also accepts "New round started.", but that notice names no
    // round and fails here.
    EXPECT_EQ(text(va, {"roundText"}), fmt::format("Round {} started.", round)) << ra.result;
}

} // namespace
} // namespace roost
