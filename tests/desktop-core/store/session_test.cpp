/*
 * Tests how a session token is written, parsed and checked, and how it is kept as files in the
 * guest folder under a store root. The text tests call the serializer, the parser and the token
 * rule directly. The file tests share a fixture with a fresh temporary folder per test: they plant
 * raw bytes, run load, save, install or clear, then inspect the result and what is left on disk. A
 * protector handed to those calls seals the record; a simple XOR version serves except where real
 * key files matter.
 */
#include "base/helpers/watchdog.hpp"
#include "desktop-core/store/session.hpp"
#include "platform/protection.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace roost {
namespace {

namespace fs = std::filesystem;

// Reversible and recognisable; refuses when told to.
class FakeProtector final : public SessionProtector {
public:
    // Makes protect fail while unprotect goes on working, so a test can break writing without also
    // breaking reading.
    bool fail_protect = false;
    std::optional<std::string> protect(std::string_view plain) const override {
        if (fail_protect || plain.empty())
            return std::nullopt;
        std::string out = "SEAL";
        // XOR with the same byte undoes itself: 'a' is 0x61, becomes 0x3B here, and unprotect
        // turns 0x3B back into 0x61.
        for (char c : plain)
            out.push_back(static_cast<char>(c ^ 0x5A));
        return out;
    }
    std::optional<std::string> unprotect(std::string_view sealed) const override {
        // The prefix test comes first, so substr(4) below is in range. A bare "SEAL" is refused
        // because protect never seals empty text.
        if (!sealed.starts_with("SEAL") || sealed.size() == 4)
            return std::nullopt;
        std::string out;
        for (char c : sealed.substr(4))
            out.push_back(static_cast<char>(c ^ 0x5A));
        return out;
    }
};

// Adapts the platform's key-file protection to the SessionProtector interface, so load and save
// run with real sealing. Two instances with different key paths act as two users.
class RealProtector final : public SessionProtector {
public:
    explicit RealProtector(fs::path key)
        : m_protection(platform::UserProtection::with_key_file(std::move(key))) {}
    std::optional<std::string> protect(std::string_view plain) const override {
        return m_protection.protect(plain);
    }
    std::optional<std::string> unprotect(std::string_view sealed) const override {
        return m_protection.unprotect(sealed);
    }

private:
    platform::UserProtection m_protection;
};

class SessionFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/roost-session-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // The store root is named but not created, so a test that plants nothing starts with no
        // root folder at all.
        m_root = m_dir / "store";
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    fs::path guest(std::string_view name) const { return m_root / "guest" / name; }
    // Writes bytes straight to disk, past the store, so tests can plant records that the store
    // itself would not produce.
    void put(std::string_view name, std::string const& bytes) {
        fs::create_directories(m_root / "guest");
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // file before the next call reads them.
        std::ofstream(guest(name), std::ios::binary | std::ios::trunc) << bytes;
    }
    // A missing file also reads as an empty string, so tests check fs::exists where the difference
    // matters.
    std::string get(std::string_view name) const {
        std::ifstream in(guest(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Flattens the two layers of the result: an error is recorded as a test failure, and "no
    // session" comes back as nullopt. Tests that expect an error must call load_saved_session
    // themselves.
    std::optional<std::string> load(SessionProtector const& protector) {
        auto loaded = load_saved_session(m_root, protector);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
        return loaded ? *loaded : std::nullopt;
    }

    // Removed as a whole after the test. The key files of the real protector also go here, next to
    // the store root and not inside it.
    fs::path m_dir;
    fs::path m_root;
    FakeProtector m_fake;
};

TEST(StoredSessionText, WritesTheCompactRecord) {
    EXPECT_EQ(serialize_stored_session("ab.cd"), R"({"schemaVersion":1,"token":"ab.cd"})");
    // The three characters q, quote and backslash become five, since the last two are each escaped
    // with a backslash.
    EXPECT_EQ(serialize_stored_session("q\"\\"), R"({"schemaVersion":1,"token":"q\"\\"})");
}

// Malformed text is a success with an empty token, not an error. A missing version, version 0 and
// unknown fields are accepted; a repeated token key, trailing text and a version that is negative,
// fractional, quoted or 65536 are not.
TEST(StoredSessionText, ReadsTokensAndTreatsMalformedTextAsEmpty) {
    struct Case {
        std::string_view text;
        std::string_view token;
    };
    Case const cases[] = {
        {R"({"schemaVersion":1,"token":"a.b"})", "a.b"},
        {R"({"token":"a.b"})", "a.b"},
        {R"({"schemaVersion":0,"token":"a.b","extra":[1,2]})", "a.b"},
        {R"({"schemaVersion":1})", ""},
        {R"( {"token":"a.b"}  )", "a.b"},
        {"not json", ""},
        {R"({"token":"a.b","token":"c.d"})", ""},
        {R"({"token":"a.b"} x)", ""},
        {R"({"schemaVersion":-1,"token":"a.b"})", ""},
        {R"({"schemaVersion":1.5,"token":"a.b"})", ""},
        {R"({"schemaVersion":65536,"token":"a.b"})", ""},
        {R"({"schemaVersion":"1","token":"a.b"})", ""},
        {R"({"token":null})", ""},
        {"", ""},
    };
    for (auto const& c : cases) {
        auto token = parse_saved_session(c.text);
        ASSERT_TRUE(token) << c.text;
        EXPECT_EQ(*token, c.token) << c.text;
    }
}

// The version decides before the token is looked at: the second text has no token and is still
// refused. 65535 counts as newer, while 65536 in the test above counts as malformed.
TEST(StoredSessionText, NewerSchemaIsRefused) {
    for (std::string_view text : {R"({"schemaVersion":2,"token":"a.b"})", R"({"schemaVersion":65535})"}) {
        auto token = parse_saved_session(text);
        ASSERT_FALSE(token) << text;
        EXPECT_EQ(token.error(),
                  command_error_new("future_session", "The saved session was created by a newer app."));
    }
}

TEST(SessionToken, FormRule) {
    // 2000 letters, one dot and 2095 letters make 4096, the longest accepted form; the case with
    // "c" added has 4097 and fails.
    std::string const long_ok = std::string(2'000, 'a') + "." + std::string(2'095, 'b');
    ASSERT_EQ(long_ok.size(), 4'096u);
    struct Case {
        std::string token;
        bool ok;
    };
    // Exactly one dot is needed, but either side of it may be empty, so "." alone passes.
    Case const cases[] = {
        {"abc.DEF-123_x", true}, {".", true},    {"abc.", true},   {".abc", true},   {long_ok, true},
        {long_ok + "c", false},  {"abc", false}, {"a.b.c", false}, {"a b.c", false}, {"a+b.c", false},
        {"a.b\n", false},        {"", false},    {"ä.b", false},   {"a.b/", false},
    };
    for (auto const& c : cases) {
        auto result = invalid_token_error(c.token);
        // Despite its name, the function returns a value when the token is well formed and an
        // error when it is not.
        EXPECT_EQ(result.has_value(), c.ok) << c.token.substr(0, 40);
        if (!result) {
            EXPECT_EQ(result.error(),
                      command_error_new("invalid_token", "Steam sign-in returned an invalid session."));
        }
    }
}

TEST_F(SessionFiles, NothingSavedReadsAsNoSession) {
    EXPECT_EQ(load(m_fake), std::nullopt);
}

TEST_F(SessionFiles, SavedTokenRoundTripsAndTheMarkerHidesIt) {
    ASSERT_TRUE(save_session_token(m_root, m_fake, "tok.en"));
    EXPECT_EQ(load(m_fake), "tok.en");
    // The marker works by being there, whatever it contains. The record stays on disk but is no
    // longer reported.
    put(session_marker_name, "anything");
    EXPECT_EQ(load(m_fake), std::nullopt);
    EXPECT_TRUE(fs::exists(guest(session_file_name)));
}

TEST_F(SessionFiles, UnopenableRecordReadsAsNoSession) {
    put(session_file_name, "garbage");
    EXPECT_EQ(load(m_fake), std::nullopt);
    // The prefix without a payload takes the other refusal in unprotect; "garbage" above fails on
    // the prefix.
    put(session_file_name, "SEAL");
    EXPECT_EQ(load(m_fake), std::nullopt);
}

TEST_F(SessionFiles, OversizedFilesAreReadErrors) {
    // 8193 is one byte more than 8 KiB, and 65537 below is one more than 64 KiB.
    put(session_marker_name, std::string(8'193, '1'));
    auto loaded = load_saved_session(m_root, m_fake);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, "session_read");
    EXPECT_TRUE(loaded.error().retryable);

    // The marker has to go first, or its own read error would hide what happens to the record.
    fs::remove(guest(session_marker_name));
    put(session_file_name, std::string(65'537, 'x'));
    loaded = load_saved_session(m_root, m_fake);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, "session_read");
}

TEST_F(SessionFiles, NamedPipesAreReadErrorsNotAHang) {
    // Opening a pipe for reading can wait for a writer, and none comes here, so a blocked load
    // must not stall the run.
    test::Watchdog watchdog(std::chrono::seconds(30));
    for (auto name : {session_marker_name, session_file_name, session_legacy_name}) {
        SCOPED_TRACE(name);
        fs::create_directories(m_root / "guest");
        ASSERT_EQ(::mkfifo(guest(name).c_str(), 0600), 0);
        auto loaded = load_saved_session(m_root, m_fake);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().code, "session_read");
        EXPECT_EQ(loaded.error().message, "could not read " + guest(name).string() + ": not a regular file");
        EXPECT_TRUE(loaded.error().retryable);
        // Leaves just one pipe in the folder per round, so the path in the message belongs to the
        // name under test.
        fs::remove(guest(name));
    }
}

TEST_F(SessionFiles, LegacyRecordIsMigratedAndRetired) {
    put(session_legacy_name, R"({"token":"old.token"})");
    EXPECT_EQ(load(m_fake), "old.token");
    EXPECT_FALSE(fs::exists(guest(session_legacy_name)));
    // Unsealing the new file shows that migration rewrote the record: the old text had no
    // schemaVersion, the new one has 1.
    EXPECT_EQ(*m_fake.unprotect(get(session_file_name)), R"({"schemaVersion":1,"token":"old.token"})");
    EXPECT_EQ(load(m_fake), "old.token");
}

TEST_F(SessionFiles, LegacyRecordStaysWhenTheProtectedCopyCannotBeWritten) {
    put(session_legacy_name, R"({"token":"old.token"})");
    m_fake.fail_protect = true;
    // The token is still returned although it could not be sealed. The old file must then stay, as
    // it is the sole copy.
    EXPECT_EQ(load(m_fake), "old.token");
    EXPECT_TRUE(fs::exists(guest(session_legacy_name)));
    EXPECT_FALSE(fs::exists(guest(session_file_name)));
}

TEST_F(SessionFiles, LegacyRecordOfANewerSchemaIsRefusedAndKept) {
    put(session_legacy_name, R"({"schemaVersion":3,"token":"x.y"})");
    auto loaded = load_saved_session(m_root, m_fake);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, "future_session");
    EXPECT_TRUE(fs::exists(guest(session_legacy_name)));
}

TEST_F(SessionFiles, EmptyLegacyRecordIsRetiredWithoutWritingOne) {
    put(session_legacy_name, "{}");
    // An empty string, not nullopt: the old record was read but held no token. It is deleted, and
    // no protected record takes its place.
    EXPECT_EQ(load(m_fake), "");
    EXPECT_FALSE(fs::exists(guest(session_legacy_name)));
    EXPECT_FALSE(fs::exists(guest(session_file_name)));
}

TEST_F(SessionFiles, ProtectionFailureIsASessionWriteError) {
    m_fake.fail_protect = true;
    auto saved = save_session_token(m_root, m_fake, "a.b");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "session_write");
    EXPECT_TRUE(saved.error().retryable);
    EXPECT_FALSE(fs::exists(guest(session_file_name)));
}

TEST_F(SessionFiles, InstallRemovesTheMarkerAndTheLegacyFile) {
    put(session_marker_name, "1");
    put(session_legacy_name, R"({"token":"old.one"})");
    ASSERT_TRUE(session_files_install(m_root, m_fake, "new.one"));
    EXPECT_FALSE(fs::exists(guest(session_marker_name)));
    EXPECT_FALSE(fs::exists(guest(session_legacy_name)));
    // Install must remove the marker, since a marker left behind would make this load report no
    // session.
    EXPECT_EQ(load(m_fake), "new.one");
}

TEST_F(SessionFiles, ClearWritesTheMarkerAndRemovesEverySavedCopy) {
    ASSERT_TRUE(save_session_token(m_root, m_fake, "a.b"));
    put(session_legacy_name, R"({"token":"c.d"})");
    // The result has two separate parts: error tells that a step failed, cleanup_pending that
    // saved copies may remain.
    auto cleared = session_files_clear(m_root);
    EXPECT_FALSE(cleared.error);
    EXPECT_FALSE(cleared.cleanup_pending);
    EXPECT_EQ(get(session_marker_name), "1");
    EXPECT_FALSE(fs::exists(guest(session_file_name)));
    EXPECT_FALSE(fs::exists(guest(session_legacy_name)));
    EXPECT_EQ(load(m_fake), std::nullopt);
}

TEST_F(SessionFiles, ClearStillRemovesTheSessionWhenTheMarkerCannotBeWritten) {
    ASSERT_TRUE(save_session_token(m_root, m_fake, "a.b"));
    // A folder in the marker's place makes its replacement fail.
    fs::create_directories(guest(session_marker_name) / "blocker");
    auto cleared = session_files_clear(m_root);
    ASSERT_TRUE(cleared.error);
    EXPECT_EQ(cleared.error->code, "session_write");
    EXPECT_TRUE(cleared.error->retryable);
    // Nothing is pending although the marker failed, because the saved record itself was removed.
    EXPECT_FALSE(cleared.cleanup_pending);
    EXPECT_FALSE(fs::exists(guest(session_file_name)));
}

TEST_F(SessionFiles, ClearWithAnUnusableGuestFolderStaysPending) {
    fs::create_directories(m_root);
    // With a plain file where the folder belongs, the marker cannot be written and the cleanup
    // cannot be completed, so both parts are set.
    std::ofstream(m_root / "guest") << "not a folder";
    auto cleared = session_files_clear(m_root);
    ASSERT_TRUE(cleared.error);
    EXPECT_EQ(cleared.error->code, "session_write");
    EXPECT_TRUE(cleared.cleanup_pending);
}

TEST_F(SessionFiles, ProtectedFileHoldsNoTokenBytesAndOtherKeysCannotOpenIt) {
    RealProtector const mine(m_dir / "me" / "session.key");
    RealProtector const theirs(m_dir / "them" / "session.key");
    std::string const token = "eyJzaWQiOiI3NjU2MTE5.c2lnbmF0dXJlLWJ5dGVz";
    ASSERT_TRUE(save_session_token(m_root, mine, token));
    std::string const sealed = get(session_file_name);
    // Looks for a piece of the token, then for the JSON field name, so neither the secret nor the
    // record around it shows in the file.
    EXPECT_EQ(sealed.find("c2lnbmF0dXJl"), std::string::npos);
    EXPECT_EQ(sealed.find("token"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(guest(session_file_name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load(mine), token);

    // Makes the second key exist first, so the failed load below comes from a different key and
    // not from an absent one.
    ASSERT_TRUE(theirs.protect("make their key"));
    EXPECT_EQ(load(theirs), std::nullopt);

    std::string flipped = sealed;
    // Flips a single bit in the middle byte. This change and the lost last byte below must both
    // read as no session, not as an error.
    flipped[sealed.size() / 2] = static_cast<char>(flipped[sealed.size() / 2] ^ 0x20);
    put(session_file_name, flipped);
    EXPECT_EQ(load(mine), std::nullopt);

    put(session_file_name, sealed.substr(0, sealed.size() - 1));
    EXPECT_EQ(load(mine), std::nullopt);
}

} // namespace
} // namespace roost
