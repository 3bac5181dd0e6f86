#pragma once

// The shell the program runs: GTK 3 windows, each holding one WebKitGTK web
// view that shows the front end from the asset store under the app's own
// scheme (roost://app/…, registered secure and CORS-enabled, its pages sent
// with a Content-Security-Policy header).
//
// A page reaches the native side only through the script interface that the
// shell injects into the top frame of its own pages (`window.__ROOST__`):
// `invoke(name, args)` posts one message with the name and the argument
// object as JSON text to a script message handler with reply; names that
// begin with "plugin:" are the shell's built-in facilities (events, window
// chrome), checked against the window capabilities before they run; names
// that begin with "shell:" are this shell's own desktop services, open to
// every app page (below); every other name goes to the invoke handler. Events travel the other way by
// evaluating a dispatch call in each web view that listens to them; an event
// that a page emits travels only that way, never to the program's own
// listeners.
//
// The shell's own services:
// - "shell:clipboard|write_text" {text}: puts the text on the desktop's
//   clipboard, whenever the page asks (the web view's own clipboard takes a
//   write only in the turn of a user's click).
// - "shell:download|save" {url, name}: saves a blob that the page made (its
//   address "blob:roost://app/…") in the user's download folder under the
//   cleaned name, made unique; written privately and renamed into place
//   (shell/downloads.hpp). Answers {name, path} once the file is there, or
//   rejects with the reason.
// - "shell:page|recovery" {}: after the process of the window's page ended
//   and the shell loaded a page in its place (shell/page_ends.hpp), that
//   page learns it once: {"reason":"crashed"|"out_of_memory"|"ended",
//   "step":"reload"|"first_page"}; null otherwise.
//
// The web views never leave the app: a navigation to any other address, a new
// window and a dropped file are refused (outside links are the business of the
// program's own `open_url` command).
//
// This header names no GTK or WebKit type; those stay in the .cpp files.

#include "config/assets.hpp"
#include "shell/shell.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

enum class DeveloperTools : std::uint8_t { Off, On };

struct GtkShellOptions {
    // Served under roost://app/. Must outlive the shell.
    AssetStore const* assets{nullptr};
    // The policy of the configuration; each page gets its hash sources added.
    std::string content_security_policy;
    // Created by `run()`, in order, before the setup hook.
    std::vector<WindowConfig> windows;
    std::string application_name{"TARNOCK ROOST"};
    // Off in release builds.
    DeveloperTools developer_tools{DeveloperTools::Off};
    // Lines for the app log (fallbacks taken by the asset handler, refused
    // navigations). Called on the UI thread. Standard error when unset.
    std::function<void(std::string_view)> log;
    // The handler of the `tiles` scheme; unset, every tile request is not found.
    SchemeHandler tiles;
    // Told the stored path of every file the app scheme answers with, on the
    // UI thread. Unset, nothing is told.
    std::function<void(std::string_view)> served;
    // Runs at the start of each of the app's own pages, before their scripts
    // and before the script interface is set up: values the program hands
    // the front end (the terrain host, a QA capture's watch of the messages
    // the interface posts). Empty, none.
    std::string page_script;
};

// The app scheme's origin and the address of a stored page.
inline constexpr std::string_view kAppScheme = "roost";
inline constexpr std::string_view kAppOrigin = "roost://app";
inline constexpr std::string_view kShellCommandPrefix = "shell:";

class GtkShell : public Shell {
public:
    using ScriptResult = std::expected<std::string, ShellError>;
    using ScriptCallback = std::move_only_function<void(ScriptResult)>;

    // Evaluates `script` as the body of an async function in the page of
    // window `label` and answers with the JSON text of its result (or the
    // script's error message). For diagnostics and tests. UI thread only;
    // `done` runs on the UI thread.
    virtual void evaluate_script(std::string_view label, std::string script, ScriptCallback done) = 0;

    // Runs `done` once the page of window `label` has finished loading (at
    // once when it already has). UI thread only.
    virtual void when_loaded(std::string_view label, std::move_only_function<void()> done) = 0;

    // Adds a script message handler `name` beside the shell's own in the
    // page of window `label`, answering every message with the value it
    // carries: the bare channel under the commands, so that a benchmark can
    // set a command's round trip beside it in the same page. UI thread only.
    virtual void add_echo_handler(std::string_view label, std::string_view name) = 0;
};

// Starts GTK (fails without a display) and makes the shell. UI thread: the
// thread that calls this becomes the shell's UI thread. Without developer
// tools it first clears the environment variables through which WebKit would
// open the pages to another process (its remote inspector servers, an
// injected bundle): it is called while no other thread of the program runs.
[[nodiscard]] std::expected<std::unique_ptr<GtkShell>, ShellError> create_gtk_shell(GtkShellOptions options);

} // namespace roost
