/*
 * Draws map tiles, whole maps and icons as RGBA canvases, encodes them as JPEG or WebP and serves
 * them over HTTP. A handler checks the name and numbers in the path, then takes the picture from a
 * cache keyed by that path or draws it. Tiles and maps are cut from the map's art on disk; without
 * art they get a pattern coloured by a hash of the name. The cache, the fetch counts and the
 * loaded art are shared between requests, and each has its own mutex.
 */
#include "tools/dev-service/pictures.hpp"

#include "base/json_writer.hpp"
#include "tools/dev-service/service.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <map>
#include <mutex>
#include <png.h>
#include <set>
#include <webp/encode.h>

namespace roost::dev {

// Zeroed bytes are transparent black, so a part that is not drawn on stays see-through. The cast
// makes the product a size_t before it can overflow an int.
Canvas::Canvas(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}

// Clips to the canvas, so a rectangle may start outside it: x0 = -4 with w = 10 fills columns 0 to
// 5. The colour is 0xRRGGBBAA and replaces the pixels, alpha included, with no blending.
void Canvas::fill_rect(int x0, int y0, int w, int h, std::uint32_t colour) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y) {
        for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
            auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(colour >> 24);
            p[1] = static_cast<std::uint8_t>(colour >> 16);
            p[2] = static_cast<std::uint8_t>(colour >> 8);
            p[3] = static_cast<std::uint8_t>(colour);
        }
    }
}

// 32-bit FNV-1a, whose unsigned product wraps. It gives the same result in each run, so a name
// keeps its colour.
static std::uint32_t hash_of(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

// Keeps the upper three bytes as the colour and sets alpha to 255: 0x12345678 becomes 0x123456FF.
static std::uint32_t opaque(std::uint32_t h) {
    return (h & 0xFFFFFF00u) | 0xFF;
}

static void png_append(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char const*>(data), size);
}

static bool png_write_rows(png_structp png, png_infop info, Canvas const& canvas, std::string* out) {
    // No C++ object with a destructor may live in this frame: libpng leaves it
    // by longjmp on failure.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, png_append, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.width), static_cast<png_uint_32>(canvas.height),
                 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < canvas.height; ++y)
        png_write_row(png,
                      const_cast<png_bytep>(&canvas.rgba[static_cast<std::size_t>(y) * canvas.width * 4]));
    png_write_end(png, nullptr);
    return true;
}

// The string and the libpng structs belong to this frame and not to png_write_rows, so a longjmp
// there skips no destructor and the structs are freed on both paths. Bytes written before a
// failure are dropped.
std::optional<std::string> encode_png(Canvas const& canvas) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::string out;
    bool ok = info && png_write_rows(png, info, canvas, &out);
    png_destroy_write_struct(&png, &info);
    if (!ok)
        return std::nullopt;
    return out;
}

// Alpha is left out, as JPEG has none: a row is repacked from four bytes a pixel to three before
// it goes to libjpeg.
std::optional<std::string> encode_jpeg(Canvas const& canvas, int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output with malloc and grows it. `buffer` and
    // `size` are final after jpeg_finish_compress, and the memory is the caller's to free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(canvas.width);
    cinfo.image_height = static_cast<JDIMENSION>(canvas.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(canvas.width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto const* src = &canvas.rgba[static_cast<std::size_t>(cinfo.next_scanline) * canvas.width * 4];
        for (int x = 0; x < canvas.width; ++x) {
            row[x * 3] = src[x * 4];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4 + 2];
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<char const*>(buffer), size);
    std::free(buffer);
    return out;
}

// Lossless and with alpha, so the transparent border of an icon survives. The output is libwebp's
// memory and goes back through WebPFree.
std::optional<std::string> encode_webp(Canvas const& canvas) {
    std::uint8_t* output = nullptr;
    auto size =
        WebPEncodeLosslessRGBA(canvas.rgba.data(), canvas.width, canvas.height, canvas.width * 4, &output);
    if (size == 0 || !output)
        return std::nullopt;
    std::string out(reinterpret_cast<char const*>(output), size);
    WebPFree(output);
    return out;
}

namespace {

// A JPEG as RGBA, or nothing. libjpeg leaves a failing decode by longjmp, so
// no C++ object with a destructor may live in the two frames that call it.
struct JpegFailure {
    // Has to stay the first member: libjpeg holds the address of `mgr` alone, and jpeg_fail casts
    // it back to the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. It must not return, since
// libjpeg does not expect to go on after an error.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

bool jpeg_start_rgb(jpeg_decompress_struct* cinfo, JpegFailure* failure) {
    if (setjmp(failure->jump))
        return false;
    jpeg_read_header(cinfo, TRUE);
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    return cinfo->output_components == 3;
}

bool jpeg_read_rgb(jpeg_decompress_struct* cinfo, JpegFailure* failure, unsigned char* rgb) {
    // A new jump target, because the one set in jpeg_start_rgb died when that function returned.
    if (setjmp(failure->jump))
        return false;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = rgb + static_cast<std::size_t>(cinfo->output_scanline) * cinfo->output_width * 3;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

std::optional<Canvas> decode_jpeg(std::string const& bytes) {
    jpeg_decompress_struct cinfo{};
    JpegFailure failure{};
    cinfo.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = jpeg_fail;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<unsigned char const*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    std::optional<Canvas> out;
    if (jpeg_start_rgb(&cinfo, &failure)) {
        // The output size is known once decompression has started, so the pixels are allocated
        // here, between the two guarded calls and outside the frames a longjmp cuts off.
        std::vector<unsigned char> rgb(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_height *
                                       3);
        if (jpeg_read_rgb(&cinfo, &failure, rgb.data())) {
            Canvas c(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
            for (std::size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
                c.rgba[j] = rgb[i];
                c.rgba[j + 1] = rgb[i + 1];
                c.rgba[j + 2] = rgb[i + 2];
                c.rgba[j + 3] = 0xFF;
            }
            out = std::move(c);
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return out;
}

} // namespace

// Reads a map's art once and keeps it for the life of the process. A missing or undecodable file
// is kept too, as an empty optional, and is not tried again. Entries are not removed and std::map
// does not move them, so the pointer stays good after the lock is released. The name goes into the
// file path as given; the routes here check it with known_map first.
Canvas const* map_art(std::string_view map) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<Canvas>, std::less<>> loaded;
    std::lock_guard lock(mutex);
    auto it = loaded.find(map);
    if (it == loaded.end()) {
        std::ifstream in(std::string(ROOST_DEV_SERVICE_ART_DIR) + "/" + std::string(map) + ".jpg",
                         std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        it = loaded.emplace(std::string(map), bytes.empty() ? std::nullopt : decode_jpeg(bytes)).first;
    }
    return it->second ? &*it->second : nullptr;
}

// Scales the square of `side` art pixels at (x0, y0) to `size` by `size`. `step` is art pixels per
// picture pixel: for art 2048 wide and a 256 tile, zoom 0 has step 8 and averages blocks of 8 by
// 8, while zoom 4 has side 128 and step 0.5 and interpolates.
Canvas cut_art(Canvas const& art, double x0, double y0, double side, int size) {
    Canvas c(size, size);
    double const step = side / size;
    auto pixel = [&](int x, int y) {
        // Reads past the art repeat its edge pixels, which interpolation needs at the border and a
        // square cut needs when the art is wider than tall.
        x = std::clamp(x, 0, art.width - 1);
        y = std::clamp(y, 0, art.height - 1);
        return &art.rgba[(static_cast<std::size_t>(y) * art.width + x) * 4];
    };
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double sum[3] = {0, 0, 0};
            if (step >= 1) {
                // The mean of the art pixels the picture pixel covers.
                int const ax = static_cast<int>(std::floor(x0 + px * step));
                int const ay = static_cast<int>(std::floor(y0 + py * step));
                // Blocks are whole pixels, so a step of 2.5 averages 2 by 2.
                int const n = std::max(1, static_cast<int>(std::floor(step)));
                for (int dy = 0; dy < n; ++dy)
                    for (int dx = 0; dx < n; ++dx)
                        for (int k = 0; k < 3; ++k)
                            sum[k] += pixel(ax + dx, ay + dy)[k];
                for (auto& s : sum)
                    s /= n * n;
            } else {
                // The halves line up pixel centres: with x0 = 0 and step 0.5 the first pixel gives
                // fx = -0.25. floor makes that ix = -1 and tx = 0.75, where a plain cast would
                // give 0 and a negative weight.
                double const fx = x0 + (px + 0.5) * step - 0.5;
                double const fy = y0 + (py + 0.5) * step - 0.5;
                int const ix = static_cast<int>(std::floor(fx));
                int const iy = static_cast<int>(std::floor(fy));
                double const tx = fx - ix;
                double const ty = fy - iy;
                for (int k = 0; k < 3; ++k)
                    sum[k] = (pixel(ix, iy)[k] * (1 - tx) + pixel(ix + 1, iy)[k] * tx) * (1 - ty) +
                             (pixel(ix, iy + 1)[k] * (1 - tx) + pixel(ix + 1, iy + 1)[k] * tx) * ty;
            }
            auto* out = &c.rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            for (int k = 0; k < 3; ++k)
                out[k] = static_cast<std::uint8_t>(std::lround(std::clamp(sum[k], 0.0, 255.0)));
            out[3] = 0xFF;
        }
    }
    return c;
}

Canvas draw_tile(std::string_view map, int z, int x, int y) {
    if (auto const* art = map_art(map)) {
        // Zoom z splits the art's width into 1 << z tiles. The cut reads from the whole art, so
        // interpolation at a tile's edge sees the neighbour's pixels and the two join up.
        double const side = double(art->width) / double(1 << z);
        return cut_art(*art, x * side, y * side, side, 256);
    }
    Canvas c(256, 256);
    auto base = hash_of(map);
    c.fill_rect(0, 0, 256, 256, opaque(base));
    // A checker whose cell size follows the zoom level, so neighbouring tiles
    // and levels are told apart at a glance.
    int cell = std::max(8, 128 >> z);
    // Flips one bit in each colour channel, which moves it by 32 up or down: 0x40 becomes 0x60.
    auto shade = opaque(base ^ 0x20202000u);
    for (int cy = 0; cy < 256; cy += cell) {
        for (int cx = 0; cx < 256; cx += cell) {
            // A tile is an even number of cells wide, so without x + y the pattern would run on
            // unbroken into the next tile; with it, adjacent tiles are inverted.
            if (((cx / cell) + (cy / cell) + x + y) % 2 == 0)
                c.fill_rect(cx, cy, cell, cell, shade);
        }
    }
    c.fill_rect(0, 0, 256, 2, 0x101010FF);
    c.fill_rect(0, 0, 2, 256, 0x101010FF);
    // Column and row as bars along the edges.
    c.fill_rect(4, 8, std::min(248, 4 + x * 4), 6, 0xFFFFFFFF);
    // Four pixels a row number, capped at 248, which is reached at 61.
    c.fill_rect(8, 4, 6, std::min(248, 4 + y * 4), 0xFFFFFFFF);
    return c;
}

Canvas draw_map(std::string_view map, int size) {
    if (auto const* art = map_art(map))
        return cut_art(*art, 0, 0, art->width, size);
    Canvas c(size, size);
    auto base = hash_of(map);
    c.fill_rect(0, 0, size, size, opaque(base));
    int step = std::max(8, size / 8);
    for (int i = 0; i < size; i += step) {
        // fill_rect stores this half alpha without blending and encode_jpeg drops it, so the lines
        // come out black in a JPEG.
        c.fill_rect(i, 0, 1, size, 0x00000080);
        c.fill_rect(0, i, size, 1, 0x00000080);
    }
    c.fill_rect(size / 3, size / 3, size / 3, size / 3, opaque(base ^ 0xFFFFFF00u));
    return c;
}

Canvas draw_icon(std::string_view icon) {
    Canvas c(64, 64);
    auto base = hash_of(icon);
    // The 8 pixels around this square stay transparent; the inner one below has its colour
    // inverted.
    c.fill_rect(8, 8, 48, 48, opaque(base));
    c.fill_rect(20, 20, 24, 24, opaque(~base));
    return c;
}

namespace {

class PictureCache {
public:
    std::optional<std::string> get(std::string const& key) {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(key);
        if (it == m_items.end())
            return std::nullopt;
        return it->second;
    }
    void put(std::string const& key, std::string bytes) {
        std::lock_guard lock(m_mutex);
        // The bound is kept by emptying the whole cache, even when `key` is already in it. What is
        // lost is drawn again on request.
        if (m_items.size() >= 1024)
            m_items.clear();
        m_items[key] = std::move(bytes);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_items;
};

// The GETs that reached each picture route, with the User-Agent texts they
// carried, so a test can prove that a key was fetched once and by whom.
class PictureGets {
public:
    void count(Request const& r) {
        std::lock_guard lock(m_mutex);
        auto& entry = m_paths[r.path];
        ++entry.gets;
        entry.user_agents.insert(r.header("User-Agent").value_or(""));
    }

    Response report(std::string const& path) {
        std::lock_guard lock(m_mutex);
        std::string body;
        json::Writer w(body);
        w.begin_object();
        w.member("path", path);
        // find and not [], so that asking about a path does not create an entry; one that was not
        // fetched reports 0 and an empty list.
        auto it = m_paths.find(path);
        w.member_u64("gets", it == m_paths.end() ? 0 : it->second.gets);
        w.key("userAgents");
        w.begin_array();
        if (it != m_paths.end()) {
            for (auto const& agent : it->second.user_agents)
                w.string(agent);
        }
        w.end_array();
        w.end_object();
        return Response::json(200, std::move(body));
    }

    void clear() {
        std::lock_guard lock(m_mutex);
        m_paths.clear();
    }

private:
    struct Entry {
        std::uint64_t gets = 0;
        std::set<std::string> user_agents;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_paths;
};

bool known_map(std::string_view map) {
    for (auto id : map_ids) {
        if (id == map)
            return true;
    }
    return false;
}

// Takes one to three digits, so the value stays below 1000 and cannot overflow. `limit` itself is
// refused: with limit 4, "3" and "003" give 3 and "4" gives nothing.
std::optional<int> small_number(std::string const& text, int limit) {
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        value = value * 10 + (ch - '0');
    }
    if (value >= limit)
        return std::nullopt;
    return value;
}

// draw_icon hashes the name into colours, so there is no list of known icons to check against;
// this bounds the length and the characters instead.
bool icon_name_ok(std::string_view name) {
    if (name.empty() || name.size() > 160)
        return false;
    for (char ch : name) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                  ch == '-' || ch == '_' || ch == '.';
        if (!ok)
            return false;
    }
    return true;
}

Response picture(std::optional<std::string> bytes, std::string_view content_type) {
    if (!bytes)
        return Response::error(500, "picture_failed", "The picture could not be drawn.");
    Response r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", std::string(content_type));
    r.headers.emplace_back("Cache-Control", "public, max-age=31536000");
    r.body = std::move(*bytes);
    return r;
}

Response not_found() {
    return Response::error(404, "not_found", "No such picture.");
}

} // namespace

void register_picture_routes(ServiceContext& context) {
    auto cache = std::make_shared<PictureCache>();
    auto cached = [cache](std::string const& key, auto draw) -> std::optional<std::string> {
        // The lock is not held while drawing, so two requests for the same new path may both draw
        // it and store equal bytes. A failed draw is not stored and is tried again next time.
        if (auto hit = cache->get(key))
            return hit;
        auto bytes = draw();
        if (bytes)
            cache->put(key, *bytes);
        return bytes;
    };

    auto gets = std::make_shared<PictureGets>();
    context.control_routes.add("GET", "/__control/pictures", [gets](Request& r) {
        return gets->report(r.query_param("path").value_or(""));
    });
    context.control_routes.add("DELETE", "/__control/pictures", [gets](Request&) {
        gets->clear();
        return Response::no_content();
    });

    context.routes.add("GET", "/tiles/{map}/{z}/{x}/{y}.jpg", [cached, gets](Request& r) {
        // Counted before the checks and the cache, so a refused path and one answered from the
        // cache both show up in the report.
        gets->count(r);
        auto const& map = r.param("map");
        // The zoom is checked before it is used as a shift below. Zoom z has 1 << z columns and
        // rows: at zoom 2, x and y run from 0 to 3.
        auto z = small_number(r.param("z"), max_tile_zoom + 1);
        if (!known_map(map) || !z)
            return not_found();
        auto x = small_number(r.param("x"), 1 << *z);
        auto y = small_number(r.param("y"), 1 << *z);
        if (!x || !y)
            return not_found();
        return picture(cached(r.path, [&] { return encode_jpeg(draw_tile(map, *z, *x, *y)); }), "image/jpeg");
    });
    context.routes.add("GET", "/maps/{name}.jpg", [cached, gets](Request& r) {
        gets->count(r);
        std::string name = r.param("name");
        bool thumb = name.ends_with("-thumb");
        // "-thumb" is six characters. The cache key is the full path, so the thumb and the large
        // picture of one map are kept apart.
        std::string map = thumb ? name.substr(0, name.size() - 6) : name;
        if (!known_map(map))
            return not_found();
        return picture(cached(r.path, [&] { return encode_jpeg(draw_map(map, thumb ? 480 : 1024)); }),
                       "image/jpeg");
    });
    context.routes.add("GET", "/icons/{icon}.webp", [cached](Request& r) {
        auto const& icon = r.param("icon");
        if (!icon_name_ok(icon))
            return not_found();
        return picture(cached(r.path, [&] { return encode_webp(draw_icon(icon)); }), "image/webp");
    });
}

} // namespace roost::dev
