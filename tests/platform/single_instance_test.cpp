/*
 * Covers the rule that one data folder has one running instance. A claim either makes the caller
 * the primary, which then listens on a Unix socket, or hands the command line to the primary that
 * already exists. The socket path is derived from the data folder and lies in a private runtime
 * folder, so the fixture points XDG_RUNTIME_DIR at a temporary one. A primary receives hand-overs
 * through the callback given to start, and the tests carry them out through a promise. The message
 * format is checked separately at the end.
 */
#include "platform/single_instance.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace roost {
namespace {

using namespace std::chrono_literals;

// Sets a variable for the life of the object and then restores the old value, or removes the
// variable if there was none. Nested objects for one name unwind correctly because they are
// destroyed in reverse order.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::string const& value) : m_name(name) {
        if (char const* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

std::filesystem::path make_temp_dir() {
    // mkdtemp writes the final name into this string, which is why it is not const and is returned
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "roost-si-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

// root is declared before runtime because runtime's initializer reads it. On the way out the
// folder is removed first, and the variable is restored after that, when the members are
// destroyed.
struct SingleInstanceTest : ::testing::Test {
    std::filesystem::path root = make_temp_dir();
    // mkdtemp makes the folder 0700: a sound runtime folder.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", root.string()};

    ~SingleInstanceTest() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    SingleInstanceOptions options(std::string const& data, std::vector<std::string> args = {"roost"}) {
        SingleInstanceOptions o;
        o.data_dir = root / data;
        o.arguments = std::move(args);
        o.working_folder = "/somewhere";
        o.handover_timeout = 5s;
        return o;
    }

    // Unwraps a claim that is expected to win. An error or a hand-over gives null, so callers
    // assert on the pointer before they use it.
    static std::unique_ptr<SingleInstance>
    primary(std::expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, SingleInstanceError>
                claimed) {
        EXPECT_TRUE(claimed) << (claimed ? "" : claimed.error().message);
        if (!claimed || !std::holds_alternative<std::unique_ptr<SingleInstance>>(*claimed))
            return nullptr;
        return std::move(std::get<std::unique_ptr<SingleInstance>>(*claimed));
    }
};

TEST_F(SingleInstanceTest, ASecondClaimHandsItsCommandLineToTheFirst) {
    auto first = primary(SingleInstance::claim(options("data")));
    ASSERT_TRUE(first);
    std::promise<HandOver> received;
    // A promise can be set only once, so this callback fits tests that expect exactly one
    // hand-over.
    first->start([&](HandOver h) { received.set_value(std::move(h)); });

    auto second = SingleInstance::claim(options("data", {"/usr/bin/roost", "tarnock://squad/AbCd_12-z"}));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));

    auto future = received.get_future();
    // The wait is bounded, so a lost message fails the test instead of blocking get forever.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto got = future.get();
    EXPECT_EQ(got.arguments, (std::vector<std::string>{"/usr/bin/roost", "tarnock://squad/AbCd_12-z"}));
    EXPECT_EQ(got.working_folder, "/somewhere");
}

TEST_F(SingleInstanceTest, ASecondProcessHandsOverAndExitsZero) {
    auto first = primary(SingleInstance::claim(options("data")));
    ASSERT_TRUE(first);
    std::promise<HandOver> received;
    first->start([&](HandOver h) { received.set_value(std::move(h)); });

    // Built before the fork, so the child has little left to do but claim.
    auto child_options = options("data", {"roost", "tarnock://squad/AbCd_12-z"});
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs neither the remaining test nor the fixture's
    // destructor, which would delete the folder the parent is still using. Status 3 stands for any
    // result other than a hand-over.
    if (child == 0) {
        auto claimed = SingleInstance::claim(child_options);
        ::_exit(claimed && std::holds_alternative<HandedOver>(*claimed) ? 0 : 3);
    }
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get().arguments.at(1), "tarnock://squad/AbCd_12-z");

    int status = -1;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polling with WNOHANG lets the deadline end a child that hangs; a plain waitpid would hang
    // along with it.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            FAIL() << "the second process did not end";
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SingleInstanceTest, DifferentDataFoldersNeverMeet) {
    auto a = primary(SingleInstance::claim(options("one")));
    auto b = primary(SingleInstance::claim(options("two")));
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a->socket_path(), b->socket_path());
    // Spellings of one folder are one instance.
    EXPECT_EQ(*SingleInstance::socket_path_for(root / "one"),
              *SingleInstance::socket_path_for(root / "x/../one/"));
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadInstanceIsTakenOver) {
    auto path = SingleInstance::socket_path_for(root / "data");
    ASSERT_TRUE(path);
    // Closing a bound Unix socket does not remove its file. This is the state a killed instance
    // leaves: the path is taken, but connecting to it is refused.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field is copied, and the structure was zeroed, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // the file stays, nobody listens

    auto first = primary(SingleInstance::claim(options("data")));
    ASSERT_TRUE(first);
    std::promise<void> received;
    first->start([&](HandOver) { received.set_value(); });
    // A second claim proves that the takeover produced a listening socket and not merely a primary
    // without one.
    auto second = SingleInstance::claim(options("data", {"roost", "x"}));
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    EXPECT_EQ(received.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(SingleInstanceTest, AnEndedInstanceFreesItsPlace) {
    auto first = primary(SingleInstance::claim(options("data")));
    ASSERT_TRUE(first);
    first->start([](HandOver) {});
    // The path has to be fetched while the instance still exists, since the reset destroys it.
    auto path = first->socket_path();
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(primary(SingleInstance::claim(options("data"))));
}

TEST_F(SingleInstanceTest, RuntimeFolderMustBePrivate) {
    // An open runtime folder is passed over for the per-user temp folder.
    auto open_dir = root / "open";
    std::filesystem::create_directory(open_dir);
    ::chmod(open_dir.c_str(), 0755);
    auto tmp = root / "tmp";
    std::filesystem::create_directory(tmp);
    // These override the fixture's variable for this test only. With the first folder open to
    // others, the choice has to fall through to TMPDIR.
    ScopedEnv xdg("XDG_RUNTIME_DIR", open_dir.string());
    ScopedEnv tmpdir("TMPDIR", tmp.string());
    auto path = SingleInstance::socket_path_for(root / "data");
    ASSERT_TRUE(path) << path.error().message;
    auto folder = tmp / ("tarnockroost-" + std::to_string(::geteuid()));
    EXPECT_EQ(path->parent_path(), folder);
    struct stat st {};
    // lstat does not follow links, so the mode belongs to the folder itself.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A per-user folder that others may enter, or a link, is refused.
    ::chmod(folder.c_str(), 0750);
    // The folder belongs to the right user, but group access is enough to refuse it; it is not
    // quietly tightened.
    EXPECT_FALSE(SingleInstance::socket_path_for(root / "data"));
    std::filesystem::remove(folder);
    // The link leads to a folder that is itself private, so the refusal is for being a link.
    std::filesystem::create_directory_symlink(root, folder);
    EXPECT_FALSE(SingleInstance::socket_path_for(root / "data"));
}

TEST(HandOverWire, RoundTripsAndRefusesMalformedMessages) {
    // The empty last argument has to survive, so lengths and not separators must mark where
    // arguments end.
    HandOver h{{"roost", "tarnock://squad/AbCd_12-z", ""}, "/home/me"};
    auto bytes = encode_hand_over(h);
    auto back = decode_hand_over(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->arguments, h.arguments);
    EXPECT_EQ(back->working_folder, h.working_folder);

    EXPECT_FALSE(decode_hand_over(""));
    // The message has to be used up exactly: one byte missing and one byte extra are both errors.
    EXPECT_FALSE(decode_hand_over(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(decode_hand_over(bytes + "x"));
    // The explicit length is needed because the bytes are NULs. A count of zero arguments is
    // refused, even though the message is long enough to hold one.
    EXPECT_FALSE(decode_hand_over(std::string("\0\0\0\0", 4)));
    // A count past the bound, and a length past the message.
    EXPECT_FALSE(decode_hand_over(std::string("\x01\x10\x00\x00", 4)));
    // Read low byte first, this announces one argument of 65535 bytes with nothing after it; the
    // count in the message before it reads as 4097.
    EXPECT_FALSE(decode_hand_over(std::string("\x01\x00\x00\x00\xff\xff\x00\x00", 8)));
}

} // namespace
} // namespace roost
