// A private X server and a connection to it, for one benchmark of the real
// program's window: `x` is null (and `error` says why) when either failed. A
// window gone between two requests (GTK's short-lived ones) ends nothing.

#pragma once

#include "platform/support/xvfb.hpp"

#include <X11/Xlib.h>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace roost::bench {

struct PrivateDisplay {
    std::optional<roost::test::Xvfb> server;
    Display* x{nullptr};
    std::string error;

    PrivateDisplay() {
        auto started = roost::test::Xvfb::start("1600x1000x24");
        if (!started) {
            error = started.error();
            return;
        }
        server.emplace(std::move(*started));
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        for (int i = 0; i < 200 && !x; ++i) {
            x = XOpenDisplay(server->display().c_str());
            if (!x)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!x)
            error = "cannot open the private display";
    }
    PrivateDisplay(PrivateDisplay const&) = delete;
    PrivateDisplay& operator=(PrivateDisplay const&) = delete;
    ~PrivateDisplay() {
        if (x)
            XCloseDisplay(x);
    }
};

} // namespace roost::bench
