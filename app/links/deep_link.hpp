#pragma once

// Deep links and the second launch. The program runs as one instance and owns
// the `tarnock` URL scheme; the only link it acts on is the squad link,
// `tarnock://squad/<post id>`, which becomes the pending join hand-off.
//
// A squad link arrives three ways, all ending in `handle_deep_link`: on the
// command line of this launch (the setup hook reads the delivery's launch
// URLs), through the deep-link delivery's `deep-link://new-url` event, and
// from a second launch, whose command line the single-instance layer hands to
// `single_instance_callback` here before the second process ends.
//
// Everything here runs on the UI thread.

#include "platform/single_instance.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

// The post id of a squad link (its case kept), or nothing. Pure.
[[nodiscard]] std::optional<std::string> parse_squad_link(std::string_view text);

// Records a squad link as the pending hand-off and emits `roost://handoff`;
// anything else, or a repeat of the pending post, changes nothing.
void handle_deep_link(Shell& app, std::string_view text);

// The receiver of `deep-link://new-url`: a JSON array of URL texts. A payload
// that is not such an array is ignored whole.
void deep_link_open_url(Shell& app, std::string_view payload);

// A second launch's command line (program path first); the working folder is
// not used. Handles each argument, then brings the main window forward.
void single_instance_callback(Shell& app, std::span<std::string const> arguments,
                              std::string_view working_folder);

// The deep-link delivery for the program's schemes: the links this launch was
// started with, and the one-link command lines of second launches, sent on as
// `deep-link://new-url`. Registered as a shared state. Any thread.
class DeepLinkDelivery {
public:
    DeepLinkDelivery(std::vector<std::string> schemes, std::span<std::string const> launch_arguments);

    // The URLs of the current link: those of the launch, or of the last
    // second launch that carried one.
    [[nodiscard]] std::vector<std::string> current() const;

    // Inspects a second launch's command line: exactly the program path and
    // one URL of a registered scheme makes that URL current and sends it.
    void on_second_launch(Shell& app, std::span<std::string const> arguments);

private:
    [[nodiscard]] bool is_ours(std::string_view text) const;

    std::vector<std::string> m_schemes;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_current;
};

// The setup hook's hand-off steps: registers `HandoffState` (when the caller
// did not register one already), passes the launch URLs of the delivery to
// `handle_deep_link` and listens to later deliveries. UI thread.
void setup_handoff_and_deep_links(Shell& app);

// The single-instance hand-over, claimed before the shell exists. `Primary`
// holds the instance (start it once the shell exists); `HandedOver` means the
// running instance took the command line and this process ends with code 0.
struct SingleInstanceClaim {
    std::unique_ptr<SingleInstance> primary;
    bool handed_over = false;
};

// Never fails the start: a layer that cannot be set up is logged and the
// program runs without it.
[[nodiscard]] SingleInstanceClaim claim_single_instance(std::filesystem::path const& data_dir,
                                                        std::span<std::string const> arguments);

// Whether this launch takes part in the hand-over: always outside QA mode;
// in a QA launch only in the QA build (`identifier` is the build setting
// `qa_identifier`; an empty one matches nothing) with
// TARNOCKROOST_QA_SINGLE_INSTANCE exactly "1".
[[nodiscard]] bool single_instance_wanted(std::string_view identifier, std::string_view qa_identifier);

// This process's command line, program path first (empty when unreadable).
[[nodiscard]] std::vector<std::string> current_process_arguments();

// Serves second launches: each command line goes to the delivery and to
// `single_instance_callback` on the UI thread.
void start_single_instance(SingleInstance& instance, Shell& app);

} // namespace roost
