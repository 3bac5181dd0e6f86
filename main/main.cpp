/*
 * Starts the program: main hands the command line to process_entry with two callbacks, the helper
 * body and a function that fills the run options and runs the application. The application gets
 * make_gtk_shell as its shell factory, which turns the app's configuration into GTK shell options,
 * one window at a time through window_config.
 */
#include "app/game_link/game_steam_helper.hpp"
#include "app/lib.hpp"
#include "app/maps/terrain_host.hpp"
#include "app/qa/qa_capture.hpp"
#include "base/log.hpp"
#include "main/entry.hpp"
#include "shell/gtk_shell.hpp"

#include <string_view>
#include <vector>

namespace {

// Copies the settings field by field into the shell's own type; a setting added to one side has no
// effect on the window until it is copied here too.
roost::WindowConfig window_config(roost::WindowSettings const& w) {
    roost::WindowConfig config;
    config.label = w.label;
    config.title = w.title;
    config.url = w.url;
    config.width = w.width;
    config.height = w.height;
    config.min_width = w.min_width;
    config.min_height = w.min_height;
    config.centred = w.centred;
    config.decorations = w.decorations;
    config.shadow = w.shadow;
    config.resizable = w.resizable;
    config.maximisable = w.maximisable;
    config.minimisable = w.minimisable;
    config.closable = w.closable;
    config.visible = w.visible;
    config.focused = w.focused;
    config.maximised = w.maximised;
    config.fullscreen = w.fullscreen;
    config.transparent = w.transparent;
    config.always_on_top = w.always_on_top;
    config.skip_taskbar = w.skip_taskbar;
    config.file_drop = w.file_drop;
    config.theme = w.theme == roost::Theme::Dark    ? roost::WindowTheme::Dark
                   : w.theme == roost::Theme::Light ? roost::WindowTheme::Light
                                                    : roost::WindowTheme::System;
    return config;
}

std::expected<std::unique_ptr<roost::Shell>, roost::ShellError>
make_gtk_shell(roost::AppContext const& context) {
    // The options take only the store's address, so the store is static and outlives this call.
    static roost::AssetStore const assets(roost::embedded_asset_table());
    roost::GtkShellOptions options;
    options.assets = &assets;
    options.content_security_policy = context.config.content_security_policy;
    for (auto const& w : context.config.windows)
        options.windows.push_back(window_config(w));
    options.application_name = context.config.product_name;
    // The first window decides for the whole shell. The empty test must stay in front, because
    // front() needs at least one window.
    options.developer_tools =
        context.config.windows.empty() || !context.config.windows.front().developer_tools
            ? roost::DeveloperTools::Off
            : roost::DeveloperTools::On;
    options.log = [](std::string_view line) { roost::append_app_log(line); };
    // Two scripts are joined into one text, the terrain host's first, so they reach the page in
    // that order.
    options.page_script =
        roost::terrain_host_page_script(roost::terrain_host_origin(context.config.artillery_origin)) +
        roost::qa_capture_page_script();
    auto shell = roost::create_gtk_shell(std::move(options));
    if (!shell)
        return std::unexpected(shell.error());
    return std::unique_ptr<roost::Shell>(std::move(*shell));
}

} // namespace

int main(int argc, char** argv) {
    // With an argc of 3 this holds argv[1] and argv[2]; with an argc of 0 the range is empty
    // instead of starting past its end. The views point into argv and copy nothing.
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return roost::process_entry(args, roost::EntryPoints{
                                          .steam_ticket_helper = roost::steam_ticket_helper_main,
                                          .run_app =
                                              [] {
                                                  // The options are built inside the callback, so a
                                                  // helper run never sets them up.
                                                  roost::RunOptions options;
#ifdef ROOST_APP_VERSION_OVERRIDE
                                                  // A build whose configured version text is replaced; its
                                                  // start must stop before any window.
                                                  options.config.version_text = ROOST_APP_VERSION_OVERRIDE;
#endif
#ifdef ROOST_APP_IDENTIFIER_OVERRIDE
                                                  // The QA program: the QA build's application identifier.
                                                  options.config.identifier = ROOST_APP_IDENTIFIER_OVERRIDE;
#endif
                                                  options.make_shell = make_gtk_shell;
                                                  options.exit = roost::ProcessExit::Immediately;
                                                  return roost::run_app(std::move(options));
                                              },
                                      });
}
