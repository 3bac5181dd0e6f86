/*
 * Runs a script against a minimal page in a WebKitGTK view and writes the script's result as JSON
 * to a file descriptor. The page meets each hash change by swapping in a fresh copy of one of two
 * subtrees, by turns and whatever the route. run_bare_page fills the page's placeholders, loads it
 * and enters the GTK main loop; the finished load starts the script, and the script's end stops
 * the loop. While it runs, the script can ask for the web process's figures through a message
 * handler.
 */
#include "bare_tour.hpp"

#include "../support/web_process.hpp"
#include "config/assets.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace roost::bench {

namespace {

// The shell's markup that a route script looks for, the two subtrees, and
// the stand-in router. The subtrees are made once from their markup; each
// switch puts a fresh copy of one in place of the last.
constexpr char const* kBarePage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8" /><style>STYLE</style></head>
  <body>
    <div class="v2-shell" data-route="home">
      <nav class="v2-rail"><a href="#/home">Home</a><a href="#/armory">Armory</a><a href="#/settings">Settings</a></nav>
      <main class="v2-stage"></main>
    </div>
    <script>
      const made = (html) => {
        const template = document.createElement('template');
        template.innerHTML = html;
        return template.content;
      };
      const card = (i) => `<article class="v2-card"><h2>Card ${i}</h2><p>A line of text about card ${i}, long
        enough to wrap once at the window's width.</p><ul><li>First</li><li>Second</li><li>Third</li></ul>
        <button type="button" class="v2-button">Open</button></article>`;
      const row = (i) => `<tr><th>Row ${i}</th><td>${i * 3}</td><td>${i * 7}</td><td>${i % 5}</td><td>Text</td></tr>`;
      const list = (count, of) => Array.from({ length: count }, (_, i) => of(i)).join('');
      const pages = [
        made(`<section class="v2-page"><h1>Cards</h1><p>A page of cards.</p><div>${list(30, card)}</div></section>`),
        made(`<section class="v2-page"><h1>Table</h1><p>A page of a table.</p><table><thead><tr><th>Name</th>
          <th>A</th><th>B</th><th>C</th><th>D</th></tr></thead><tbody>${list(40, row)}</tbody></table></section>`),
      ];
      const shell = document.querySelector('.v2-shell');
      const stage = document.querySelector('main.v2-stage');
      let shown = 0;
      const show = () => {
        const route = location.hash.replace(/^#\//, '') || 'home';
        const host = document.createElement('div');
        host.className = 'v2-route-host';
        host.append(pages[shown++ % 2].cloneNode(true));
        stage.replaceChildren(host);
        shell.dataset.route = route;
        // What a case of the benchmark adds to each switch.
        VARIANT
      };
      window.addEventListener('hashchange', show);
      show();
      window.__ROOST__ = {
        invoke: async (command) => JSON.parse(await window.webkit.messageHandlers.bench.postMessage(command)),
      };
    </script>
  </body>
</html>)HTML";

// The one instance lives on run_bare_page's stack, and the load and script callbacks get a pointer
// to it. The pointer stays valid because that function never returns, and no lock is needed
// because both callbacks run on the main loop's thread.
struct BarePage {
    WebKitWebView* view{nullptr};
    std::string script;
    // Stays as it is when the script fails or its result has no JSON form, such as undefined, so
    // the reader still gets an object.
    std::string answer{"{}"};
    bool started{false};
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    // The figures for `bench_web_process`; no other command of the
    // program's has anything to answer here.
    char* command = jsc_value_to_string(message);
    auto const json = std::string(command ? command : "") == "bench_web_process"
                          ? web_process_json(web_process_figures())
                          : std::string("{}");
    g_free(command);
    // The figures travel as a JSON string, which the page's `invoke` parses again.
    auto* context = jsc_value_get_context(message);
    JSCValue* value = context ? jsc_value_new_string(context, json.c_str()) : nullptr;
    if (value) {
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, "no context");
    }
    return TRUE;
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto& page = *static_cast<BarePage*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) {
        // Indent 0 keeps the JSON on one line; run_bare_page adds the newline that ends it.
        char* json = jsc_value_to_json(value, 0);
        if (json)
            page.answer = json;
        g_free(json);
        g_object_unref(value);
    } else if (error) {
        if (std::getenv("ROOST_BENCH_VERBOSE"))
            std::fprintf(stderr, "bare page script: %s\n", error->message);
        g_error_free(error);
    }
    // Reached on success and failure alike: without it gtk_main would not return and no answer
    // would be written.
    gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& page = *static_cast<BarePage*>(data);
    // Earlier load stages also arrive here; `started` keeps a second finished load from running
    // the script again.
    if (event != WEBKIT_LOAD_FINISHED || page.started)
        return;
    page.started = true;
    // The text runs as the body of an async function: it may await, and hands its result back with
    // return. The null world is the page's own, where `__ROOST__` is defined.
    webkit_web_view_call_async_javascript_function(view, page.script.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, &on_script_done, &page);
}

} // namespace

std::string program_style_sheets() {
    AssetStore const store(embedded_asset_table());
    std::string style;
    // Sheets are joined in the store's order, which settles ties between equally specific rules.
    for (auto const& entry : store.entries())
        if (entry.path.starts_with("/assets/") && entry.path.ends_with(".css"))
            if (auto text = store.get(entry.path))
                style += *text + "\n";
    return style;
}

// Ends the process instead of returning. `each_switch` is JavaScript pasted into the page's
// `show`, so it sees `host` and `route`; it also runs for the first view, before `__ROOST__` is
// set.
void run_bare_page(int out_fd, std::string const& style, std::string const& script,
                   std::string const& each_switch) {
    gtk_init(nullptr, nullptr);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    auto* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    auto* content = webkit_user_content_manager_new();
    // Connected before the name is registered, so that no message can arrive unheard. The signal's
    // detail, the registered name and the page's `messageHandlers.bench` must agree.
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    BarePage page;
    page.script = script;
    page.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_signal_connect(page.view, "load-changed", G_CALLBACK(on_load_changed), &page);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page.view));
    std::string html = kBarePage;
    // Each search takes the first match from the top. The second one passes through the style just
    // inserted, which must therefore not contain its capitalised placeholder.
    html.replace(html.find("STYLE"), 5, style);
    html.replace(html.find("VARIANT"), 7, each_switch);
    webkit_web_view_load_html(page.view, html.c_str(), "https://bare.invalid/");
    gtk_widget_show_all(window);
    gtk_main();
    page.answer.push_back('\n');
    (void)::write(out_fd, page.answer.data(), page.answer.size());
    // Skips destructors and exit handlers, so neither GTK nor WebKit is torn down; the answer went
    // out through an unbuffered write and needs no flush.
    std::_Exit(0);
}

} // namespace roost::bench
