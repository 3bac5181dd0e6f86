#pragma once

// The map square's picture, downloaded from the web service whenever the
// projection starts a fetch for a new (room generation, map) key. The answer
// is sniffed (JPEG, PNG or WebP, whatever the name says) and decoded on the
// fetching thread, and reaches the window only while the key still matches:
// an older fetch that finishes last is dropped.

#include "app/overlay/native_overlay.hpp"
#include "app/overlay/overlay_records.hpp"
#include "base/http.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace roost {

// Bodies above this are refused unread.
inline constexpr std::uint64_t kOverlayThumbnailMaxBytes = 8 * 1024 * 1024;
// Larger pictures are refused before their pixels are allocated.
inline constexpr std::uint32_t kOverlayThumbnailMaxSide = 4096;

// "{base}/maps/{map}-thumb.jpg", every trailing '/' of the base removed.
[[nodiscard]] std::string overlay_thumbnail_url(std::string_view service_base, OverlayMapName map);

// Straight 8-bit RGBA, or why the bytes are not a picture we take.
[[nodiscard]] std::expected<OverlayMapImage, std::string>
overlay_decode_picture(std::span<std::uint8_t const> bytes);

// GET and decode; nothing on any failure (status 400 to 599, transport,
// size, decoding). Blocking: a worker thread only.
[[nodiscard]] std::optional<OverlayMapImage> overlay_thumbnail_download(std::string_view service_base,
                                                                        OverlayMapName map,
                                                                        http::ClientOptions options = {});

// Sends SetMapImage with `image` when the key is still (map, generation);
// under the key's lock, so it cannot overtake a newer key's clearing.
void overlay_thumbnail_deliver(NativeOverlayState& state, OverlayMapName map, std::uint64_t generation,
                               std::optional<OverlayMapImage> image);

// Downloads on a thread of its own and delivers; never awaited. Holds the
// overlay state only weakly, so a late answer after shutdown is dropped.
void overlay_thumbnail_fetch(std::weak_ptr<NativeOverlayState> state, std::string service_base,
                             OverlayMapName map, std::uint64_t generation);

} // namespace roost
