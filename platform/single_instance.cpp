/*
 * Lets one process per data folder be the running instance and passes the arguments of later
 * starts to it. claim turns the folder into a socket path and a lock path; whoever gets the lock
 * listens on the socket, and everyone else connects, sends one encoded HandOver and waits for a
 * one-byte answer. The lock alone decides who runs, the socket only carries messages. After start,
 * a single thread accepts connections one after another and calls the handler, until the
 * destructor wakes it through an eventfd and joins it.
 */
#include "platform/single_instance.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace roost {

// Exists only once start has run; start and the destructor both go by that.
struct SingleInstance::Thread {
    std::thread thread;
};

namespace {

// Reads errno, so it must come before any other call that may change it. Where a close comes
// first, claim saves the value and builds the message itself.
SingleInstanceError errno_error(std::string_view what) {
    return {std::string(what) + ": " + std::strerror(errno)};
}

// A folder that only this user may enter.
bool is_private_dir(std::filesystem::path const& dir) {
    // lstat does not follow a symbolic link, so a link to a private folder is refused as well.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return false;
    // No bit for group or others may be set: 0700 passes, 0750 leaves 050 and fails.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// An unsuitable XDG_RUNTIME_DIR is passed over silently for a folder under TMPDIR or /tmp. Two
// starts find each other only if both arrive at the same folder.
std::expected<std::filesystem::path, SingleInstanceError> runtime_dir() {
    if (char const* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
        std::filesystem::path dir(xdg);
        if (is_private_dir(dir))
            return dir;
    }
    std::filesystem::path tmp = "/tmp";
    if (char const* env = std::getenv("TMPDIR"); env && *env == '/')
        tmp = env;
    auto dir = tmp / ("tarnockroost-" + std::to_string(::geteuid()));
    // An existing folder is normal, left by an earlier run. As others can create names in a shared
    // /tmp too, its owner and mode are checked either way.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(errno_error("single instance: cannot create " + dir.string()));
    if (!is_private_dir(dir))
        return std::unexpected(SingleInstanceError{"single instance: " + dir.string() +
                                                   " is not a private folder of this user"});
    return dir;
}

// FNV-1a: stable across builds and processes, which is all the name needs.
std::string name_for(std::filesystem::path const& data_dir) {
    std::error_code ec;
    // Links and relative parts are resolved first, so different spellings of one folder give one
    // name.
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(data_dir, ec), ec);
    auto text = (ec ? data_dir : resolved).lexically_normal().string();
    // "/data/roost/" and "/data/roost" must hash alike; the size test keeps a bare "/" from
    // becoming empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // Sixteen zero-padded digits and the terminator. The fixed length keeps the socket path short
    // however long the data folder's path is.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("tarnockroost-") + hex;
}

std::expected<sockaddr_un, SingleInstanceError> address_of(std::filesystem::path const& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto const& text = path.native();
    // Equal length is refused too, because the terminating zero needs a byte: a sun_path of 108
    // holds 107 characters.
    if (text.size() >= sizeof address.sun_path)
        return std::unexpected(SingleInstanceError{"single instance: socket path too long"});
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The kernel supplies these credentials, not the peer. Both ends ask: claim before it sends
// anything, serve_one before it reads.
bool peer_is_us(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

// Lowest byte first, whatever the machine: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

std::optional<std::uint32_t> take_u32(std::string_view& in) {
    if (in.size() < 4)
        return std::nullopt;
    std::uint32_t value = 0;
    // Through unsigned char, as a plain char of 0x80 or more may be negative and would set all the
    // higher bits.
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return value;
}

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as "wait forever". At 0 it still reports
// data that is already there.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// Reads until `size` bytes arrived, the peer closed, or the deadline passed.
bool read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        auto n = ::recv(fd, out + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a peer that has gone an ordinary error here instead of a SIGPIPE that
        // could end the process. send may take only part of the bytes, hence the loop.
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

constexpr char kAck = '1';

} // namespace

// A count, then each text behind its own length, the working folder first. Folder "/a" with the
// argument "x" gives count 2, then 2 "/a", then 1 "x": 15 bytes in all.
std::string encode_hand_over(HandOver const& hand_over) {
    std::string out;
    put_u32(out, std::uint32_t(hand_over.arguments.size() + 1));
    put_u32(out, std::uint32_t(hand_over.working_folder.size()));
    out += hand_over.working_folder;
    for (auto const& argument : hand_over.arguments) {
        put_u32(out, std::uint32_t(argument.size()));
        out += argument;
    }
    return out;
}

std::optional<HandOver> decode_hand_over(std::string_view bytes) {
    if (bytes.size() > kHandOverMaxBytes)
        return std::nullopt;
    auto count = take_u32(bytes);
    // Zero is malformed, because the working folder is always counted.
    if (!count || *count == 0 || *count > kHandOverMaxTexts)
        return std::nullopt;
    HandOver out;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto length = take_u32(bytes);
        // Compared with what is left after the length itself was taken, so a text can't reach past
        // the end.
        if (!length || *length > bytes.size())
            return std::nullopt;
        std::string text(bytes.substr(0, *length));
        bytes.remove_prefix(*length);
        if (i == 0)
            out.working_folder = std::move(text);
        else
            out.arguments.push_back(std::move(text));
    }
    // Bytes left over mean that count and content disagree, so the whole message is refused.
    if (!bytes.empty())
        return std::nullopt;
    return out;
}

std::expected<std::filesystem::path, SingleInstanceError> single_instance_private_dir() {
    return runtime_dir();
}

std::expected<std::filesystem::path, SingleInstanceError>
SingleInstance::socket_path_for(std::filesystem::path const& data_dir) {
    auto dir = runtime_dir();
    if (!dir)
        return std::unexpected(dir.error());
    return *dir / (name_for(data_dir) + ".sock");
}

std::expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, SingleInstanceError>
SingleInstance::claim(SingleInstanceOptions const& options) {
    auto socket_path = socket_path_for(options.data_dir);
    if (!socket_path)
        return std::unexpected(socket_path.error());
    auto address = address_of(*socket_path);
    if (!address)
        return std::unexpected(address.error());
    auto lock_path = *socket_path;
    // The lock file is never removed. Were it unlinked, a process holding the old file and one
    // that created a new file could both believe they hold the lock.
    lock_path.replace_extension(".lock");

    // Close-on-exec matters here: a child program that inherited the descriptor would keep the
    // lock held after this process ended.
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        return std::unexpected(errno_error("single instance: cannot open its lock"));

    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
        // The running instance from now on. A socket left by an instance that
        // died is removed; the lock proves nobody serves it.
        std::unique_ptr<SingleInstance> instance(new SingleInstance());
        // Each descriptor goes to the instance as soon as it exists, so the error returns below
        // clean up through the destructor.
        instance->m_lock_fd = lock_fd;
        instance->m_socket_path = *socket_path;
        ::unlink(socket_path->c_str());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::unexpected(errno_error("single instance: socket"));
        instance->m_listen_fd = fd;
        if (::bind(fd, reinterpret_cast<sockaddr const*>(&*address), sizeof *address) != 0)
            return std::unexpected(errno_error("single instance: bind"));
        ::chmod(socket_path->c_str(), 0600);
        // From here on connections queue, even before start is called; their senders wait for the
        // answer until their own deadline.
        if (::listen(fd, 16) != 0)
            return std::unexpected(errno_error("single instance: listen"));
        instance->m_wake_fd = ::eventfd(0, EFD_CLOEXEC);
        if (instance->m_wake_fd < 0)
            return std::unexpected(errno_error("single instance: eventfd"));
        return instance;
    }
    // Saved because close may overwrite errno.
    int lock_errno = errno;
    ::close(lock_fd);
    if (lock_errno != EWOULDBLOCK)
        return std::unexpected(
            SingleInstanceError{std::string("single instance: lock: ") + std::strerror(lock_errno)});

    // Another instance holds the lock; it may still be on its way to listen.
    auto deadline = Clock::now() + options.handover_timeout;
    int fd = -1;
    while (true) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::unexpected(errno_error("single instance: socket"));
        if (::connect(fd, reinterpret_cast<sockaddr const*>(&*address), sizeof *address) == 0)
            break;
        int connect_errno = errno;
        ::close(fd);
        // ENOENT means the socket isn't bound yet, ECONNREFUSED that nobody listens on it yet.
        // Both can pass while the other instance starts up, so they are retried until the
        // deadline; other errors end the attempt at once.
        if ((connect_errno != ENOENT && connect_errno != ECONNREFUSED) || Clock::now() >= deadline)
            return std::unexpected(SingleInstanceError{std::string("single instance: connect: ") +
                                                       std::strerror(connect_errno)});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool delivered =
        peer_is_us(fd) && write_all(fd, encode_hand_over({options.arguments, options.working_folder}));
    // Closing the sending side marks the end of the message, which carries no total length.
    // Without it serve_one would read on until its time ran out and never answer.
    if (delivered) {
        ::shutdown(fd, SHUT_WR);
        char ack = 0;
        delivered = read_exact(fd, &ack, 1, deadline) && ack == kAck;
    }
    ::close(fd);
    if (!delivered)
        return std::unexpected(
            SingleInstanceError{"single instance: the running instance did not take over"});
    return HandedOver{};
}

// A second call does nothing and its handler is dropped. The handler is stored before the thread
// starts, so the thread can read it without a lock. It runs on that thread.
void SingleInstance::start(Handler handler) {
    if (m_thread)
        return;
    m_handler = std::move(handler);
    m_thread = std::make_unique<Thread>();
    m_thread->thread = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
    while (true) {
        pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the listener, so a shutdown wins over connections still waiting.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        int connection = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serve_one(connection);
        ::close(connection);
    }
}

// Each early return leaves the peer without an answer, which claim on the other side reports as
// not taken over.
void SingleInstance::serve_one(int connection) {
    if (!peer_is_us(connection))
        return;
    // Bounded in size and time, so a stuck or hostile peer cannot hold the
    // listener.
    auto deadline = Clock::now() + std::chrono::seconds(2);
    std::string bytes;
    char buffer[4096];
    while (true) {
        pollfd p{connection, POLLIN, 0};
        int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        auto n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        // The peer has finished sending, so the message is complete.
        if (n == 0)
            break;
        bytes.append(buffer, std::size_t(n));
        if (bytes.size() > kHandOverMaxBytes)
            return;
    }
    auto hand_over = decode_hand_over(bytes);
    if (!hand_over)
        return;
    (void)write_all(connection, std::string_view(&kAck, 1));
    // The answer has already gone out, so the sender doesn't wait for this call, but the next
    // connection does. The handler must not destroy this object: the destructor would join the
    // very thread it runs on.
    if (m_handler)
        m_handler(std::move(*hand_over));
}

// The order matters: the thread is joined before the descriptors it polls are closed, and the
// socket's name is removed while the lock is still held. Releasing the lock first would let a new
// instance bind its socket, only for this one to delete it.
SingleInstance::~SingleInstance() {
    if (m_thread && m_thread->thread.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(m_wake_fd, &one, sizeof one);
        m_thread->thread.join();
    }
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        ::unlink(m_socket_path.c_str());
    }
    if (m_wake_fd >= 0)
        ::close(m_wake_fd);
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
}

} // namespace roost
