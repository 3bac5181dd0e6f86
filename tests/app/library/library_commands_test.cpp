// The library commands through the real dispatcher against dev-service over
// HTTPS with the test CA: what each command answers and emits, what reaches
// library.json, and how answers that arrive after a sign-out, during another
// operation or after a local edit are kept from overwriting anything.

#include "app/account/auth.hpp"
#include "app/builder/builder_commands.hpp"
#include "app/library/library_commands.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "desktop-core/auth_session.hpp"
#include "desktop-core/library/cloud_commands.hpp"
#include "desktop-core/library/cloud_ops.hpp"
#include "desktop-core/library/library_ops.hpp"
#include "desktop-core/loadout/encode.hpp"
#include "desktop-core/service.hpp"
#include "desktop-core/store/library_write_probe.hpp"
#include "shell/headless_shell.hpp"
#include "support/cloud_control.hpp"
#include "support/dev_service.hpp"
#include "support/dev_service_suite.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using test::CloudControl;
using test::DevServiceProcess;
using namespace std::chrono_literals;

// The account that sign_in uses unless told otherwise. Its id is also the folder name under
// accounts/ that library_file() reads, and sign_in_on compares against it to decide whether the
// session made in SetUp can be reused.
constexpr char const* kOwner = "76561190000000001";
// A second account, used as the owner of loadouts seeded into the service, so that the tests can
// see how a loadout belonging to somebody else is listed and opened.
constexpr char const* kMate = "76561190000000002";

// Marks a session instead of encrypting it, so signing in needs no key store of the platform.
// protect("abc") gives "P:abc" and unprotect turns that back into "abc"; the pair only has to be
// each other's inverse.
class PlainProtector final : public SessionProtector {
public:
    std::optional<std::string> protect(std::string_view plain) const override {
        return "P:" + std::string(plain);
    }
    std::optional<std::string> unprotect(std::string_view sealed) const override {
        // Text that protect() did not produce is reported as unreadable. Without this check the
        // substr below would cut two characters off it and pass the rest on as a session.
        if (!sealed.starts_with("P:"))
            return std::nullopt;
        return std::string(sealed.substr(2));
    }
};

// Parses an answer or an event payload. Text that is not JSON fails the test and is printed, but
// the function returns a value and so can't use ASSERT; the caller goes on with a default Value.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::Value{};
}

// A request body of the loadout routes: the document, then what `rest` writes.
template <class Rest>
std::string document_body(LoadoutDocument const& document, Rest const& rest) {
    // The writer puts its output into this string, so the text is complete only once end_object()
    // has closed the outer object. That is why the string is returned last.
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.key("document");
    MUST(serialize_loadout_document_compact(document, w));
    // Runs while the outer object is still open, so the callback must write members and nothing
    // else. With member_u64("expectedRevision", 2) the body becomes
    // {"document":{...},"expectedRevision":2}.
    rest(w);
    w.end_object();
    return body;
}

// A member that is missing and one that is no string both give "", so a comparison with an
// expected text fails instead of dereferencing null. Where a test must tell null from absent, as
// with nextCursor and shareUrl, it uses find() and is_null() itself.
std::string text_of(json::Value const& value, std::string_view key) {
    auto const* member = value.find(key);
    return member && member->is_string() ? member->as_string() : std::string();
}

// One device of the account: a data folder, a desktop state and a shell
// whose commands run through the real dispatcher.
struct Device {
    // Members are destroyed in reverse order, so the folder declared first goes last, after the
    // shell, the dispatcher and this object's hold on the state.
    test::TempDir dir;
    HeadlessShell shell;
    Dispatcher dispatcher;
    std::shared_ptr<DesktopState> state;

    Device(AsyncRuntime& runtime, test::ScopedEnv& env, std::string const& service_base,
           LibraryCommandOptions options)
        : dispatcher(runtime, {}) {
        // The variable belongs to the whole process, so it is set before the state is created. A
        // second Device sets it again, while the first state keeps the folder it started with;
        // tests read the first device's library.json long after the second device exists.
        env.set("BASTION_DATA_DIR", dir.path().string());
        DesktopStartInput input;
        input.client_id = "client01";
        input.service_base = service_base;
        state = MUST(DesktopState::create(std::move(input)));
        auto services = std::make_shared<AuthServices>();
        // The dev service presents a certificate issued by the test CA, which the machine doesn't
        // know. The HTTPS client has to be given that CA or the requests would fail before
        // reaching a route.
        services->service_http.extra_ca_file = DevServiceProcess::ca_file();
        // The command registrations below receive no state of their own, only the dispatcher. The
        // shell is what ties the commands to this device's services and state, so both are handed
        // to it before the invoke handler is set.
        shell.manage(services);
        shell.manage(state);
        register_library_commands(dispatcher, options);
        // Builder commands are registered too because opening, editing and saving in the builder
        // changes the same library records that the sync tests then send.
        register_builder_commands(dispatcher);
        shell.set_invoke_handler(dispatcher.invoke_handler());
    }

    // Sends one command and blocks until its answer is there. Tests that must act while a command
    // is still running use shell.invoke and shell.wait_reply separately. No answer counts as a
    // failure and yields a RejectText reply, so the kind checks of ok() and refusal() fail too
    // instead of reading an empty optional.
    HeadlessShell::Reply call(std::string command, std::string payload = "{}") {
        auto reply = shell.wait_reply(shell.invoke(std::move(command), std::move(payload)));
        EXPECT_TRUE(reply) << "no answer";
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "no reply"});
    }
    json::Value ok(std::string command, std::string payload = "{}") {
        // The command is copied here and only the payload is moved, because the failure message
        // below still needs the name. The body is parsed even when the kind is wrong, so a test
        // carries on after the recorded failure.
        auto reply = call(command, std::move(payload));
        EXPECT_EQ(reply.kind, ReplyKind::Resolve) << command << ": " << reply.body;
        return parsed(reply.body);
    }
    // The error's code and message.
    std::pair<std::string, std::string> refusal(std::string command, std::string payload = "{}") {
        auto reply = call(command, std::move(payload));
        // Only a structured error passes. A plain text rejection, such as the one call() makes up
        // when no answer comes, is a failure here even if the test ignores the code that is
        // returned.
        EXPECT_EQ(reply.kind, ReplyKind::RejectJson) << command << ": " << reply.body;
        auto error = parsed(reply.body);
        return {text_of(error, "code"), text_of(error, "message")};
    }
    std::string refused(std::string command, std::string payload = "{}") {
        return refusal(std::move(command), std::move(payload)).first;
    }

    // Signs in without a login page: it starts an attempt as a real login would and installs the
    // finished session under that attempt's generation. The function returns void because
    // ASSERT_TRUE needs that, and a failed assertion leaves only this function, not the calling
    // test.
    void sign_in(SessionProtector const& protector, std::string const& session, std::string const& sid,
                 std::string const& name) {
        auto attempt = MUST(begin_auth_attempt(*state));
        auto view = install_signed_in_session(*state, protector, attempt.generation, session,
                                              SessionAccount{sid, name, std::nullopt, 4'102'444'800});
        ASSERT_TRUE(view) << view.error().message;
    }

    // Commands take the same lock. Keep the guard in a small scope or a single expression: a test
    // that held it while waiting for a command that needs the core would wait for a reply that
    // can't come.
    CoreGuard core() { return MUST(state->lock_desktop_core()); }
    // Returns a copy made under the lock, so a test can keep it and compare it with the record
    // after later commands. An unknown id gives an empty record, whose name and ids then fail the
    // comparison without a null pointer being followed.
    LoadoutRecord record(std::string_view id) {
        auto c = core();
        auto const* found = library_find_record_by_key(c->library.library.records, id);
        return found ? *found : LoadoutRecord{};
    }
    // The first record linked to `cloud_id`.
    std::optional<LoadoutRecord> record_of_cloud(std::string_view cloud_id) {
        // Finds a record by the service's id when the local id isn't known, as on a device that
        // learned of the loadout from a listing. An empty result means that no record is linked to
        // that copy.
        auto c = core();
        auto const& records = c->library.library.records;
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].cloud_id == cloud_id)
                return records[i];
        return std::nullopt;
    }
};

// Gives each test a first device and a clean service. The service process comes from the base
// class, so anything a test leaves in it, such as loadouts, faults or recorded requests, has to be
// cleared by SetUp before the next test relies on counts.
class LibraryCommands : public test::TlsDevServiceSuite<LibraryCommands> {
protected:
    // Declared first and so destroyed last: the environment stays as the tests set it until the
    // devices and the runtime are gone.
    test::ScopedEnv env;
    // Before the runtime, so that its tasks are done before any device goes.
    std::unique_ptr<Device> device;
    // Several tests leave one command waiting for a held answer while others run to their end, so
    // the runtime must be able to carry more than one command at a time.
    AsyncRuntime runtime{AsyncRuntime::Sizes{4, 1}};
    // Stands still until a test calls advance(), so the age of a confirmation is exact to the
    // nanosecond and doesn't depend on how fast the machine is.
    ManualMonotonicClock clock;
    PlainProtector protector;
    std::unique_ptr<CloudControl> control;
    // The session of kOwner. All devices signed in as that account share it, and tests also pass
    // it to control->send to act as another client of the same account that this program knows
    // nothing of.
    std::string token;
    // The first device's parts, as most tests use them.
    std::shared_ptr<DesktopState> state;

    // Watchdog for every request: nothing waits for the real 30 s.
    LibraryCommandOptions options() { return {.clock = &clock, .cloud_deadline = 10s}; }

    void SetUp() override {
        // Without a service process every later line would fail with a less telling message, so
        // the test ends here; the next lines dereference the pointer.
        ASSERT_TRUE(s_service);
        env.unset("APPDATA");
        control = std::make_unique<CloudControl>(*s_service);
        control->reset();
        token = control->account(kOwner, "Roost Developer");
        // The device is made after the reset and the account, so whatever it asks of the service
        // meets a service with no loadouts. It starts signed out; a test that needs an account
        // calls sign_in() itself.
        device = another_device();
        state = device->state;
    }

    // A trailing "/" that the links built from answers drop (DesktopState
    // cuts it, and gives it back as the service holds it).
    std::unique_ptr<Device> another_device() {
        // Each device has a data folder and a state of its own but shares the runtime, the clock
        // and the environment. A device held by a test body is destroyed before the fixture's
        // runtime, so each command sent on such a device is waited for.
        return std::make_unique<Device>(runtime, env, s_service->https_base() + "/", options());
    }

    test::TempDir& dir() { return device->dir; }
    HeadlessShell& shell() { return device->shell; }

    void sign_in(std::string const& sid = kOwner, std::string const& name = "Roost Developer") {
        sign_in_on(*device, sid, name);
    }
    void sign_in_on(Device& on, std::string const& sid = kOwner,
                    std::string const& name = "Roost Developer") {
        // The owner's session already exists and is reused, so two devices of kOwner are the same
        // account to the service. For another id an account is created on the spot.
        std::string const session = sid == kOwner ? token : control->account(sid, name);
        on.sign_in(protector, session, sid, name);
    }
    // Goes through an attempt and its generation just as signing in does. The account's library
    // file stays where it is: a later sign_in() finds the records again, while the state in
    // between works on the guest library.
    void sign_out() {
        auto attempt = MUST(begin_auth_attempt(*state));
        ASSERT_TRUE(clear_saved_session(*state, attempt.generation));
    }

    CoreGuard core() { return device->core(); }

    // A loadout stored in the current library; gives its id.
    std::string stored(std::string_view name) { return stored_on(*device, name); }
    // Stores a fresh draft straight into the library without a command, so it causes no event and
    // no request. The result is a record that has never been in the cloud.
    static std::string stored_on(Device& on, std::string_view name) {
        return stored_on(on, loadout_new_draft(on.state->catalog(), name));
    }
    std::string stored_document(LoadoutDocument document) { return stored_on(*device, std::move(document)); }
    static std::string stored_on(Device& on, LoadoutDocument document) {
        // The guard is held until the write is finished. It also keeps the owner view below valid,
        // since that view points into the string held by the core.
        auto c = on.core();
        // Left empty when nobody is signed in, which makes the record go into the guest library. A
        // test that wants the record in the account's library must therefore sign in before it
        // calls stored().
        std::optional<std::string_view> owner;
        if (c->library.owner)
            owner = *c->library.owner;
        MUST(library_upsert_document(on.state->store_root(), owner, c->library.library, document));
        return document.id;
    }
    LoadoutRecord record(std::string_view id) { return device->record(id); }
    // Reads the raw text on disk rather than the records in memory, so a test can tell what was
    // really written. It covers the first device and the kOwner account only; a guest library is
    // not found here.
    std::string library_file() { return test::read_raw(dir().path() / "accounts" / kOwner / "library.json"); }

    HeadlessShell::Reply call(std::string command, std::string payload = "{}") {
        return device->call(std::move(command), std::move(payload));
    }
    json::Value ok(std::string command, std::string payload = "{}") {
        return device->ok(std::move(command), std::move(payload));
    }
    std::string refused(std::string command, std::string payload = "{}") {
        return device->refused(std::move(command), std::move(payload));
    }
    // Builds the argument most commands take: abc becomes {"id":"abc"}. Nothing is escaped, so it
    // is fit only for ids without quotes or backslashes.
    static std::string id_arg(std::string_view id) { return R"({"id":")" + std::string(id) + R"("})"; }
    // Obtains the confirmation that a delete or a token rotation needs. It belongs to one
    // operation on one loadout of the first device, expires by the manual clock and is good for
    // one use, so callers ask for a new one on each attempt.
    std::string nonce(std::string_view operation, std::string_view id) {
        return text_of(
            ok("roost_library_prepare_confirmation",
               R"({"operation":")" + std::string(operation) + R"(","id":")" + std::string(id) + R"("})"),
            "nonce");
    }
    // The address without the trailing slash that the devices are given. Links returned by sharing
    // and rotating are compared with this, links from roost_library_share_url with the base the
    // state holds.
    std::string base() const { return s_service->https_base(); }

    // A loadout synced from this device and listed on a second one of the account.
    struct SharedLoadout {
        // One loadout goes by three ids here: this one names the first device's record, cloud_id
        // the copy in the service, and mirrored the record on the second device. Commands on a
        // device take that device's own record id.
        std::string id;
        std::string cloud_id;
        std::unique_ptr<Device> other;
        std::string mirrored;
    };
    // The order matters: the sync must give the loadout its cloud copy before the second device
    // lists, because that listing is what creates the mirrored record. Each call makes another
    // device, so two shared loadouts have separate second devices.
    SharedLoadout shared_loadout(std::string_view name) {
        SharedLoadout shared;
        shared.id = stored(name);
        ok("roost_library_sync", id_arg(shared.id));
        shared.cloud_id = record(shared.id).cloud_id.value_or("");
        shared.other = another_device();
        sign_in_on(*shared.other);
        shared.other->ok("roost_library_list", R"({"kind":"mine"})");
        shared.mirrored = shared.other->record_of_cloud(shared.cloud_id).value_or(LoadoutRecord{}).id;
        EXPECT_FALSE(shared.mirrored.empty());
        return shared;
    }
    // The name the service holds for `cloud_id`.
    std::string cloud_name(std::string const& cloud_id) {
        // Asks the service itself, which shows whether an update arrived regardless of what the
        // device believes. No matching copy gives "", so a deleted loadout never equals an
        // expected name.
        for (auto const& entry : control->loadouts()) {
            auto const* loadout = entry.find("loadout");
            if (loadout && text_of(*loadout, "id") == cloud_id)
                return text_of(*loadout->find("document"), "name");
        }
        return {};
    }
};

// Follows the revision through a whole conflict. If the create yields revision r, the rename and
// sync give r+1 and the other client moves the copy to r+2. The device still sends r+1 with its
// next edit, and the service refuses it.
TEST_F(LibraryCommands, SyncCreatesThenUpdatesAndAStaleRevisionFails) {
    sign_in();
    std::string const id = stored("Ranger");
    shell().clear_events();
    auto reply = call("roost_library_sync", id_arg(id));
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    // The event carries exactly the answered view.
    auto events = shell().events_named("roost://library");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(parsed(events[0].payload), parsed(reply.body));
    LoadoutRecord created = record(id);
    ASSERT_TRUE(created.cloud_id);
    EXPECT_EQ(created.sync_status, LoadoutSyncStatus::synced);
    EXPECT_EQ(created.owner_id, kOwner);
    // The service assigns an id of its own, but the local id must survive the sync; pages and the
    // builder refer to the record by it.
    EXPECT_EQ(created.document.id, id);
    EXPECT_NE(library_file().find("\"cloud_id\": \"" + *created.cloud_id + "\""), std::string::npos)
        << library_file();
    auto posts = control->requests("/api/v2/loadouts");
    ASSERT_EQ(posts.size(), 1u);
    // The create carries the local id as its retry key. A create repeated after a lost answer can
    // so be recognised by the service and doesn't make a second copy.
    EXPECT_NE(text_of(posts[0], "body").find(R"("idempotencyKey":")" + id + "\""), std::string::npos);

    // An edit goes up as an update naming the revision last seen.
    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Ranger Two"})");
    // A rename by itself sends nothing. It only marks the record as differing from its cloud copy
    // until the next sync.
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::local);
    ok("roost_library_sync", id_arg(id));
    LoadoutRecord updated = record(id);
    EXPECT_EQ(updated.revision, created.revision + 1);
    EXPECT_EQ(updated.sync_status, LoadoutSyncStatus::synced);
    auto patches = control->requests("/api/v2/loadouts/" + *created.cloud_id);
    ASSERT_FALSE(patches.empty());
    EXPECT_NE(
        text_of(patches.back(), "body").find("\"expectedRevision\":" + std::to_string(created.revision)),
        std::string::npos);

    // Another client moved the cloud copy on with an edit of its own: the
    // revision sent is stale.
    LoadoutDocument theirs = loadout_document_clone(updated.document);
    theirs.name = "Ranger, elsewhere";
    // Names the current revision so that the service accepts this edit. It is sent around the
    // program, which leaves the device's record at the older revision and makes its next sync
    // stale.
    std::string const body =
        document_body(theirs, [&](json::Writer& w) { w.member_u64("expectedRevision", updated.revision); });
    control->send(http::Method::Patch, "/api/v2/loadouts/" + *created.cloud_id, body, token);
    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Ranger Three"})");
    // Drops the event of the rename just above. The single event counted below is then the one the
    // failed sync caused.
    shell().clear_events();
    EXPECT_EQ(refused("roost_library_sync", id_arg(id)), "revision_conflict");
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::failed);
    // The failed status was written, so the pages see it.
    auto failed = shell().events_named("roost://library");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(text_of(parsed(failed[0].payload).find("cards")->as_array()[0], "syncStatus"), "failed");
}

TEST_F(LibraryCommands, AnOwnCloudLoadoutOpenedOnAnotherDeviceSyncsItsEditAsAnUpdate) {
    sign_in();
    std::string const id = stored("Ranger");
    ok("roost_library_sync", id_arg(id));
    LoadoutRecord const first = record(id);
    ASSERT_TRUE(first.cloud_id);
    std::string const cloud_id = *first.cloud_id;
    // Were both ids equal, a lookup that confused the local id with the cloud id would still pass
    // the rest of this test.
    ASSERT_NE(cloud_id, id) << "the service issues ids of its own";

    // A second device knows nothing of the loadout yet: it opens the cloud copy.
    auto other = another_device();
    sign_in_on(*other);
    auto opened = other->ok("roost_library_open", id_arg(cloud_id));
    EXPECT_FALSE(opened.find("readOnly")->as_bool());
    other->ok("roost_builder_apply", R"({"action":{"type":"setName","name":"Ranger, field edit"}})");
    other->ok("roost_builder_save");
    auto linked = other->record_of_cloud(cloud_id);
    ASSERT_TRUE(linked) << "the saved draft is linked to the copy it came from";
    // The saved draft has to keep the revision of the copy it was opened from. Without the link
    // and the revision its sync would be a create, leaving two copies of one loadout in the cloud.
    EXPECT_EQ(linked->revision, first.revision);
    EXPECT_EQ(linked->sync_status, LoadoutSyncStatus::local);

    // Creates are posted to /api/v2/loadouts itself and updates go to that path plus the id. After
    // this the plain path must stay without a request, which shows that the sync was an update.
    control->clear_requests();
    other->ok("roost_library_sync", id_arg(linked->id));
    EXPECT_TRUE(control->requests("/api/v2/loadouts").empty()) << "no second create";
    EXPECT_EQ(control->loadouts().size(), 1u);
    EXPECT_EQ(cloud_name(cloud_id), "Ranger, field edit");
    LoadoutRecord const synced = other->record(linked->id);
    EXPECT_EQ(synced.name, "Ranger, field edit");
    EXPECT_EQ(synced.sync_status, LoadoutSyncStatus::synced);
    EXPECT_EQ(synced.revision, first.revision + 1);

    // The first device lists its loadouts and takes the edit.
    ok("roost_library_list", R"({"kind":"mine"})");
    EXPECT_EQ(record(id).name, "Ranger, field edit");
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
}

// The service answers a create with a known retry key by returning the copy it made the first
// time. That copy holds "Sent first" while the record says "Sent later", so the answer can't be
// taken as confirmation of what was just sent.
TEST_F(LibraryCommands, ACreateAnsweredWithAnotherCopyKeepsTheLocalEdit) {
    sign_in();
    std::string const id = stored("Sent later");
    // An earlier create under the same retry key reached the service, but its
    // answer never came back; the record has moved on since.
    LoadoutDocument earlier = loadout_document_clone(record(id).document);
    earlier.name = "Sent first";
    // Uses the local id as the key, exactly as the device's own create does. With another key the
    // service would make a second copy and the test would not reach the case it is about.
    std::string const body = document_body(earlier, [&](json::Writer& w) { w.member("idempotencyKey", id); });
    std::string const cloud_id =
        text_of(*control->send(http::Method::Post, "/api/v2/loadouts", body, token).find("loadout"), "id");
    ASSERT_FALSE(cloud_id.empty());

    auto [code, message] = device->refusal("roost_library_sync", id_arg(id));
    EXPECT_EQ(code, "revision_conflict");
    EXPECT_TRUE(message.starts_with("A newer cloud revision exists. ")) << message;
    LoadoutRecord const kept = record(id);
    EXPECT_EQ(kept.name, "Sent later");
    // The record is now linked, yet its edit is still unsent, so its status is local rather than
    // synced. The link is what turns the next sync into an update of this copy.
    EXPECT_EQ(kept.sync_status, LoadoutSyncStatus::local);
    EXPECT_EQ(kept.cloud_id, cloud_id);
    EXPECT_NE(library_file().find("Sent later"), std::string::npos);
    // The page hears of the record as it now is.
    EXPECT_EQ(shell().events_named("roost://library").size(), 1u);

    // The next sync updates that copy with the edit.
    ok("roost_library_sync", id_arg(id));
    EXPECT_EQ(cloud_name(cloud_id), "Sent later");
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
    EXPECT_EQ(control->loadouts().size(), 1u);
}

TEST_F(LibraryCommands, AConflictOutlivesAListingUntilTheCloudCopyIsOpened) {
    sign_in();
    std::string const id = stored("Shared kit");
    ok("roost_library_sync", id_arg(id));
    std::string const cloud_id = *record(id).cloud_id;
    // Both devices start from this revision r. B's sync moves the cloud to r+1, while A's edit was
    // made on r and must keep saying so.
    std::uint64_t const base_revision = record(id).revision;

    auto other = another_device();
    sign_in_on(*other);
    other->ok("roost_library_list", R"({"kind":"mine"})");
    auto mirrored = other->record_of_cloud(cloud_id);
    ASSERT_TRUE(mirrored);

    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Edit from A"})");
    other->ok("roost_library_rename", R"({"id":")" + mirrored->id + R"(","name":"Edit from B"})");
    other->ok("roost_library_sync", id_arg(mirrored->id));
    ASSERT_EQ(cloud_name(cloud_id), "Edit from B");

    auto [code, message] = device->refusal("roost_library_sync", id_arg(id));
    EXPECT_EQ(code, "revision_conflict");
    EXPECT_TRUE(message.starts_with("A newer cloud revision exists. ")) << message;
    // A listing keeps A's edit and the revision it was made on.
    ok("roost_library_list", R"({"kind":"mine"})");
    EXPECT_EQ(record(id).name, "Edit from A");
    // If the listing gave the record the newer revision while leaving A's text in place, the next
    // sync would look up to date and replace B's edit. Holding on to r keeps that sync a conflict
    // until somebody has seen the cloud copy.
    EXPECT_EQ(record(id).revision, base_revision);
    EXPECT_NE(record(id).sync_status, LoadoutSyncStatus::synced);
    EXPECT_EQ(refused("roost_library_sync", id_arg(id)), "revision_conflict");
    EXPECT_EQ(cloud_name(cloud_id), "Edit from B") << "B's edit is never replaced unseen";

    // Opening the cloud copy and saving it settles the conflict.
    ok("roost_library_open", id_arg(cloud_id));
    EXPECT_EQ(core()->builder.document.id, id) << "the copy opens as the record that holds it";
    ok("roost_builder_save");
    ok("roost_library_sync", id_arg(id));
    EXPECT_EQ(record(id).name, "Edit from B");
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
    EXPECT_EQ(control->loadouts().size(), 1u);
}

// The service applied an update whose answer never came back, once on the
// way (the connection closed after the route ran) and once because the
// account signed out before it came: the next listing finds the record's own
// document in the cloud copy and takes its revision, so later syncs no longer
// meet their own update as a conflict.
TEST_F(LibraryCommands, AnUpdateWhoseAnswerWasLostIsSettledByTheNextListing) {
    sign_in();
    std::string const id = stored("Lost answer");
    ok("roost_library_sync", id_arg(id));
    std::string const cloud_id = *record(id).cloud_id;
    std::uint64_t const first = record(id).revision;
    // The common start of two fault rules, left open on purpose: each use adds its own flag and
    // the closing brace. Naming PATCH keeps the rule off other methods on the same path.
    std::string const patch = R"({"path":"/api/v2/loadouts/)" + cloud_id + R"(","method":"PATCH",)";

    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Renamed, answer lost"})");
    control->fault(patch + R"("dropAnswer":true})");
    (void)refused("roost_library_sync", id_arg(id));
    ASSERT_EQ(cloud_name(cloud_id), "Renamed, answer lost") << "the service applied the update";
    EXPECT_NE(record(id).sync_status, LoadoutSyncStatus::synced);

    ok("roost_library_list", R"({"kind":"mine"})");
    // The service moved from first to first+1 although the device never heard of it. The listing
    // finds the record's own text in the copy, so it can take the revision without losing an edit.
    EXPECT_EQ(record(id).revision, first + 1);
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
    EXPECT_EQ(record(id).name, "Renamed, answer lost");
    EXPECT_NE(library_file().find(R"("sync_status": "synced")"), std::string::npos) << library_file();
    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Renamed after"})");
    ok("roost_library_sync", id_arg(id));
    EXPECT_EQ(cloud_name(cloud_id), "Renamed after");
    EXPECT_EQ(record(id).revision, first + 2);

    // Signed out while the update was on its way: the answer finds another
    // account and is dropped; the record stays pending on disk.
    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Renamed, then signed out"})");
    // Holding the request gives a fixed order: the update is on its way, then the account signs
    // out, then the answer is released. wait_held makes sure that the request has arrived before
    // the sign-out.
    auto const held = control->fault(patch + R"("hold":true})");
    auto const sync = shell().invoke("roost_library_sync", id_arg(id));
    ASSERT_TRUE(control->wait_held(held));
    sign_out();
    control->release(held);
    auto const late = shell().wait_reply(sync);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->kind, ReplyKind::RejectJson) << late->body;
    ASSERT_EQ(cloud_name(cloud_id), "Renamed, then signed out");

    sign_in();
    ok("roost_library_list", R"({"kind":"mine"})");
    // The revisions so far: the lost answer made first+1, "Renamed after" made first+2, and the
    // update held during the sign-out made first+3. The last one is learned only from this
    // listing.
    EXPECT_EQ(record(id).revision, first + 3);
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
    ok("roost_library_sync", id_arg(id));
    // Syncing a record without a new edit still sends an update, and the service counts it. So the
    // revision goes up by one even though the text is the same.
    EXPECT_EQ(record(id).revision, first + 4) << "the next sync is an update, not a conflict";
    EXPECT_EQ(control->loadouts().size(), 1u);
}

// Another device's edit won: the conflict is settled by the sync the page
// sends with the side to keep, and nothing is lost either way.
TEST_F(LibraryCommands, AConflictIsSettledForEitherSideWithNothingLost) {
    sign_in();
    auto shared = shared_loadout("Shared kit");
    std::string const& id = shared.id;
    std::string const& cloud_id = shared.cloud_id;
    std::string const& mirrored = shared.mirrored;
    Device* other = shared.other.get();
    auto rename = [](Device& on, std::string const& record, std::string const& name) {
        on.ok("roost_library_rename", R"({"id":")" + record + R"(","name":")" + name + R"("})");
    };
    // B's edit reaches the cloud first; A's sync then meets it.
    auto conflict = [&](std::string const& mine, std::string const& theirs) {
        rename(*device, id, mine);
        rename(*other, mirrored, theirs);
        other->ok("roost_library_sync", id_arg(mirrored));
        ASSERT_EQ(refused("roost_library_sync", id_arg(id)), "revision_conflict");
    };
    auto keep = [&](std::string_view side) {
        return call("roost_library_sync", R"({"id":")" + id + R"(","keep":")" + std::string(side) + "\"}");
    };

    conflict("Edit from A", "Edit from B");
    // A word that names no side is refused with a code of its own, and the conflict stays open for
    // the proper choice below.
    EXPECT_EQ(text_of(parsed(keep("nearest").body), "code"), "invalid_conflict_choice");
    shell().clear_events();
    auto taken = keep("cloud");
    ASSERT_EQ(taken.kind, ReplyKind::Resolve) << taken.body;
    EXPECT_EQ(shell().events_named("roost://library").size(), 1u);
    LoadoutRecord const settled = record(id);
    EXPECT_EQ(settled.name, "Edit from B");
    EXPECT_EQ(settled.sync_status, LoadoutSyncStatus::synced);
    // After taking the cloud's side, A's record stands on the same revision as B's. That makes a
    // later edit on A an ordinary update.
    EXPECT_EQ(settled.revision, other->record(mirrored).revision);
    EXPECT_EQ(settled.document.id, id);
    // A's edit stays as a local draft of its own.
    std::optional<LoadoutRecord> copy;
    for (auto const& r : core()->library.library.records)
        if (r.id != id)
            copy = r;
    ASSERT_TRUE(copy) << library_file();
    EXPECT_EQ(copy->name, "Edit from A copy");
    // The copy must not be linked to the cloud loadout. Two records linked to one copy could each
    // send their text over the other's, and deleting either would remove the copy of both.
    EXPECT_FALSE(copy->cloud_id);
    EXPECT_EQ(copy->sync_status, LoadoutSyncStatus::local);
    EXPECT_NE(library_file().find("Edit from A copy"), std::string::npos);
    EXPECT_EQ(cloud_name(cloud_id), "Edit from B") << "taking the cloud's sends nothing over it";
    EXPECT_EQ(control->loadouts().size(), 1u);
    rename(*device, id, "After settling");
    ok("roost_library_sync", id_arg(id));
    EXPECT_EQ(cloud_name(cloud_id), "After settling") << "the next sync is a plain update";

    // "After settling" moved the cloud on, so B has to fetch that revision first. Otherwise B's
    // sync inside conflict() would be the one refused.
    other->ok("roost_library_list", R"({"kind":"mine"})");
    conflict("Second from A", "Second from B");
    auto kept = keep("local");
    ASSERT_EQ(kept.kind, ReplyKind::Resolve) << kept.body;
    EXPECT_EQ(cloud_name(cloud_id), "Second from A");
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
    // The two records are the loadout and the "Edit from A copy" left by the first half. A third
    // would mean that keeping the local side had saved something beside it.
    EXPECT_EQ(core()->library.library.records.size(), 2u) << "keeping the own side makes no copy";
    other->ok("roost_library_list", R"({"kind":"mine"})");
    EXPECT_EQ(other->record(mirrored).name, "Second from A");
}

// The delete the user confirmed is of the card they saw: a cloud copy that
// holds another device's edit is not removed unseen. Once the conflict is
// settled the delete takes both.
TEST_F(LibraryCommands, AConflictedLoadoutIsDeletedOnceSettled) {
    sign_in();
    auto shared = shared_loadout("Doomed kit");
    std::string const& id = shared.id;
    std::string const& mirrored = shared.mirrored;
    Device* other = shared.other.get();
    other->ok("roost_library_rename", R"({"id":")" + mirrored + R"(","name":"Edit from B"})");
    other->ok("roost_library_sync", id_arg(mirrored));
    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Edit from A"})");
    ASSERT_EQ(refused("roost_library_sync", id_arg(id)), "revision_conflict");

    // Fetches a new confirmation on each call, so the second delete can't be refused merely
    // because the first attempt used its nonce.
    auto delete_it = [&] {
        return call("roost_library_delete",
                    R"({"id":")" + id + R"(","confirmationNonce":")" + nonce("delete", id) + "\"}");
    };
    EXPECT_EQ(text_of(parsed(delete_it().body), "code"), "revision_conflict");
    EXPECT_EQ(cloud_name(shared.cloud_id), "Edit from B") << "B's edit is not deleted unseen";
    EXPECT_EQ(record(id).name, "Edit from A");

    // Keeping the local side sends A's edit over B's by explicit choice. After that the record and
    // the cloud copy agree, and the delete has nothing unseen left to remove.
    ok("roost_library_sync", R"({"id":")" + id + R"(","keep":"local"})");
    auto deleted = delete_it();
    ASSERT_EQ(deleted.kind, ReplyKind::Resolve) << deleted.body;
    EXPECT_TRUE(control->loadouts().empty());
    EXPECT_EQ(library_find_record_by_key(core()->library.library.records, id), nullptr);
    ok("roost_library_list", R"({"kind":"mine"})");
    EXPECT_EQ(library_find_record_by_key(core()->library.library.records, id), nullptr)
        << "the listing brings nothing back";
}

// "Use cloud version" with the loadout open in the builder with unsaved
// edits: those edits were made on the version the user is turning down, and
// saving them afterwards would send them over the cloud copy unseen. The
// choice waits until they are saved (and so kept as the copy) or undone.
TEST_F(LibraryCommands, UsingTheCloudVersionWaitsForTheBuildersUnsavedEdits) {
    sign_in();
    auto shared = shared_loadout("Shared kit");
    std::string const& id = shared.id;
    Device* other = shared.other.get();
    other->ok("roost_library_rename", R"({"id":")" + shared.mirrored + R"(","name":"Edit from B"})");
    other->ok("roost_library_sync", id_arg(shared.mirrored));
    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Edit from A"})");
    ASSERT_EQ(refused("roost_library_sync", id_arg(id)), "revision_conflict");
    std::string const keep_cloud = R"({"id":")" + id + R"(","keep":"cloud"})";

    ok("roost_builder_open", id_arg(id));
    ok("roost_builder_apply", R"({"action":{"type":"setName","name":"Typed in the builder"}})");
    // Clears what the earlier syncs recorded, so the check for an empty list below speaks of the
    // refused command alone.
    control->clear_requests();
    auto [code, message] = device->refusal("roost_library_sync", keep_cloud);
    EXPECT_EQ(code, "unsaved_changes");
    EXPECT_NE(message.find("Save or undo"), std::string::npos) << message;
    EXPECT_TRUE(control->requests("/api/v2/loadouts/" + shared.cloud_id).empty()) << "nothing is asked";
    EXPECT_EQ(record(id).name, "Edit from A");
    EXPECT_TRUE(core()->builder.dirty);

    // Saved, the typed edits are the local side, and they stay as the copy.
    ok("roost_builder_save");
    ok("roost_library_sync", keep_cloud);
    EXPECT_EQ(record(id).name, "Edit from B");
    std::vector<std::string> names;
    for (auto const& r : core()->library.library.records)
        names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Edit from B", "Typed in the builder copy"}));
    // Nothing the builder still holds takes the cloud version back.
    ok("roost_builder_save");
    ok("roost_library_sync", id_arg(id));
    EXPECT_EQ(cloud_name(shared.cloud_id), "Edit from B");
    other->ok("roost_library_list", R"({"kind":"mine"})");
    EXPECT_EQ(other->record(shared.mirrored).name, "Edit from B");
}

// A create whose answer was lost, then an edit, and a listing that mirrors
// the copy the create made before the record knows it as its own. The
// record's next sync learns the copy is its own (the service replays the
// create for its key), and the mirror goes: no old-looking second card is
// left whose delete would take the copy the edits are synced to. Either
// with the copy as the create made it, or edited on another device since.
TEST_F(LibraryCommands, ALostCreateAndItsListedCopyEndAsOneRecord) {
    sign_in();
    for (bool const edited_elsewhere : {false, true}) {
        SCOPED_TRACE(edited_elsewhere ? "the copy edited elsewhere" : "the copy as made");
        // Each pass needs a service without loadouts, since copies are counted below. The account
        // is left usable: the token from SetUp signs in the other device after this reset.
        control->reset();
        {
            // Empties the first device's library as well, or the second pass would start with the
            // record of the first and the counts of one would not hold. The braces release the
            // lock before any command runs.
            auto c = core();
            LoadoutRecords none;
            ASSERT_TRUE(library_put_records(*state, *c, std::move(none)));
        }
        std::string const id = stored("Lost create");
        control->fault(R"({"path":"/api/v2/loadouts","method":"POST","dropAnswer":true})");
        (void)refused("roost_library_sync", id_arg(id));
        // Changing the name after the lost create is what separates this from a plain lost create:
        // the record no longer matches the copy, so the listing can't link them by their text and
        // adds the copy as a second record.
        ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Edit from A"})");
        ASSERT_EQ(control->loadouts().size(), 1u);
        std::string const cloud_id = text_of(*control->loadouts()[0].find("loadout"), "id");
        auto other = another_device();
        sign_in_on(*other);
        other->ok("roost_library_list", R"({"kind":"mine"})");
        std::string const mirrored = other->record_of_cloud(cloud_id).value_or(LoadoutRecord{}).id;
        if (edited_elsewhere) {
            other->ok("roost_library_rename", R"({"id":")" + mirrored + R"(","name":"Edit from B"})");
            other->ok("roost_library_sync", id_arg(mirrored));
        }

        ok("roost_library_list", R"({"kind":"mine"})");
        // The copy holds another document than the edit: a conflict to settle.
        ASSERT_EQ(refused("roost_library_sync", id_arg(id)), "revision_conflict");
        // Before the sync there were two local records for one cloud copy. The refused sync still
        // links the first record to the copy and removes the mirrored one, so a conflict answer
        // changes the library here too.
        ASSERT_EQ(core()->library.library.records.size(), 1u) << library_file();
        EXPECT_EQ(record(id).cloud_id, cloud_id);
        EXPECT_EQ(record(id).name, "Edit from A");
        ok("roost_library_list", R"({"kind":"mine"})");
        EXPECT_EQ(core()->library.library.records.size(), 1u) << "the next listing adds no mirror";
        EXPECT_EQ(cloud_name(cloud_id), edited_elsewhere ? "Edit from B" : "Lost create");

        ok("roost_library_sync", R"({"id":")" + id + R"(","keep":"local"})");
        EXPECT_EQ(cloud_name(cloud_id), "Edit from A");
        EXPECT_EQ(control->loadouts().size(), 1u);
        other->ok("roost_library_list", R"({"kind":"mine"})");
        EXPECT_EQ(other->record(mirrored).name, "Edit from A");
    }
}

// The cloud copy was deleted on another device: the loadout stays on this
// one either way, kept as a local loadout or uploaded again as a new cloud
// loadout; neither is done while the copy is still there.
TEST_F(LibraryCommands, ALoadoutWhoseCloudCopyIsGoneIsKeptOrUploadedAgain) {
    sign_in();
    auto kept = shared_loadout("Kept here");
    auto again = shared_loadout("Sent again");
    auto keep = [&](std::string const& id, std::string_view word) {
        return call("roost_library_sync", R"({"id":")" + id + R"(","keep":")" + std::string(word) + "\"}");
    };
    // Both words are meant for a copy that is gone. While the copy exists, detaching would leave
    // it in the cloud with no record here, so it is refused and the link stays as it was.
    EXPECT_EQ(text_of(parsed(keep(kept.id, "detach").body), "code"), "cloud_copy_present");
    EXPECT_EQ(record(kept.id).cloud_id, kept.cloud_id);
    EXPECT_EQ(record(kept.id).sync_status, LoadoutSyncStatus::synced);

    for (auto* shared : {&kept, &again}) {
        Device& b = *shared->other;
        // The confirmation is requested on the second device because that is where the delete is
        // sent. The fixture's nonce() helper asks the first device and can't serve here.
        auto const doomed = b.ok("roost_library_prepare_confirmation",
                                 R"({"operation":"delete","id":")" + shared->mirrored + R"("})");
        b.ok("roost_library_delete", R"({"id":")" + shared->mirrored + R"(","confirmationNonce":")" +
                                         text_of(doomed, "nonce") + "\"}");
        ok("roost_library_rename",
           R"({"id":")" + shared->id + R"(","name":")" + record(shared->id).name + R"(, edited"})");
        // The record still names the deleted copy, so the sync is an update to an id the service
        // doesn't know. The refusal must not remove the local loadout, as both choices below
        // depend on it.
        EXPECT_EQ(refused("roost_library_sync", id_arg(shared->id)), "not_found");
    }
    ASSERT_TRUE(control->loadouts().empty());

    auto detached = keep(kept.id, "detach");
    ASSERT_EQ(detached.kind, ReplyKind::Resolve) << detached.body;
    EXPECT_FALSE(record(kept.id).cloud_id);
    EXPECT_EQ(record(kept.id).sync_status, LoadoutSyncStatus::local);
    EXPECT_EQ(record(kept.id).name, "Kept here, edited");
    EXPECT_TRUE(control->loadouts().empty()) << "kept here only";

    auto uploaded = keep(again.id, "new");
    ASSERT_EQ(uploaded.kind, ReplyKind::Resolve) << uploaded.body;
    LoadoutRecord const sent = record(again.id);
    ASSERT_TRUE(sent.cloud_id);
    // Uploading again makes a new copy with a new id. The record has to drop the old one, or its
    // next sync would be refused as not found again.
    EXPECT_NE(*sent.cloud_id, again.cloud_id);
    EXPECT_EQ(sent.sync_status, LoadoutSyncStatus::synced);
    EXPECT_EQ(cloud_name(*sent.cloud_id), "Sent again, edited");
    EXPECT_EQ(control->loadouts().size(), 1u);

    ok("roost_library_list", R"({"kind":"mine"})");
    // The listing neither takes away the detached record, which has no cloud copy, nor adds the
    // uploaded one a second time. One kept and one uploaded loadout make two.
    EXPECT_EQ(core()->library.library.records.size(), 2u);
    EXPECT_FALSE(record(kept.id).cloud_id);
    again.other->ok("roost_library_list", R"({"kind":"mine"})");
    EXPECT_EQ(again.other->record_of_cloud(*sent.cloud_id).value_or(LoadoutRecord{}).name,
              "Sent again, edited");
}

// A rotation of the unlisted link whose answer was lost: the service made a
// new link and the old one no longer works. The record hands out no link
// until a new rotation, which meets no conflict of its own.
TEST_F(LibraryCommands, ALostRotationHandsOutNoDeadLinkAndIsRetried) {
    sign_in();
    std::string const id = stored("Linked");
    ok("roost_library_share_current", R"({"id":")" + id + R"(","visibility":"unlisted"})");
    std::string const cloud_id = *record(id).cloud_id;
    std::string const old_token = *record(id).unlisted_token;
    // The link token stands beside the loadout in the service's entry, not inside it. Reading it
    // there tells what the service accepts now, independent of what the record holds.
    auto service_token = [&] {
        for (auto const& entry : control->loadouts())
            if (text_of(*entry.find("loadout"), "id") == cloud_id)
                return text_of(entry, "shareToken");
        return std::string();
    };
    // Each rotation asks for its own confirmation. The rotation whose answer is lost may have used
    // up its nonce, and the retry must not fail for that reason.
    auto rotate = [&] {
        return call("roost_library_rotate_token",
                    R"({"id":")" + id + R"(","confirmationNonce":")" + nonce("rotateToken", id) + "\"}");
    };

    control->fault(R"({"path":"/api/v2/loadouts/)" + cloud_id +
                   R"(/share-token","method":"POST","dropAnswer":true})");
    auto lost = parsed(rotate().body);
    EXPECT_NE(text_of(lost, "message").find("old link may already have stopped working"), std::string::npos)
        << json::to_string(lost);
    ASSERT_NE(service_token(), old_token) << "the service rotated";
    // The old token is known to be doubtful and the new one never arrived, so the record keeps
    // neither. Refusing a link is better than handing out one that no longer opens.
    EXPECT_EQ(refused("roost_library_share_url", id_arg(id)), "missing_share_token");

    auto retried = rotate();
    ASSERT_EQ(retried.kind, ReplyKind::Resolve) << retried.body;
    EXPECT_EQ(record(id).unlisted_token, service_token());
    EXPECT_EQ(text_of(parsed(retried.body), "shareUrl"), base() + "/loadouts/shared#" + service_token());
    EXPECT_EQ(parsed(call("roost_library_share_url", id_arg(id)).body).as_string(),
              state->service_base() + "/loadouts/shared#" + service_token());
}

// A library at its 10,000 records cannot take the cloud version beside the
// own edit: the answer says so, names no folder, and is not worth retrying.
TEST_F(LibraryCommands, UsingTheCloudVersionInAFullLibrarySaysItIsFull) {
    sign_in();
    auto shared = shared_loadout("Shared kit");
    shared.other->ok("roost_library_rename", R"({"id":")" + shared.mirrored + R"(","name":"Edit from B"})");
    shared.other->ok("roost_library_sync", id_arg(shared.mirrored));
    ok("roost_library_rename", R"({"id":")" + shared.id + R"(","name":"Edit from A"})");
    ASSERT_EQ(refused("roost_library_sync", id_arg(shared.id)), "revision_conflict");
    {
        auto c = core();
        // Works on a copy of the records and stores it in one step. Saving almost ten thousand
        // loadouts one at a time would write the file as many times.
        LoadoutRecords records = c->library.library.records;
        LoadoutRecord filler = records[0];
        // The filler starts as a copy of a linked record. Without clearing the link, thousands of
        // records would claim the same cloud loadout and the command below would no longer test
        // the full library alone.
        filler.cloud_id.reset();
        filler.sync_status = LoadoutSyncStatus::local;
        while (records.size() < library_record_limit) {
            // The size grows with each push, so the ids don't repeat: with one record present they
            // run from filler-1 up to filler-9999. The document's id is set along with the
            // record's because the two have to agree.
            filler.id = "filler-" + std::to_string(records.size());
            filler.document.id = filler.id;
            records.push_back(filler);
        }
        ASSERT_TRUE(library_put_records(*state, *c, std::move(records)));
    }

    // Taking the cloud version keeps the own edit as an additional record, which would be number
    // 10,001. The refusal must come before anything is replaced, so the record still reads "Edit
    // from A" afterwards.
    auto reply = call("roost_library_sync", R"({"id":")" + shared.id + R"(","keep":"cloud"})");
    auto error = parsed(reply.body);
    EXPECT_EQ(text_of(error, "code"), "storage_error") << reply.body;
    EXPECT_EQ(text_of(error, "message"),
              "The loadout library is full (10,000 loadouts). Delete some loadouts, then try again.");
    EXPECT_FALSE(error.find("retryable")->as_bool());
    EXPECT_EQ(reply.body.find(dir().path().string()), std::string::npos);
    EXPECT_EQ(record(shared.id).name, "Edit from A");
    EXPECT_EQ(core()->library.library.records.size(), library_record_limit);
}

// A loaded A-91 and a backpack with bandages: a loadout that may be published.
LoadoutDocument publishable_document(Catalog const& catalog, std::string_view name) {
    // Starts from an ordinary empty draft, which the service and the commands would refuse to
    // publish, and adds what publishing asks for. The tests that only sync can do with stored()
    // instead.
    LoadoutDocument document = loadout_new_draft(catalog, name);
    document.equipment.push_back(
        {"a91", "Id.Item.A91", EquipmentLocation::plain(EquipmentLocationKind::primary), {}, {}, {}, {}});
    document.equipment.back().magazine =
        MagazineState{"Id.Item.STANAG20RNDMagazine", 20, 20, "Id.Item.556mmStandardFMJ"};
    document.equipment.push_back({"pack",
                                  "Id.Item.FieldBackpack",
                                  EquipmentLocation::plain(EquipmentLocationKind::backpack),
                                  {},
                                  {},
                                  {},
                                  {}});
    // The placement "pack:0" begins with the id given to the backpack above. Renaming that item
    // means changing this text too, or the stack would point into a container that isn't there.
    document.stacks.push_back(
        {"bandages", "Id.Item.Bandage", 5, Placement{"pack:0", 0, 0, false}, StackUnit::base, {}});
    return document;
}

// A request whose answer was lost moved the cloud copy on; tried again at
// once, before any listing, it meets only its own change and goes through.
TEST_F(LibraryCommands, ARetryAfterALostAnswerMeetsNoConflictOfItsOwn) {
    sign_in();
    // One row for each kind of request. The route is what follows the cloud id in the address, and
    // extra is spliced into the arguments, so it has to begin with a comma or be empty.
    struct Case {
        char const* what;
        char const* method;
        char const* route; // after the cloud id
        char const* command;
        char const* extra;
    };
    Case const cases[] = {
        {"sync", "PATCH", "", "roost_library_sync", ""},
        {"publish", "POST", "/publish", "roost_library_publish", ""},
        {"visibility", "PATCH", "/visibility", "roost_library_set_visibility", R"(,"visibility":"public")"},
    };
    for (auto const& c : cases) {
        std::string const id = stored_document(publishable_document(state->catalog(), c.what));
        ok("roost_library_sync", id_arg(id));
        std::string const cloud_id = *record(id).cloud_id;
        // A sync needs an edit to send, otherwise the name check below would prove nothing.
        // Publishing and setting the visibility bring their change with the command itself.
        if (std::string_view(c.what) == "sync")
            ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Renamed, answer lost"})");
        control->fault(std::string(R"({"path":"/api/v2/loadouts/)") + cloud_id + c.route + R"(","method":")" +
                       c.method + R"(","dropAnswer":true})");
        // For the visibility row this gives {"id":"abc","visibility":"public"}; for the others
        // extra is empty and only the id remains. The same text is used for the retry, as a page
        // would repeat it.
        std::string const args = R"({"id":")" + id + "\"" + c.extra + "}";
        (void)refused(c.command, args);
        auto retried = call(c.command, args);
        EXPECT_EQ(retried.kind, ReplyKind::Resolve) << c.what << ": " << retried.body;
        // A failed case is recorded and skipped, so the remaining rows still run and one broken
        // command doesn't hide the state of the others.
        if (retried.kind != ReplyKind::Resolve)
            continue;
        // Read from the service because the lost request and its retry may each have moved the
        // copy on. The record must end on whatever revision the service really has, not on a
        // number fixed here.
        std::uint64_t cloud_revision = 0;
        for (auto const& entry : control->loadouts())
            if (auto const* loadout = entry.find("loadout"); loadout && text_of(*loadout, "id") == cloud_id)
                cloud_revision = loadout->find("revision")->as_number().to_u64().value_or(0);
        EXPECT_EQ(record(id).revision, cloud_revision) << c.what;
        EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced) << c.what;
        if (std::string_view(c.what) == "sync") {
            EXPECT_EQ(record(id).name, "Renamed, answer lost");
        }
        if (std::string_view(c.what) == "visibility") {
            EXPECT_EQ(record(id).visibility, LoadoutVisibility::public_);
        }
    }
    EXPECT_EQ(control->loadouts().size(), 3u);
}

// The create reached the service but its answer was lost: the listing links
// the record to the copy it made instead of adding the copy a second time.
TEST_F(LibraryCommands, AListingAfterALostCreateLinksTheRecordToItsCopy) {
    sign_in();
    std::string const id = stored("Lost create");
    // A loadout that was never sent shows that the listing links by what the copy holds. It must
    // stay without a cloud id instead of being tied to the only copy there is.
    std::string const untouched = stored("Never sent");
    control->fault(R"({"path":"/api/v2/loadouts","method":"POST","dropAnswer":true})");
    (void)refused("roost_library_sync", id_arg(id));
    ASSERT_EQ(control->loadouts().size(), 1u) << "the service made the copy";
    EXPECT_FALSE(record(id).cloud_id);

    auto view = ok("roost_library_list", R"({"kind":"mine"})");
    // Two cards are the linked loadout and the one never sent. Adding the cloud copy as a record
    // of its own would make three.
    EXPECT_EQ(view.find("cards")->as_array().size(), 2u) << json::to_string(view);
    std::string const cloud_id = text_of(*control->loadouts()[0].find("loadout"), "id");
    EXPECT_EQ(record(id).cloud_id, cloud_id);
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
    EXPECT_FALSE(record(untouched).cloud_id);
    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Lost create, edited"})");
    ok("roost_library_sync", id_arg(id));
    EXPECT_EQ(cloud_name(cloud_id), "Lost create, edited");
    EXPECT_EQ(control->loadouts().size(), 1u);
}

TEST_F(LibraryCommands, SyncSignedOutIsRefusedAndSendsNothing) {
    // Stored before any sign-in, so it lies in the guest library. The refusal is decided on the
    // device: no request leaves and no event is sent.
    std::string const id = stored("Guest kit");
    EXPECT_EQ(refused("roost_library_sync", id_arg(id)), "unauthorized");
    EXPECT_TRUE(control->requests("/api/v2/loadouts").empty());
    EXPECT_TRUE(shell().events().empty());
}

TEST_F(LibraryCommands, AStalledAnswerIsANetworkFailureAtTheDeadline) {
    sign_in();
    std::string const id = stored("Stalled");
    control->fault(R"({"path":"/api/v2/loadouts","method":"POST","delayMs":31000})");
    // Calls the sync function directly with a service description of its own, since the deadline
    // in the fixture's options is fixed at 10 s for all commands. Base and CA are filled in as the
    // commands' own would be.
    CloudService service;
    service.base = state->service_base();
    service.http.extra_ca_file = DevServiceProcess::ca_file();
    // Stands for the 30 s of the real deadline.
    service.total_timeout = 300ms;
    auto synced = core_library_sync(*state, service, id);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().code, "network");
    EXPECT_TRUE(synced.error().retryable);
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::failed);
    // The mark that an operation is running must go even when it fails. If it stayed, later syncs
    // of this loadout would be refused as operation_pending.
    EXPECT_TRUE(core()->library.pending_cloud_ops.empty());
    // The delay is far longer than the test's deadline, so the rule is taken away here rather than
    // left in a service that other tests use as well.
    control->clear_faults();
}

TEST_F(LibraryCommands, CommunityPagesAddUpAndFallBackToWhatWasLoaded) {
    // Seeds public loadouts of another account. Nobody signs in during this test, so it also shows
    // that the community list needs no account.
    for (int i = 0; i < 3; ++i) {
        LoadoutDocument document = loadout_new_draft(state->catalog(), "Public " + std::to_string(i));
        std::string body;
        json::Writer w(body);
        w.begin_object();
        w.member("ownerId", kMate);
        w.member("ownerName", "Squad MATE");
        w.member("visibility", "public");
        w.member_bool("publish", true);
        w.key("document");
        MUST(serialize_loadout_document_compact(document, w));
        w.end_object();
        control->seed(body);
    }
    // Three loadouts in pages of two make the first answer 2 cards with a cursor. The second adds
    // the last one, and the answer holds all 3 cards, not just the new one.
    control->page_size(2);
    auto first = ok("roost_library_list", R"({"kind":"community"})");
    EXPECT_EQ(text_of(first, "kind"), "community");
    EXPECT_EQ(first.find("cards")->as_array().size(), 2u);
    std::string const cursor = text_of(first, "nextCursor");
    ASSERT_FALSE(cursor.empty());
    auto second = ok("roost_library_list", R"({"kind":"community","cursor":")" + cursor + "\"}");
    EXPECT_EQ(second.find("cards")->as_array().size(), 3u);
    EXPECT_TRUE(second.find("nextCursor")->is_null());
    // The owner's name matches too, folded.
    auto mates =
        ok("roost_library_list", R"({"kind":"community","cursor":")" + cursor + R"(","query":" mate "})");
    EXPECT_EQ(mates.find("cards")->as_array().size(), 3u);

    // The persist flag keeps the rule in force for every matching request, so a repeated attempt
    // inside the command would fail as well. Without it the rule would be spent on the first one.
    control->fault(R"({"path":"/api/v2/loadouts","drop":true,"persist":true})");
    auto offline = ok("roost_library_list", R"({"kind":"community"})");
    EXPECT_EQ(text_of(offline, "state"), "offline");
    EXPECT_EQ(text_of(offline, "message"), "Community refresh failed; showing the last loaded cards.");
    EXPECT_EQ(offline.find("cards")->as_array().size(), 3u);
    EXPECT_TRUE(core()->library.library.records.empty()) << "community cards never enter the library";
    control->clear_faults();
}

TEST_F(LibraryCommands, SignOutDuringADelayedAnswerChangesNothing) {
    sign_in();
    std::string const id = stored("Held");
    std::string const rule = control->fault(R"({"path":"/api/v2/loadouts","method":"POST","hold":true})");
    // Sent without waiting, because the answer is being held back and call() would block until the
    // deadline.
    auto pending = shell().invoke("roost_library_sync", id_arg(id));
    ASSERT_TRUE(control->wait_held(rule));
    // Taken once the request is in the service, when the pending mark is already on disk.
    // Comparing with this text later shows that the late answer wrote nothing into the account it
    // no longer belongs to.
    std::string const before = library_file();
    sign_out();
    control->release(rule);
    auto reply = shell().wait_reply(pending);
    ASSERT_TRUE(reply);
    EXPECT_EQ(text_of(parsed(reply->body), "code"), "stale_operation") << reply->body;
    // The account's file holds what it held at the sign-out: the pending mark only.
    EXPECT_EQ(library_file(), before);
    EXPECT_NE(before.find("\"sync_status\": \"pending\""), std::string::npos);
    EXPECT_TRUE(core()->library.library.records.empty()) << "the guest library gained nothing";
}

TEST_F(LibraryCommands, OneCloudOperationPerLoadout) {
    sign_in();
    std::string const id = stored("Busy");
    std::string const other = stored("Free");
    std::string const rule = control->fault(R"({"path":"/api/v2/loadouts","method":"POST","hold":true})");
    auto first = shell().invoke("roost_library_sync", id_arg(id));
    ASSERT_TRUE(control->wait_held(rule));
    EXPECT_EQ(refused("roost_library_sync", id_arg(id)), "operation_pending");
    // Preparing a confirmation is allowed during the sync; only the delete itself is refused.
    // Otherwise the delete could remove the record while the create in flight still makes a cloud
    // copy for it.
    EXPECT_EQ(refused("roost_library_delete",
                      R"({"id":")" + id + R"(","confirmationNonce":")" + nonce("delete", id) + "\"}"),
              "operation_pending");
    EXPECT_EQ(refused("roost_library_share_current", R"({"id":")" + id + R"(","visibility":"public"})"),
              "operation_pending");
    // Another loadout is not held up (the rule holds one request only).
    ok("roost_library_sync", id_arg(other));
    control->release(rule);
    auto reply = shell().wait_reply(first);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, ReplyKind::Resolve) << reply->body;
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
    EXPECT_EQ(record(other).sync_status, LoadoutSyncStatus::synced);
}

TEST_F(LibraryCommands, AnEditDuringTheRequestStaysLocal) {
    sign_in();
    std::string const id = stored("Before");
    std::string const rule = control->fault(R"({"path":"/api/v2/loadouts","method":"POST","hold":true})");
    auto pending = shell().invoke("roost_library_sync", id_arg(id));
    ASSERT_TRUE(control->wait_held(rule));
    // The edit lands between sending and answering. The answer confirms "Before", so marking the
    // record synced would hide that "After" was never sent.
    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"After"})");
    control->release(rule);
    auto reply = shell().wait_reply(pending);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, ReplyKind::Resolve) << reply->body;
    LoadoutRecord const r = record(id);
    EXPECT_EQ(r.name, "After");
    // The command succeeds, but the status stays local because the record has moved on from what
    // was sent. The cloud id is kept so that the next sync becomes an update and not a second
    // create.
    EXPECT_EQ(r.sync_status, LoadoutSyncStatus::local);
    ASSERT_TRUE(r.cloud_id) << "the cloud copy is recorded all the same";
    // The next sync sends the edit as an update.
    ok("roost_library_sync", id_arg(id));
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
    auto stored_cloud = control->loadouts();
    ASSERT_EQ(stored_cloud.size(), 1u);
    EXPECT_NE(json::to_string(stored_cloud[0]).find("\"After\""), std::string::npos);
}

TEST_F(LibraryCommands, AnswersOfAnotherOwnerOrIdAreRefused) {
    sign_in();
    // A create may be answered with any valid new id, but never another owner.
    std::string const fresh = stored("Checked");
    // Makes the service answer with a changed owner. Taking such an answer at its word would link
    // the record to a loadout of another account.
    control->shape(R"({"kind":"wrongOwner","value":"76561190000000009"})");
    EXPECT_EQ(refused("roost_library_sync", id_arg(fresh)), "invalid_response");
    EXPECT_FALSE(record(fresh).cloud_id);
    EXPECT_EQ(record(fresh).sync_status, LoadoutSyncStatus::failed);

    // An update must come back under the id it was sent to.
    for (std::string const shape : {R"({"kind":"wrongOwner","value":"76561190000000009"})",
                                    R"({"kind":"wrongId","value":"someone-else"})"}) {
        // A new loadout in each pass, because the previous one is left failed with an unsent edit.
        // It is synced first so that the request under test is an update and not a create.
        std::string const id = stored("Synced");
        ok("roost_library_sync", id_arg(id));
        LoadoutRecord const before = record(id);
        ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Renamed"})");
        control->shape(shape);
        EXPECT_EQ(refused("roost_library_sync", id_arg(id)), "invalid_response") << shape;
        LoadoutRecord const after = record(id);
        EXPECT_EQ(after.cloud_id, before.cloud_id) << shape;
        EXPECT_EQ(after.owner_id, kOwner) << shape;
        // The refused answer must leave no trace beyond the status: had its revision or id been
        // stored, the next sync would go to the wrong copy or carry the wrong revision.
        EXPECT_EQ(after.revision, before.revision) << shape;
        EXPECT_EQ(after.sync_status, LoadoutSyncStatus::failed) << shape;
        control->clear_faults();
    }
}

TEST_F(LibraryCommands, MineFollowsPagesAndFallsBackOffline) {
    sign_in();
    for (int i = 0; i < 5; ++i) {
        LoadoutDocument document = loadout_new_draft(state->catalog(), "Cloud " + std::to_string(i));
        std::string body;
        json::Writer w(body);
        w.begin_object();
        w.member("ownerId", kOwner);
        w.key("document");
        MUST(serialize_loadout_document_compact(document, w));
        w.end_object();
        control->seed(body);
    }
    // A loadout of another account in the own list is never merged.
    control->page_size(2);
    std::string const local = stored("Local only");
    // Unlike the community list, this one follows the cursor by itself. Five cloud loadouts in
    // pages of 2, 2 and 1 take three requests, and with the local one the view has six cards and
    // no cursor left.
    auto view = ok("roost_library_list", R"({"kind":"mine"})");
    EXPECT_EQ(text_of(view, "state"), "ready");
    EXPECT_EQ(view.find("cards")->as_array().size(), 6u);
    EXPECT_TRUE(view.find("nextCursor")->is_null());
    EXPECT_EQ(control->requests("/api/v2/loadouts/mine").size(), 3u);
    EXPECT_TRUE(shell().events_named("roost://library").empty()) << "a listing emits nothing";

    // The service is unreachable: the local library answers, offline.
    control->fault(R"({"path":"/api/v2/loadouts*","drop":true,"persist":true})");
    // The search text is trimmed and compared without regard to case, so "  LOCAL " finds "Local
    // only" and none of the loadouts named "Cloud". Filtering works on the stored records and
    // needs no service.
    auto offline = ok("roost_library_list", R"({"kind":"mine","query":"  LOCAL "})");
    EXPECT_EQ(text_of(offline, "state"), "offline");
    EXPECT_EQ(text_of(offline, "message"), "Could not reach loadout sync.");
    ASSERT_EQ(offline.find("cards")->as_array().size(), 1u);
    EXPECT_EQ(text_of(offline.find("cards")->as_array()[0], "id"), local);

    // Signed out, nothing is asked.
    control->clear_faults();
    sign_out();
    control->clear_requests();
    auto guest = ok("roost_library_list", R"({"kind":"mine"})");
    EXPECT_EQ(text_of(guest, "state"), "ready");
    EXPECT_TRUE(control->requests("/api/v2/loadouts/mine").empty());
    // The kind is matched exactly: "Mine" is refused and not taken for "mine".
    EXPECT_EQ(refused("roost_library_list", R"({"kind":"Mine"})"), "invalid_library");
}

TEST_F(LibraryCommands, AnOfflineEditSurvivesTheNextListingAndSyncs) {
    sign_in();
    std::string const id = stored("Field kit");
    ok("roost_library_sync", id_arg(id));
    ASSERT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
    // The star covers the paths below /loadouts too, so both the update and the listing fail.
    // Without it the rule would leave /mine and the address of the single loadout reachable.
    std::string const unreachable =
        control->fault(R"({"path":"/api/v2/loadouts*","drop":true,"persist":true})");
    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Field kit edited"})");
    EXPECT_EQ(refused("roost_library_sync", id_arg(id)), "network");
    EXPECT_EQ(text_of(ok("roost_library_list", R"({"kind":"mine"})"), "state"), "offline");

    // Back again: the listing keeps the edit, and the edit syncs.
    control->clear_faults();
    auto view = ok("roost_library_list", R"({"kind":"mine"})");
    EXPECT_EQ(text_of(view, "state"), "ready");
    EXPECT_EQ(record(id).name, "Field kit edited");
    // The record still differs from the cloud copy, so the listing must not call it synced. The
    // cloud copy hasn't moved in the meantime, and the sync that follows is accepted.
    EXPECT_NE(record(id).sync_status, LoadoutSyncStatus::synced);
    ok("roost_library_sync", id_arg(id));
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
    EXPECT_NE(json::to_string(control->loadouts()[0]).find("Field kit edited"), std::string::npos);
}

TEST_F(LibraryCommands, ShareCurrentGivesExactLinks) {
    sign_in();
    std::string const id = stored("Shared");
    // The loadout has never been synced. Sharing brings the cloud copy into being as part of the
    // command, so no separate sync comes first.
    auto shared = ok("roost_library_share_current", R"({"id":")" + id + R"(","visibility":"public"})");
    LoadoutRecord r = record(id);
    ASSERT_TRUE(r.cloud_id);
    EXPECT_EQ(text_of(shared, "shareUrl"), base() + "/loadouts/view/" + *r.cloud_id);
    EXPECT_EQ(r.visibility, LoadoutVisibility::public_);
    EXPECT_EQ(r.sync_status, LoadoutSyncStatus::synced);
    EXPECT_EQ(shell().events_named("roost://library").size(), 1u);
    // The stored link keeps the base exactly as the state holds it.
    auto link = call("roost_library_share_url", id_arg(id));
    EXPECT_EQ(parsed(link.body).as_string(), state->service_base() + "/loadouts/view/" + *r.cloud_id);

    auto unlisted = ok("roost_library_share_current", R"({"id":")" + id + R"(","visibility":"unlisted"})");
    // Read again because the share changed the record; the earlier copy has no token. An unlisted
    // link carries that token after the # while a public one carries the cloud id in its path.
    r = record(id);
    ASSERT_TRUE(r.unlisted_token);
    EXPECT_EQ(text_of(unlisted, "shareUrl"), base() + "/loadouts/shared#" + *r.unlisted_token);

    auto private_ = ok("roost_library_share_current", R"({"id":")" + id + R"(","visibility":"private"})");
    EXPECT_TRUE(private_.find("shareUrl")->is_null());
    EXPECT_EQ(refused("roost_library_share_url", id_arg(id)), "private_loadout");
}

TEST_F(LibraryCommands, ShareCurrentWithAnEditInFlightIsPartial) {
    sign_in();
    std::string const id = stored("Moving");
    // Synced first because the fault rule below needs the cloud id in its path, and a loadout
    // without a copy has none yet.
    ok("roost_library_sync", id_arg(id));
    std::string const cloud_id = *record(id).cloud_id;
    std::string const rule = control->fault(R"({"path":"/api/v2/loadouts/)" + cloud_id +
                                            R"(/share-current","method":"POST","hold":true})");
    auto pending =
        shell().invoke("roost_library_share_current", R"({"id":")" + id + R"(","visibility":"public"})");
    ASSERT_TRUE(control->wait_held(rule));
    ok("roost_library_rename", R"({"id":")" + id + R"(","name":"Moved"})");
    // Removes the event of the rename. What is counted after the release then comes from the share
    // alone.
    shell().clear_events();
    control->release(rule);
    auto reply = shell().wait_reply(pending);
    ASSERT_TRUE(reply);
    EXPECT_EQ(text_of(parsed(reply->body), "code"), "partial_success") << reply->body;
    LoadoutRecord const r = record(id);
    // The visibility was changed in the service whatever the document says, so it is recorded. The
    // name and the local status keep the edit made meanwhile, which the shared copy doesn't
    // contain; hence partial success.
    EXPECT_EQ(r.visibility, LoadoutVisibility::public_);
    EXPECT_EQ(r.name, "Moved");
    EXPECT_EQ(r.sync_status, LoadoutSyncStatus::local);
    // The answer was recorded, so the library goes out even though the command failed.
    EXPECT_EQ(shell().events_named("roost://library").size(), 1u);

    // The builder holding the loadout with unsaved changes: nothing is sent.
    {
        // Puts the builder into the unsaved state directly instead of through commands. The braces
        // end the lock before the next command, which needs the core itself.
        auto c = core();
        c->builder.document = loadout_document_clone(r.document);
        c->builder.dirty = true;
    }
    EXPECT_EQ(refused("roost_library_share_current", R"({"id":")" + id + R"(","visibility":"public"})"),
              "unsaved_changes");
}

TEST_F(LibraryCommands, VisibilityRefusesAnUnpublishableDraftButGoesPrivate) {
    sign_in();
    std::string const id = stored("Empty");
    // An empty draft is refused before anything is sent: no request is recorded and the record
    // stays local, as if the command had not been given.
    EXPECT_EQ(refused("roost_library_set_visibility", R"({"id":")" + id + R"(","visibility":"public"})"),
              "unpublishable");
    EXPECT_TRUE(control->requests("/api/v2/loadouts").empty());
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::local);
    // Private needs no check; the cloud copy is made first.
    auto result = ok("roost_library_set_visibility", R"({"id":")" + id + R"(","visibility":"private"})");
    EXPECT_TRUE(result.find("shareUrl")->is_null());
    EXPECT_TRUE(record(id).cloud_id);
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::synced);
    EXPECT_EQ(refused("roost_library_publish", id_arg(id)), "unpublishable");
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::local);
}

TEST_F(LibraryCommands, DeleteAndRotateNeedAFreshConfirmation) {
    sign_in();
    std::string const id = stored("Doomed");
    ok("roost_library_share_current", R"({"id":")" + id + R"(","visibility":"unlisted"})");
    std::string const cloud_id = *record(id).cloud_id;
    std::string const old_token = *record(id).unlisted_token;

    auto rotate = [&](std::string const& n) {
        return call("roost_library_rotate_token",
                    R"({"id":")" + id + R"(","confirmationNonce":")" + n + "\"}");
    };
    // Late by a nanosecond: refused, and nothing is sent.
    std::string late = nonce("rotateToken", id);
    // A confirmation lasts 120 s with the last moment included. One nanosecond more is too late,
    // while the second attempt below waits exactly 120 s and still succeeds.
    clock.advance(120s + 1ns);
    control->clear_requests();
    EXPECT_EQ(text_of(parsed(rotate(late).body), "code"), "confirmation_required");
    EXPECT_TRUE(control->requests("/api/v2/loadouts/" + cloud_id + "/share-token").empty());

    std::string const in_time = nonce("rotateToken", id);
    clock.advance(120s);
    auto rotated = rotate(in_time);
    ASSERT_EQ(rotated.kind, ReplyKind::Resolve) << rotated.body;
    std::string const new_token = *record(id).unlisted_token;
    EXPECT_NE(new_token, old_token);
    EXPECT_EQ(text_of(parsed(rotated.body), "shareUrl"), base() + "/loadouts/shared#" + new_token);
    // The clock hasn't moved since the successful rotation, so age can't be the reason for this
    // refusal: the nonce was used up.
    EXPECT_EQ(text_of(parsed(rotate(in_time).body), "code"), "confirmation_required") << "used once";

    // The builder holds the loadout: the delete leaves it a fresh draft.
    ok("roost_builder_open", id_arg(id));
    // Opening the loadout sends an event of its own. It is removed so that the two counted below
    // are those of the delete.
    shell().clear_events();
    auto del = [&](std::string const& n) {
        return call("roost_library_delete", R"({"id":")" + id + R"(","confirmationNonce":")" + n + "\"}");
    };
    EXPECT_EQ(text_of(parsed(del("confirm-0-0").body), "code"), "confirmation_required");
    auto deleted = del(nonce("delete", id));
    ASSERT_EQ(deleted.kind, ReplyKind::Resolve) << deleted.body;
    EXPECT_TRUE(parsed(deleted.body).find("cards")->as_array().empty());
    EXPECT_TRUE(control->loadouts().empty()) << "the cloud copy went too";
    auto names = shell().events();
    // The builder goes first and the library second. By the time the pages hear that the loadout
    // is gone, the builder has already let go of it and shows a fresh draft.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].event, "roost://builder");
    EXPECT_EQ(names[1].event, "roost://library");
    EXPECT_EQ(text_of(parsed(names[0].payload), "status"), "Private draft \u00b7 not yet saved");
    EXPECT_EQ(library_file().find(id), std::string::npos);
}

TEST_F(LibraryCommands, DeleteGoesOnWhenTheCloudCopyIsAlreadyGone) {
    sign_in();
    std::string const id = stored("Gone");
    ok("roost_library_sync", id_arg(id));
    // Removes the copies behind the device's back, so the record still carries a cloud id that
    // leads nowhere. The delete then treats the missing copy as already deleted and goes on to
    // remove the local record.
    control->send(http::Method::Delete, "/__control/loadouts");
    auto deleted = call("roost_library_delete",
                        R"({"id":")" + id + R"(","confirmationNonce":")" + nonce("delete", id) + "\"}");
    ASSERT_EQ(deleted.kind, ReplyKind::Resolve) << deleted.body;
    EXPECT_TRUE(core()->library.library.records.empty());
}

TEST_F(LibraryCommands, AForeignLoadoutOpensReadOnly) {
    control->account(kMate, "Squad Mate");
    LoadoutDocument document = loadout_new_draft(state->catalog(), "Mate's kit");
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.member("ownerId", kMate);
    w.member("visibility", "public");
    w.member_bool("publish", true);
    w.key("document");
    MUST(serialize_loadout_document_compact(document, w));
    w.end_object();
    std::string const cloud_id = text_of(*control->seed(body).find("loadout"), "id");
    ASSERT_FALSE(cloud_id.empty());

    // The unsaved draft it replaces is stored first, with the file written
    // while the core lock is free.
    ok("roost_builder_apply", R"({"action":{"type":"setName","name":"Unsaved work"}})");
    // Noted before the open because the builder holds another document afterwards, and this id is
    // the way to find the stored draft.
    std::string const draft = core()->builder.document.id;
    {
        // While the file is being written, the probe tries to take the core lock. It can finish
        // only if the writing command has let go of that lock, so finished() tells whether other
        // commands could have run during the write.
        test::WhileLibraryIsWritten probe([&] { (void)state->lock_desktop_core(); });
        ok("roost_library_open", id_arg(cloud_id));
        EXPECT_TRUE(probe.ran());
        EXPECT_TRUE(probe.finished()) << "the write held the core lock";
    }
    EXPECT_EQ(record(draft).document.name, "Unsaved work");
    // Loads the guest library afresh from disk. Writing outside the lock must not let the file and
    // the records in memory drift apart.
    EXPECT_EQ(load_library_store(dir().path(), std::nullopt)->value.records, core()->library.library.records);
    // Takes the stored draft away again so that the library is empty and the check at the end
    // speaks only of the foreign loadout.
    MUST(library_delete_record(state->store_root(), std::nullopt, core()->library.library, draft));

    // Run as guest and then signed in as kOwner, since neither of them owns the loadout. In both
    // cases the builder must show it and refuse to edit it.
    for (bool signed_in : {false, true}) {
        if (signed_in)
            sign_in();
        shell().clear_events();
        auto view = ok("roost_library_open", id_arg(cloud_id));
        EXPECT_TRUE(view.find("readOnly")->as_bool()) << signed_in;
        EXPECT_EQ(text_of(view, "status"), "Published snapshot \u00b7 copy to edit");
        EXPECT_EQ(shell().events_named("roost://builder").size(), 1u);
        EXPECT_EQ(refused("roost_builder_apply", R"({"action":{"type":"setName","name":"Mine now"}})"),
                  "read_only");
    }
    EXPECT_TRUE(core()->library.library.records.empty()) << "an open adds nothing to the library";
    // An id containing dots is refused as a malformed request before it is used in an address.
    EXPECT_EQ(refused("roost_library_open", id_arg("has.a.dot")), "invalid_request");
}

TEST_F(LibraryCommands, LocalCommandsAnswerAndEmitTheSameView) {
    std::string const id = stored("Local");
    auto reply = call("roost_library_duplicate", id_arg(id));
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    auto events = shell().events_named("roost://library");
    ASSERT_EQ(events.size(), 1u);
    // Compared as text here, not as parsed values: the event carries the very bytes of the answer.
    EXPECT_EQ(events[0].payload, reply.body);
    auto exported = call("roost_library_export", id_arg(id));
    ASSERT_EQ(exported.kind, ReplyKind::Resolve);
    std::string const text = parsed(exported.body).as_string();
    std::string payload = R"({"json":)";
    // The export is JSON text and itself full of quotes. append_string escapes it and adds the
    // outer quotes, so it becomes one string value in the import's arguments; plain joining would
    // break them.
    json::append_string(payload, text);
    payload += "}";
    // The original, the duplicate and the imported loadout make three. The import adds a record
    // even though the loadout it was exported from is still there.
    EXPECT_EQ(ok("roost_library_import", payload).find("cards")->as_array().size(), 3u);
    EXPECT_EQ(refused("roost_library_rename", R"({"id":")" + id + R"(","name":"   "})"), "invalid_name");
    // The duplicate sent the first event and the import the second. The rename to blanks was
    // refused and adds none.
    EXPECT_EQ(shell().events_named("roost://library").size(), 2u) << "a refusal emits nothing";
    EXPECT_EQ(refused("roost_library_prepare_confirmation", R"({"operation":"Delete","id":")" + id + "\"}"),
              "invalid_confirmation");
}

} // namespace
} // namespace roost
