// Installing and clearing the signed-in session in the desktop core: attempt
// ordering, the account switch, and what a failure half-way leaves behind.

#include "base/helpers/raw_file.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/helpers/watchdog.hpp"
#include "desktop-core/auth_session.hpp"
#include "desktop-core/service_account.hpp"
#include "desktop-core/store/session.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace roost {
namespace {

namespace fs = std::filesystem;

// Reversible and recognisable; `fail` makes sealing fail.
class FakeProtector final : public SessionProtector {
public:
    bool fail = false;
    // XOR with the same byte is its own inverse, so `unprotect` can run the same loop: 'a' (0x61)
    // is stored as 0x3b and comes back as 0x61.
    std::optional<std::string> protect(std::string_view plain) const override {
        if (fail)
            return std::nullopt;
        std::string out = "SEALED:";
        for (char c : plain)
            out.push_back(static_cast<char>(c ^ 0x5a));
        return out;
    }
    std::optional<std::string> unprotect(std::string_view sealed) const override {
        // `fail` plays no part here, so a session sealed earlier still opens while new sealing
        // fails. Text without the prefix is refused; the prefix is seven characters long, hence
        // `substr(7)` below.
        if (!sealed.starts_with("SEALED:"))
            return std::nullopt;
        std::string out;
        for (char c : sealed.substr(7))
            out.push_back(static_cast<char>(c ^ 0x5a));
        return out;
    }
};

SessionAccount account(std::string id, std::string name = "Player") {
    return SessionAccount{std::move(id), std::move(name), std::nullopt, 4'102'444'800};
}

constexpr char const* kAlice = "76561190000000001";
constexpr char const* kBob = "76561190000000002";

using test::read_raw;

// A non-empty folder where a file is expected: writing or removing it fails.
void block_with_folder(fs::path const& path) {
    // The child matters, because `fs::remove` would delete an empty folder. Missing parents are
    // made too, so an account's path can be blocked before that account has signed in.
    fs::create_directories(path / "blocker");
}

// Gives each test its own data folder and a fresh state. Members are destroyed in reverse order of
// declaration, so the core guard goes before the state it locks, and the temp folder goes last.
class AuthSession : public ::testing::Test {
public:
    test::TempDir dir;
    test::ScopedEnv env;
    FakeProtector protector;
    std::unique_ptr<DesktopState> desktop;

    void SetUp() override {
        // The environment has to be in place before `create`, so that the state keeps its files
        // under the temp folder, where the tests look for them.
        env.set("BASTION_DATA_DIR", dir.path().string());
        env.unset("APPDATA");
        DesktopStartInput input;
        input.client_id = "abc123XY";
        input.service_base = "http://127.0.0.1:1";
        auto made = DesktopState::create(input);
        ASSERT_TRUE(made) << made.error().message;
        desktop = std::move(*made);
    }

    fs::path guest(std::string_view name) const { return dir.path() / "guest" / name; }

    // A new attempt makes the earlier ones stale, so a test takes its number just before the step
    // it is for. On failure this returns 0, a number that the counter skips when it wraps.
    std::uint64_t begin() {
        auto attempt = begin_auth_attempt(*desktop);
        EXPECT_TRUE(attempt);
        return attempt ? attempt->generation : 0;
    }

    SessionView sign_in(std::string const& id, std::string token) {
        auto view = install_signed_in_session(*desktop, protector, begin(), std::move(token), account(id));
        EXPECT_TRUE(view) << (view ? "" : view.error().message);
        return view ? *view : SessionView{};
    }

    // The lock is held until the next `core()` or `release()`, and a reference into the core
    // should not be used past that point. Tests call `release()` before they go back to the
    // session functions, which work on the same core.
    DesktopCore& core() {
        // The tests are single-threaded; a guard per look is enough.
        m_guard.reset();
        // The argument takes the lock before `emplace` drops the old guard, so the reset above has
        // to come first. Without it, a second `core()` would ask for a lock that this thread still
        // holds.
        m_guard.emplace(MUST(desktop->lock_desktop_core()));
        return **m_guard;
    }
    void release() { m_guard.reset(); }

private:
    std::optional<CoreGuard> m_guard;
};

TEST_F(AuthSession, AttemptsAdvanceWrapAndCopyTokenAndFlag) {
    auto first = begin_auth_attempt(*desktop);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->generation, 2u);
    EXPECT_FALSE(first->token);
    EXPECT_FALSE(first->cleanup_pending);

    // Adding one to the largest value would give 0; the next attempt has to come out as 1 instead.
    core().sign_in_generation = UINT64_MAX;
    core().session_token = "a.b";
    core().session_cleanup_pending = true;
    release();
    auto wrapped = begin_auth_attempt(*desktop);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->generation, 1u);
    EXPECT_EQ(wrapped->token, "a.b");
    EXPECT_TRUE(wrapped->cleanup_pending);
}

TEST_F(AuthSession, SignInSwitchesToTheAccountAndSavesTheTokenSealed) {
    // A sign-out marker and a legacy file from earlier runs go away.
    fs::create_directories(guest(""));
    std::ofstream(guest("desktop-session.cleared")) << "1";
    std::ofstream(guest("desktop-session.json")) << R"({"token":"old.token"})";
    auto room_before = core().room.generation;
    core().session_cleanup_pending = true;
    release();

    SessionView view = sign_in(kAlice, "secret-part.other-part");
    EXPECT_TRUE(view.signed_in);
    EXPECT_EQ(view.account_generation, 2u);
    ASSERT_TRUE(view.account);
    EXPECT_EQ(view.account->id, kAlice);

    EXPECT_EQ(core().library.owner, kAlice);
    EXPECT_EQ(core().session_token, "secret-part.other-part");
    EXPECT_EQ(core().room.generation, room_before + 1);
    EXPECT_FALSE(core().session_cleanup_pending);
    release();

    EXPECT_FALSE(fs::exists(guest("desktop-session.cleared")));
    EXPECT_FALSE(fs::exists(guest("desktop-session.json")));
    // Searches the raw bytes on disk, so the token must not show up in the clear; the load below
    // then proves that the same file still yields it.
    std::string const sealed = read_raw(guest("desktop-session.bin"));
    EXPECT_EQ(sealed.find("secret-part"), std::string::npos);
    auto loaded = load_saved_session(*desktop, protector);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, "secret-part.other-part");
}

TEST_F(AuthSession, SameAccountAgainKeepsGenerationAndDraft) {
    sign_in(kAlice, "first.token");
    core().builder.status = "edited here";
    auto room = core().room.generation;
    release();

    auto again =
        install_signed_in_session(*desktop, protector, begin(), "second.token", account(kAlice, "Renamed"));
    ASSERT_TRUE(again);
    // The id decides what counts as a switch: with the same one, the token and the name are
    // replaced but the generation stays at 2. Bob's sign-in below moves it to 3 and drops the
    // edit.
    EXPECT_EQ(again->account_generation, 2u);
    EXPECT_EQ(again->account->name, "Renamed");
    EXPECT_EQ(core().builder.status, "edited here");
    EXPECT_EQ(core().room.generation, room);
    EXPECT_EQ(core().session_token, "second.token");
    release();

    // Another account resets them.
    SessionView bob = sign_in(kBob, "bob.token");
    EXPECT_EQ(bob.account_generation, 3u);
    EXPECT_NE(core().builder.status, "edited here");
}

TEST_F(AuthSession, OnlyTheNewestAttemptInstallsOrClears) {
    // Both numbers are taken before either is used, so `older` is already stale when its response
    // is installed.
    auto older = begin();
    auto newer = begin();
    auto stale = install_signed_in_session(*desktop, protector, older, "a.b", account(kAlice));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "stale_auth");
    EXPECT_EQ(stale.error().message, "A newer sign-in or sign-out replaced this response.");
    EXPECT_FALSE(fs::exists(guest("desktop-session.bin")));
    EXPECT_FALSE(core().account);
    release();

    ASSERT_TRUE(install_signed_in_session(*desktop, protector, newer, "a.b", account(kAlice)));
    // Taken while Alice is signed in and made stale by the `begin()` that follows, so the refused
    // clear has both a session in memory and a file that it must leave alone.
    auto older_clear = begin();
    (void)begin();
    auto refused = clear_saved_session(*desktop, older_clear);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "stale_auth");
    EXPECT_TRUE(core().account);
    EXPECT_TRUE(fs::exists(guest("desktop-session.bin")));
}

TEST_F(AuthSession, FailedInstallLeavesThePreviousAccountAndItsSavedFile) {
    sign_in(kAlice, "alice.token");
    std::string const alice_file = read_raw(guest("desktop-session.bin"));
    auto generation = core().account_generation;
    release();

    struct Case {
        char const* name;
        void (*break_it)(AuthSession&);
        char const* code;
    };
    // The failures strike at different points: sealing the token, removing the legacy file and
    // opening Bob's library. Wherever the install stops, memory and disk must still be Alice's.
    Case const cases[] = {
        {"token cannot be sealed", [](AuthSession& t) { t.protector.fail = true; }, "session_write"},
        {"legacy file cannot be removed",
         [](AuthSession& t) { block_with_folder(t.guest("desktop-session.json")); }, "session_write"},
        {"new owner's library is of a newer app",
         [](AuthSession& t) {
             auto folder = t.dir.path() / "accounts" / kBob;
             fs::create_directories(folder);
             std::ofstream(folder / "library.json") << R"({"schema_version":99,"records":[]})";
         },
         "future_schema"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.break_it(*this);
        auto failed = install_signed_in_session(*desktop, protector, begin(), "bob.token", account(kBob));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, c.code);
        EXPECT_EQ(core().account->id, kAlice);
        EXPECT_EQ(core().session_token, "alice.token");
        EXPECT_EQ(core().library.owner, kAlice);
        EXPECT_EQ(core().account_generation, generation);
        release();
        EXPECT_EQ(read_raw(guest("desktop-session.bin")), alice_file);
        // Undoes whichever break was applied, so that the next case fails for its own reason and
        // Bob's folder starts out absent again.
        protector.fail = false;
        fs::remove_all(guest("desktop-session.json"));
        fs::remove_all(dir.path() / "accounts" / kBob);
    }
    auto loaded = load_saved_session(*desktop, protector);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, "alice.token");
}

TEST_F(AuthSession, ADamagedSavedSessionDoesNotStopASignIn) {
    // A named pipe would hold a read up for ever.
    test::Watchdog watchdog(std::chrono::seconds(30));
    struct Case {
        char const* name;
        char const* file;
        std::optional<std::size_t> bytes; // nothing: a named pipe
    };
    // 65,537 is one more than 64 KiB and 8,193 is one more than 8 KiB. The pipes are there because
    // opening one for reading normally blocks until a writer comes, which would hang the sign-in
    // rather than fail it.
    Case const cases[] = {
        {"saved session past its limit", "desktop-session.bin", 65'537},
        {"sign-out marker past its limit", "desktop-session.cleared", 8'193},
        {"saved session is a named pipe", "desktop-session.bin", std::nullopt},
        {"sign-out marker is a named pipe", "desktop-session.cleared", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(guest(""));
        if (c.bytes)
            std::ofstream(guest(c.file), std::ios::binary) << std::string(*c.bytes, 'x');
        else
            ASSERT_EQ(::mkfifo(guest(c.file).c_str(), 0600), 0);

        auto view = install_signed_in_session(*desktop, protector, begin(), "fresh.token", account(kAlice));
        ASSERT_TRUE(view) << view.error().code << ": " << view.error().message;
        EXPECT_TRUE(view->signed_in);
        auto loaded = load_saved_session(*desktop, protector);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(*loaded, "fresh.token");
        // Signs out so that the next round starts from the guest again. The folder is removed
        // afterwards because the sign-out leaves its marker there.
        ASSERT_TRUE(clear_saved_session(*desktop, begin()));
        fs::remove_all(guest(""));
    }
}

// Signs out from another thread while the legacy record is being sealed,
// and gives that sign-out a moment to get through.
class SignOutDuringSealing final : public SessionProtector {
public:
    FakeProtector inner;
    DesktopState* desktop = nullptr;
    // Mutable because `protect` is const. Whoever owns this object has to join the thread first:
    // destroying a joinable `std::thread` ends the program.
    mutable std::thread sign_out;
    mutable std::promise<void> done;

    std::optional<std::string> protect(std::string_view plain) const override {
        // A joinable thread doubles as the sign that the sign-out has been started, so later calls
        // only seal. With `desktop` left null this behaves like the plain fake.
        if (desktop && !sign_out.joinable()) {
            // The wait that follows is limited because the caller may hold a lock that the
            // sign-out needs; waiting without a limit could then never end. If time runs out,
            // sealing goes on and the sign-out finishes later.
            sign_out = std::thread([this] {
                auto attempt = begin_auth_attempt(*desktop);
                if (attempt)
                    (void)clear_saved_session(*desktop, attempt->generation);
                done.set_value();
            });
            (void)done.get_future().wait_for(std::chrono::milliseconds(500));
        }
        return inner.protect(plain);
    }
    std::optional<std::string> unprotect(std::string_view sealed) const override {
        return inner.unprotect(sealed);
    }
};

TEST_F(AuthSession, ASignOutDuringTheLegacyMigrationIsNotUndone) {
    fs::create_directories(guest(""));
    std::ofstream(guest("desktop-session.json")) << R"({"schemaVersion":1,"token":"legacy.token"})";
    SignOutDuringSealing sealing;
    sealing.desktop = desktop.get();

    auto loaded = load_saved_session(*desktop, sealing);
    ASSERT_TRUE(sealing.sign_out.joinable());
    // Joined before the next assertion, since a fatal failure returns at once and would destroy a
    // joinable thread. It also means that the sign-out is over when the files are checked.
    sealing.sign_out.join();
    ASSERT_TRUE(loaded) << loaded.error().message;

    // The sign-out came last: nothing that a restart would load is left.
    EXPECT_TRUE(fs::exists(guest("desktop-session.cleared")));
    EXPECT_FALSE(fs::exists(guest("desktop-session.bin")));
    EXPECT_FALSE(fs::exists(guest("desktop-session.json")));
}

TEST_F(AuthSession, SignOutRecordsTheMarkerAndSwitchesToTheGuest) {
    sign_in(kAlice, "alice.token");
    auto cleared = clear_saved_session(*desktop, begin());
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->cleanup_error);
    EXPECT_FALSE(cleared->view.signed_in);
    EXPECT_FALSE(cleared->view.account);
    EXPECT_EQ(cleared->view.account_generation, 3u);
    // `remote` describes the account that was left, with its id, its token and its own generation
    // 2, while the view is already at 3 because the sign-out counts as a switch.
    ASSERT_TRUE(cleared->remote);
    EXPECT_EQ(cleared->remote->owner_id, kAlice);
    EXPECT_EQ(cleared->remote->token, "alice.token");
    EXPECT_EQ(cleared->remote->account_generation, 2u);

    EXPECT_EQ(read_raw(guest("desktop-session.cleared")), "1");
    EXPECT_FALSE(fs::exists(guest("desktop-session.bin")));
    EXPECT_FALSE(core().library.owner);
    EXPECT_FALSE(core().session_token);
    EXPECT_FALSE(core().session_cleanup_pending);
    release();
    auto loaded = load_saved_session(*desktop, protector);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, "");

    // Signed out already: no account to clean up, a new generation all the same.
    auto again = clear_saved_session(*desktop, begin());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->remote);
    EXPECT_EQ(again->view.account_generation, 4u);
}

TEST_F(AuthSession, SignOutWithoutItsMarkerStillRemovesTheSavedSession) {
    sign_in(kAlice, "alice.token");
    block_with_folder(guest("desktop-session.cleared"));
    auto cleared = clear_saved_session(*desktop, begin());
    ASSERT_TRUE(cleared);
    // The failed marker is reported next to a completed sign-out, not in place of it: the call
    // succeeds, the view is signed out and `cleanup_error` tells what went wrong on disk.
    ASSERT_TRUE(cleared->cleanup_error);
    EXPECT_EQ(cleared->cleanup_error->code, "session_write");
    EXPECT_FALSE(cleared->view.signed_in);
    // Nothing is left that a restart would load, so nothing stays pending.
    EXPECT_FALSE(fs::exists(guest("desktop-session.bin")));
    EXPECT_FALSE(core().session_cleanup_pending);
}

TEST_F(AuthSession, SignOutThatCannotRemoveTheSessionLeavesTheCleanUpPending) {
    sign_in(kAlice, "alice.token");
    // A folder cannot be made where a file of that name stands, so the saved session is removed
    // before its path is blocked.
    fs::remove(guest("desktop-session.bin"));
    block_with_folder(guest("desktop-session.bin"));
    auto cleared = clear_saved_session(*desktop, begin());
    ASSERT_TRUE(cleared);
    ASSERT_TRUE(cleared->cleanup_error);
    EXPECT_EQ(cleared->cleanup_error->code, "session_write");
    EXPECT_FALSE(core().account);
    release();
    auto attempt = begin_auth_attempt(*desktop);
    ASSERT_TRUE(attempt);
    // The flag outlives the failed sign-out and is copied into the next attempt, which is how a
    // later caller learns that a saved session may still be on disk.
    EXPECT_TRUE(attempt->cleanup_pending);

    // A sign-in that saves its token ends the clean-up.
    fs::remove_all(guest("desktop-session.bin"));
    ASSERT_TRUE(install_signed_in_session(*desktop, protector, begin(), "a.b", account(kAlice)));
    EXPECT_FALSE(core().session_cleanup_pending);
}

TEST_F(AuthSession, UnsavedDraftGoesIntoTheLeavingAccountsLibrary) {
    sign_in(kAlice, "alice.token");
    // The dirty flag marks the draft as unsaved work that the switch to Bob has to put away first.
    core().builder.dirty = true;
    core().builder.document.name = "Alice's draft";
    release();

    sign_in(kBob, "bob.token");
    EXPECT_TRUE(core().library.library.records.empty());
    release();
    // Returning to Alice opens her library again, so finding the record there shows that the draft
    // was stored under her account and not just kept in memory. Bob's empty library above shows
    // that it did not move with the switch.
    sign_in(kAlice, "alice.token");
    auto const& records = core().library.library.records;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].document.name, "Alice's draft");
}

TEST_F(AuthSession, DraftThatCannotBeSavedIsKeptAtEverySwitch) {
    sign_in(kAlice, "alice.token");
    core().builder.dirty = true;
    core().builder.document.name = "Unsaveable";
    release();
    block_with_folder(dir.path() / "accounts" / kAlice / "library.json");

    // A switch that fails later keeps Alice, draft and all, and keeps no copy.
    block_with_folder(dir.path() / "accounts" / kBob / "library.json");
    // Both libraries are blocked: Alice's draft cannot be saved and Bob's library cannot be
    // opened. The draft must then stay in the builder alone, because a copy in `unsaved_drafts`
    // would appear twice after the next try.
    ASSERT_FALSE(install_signed_in_session(*desktop, protector, begin(), "bob.token", account(kBob)));
    EXPECT_EQ(core().account->id, kAlice);
    EXPECT_EQ(core().builder.document.name, "Unsaveable");
    EXPECT_TRUE(core().builder.dirty);
    EXPECT_TRUE(core().library.unsaved_drafts.empty());
    release();
    // Only Bob's path is freed. Alice's stays blocked, so the sign-in can succeed while her draft
    // still cannot be saved.
    fs::remove_all(dir.path() / "accounts" / kBob / "library.json");

    // A sign-in as another account goes through and keeps the draft for recovery.
    sign_in(kBob, "bob.token");
    EXPECT_EQ(core().account->id, kBob);
    {
        // The inner scope ends this reference before `release()` gives up the lock it relies on.
        auto const& kept = core().library.unsaved_drafts;
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].document.name, "Unsaveable");
        EXPECT_EQ(kept[0].owner, kAlice);
    }
    release();

    // So does a sign-out.
    block_with_folder(dir.path() / "accounts" / kBob / "library.json");
    core().builder.dirty = true;
    core().builder.document.name = "Bob's unsaveable";
    release();
    auto cleared = clear_saved_session(*desktop, begin());
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->cleanup_error);
    EXPECT_FALSE(cleared->view.signed_in);
    auto const& kept = core().library.unsaved_drafts;
    // Alice's draft is still first and Bob's is added after it, so kept drafts survive further
    // switches. Each carries the owner it was left by, which is needed now that the guest holds
    // the list.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].document.name, "Bob's unsaveable");
    EXPECT_EQ(kept[1].owner, kBob);
}

} // namespace
} // namespace roost
