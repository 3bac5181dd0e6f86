/*
 * Follows a room on its way to the overlay's window. Color parsing and age text are tried on their
 * own, then overlay_room_model_build turns hand-made rooms into views whose order, counts and
 * shapes are compared. The OverlaySync tests go a step further: they give a RoomView to
 * overlay_sync_room and read the commands from a channel that stands where the window would
 * listen. Commands come off that channel in the order sent, so a test has to read those of one
 * sync before it checks the next.
 */
#include "app/overlay/native_overlay.hpp"
#include "app/overlay/overlay_room.hpp"
#include "shell/headless_shell.hpp"
#include "tests/support/dev_service.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'700'000'000'000;

// The default author is the display name of member m-2, so a request made without one is someone
// else's to m-1 and counts as unseen for her.
SupplyRequest request(std::string id, RequestStatus status, std::int64_t ts, std::string by = "Teo") {
    SupplyRequest r;
    r.id = std::move(id);
    r.kind = SupplyKind::Medical;
    r.at = {0.25, 0.75};
    r.by = std::move(by);
    r.ts = ts;
    r.status = status;
    return r;
}

Room room_with(std::vector<SupplyRequest> requests) {
    Room room;
    room.code = "K7QX";
    room.team = "Iron Wolves";
    room.round = 2;
    room.map = MapName::Bakurani;
    room.members["m-1"] = Member{.cid = "m-1", .name = "Mara"};
    room.members["m-2"] = Member{.cid = "m-2", .name = "Teo"};
    for (auto& r : requests)
        room.requests[r.id] = std::move(r);
    return room;
}

TEST(OverlayColorParse, ReadsTheThreeFormsAndFallsBackOnAnythingElse) {
    struct Case {
        char const* text;
        OverlayColor color;
    };
    OverlayColor const fallback{255, 157, 46, 255};
    // Three digits are doubled (a becomes aa, 170), six are plain pairs and eight end in the alpha
    // (78 is 120). Leading # signs and outer blanks are dropped. A plus sign inside a pair is
    // accepted, so +f reads as 15, while a minus is not. The literal with the two-byte character
    // is split because a hex escape would swallow the ff after it.
    Case const cases[] = {
        {"#abc", {170, 187, 204, 255}},
        {"##ff5a5a", {255, 90, 90, 255}},
        {"  #12345678 \t", {18, 52, 86, 120}},
        {"57D1FF", {87, 209, 255, 255}},
        {"#+f+f+f", {15, 15, 15, 255}},
        {"#ggg", fallback},
        {"#1234", fallback},
        {"", fallback},
        {"#", fallback},
        {"#-1ffff", fallback},
        {"#ff 0ff", fallback},
        {"#ff\xC3\xA9"
         "ff",
         fallback}, // a pair would split a two-byte character
        {"#12345g", fallback},
    };
    for (Case const& c : cases)
        EXPECT_EQ(overlay_parse_hex_color(c.text), c.color) << '"' << c.text << '"';
}

TEST(OverlayRequestAge, WritesSecondsMinutesOrHours) {
    struct Case {
        std::int64_t elapsed;
        char const* age;
    };
    // Units are cut off, not rounded: 59'999 ms is still 59s. A request stamped 5 s in the future
    // has a negative age and shows 0s, and there is no unit above hours, so 90'000'000 ms reads
    // 25h.
    Case const cases[] = {
        {0, "0s"},          {999, "0s"},       {59'999, "59s"}, {60'000, "1m"},
        {3'599'999, "59m"}, {3'600'000, "1h"}, {-5'000, "0s"},  {90'000'000, "25h"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(overlay_request_age(kNow, kNow - c.elapsed), c.age) << c.elapsed;
    EXPECT_EQ(overlay_request_age(kNow, 0), "");
    EXPECT_EQ(overlay_request_age(kNow, -4), "");
    // The largest clock value must not overflow on the way: (2^63 - 2) ms divided by 3'600'000
    // gives 2562047788015 whole hours.
    EXPECT_EQ(overlay_request_age(std::numeric_limits<std::int64_t>::max(), 1), "2562047788015h");
}

TEST(OverlayRoomModel, OrdersOpenFirstThenNewestWithTiesByID) {
    Room const room = room_with({
        request("a", RequestStatus::Open, 100),
        request("b", RequestStatus::Delivered, 900),
        request("c", RequestStatus::Open, 300),
        request("d", RequestStatus::Open, 100),
        request("e", RequestStatus::Claimed, 500),
    });
    OverlayRoomView const view = overlay_room_model_build(room, "m-1", 0, {}, kNow);
    std::vector<std::string> order;
    for (auto const& row : view.requests)
        order.push_back(row.id);
    // Open requests c, a, d lead: c is newest, and a beats d by id at the same stamp. Claimed and
    // delivered share one group sorted by time, so b at 900 precedes e at 500.
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "d", "b", "e"}));
    EXPECT_EQ(view.open_count, 3u);
    OverlayRequestRow const& claimed = view.requests.back();
    EXPECT_EQ(claimed.status_label, "CLAIMED");
    EXPECT_EQ(claimed.color, (OverlayColor{79, 195, 247, 255}));
    EXPECT_FALSE(claimed.open);
    EXPECT_EQ(view.requests[3].status_label, "DELIVERED");
    EXPECT_EQ(view.requests[3].color, (OverlayColor{99, 212, 113, 255}));
    EXPECT_EQ(view.requests[0].glyph, "+");
    EXPECT_EQ(view.requests[0].kind_label, "MEDICAL");
    EXPECT_EQ(view.requests[0].position, (OverlayPoint{0.25f, 0.75f}));
}

TEST(OverlayRoomModel, CountsUnseenRequestsThatAreNotOurOwn) {
    // The page stamps `by` with the member's display name; the room server
    // stamps it with the member's id. Both are the member's own.
    struct Case {
        char const* name;
        std::string you;
        std::string by;
        bool seen;
        std::uint32_t unseen;
    };
    // An id missing from the room still matches a request stamped with that same id, but not one
    // stamped with Mara's name. With no local member the empty author must not match the empty id,
    // so that request stays unseen.
    Case const cases[] = {
        {"someone else's", "m-1", "Teo", false, 1},
        {"marked seen", "m-1", "Teo", true, 0},
        {"ours by name", "m-1", "Mara", false, 0},
        {"ours by id", "m-1", "m-1", false, 0},
        {"a stranger's id as you", "m-9", "Mara", false, 1},
        {"unknown member with its id", "m-9", "m-9", false, 0},
        {"no local member", "", "", false, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The delivered request is neither seen nor the local member's, yet it must raise neither
        // count, because it is no longer open.
        Room const room = room_with({request("r", RequestStatus::Open, 10, c.by),
                                     request("done", RequestStatus::Delivered, 10, "Teo")});
        std::unordered_set<std::string> seen;
        if (c.seen)
            seen.insert("r");
        OverlayRoomView const view = overlay_room_model_build(room, c.you, 1, seen, kNow);
        EXPECT_EQ(view.unseen_count, c.unseen);
        EXPECT_EQ(view.open_count, 1u);
    }
    Room const room = room_with({});
    EXPECT_EQ(overlay_room_model_build(room, "m-1", 1, {}, kNow).member_name, "Mara");
    EXPECT_EQ(overlay_room_model_build(room, "m-9", 1, {}, kNow).member_name, "m-9");
}

TEST(OverlayRoomModel, ProjectsEachShapeKind) {
    Room room = room_with({});
    room.team.clear();
    room.map.reset();
    room.squads["sq"] = Squad{.id = "sq", .name = "Alpha", .color = "#102030"};
    room.shapes["1"] =
        LineShape{.id = "1", .pts = {{0, 0}, {1, 1}}, .color = "#ff0000", .width = 9, .squad = "sq"};
    room.shapes["2"] =
        ArrowShape{.id = "2", .pts = {{0.5, 0.5}, {0.5, 0.9}}, .color = "#00ff00", .squad = "none"};
    room.shapes["3"] = ArrowShape{.id = "3", .pts = {{0.2, 0.2}}, .color = "#00ff00"};
    room.shapes["4"] =
        DangerShape{.id = "4", .pts = {{0.1, 0.1}, {0.2, 0.1}, {0.2, 0.2}}, .color = "#ffffff"};
    room.shapes["5"] = DangerShape{.id = "5", .color = "#ffffff"};
    room.shapes["6"] = MarkerShape{.id = "6", .at = {0.3, 0.3}, .marker = MarkerKind::Fob};
    room.shapes["7"] =
        MarkerShape{.id = "7", .marker = MarkerKind::EnemyUnit, .label = "tank", .squad = "sq"};
    room.shapes["8"] = ArtyShape{.id = "8", .gun = {0, 1}, .target = {1, 0}};
    room.shapes["9"] = TextShape{.id = "9", .at = {0.4, 0.6}, .text = "<i>go</i>", .color = "#abc"};
    OverlayRoomView const view = overlay_room_model_build(room, "m-1", 2, {}, kNow);
    EXPECT_EQ(view.title, "Bastion");
    EXPECT_EQ(view.map_label, "");
    EXPECT_EQ(view.member_count, 2u);
    EXPECT_EQ(view.status, 2);
    // Nine shapes give ten entries because the arrow with two points becomes a head and a shaft.
    // Shape 1 is at index 0 and shape 2 at 1 and 2; from shape 3 on the index equals the id.
    ASSERT_EQ(view.shapes.size(), 10u);

    auto const& line = std::get<OverlayPolyline>(view.shapes[0]);
    // The squad's #102030 wins over the line's own red, and the width of 9 does not carry over:
    // the view has 3.
    EXPECT_EQ(line.color, (OverlayColor{16, 32, 48, 255}));
    EXPECT_EQ(line.width, 3.0f);
    EXPECT_FALSE(line.fill);

    // The arrowhead first: an open V 0.026 back from the tip, 0.016 to each side.
    auto const& head = std::get<OverlayPolyline>(view.shapes[1]);
    ASSERT_EQ(head.points.size(), 3u);
    // This shaft points along +y, so going back lowers y (0.9 - 0.026 = 0.874) and going to the
    // side moves x (0.5 - 0.016 = 0.484).
    EXPECT_NEAR(head.points[0].x, 0.484f, 1e-6);
    EXPECT_NEAR(head.points[0].y, 0.874f, 1e-6);
    EXPECT_EQ(head.points[1], (OverlayPoint{0.5f, 0.9f}));
    EXPECT_NEAR(head.points[2].x, 0.516f, 1e-6);
    EXPECT_EQ(head.color, (OverlayColor{0, 255, 0, 255})); // the squad is not in the room
    EXPECT_EQ(std::get<OverlayPolyline>(view.shapes[2]).points.size(), 2u);
    // One point: no head.
    EXPECT_EQ(std::get<OverlayPolyline>(view.shapes[3]).points.size(), 1u);

    auto const& danger = std::get<OverlayPolyline>(view.shapes[4]);
    // The outline is closed by repeating the first point, so three corners give four points. The
    // danger shape without points stays empty, as it has no first point to repeat.
    ASSERT_EQ(danger.points.size(), 4u);
    EXPECT_EQ(danger.points.back(), danger.points.front());
    EXPECT_EQ(danger.width, 1.5f);
    EXPECT_EQ(danger.fill, (OverlayColor{255, 255, 255, 46}));
    EXPECT_TRUE(std::get<OverlayPolyline>(view.shapes[5]).points.empty());

    auto const& fob = std::get<OverlayMarker>(view.shapes[6]);
    EXPECT_EQ(fob.kind_label, "FOB");
    EXPECT_EQ(fob.label, "");
    EXPECT_EQ(fob.color, (OverlayColor{87, 209, 255, 255}));
    auto const& enemy = std::get<OverlayMarker>(view.shapes[7]);
    EXPECT_EQ(enemy.kind_label, "EN");
    EXPECT_EQ(enemy.label, "tank");
    EXPECT_EQ(enemy.color, (OverlayColor{255, 90, 90, 255})); // never the squad's

    auto const& arty = std::get<OverlayPolyline>(view.shapes[8]);
    EXPECT_EQ(arty.points, (std::vector<OverlayPoint>{{0, 1}, {1, 0}}));
    EXPECT_EQ(arty.color, (OverlayColor{255, 157, 46, 255}));
    EXPECT_EQ(arty.width, 2.0f);

    auto const& text = std::get<OverlayText>(view.shapes[9]);
    EXPECT_EQ(text.text, "<i>go</i>");
    EXPECT_EQ(text.color, (OverlayColor{170, 187, 204, 255}));
}

// The overlay's state with a command channel the test reads in place of the window.
struct OverlaySync : ::testing::Test {
    // The sender moves into the state's handle, so what the overlay code sends lands in commands.
    // Managing the state in the shell is what lets overlay_sync_room find it, as the test with the
    // bare shell shows.
    OverlaySync() {
        state = std::make_shared<NativeOverlayState>(
            OverlayHandle{std::move(channel.first),
                          std::make_shared<PoisonableMutex<std::shared_ptr<OverlayWake>>>(),
                          std::make_shared<std::atomic<bool>>(false)},
            OverlayStateView{});
        shell.manage(state);
    }
    // The wait is long because a picture arrives only after a download. On a timeout the failure
    // is recorded and Hide is returned, so a caller that asks std::get for another command throws,
    // and its test ends instead of hanging.
    OverlayCommand next() {
        auto command = commands.receive_for(20s);
        if (!command)
            ADD_FAILURE() << "no overlay command within the watchdog";
        return command ? std::move(*command) : OverlayCommand{overlay_command::Hide{}};
    }
    // Looks only at what is already queued and does not wait, so call it after the expected
    // commands have been read.
    void expect_quiet() { EXPECT_FALSE(commands.try_receive()); }
    static RoomView view_of(std::optional<Room> room, std::uint64_t generation,
                            std::optional<std::string> you) {
        RoomView view;
        view.state = "online";
        view.room = std::move(room);
        view.generation = generation;
        view.you = std::move(you);
        return view;
    }

    // Declared before commands, which binds to its second half. Members are initialised in this
    // order, and both are ready before the constructor body moves the sender out.
    std::pair<Sender<OverlayCommand>, Receiver<OverlayCommand>> channel = make_channel<OverlayCommand>();
    Receiver<OverlayCommand>& commands = channel.second;
    HeadlessShell shell;
    std::shared_ptr<NativeOverlayState> state;
};

TEST_F(OverlaySync, WithoutTheOverlayNothingHappens) {
    HeadlessShell bare;
    overlay_sync_room(bare, view_of(room_with({}), 1, "m-1"), "http://127.0.0.1:1");
    expect_quiet();
}

TEST_F(OverlaySync, KeepsTheSeenSetInStepWithTheRoomAndTheMember) {
    Room no_map = room_with({request("a", RequestStatus::Open, 1), request("b", RequestStatus::Open, 2)});
    no_map.map.reset();
    overlay_sync_room(shell, view_of(no_map, 1, "m-1"), "");
    auto first = std::get<overlay_command::SetRoomView>(next());
    ASSERT_TRUE(first.view);
    EXPECT_EQ(first.view->unseen_count, 2u);
    EXPECT_EQ(first.view->status, 0);
    expect_quiet(); // no map: no picture to clear

    ASSERT_TRUE(overlay_mark_requests_seen_apply(shell));
    auto marked = std::get<overlay_command::SetRoomView>(next());
    EXPECT_EQ(marked.view->unseen_count, 0u);
    EXPECT_EQ(marked.view->open_count, 2u);

    // "a" left the room and comes back: it is unseen again; "b" stays seen.
    no_map.requests.erase("a");
    // This sync drops "a" from the seen set because the room no longer has it. Without that
    // pruning, the "a" added back below under the same id would still pass as seen.
    overlay_sync_room(shell, view_of(no_map, 1, "m-1"), "");
    EXPECT_EQ(std::get<overlay_command::SetRoomView>(next()).view->unseen_count, 0u);
    no_map.requests["a"] = request("a", RequestStatus::Open, 1);
    overlay_sync_room(shell, view_of(no_map, 1, "m-1"), "");
    EXPECT_EQ(std::get<overlay_command::SetRoomView>(next()).view->unseen_count, 1u);

    // Another member id empties the seen set even for the same room.
    overlay_sync_room(shell, view_of(no_map, 1, "m-2"), "");
    auto other = std::get<overlay_command::SetRoomView>(next());
    EXPECT_EQ(other.view->member_name, "Teo");
    EXPECT_EQ(other.view->unseen_count, 0u); // both are Teo's own
    // With no local member neither request is anyone's own, so the count shows the seen set
    // itself: 2 means that "b", seen under m-1, was forgotten when the member changed.
    overlay_sync_room(shell, view_of(no_map, 1, std::nullopt), "");
    EXPECT_EQ(std::get<overlay_command::SetRoomView>(next()).view->unseen_count, 2u);

    // No room: nothing shown, nothing seen, and marking seen sends nothing.
    overlay_sync_room(shell, view_of(std::nullopt, 1, std::nullopt), "");
    EXPECT_FALSE(std::get<overlay_command::SetRoomView>(next()).view);
    ASSERT_TRUE(overlay_mark_requests_seen_apply(shell));
    expect_quiet();
    EXPECT_TRUE((**state->seen.lock()).empty());
}

TEST_F(OverlaySync, FetchesTheMapPictureOncePerGenerationAndMap) {
    auto service = test::DevServiceProcess::start();
    ASSERT_TRUE(service) << service.error();
    std::string const base = service->http_base() + "//";
    Room room = room_with({});

    // One fetch is three commands in a fixed order: the view, an empty picture that takes the old
    // map away, and the downloaded picture. The last next() is the one that waits for the service.
    // A failed ASSERT in here leaves only the lambda, not the test.
    auto expect_fetch = [&] {
        EXPECT_TRUE(std::get<overlay_command::SetRoomView>(next()).view);
        EXPECT_FALSE(std::get<overlay_command::SetMapImage>(next()).image);
        auto picture = std::get<overlay_command::SetMapImage>(next());
        ASSERT_TRUE(picture.image);
        EXPECT_EQ(picture.image->width, 480u);
        EXPECT_EQ(picture.image->height, 480u);
        EXPECT_EQ(picture.image->pixels.size(), 480u * 480u * 4u);
    };
    overlay_sync_room(shell, view_of(room, 1, "m-1"), base);
    expect_fetch();

    // Republished with the same generation and map: no fetch.
    overlay_sync_room(shell, view_of(room, 1, "m-1"), base);
    EXPECT_TRUE(std::get<overlay_command::SetRoomView>(next()).view);
    expect_quiet();

    // A new connection to the same map fetches again; so does another map.
    overlay_sync_room(shell, view_of(room, 2, "m-1"), base);
    expect_fetch();
    room.map = MapName::Ozeti;
    overlay_sync_room(shell, view_of(room, 2, "m-1"), base);
    expect_fetch();

    // Leaving clears the picture; nothing is fetched.
    overlay_sync_room(shell, view_of(std::nullopt, 2, "m-1"), base);
    EXPECT_FALSE(std::get<overlay_command::SetRoomView>(next()).view);
    EXPECT_FALSE(std::get<overlay_command::SetMapImage>(next()).image);
    expect_quiet();
}

} // namespace
} // namespace roost
