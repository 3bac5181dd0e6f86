#include "shell/gtk_shell.hpp"

#include "base/command_error.hpp"
#include "base/fs.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "config/capabilities.hpp"
#include "shell/downloads.hpp"
#include "shell/page_ends.hpp"
#include "shell/private/gtk_page_script.hpp"
#include "shell/private/gtk_ptr.hpp"
#include "shell/private/page_event_queue.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtk/gtk.h>
#include <iterator>
#include <link.h>
#include <list>
#include <malloc.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace roost {

namespace {

using Task = std::move_only_function<void()>;

// How long after the first page has loaded the heap is trimmed: past the
// page's own start (its bootstrap, settings and first commands).
constexpr guint kTrimAfterFirstLoadSeconds = 3;

// Tasks for the UI thread. Shared with every reply and posted closure, so a
// late post after the shell is gone finds a closed inbox instead of a
// dangling shell.
struct Inbox : std::enable_shared_from_this<Inbox> {
    std::mutex mutex;
    std::deque<Task> tasks;
    bool scheduled{false};
    bool open{true};
    std::thread::id ui_thread;

    // False when the inbox is closed and the task is dropped.
    bool post(Task task) {
        {
            std::lock_guard lock(mutex);
            if (!open)
                return false;
            tasks.push_back(std::move(task));
            if (scheduled)
                return true;
            scheduled = true;
        }
        // An idle source, not g_main_context_invoke: posted work always runs
        // later, even when posted from the UI thread itself.
        auto* holder = new std::shared_ptr<Inbox>(shared_from_this());
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &Inbox::drain, holder,
                              [](gpointer p) { delete static_cast<std::shared_ptr<Inbox>*>(p); });
        g_source_attach(source, nullptr);
        g_source_unref(source);
        return true;
    }

    static gboolean drain(gpointer data) {
        auto& inbox = **static_cast<std::shared_ptr<Inbox>*>(data);
        std::deque<Task> batch;
        {
            std::lock_guard lock(inbox.mutex);
            batch.swap(inbox.tasks);
            inbox.scheduled = false;
            if (!inbox.open)
                batch.clear();
        }
        for (auto& task : batch)
            task();
        return G_SOURCE_REMOVE;
    }

    void close() {
        std::deque<Task> dropped;
        {
            std::lock_guard lock(mutex);
            open = false;
            dropped.swap(tasks);
        }
    }

    [[nodiscard]] bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
};

// A pending page call. WebKit objects are only touched on the UI thread; a
// reply that can no longer reach it (the shell is gone) is leaked rather than
// released on a foreign thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::thread::id ui_thread;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))),
          ui_thread(std::this_thread::get_id()) {}
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;
    ~PendingReply() {
        if (std::this_thread::get_id() != ui_thread)
            return; // the shell is gone and nobody can take it back to its thread
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }

    void answer(std::string const& text) {
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

struct PageListener {
    std::string event;
};

// The dispatches of one event into one page that go through a queue (see
// PageEventQueue): the events that have been emitted as views a newer one
// stands in for. It lives as long as the page; the callbacks of its
// dispatches and of its timer hold it weakly.
struct EventDelivery {
    explicit EventDelivery(WebKitWebView* web, std::string event) : web(web), event(std::move(event)) {}
    EventDelivery(EventDelivery const&) = delete;
    EventDelivery& operator=(EventDelivery const&) = delete;
    ~EventDelivery() {
        if (timer)
            g_source_remove(timer);
    }

    WebKitWebView* web;
    std::string event;
    gtk::PageEventQueue queue;
    guint timer{0};
};

void take_step(std::shared_ptr<EventDelivery> const& delivery, gtk::PageEventQueue::Step step);

// The payload goes as the function's argument, not in a script's text: the
// page neither compiles nor keeps a script as large as each view.
void dispatch_queued(std::shared_ptr<EventDelivery> const& delivery, std::string const& json_text,
                     bool replaceable) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(delivery->event.c_str()));
    // Text that is not UTF-8 reaches the page as a script of it would: each
    // bad byte as U+FFFD.
    if (g_utf8_validate(json_text.data(), gssize(json_text.size()), nullptr)) {
        g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(json_text.c_str()));
    } else {
        gchar* valid = g_utf8_make_valid(json_text.data(), gssize(json_text.size()));
        g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_take_string(valid));
    }
    auto const body = gtk::queued_dispatch_body(replaceable);
    webkit_web_view_call_async_javascript_function(
        delivery->web, body.data(), gssize(body.size()), g_variant_builder_end(&arguments), nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<EventDelivery>> weak(
                static_cast<std::weak_ptr<EventDelivery>*>(data));
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(value);
            if (error)
                g_error_free(error);
            if (auto delivery = weak->lock())
                take_step(delivery, delivery->queue.finished(gtk::PageEventQueue::Clock::now()));
        },
        new std::weak_ptr<EventDelivery>(delivery));
}

void take_step(std::shared_ptr<EventDelivery> const& delivery, gtk::PageEventQueue::Step step) {
    if (step.send) {
        dispatch_queued(delivery, *step.send, step.replaceable);
        return;
    }
    if (!step.wake || delivery->timer)
        return;
    auto const wait =
        std::chrono::ceil<std::chrono::milliseconds>(*step.wake - gtk::PageEventQueue::Clock::now());
    delivery->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(std::max<std::int64_t>(0, wait.count())),
        [](gpointer data) -> gboolean {
            auto delivery = static_cast<std::weak_ptr<EventDelivery>*>(data)->lock();
            if (delivery) {
                delivery->timer = 0;
                take_step(delivery, delivery->queue.next(gtk::PageEventQueue::Clock::now()));
            }
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<EventDelivery>(delivery),
        [](gpointer data) { delete static_cast<std::weak_ptr<EventDelivery>*>(data); });
}

struct View {
    std::string label;
    GtkWidget* window{nullptr};
    WebKitWebView* web{nullptr};
    WebKitUserContentManager* content{nullptr};
    bool loaded{false};
    bool minimised{false};
    std::vector<std::move_only_function<void()>> on_loaded;
    std::map<std::uint64_t, PageListener> listeners;
    std::map<std::string, int, std::less<>> listened;
    std::map<std::string, std::shared_ptr<EventDelivery>, std::less<>> deliveries;
    // The last pointer press, for a window drag started by the page.
    guint press_button{0};
    gdouble press_x{0};
    gdouble press_y{0};
    guint32 press_time{0};
    // The left button as the QA input left it.
    bool qa_button_down{false};
    // Where the page's downloads go, when a QA run has chosen the folder.
    std::optional<std::filesystem::path> download_folder;
    // The window's first page, and the ends of its page's process so far.
    std::string first_page;
    PageEnds ends;
    std::uint64_t ended{0};
    // What the page loaded after an end is told once it asks (JSON text).
    std::optional<std::string> recovery;
};

std::string own_text(gchar* text) {
    if (!text)
        return {};
    std::string out(text);
    g_free(text);
    return out;
}

std::string string_property(JSCValue* object, char const* name) {
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get()))
        return {};
    return own_text(jsc_value_to_string(value.get()));
}

bool is_app_page(char const* uri) {
    if (!uri)
        return false;
    std::string_view u(uri);
    return u.starts_with("roost://app/");
}

bool read_whole_file(char const* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A lookup that turns a missing label into the error every window
// operation answers with.
#define TRY_VIEW(label)                                                                                      \
    ({                                                                                                       \
        auto* found_view_ = find_view(label);                                                                \
        if (!found_view_)                                                                                    \
            return std::unexpected(ShellError{fmt::format("No window is labelled '{}'.", label)});           \
        found_view_;                                                                                         \
    })

class GtkShellImpl final : public GtkShell {
public:
    explicit GtkShellImpl(GtkShellOptions options) : m_options(std::move(options)) {
        m_inbox = std::make_shared<Inbox>();
        m_inbox->ui_thread = std::this_thread::get_id();
        if (!m_options.log)
            m_options.log = [](std::string_view line) {
                std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
            };
        setup_context();
    }

    ~GtkShellImpl() override {
        m_inbox->close();
        m_shutting_down = true;
        for (auto& [download, pending] : m_downloads) {
            g_signal_handlers_disconnect_by_data(download, this);
            webkit_download_cancel(download);
            g_object_unref(download);
            discard_partial_folder(pending.partial);
        }
        m_downloads.clear();
        for (auto& waiting : m_waiting_downloads) {
            g_source_remove(waiting->timer);
            discard_partial_folder(waiting->pending.partial);
        }
        m_waiting_downloads.clear();
        while (!m_views.empty()) {
            auto* window = m_views.begin()->second->window;
            gtk_widget_destroy(window); // on_destroy erases the view
        }
        if (m_loop)
            g_main_loop_unref(m_loop);
        if (m_context)
            g_object_unref(m_context);
    }

    // --- Shell ---

    void set_invoke_handler(InvokeHandler handler) override { m_invoke = std::move(handler); }
    void set_setup_hook(SetupHook hook) override { m_setup = std::move(hook); }
    std::expected<void, ShellError> register_async_scheme(std::string_view scheme,
                                                          SchemeHandler handler) override {
        // The web context knows its schemes (and their security) from its
        // creation on; only a handler for one of them can be set later.
        if (scheme != kTilesScheme)
            return std::unexpected(
                ShellError{fmt::format("the scheme {} is not served by this shell", scheme)});
        m_options.tiles = std::move(handler);
        return {};
    }

    int run() override {
        m_loop = g_main_loop_new(nullptr, FALSE);
        for (auto const& config : m_options.windows) {
            // Without its windows the program cannot run: as fatal as a
            // failed setup hook.
            if (auto made = create_window(config); !made) {
                std::fprintf(stderr, "%s\n", made.error().message.c_str());
                return 101;
            }
        }
        if (m_setup) {
            if (auto ready = m_setup(*this); !ready) {
                std::fprintf(stderr, "%s\n", ready.error().c_str());
                return 101;
            }
        }
        start_test_script();
        if (!m_exit_requested.load())
            g_main_loop_run(m_loop);
        m_inbox->close();
        return m_exit_code.load();
    }

    std::expected<void, ShellError> emit(std::string_view event, std::string json_text) override {
        return send(std::nullopt, event, std::move(json_text), Listeners::Inside);
    }

    std::expected<void, ShellError> emit_latest(std::string_view event, std::string json_text) override {
        return send(std::nullopt, event, std::move(json_text), Listeners::Inside, Kind::Replaceable);
    }

    std::expected<void, ShellError> emit_to(std::string_view target_label, std::string_view event,
                                            std::string json_text) override {
        return send(std::string(target_label), event, std::move(json_text), Listeners::Inside);
    }

    ListenerId listen(std::string event, EventListener listener) override {
        std::lock_guard lock(m_listeners_mutex);
        auto id = ++m_next_listener;
        m_listeners.emplace(id, std::pair{std::move(event), std::move(listener)});
        return id;
    }

    void unlisten(ListenerId id) override {
        std::lock_guard lock(m_listeners_mutex);
        m_listeners.erase(id);
    }

    void post(std::move_only_function<void()> task) override { (void)m_inbox->post(std::move(task)); }

    void set_exit_code(int code) override { m_exit_code = code; }

    void exit(int code) override {
        m_exit_code = code;
        m_exit_requested = true;
        if (m_loop)
            g_main_loop_quit(m_loop);
    }

    std::expected<void, ShellError> create_window(WindowConfig const& config) override;

    std::vector<std::string> window_labels() const override {
        std::vector<std::string> labels;
        for (auto const& [label, view] : m_views)
            labels.push_back(label);
        return labels;
    }

    bool has_window(std::string_view label) const override { return m_views.find(label) != m_views.end(); }

    std::expected<void, ShellError> minimise(std::string_view label) override {
        auto* view = TRY_VIEW(label);
        gtk_window_iconify(GTK_WINDOW(view->window));
        return {};
    }

    std::expected<void, ShellError> toggle_maximise(std::string_view label) override {
        auto* view = TRY_VIEW(label);
        auto* window = GTK_WINDOW(view->window);
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return {};
    }

    std::expected<bool, ShellError> is_maximised(std::string_view label) const override {
        auto* view = TRY_VIEW(label);
        return bool(gtk_window_is_maximized(GTK_WINDOW(view->window)));
    }

    std::expected<bool, ShellError> is_minimised(std::string_view label) const override {
        auto* view = TRY_VIEW(label);
        return view->minimised;
    }

    std::expected<bool, ShellError> is_visible(std::string_view label) const override {
        auto* view = TRY_VIEW(label);
        return bool(gtk_widget_get_visible(view->window));
    }

    std::expected<void, ShellError> close(std::string_view label) override {
        auto* view = TRY_VIEW(label);
        gtk_window_close(GTK_WINDOW(view->window));
        return {};
    }

    std::expected<void, ShellError> start_drag(std::string_view label) override {
        auto* view = TRY_VIEW(label);
        if (view->press_button == 0)
            return std::unexpected(ShellError{"No pointer button is down."});
        gtk_window_begin_move_drag(GTK_WINDOW(view->window), gint(view->press_button), gint(view->press_x),
                                   gint(view->press_y), view->press_time);
        return {};
    }

    std::expected<void, ShellError> show_and_focus(std::string_view label) override {
        auto* view = TRY_VIEW(label);
        gtk_widget_show_all(view->window);
        gtk_window_deiconify(GTK_WINDOW(view->window));
        gtk_window_present(GTK_WINDOW(view->window));
        return {};
    }

    std::expected<void, ShellError> show(std::string_view label) override {
        auto* view = TRY_VIEW(label);
        gtk_widget_show_all(view->window);
        return {};
    }

    std::expected<void, ShellError> unminimise(std::string_view label) override {
        auto* view = TRY_VIEW(label);
        gtk_window_deiconify(GTK_WINDOW(view->window));
        return {};
    }

    std::expected<void, ShellError> focus(std::string_view label) override {
        auto* view = TRY_VIEW(label);
        gtk_window_present(GTK_WINDOW(view->window));
        return {};
    }

    std::expected<void, ShellError> hide(std::string_view label) override {
        auto* view = TRY_VIEW(label);
        gtk_widget_hide(view->window);
        return {};
    }

    std::expected<void, ShellError> set_inner_size(std::string_view label, int width, int height) override {
        auto* view = TRY_VIEW(label);
        if (width <= 0 || height <= 0)
            return std::unexpected(ShellError{fmt::format("{}x{} is no window size.", width, height)});
        // The window's own area is the web view's: it draws its own chrome.
        gtk_window_resize(GTK_WINDOW(view->window), width, height);
        return {};
    }

    std::expected<void, ShellError> with_webview(std::string_view label, WebViewTask task) override;

    // --- GtkShell ---

    void evaluate_script(std::string_view label, std::string script, ScriptCallback done) override;
    void when_loaded(std::string_view label, std::move_only_function<void()> done) override;
    void add_echo_handler(std::string_view label, std::string_view name) override;

private:
    View* find_view(std::string_view label) const {
        auto it = m_views.find(label);
        return it == m_views.end() ? nullptr : it->second.get();
    }

    View* view_of_content(WebKitUserContentManager* content) const {
        for (auto const& [label, view] : m_views)
            if (view->content == content)
                return view.get();
        return nullptr;
    }

    View* view_of_web(WebKitWebView* web) const {
        for (auto const& [label, view] : m_views)
            if (view->web == web)
                return view.get();
        return nullptr;
    }

    void log(std::string const& line) const { m_options.log(line); }

    void setup_context();
    // Whether the listeners inside the process hear an emission: the
    // program's own do, a page's never.
    enum class Listeners : std::uint8_t { Inside, PagesOnly };
    // Whether a newer emission of the event may stand in for this one.
    enum class Kind : std::uint8_t { Kept, Replaceable };
    std::expected<void, ShellError> send(std::optional<std::string> target, std::string_view event,
                                         std::string json_text, Listeners listeners, Kind kind = Kind::Kept);
    void deliver(std::optional<std::string> const& target, std::string const& event,
                 std::string const& json_text, Kind kind);
    // On the UI thread: every emission still on its way, oldest first.
    void deliver_emissions();
    void start_test_script();
    void run_test_script(std::string script, std::string out_path);
    void finish_test_script(std::string const& out_path, ScriptResult const& result);
    void add_test_page_script(WebKitUserContentManager* content, char const* const* pages);
    void start_window_test_script(std::string const& label);

    // Signal handlers.
    static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_tiles_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager* content, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* web, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* web, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView* web, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);

    void handle_message(View& view, JSCValue* value, WebKitScriptMessageReply* reply);
    bool handle_builtin(View& view, std::string const& name, JSCValue* value, Responder& responder);
    bool handle_shell_command(View& view, std::string const& name, std::string const& payload,
                              Responder& responder);
    void start_download(View& view, std::string const& url, std::string const& name, Responder responder);
    void watch_download(WebKitDownload* download);
    bool download_later(WebKitDownload* download);
    static gboolean on_download_retry(gpointer data);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
    static void on_download_failed(WebKitDownload* download, GError* error, gpointer self);
    static void on_download_finished(WebKitDownload* download, gpointer self);

    // A download the page asked for, until WebKit has finished it.
    struct PendingDownload {
        Responder responder;
        std::filesystem::path folder;  // where the file goes
        std::filesystem::path partial; // the private folder it is written in
        std::string name;              // cleaned
        std::string error;             // WebKit's failure, when it failed
        std::string url;               // the page's blob
        std::string label;             // the window that asked
        bool decided{false};           // WebKit found the blob and asked where to write it
        int attempt{1};
    };
    // A download asked again after a pause, by the pause's timer.
    struct WaitingDownload {
        GtkShellImpl* self;
        guint timer;
        PendingDownload pending;
    };
    ReplySink reply_sink(WebKitScriptMessageReply* reply, JSCValue* value);

    GtkShellOptions m_options;
    std::shared_ptr<Inbox> m_inbox;
    InvokeHandler m_invoke;
    SetupHook m_setup;
    GMainLoop* m_loop{nullptr};
    WebKitWebContext* m_context{nullptr};
    std::map<std::string, std::unique_ptr<View>, std::less<>> m_views;
    std::map<std::string, std::string, std::less<>> m_page_policies;
    std::atomic<int> m_exit_code{0};
    std::atomic<bool> m_exit_requested{false};
    bool m_shutting_down{false};
    std::uint64_t m_next_page_listener{0};

    // The main window's test script, when its page ended under it and the
    // end is yet to be told.
    struct TestScript {
        std::string script;
        std::string out_path;
    };
    std::optional<TestScript> m_test_script_after_end;

    std::map<WebKitDownload*, PendingDownload> m_downloads;
    std::list<std::unique_ptr<WaitingDownload>> m_waiting_downloads;

    // Emissions on their way to the pages, in the order they were sent. One
    // sent on the UI thread goes out at once, after those that other threads
    // sent before it and that still wait for the UI thread: a page never
    // sees an older event after a newer one, and a command's events still
    // come before its answer.
    struct Emission {
        std::optional<std::string> target;
        std::string event;
        std::string json_text;
        Kind kind = Kind::Kept;
    };
    std::mutex m_emissions_mutex;
    std::deque<Emission> m_emissions;

    std::mutex m_listeners_mutex;
    ListenerId m_next_listener{0};
    std::map<ListenerId, std::pair<std::string, EventListener>> m_listeners;
};

void GtkShellImpl::setup_context() {
    // A data folder chosen by the start-up (inside the program's data
    // folder) keeps the web views' storage beside the rest of its data.
    if (char const* dir = std::getenv("WEBVIEW2_USER_DATA_FOLDER"); dir && *dir) {
        // Cookies, local storage and caches are the user's alone: the folder
        // is made private here, as WebKit would make it with the umask's
        // bits. A folder that exists already is left as it is. What WebKit
        // makes inside it follows the umask, which its network and web
        // processes inherit when they start: it loses every bit for group
        // and others, as the program's own files have none.
        if (auto made = create_private_directories(dir); !made)
            log(fmt::format("shell: web view data folder {} FAILED: {}", dir, made.error().message()));
        ::umask(::umask(0) | 077);
        auto* manager =
            webkit_website_data_manager_new("base-data-directory", dir, "base-cache-directory", dir, nullptr);
        m_context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
    } else {
        m_context = webkit_web_context_new();
    }
    // Not the document viewer's model: it keeps no resource that nothing
    // uses at the moment, so a preloaded font or module, or a picture shown
    // again, is dropped and asked of the app scheme a second time.
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    auto* security = webkit_web_context_get_security_manager(m_context);
    for (auto scheme : {kAppScheme, kTilesScheme}) {
        std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    webkit_web_context_register_uri_scheme(m_context, std::string(kAppScheme).c_str(), &on_app_request, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(m_context, std::string(kTilesScheme).c_str(), &on_tiles_request,
                                           this, nullptr);
}

std::expected<void, ShellError> GtkShellImpl::create_window(WindowConfig const& config) {
    if (config.label.empty())
        return std::unexpected(ShellError{"A window needs a label."});
    if (has_window(config.label))
        return std::unexpected(
            ShellError{fmt::format("A window labelled '{}' already exists.", config.label)});

    auto view = std::make_unique<View>();
    view->label = config.label;

    if (config.theme == WindowTheme::Dark)
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* gwin = GTK_WINDOW(window);
    gtk_window_set_title(gwin, config.title.c_str());
    gtk_window_set_default_size(gwin, config.width, config.height);
    if (config.min_width || config.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_width.value_or(1);
        geometry.min_height = config.min_height.value_or(1);
        gtk_window_set_geometry_hints(gwin, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (config.centred)
        gtk_window_set_position(gwin, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(gwin, config.decorations);
    gtk_window_set_resizable(gwin, config.resizable);
    gtk_window_set_deletable(gwin, config.closable);
    gtk_window_set_keep_above(gwin, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(gwin, config.skip_taskbar);
    gtk_window_set_accept_focus(gwin, TRUE);
    gtk_window_set_focus_on_map(gwin, config.focused);
    gtk_window_set_role(gwin, config.label.c_str());
    if (config.maximised)
        gtk_window_maximize(gwin);
    if (config.fullscreen)
        gtk_window_fullscreen(gwin);

    auto* content = webkit_user_content_manager_new();
    // Only the top frame of the app's own pages gets the interface. The
    // program's own values come just before it, so that a QA capture can
    // see what the interface posts.
    static char const* const own_pages[] = {"roost://app/*", nullptr};
    if (!m_options.page_script.empty()) {
        auto* values =
            webkit_user_script_new(m_options.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
        webkit_user_content_manager_add_script(content, values);
        webkit_user_script_unref(values);
    }
    auto* script =
        webkit_user_script_new(std::string(gtk::page_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    add_test_page_script(content, own_pages);
    auto handler = std::string(gtk::kMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(&on_message), this);

    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, m_options.developer_tools == DeveloperTools::On);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The pages move by their address's hash; a document left behind is
    // dropped, not kept suspended (and its pending scripts with it).
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, m_options.developer_tools ==
                                                                              DeveloperTools::On);

    auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                             "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    view->web = web;
    view->content = content; // the web view holds its own reference
    view->window = window;

    g_signal_connect(web, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    g_signal_connect(web, "create", G_CALLBACK(&on_create), this);
    g_signal_connect(web, "load-changed", G_CALLBACK(&on_load_changed), this);
    g_signal_connect(web, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), this);
    g_signal_connect(web, "button-press-event", G_CALLBACK(&on_button_press), this);
    g_signal_connect(web, "button-release-event", G_CALLBACK(&on_button_release), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&on_window_state), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&on_destroy), this);
    g_object_unref(content);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
    std::string url = config.url;
    while (!url.empty() && url.front() == '/')
        url.erase(url.begin());
    view->first_page = fmt::format("{}/{}", kAppOrigin, url);
    webkit_web_view_load_uri(web, view->first_page.c_str());

    auto* raw = view.get();
    m_views.emplace(config.label, std::move(view));
    if (config.visible)
        gtk_widget_show_all(raw->window);
    else
        gtk_widget_realize(raw->window);
    start_window_test_script(config.label);
    return {};
}

// --- The app scheme ------------------------------------------------------------------------------

// The bounds of the program's own loaded segment that holds `address` when
// that segment is never written (its pages always equal the file's), or
// nothing.
std::optional<std::pair<std::uintptr_t, std::uintptr_t>> read_only_segment_of(void const* address) {
    struct Search {
        std::uintptr_t address;
        std::optional<std::pair<std::uintptr_t, std::uintptr_t>> found;
    } search{reinterpret_cast<std::uintptr_t>(address), std::nullopt};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                auto const& segment = info->dlpi_phdr[i];
                // A writable segment holds relocated data too: dropping its
                // pages would lose what the loader wrote.
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W))
                    continue;
                auto begin = info->dlpi_addr + segment.p_vaddr;
                if (s.address >= begin && s.address < begin + segment.p_filesz) {
                    s.found = std::pair{begin, begin + segment.p_filesz};
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.found;
}

// The program's first loaded segment holds what only the loader reads (its
// headers, symbol tables and relocations): read once at the start, then kept
// among the program's private pages for good unless let go.
void release_loader_tables() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            // The program itself comes first.
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                auto const& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || segment.p_offset != 0 || segment.p_flags != PF_R)
                    continue;
                auto const page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
                auto begin = (info->dlpi_addr + segment.p_vaddr + page - 1) & ~(page - 1);
                auto end = (info->dlpi_addr + segment.p_vaddr + segment.p_filesz) & ~(page - 1);
                if (end > begin)
                    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
            }
            return 1;
        },
        nullptr);
}

// A stored file is inflated afresh for each request, so its compressed bytes
// are read once per page load. Left mapped, every page of them ever read
// would stay in the program's private memory; dropped, they come back from
// the page cache when the file is asked for again.
void release_stored_pages(std::span<unsigned char const> bytes) {
    if (bytes.empty())
        return;
    auto segment = read_only_segment_of(bytes.data());
    if (!segment)
        return;
    auto const page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    auto const start = reinterpret_cast<std::uintptr_t>(bytes.data());
    auto begin = (start + page - 1) & ~(page - 1);
    auto end = std::min(start + bytes.size(), segment->second) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void GtkShellImpl::on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    auto fail = [&](int status, char const* reason) {
        static constexpr char body[] = "Not found";
        auto* stream = g_memory_input_stream_new_from_data(body, sizeof body - 1, nullptr);
        auto* response = webkit_uri_scheme_response_new(stream, sizeof body - 1);
        webkit_uri_scheme_response_set_status(response, guint(status), reason);
        webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    };

    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with(std::string(kAppOrigin) + "/") || !self.m_options.assets)
        return fail(404, "Not Found");
    char const* raw_path = webkit_uri_scheme_request_get_path(request);
    auto* decoded = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
    if (!decoded)
        return fail(400, "Bad Request");
    std::string path = own_text(decoded);

    auto served = serve_asset(*self.m_options.assets, path);
    if (!served) {
        self.log(fmt::format("asset: {} is not stored", path));
        return fail(404, "Not Found");
    }
    for (auto const& fallback : served->fallbacks)
        self.log(fmt::format("asset: {} is not stored, trying {}", path, fallback));
    if (self.m_options.served)
        self.m_options.served(served->path);

    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(served->content_type).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    if (asset_is_page(served->path)) {
        auto it = self.m_page_policies.find(served->path);
        if (it == self.m_page_policies.end()) {
            auto sources = self.m_options.assets->hash_sources(served->path);
            auto policy = content_security_policy_for_page(self.m_options.content_security_policy, sources);
            it = self.m_page_policies.emplace(served->path, std::move(policy)).first;
        }
        if (!it->second.empty())
            soup_message_headers_append(headers, "Content-Security-Policy", it->second.c_str());
    }

    if (auto const* entry = self.m_options.assets->find(served->path))
        release_stored_pages(entry->compressed);
    auto size = served->bytes.size();
    auto* bytes = new std::string(std::move(served->bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    auto* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    auto* response = webkit_uri_scheme_response_new(stream, gint64(size));
    webkit_uri_scheme_response_set_content_type(response, std::string(served->content_type).c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    auto size = response.body.size();
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    auto* answer = webkit_uri_scheme_response_new(stream, gint64(size));
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!response.content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
        soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
    }
    for (auto const& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_response_set_status(answer, guint(response.status), nullptr);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
}

void GtkShellImpl::on_tiles_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    if (!self.m_options.tiles) {
        finish_scheme_request(request,
                              {404, "text/plain; charset=utf-8", "No tile source is available.", {}});
        return;
    }
    // The request stays referenced until answered; an answer from a worker
    // goes back to the UI thread, and one that never comes is a 404.
    struct Pending {
        WebKitURISchemeRequest* request;
        std::thread::id ui_thread{std::this_thread::get_id()};
        bool answered{false};
        explicit Pending(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
        Pending(Pending const&) = delete;
        Pending& operator=(Pending const&) = delete;
        ~Pending() {
            if (std::this_thread::get_id() != ui_thread)
                return; // never touched off the UI thread; see PendingReply
            if (!answered)
                finish_scheme_request(request, {404, "text/plain; charset=utf-8", "Not found", {}});
            g_object_unref(request);
        }
    };
    // Hands the last reference back to the UI thread, so an unanswered
    // request dropped on a worker still ends there (as not found).
    struct Holder {
        std::shared_ptr<Pending> pending;
        std::weak_ptr<Inbox> inbox;
        Holder(std::shared_ptr<Pending> p, std::weak_ptr<Inbox> i)
            : pending(std::move(p)), inbox(std::move(i)) {}
        Holder(Holder&&) = default;
        Holder(Holder const&) = delete;
        ~Holder() {
            if (!pending)
                return;
            if (auto target = inbox.lock(); target && !target->on_ui_thread())
                target->post([last = std::move(pending)] {});
        }
    };
    std::weak_ptr<Inbox> inbox = self.m_inbox;
    SchemeReply reply = [holder = Holder(std::make_shared<Pending>(request), inbox),
                         inbox](SchemeResponse response) mutable {
        auto pending = holder.pending;
        auto finish = [pending, response = std::move(response)]() mutable {
            if (pending->answered)
                return;
            pending->answered = true;
            finish_scheme_request(pending->request, std::move(response));
        };
        auto target = inbox.lock();
        if (!target)
            return;
        if (target->on_ui_thread())
            finish();
        else
            target->post(std::move(finish));
    };
    self.m_options.tiles(webkit_uri_scheme_request_get_uri(request), std::move(reply));
}

// --- Navigation and windows ----------------------------------------------------------------------

gboolean GtkShellImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_app_page(uri.c_str()) || uri == "about:blank"))
        return FALSE;

    bool outside_link = uri.starts_with("http://") || uri.starts_with("https://");
    char const* what = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "new window" : "navigation";
    if (outside_link)
        self.log(fmt::format("shell: refused {} to {} (outside links open through open_url)", what, uri));
    else
        self.log(fmt::format("shell: refused {} to {}", what, uri));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkShellImpl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void GtkShellImpl::on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    auto* view = self.view_of_web(web);
    if (!view)
        return;
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: the old page's listeners are gone with it.
        view->listeners.clear();
        view->listened.clear();
        view->deliveries.clear();
        view->loaded = false;
        // The user opened a page again from the notice that stood in for
        // one that kept ending.
        auto const last = view->ends.last_step();
        if ((last == PageEndStep::Notice || last == PageEndStep::Leave) &&
            is_app_page(webkit_web_view_get_uri(web)))
            view->ends.forget();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        view->loaded = true;
        // The start's parsing and serving leave free pages all over the
        // heap and the threads' arenas, and the loader's tables are done
        // with; once the first page has settled they go back to the system.
        static bool trimmed = false;
        if (!std::exchange(trimmed, true))
            g_timeout_add_seconds(
                kTrimAfterFirstLoadSeconds,
                [](gpointer) -> gboolean {
                    malloc_trim(0);
                    release_loader_tables();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        auto waiting = std::move(view->on_loaded);
        view->on_loaded.clear();
        for (auto& done : waiting)
            done();
    }
}

// The page's process ended: the page, its listeners and its pending script
// answers are gone, while everything the native side holds stays. The
// window loads a page again at once (PageEnds decides which), and that page
// learns what happened when it asks (shell:page|recovery).
void GtkShellImpl::on_web_process_terminated(WebKitWebView* web, WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    auto* view = self.view_of_web(web);
    if (!view || self.m_shutting_down || self.m_exit_requested.load())
        return;
    PageEndReason const why = reason == WEBKIT_WEB_PROCESS_CRASHED ? PageEndReason::Crashed
                              : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                  ? PageEndReason::OutOfMemory
                                  : PageEndReason::Ended;
    char const* uri = webkit_web_view_get_uri(web);
    std::string const address = uri && *uri ? uri : view->first_page;
    view->listeners.clear();
    view->listened.clear();
    view->loaded = false;
    ++view->ended;
    auto const step = view->ends.on_end(address, std::chrono::steady_clock::now());
    std::string_view action;
    view->recovery.reset();
    switch (step) {
    case PageEndStep::Reload:
        action = "loading it again";
        view->recovery = page_end_notice_json(why, step);
        webkit_web_view_load_uri(web, address.c_str());
        break;
    case PageEndStep::FirstPage:
        action = "it ended there before: loading the window's first page";
        view->recovery = page_end_notice_json(why, step);
        webkit_web_view_load_uri(web, view->first_page.c_str());
        break;
    case PageEndStep::Notice:
        action = "it keeps ending: showing the notice";
        webkit_web_view_load_html(web, page_end_notice_html(why, view->first_page).c_str(), nullptr);
        break;
    case PageEndStep::Leave:
        action = "even the notice ended: loading nothing more";
        break;
    }
    self.log(fmt::format("shell: the page of {} ended ({}) at {}; {}", view->label, page_end_reason_word(why),
                         address, action));
    if (view->label == "main" && self.m_test_script_after_end) {
        auto test = std::move(*self.m_test_script_after_end);
        self.m_test_script_after_end.reset();
        self.run_test_script(std::move(test.script), std::move(test.out_path));
    }
}

gboolean GtkShellImpl::on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    if (auto* view = self.view_of_web(WEBKIT_WEB_VIEW(widget))) {
        view->press_button = event->button;
        view->press_x = event->x_root;
        view->press_y = event->y_root;
        view->press_time = event->time;
    }
    return FALSE;
}

gboolean GtkShellImpl::on_button_release(GtkWidget* widget, GdkEventButton*, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    if (auto* view = self.view_of_web(WEBKIT_WEB_VIEW(widget)))
        view->press_button = 0;
    return FALSE;
}

gboolean GtkShellImpl::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    for (auto& [label, view] : self.m_views)
        if (view->window == widget)
            view->minimised = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

void GtkShellImpl::on_destroy(GtkWidget* widget, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    for (auto it = self.m_views.begin(); it != self.m_views.end(); ++it) {
        if (it->second->window == widget) {
            self.m_views.erase(it);
            break;
        }
    }
    if (self.m_views.empty() && !self.m_shutting_down && self.m_loop && !self.m_exit_requested.load()) {
        self.m_exit_requested = true;
        g_main_loop_quit(self.m_loop);
    }
}

// --- Command channel ---------------------------------------------------------------------------

ReplySink GtkShellImpl::reply_sink(WebKitScriptMessageReply* reply, JSCValue* value) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    std::weak_ptr<Inbox> inbox = m_inbox;
    return [pending = std::move(pending), inbox](ReplyKind kind, std::string body) mutable {
        auto text = gtk::encode_reply(kind, body);
        auto target = inbox.lock();
        if (!target)
            return;
        if (target->on_ui_thread()) {
            pending->answer(text);
            return;
        }
        target->post([pending = std::move(pending), text = std::move(text)]() { pending->answer(text); });
    };
}

gboolean GtkShellImpl::on_message(WebKitUserContentManager* content, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    auto* view = self.view_of_content(content);
    if (!view) {
        webkit_script_message_reply_return_error_message(reply, "No window owns this page.");
        return TRUE;
    }
    self.handle_message(*view, value, reply);
    return TRUE;
}

void GtkShellImpl::handle_message(View& view, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The channel belongs to the app's own pages only; a page from anywhere
    // else never gets an answer beyond this refusal.
    if (!is_app_page(webkit_web_view_get_uri(view.web)) || !jsc_value_is_object(value)) {
        webkit_script_message_reply_return_error_message(reply, "The command channel is not available here.");
        return;
    }
    std::string name = string_property(value, "c");
    Responder responder(name, reply_sink(reply, value));

    if (is_builtin_command(name)) {
        if (!builtin_allowed(view.label, name)) {
            responder.reject_text(command_not_allowed_text(name));
            return;
        }
        if (!handle_builtin(view, name, value, responder))
            responder.reject_text(fmt::format("Command {} not found", name));
        return;
    }

    if (name.starts_with(kShellCommandPrefix)) {
        if (!handle_shell_command(view, name, string_property(value, "p"), responder))
            responder.reject_text(fmt::format("Command {} not found", name));
        return;
    }

    InvokeCall call{name, string_property(value, "p"), view.label, std::move(responder)};
    bool taken = m_invoke && m_invoke(*this, call);
    if (!taken)
        call.responder.reject_text(fmt::format("Command {} not found", call.command));
}

bool GtkShellImpl::handle_builtin(View& view, std::string const& name, JSCValue* value,
                                  Responder& responder) {
    std::string_view function = std::string_view(name).substr(kBuiltinPrefix.size());
    auto answer = [&](std::expected<void, ShellError> const& done) {
        if (done)
            responder.resolve("null");
        else
            responder.reject_text(done.error().message);
    };

    if (function == "event|listen") {
        auto event = string_property(value, "e");
        if (!is_valid_event_name(event)) {
            responder.reject_text(fmt::format("Invalid event name '{}'", event));
            return true;
        }
        auto id = ++m_next_page_listener;
        view.listeners.emplace(id, PageListener{event});
        ++view.listened[event];
        responder.resolve(std::to_string(id));
        return true;
    }
    if (function == "event|unlisten") {
        GObjectPtr<JSCValue> id_value(jsc_value_object_get_property(value, "i"));
        if (id_value && jsc_value_is_number(id_value.get())) {
            auto id = std::uint64_t(jsc_value_to_double(id_value.get()));
            if (auto it = view.listeners.find(id); it != view.listeners.end()) {
                auto counted = view.listened.find(it->second.event);
                if (counted != view.listened.end() && --counted->second <= 0)
                    view.listened.erase(counted);
                view.listeners.erase(it);
            }
        }
        responder.resolve("null");
        return true;
    }
    if (function == "event|emit") {
        auto event = string_property(value, "e");
        auto payload = string_property(value, "p");
        answer(send(std::nullopt, event, payload.empty() ? "null" : payload, Listeners::PagesOnly));
        return true;
    }
    if (function == "window|minimize") {
        answer(minimise(view.label));
        return true;
    }
    if (function == "window|toggle_maximize" || function == "window|internal_toggle_maximize") {
        answer(toggle_maximise(view.label));
        return true;
    }
    if (function == "window|is_maximized") {
        auto maximised = is_maximised(view.label);
        if (maximised)
            responder.resolve(*maximised ? "true" : "false");
        else
            responder.reject_text(maximised.error().message);
        return true;
    }
    if (function == "window|close") {
        // After the answer: closing may destroy the page that asked.
        responder.resolve("null");
        post([this, label = view.label] { (void)close(label); });
        return true;
    }
    if (function == "window|start_dragging") {
        answer(start_drag(view.label));
        return true;
    }
    if (function == "window|set_focus") {
        answer(show_and_focus(view.label));
        return true;
    }
    return false;
}

// --- The shell's own commands: clipboard and downloads ---------------------------------------------

// The shell's own services fail as commands do, with a message the page shows.
void reject_service(Responder& responder, std::string_view code, std::string const& message) {
    responder.reject(command_error_to_json(command_error_new(code, message)));
}

std::optional<std::string> text_argument(json::Value const* args, std::string_view key) {
    auto const* value = args && args->is_object() ? args->find(key) : nullptr;
    if (!value || !value->is_string())
        return std::nullopt;
    return value->as_string();
}

bool GtkShellImpl::handle_shell_command(View& view, std::string const& name, std::string const& payload,
                                        Responder& responder) {
    auto args = json::decode_text<json::Value>(payload);
    json::Value const* object = args ? &*args : nullptr;
    if (name == "shell:clipboard|write_text") {
        // A copy through the desktop's clipboard holds whenever it comes: the
        // web view's own clipboard takes a write only in the turn of a click.
        auto text = text_argument(object, "text");
        if (!text) {
            reject_service(responder, "invalid_args", "The clipboard takes a text.");
            return true;
        }
        auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text->data(), gint(text->size()));
        gtk_clipboard_store(clipboard);
        responder.resolve("null");
        return true;
    }
    if (name == "shell:page|recovery") {
        // Once: a later load of the page was not preceded by an end.
        responder.resolve(view.recovery ? std::exchange(view.recovery, std::nullopt).value() : "null");
        return true;
    }
    if (name == "shell:download|save") {
        auto url = text_argument(object, "url");
        auto file = text_argument(object, "name");
        if (!url || !file) {
            reject_service(responder, "invalid_args", "A download needs the file's address and name.");
            return true;
        }
        start_download(view, *url, *file, std::move(responder));
        return true;
    }
    return false;
}

void GtkShellImpl::start_download(View& view, std::string const& url, std::string const& name,
                                  Responder responder) {
    // Only what the page itself made: a blob of the app's own origin.
    if (!url.starts_with(fmt::format("blob:{}/", kAppOrigin))) {
        reject_service(responder, "download_refused", "Only files made by this app can be saved.");
        return;
    }
    g_reload_user_special_dirs_cache();
    auto folder = view.download_folder
                      ? *view.download_folder
                      : download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    auto partial = make_partial_folder(folder);
    if (!partial) {
        log(fmt::format("shell: download folder {} FAILED: {}", folder.string(), partial.error().message()));
        reject_service(responder, "download_failed",
                       fmt::format("The download folder {} cannot be written.", folder.string()));
        return;
    }
    auto* download = webkit_web_view_download_uri(view.web, url.c_str());
    if (!download) {
        discard_partial_folder(*partial);
        reject_service(responder, "download_failed", "The download could not start.");
        return;
    }
    m_downloads.emplace(
        download,
        PendingDownload{
            std::move(responder), folder, *partial, clean_download_name(name), {}, url, view.label});
    watch_download(download);
}

void GtkShellImpl::watch_download(WebKitDownload* download) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), this);
    g_signal_connect(download, "failed", G_CALLBACK(&on_download_failed), this);
    g_signal_connect(download, "finished", G_CALLBACK(&on_download_finished), this);
}

// A blob the page has just made reaches WebKit's network side by a message of
// its own, which a busy machine can deliver after the download's request: the
// download then ends at once, empty, without asking where to write. It is
// asked again after a pause that doubles each time; a blob that is really
// gone ends the same way every time and fails after the last attempt.
bool GtkShellImpl::download_later(WebKitDownload* download) {
    constexpr int kAttempts = 6;
    constexpr guint kFirstPauseMs = 50;
    auto it = m_downloads.find(download);
    if (it->second.attempt >= kAttempts || !find_view(it->second.label))
        return false;
    auto waiting = std::make_unique<WaitingDownload>(WaitingDownload{this, 0, std::move(it->second)});
    m_downloads.erase(it);
    g_signal_handlers_disconnect_by_data(download, this);
    g_object_unref(download);
    guint const pause = kFirstPauseMs << (waiting->pending.attempt - 1);
    waiting->timer = g_timeout_add(pause, &on_download_retry, waiting.get());
    m_waiting_downloads.push_back(std::move(waiting));
    return true;
}

gboolean GtkShellImpl::on_download_retry(gpointer data) {
    auto* waiting = static_cast<WaitingDownload*>(data);
    auto& self = *waiting->self;
    auto it = std::find_if(self.m_waiting_downloads.begin(), self.m_waiting_downloads.end(),
                           [&](auto const& entry) { return entry.get() == waiting; });
    PendingDownload pending = std::move((*it)->pending);
    self.m_waiting_downloads.erase(it);
    ++pending.attempt;
    auto* view = self.find_view(pending.label);
    auto* download = view ? webkit_web_view_download_uri(view->web, pending.url.c_str()) : nullptr;
    if (!download) {
        discard_partial_folder(pending.partial);
        reject_service(pending.responder, "download_failed", "The download could not start.");
        return G_SOURCE_REMOVE;
    }
    self.m_downloads.emplace(download, std::move(pending));
    self.watch_download(download);
    return G_SOURCE_REMOVE;
}

gboolean GtkShellImpl::on_decide_destination(WebKitDownload* download, gchar*, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    auto it = self.m_downloads.find(download);
    if (it == self.m_downloads.end())
        return FALSE;
    it->second.decided = true;
    auto target = it->second.partial / it->second.name;
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void GtkShellImpl::on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    if (auto it = self.m_downloads.find(download); it != self.m_downloads.end())
        it->second.error = error && error->message ? error->message : "The download failed.";
}

// After "failed" too: either way the download is over here.
void GtkShellImpl::on_download_finished(WebKitDownload* download, gpointer data) {
    auto& self = *static_cast<GtkShellImpl*>(data);
    auto it = self.m_downloads.find(download);
    if (it == self.m_downloads.end())
        return;
    if (it->second.error.empty() && !it->second.decided && self.download_later(download))
        return;
    PendingDownload pending = std::move(it->second);
    self.m_downloads.erase(it);
    g_signal_handlers_disconnect_by_data(download, &self);
    g_object_unref(download);

    if (!pending.error.empty()) {
        discard_partial_folder(pending.partial);
        self.log(fmt::format("shell: download of {} FAILED: {}", pending.name, pending.error));
        reject_service(pending.responder, "download_failed",
                       fmt::format("{} could not be saved: {}", pending.name, pending.error));
        return;
    }
    auto placed = place_download(pending.partial / pending.name, pending.folder, pending.name);
    if (!placed) {
        discard_partial_folder(pending.partial);
        self.log(fmt::format("shell: saving {} in {} FAILED: {}", pending.name, pending.folder.string(),
                             placed.error().message()));
        reject_service(pending.responder, "download_failed",
                       fmt::format("{} could not be saved in {}: {}.", pending.name, pending.folder.string(),
                                   placed.error().message()));
        return;
    }
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("name", placed->filename().string());
    w.member("path", placed->string());
    w.end_object();
    pending.responder.resolve(std::move(out));
}

// --- Events ------------------------------------------------------------------------------------

std::expected<void, ShellError> GtkShellImpl::send(std::optional<std::string> target, std::string_view event,
                                                   std::string json_text, Listeners listeners, Kind kind) {
    if (!is_valid_event_name(event))
        return std::unexpected(ShellError{fmt::format("Invalid event name '{}'", event)});
    std::string name(event);
    std::vector<EventListener> inside;
    if (listeners == Listeners::Inside) {
        std::lock_guard lock(m_listeners_mutex);
        for (auto const& [id, entry] : m_listeners)
            if (entry.first == name)
                inside.push_back(entry.second);
    }
    {
        std::lock_guard lock(m_emissions_mutex);
        m_emissions.push_back({std::move(target), name, json_text, kind});
    }
    if (m_inbox->on_ui_thread())
        deliver_emissions();
    else
        m_inbox->post([this] { deliver_emissions(); });
    for (auto const& listener : inside)
        listener(json_text);
    return {};
}

void GtkShellImpl::deliver_emissions() {
    for (;;) {
        Emission next;
        {
            std::lock_guard lock(m_emissions_mutex);
            if (m_emissions.empty())
                return;
            next = std::move(m_emissions.front());
            m_emissions.pop_front();
        }
        deliver(next.target, next.event, next.json_text, next.kind);
    }
}

void GtkShellImpl::deliver(std::optional<std::string> const& target, std::string const& event,
                           std::string const& json_text, Kind kind) {
    std::string script;
    for (auto const& [label, view] : m_views) {
        if (target && label != *target)
            continue;
        if (view->listened.find(event) == view->listened.end())
            continue;
        // Once a page has been sent views of the event that a newer one may
        // stand in for, every emission of it takes the queue, in order.
        auto queued = view->deliveries.find(event);
        if (queued == view->deliveries.end() && kind == Kind::Replaceable)
            queued = view->deliveries.emplace(event, std::make_shared<EventDelivery>(view->web, event)).first;
        if (queued != view->deliveries.end()) {
            auto const& delivery = queued->second;
            take_step(delivery, delivery->queue.push(json_text, kind == Kind::Replaceable,
                                                     gtk::PageEventQueue::Clock::now()));
            continue;
        }
        if (script.empty())
            script = gtk::dispatch_script(event, json_text);
        webkit_web_view_evaluate_javascript(view->web, script.data(), gssize(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

// --- QA requests ---------------------------------------------------------------------------------

// A web view as a QA request meets it. Lives only while the request's task
// runs; the callbacks it starts hold the web view itself, never the view.
class GtkWebViewAccess final : public WebViewAccess {
public:
    explicit GtkWebViewAccess(View& view) : m_view(view) {}

    void evaluate(std::string script, TextDone done) override {
        auto* pending = new TextDone(std::move(done));
        webkit_web_view_evaluate_javascript(
            m_view.web, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<TextDone> callback(static_cast<TextDone*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    std::string message = error && error->message ? error->message : "The script failed.";
                    if (error)
                        g_error_free(error);
                    (*callback)(std::unexpected(std::move(message)));
                    return;
                }
                std::string text = own_text(jsc_value_to_json(value, 0));
                g_object_unref(value);
                (*callback)(text.empty() ? std::string("null") : std::move(text));
            },
            pending);
    }

    void snapshot_png(std::filesystem::path path, Done done) override {
        struct Pending {
            std::filesystem::path path;
            Done done;
        };
        auto* pending = new Pending{std::move(path), std::move(done)};
        webkit_web_view_get_snapshot(
            m_view.web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                GError* error = nullptr;
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!surface) {
                    std::string message = error && error->message ? error->message : "No snapshot was made.";
                    if (error)
                        g_error_free(error);
                    p->done(std::unexpected(std::move(message)));
                    return;
                }
                std::string bytes;
                auto status = cairo_surface_write_to_png_stream(
                    surface,
                    [](void* closure, unsigned char const* data, unsigned int length) {
                        static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data),
                                                                   length);
                        return CAIRO_STATUS_SUCCESS;
                    },
                    &bytes);
                cairo_surface_destroy(surface);
                if (status != CAIRO_STATUS_SUCCESS) {
                    p->done(std::unexpected(std::string(cairo_status_to_string(status))));
                    return;
                }
                auto written = atomic_replace_file(p->path, bytes);
                if (!written) {
                    p->done(std::unexpected(written.error().error.message()));
                    return;
                }
                p->done({});
            },
            pending);
    }

    void pointer(PointerInput input, Done done) override {
        auto* widget = GTK_WIDGET(m_view.web);
        auto* window = gtk_widget_get_window(widget);
        if (!window) {
            done(std::unexpected(std::string("The web view is not on screen.")));
            return;
        }
        auto* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
        gint origin_x = 0;
        gint origin_y = 0;
        gdk_window_get_origin(window, &origin_x, &origin_y);
        double const zoom = webkit_web_view_get_zoom_level(m_view.web);
        double const x = input.x * zoom;
        double const y = input.y * zoom;
        guint32 const time = guint32(g_get_monotonic_time() / 1000);
        GdkEvent* event = nullptr;
        if (input.kind == PointerInput::Kind::Move) {
            event = gdk_event_new(GDK_MOTION_NOTIFY);
            event->motion.window = GDK_WINDOW(g_object_ref(window));
            event->motion.time = time;
            event->motion.x = x;
            event->motion.y = y;
            event->motion.x_root = origin_x + x;
            event->motion.y_root = origin_y + y;
            event->motion.state = m_view.qa_button_down ? GDK_BUTTON1_MASK : 0;
        } else {
            bool const press = input.kind == PointerInput::Kind::Press;
            event = gdk_event_new(press ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE);
            event->button.window = GDK_WINDOW(g_object_ref(window));
            event->button.time = time;
            event->button.x = x;
            event->button.y = y;
            event->button.x_root = origin_x + x;
            event->button.y_root = origin_y + y;
            event->button.button = 1;
            event->button.state = press ? 0 : GDK_BUTTON1_MASK;
            if (input.left_button)
                m_view.qa_button_down = press;
        }
        gdk_event_set_device(event, device);
        gdk_event_set_source_device(event, device);
        if (input.kind == PointerInput::Kind::Press)
            gtk_widget_grab_focus(widget);
        gtk_widget_event(widget, event);
        gdk_event_free(event);
        done({});
    }

    void key(KeyInput input, Done done) override {
        guint keyval = input.key == "Enter" ? GDK_KEY_Return : input.key == "Escape" ? GDK_KEY_Escape : 0;
        if (keyval == 0) {
            done(std::unexpected(fmt::format("The key {} cannot be sent.", input.key)));
            return;
        }
        auto* widget = GTK_WIDGET(m_view.web);
        auto* window = gtk_widget_get_window(widget);
        if (!window) {
            done(std::unexpected(std::string("The web view is not on screen.")));
            return;
        }
        auto* display = gtk_widget_get_display(widget);
        auto* device = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        guint16 code = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) &&
            count > 0)
            code = guint16(keys[0].keycode);
        g_free(keys);
        GdkEvent* event = gdk_event_new(input.kind == KeyInput::Kind::Down ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.time = guint32(g_get_monotonic_time() / 1000);
        event->key.keyval = keyval;
        event->key.hardware_keycode = code;
        event->key.string = g_strdup("");
        gdk_event_set_device(event, device);
        gdk_event_set_source_device(event, device);
        if (!gtk_widget_has_focus(widget))
            gtk_widget_grab_focus(widget);
        gtk_widget_event(widget, event);
        gdk_event_free(event);
        done({});
    }

    void set_download_folder(std::filesystem::path folder, Done done) override {
        if (!folder.is_absolute()) {
            done(std::unexpected(fmt::format("{} is no absolute folder.", folder.string())));
            return;
        }
        m_view.download_folder = std::move(folder);
        done({});
    }

    void when_loaded(Done done) override {
        if (m_view.loaded) {
            done({});
            return;
        }
        m_view.on_loaded.push_back([done = std::move(done)]() mutable { done({}); });
    }

private:
    View& m_view;
};

std::expected<void, ShellError> GtkShellImpl::with_webview(std::string_view label, WebViewTask task) {
    if (m_exit_requested.load())
        return std::unexpected(ShellError{"The application is shutting down."});
    bool queued = m_inbox->post([this, label = std::string(label), task = std::move(task)]() mutable {
        auto* view = find_view(label);
        if (!view || !view->web)
            return; // dropped unrun: the requester hears the channel close
        GtkWebViewAccess access(*view);
        task(access);
    });
    if (!queued)
        return std::unexpected(ShellError{"The application is shutting down."});
    return {};
}

// --- Scripts for diagnostics and tests ------------------------------------------------------------

void GtkShellImpl::evaluate_script(std::string_view label, std::string script, ScriptCallback done) {
    auto* view = find_view(label);
    if (!view) {
        done(std::unexpected(ShellError{fmt::format("No window is labelled '{}'.", label)}));
        return;
    }
    auto body = gtk::evaluation_body(script);
    auto* pending = new ScriptCallback(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view->web, body.data(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ScriptCallback> callback(static_cast<ScriptCallback*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (!value) {
                std::string message = error ? error->message : "The script failed.";
                if (error)
                    g_error_free(error);
                (*callback)(std::unexpected(ShellError{message}));
                return;
            }
            std::string text = own_text(jsc_value_to_string(value));
            g_object_unref(value);
            (*callback)(std::move(text));
        },
        pending);
}

void GtkShellImpl::when_loaded(std::string_view label, std::move_only_function<void()> done) {
    auto* view = find_view(label);
    if (!view)
        return;
    if (view->loaded)
        done();
    else
        view->on_loaded.push_back(std::move(done));
}

void GtkShellImpl::add_echo_handler(std::string_view label, std::string_view name) {
    auto* view = find_view(label);
    if (!view)
        return;
    std::string handler(name);
    webkit_user_content_manager_register_script_message_handler_with_reply(view->content, handler.c_str(),
                                                                           nullptr);
    g_signal_connect(view->content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                         webkit_script_message_reply_return_value(reply, value);
                         return TRUE;
                     }),
                     nullptr);
}

// Shells with developer tools only (a developer build): a script named by ROOST_E2E_SCRIPT runs in
// the main window's page once it has loaded; its result goes to the file
// named by ROOST_E2E_RESULT and the program exits (0, or 3 when it threw).
void GtkShellImpl::start_test_script() {
    if (m_options.developer_tools != DeveloperTools::On)
        return;
    char const* script_path = std::getenv("ROOST_E2E_SCRIPT");
    char const* result_path = std::getenv("ROOST_E2E_RESULT");
    if (!script_path || !result_path || !has_window("main"))
        return;
    std::string script;
    if (!read_whole_file(script_path, script)) {
        std::fprintf(stderr, "e2e: cannot read %s\n", script_path);
        exit(3);
        return;
    }
    run_test_script(std::move(script), result_path);
}

// A page that ends under the script takes the script with it: the script
// runs again in the page loaded in its place, and reads how many times the
// page has ended so far as `pageEnds`. WebKit fails the script before it
// tells of the end, so a failure is the script's own only while the page
// still answers.
void GtkShellImpl::run_test_script(std::string script, std::string out_path) {
    when_loaded("main", [this, script = std::move(script), out_path = std::move(out_path)]() mutable {
        auto* view = find_view("main");
        if (!view)
            return;
        auto const ended = view->ended;
        auto text = fmt::format("const pageEnds = {};\n{}", ended, script);
        evaluate_script(
            "main", std::move(text),
            [this, ended, script = std::move(script), out_path](ScriptResult result) mutable {
                if (result)
                    return finish_test_script(out_path, result);
                evaluate_script(
                    "main", "return 1;",
                    [this, ended, script = std::move(script), out_path,
                     result = std::move(result)](ScriptResult alive) mutable {
                        auto* view = find_view("main");
                        if (alive || !view)
                            return finish_test_script(out_path, result);
                        if (view->ended != ended)
                            return run_test_script(std::move(script), std::move(out_path));
                        m_test_script_after_end = TestScript{std::move(script), std::move(out_path)};
                    });
            });
    });
}

void GtkShellImpl::finish_test_script(std::string const& out_path, ScriptResult const& result) {
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    if (result)
        out << *result;
    else
        out << "error: " << result.error().message;
    out.close();
    exit(result ? 0 : 3);
}

// Shells with developer tools only (a developer build): a script named by ROOST_E2E_PAGE_SCRIPT
// runs at the start of each of the app's own pages, after the program's own
// values and before the page's scripts, so that a test can stand a page in
// the state it needs (a control broken on purpose).
void GtkShellImpl::add_test_page_script(WebKitUserContentManager* content, char const* const* pages) {
    if (m_options.developer_tools != DeveloperTools::On)
        return;
    char const* path = std::getenv("ROOST_E2E_PAGE_SCRIPT");
    std::string text;
    if (!path)
        return;
    if (!read_whole_file(path, text)) {
        std::fprintf(stderr, "e2e: cannot read %s\n", path);
        return;
    }
    auto* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Shells with developer tools only (a developer build): a script named by ROOST_E2E_SCRIPT_<LABEL>
// (the label in capitals) runs in the page of a window other than the main
// one once that window has loaded, as the main window's runs in its own; its
// result goes to the file named by ROOST_E2E_RESULT_<LABEL>, and the program
// goes on.
void GtkShellImpl::start_window_test_script(std::string const& label) {
    if (m_options.developer_tools != DeveloperTools::On)
        return;
    if (label == "main")
        return;
    std::string suffix;
    for (char c : label)
        suffix.push_back(std::isalnum(static_cast<unsigned char>(c))
                             ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                             : '_');
    char const* script_path = std::getenv(("ROOST_E2E_SCRIPT_" + suffix).c_str());
    char const* result_path = std::getenv(("ROOST_E2E_RESULT_" + suffix).c_str());
    if (!script_path || !result_path)
        return;
    std::string script;
    if (!read_whole_file(script_path, script)) {
        std::fprintf(stderr, "e2e: cannot read %s\n", script_path);
        return;
    }
    std::string out_path = result_path;
    when_loaded(label, [this, label, script = std::move(script), out_path]() mutable {
        evaluate_script(label, std::move(script), [out_path](ScriptResult result) {
            std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
            if (result)
                out << *result;
            else
                out << "error: " << result.error().message;
        });
    });
}

#undef TRY_VIEW

} // namespace

std::expected<std::unique_ptr<GtkShell>, ShellError> create_gtk_shell(GtkShellOptions options) {
    // WebKit reads these when its first web context is made, and then lets
    // another process inspect, script or load code into the pages, the
    // command channel within reach. Only a developer build keeps them; the
    // web processes started later inherit the environment as it is now.
    if (options.developer_tools != DeveloperTools::On) {
        for (char const* name :
             {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INJECTED_BUNDLE_PATH"})
            ::unsetenv(name);
    }
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(ShellError{"Cannot open the display."});
    static std::once_flag named;
    std::call_once(named, [&] { g_set_application_name(options.application_name.c_str()); });
    return std::unique_ptr<GtkShell>(std::make_unique<GtkShellImpl>(std::move(options)));
}

} // namespace roost
