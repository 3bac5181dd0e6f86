// The update sheet of the real program under a private X server, against the
// real updater and the stand-in service's update endpoint: an optional
// release lights the pill, the sheet asks the page's unsaved-work guard before
// it installs, draws the download's progress and offers a retry when the
// download breaks off, and the retry installs; a mandatory release opens the
// sheet by itself and its package, signed with this build tree's test key, is
// staged and started as the installer before the program ends; a package of
// another key never starts; and the sample release that `make run` offers
// installs with the key the build trusts and starts the program again.
//
// The page reaches the endpoint through the About page, whose visit runs a
// check at once, instead of waiting for the first scheduled check.

#include "app/updates/update_support.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "config/build_settings.hpp"
#include "shell/gtk_test_support.hpp"

#define ROOST_DEV_SERVICE_BINARY ROOST_BINARY_DIR "/tools/dev-service/dev-service"
#define ROOST_TEST_CA_DIR ROOST_BINARY_DIR "/test-ca"
#include "e2e/program_run.hpp"
#include "support/dev_service.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

auto* const display = ::testing::AddGlobalTestEnvironment(new test::DisplayEnvironment);

fs::path const app_binary = fs::path(ROOST_BINARY_DIR) / "main" / "tarnockroost";
// The throw-away key pair that a loopback build's configuration makes and
// trusts, and the sample release the build signs with it.
fs::path const key_dir = fs::path(ROOST_BINARY_DIR) / "update-test-key";
fs::path const sample_dir = fs::path(ROOST_BINARY_DIR) / "update-sample";

constexpr std::size_t kPackageSize = 2 * 1024 * 1024;

using AppRun = test::ProgramRun;
using test::capture;

std::vector<std::string> string_array(json::Value const* value) {
    std::vector<std::string> out;
    if (value && value->is_array())
        for (auto const& item : value->as_array())
            out.push_back(item.is_string() ? item.as_string() : "<not a string>");
    return out;
}

// Compact JSON in the page's own key order.
std::string as_text(json::Value const& value) {
    return json::to_string(value, {.key_order = json::KeyOrder::AsStored});
}

std::string text_of(json::Value const& object, std::string_view key) {
    auto const* found = object.find(key);
    return found && found->is_string() ? found->as_string() : "<missing>";
}

class UpdateSheetApp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(app_binary) || !fs::exists(test::DevServiceProcess::binary()))
            GTEST_SKIP() << "the program or the stand-in service is not built";
        auto public_key = test::read_text(key_dir / "roost.pub");
        if (!build::kUpdatePubkey.empty() && build::kUpdatePubkey != test::base64(public_key))
            GTEST_SKIP() << "this build trusts a configured update key, not the build tree's test key";
        ASSERT_FALSE(build::kUpdatePubkey.empty())
            << "the build trusts no update key: install minisign (scripts/install-deps) and reconfigure";
        m_keys = {key_dir / "roost.pub", key_dir / "roost.key"};

        auto started = test::DevServiceProcess::start({.extra_args = service_arguments()});
        ASSERT_TRUE(started) << started.error();
        m_service.emplace(std::move(*started));
        m_control.emplace(m_service->http_base());

        fs::create_directories(m_dir / "config");
        // A QA launch (the update endpoint override) reads only a scratch
        // settings file with a client id and a loopback service.
        std::ofstream(m_dir / "data" / "settings.json")
            << fmt::format(R"({{"cid":"E2Eupd01","wsBase":"ws://{}"}})", m_service->authority());
    }

    // Beside --control.
    virtual std::vector<std::string> service_arguments() const { return {}; }

    // A stand-in installer: writes the arguments it was started with to
    // `installer-ran`, padded to the package size with a trailing comment.
    std::string installer_package() const {
        auto record = (m_dir / "installer-ran").string();
        std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".tmp' && mv '" + record +
                             ".tmp' '" + record + "'\nexit 0\n#";
        script.resize(kPackageSize - 1, 'x');
        script += '\n';
        return script;
    }

    // Publishes `version` with a package signed by the build's test key, or
    // by `signer`.
    void publish(std::string const& version, bool mandatory, std::string const& notes,
                 test::MinisignKeys const* signer = nullptr) {
        auto package = installer_package();
        auto file = m_dir / "package.bin";
        test::write_text(file, package);
        auto signature = (signer ? *signer : m_keys)
                             .sign(file, "timestamp:0 file:roost-" + version + ".run version:" + version);
        ASSERT_TRUE(signature) << "minisign could not sign the package";

        std::string name = "roost-" + version + ".run";
        std::string manifest = R"({"version":")" + version + R"(","notes":)";
        json::append_string(manifest, notes);
        manifest += fmt::format(
            R"(,"pub_date":"2026-12-01T10:00:00Z","mandatory":{},)"
            R"("platforms":{{"linux-x86_64":{{"url":"{}/updates/packages/{}","signature":"{}"}}}}}})",
            mandatory ? "true" : "false", m_service->http_base(), name, test::base64(*signature));
        std::string publication = R"({"manifest":)";
        json::append_string(publication, manifest);
        publication +=
            R"(,"packages":[{"name":")" + name + R"(","bodyBase64":")" + test::base64(package) + R"("}]})";
        ASSERT_EQ(m_control->post("/__control/updates", publication).status, 204);
    }

    // Starts the program from a folder without front-end files (every page
    // comes from the asset store), pointed at the stand-in update endpoint;
    // `script` runs in the main window.
    AppRun run(std::string const& script) {
        return m_folder.run(
            app_binary, script, 150,
            fmt::format(
                "XDG_CONFIG_HOME='{}/config' TARNOCKROOST_QA_UPDATE_ENDPOINT='{}/updates/latest.json' ",
                m_dir.string(), m_service->http_base()));
    }

    // The logged requests for `path` (method and body of each).
    std::vector<std::pair<std::string, std::string>> requests(std::string const& path) {
        std::vector<std::pair<std::string, std::string>> out;
        auto parsed = json::parse(m_control->get("/__control/requests?path=" + path).body);
        if (!parsed || !parsed->find("requests"))
            return out;
        for (auto const& entry : parsed->find("requests")->as_array()) {
            auto const* body = entry.find("body");
            out.emplace_back(text_of(entry, "method"), body && body->is_string() ? body->as_string() : "");
        }
        return out;
    }

    // Page helpers that need the service: `report(value)` leaves a JSON text
    // in the service's request log (the program may end before a script's
    // own answer is written), `handOver()` waits for the program to end in
    // an install and throws when the install fails instead.
    std::string service_helpers() const {
        return fmt::format(R"JS(
          const report = (value) => fetch('{}/e2e/report', {{ method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }});
          const handOver = () => until(() => status().startsWith("Couldn't install") && status(), 'the hand-over', 90000)
            .then((text) => {{ throw new Error(text); }});
        )JS",
                           m_service->http_base());
    }

    // The one value the page reported.
    std::optional<json::Value> reported() {
        auto reports = requests("/e2e/report");
        if (reports.size() != 1)
            return std::nullopt;
        auto value = json::parse(reports[0].second);
        if (!value || !value->is_object())
            return std::nullopt;
        return std::move(*value);
    }

    // The arguments the stand-in installer was started with; nothing when it
    // did not run within a bounded wait.
    std::optional<std::string> installer_arguments() {
        if (!test::eventually([&] { return fs::exists(m_dir / "installer-ran"); }, 20s))
            return std::nullopt;
        return test::read_text(m_dir / "installer-ran");
    }

    // The program's log messages, without their time stamps.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> out;
        std::istringstream all(test::read_text(m_dir / "data" / "tarnockroost.log"));
        for (std::string line; std::getline(all, line);)
            if (auto at = line.find("] "); at != std::string::npos)
                out.push_back(line.substr(at + 2));
        return out;
    }

    test::MinisignKeys m_keys;
    std::optional<test::DevServiceProcess> m_service;
    std::optional<test::Control> m_control;
    test::ProgramFolder m_folder{"update"};
    fs::path const m_dir = m_folder.path();
};

// Page helpers: bounded waits on the page's own timers, the shell's route
// state, the update sheet's parts, and a record of every status line and
// progress width the sheet shows (a mutation observer misses no step).
constexpr char const* helpers = R"JS(
  const until = async (check, what, ms = 40000) => {
    for (const end = Date.now() + ms * timeScale; Date.now() < end; ) {
      const value = check();
      if (value) return value;
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  const settled = (route) => {
    const stage = document.querySelector('.v2-stage');
    return document.querySelector('.v2-shell')?.dataset.route === route &&
      Boolean(stage?.querySelector(':scope > .v2-route-host'));
  };
  const visit = async (route) => {
    location.hash = '#/' + route;
    await until(() => settled(route), `the ${route} page`);
  };
  const sheet = () => document.querySelector('dialog.v2-update-sheet');
  const pill = () => document.querySelector('button.v2-update-pill');
  const part = (selector) => sheet().querySelector(selector);
  const status = () => part('.v2-update-status').textContent;
  const shownActions = () => [...part('.v2-update-actions').querySelectorAll('button')]
    .filter((b) => !b.hidden).map((b) => b.textContent);
  const sheetView = () => ({
    open: sheet().open,
    mandatory: sheet().dataset.mandatory,
    title: part('.v2-update-title').textContent,
    notes: [...part('.v2-update-notes-body').children].map((e) => e.tagName === 'UL'
      ? 'list:' + [...e.children].map((li) => li.textContent).join('|') : 'paragraph:' + e.textContent),
    pictures: sheet().querySelectorAll('img').length,
    status: status(),
    actions: shownActions(),
  });
  const pillView = () => ({ shown: !pill().hidden, label: pill().textContent, aria: pill().getAttribute('aria-label') });
  const steps = [];
  const record = () => {
    const bar = part('.v2-update-progress');
    const text = status();
    if (!text) return;
    const step = `${text} | ${bar.hidden ? 'no bar' : part('.v2-update-progress-fill').style.width}`;
    if (steps[steps.length - 1] !== step) steps.push(step);
  };
  const watchSheet = () => new MutationObserver(record).observe(sheet(), {
    subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['style', 'hidden'] });
  const leaveDialog = () => document.querySelector('dialog.v2-form-dialog[open]');
  const answerLeave = async (label) => {
    const dialog = await until(leaveDialog, 'the unsaved-work question');
    const question = dialog.querySelector('h2').textContent;
    [...dialog.querySelectorAll('button')].find((b) => b.textContent === label).click();
    await until(() => !leaveDialog(), 'the question to close');
    return question;
  };
)JS";

constexpr char const* release_notes = "New maps and a faster start.\n"
                                      "- Bakurani at night\n"
                                      "* <img src=x onerror=alert(1)> stays text\n"
                                      "Thanks for playing.";

TEST_F(UpdateSheetApp, AnOptionalUpdateWaitsForUnsavedWorkShowsItsBrokenDownloadAndInstallsOnRetry) {
    publish("1.7.0", false, release_notes);
    // The first package answer declares its full length but breaks off half
    // way; the retry gets all of it.
    ASSERT_EQ(m_control
                  ->post("/__control/faults", R"({"path":"/updates/packages/roost-1.7.0.run",)"
                                              R"("method":"GET","truncateAt":1048576})")
                  .status,
              200);

    auto app = run(std::string(helpers) + service_helpers() + R"JS(
      await until(() => settled('home'), 'the home page');
      await visit('about');
      const about = await until(() => {
        const line = document.querySelector('.v2-about-running')?.textContent ?? '';
        return /ready to install|latest release|Could not|could not be reached/.test(line) ? line : null;
      }, 'the About page check');
      const afterCheck = { about, pill: pillView(), sheetOpen: sheet().open };

      await visit('settings');
      const callsign = await until(() => document.querySelector('input[name=callsign]'), 'the settings form');
      callsign.value = 'Unsaved Warden';
      callsign.dispatchEvent(new Event('input', { bubbles: true }));
      await until(() => /Unsaved changes/.test(document.querySelector('.v2-settings')?.textContent ?? ''), 'the unsaved state');

      pill().click();
      await until(() => sheet().open, 'the sheet');
      const opened = sheetView();
      watchSheet();
      part('.v2-update-now').click();
      const asked = await answerLeave('Stay');
      await until(() => status().startsWith('Update postponed'), 'the postponed install');
      const postponed = { ...sheetView(), callsign: callsign.value, route: document.querySelector('.v2-shell').dataset.route };

      part('.v2-update-now').click();
      await answerLeave('Leave');
      await until(() => status().startsWith("Couldn't install"), 'the failed install');
      await report({ afterCheck, opened, asked, postponed, failed: sheetView(), steps });

      part('.v2-update-now').click();
      await answerLeave('Leave');
      await handOver();
    )JS");
    ASSERT_EQ(app.exit_code, 0) << app.result << "\n" << app.log;
    auto result = reported();
    ASSERT_TRUE(result) << app.log;
    auto const& r = *result;

    // The About page's check found the release: the pill lights, the sheet
    // of an optional update stays closed.
    EXPECT_EQ(text_of(*r.find("afterCheck"), "about"),
              "You are running TARNOCK ROOST 1.6.0. Version 1.7.0 is ready to install.");
    EXPECT_EQ(as_text(*r.find("afterCheck")->find("pill")),
              R"({"shown":true,"label":"Update 1.7.0 ready","aria":"Update 1.7.0 is ready to install"})");
    EXPECT_FALSE(r.find("afterCheck")->find("sheetOpen")->as_bool());

    // The pill opens the sheet with the release's notes, set as text.
    EXPECT_EQ(
        as_text(*r.find("opened")),
        R"({"open":true,"mandatory":"false","title":"TARNOCK ROOST 1.7.0",)"
        R"("notes":["paragraph:New maps and a faster start.",)"
        R"("list:Bakurani at night|<img src=x onerror=alert(1)> stays text","paragraph:Thanks for playing."],)"
        R"("pictures":0,"status":"","actions":["Update now","Later"]})");

    // "Stay" keeps the edits and the page, and nothing is downloaded.
    EXPECT_EQ(text_of(r, "asked"), "Leave without saving?");
    auto const& postponed = *r.find("postponed");
    EXPECT_EQ(text_of(postponed, "status"), "Update postponed. Save your work, then choose Update now.");
    EXPECT_TRUE(postponed.find("open")->as_bool());
    EXPECT_EQ(text_of(postponed, "callsign"), "Unsaved Warden");
    EXPECT_EQ(text_of(postponed, "route"), "settings");

    // "Leave" starts the install: the bar follows the real download up to
    // where the answer broke off, then the sheet offers a retry and the
    // download page.
    auto steps = string_array(r.find("steps"));
    ASSERT_GE(steps.size(), 6u) << app.result;
    EXPECT_EQ(steps[0], "Checking for unsaved work… | no bar");
    EXPECT_EQ(steps[1], "Update postponed. Save your work, then choose Update now. | no bar");
    EXPECT_EQ(steps[2], "Checking for unsaved work… | no bar");
    EXPECT_EQ(steps[3], "Preparing… Roost restarts after installing. | 0%");
    std::regex const downloading(R"(^Downloading… (\d+\.\d) of 2\.0 MB \| (\d+)%$)");
    int last_percent = -1;
    std::size_t downloads = 0;
    for (std::size_t i = 4; i + 1 < steps.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(steps[i], match, downloading)) << steps[i];
        int percent = std::stoi(match[2].str());
        EXPECT_GE(percent, last_percent) << steps[i];
        last_percent = percent;
        ++downloads;
    }
    EXPECT_GE(downloads, 1u);
    EXPECT_EQ(steps[steps.size() - 2], "Downloading… 1.0 of 2.0 MB | 50%");
    EXPECT_EQ(steps.back(), "Couldn't install the update. Download it from 127.0.0.1 | no bar");
    EXPECT_EQ(as_text(*r.find("failed")->find("actions")),
              R"(["Try again","Later","Open the download page"])");

    // Only the two allowed installs asked for the package; "Try again" asked
    // the page again and handed the whole package to its installer.
    EXPECT_EQ(requests("/updates/packages/roost-1.7.0.run").size(), 2u);
    EXPECT_EQ(installer_arguments(), "--quiet\n") << app.log;
    auto messages = log_messages();
    std::vector<std::string> expected = {
        "[update] check found 1.7.0 mandatory=false", "[update] install start",
        "[update] install failed: ", "[update] install start", "[update] installer launched, shutting down"};
    auto at = messages.begin();
    for (auto const& line : expected) {
        at = std::find_if(at, messages.end(), [&](auto const& m) { return m.starts_with(line); });
        ASSERT_NE(at, messages.end()) << "missing or out of order: " << line;
        ++at;
    }
}

TEST_F(UpdateSheetApp, AMandatoryUpdateOpensItselfAndHandsOverToItsInstaller) {
    publish("1.8.0", true, "Required: the new squad protocol.");

    // The program ends inside the install, so the page reports what it saw
    // to the stand-in service before it starts the install.
    auto app = run(std::string(helpers) + service_helpers() + R"JS(
      await until(() => settled('home'), 'the home page');
      await visit('about');
      await until(() => sheet().open, 'the mandatory sheet');
      const opened = sheetView();
      const escapeRefused = !sheet().dispatchEvent(new Event('cancel', { cancelable: true }));
      await report({ opened, escapeRefused, pill: pillView(), stillOpen: sheet().open });
      part('.v2-update-now').click();
      await handOver();
    )JS");
    ASSERT_EQ(app.exit_code, 0) << app.result << "\n" << app.log;

    auto report = reported();
    ASSERT_TRUE(report) << app.log;
    EXPECT_EQ(as_text(*report->find("opened")),
              R"({"open":true,"mandatory":"true","title":"TARNOCK ROOST 1.8.0",)"
              R"("notes":["paragraph:Required: the new squad protocol."],"pictures":0,)"
              R"("status":"This update is required.","actions":["Update now"]})");
    EXPECT_TRUE(report->find("escapeRefused")->as_bool());
    EXPECT_TRUE(report->find("stillOpen")->as_bool());
    EXPECT_EQ(as_text(*report->find("pill")),
              R"({"shown":true,"label":"Update 1.8.0 ready","aria":"Update 1.8.0 is ready to install"})");

    // The verified package was staged privately and started in quiet mode.
    ASSERT_EQ(installer_arguments(), "--quiet\n") << app.log;
    std::optional<fs::path> staged;
    for (auto const& entry : fs::recursive_directory_iterator(m_dir / "data" / "updates"))
        if (entry.path().filename() == "roost-1.8.0.run")
            staged = entry.path();
    ASSERT_TRUE(staged);
    EXPECT_EQ(test::read_text(*staged), installer_package());
    struct stat folder {};
    ASSERT_EQ(::stat(staged->parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0077, 0u);

    // The program ends at once after the installer started, so the install's
    // own closing line ("handed off") may or may not be written.
    auto messages = log_messages();
    std::vector<std::string> expected = {"[update] check found 1.8.0 mandatory=true",
                                         "[update] install start",
                                         "[update] installer launched, shutting down"};
    auto at = messages.begin();
    for (auto const& line : expected) {
        at = std::find(at, messages.end(), line);
        ASSERT_NE(at, messages.end()) << "missing or out of order: " << line;
    }
}

// A package signed by any other key is downloaded in full but never staged
// or started; the sheet offers the retry and the download page.
TEST_F(UpdateSheetApp, APackageSignedByAnotherKeyIsNeverStarted) {
    auto other = test::MinisignKeys::generate(m_dir, "other");
    ASSERT_TRUE(other);
    publish("1.7.1", false, "Signed elsewhere.", &*other);

    auto app = run(std::string(helpers) + R"JS(
      await until(() => settled('home'), 'the home page');
      await visit('about');
      await until(() => !pill().hidden, 'the pill');
      pill().click();
      await until(() => sheet().open, 'the sheet');
      watchSheet();
      part('.v2-update-now').click();
      await until(() => status().startsWith("Couldn't install"), 'the refused install');
      return { steps: steps.filter((step) => !step.startsWith('Downloading… ')), failed: sheetView().actions };
    )JS");
    ASSERT_EQ(app.exit_code, 0) << app.result << "\n" << app.log;
    EXPECT_EQ(
        app.result,
        R"({"steps":["Checking for unsaved work… | no bar","Preparing… Roost restarts after installing. | 0%",)"
        R"("Installing… Roost will restart in a moment. | 100%",)"
        R"("Couldn't install the update. Download it from 127.0.0.1 | no bar"],)"
        R"("failed":["Try again","Later","Open the download page"]})");
    EXPECT_EQ(requests("/updates/packages/roost-1.7.1.run").size(), 1u);
    EXPECT_FALSE(fs::exists(m_dir / "data" / "updates"));
    EXPECT_FALSE(fs::exists(m_dir / "installer-ran"));
    auto messages = log_messages();
    EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                           [](auto const& m) {
                               return m.starts_with(
                                   "[update] install failed: The update package failed its signature check.");
                           }),
              messages.end());
}

// The service as `make run` starts it, offering this build tree's sample.
class SampleUpdateApp : public UpdateSheetApp {
protected:
    std::vector<std::string> service_arguments() const override {
        return {"--update-sample", sample_dir.string()};
    }
};

// The program an installer started again, which a test ends itself: it is
// no child of the test, and runs on after the launch the test made.
class Restarted {
public:
    explicit Restarted(pid_t pid) : m_pid(pid) {}
    ~Restarted() { stop(); }
    Restarted(Restarted const&) = delete;
    Restarted& operator=(Restarted const&) = delete;

    [[nodiscard]] std::optional<fs::path> program() const {
        std::error_code error;
        auto exe = fs::read_symlink(fmt::format("/proc/{}/exe", m_pid), error);
        return error ? std::nullopt : std::optional<fs::path>(exe);
    }
    // Ends it (a zombie that nobody reaps has no program any more).
    bool stop() {
        if (m_pid <= 0)
            return true;
        ::kill(m_pid, SIGTERM);
        bool ended = test::eventually([&] { return !program(); }, 20s);
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ended = test::eventually([&] { return !program(); }, 10s);
        }
        m_pid = 0;
        return ended;
    }

private:
    pid_t m_pid;
};

// The whole flow of `make run`'s update: the About page finds the sample,
// its package verifies with the key this build trusts, is staged as it was
// signed, and its installer (which only logs) is started and starts the
// program again once it has ended.
TEST_F(SampleUpdateApp, TheBuildTreesSampleReleaseInstallsFromTheAboutPageAndTheProgramStartsAgain) {
    auto release = json::parse(test::read_text(sample_dir / "release.json"));
    ASSERT_TRUE(release && release->is_object()) << "the build made no sample release in " << sample_dir;
    auto version = text_of(*release, "version");
    auto package_name = text_of(*release, "package");

    auto app = run(std::string(helpers) + service_helpers() + R"JS(
      await until(() => settled('home'), 'the home page');
      await visit('about');
      const about = await until(() => {
        const line = document.querySelector('.v2-about-running')?.textContent ?? '';
        return /ready to install|latest release|Could not|could not be reached/.test(line) ? line : null;
      }, 'the About page check');
      await until(() => !pill().hidden, 'the pill');
      pill().click();
      await until(() => sheet().open, 'the sheet');
      await report({ about, opened: sheetView() });
      part('.v2-update-now').click();
      await handOver();
    )JS");
    ASSERT_EQ(app.exit_code, 0) << app.result << "\n" << app.log;
    auto report = reported();
    ASSERT_TRUE(report) << app.log;
    EXPECT_EQ(text_of(*report, "about"),
              fmt::format("You are running TARNOCK ROOST {}. Version {} is ready to install.",
                          build::kAppVersion, version));
    auto const& opened = *report->find("opened");
    EXPECT_EQ(text_of(opened, "title"), "TARNOCK ROOST " + version);
    EXPECT_EQ(as_text(*opened.find("actions")), R"(["Update now","Later"])");

    // Staged as signed, then started quietly: the installer only logs.
    std::optional<fs::path> staged;
    if (fs::exists(m_dir / "data" / "updates"))
        for (auto const& entry : fs::recursive_directory_iterator(m_dir / "data" / "updates"))
            if (entry.path().filename() == package_name)
                staged = entry.path();
    ASSERT_TRUE(staged) << app.log;
    EXPECT_EQ(test::read_text(*staged), test::read_text(sample_dir / package_name));
    // The installer logs, waits for the program to end and starts it again,
    // without the page script of this run.
    auto installer_log = m_dir / "data" / "sample-installer.log";
    std::regex const again(" sample installer " + version + " started (/[^\n]*) again \\(pid ([0-9]+)\\)\n");
    std::smatch restart;
    std::string installed;
    ASSERT_TRUE(test::eventually(
        [&] {
            installed = test::read_text(installer_log);
            return std::regex_search(installed, restart, again);
        },
        30s))
        << installed << app.log;
    EXPECT_NE(installed.find("sample installer " + version + " started with: --quiet"), std::string::npos)
        << installed;
    Restarted restarted(std::stoi(restart[2].str()));
    EXPECT_EQ(fs::path(restart[1].str()), fs::canonical(app_binary));
    // It is the running instance (its set-up ran), not a launch that handed
    // its command line to one still ending.
    auto setups = [&] {
        auto lines = log_messages();
        return std::count_if(lines.begin(), lines.end(),
                             [](auto const& line) { return line.starts_with("setup fresh_layout="); });
    };
    EXPECT_TRUE(test::eventually([&] { return setups() == 2; }, 60s))
        << test::read_text(m_dir / "data" / "tarnockroost.log");
    EXPECT_EQ(restarted.program(), fs::canonical(app_binary));
    EXPECT_TRUE(restarted.stop());

    auto messages = log_messages();
    std::vector<std::string> expected = {fmt::format("[update] check found {} mandatory=false", version),
                                         "[update] install start",
                                         "[update] installer launched, shutting down"};
    auto at = messages.begin();
    for (auto const& line : expected) {
        at = std::find(at, messages.end(), line);
        ASSERT_NE(at, messages.end()) << "missing or out of order: " << line;
    }
}

} // namespace
} // namespace roost
