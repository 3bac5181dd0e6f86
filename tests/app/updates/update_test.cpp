/*
 * Checks the updater from its parsers up to whole installs. The first tests call the version,
 * address, manifest and comment readers directly, the signature tests work on keys and signatures
 * made by the minisign tool, and the cache tests store and read releases in an UpdateState. The
 * command tests start a dev-service process, publish a manifest and a signed package through its
 * control interface, and run the update commands, mostly through a dispatcher on a headless shell.
 * Their package is a shell script that writes down its arguments, so a test can see whether an
 * installer started. A release must be published before the call that is to find it, and cache,
 * clock and log carry over between the calls of one test.
 */
#include "app/desktop/hotkeys.hpp"
#include "app/env_guard.hpp"
#include "app/updates/minisign.hpp"
#include "app/updates/update.hpp"
#include "app/updates/update_support.hpp"
#include "app/updates/updater.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace roost {
namespace {

using namespace std::chrono_literals;

// For texts known to parse: MUST takes the value out and leaves the caller no failure to look at,
// so a test of a refused version calls the parser itself, as with "1.7" below.
SemanticVersion version(std::string_view text) {
    return MUST(parse_semantic_version(text));
}

// ---- versions, addresses, manifests ----

TEST(SemanticVersionOrder, FollowsSemVerPrecedence) {
    // Each is lower than the next.
    std::string_view const ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                          "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                                          "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0"};
    // Neighbours are compared in both directions, so a comparison that answered less for every
    // pair would fail. Two pairs separate numeric from textual order: beta.2 before beta.11 and
    // 1.2.0 before 1.10.0, both of which a plain string comparison would reverse.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_EQ(compare_semantic_versions(version(ascending[i]), version(ascending[i + 1])),
                  std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_semantic_versions(version(ascending[i + 1]), version(ascending[i])),
                  std::strong_ordering::greater);
    }
    // Build metadata has no precedence, so 1.6.0+build.7 is neither newer nor older than 1.6.0 and
    // would not count as an update to it.
    EXPECT_EQ(compare_semantic_versions(version("1.6.0+build.7"), version("1.6.0")),
              std::strong_ordering::equal);
    // The release form takes a leading v and drops it, but still wants all three numbers.
    EXPECT_EQ(MUST(parse_release_version("v1.7.0")), version("1.7.0"));
    EXPECT_FALSE(parse_release_version("1.7"));
}

TEST(UpdateAddresses, HttpsAnywhereAndPlainHttpOnlyOnThisMachine) {
    struct Case {
        std::string_view url;
        bool accepted;
    };
    Case const cases[] = {
        {"https://updates.example.com/updates/latest.json", true},
        {"HTTPS://updates.example.com/x", true},
        {"http://127.0.0.1:8787/updates/latest.json", true},
        {"http://localhost/x", true},
        {"http://[::1]:9/x", true},
        {"http://127.5.6.7/x", true},
        {"http://updates.example.com/x", false},
        {"http://127.0.0.1.example.com/x", false},
        {"http://user@127.0.0.1/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"127.0.0.1/x", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_secure_or_loopback_url(c.url), c.accepted) << c.url;
}

TEST(ReleaseManifest, ReadsTheReleaseAndItsFrontEndFields) {
    // Address and signature sit under the platform's entry here, while the bare manifest further
    // down has them at the top level. Both layouts have to parse.
    auto release = parse_release_manifest(
        R"({"version":"v1.7.0","notes":"Fixes.","pub_date":"2026-12-01T10:00:00Z","mandatory":true,)"
        R"("platforms":{"linux-x86_64":{"url":"https://u.example/r.run","signature":"c2ln"}}})");
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->package_url, "https://u.example/r.run");
    EXPECT_EQ(release->signature, "c2ln");
    // The front-end form differs from the manifest: the version has lost its v, and pub_date is
    // now called date.
    EXPECT_EQ(write_update_info(release_fields(*release)),
              R"({"version":"1.7.0","notes":"Fixes.","date":"2026-12-01T10:00:00Z","mandatory":true})");

    // Missing notes and date; a mandatory flag that is not a boolean.
    auto bare = parse_release_manifest(
        R"({"version":"1.7.0","mandatory":"true","url":"https://u.example/r.run","signature":"c2ln"})");
    ASSERT_TRUE(bare) << bare.error();
    // The text "true" counts as false and does not fail the manifest. Missing notes become an
    // empty string, but a missing date becomes null, so the front end has to expect both.
    EXPECT_EQ(write_update_info(release_fields(*bare)),
              R"({"version":"1.7.0","notes":"","date":null,"mandatory":false})");
}

TEST(ReleaseManifest, RefusesWhatItCannotUse) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // One thing is wrong in each text. A manifest that lists only a Windows package is valid JSON
    // with a valid version, yet has nothing to install here. An empty url is answered as no
    // address at all, before anything could try to download from it.
    Case const cases[] = {
        {"[]", "The release manifest is not a JSON object."},
        {R"({"notes":"x"})", "The release manifest has no version."},
        {R"({"version":"seven","url":"https://a/b","signature":"s"})",
         "The release manifest's version is invalid: "},
        {R"({"version":"1.7.0","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})",
         "The release manifest has no package for this platform."},
        {R"({"version":"1.7.0","url":"https://a/b"})", "The release manifest has no package signature."},
        {R"({"version":"1.7.0","url":"","signature":"s"})", "The release manifest has no package address."},
    };
    for (auto const& c : cases) {
        auto release = parse_release_manifest(c.text);
        ASSERT_FALSE(release) << c.text;
        // Compared as a prefix because the invalid version message goes on with the parser's own
        // reason after the colon.
        EXPECT_TRUE(release.error().starts_with(c.message)) << release.error();
    }
    // This text is not JSON at all, whereas [] above parses and is refused for not being an
    // object, so the two get different messages.
    auto broken = parse_release_manifest("{");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("The release manifest is not valid JSON: ")) << broken.error();
}

TEST(TrustedComment, NamesVersionsByWord) {
    // The comment is split into words at tabs and blanks, and a word counts only when it begins
    // with version:. In the second text the word begins with file:, so a file name that contains
    // version:1.7.0 cannot pass for a signed version.
    EXPECT_EQ(trusted_comment_versions("timestamp:1\tfile:r.run\tversion:1.7.0"),
              std::vector<std::string>{"1.7.0"});
    EXPECT_TRUE(trusted_comment_versions("timestamp:1 file:version:1.7.0").empty());
    // The install mode decides what the installer is started with: quiet gives one argument,
    // basicUi gives none.
    EXPECT_EQ(installer_arguments("quiet"), std::vector<std::string>{"--quiet"});
    EXPECT_TRUE(installer_arguments("basicUi").empty());
}

// ---- minisign, with keys made by minisign itself ----

class Minisign : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one folder and two key pairs and must
    // leave them unchanged. The pointers are set only after both pairs exist; a failure before
    // that leaves them null.
    static void SetUpTestSuite() {
        s_folder = new test::TempFolder();
        auto keys = test::MinisignKeys::generate(s_folder->path(), "release");
        auto other = test::MinisignKeys::generate(s_folder->path(), "other");
        ASSERT_TRUE(keys && other) << "minisign could not make keys";
        s_keys = new test::MinisignKeys(*keys);
        s_other = new test::MinisignKeys(*other);
    }
    // Deleting a null pointer does nothing, so this also works when no keys could be made. The
    // folder goes last because the key files were generated in it.
    static void TearDownTestSuite() {
        delete s_keys;
        delete s_other;
        delete s_folder;
    }

    // Signs with the release key unless another is given. A failed signing gives an empty text,
    // which the signature parser refuses as malformed, so the test then stops at its parse. Each
    // call overwrites data.bin; callers keep only the returned signature text.
    static std::string sign(std::string_view data, std::string const& comment, bool legacy = false,
                            test::MinisignKeys const* keys = nullptr) {
        auto file = s_folder->path() / "data.bin";
        test::write_text(file, data);
        return (keys ? keys : s_keys)->sign(file, comment, legacy).value_or("");
    }
    // Starts from the form of the key that goes into the settings, so these tests read it the way
    // the updater does.
    static MinisignPublicKey key() {
        return MUST(minisign_parse_public_key(s_keys->configured_public_key()));
    }

    // Static because gtest makes a new fixture object for each test, while these have to last from
    // SetUpTestSuite to TearDownTestSuite.
    static inline test::TempFolder* s_folder = nullptr;
    static inline test::MinisignKeys* s_keys = nullptr;
    static inline test::MinisignKeys* s_other = nullptr;
};

TEST_F(Minisign, VerifiesBothSignatureFormsAndAnswersTheTrustedComment) {
    for (bool legacy : {false, true}) {
        auto text = sign("package bytes", "version:1.7.0", legacy);
        auto signature = minisign_parse_signature(text);
        ASSERT_TRUE(signature) << signature.error().message;
        // The older minisign form signs the data itself, the current one signs a hash of it. The
        // parser has to tell them apart from the signature text, since the check that follows
        // differs.
        EXPECT_EQ(signature->algorithm, legacy ? MinisignAlgorithm::Pure : MinisignAlgorithm::Prehashed);
        auto verified = minisign_verify(key(), *signature, "package bytes");
        ASSERT_TRUE(verified) << verified.error().message;
        // A successful check yields the trusted comment, so a caller that takes the version from
        // this result is reading text covered by the signature.
        EXPECT_EQ(*verified, "version:1.7.0");
        // The Base64 of the file reads the same.
        EXPECT_TRUE(minisign_parse_signature(test::base64(text)));
    }
}

TEST_F(Minisign, KeyFormsAllReadTheSameKey) {
    auto file = test::read_text(s_keys->public_file);
    // The key file holds a comment line and then the key line. Cutting after the first newline and
    // then before the next leaves the key line alone, without its line end.
    auto line = file.substr(file.find('\n') + 1);
    line = line.substr(0, line.find('\n'));
    auto expected = key();
    // The three forms are the whole file, the Base64 of the whole file, and the bare key line.
    // Both the key and its id must match, because the id is what tells a foreign signature from a
    // damaged one.
    for (auto const& form : {file, test::base64(file), line}) {
        auto parsed = minisign_parse_public_key(form);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->key, expected.key);
        EXPECT_EQ(parsed->key_id, expected.key_id);
    }
    // minisign writes the id in its comment without leading zeros.
    auto id = minisign_key_id_text(expected.key_id);
    // find_first_not_of gives the number of leading zeros, so 00AB would lose two characters and
    // become AB. For an id of zeros only it gives npos, and the min with size - 1 then keeps one
    // digit, so 0000 would become 0. Without this step the search below would fail for the
    // occasional random id that starts with a zero.
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    EXPECT_NE(file.find("public key " + id + "\n"), std::string::npos);
}

TEST_F(Minisign, RefusesAlteredDataAnotherKeyAndAnEditedTrustedComment) {
    auto text = sign("package bytes", "version:1.7.0");
    auto signature = MUST(minisign_parse_signature(text));

    auto altered = minisign_verify(key(), signature, "package bytez");
    ASSERT_FALSE(altered);
    // The key id in the signature still matches here, so the failure lies in the data and not in
    // the choice of key.
    EXPECT_EQ(altered.error().kind, MinisignErrorKind::BadSignature);

    // This signature is perfectly good for its own key. The ids differ, which is reported as a key
    // mismatch rather than as a bad signature, so a wrongly configured key can be told from a
    // damaged package.
    auto foreign = MUST(minisign_parse_signature(sign("package bytes", "version:1.7.0", false, s_other)));
    auto mismatch = minisign_verify(key(), foreign, "package bytes");
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind, MinisignErrorKind::KeyMismatch);

    auto edited = text;
    // The 13 characters replaced are exactly version:1.7.0, and nothing else changes. The
    // signature over the data still holds; what fails is minisign's second signature, which covers
    // the first one together with the trusted comment. Without that second check anyone could
    // relabel a signed package as 9.9.9.
    edited.replace(edited.find("version:1.7.0"), 13, "version:9.9.9");
    auto retold = minisign_verify(key(), MUST(minisign_parse_signature(edited)), "package bytes");
    ASSERT_FALSE(retold);
    EXPECT_EQ(retold.error().kind, MinisignErrorKind::BadTrustedComment);
}

TEST_F(Minisign, MalformedTextsAreRefusedBeforeAnyCheck) {
    auto text = sign("x", "version:1.7.0");
    // The text with two AAAA lines has the right number of lines and valid Base64, but far too few
    // bytes for a signature. The last text is a good signature with one line too many, so trailing
    // text is refused and not skipped.
    std::string const bad_signatures[] = {
        "",
        "untrusted comment: x\n",
        text.substr(0, text.find("trusted comment:")),
        "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n",
        text + "extra line\n",
    };
    for (auto const& bad : bad_signatures) {
        auto parsed = minisign_parse_signature(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().kind, MinisignErrorKind::MalformedSignature);
    }
    // The last text is valid Base64 but too short for a key, so decoding alone is not enough to
    // accept it.
    for (std::string_view bad : {"", "not base64!", "untrusted comment: only\n", "RWQAAAA="}) {
        auto parsed = minisign_parse_public_key(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().kind, MinisignErrorKind::MalformedKey);
    }
}

// ---- the cache ----

UpdateState::Found found_release(std::string_view v) {
    UpdateRelease release;
    release.version = version(v);
    // The cache tests look only at the fields, so an empty object will do for the raw manifest.
    release.raw = json::Value(json::Object{});
    // The fields are derived from the same release, so the two halves of the stored pair agree on
    // the version.
    return {release, release_fields(release)};
}

TEST(UpdateCache, AnswersForSixtySecondsThenAsksAgain) {
    ManualMonotonicClock clock;
    UpdateState state(clock);
    EXPECT_FALSE(update_state_peek(state));
    EXPECT_FALSE(update_state_take(state));

    update_state_store(state, found_release("1.7.0"));
    // The clock moves only when told to. 59 s and then 2 s more put the two reads at 59 s and 61 s
    // after the store, one on each side of the limit, with no real waiting.
    clock.advance(59s);
    auto fresh = update_state_peek(state);
    // There are two levels here: the outer optional says whether a fresh answer exists, the inner
    // one whether that answer holds a release. Testing only the outer one would take a fresh
    // "nothing newer" for a release.
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ((*fresh)->version, "1.7.0");
    clock.advance(2s);
    EXPECT_FALSE(update_state_peek(state));
    // Take answers a release of any age.
    ASSERT_TRUE(update_state_take(state));
    EXPECT_EQ(update_state_take(state)->version, "1.7.0");

    // Finding nothing is an answer too and is cached like a release. Peek then returns a set outer
    // optional with an empty inner one, and take has nothing left, because the earlier 1.7.0 was
    // replaced.
    update_state_store(state, std::nullopt);
    auto nothing = update_state_peek(state);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_FALSE(update_state_take(state));
}

TEST(UpdateCache, APoisonedLockReadsAsNeverCheckedAndRefusesStores) {
    UpdateState state;
    // Poisoned before the store, so the store must have no effect. Both reads then answer as they
    // do before the first check, which lets a caller ask the endpoint again instead of failing.
    state.cached.poison();
    update_state_store(state, found_release("1.7.0"));
    EXPECT_FALSE(update_state_peek(state));
    EXPECT_FALSE(update_state_take(state));
}

TEST(UpdateCheckResult, KeysInOrderWithNulls) {
    // Compared as exact text because the order of the keys counts, and both keys are present even
    // when they are null.
    EXPECT_EQ(write_update_check_result(std::nullopt, std::nullopt), R"({"available":null,"error":null})");
    EXPECT_EQ(
        write_update_check_result(UpdateInfo{"1.7.0", "", std::nullopt, false}, "Down."),
        R"({"available":{"version":"1.7.0","notes":"","date":null,"mandatory":false},"error":"Down."})");
}

// ---- the commands, against the dev-service ----

class RecordingOverlay final : public OverlayControl {
public:
    // The three toggles only have to succeed; the update tests look at hide_for_exit alone.
    std::expected<bool, std::string> toggle_visibility() override { return true; }
    std::expected<bool, std::string> toggle_click_through() override { return true; }
    std::expected<double, std::string> cycle_opacity() override { return 1.0; }
    void hide_for_exit() override {
        // The thread is noted so that the install test can tell where the hook ran and not merely
        // that it ran.
        hidden_on = std::this_thread::get_id();
        ++hides;
    }
    // A default id belongs to no thread, so a hook that was never called cannot compare equal to
    // the test's own thread.
    std::thread::id hidden_on;
    int hides = 0;
};

class UpdateCommands : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    // Kept apart from SetUp so that a derived fixture can pass other options. The service comes
    // first because its address goes into the endpoint, and the commands are registered before the
    // shell gets its handler. An ASSERT that fails in here makes gtest skip the test body.
    void start(test::DevServiceOptions options) {
        auto service = test::DevServiceProcess::start(options);
        ASSERT_TRUE(service) << service.error();
        m_service.emplace(std::move(*service));
        m_base = options.tls ? m_service->https_base() : m_service->http_base();
        // Control requests go over plain http even when the updates use TLS; only m_base changes
        // with the option.
        m_control.emplace(m_service->http_base());
        // Puts the log under the test's own folder, which is where log() reads it.
        m_env.set("BASTION_DATA_DIR", (m_folder.path() / "data").string());
        // A value left in the environment of whoever runs the tests could take the place of the
        // endpoint set below.
        m_env.unset("TARNOCKROOST_QA_UPDATE_ENDPOINT");
        auto keys = test::MinisignKeys::generate(m_folder.path(), "release");
        auto other = test::MinisignKeys::generate(m_folder.path(), "other");
        ASSERT_TRUE(keys && other);
        m_keys = *keys;
        m_other = *other;
        // Nothing creates this path but the test installer, so its existence means that an
        // installer ran.
        m_record = m_folder.path() / "installer-ran";

        m_setup.settings.endpoints = {m_base + "/updates/latest.json"};
        m_setup.settings.public_key = m_keys.configured_public_key();
        // The point the published versions are measured from: 1.7.0 is newer, 1.6.0 the same and
        // 1.5.0 older.
        m_setup.running_version = version("1.6.0");
        m_setup.staging_root = m_folder.path() / "staging";
        if (options.tls)
            m_setup.extra_ca_file = test::DevServiceProcess::ca_file();
        m_setup.ui_wait = 20s;
        m_state = std::make_shared<UpdateState>(m_clock);
        m_shell.manage(m_state);
        m_shell.manage<OverlayControl>(m_overlay);
        m_dispatcher.emplace(m_runtime, DispatcherOptions{});
        register_update_commands(*m_dispatcher, m_setup);
        m_shell.set_invoke_handler(m_dispatcher->invoke_handler());
    }

    // Joined here, while the members that a running command may still use are alive.
    void TearDown() override { m_runtime.join(); }

    // A test installer: records the arguments it was started with.
    std::string installer_script() const {
        // Writes the arguments one per line to a temporary name and renames it only if that
        // worked. A rename within one folder is atomic, so a test that waits for the record to
        // appear never reads it half written.
        return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_record.string() + ".tmp' && mv '" +
               m_record.string() + ".tmp' '" + m_record.string() + "'\n";
    }

    std::string sign(std::string_view package, std::string const& comment,
                     test::MinisignKeys const* keys = nullptr) const {
        auto file = m_folder.path() / "package.bin";
        test::write_text(file, package);
        return (keys ? *keys : m_keys).sign(file, comment).value_or("");
    }

    // The defaults describe a mandatory 1.7.0 release. The signature is the plain text of a
    // minisign file, which publish encodes as Base64 for the manifest.
    struct Publish {
        std::string version = "1.7.0";
        std::string package;
        std::string signature;
        bool chunked = false;
        // Pasted in just before the platforms key, so a replacement must end with a comma or be
        // empty.
        std::string extra = R"("notes":"New maps.","pub_date":"2026-12-01T10:00:00Z","mandatory":true,)";
    };

    void publish(Publish p) {
        // The name carries the version; the test that holds a download back names roost-1.7.0.run
        // in its rule.
        std::string name = "roost-" + p.version + ".run";
        std::string manifest = R"({"version":")" + p.version + R"(",)" + p.extra +
                               R"("platforms":{"linux-x86_64":)" + R"({"url":")" + m_base +
                               "/updates/packages/" + name + R"(","signature":")" +
                               test::base64(p.signature) + R"("}}})";
        std::string body;
        // Writes the manifest as one escaped JSON string, so it travels to the service as text
        // inside the publication and not as a nested object.
        json::append_string(body, manifest);
        std::string publication = R"({"manifest":)" + body + R"(,"packages":[{"name":")" + name +
                                  R"(","bodyBase64":")" + test::base64(p.package) + R"(","chunked":)" +
                                  (p.chunked ? "true" : "false") + "}]}";
        // An ASSERT in a helper leaves only the helper. After a failed publication the test goes
        // on and will usually fail again at its next expectation.
        ASSERT_EQ(m_control->post("/__control/updates", publication).status, 204);
    }

    // Signs with the release key and names the same version in the trusted comment as in the
    // manifest. An older version published this way is a proper package, so only its version can
    // be the reason to refuse it.
    void publish_signed(std::string v = "1.7.0", bool chunked = false) {
        auto package = installer_script();
        publish({.version = v,
                 .package = package,
                 .signature = sign(package, "version:" + v),
                 .chunked = chunked});
    }

    HeadlessShell::Reply call(std::string name, std::string payload = "{}") {
        auto id = m_shell.invoke(std::move(name), std::move(payload));
        // A missing answer becomes a text rejection, so the calling test fails on the reply's kind
        // or body and never reads an empty optional.
        return m_shell.wait_reply(id, 30s).value_or(
            HeadlessShell::Reply{ReplyKind::RejectText, "<no answer>"});
    }

    std::size_t manifest_requests() {
        auto answer = m_control->get("/__control/requests?path=/updates/latest.json");
        auto parsed = json::parse(answer.body);
        // An unreadable answer gives a count that no test expects; zero could be mistaken for "no
        // request was sent".
        if (!parsed || !parsed->find("requests"))
            return 999;
        return parsed->find("requests")->as_array().size();
    }

    std::string log() const { return test::read_text(m_folder.path() / "data" / "tarnockroost.log"); }
    std::vector<std::string> log_messages() const {
        std::vector<std::string> out;
        std::string all = log();
        std::size_t at = 0;
        while (at < all.size()) {
            auto end = all.find('\n', at);
            // On a last line without a newline, end is npos and the length comes out larger than
            // what is left; substr then simply stops at the end of the text.
            auto line = all.substr(at, end - at);
            // Drops the log's own prefix up to the first "] ". The [update] tag belongs to the
            // message, comes after that point and stays.
            out.push_back(line.substr(line.find("] ") + 2));
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }

    // Declared first and so destroyed last, after the members that keep files in it.
    test::TempFolder m_folder;
    roost::testing::EnvGuard m_env;
    std::optional<test::DevServiceProcess> m_service;
    std::optional<test::Control> m_control;
    std::string m_base;
    test::MinisignKeys m_keys;
    test::MinisignKeys m_other;
    std::filesystem::path m_record;
    // Declared before the state and the shell, which reach it through the UpdateState, so it
    // outlives both.
    ManualMonotonicClock m_clock;
    UpdaterSetup m_setup;
    std::shared_ptr<UpdateState> m_state;
    std::shared_ptr<RecordingOverlay> m_overlay = std::make_shared<RecordingOverlay>();
    HeadlessShell m_shell;
    AsyncRuntime m_runtime{AsyncRuntime::Sizes{3, 1}};
    std::optional<Dispatcher> m_dispatcher;
};

// Repeats the notes, date and flag that Publish uses by default; the two have to change together.
constexpr std::string_view kFoundInfo =
    R"({"version":"1.7.0","notes":"New maps.","date":"2026-12-01T10:00:00Z","mandatory":true})";

TEST_F(UpdateCommands, ACheckFindsTheReleaseAndAnswersFromItsCacheForAMinute) {
    publish_signed();
    auto first = call("roost_update_check", R"({"force":false})");
    ASSERT_EQ(first.kind, ReplyKind::Resolve) << first.body;
    EXPECT_EQ(first.body, R"({"available":)" + std::string(kFoundInfo) + R"(,"error":null})");
    auto messages = log_messages();
    // The two messages are read from the end, so other lines logged earlier do not matter. The
    // size check keeps the index size - 2 from wrapping.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "[update] check start running=1.6.0");
    EXPECT_EQ(messages.back(), "[update] check found 1.7.0 mandatory=true");
    EXPECT_EQ(manifest_requests(), 1u);

    // 59 s later: the same answer, no request, no log line. A missing force
    // counts as false.
    m_clock.advance(59s);
    auto lines = log_messages().size();
    EXPECT_EQ(call("roost_update_check").body, first.body);
    EXPECT_EQ(manifest_requests(), 1u);
    EXPECT_EQ(log_messages().size(), lines);

    // 61 s: the endpoint is asked again; force always asks.
    m_clock.advance(2s);
    // The cached answer is now 61 s old, and since a null force counts as false, its age alone
    // causes this request. The call also renews the cache, so the third request below can only
    // come from force being true.
    EXPECT_EQ(call("roost_update_check", R"({"force":null})").body, first.body);
    EXPECT_EQ(manifest_requests(), 2u);
    EXPECT_EQ(call("roost_update_check", R"({"force":true})").body, first.body);
    EXPECT_EQ(manifest_requests(), 3u);

    // A string is not turned into a boolean. The reply is a text rejection, which is how bad
    // arguments are answered, unlike a failed check, which resolves with its error inside.
    auto refused = call("roost_update_check", R"({"force":"yes"})");
    EXPECT_EQ(refused.kind, ReplyKind::RejectText);
}

TEST_F(UpdateCommands, AFailedCheckAnswersTheLastReleaseWithItsError) {
    publish_signed();
    // Fills the cache with the release that the failed checks below still have to offer.
    ASSERT_EQ(call("roost_update_check", R"({"force":true})").kind, ReplyKind::Resolve);
    ASSERT_EQ(
        m_control->post("/__control/faults", R"({"path":"/updates/latest.json","status":500,"persist":true})")
            .status,
        200);
    // Long past the minute, so the answer below shows a release that is too old for the cache to
    // give by itself.
    m_clock.advance(10min);
    auto failed = call("roost_update_check", R"({"force":true})");
    ASSERT_EQ(failed.kind, ReplyKind::Resolve);
    std::string error = "The release manifest could not be fetched. The server answered with status 500.";
    EXPECT_EQ(failed.body, R"({"available":)" + std::string(kFoundInfo) + R"(,"error":")" + error + R"("})");
    EXPECT_EQ(log_messages().back(), "[update] check failed: " + error);
    // The cache was not refreshed by the failure.
    EXPECT_EQ(call("roost_update_check").body, failed.body);
}

TEST_F(UpdateCommands, NothingNewerWhenTheEndpointHasNoNewerRelease) {
    // No manifest published: 204.
    EXPECT_EQ(call("roost_update_check", R"({"force":true})").body, R"({"available":null,"error":null})");
    // The same version as the running one is not newer, so it is answered like no release at all.
    publish_signed("1.6.0");
    EXPECT_EQ(call("roost_update_check", R"({"force":true})").body, R"({"available":null,"error":null})");
    EXPECT_EQ(log_messages().back(), "[update] check found nothing newer");
}

TEST_F(UpdateCommands, AValidPackageRunsTheHookStartsTheQuietInstallerAndExits) {
    publish_signed();
    auto installed = call("roost_update_install");
    ASSERT_EQ(installed.kind, ReplyKind::Resolve) << installed.body;
    EXPECT_EQ(installed.body, "null");
    // The installer is a process of its own, so its record may appear only after the command has
    // answered; hence the wait.
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(m_record); }));
    EXPECT_EQ(test::read_text(m_record), "--quiet\n");
    EXPECT_EQ(m_shell.exit_code(), 0);
    // The hook ran on the UI thread (the test's own, which ran the posted work).
    EXPECT_EQ(m_overlay->hides, 1);
    EXPECT_EQ(m_overlay->hidden_on, std::this_thread::get_id());

    auto messages = log_messages();
    auto at = [&](std::string_view m) {
        // Gives the index of a message, or the number of messages when it is missing.
        return std::find(messages.begin(), messages.end(), m) - messages.begin();
    };
    EXPECT_LT(at("[update] install start"), at("[update] installer launched, shutting down"));
    EXPECT_LT(at("[update] installer launched, shutting down"), at("[update] install handed off"));
    // A missing line would sit at messages.size(), so this shows that the last of the three was
    // logged. The two comparisons above then place the others before it, which shows that they
    // were logged as well.
    EXPECT_LT(at("[update] install handed off"), std::ptrdiff_t(messages.size()));

    auto events = m_shell.events_named("roost://update-progress");
    ASSERT_FALSE(events.empty());
    auto size = installer_script().size();
    // The last event reports the full size on both sides, so a progress bar driven by these events
    // ends at its full length.
    EXPECT_EQ(events.back().payload,
              R"({"downloaded":)" + std::to_string(size) + R"(,"total":)" + std::to_string(size) + "}");
    // The staged package is private.
    auto staged = std::filesystem::directory_iterator(m_setup.staging_root)->path();
    // Read, write and execute for the owner and nothing for others. The execute bit is needed to
    // start the script, and nobody else can swap it between its check and its start.
    EXPECT_EQ(std::filesystem::status(staged).permissions(), std::filesystem::perms::owner_all);
}

TEST_F(UpdateCommands, APackageThatFailsItsChecksNeverStarts) {
    auto package = installer_script();
    struct Case {
        std::string name;
        Publish publish;
        std::string message;
    };
    // The manifest offers 1.7.0 each time. The first case signs the plain script and then
    // publishes it with a line added. The third and fourth carry good signatures from the right
    // key, so it is the trusted comment that stops them: without that check an older signed
    // package could be passed off as 1.7.0.
    std::vector<Case> cases = {
        {"tampered",
         {.package = package + "touch /tmp/owned\n", .signature = sign(package, "version:1.7.0")},
         "The update package failed its signature check. The signature does not match the data."},
        {"another key",
         {.package = package, .signature = sign(package, "version:1.7.0", &m_other)},
         "The update package failed its signature check. The signature was made with another key"},
        {"version mismatch",
         {.package = package, .signature = sign(package, "version:1.6.5")},
         "The update package is signed for version 1.6.5, not 1.7.0."},
        {"no version",
         {.package = package, .signature = sign(package, "timestamp:1 file:roost.run")},
         "The update package's signature names no version."},
        {"unreadable signature",
         {.package = package, .signature = "nonsense"},
         "The update package's signature is unusable. The signature is malformed: it is not a signature "
         "file."},
    };
    for (auto const& c : cases) {
        // The package name is the same in each case, so a publication takes the place of the one
        // before it.
        publish(c.publish);
        // Twice: a failed install leaves the way open for the next one.
        for (int round = 0; round < 2; ++round) {
            auto refused = call("roost_update_install");
            ASSERT_EQ(refused.kind, ReplyKind::RejectText) << c.name;
            EXPECT_TRUE(refused.body.starts_with(c.message)) << c.name << ": " << refused.body;
            EXPECT_EQ(log_messages().back(), "[update] install failed: " + refused.body) << c.name;
        }
    }
    // Checked after all ten attempts: no installer ran, the shell was not told to exit and the
    // overlay was never hidden.
    EXPECT_FALSE(std::filesystem::exists(m_record));
    EXPECT_FALSE(m_shell.exit_code());
    EXPECT_EQ(m_overlay->hides, 0);
}

TEST_F(UpdateCommands, ADowngradeIsNoUpdate) {
    publish_signed("1.5.0");
    // Package and signature are in order; the only obstacle is that 1.5.0 is below the running
    // 1.6.0.
    auto refused = call("roost_update_install");
    ASSERT_EQ(refused.kind, ReplyKind::RejectText);
    EXPECT_EQ(refused.body, "No update is available.");
    EXPECT_EQ(log_messages().back(), "[update] install failed: no update available");
    EXPECT_FALSE(std::filesystem::exists(m_record));
}

TEST_F(UpdateCommands, ASecondInstallWhileOneDownloadsIsRefused) {
    publish_signed();
    // The rule holds back the package but not the manifest, so the first install gets past its
    // check and stays in the download for as long as the test needs.
    auto fault =
        m_control->post("/__control/faults", R"({"path":"/updates/packages/roost-1.7.0.run","hold":true})");
    ASSERT_EQ(fault.status, 200);
    auto id = json::parse(fault.body)->find("id")->as_string();
    // Uses invoke and not call, since waiting for this reply before releasing the download would
    // never succeed.
    auto first = m_shell.invoke("roost_update_install");
    // Waits until the service reports the request as held. Without this the second call could
    // arrive before the first install had reached its download.
    ASSERT_TRUE(test::eventually([&] {
        auto stats = json::parse(m_control->get("/__control/faults/" + id).body);
        return stats && stats->find("held") && stats->find("held")->as_number().to_u64() == 1u;
    }));
    auto second = call("roost_update_install");
    EXPECT_EQ(second.kind, ReplyKind::RejectText);
    EXPECT_EQ(second.body, "An update is already installing.");

    ASSERT_EQ(m_control->post("/__control/faults/" + id + "/release", "{}").status / 100, 2);
    // The refused second call must not disturb the first, which still completes and starts its
    // installer.
    auto done = m_shell.wait_reply(first, 30s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->kind, ReplyKind::Resolve) << done->body;
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(m_record); }));
}

TEST_F(UpdateCommands, ADownloadWithoutADeclaredLengthReportsTotalZero) {
    publish_signed("1.7.0", /*chunked=*/true);
    auto installed = call("roost_update_install");
    ASSERT_EQ(installed.kind, ReplyKind::Resolve) << installed.body;
    auto events = m_shell.events_named("roost://update-progress");
    ASSERT_FALSE(events.empty());
    // Without a length the total is unknown for the whole download, so 0 has to stand in every
    // event and not only in the first. The front end must not divide by it.
    for (auto const& event : events)
        EXPECT_TRUE(event.payload.ends_with(R"(,"total":0})")) << event.payload;
    EXPECT_EQ(events.back().payload,
              R"({"downloaded":)" + std::to_string(installer_script().size()) + R"(,"total":0})");
}

TEST_F(UpdateCommands, AnEndpointOffThisMachineMustUseHttps) {
    // A copy passed straight to the command function, because the registered commands were given
    // their setup before the test body began.
    UpdaterSetup setup = m_setup;
    setup.settings.endpoints = {"http://updates.example.com/updates/latest.json"};
    auto answer = roost_update_check(m_shell, *m_state, setup, true);
    EXPECT_EQ(answer, R"({"available":null,"error":"The update endpoint must use HTTPS."})");
}

TEST_F(UpdateCommands, AQaLaunchMayNameItsOwnLoopbackEndpoint) {
    publish_signed();
    UpdaterSetup setup = m_setup;
    // This endpoint is not expected to answer, so a release in the reply can only come from the
    // address in the variable.
    setup.settings.endpoints = {"https://127.0.0.1:1/updates/latest.json"};
    std::string endpoint = m_base + "/updates/latest.json";
    m_env.set("TARNOCKROOST_QA_UPDATE_ENDPOINT", "  " + endpoint + " ");
    EXPECT_EQ(roost_update_check(m_shell, *m_state, setup, true),
              R"({"available":)" + std::string(kFoundInfo) + R"(,"error":null})");
    auto messages = log_messages();
    // The blanks around the address do not stop it from working, but they do show in the log: one
    // blank from the message and two from the value make three in front of the address.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "[update] QA endpoint   " + endpoint + " "),
              messages.end());

    // Plain http to another host is ignored without a word.
    m_env.set("TARNOCKROOST_QA_UPDATE_ENDPOINT", "http://updates.example.com/updates/latest.json");
    auto lines = log_messages().size();
    // The command falls back to the configured endpoint, whose fetch fails. The release from the
    // first call may still be in the answer, so only the error is looked for.
    auto answer = roost_update_check(m_shell, *m_state, setup, true);
    EXPECT_TRUE(answer.find(R"("error":"The release manifest could not be fetched.)") != std::string::npos)
        << answer;
    // Starts at the lines written by the second call, since the first one did log its endpoint.
    for (auto i = lines; i < log_messages().size(); ++i)
        EXPECT_FALSE(log_messages()[i].starts_with("[update] QA endpoint"));
}

class UpdateCommandsOverTls : public UpdateCommands {
protected:
    // Gives the tests of this fixture the same service over TLS, with the test CA added to the
    // setup.
    void SetUp() override { start({.tls = true}); }
};

TEST_F(UpdateCommandsOverTls, ChecksAndInstallsOverHttpsWithTheTrustedCa) {
    publish_signed();
    // The manifest's package address is built from m_base too, so this makes sure that both
    // fetches below go over TLS.
    ASSERT_TRUE(m_base.starts_with("https://"));
    EXPECT_EQ(call("roost_update_check", R"({"force":true})").body,
              R"({"available":)" + std::string(kFoundInfo) + R"(,"error":null})");
    auto installed = call("roost_update_install");
    ASSERT_EQ(installed.kind, ReplyKind::Resolve) << installed.body;
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(m_record); }));
}

} // namespace
} // namespace roost
