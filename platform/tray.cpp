/*
 * Decodes PNG bytes into a picture and puts an application indicator with a menu of labelled items
 * in the desktop's tray. The decoder wraps a GdkPixbuf in PixbufImage, which callers see only as a
 * TrayImage; create_tray casts it back when it needs the pixels. create_tray checks for a display
 * and a tray first, then constructs an IndicatorTray and calls build on it once. A click runs from
 * GTK's "activate" signal through the Item registered for that entry to the click handler. Without
 * ROOST_HAVE_APPINDICATOR, decoding still works but create_tray only answers an error.
 */
#include "platform/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef ROOST_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace roost::platform {

namespace {

class PixbufImage final : public TrayImage {
public:
    // Takes over one reference instead of adding its own, and the destructor gives it back. The
    // caller must therefore own the reference it passes in.
    explicit PixbufImage(GdkPixbuf* pixbuf) : m_pixbuf(pixbuf) {}
    ~PixbufImage() override { g_object_unref(m_pixbuf); }
    int width() const override { return gdk_pixbuf_get_width(m_pixbuf); }
    int height() const override { return gdk_pixbuf_get_height(m_pixbuf); }
    bool has_alpha() const override { return gdk_pixbuf_get_has_alpha(m_pixbuf); }
    [[nodiscard]] GdkPixbuf* pixbuf() const { return m_pixbuf; }

private:
    GdkPixbuf* m_pixbuf;
};

// Consumes `error`: the message is copied before the free, so the caller must not touch the
// pointer afterwards. A null error, or one without a message, gives the fallback.
std::string take_error(GError* error, std::string_view fallback) {
    if (!error)
        return std::string(fallback);
    std::string message = error->message ? error->message : std::string(fallback);
    g_error_free(error);
    return message;
}

#ifdef ROOST_HAVE_APPINDICATOR

// A StatusNotifier host on the session bus.
bool has_status_notifier_host() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // NameHasOwner only asks the bus and starts no service. The call blocks this thread for up to
    // 1000 ms, and a timeout or error counts as no host.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// An XEmbed system tray on the display (the indicator's fallback).
bool has_xembed_tray(GdkDisplay* display) {
    // On a display that is not X11, such as Wayland, the X11 calls below would be invalid.
    if (!GDK_IS_X11_DISPLAY(display))
        return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    // A tray manager owns one selection per screen while it runs; for screen 0 the name is
    // _NET_SYSTEM_TRAY_S0. No owner means no tray.
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
    return XGetSelectionOwner(xdisplay, atom) != None;
}

class IndicatorTray final : public Tray {
public:
    // The signal data of one menu entry. `owner` is a plain pointer, valid because the tray holds
    // its items and destroys the menu before they go.
    struct Item {
        IndicatorTray* owner;
        std::string id;
    };

    IndicatorTray(TrayLayout const& layout, TrayClickHandler on_click)
        : m_items(layout.items), m_on_click(std::move(on_click)) {}

    // Also cleans up after a build that stopped halfway, so each member is tested before use. The
    // members outlive this body, which keeps the signal data in m_item_data valid while the menu
    // is destroyed.
    ~IndicatorTray() override {
        if (m_indicator) {
            app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(m_indicator);
        }
        if (m_menu)
            gtk_widget_destroy(m_menu);
        if (!m_icon_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_icon_dir, ignored);
        }
    }

    std::vector<TrayMenuItem> const& items() const override { return m_items; }

    std::expected<void, std::string> build(TrayLayout const& layout, PixbufImage const* icon) {
        m_menu = gtk_menu_new();
        g_object_ref_sink(m_menu);
        for (auto const& item : m_items) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
            if (!widget)
                return std::unexpected("the menu item " + item.id + " could not be created");
            // Each Item is allocated on its own because GTK keeps its address: growing a vector of
            // plain Items would move them and leave earlier signals with dangling pointers.
            m_item_data.push_back(std::make_unique<Item>(Item{this, item.id}));
            g_signal_connect(widget, "activate", G_CALLBACK(&IndicatorTray::activated),
                             m_item_data.back().get());
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), widget);
            gtk_widget_show(widget);
        }

        std::string icon_name;
        if (icon) {
            // The indicator takes its picture from a file; it lives in a
            // private folder for as long as the tray does.
            std::string base = g_get_user_runtime_dir() ? g_get_user_runtime_dir() : g_get_tmp_dir();
            // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real folder
            // name, which is why it must be a writable string.
            std::string pattern = base + "/tarnockroost-tray-XXXXXX";
            if (::mkdtemp(pattern.data())) {
                m_icon_dir = pattern;
                auto file = m_icon_dir / (layout.id + ".png");
                GError* error = nullptr;
                // The icon's name is the file's name without its extension: an id of "abc" is
                // saved as abc.png and looked up as "abc". If the folder or the file cannot be
                // made, the name stays empty and the tray is built without a picture rather than
                // failing.
                if (gdk_pixbuf_save(icon->pixbuf(), file.c_str(), "png", &error, nullptr))
                    icon_name = layout.id;
                else
                    g_clear_error(&error);
            }
        }

        m_indicator = app_indicator_new(layout.id.c_str(), icon_name.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!m_indicator)
            return std::unexpected(std::string("the tray icon could not be created"));
        if (!icon_name.empty()) {
            app_indicator_set_icon_theme_path(m_indicator, m_icon_dir.c_str());
            app_indicator_set_icon_full(m_indicator, icon_name.c_str(), layout.tooltip.c_str());
        }
        // The tooltip travels as the icon's description. A title would also
        // name the fallback status-icon window, which then reads like the
        // main window to anything that looks windows up by name.
        app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
        // Comes last, so that the indicator is shown only once its picture and menu are in place.
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

private:
    // The handler receives a view of the Item's own id, so one that keeps the id beyond the tray's
    // life must copy it.
    static void activated(GtkMenuItem*, gpointer data) {
        auto* item = static_cast<Item*>(data);
        if (item->owner->m_on_click)
            item->owner->m_on_click(item->id);
    }

    std::vector<TrayMenuItem> m_items;
    TrayClickHandler m_on_click;
    std::vector<std::unique_ptr<Item>> m_item_data;
    GtkWidget* m_menu{nullptr};
    AppIndicator* m_indicator{nullptr};
    // Empty until mkdtemp succeeds, which tells the destructor whether there is a folder to
    // remove.
    std::filesystem::path m_icon_dir;
};

#endif

} // namespace

std::expected<std::shared_ptr<TrayImage const>, std::string>
decode_tray_image(std::span<std::uint8_t const> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return std::unexpected(std::string("no PNG decoder is available"));
    GError* error = nullptr;
    // A failed write has already filled `error`, and GLib wants an empty slot for each new error;
    // that is why the close below gets null in that case. The loader must be closed before its
    // last reference goes, even after a failed write.
    bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
    // Closing finishes the decode; its error is the one that matters when the
    // write went through.
    if (!gdk_pixbuf_loader_close(loader, ok ? &error : nullptr))
        ok = false;
    if (!ok) {
        g_object_unref(loader);
        return std::unexpected(take_error(error, "the picture could not be decoded"));
    }
    g_clear_error(&error);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pixbuf) {
        g_object_unref(loader);
        return std::unexpected(std::string("the picture could not be decoded"));
    }
    // The loader owns the pixbuf it hands out, so without this reference the unref below could
    // free the picture. PixbufImage takes the reference over.
    g_object_ref(pixbuf);
    g_object_unref(loader);
    return std::shared_ptr<TrayImage const>(std::make_shared<PixbufImage>(pixbuf));
}

std::expected<std::unique_ptr<Tray>, std::string>
create_tray(TrayLayout const& layout, std::shared_ptr<TrayImage const> icon, TrayClickHandler on_click) {
#ifdef ROOST_HAVE_APPINDICATOR
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::unexpected(std::string("there is no desktop session to show a tray icon in"));
    // Without a host the indicator would only make a stray window.
    if (!has_status_notifier_host() && !has_xembed_tray(display))
        return std::unexpected(std::string("the desktop has no tray to show an icon in"));
    auto tray = std::make_unique<IndicatorTray>(layout, std::move(on_click));
    // Gives null for a null icon and for a TrayImage of another class; both build a tray without a
    // picture. The image is needed only during build, which saves it to a file.
    auto const* image = dynamic_cast<PixbufImage const*>(icon.get());
    // On failure the unique_ptr destroys the partly built tray and with it whatever build had
    // made.
    if (auto built = tray->build(layout, image); !built)
        return std::unexpected(built.error());
    return std::unique_ptr<Tray>(std::move(tray));
#else
    (void)layout;
    (void)icon;
    (void)on_click;
    return std::unexpected(std::string("this build has no tray support"));
#endif
}

} // namespace roost::platform
