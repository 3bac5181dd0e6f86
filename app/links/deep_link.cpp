/*
 * Feeds squad links from command lines and event payloads into the hand-off state. Text from this
 * launch, from a second process or from the new-url event ends in `handle_deep_link`, which parses
 * it, records it and announces the change. `DeepLinkDelivery` guards its current links with its
 * own mutex, separate from the one of the hand-off state. The order of calls matters:
 * `claim_single_instance` runs before a shell exists, the delivery must be registered before
 * `setup_handoff_and_deep_links` reads it, and `start_single_instance` needs the finished shell.
 */
#include "app/links/deep_link.hpp"

#include "app/events.hpp"
#include "app/links/deep_link_url.hpp"
#include "app/links/handoff.hpp"
#include "app/qa/qa_mode.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace roost {

namespace {

bool is_id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

std::optional<std::string> parse_squad_link(std::string_view text) {
    auto url = parse_absolute_url(text);
    if (!url)
        return std::nullopt;
    if (url->scheme != "tarnock")
        return std::nullopt;
    if (!url->host || *url->host != "squad")
        return std::nullopt;
    if (url->port)
        return std::nullopt;
    if (!url->username.empty() || !url->password.empty())
        return std::nullopt;
    // A bare trailing "?" or "#" is refused as well, since it parses to an empty but present
    // component.
    if (url->query || url->fragment)
        return std::nullopt;
    auto path = url->path_string();
    if (url->opaque_path || path.size() < 9 || path.size() > 65 || path.front() != '/')
        return std::nullopt;
    auto id = path.substr(1);
    // A second slash or a percent escape fails here too, so a path with a further segment is no
    // squad link.
    for (char c : id) {
        if (!is_id_byte(c))
            return std::nullopt;
    }
    return id;
}

void handle_deep_link(Shell& app, std::string_view text) {
    auto post_id = parse_squad_link(text);
    if (!post_id)
        return;
    auto state = app.states().find<HandoffState>();
    if (!state)
        return;
    // By the time the event is built the recorder has released the hand-off mutex, which
    // `emit_handoff_event` takes again.
    if (!record_handoff_link(app, *state, *post_id))
        return;
    emit_handoff_event(app, *state);
}

void deep_link_open_url(Shell& app, std::string_view payload) {
    auto texts = json::decode_text<std::vector<std::string>>(payload);
    if (!texts)
        return;
    std::vector<std::string> urls;
    for (auto const& text : *texts) {
        auto url = parse_absolute_url(text);
        if (!url)
            return;
        urls.push_back(url->serialize());
    }
    for (auto const& url : urls)
        handle_deep_link(app, url);
}

void single_instance_callback(Shell& app, std::span<std::string const> arguments, std::string_view) {
    // Index 0 is the program path. Options and other arguments need no filter, as
    // `parse_squad_link` turns them down.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        handle_deep_link(app, arguments[i]);
    if (app.has_window("main"))
        (void)app.show_and_focus("main");
    append_app_log("second instance focused main window");
}

DeepLinkDelivery::DeepLinkDelivery(std::vector<std::string> schemes,
                                   std::span<std::string const> launch_arguments)
    : m_schemes(std::move(schemes)) {
    for (std::size_t i = 1; i < launch_arguments.size(); ++i) {
        if (is_ours(launch_arguments[i]))
            m_current.push_back(launch_arguments[i]);
    }
}

bool DeepLinkDelivery::is_ours(std::string_view text) const {
    auto url = parse_absolute_url(text);
    if (!url)
        return false;
    // The parser has lower-cased `url->scheme`, so a registered scheme must be given in lower case
    // to match.
    for (auto const& scheme : m_schemes) {
        if (url->scheme == scheme)
            return true;
    }
    return false;
}

std::vector<std::string> DeepLinkDelivery::current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

void DeepLinkDelivery::on_second_launch(Shell& app, std::span<std::string const> arguments) {
    if (arguments.size() != 2 || !is_ours(arguments[1]))
        return;
    auto url = parse_absolute_url(arguments[1]);
    {
        // The lock ends with this block, before the event goes out, so a listener can call
        // `current()`. The argument is stored as it was typed, while the payload carries its
        // normalised form.
        std::lock_guard lock(m_mutex);
        m_current = {arguments[1]};
    }
    std::string payload = "[";
    json::append_string(payload, url->serialize());
    payload += "]";
    (void)app.emit(event_names::kDeepLinkNewUrl, std::move(payload));
}

void setup_handoff_and_deep_links(Shell& app) {
    // 6. The hand-off, in its initial state, reading the account of the
    // desktop state when one is registered.
    if (auto desktop = app.states().find<DesktopState>();
        desktop && !app.states().has<AccountSessionSource>())
        app.manage(desktop_account_source(std::move(desktop)));
    // Has to come before the launch links below, because `handle_deep_link` drops a link when it
    // finds no `HandoffState`.
    app.manage(std::make_shared<HandoffState>());
    // 7. The links of this launch.
    if (auto delivery = app.states().find<DeepLinkDelivery>()) {
        for (auto const& url : delivery->current())
            handle_deep_link(app, url);
    }
    // 8. Later deliveries.
    app.listen(std::string(event_names::kDeepLinkNewUrl),
               [&app](std::string_view payload) { deep_link_open_url(app, payload); });
}

SingleInstanceClaim claim_single_instance(std::filesystem::path const& data_dir,
                                          std::span<std::string const> arguments) {
    SingleInstanceOptions options;
    options.data_dir = data_dir;
    options.arguments.assign(arguments.begin(), arguments.end());
    std::error_code ec;
    // The `error_code` overload keeps an unreadable working folder from throwing; the option is
    // then an empty string.
    options.working_folder = std::filesystem::current_path(ec).string();
    auto claimed = SingleInstance::claim(options);
    // A failed claim returns the default value, a null `primary` with `handed_over` false, which
    // tells the caller to go on without the layer.
    if (!claimed) {
        append_app_log(claimed.error().message);
        return {};
    }
    if (std::holds_alternative<HandedOver>(*claimed))
        return {.primary = nullptr, .handed_over = true};
    return {.primary = std::move(std::get<std::unique_ptr<SingleInstance>>(*claimed)), .handed_over = false};
}

bool single_instance_wanted(std::string_view identifier, std::string_view qa_identifier) {
    if (!qa_mode_active())
        return true;
    char const* keep = std::getenv("TARNOCKROOST_QA_SINGLE_INSTANCE");
    // `keep` is null when the variable is unset and must be tested before a `string_view` is built
    // from it.
    return !qa_identifier.empty() && identifier == qa_identifier && keep && std::string_view(keep) == "1";
}

std::vector<std::string> current_process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    // Each argument ends in a NUL byte. "a\0\0b\0" gives "a", "" and "b", so empty arguments keep
    // their place, and a last one without its NUL is kept too.
    while (start < bytes.size()) {
        auto end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        out.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void start_single_instance(SingleInstance& instance, Shell& app) {
    // `hand_over` moves into the posted closure because that runs after this callback may have
    // returned. `app` is captured by reference and must outlive the instance and the posted work.
    instance.start([&app](HandOver hand_over) {
        app.post([&app, hand_over = std::move(hand_over)] {
            // The delivery looks first, as the shell's own facility does; the
            // link then reaches `handle_deep_link` twice and the second finds
            // it pending already.
            if (auto delivery = app.states().find<DeepLinkDelivery>())
                delivery->on_second_launch(app, hand_over.arguments);
            single_instance_callback(app, hand_over.arguments, hand_over.working_folder);
        });
    });
}

} // namespace roost
