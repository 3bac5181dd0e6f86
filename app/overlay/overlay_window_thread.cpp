// The overlay thread with its X window. It waits in poll() on two
// descriptors: the X connection and an eventfd that `overlay_send_command`
// signals. While the window is shown a 100 ms tick drains the commands and
// repaints when something changed or unseen requests pulse; while it is
// hidden the thread sleeps until a command or an X event arrives.

#include "app/overlay/native_overlay.hpp"
#include "app/overlay/overlay_canvas.hpp"
#include "app/overlay/overlay_paint.hpp"
#include "base/log.hpp"
#include "platform/overlay/overlay_window.hpp"

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace roost {

namespace {

// The height of the header strip, and of the whole window while it is compact.
constexpr std::int32_t kHeaderHeight = 44;
constexpr auto kTick = std::chrono::milliseconds(100);

// Lets other threads interrupt the overlay thread's poll(). The counter adds up, so several wakes
// before the thread looks are answered by one pass over the commands.
class EventfdWake final : public OverlayWake {
public:
    EventfdWake() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventfdWake() override {
        // A negative descriptor means that eventfd() failed and there is nothing to close.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    EventfdWake(EventfdWake const&) = delete;
    EventfdWake& operator=(EventfdWake const&) = delete;
    // The descriptor does not block, so a sender is not held up. The write can be refused when the
    // counter is full, but the descriptor is readable then anyway, so the result can be ignored.
    void wake() override {
        std::uint64_t one = 1;
        (void)!::write(m_fd, &one, sizeof one);
    }
    // One read returns the whole count and sets it to zero, so three wakes need a single read.
    void clear() {
        std::uint64_t count = 0;
        (void)!::read(m_fd, &count, sizeof count);
    }
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

// Everything the shown window needs, used from the overlay thread alone. The command channel is
// held by reference and must outlive this object. place_from_file() has to come before run(),
// whose first report sends the loaded placement.
class WindowOverlay {
public:
    WindowOverlay(Receiver<OverlayCommand>& commands, Sender<OverlayStateView> reports,
                  std::unique_ptr<platform::OverlayWindow> window, std::function<double()> seconds)
        : m_commands(commands), m_reports(std::move(reports)), m_window(std::move(window)),
          m_renderer(overlay_renderer_new()), m_seconds(std::move(seconds)) {}

    void place_from_file() {
        m_placement = overlay_prefs_load();
        if (!m_placement.placed) {
            // Without a primary monitor the whole X screen serves as the area to place the window
            // in.
            auto screen = m_window->primary_monitor().value_or(m_window->screen());
            // On a 1920x1080 monitor at the origin this gives x = 1376, y = 60 and a height of
            // min(940, 720) = 720. On one 600 high the height is 460, and 124 is the least it can
            // be.
            m_placement = OverlayPrefs{.x = screen.x + screen.width - 544,
                                       .y = screen.y + 60,
                                       .w = 520,
                                       .h = std::min(std::max(screen.height - 140, 124), 720),
                                       .placed = true};
            (void)overlay_prefs_save(m_placement);
        }
        m_placement.opacity = overlay_clamp_opacity(m_placement.opacity);
        m_placement.w = overlay_clamp_side(m_placement.w, kOverlayMinWidth);
        m_placement.h = overlay_clamp_side(m_placement.h, kOverlayMinHeight);
        // No room has arrived yet, so the window takes the header's height here whatever height
        // was loaded.
        m_window->set_geometry(geometry());
        m_window->set_click_through(m_placement.click_through);
    }

    // Until the channel ends or the X server goes.
    void run(EventfdWake& wake) {
        report();
        // Picks up commands sent before the wake cell was filled; their senders had nothing to
        // signal, and a hidden window would otherwise sleep on.
        drain();
        auto next_tick = std::chrono::steady_clock::now() + kTick;
        while (!m_ended && !m_window->broken()) {
            // -1 lets poll() wait without a limit, which holds while the window is hidden.
            int timeout = -1;
            if (m_visible) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    next_tick - std::chrono::steady_clock::now());
                // With 37 ms left the wait is 37; a tick already overdue would be negative, which
                // poll() takes as endless, so it becomes 0.
                timeout = int(std::max<std::int64_t>(left.count(), 0));
            }
            pollfd fds[2] = {{m_window->connection_fd(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
            int ready = ::poll(fds, 2, timeout);
            // A signal is no reason to stop. The revents fields start at 0, so an interrupted call
            // passes the test below without reading anything.
            if (ready < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN) {
                // The counter is cleared before the commands are drained. The other way round, a
                // command arriving between the two steps would lose its signal and could wait
                // unnoticed.
                wake.clear();
                drain();
            }
            // Done on every pass, not only when the X descriptor is readable: an X client library
            // may already have read events into its own queue during another call.
            handle_window_events();
            if (m_visible && std::chrono::steady_clock::now() >= next_tick) {
                // Counted from now and not from the missed deadline, so a delay is not followed by
                // a burst of ticks.
                next_tick = std::chrono::steady_clock::now() + kTick;
                drain();
                // Visibility is tested again because the drain may just have applied a Hide.
                // Unseen requests force a repaint on each tick, since their pulse moves with time.
                if (m_visible && (m_dirty || (m_room && m_room->unseen_count > 0))) {
                    paint();
                    present();
                    m_dirty = false;
                }
            } else if (!m_visible) {
                // Keeps the deadline ahead while hidden, so a later Show does not start with a
                // stale one.
                next_tick = std::chrono::steady_clock::now() + kTick;
            }
        }
    }

private:
    // With no room there is nothing below the header to show, so the window shrinks as if
    // collapsed, while the saved collapsed flag stays as it was.
    [[nodiscard]] bool compact() const { return m_placement.collapsed || !m_room; }
    [[nodiscard]] std::int32_t window_height() const { return compact() ? kHeaderHeight : m_placement.h; }
    [[nodiscard]] platform::OverlayGeometry geometry() const {
        // Uses the effective height. The placement's own `h` is left alone while compact, so
        // expanding brings the former height back.
        return {m_placement.x, m_placement.y, m_placement.w, window_height()};
    }

    void report() {
        m_reports.send(OverlayStateView{m_placement.opacity, m_placement.x, m_placement.y, m_placement.w,
                                        m_placement.h, m_visible, m_placement.click_through,
                                        m_placement.collapsed});
    }

    // Applies commands until the channel reports an error. An empty channel just ends the pass,
    // while a disconnected one also sets the flag that stops run().
    void drain() {
        while (true) {
            auto command = m_commands.try_receive();
            if (!command) {
                m_ended = command.error() == ReceiveError::Disconnected;
                return;
            }
            apply(std::move(*command));
        }
    }

    void paint() {
        // The painter returns the rectangle of the collapse control it drew, and later clicks are
        // tested against it, so hits follow the picture last painted.
        m_collapse = overlay_paint(*m_renderer, m_canvas, m_scaled,
                                   OverlayPaintInput{.placement = m_placement,
                                                     .room = m_room ? &*m_room : nullptr,
                                                     .map = m_map ? &*m_map : nullptr,
                                                     .seconds = m_seconds()});
    }

    // Opacity is applied here and not in the canvas, so changing it needs no repaint.
    void present() {
        m_window->present(m_canvas.pixels, m_canvas.width, m_canvas.height,
                          overlay_present_alpha(m_placement.opacity));
    }

    void repaint_if_visible() {
        if (m_visible) {
            paint();
            present();
        }
    }

    void set_visible(bool show) {
        overlay_log(fmt::format("show {} rect=({},{}) {}x{} click_through={} opacity={}", show, m_placement.x,
                                m_placement.y, m_placement.w, window_height(), m_placement.click_through,
                                m_placement.opacity));
        // Click-through and geometry are set before the window is mapped, so it appears in its
        // place; the canvas is then filled at once without waiting for a tick.
        if (show) {
            m_window->set_click_through(m_placement.click_through);
            m_window->set_geometry(geometry());
            m_window->show();
            m_visible = true;
            paint();
            present();
            m_dirty = false;
        } else {
            m_window->hide();
            m_visible = false;
            // The button's release may not reach a hidden window, and a drag left open would go on
            // moving it when it is shown again.
            m_dragging = false;
        }
        report();
    }

    void set_collapsed(bool collapsed) {
        overlay_log(fmt::format("set_collapsed {} -> win_h will be {}", collapsed,
                                collapsed ? kHeaderHeight : m_placement.h));
        m_placement.collapsed = collapsed;
        (void)overlay_prefs_save(m_placement);
        // The height depends on the collapsed flag, so this must follow the assignment above.
        // Painting comes after it, for the new size.
        m_window->set_geometry(geometry());
        repaint_if_visible();
        m_dirty = true;
        report();
    }

    void set_click_through(bool on) {
        overlay_log(fmt::format("click_through {}", on));
        m_placement.click_through = on;
        (void)overlay_prefs_save(m_placement);
        m_window->set_click_through(on);
        m_dirty = true;
        report();
    }

    void apply(OverlayCommand command) {
        std::visit(
            [&](auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, overlay_command::Show>) {
                    set_visible(true);
                } else if constexpr (std::is_same_v<T, overlay_command::Hide>) {
                    set_visible(false);
                } else if constexpr (std::is_same_v<T, overlay_command::ToggleCollapsed>) {
                    set_collapsed(!m_placement.collapsed);
                } else if constexpr (std::is_same_v<T, overlay_command::SetCollapsed>) {
                    set_collapsed(c.collapsed);
                } else if constexpr (std::is_same_v<T, overlay_command::SetOpacity>) {
                    m_placement.opacity = overlay_clamp_opacity(c.value);
                    (void)overlay_prefs_save(m_placement);
                    // The canvas still holds the last painting, so sending it again with the new
                    // alpha is enough.
                    if (m_visible)
                        present();
                    report();
                } else if constexpr (std::is_same_v<T, overlay_command::SetClickThrough>) {
                    set_click_through(c.on);
                } else if constexpr (std::is_same_v<T, overlay_command::Place>) {
                    auto collapsed = c.prefs.collapsed;
                    auto click_through = c.prefs.click_through;
                    // Replaces the whole placement; opacity and sides are then clamped again,
                    // while the position is taken as given.
                    m_placement = c.prefs;
                    m_placement.opacity = overlay_clamp_opacity(c.prefs.opacity);
                    m_placement.w = overlay_clamp_side(c.prefs.w, kOverlayMinWidth);
                    m_placement.h = overlay_clamp_side(c.prefs.h, kOverlayMinHeight);
                    m_placement.collapsed = collapsed;
                    m_placement.click_through = click_through;
                    m_placement.placed = true;
                    (void)overlay_prefs_save(m_placement);
                    m_window->set_geometry(geometry());
                    repaint_if_visible();
                    m_dirty = true;
                    report();
                } else if constexpr (std::is_same_v<T, overlay_command::SetRoomView>) {
                    // Remembered before the room changes, because the arrival or loss of a room
                    // can alter the window's height.
                    bool was_compact = compact();
                    m_room = std::move(c.view);
                    m_dirty = true;
                    // An expanded window at height 720 goes from 44 to 720 when its first room
                    // arrives and is repainted at once. Later updates of that room keep the size
                    // and wait for the next tick.
                    if (was_compact != compact()) {
                        m_window->set_geometry(geometry());
                        repaint_if_visible();
                    }
                } else {
                    m_map = std::move(c.image);
                    // The scaled copy was made from the previous picture and would otherwise still
                    // be drawn.
                    m_scaled = {};
                    m_dirty = true;
                }
            },
            command);
    }

    // The right and lower edges are outside: a control at x = 480 with a width of 28 covers 480 to
    // 507.
    [[nodiscard]] bool in_collapse_control(std::int32_t x, std::int32_t y) const {
        return x >= m_collapse.x && x < m_collapse.x + m_collapse.w && y >= m_collapse.y &&
               y < m_collapse.y + m_collapse.h;
    }

    // When expanded, the header lies below a square as wide as the window, but moves up if the
    // window is too low for both. At 520x720 the top is min(676, 520) = 520; at 520x500 it is 456.
    [[nodiscard]] bool in_header(std::int32_t y) const {
        auto top = compact() ? 0 : std::min(window_height() - kHeaderHeight, m_placement.w);
        return y >= top && y < top + kHeaderHeight;
    }

    void handle_window_events() {
        auto events = m_window->take_events();
        for (auto const& e : events.pointer)
            handle_pointer(e);
        // An exposed area only needs the existing canvas again, so nothing is painted anew.
        if (events.exposed && m_visible)
            present();
    }

    void handle_pointer(platform::OverlayPointerEvent const& e) {
        using Kind = platform::OverlayPointerEvent::Kind;
        if (e.kind == Kind::Press && e.button == 1) {
            // A drag starts only on the header and outside the collapse control, which acts when
            // the button is released.
            if (in_header(e.y) && !in_collapse_control(e.x, e.y)) {
                m_dragging = true;
                m_drag_moved = false;
                // Root coordinates are used because the window moves along with the pointer, which
                // would shift coordinates relative to it. The starting position is kept so that
                // each motion is measured from the press and not from the step before.
                m_drag_root_x = e.root_x;
                m_drag_root_y = e.root_y;
                m_drag_x = m_placement.x;
                m_drag_y = m_placement.y;
            }
            return;
        }
        if (e.kind == Kind::Motion) {
            if (!m_dragging)
                return;
            // Pressed at root x 1500 with the window at 1376, a pointer now at 1450 gives 1326.
            // The sum is formed in 64 bits so that the addition cannot overflow before the
            // subtraction.
            auto x = static_cast<std::int32_t>(std::int64_t(m_drag_x) + e.root_x - m_drag_root_x);
            auto y = static_cast<std::int32_t>(std::int64_t(m_drag_y) + e.root_y - m_drag_root_y);
            // A motion that leaves the position unchanged does not count as a move, so a plain
            // click on the header saves nothing.
            if (x != m_placement.x || y != m_placement.y) {
                m_placement.x = x;
                m_placement.y = y;
                m_drag_moved = true;
                m_window->set_geometry(geometry());
            }
            return;
        }
        if (e.kind != Kind::Release || e.button != 1)
            return;
        overlay_log(fmt::format("lbuttonup client=({},{}) collapse_hit=({},{},{},{})", e.x, e.y, m_collapse.x,
                                m_collapse.y, m_collapse.w, m_collapse.h));
        // A release that ends a drag stops here, so letting go over the collapse control does not
        // toggle it.
        if (m_dragging) {
            m_dragging = false;
            if (m_drag_moved) {
                // The settings hold the rectangle that the next start uses,
                // so the end of a move is reported, not only saved here.
                (void)overlay_prefs_save(m_placement);
                report();
            }
            return;
        }
        if (in_collapse_control(e.x, e.y))
            set_collapsed(!m_placement.collapsed);
    }

    Receiver<OverlayCommand>& m_commands;
    Sender<OverlayStateView> m_reports;
    std::unique_ptr<platform::OverlayWindow> m_window;
    std::unique_ptr<OverlayRenderer> m_renderer;
    std::function<double()> m_seconds;
    OverlayPrefs m_placement;
    OverlayCanvas m_canvas;
    // Derived from `m_map` and handed to the painter each time; it must be reset whenever the
    // picture changes.
    OverlayScaledMap m_scaled;
    std::optional<OverlayRoomView> m_room;
    std::optional<OverlayMapImage> m_map;
    // Comes from the last painting, in window coordinates.
    OverlayRect m_collapse;
    bool m_visible = false;
    // Starts true, so a painting is due even before the first change arrives.
    bool m_dirty = true;
    // Set by drain() when the channel is disconnected and read by run() as its condition to go on.
    bool m_ended = false;
    bool m_dragging = false;
    bool m_drag_moved = false;
    std::int32_t m_drag_root_x = 0, m_drag_root_y = 0, m_drag_x = 0, m_drag_y = 0;
};

} // namespace

// The returned body moves from its captured options, so it is good for one run.
OverlayThreadBody overlay_window_thread_body(OverlayWindowOptions options) {
    return [options = std::move(options)](Receiver<OverlayCommand> commands, Sender<OverlayStateView> reports,
                                          OverlayWakeCell wake_cell) mutable {
        pthread_setname_np(pthread_self(), "overlay");
        // A provisional rectangle; place_from_file() sets the real one before the loop starts.
        auto window = platform::OverlayWindow::create(options.display, {1380, 60, 520, kHeaderHeight}, false);
        if (!window) {
            append_app_log("overlay window creation failed: " + window.error());
            // Nothing has been moved from yet at this point, so the loop without a window gets the
            // channels intact and commands are still answered.
            overlay_headless_thread(std::move(commands), std::move(reports), std::move(wake_cell));
            return;
        }
        auto seconds = std::move(options.animation_seconds);
        // Without a clock in the options, the painter's time is the seconds elapsed since this
        // thread started.
        if (!seconds) {
            auto start = std::chrono::steady_clock::now();
            seconds = [start] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            };
        }
        WindowOverlay overlay(commands, std::move(reports), std::move(*window), std::move(seconds));
        overlay.place_from_file();
        // Shared with the wake cell, from which senders reach it, while run() uses it by
        // reference.
        auto wake = std::make_shared<EventfdWake>();
        if (auto cell = wake_cell->lock())
            **cell = wake;
        overlay.run(*wake);
        // Emptied once the loop has ended, so later senders do not signal a descriptor that is no
        // longer polled.
        if (auto cell = wake_cell->lock())
            (*cell)->reset();
    };
}

void overlay_window_thread(Receiver<OverlayCommand> commands, Sender<OverlayStateView> reports,
                           OverlayWakeCell wake) {
    overlay_window_thread_body()(std::move(commands), std::move(reports), std::move(wake));
}

} // namespace roost
