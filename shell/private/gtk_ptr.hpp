#pragma once

// Owning holders for GObject references.

#include <glib-object.h>
#include <memory>

namespace roost {

struct GObjectUnref {
    void operator()(void* object) const {
        if (object)
            g_object_unref(object);
    }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace roost
