#pragma once

// The program's icon in the desktop's tray (a StatusNotifier item through
// libayatana-appindicator): an identifier, a title that stands in for the
// tooltip, an icon and a menu of labelled items. A click on an item reports
// the item's id on the UI thread. The tray needs the GTK loop of the shell
// running on the UI thread; every call here is UI-thread only.
//
// This header names no GTK type.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost::platform {

struct TrayMenuItem {
    std::string id;
    std::string label;
};

struct TrayLayout {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> items;
};

// A decoded icon picture.
class TrayImage {
public:
    virtual ~TrayImage() = default;
    [[nodiscard]] virtual int width() const = 0;
    [[nodiscard]] virtual int height() const = 0;
    [[nodiscard]] virtual bool has_alpha() const = 0;
};

// Decodes a PNG picture. Any thread.
[[nodiscard]] std::expected<std::shared_ptr<TrayImage const>, std::string>
decode_tray_image(std::span<std::uint8_t const> png);

class Tray {
public:
    virtual ~Tray() = default;
    [[nodiscard]] virtual std::vector<TrayMenuItem> const& items() const = 0;
};

using TrayClickHandler = std::function<void(std::string_view item_id)>;

// Builds the tray; `icon` may be null (a tray without a picture). Fails when
// no GTK display is open, or the tray cannot be made. The tray disappears
// when the returned object goes.
[[nodiscard]] std::expected<std::unique_ptr<Tray>, std::string>
create_tray(TrayLayout const& layout, std::shared_ptr<TrayImage const> icon, TrayClickHandler on_click);

} // namespace roost::platform
