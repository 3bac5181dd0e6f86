/*
 * Tests the opener in two halves. The URL and address checks are pure functions driven by tables
 * of cases. The rest runs a real child process: the fixture writes a small shell script named
 * xdg-open into a temporary folder, and a test passes its path directly or puts the folder in
 * PATH. What the script receives comes back through a file beside it, and what it decides comes
 * back as its exit status. Several tests also count child processes, because a finished opener has
 * to be collected by the code that started it.
 */
#include "platform/opener.hpp"
#include "support/children.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace roost::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenerUrl, OnlyHttpAndHttpsWithAHostAndNoSpaces) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    Case const cases[] = {
        {"http://127.0.0.1:8787/api/auth/steam/login?to=http%3A%2F%2F127.0.0.1%3A5000", true},
        {"https://example.test/", true},
        {"HTTPS://example.test", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-a http://x", false},
        {"--help", false},
        {"http://", false},
        {"http:///path", false},
        {"http://host/a b", false},
        {"http://host/\nrm", false},
        {"http://host/\x7f", false},
        {"", false},
    };
    // The address is printed on a mismatch, since the cases carry no names.
    for (auto const& c : cases)
        EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}

// An opener gets the address as the user saw it: whole, in its order, valid
// text, and of a length a browser or voice client takes.
TEST(OpenerAddress, OnlyVisibleValidTextOfABoundedLengthIsClean) {
    using namespace std::literals;
    // The base is 21 bytes long, so the padding below is the limit minus 21 and the longest
    // address lands exactly on the limit. Together with the case one byte longer this pins the
    // bound as inclusive.
    std::string const base = "https://example.org/a";
    std::string const longest = base + std::string(kOpenerAddressMaxBytes - base.size(), 'x');
    struct Case {
        std::string name;
        std::string address;
        bool clean;
    };
    // The s suffix on the NUL case keeps the bytes after the NUL, where a plain literal would end
    // there and look clean. The control sequence case is split into two literals because a hex
    // escape takes every hex digit that follows, so "\x9b2" would be read as one escape.
    Case const cases[] = {
        {"https", "https://example.org/a%20b?c=%22d%22#top", true},
        {"letters of other scripts", "https://例え.テスト/caf\xc3\xa9/\xd0\xbc\xd0\xb8\xd1\x80", true},
        {"steam friend", "steam://friends/add/76561190000000001", true},
        {"steam profile", "steam://url/SteamIDPage/76561190000000001", true},
        {"teamspeak", "ts3server://voice.example.org?port=9987&nickname=Kestrel&password=p%40ss", true},
        {"element", "element://vector/webapp/#/room/#squad:matrix.example.org", true},
        {"a pictograph", base + "\xf0\x9f\xa6\x85", true},
        {"the longest", longest, true},
        {"one byte longer", longest + "x", false},
        {"NUL", base + "\0b"s, false},
        {"space", base + " b", false},
        {"tab", base + "\tb", false},
        {"DEL", base + "\x7f", false},
        {"next line (C1)", base + "\xc2\x85", false},
        {"control sequence introducer (C1)",
         base + "\xc2\x9b"
                "2J",
         false},
        {"no-break space", base + "\xc2\xa0", false},
        {"ogham space", base + "\xe1\x9a\x80", false},
        {"en quad", base + "\xe2\x80\x80", false},
        {"ideographic space", base + "\xe3\x80\x80", false},
        {"line separator", base + "\xe2\x80\xa8", false},
        {"paragraph separator", base + "\xe2\x80\xa9", false},
        {"left-to-right embedding", base + "\xe2\x80\xaa", false},
        {"right-to-left override",
         "https://example.org/\xe2\x80\xae"
         "gpj.exe",
         false},
        {"left-to-right isolate", base + "\xe2\x81\xa6", false},
        {"pop directional isolate", base + "\xe2\x81\xa9", false},
        {"right-to-left mark", base + "\xe2\x80\x8f", false},
        {"arabic letter mark", base + "\xd8\x9c", false},
        {"zero-width space", "https://exam\xe2\x80\x8bple.org", false},
        {"zero-width joiner", base + "\xe2\x80\x8d", false},
        {"word joiner", base + "\xe2\x81\xa0", false},
        {"byte order mark", "\xef\xbb\xbfhttps://example.org", false},
        {"soft hyphen", base + "\xc2\xad", false},
        {"invalid byte", base + "\xff", false},
        {"lone continuation byte", base + "\x80", false},
        {"overlong slash", base + "\xc0\xaf", false},
        {"encoded surrogate", base + "\xed\xa0\x80", false},
        {"cut sequence", base + "\xe2\x80", false},
    };
    // The name is printed rather than the address, as many of these addresses hold invisible or
    // invalid bytes.
    for (auto const& c : cases)
        EXPECT_EQ(opener_address_clean(c.address), c.clean) << c.name;
}

// Gives each test its own folder with an executable xdg-open that records its arguments. Tests may
// overwrite the script or change PATH freely, since both are undone in TearDown.
class OpenerRun : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset PATH leaves the optional empty, which TearDown tells apart from a PATH set to
        // an empty string.
        if (char const* path = std::getenv("PATH"))
            m_path = path;
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/roost-opener-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_script = m_dir / "xdg-open";
        // The script writes the argument count on one line and the first argument on the next. It
        // writes to a temporary name and renames it, so a reader that sees the .args file sees it
        // complete. The stream is a temporary, closed at the end of the statement, so the script
        // is on disk before anything runs it.
        std::ofstream(m_script)
            << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n";
        // A file made by ofstream has no execute bit, and without it the script could not be
        // started.
        fs::permissions(m_script, fs::perms::owner_all);
    }
    // Cases that point PATH at their own opener put the suite's back.
    void TearDown() override {
        if (m_path)
            ::setenv("PATH", m_path->c_str(), 1);
        else
            ::unsetenv("PATH");
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    // Watchdog: the fake opener must report within a few seconds.
    std::string wait_for_args() {
        // The opener runs on its own after the call returns, so its report is polled for. On a
        // timeout the marker text comes back and the caller's comparison fails with a readable
        // value instead of hanging.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        fs::path const out = m_dir / "xdg-open.args";
        while (!fs::exists(out)) {
            if (std::chrono::steady_clock::now() > deadline)
                return "<timed out>";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path m_dir;
    fs::path m_script;
    std::optional<std::string> m_path;
};

// The address is full of characters a shell would act on: &, ;, $( ) and quotes. The leading "1"
// in the report is the script's $#, so it shows that the address was not split, and the second
// line shows that nothing in it was expanded or unquoted.
TEST_F(OpenerRun, PassesTheAddressAsOneArgumentWithoutAShell) {
    std::string const url = "http://127.0.0.1:1/x?a=1&b=$(touch%20pwned);c='q'";
    ASSERT_TRUE(open_url_with(m_script, url));
    EXPECT_EQ(wait_for_args(), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists(m_dir / "pwned"));
}

TEST_F(OpenerRun, FindsTheOpenerInPathAndRefusesOtherSchemes) {
    // The first entry does not exist and has to be skipped. The fixture's folder stands before
    // /usr/bin so that an installed xdg-open is not run, and the system folders stay because the
    // script itself needs mv.
    ASSERT_EQ(::setenv("PATH", ("/nonexistent:" + m_dir.string() + ":/usr/bin:/bin").c_str(), 1), 0);
    auto found = find_in_path("xdg-open");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, m_script);

    // A working opener is in PATH at this point, so the refusal can only come from the address.
    auto refused = open_url_in_browser("file:///etc/passwd");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, OpenerErrorKind::RefusedUrl);

    ASSERT_TRUE(open_url_in_browser("https://example.test/page"));
    EXPECT_EQ(wait_for_args(), "1\nhttps://example.test/page\n");
    // The sign-in's browser leaves nothing behind either.
    EXPECT_TRUE(test::no_children_within(std::chrono::seconds(10)));
}

// The opener ends within the waiting time here, so its exit status decides the result: zero is
// success, and any other status or a signal becomes a Failed error that names the script and the
// cause. No message may contain the address.
TEST_F(OpenerRun, TheOpenersVerdictIsTheAnswerAndNoOpenerIsLeftAZombie) {
    struct Case {
        char const* body;
        // Empty when the hand-over is expected to succeed, otherwise the exact message.
        std::optional<std::string> failure;
    };
    Case const cases[] = {
        {"exit 0", std::nullopt},
        {"exit 4", "xdg-open could not open the address (exit status 4)"},
        {"exit 3", "xdg-open could not open the address (exit status 3)"},
        {"kill -TERM $$", "xdg-open ended by signal 15 before opening the address"},
    };
    // A voice link may carry a channel password: no message repeats it.
    std::string const address = "ts3server://ts.example.org?port=9987&password=pw-7Q";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        // Truncating rewrites the existing file, so the execute permission given in SetUp stays.
        std::ofstream(m_script, std::ios::trunc) << "#!/bin/sh\n" << c.body << "\n";
        auto handed = hand_to_opener(m_script, address, test::scaled(opener_patience));
        if (c.failure) {
            ASSERT_FALSE(handed);
            EXPECT_EQ(handed.error().kind, OpenerErrorKind::Failed);
            EXPECT_EQ(handed.error().message, *c.failure);
        } else {
            EXPECT_TRUE(handed) << handed.error().message;
        }
        // Checked at once and without waiting: when the verdict is known, the child must already
        // have been collected before the call returns.
        EXPECT_TRUE(test::child_processes().empty());
    }
}

// Running past the waiting time counts as success. The later exit status 4 can no longer change
// the answer, but the process still has to be collected, or it would stay a zombie for as long as
// the program runs.
TEST_F(OpenerRun, AnOpenerStillRunningHasTakenTheAddressAndIsCollectedWhenItEnds) {
    // The opener waits, as xdg-open waits for an application it started,
    // until the test writes a line into its pipe.
    fs::path const pipe = m_dir / "pipe";
    // Opening a FIFO for reading blocks until someone opens it for writing, which holds the script
    // in its read for as long as the test wants.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::ofstream(m_script, std::ios::trunc) << "#!/bin/sh\nread line < '" << pipe.string() << "'\nexit 4\n";
    auto const started = std::chrono::steady_clock::now();
    ASSERT_TRUE(hand_to_opener(m_script, "discord://-/channels/1/2", std::chrono::milliseconds(200)));
    // The lower bound shows that the call used its full 200 ms and did not report success as soon
    // as the script had started.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    auto running = test::child_processes();
    // An assertion rather than an expectation, because the next line indexes the list.
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running[0].state, 'Z');
    // Opening the pipe for writing releases the script, which then exits with 4.
    std::ofstream(pipe) << "go\n";
    EXPECT_TRUE(test::no_children_within(std::chrono::seconds(10)));
}

// Unlike the plain hand-over, a watch has no time limit after which it assumes success. The
// verdict is nested: the outer value is empty while the opener runs, and the inner one holds
// success or the error.
TEST_F(OpenerRun, AWatchedOpenerTellsItsVerdictHoweverLateItComes) {
    fs::path const pipe = m_dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::ofstream(m_script, std::ios::trunc)
        << "#!/bin/sh\nread code < '" << pipe.string() << "'\nexit $code\n";
    ASSERT_EQ(::setenv("PATH", (m_dir.string() + ":/usr/bin:/bin").c_str(), 1), 0);
    // The script exits with whatever number it reads from the pipe, so one script serves both
    // rounds, failure first and then success.
    for (int code : {4, 0}) {
        SCOPED_TRACE(code);
        auto watch = start_url_in_browser("https://example.test/login");
        ASSERT_TRUE(watch) << watch.error().message;
        // The script is still blocked on the pipe, so there cannot be a verdict yet.
        EXPECT_FALSE(watch->verdict());
        std::ofstream(pipe) << code << "\n";
        auto const watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!watch->verdict() && std::chrono::steady_clock::now() < watchdog)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The loop above has already seen the verdict, so this second call also requires that
        // asking does not use it up.
        auto const verdict = watch->verdict();
        ASSERT_TRUE(verdict);
        if (code == 0) {
            EXPECT_TRUE(*verdict);
        } else {
            ASSERT_FALSE(*verdict);
            EXPECT_EQ(verdict->error().kind, OpenerErrorKind::Failed);
            EXPECT_EQ(verdict->error().message, "xdg-open could not open the address (exit status 4)");
        }
        EXPECT_TRUE(test::no_children_within(std::chrono::seconds(10)));
    }
    // The space alone makes this address unacceptable, and the error comes from the start itself,
    // so there is no watch to poll.
    auto refused = start_url_in_browser("https://example.test/a --help");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, OpenerErrorKind::RefusedUrl);
}

// PATH names a folder that is never created. The address itself is acceptable, so the failure must
// be NotFound and not RefusedUrl.
TEST_F(OpenerRun, MissingOpenerIsReported) {
    ASSERT_EQ(::setenv("PATH", (m_dir / "empty").c_str(), 1), 0);
    auto result = open_url_in_browser("https://example.test/");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, OpenerErrorKind::NotFound);
}

} // namespace
} // namespace roost::platform
