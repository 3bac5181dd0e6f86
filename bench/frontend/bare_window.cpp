// The baseline bench_frontend measures the program against: a bare GTK window
// of the main window's size holding one WebKit view that shows a static page,
// with nothing else in the process. Its start and its memory are what any
// program on this toolkit pays before it does anything of its own.
//
// With BARE_WINDOW_SCENE=1 in its environment the page holds instead one
// three.js WebGL scene as large as the home page's (59 % × 96 % of the
// window), with the home scene's renderer settings (antialiasing, alpha) and
// its plane and grid, drawn once: what the engine pays for such a scene
// before the program does anything else. three's modules are served from its
// build folder through a scheme of the window's own.

#include <cstdlib>
#include <fstream>
#include <gtk/gtk.h>
#include <iterator>
#include <string>
#include <webkit2/webkit2.h>

namespace {

constexpr char const* kScenePage = R"HTML(<!doctype html>
<html lang="en">
  <head>
    <meta charset="utf-8" />
    <title>TARNOCK ROOST</title>
    <style>
      html, body { margin: 0; height: 100%; background: #0d1014; }
      #scene { position: absolute; top: 2%; right: 0; width: 59%; height: 96%; overflow: hidden; }
      canvas { position: absolute; inset: 0; width: 100%; height: 100%; display: block; }
    </style>
  </head>
  <body>
    <div id="scene"></div>
    <script type="module">
      import * as THREE from './three.module.js';
      const block = document.getElementById('scene');
      const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, powerPreference: 'high-performance' });
      renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 1.75));
      renderer.outputColorSpace = THREE.SRGBColorSpace;
      renderer.setClearColor(0x000000, 0);
      block.append(renderer.domElement);
      const camera = new THREE.PerspectiveCamera(34, 1, 0.1, 20);
      camera.position.set(0, 1.78, 2.92);
      camera.lookAt(0, 0, 0.55);
      const plane = new THREE.Mesh(new THREE.PlaneGeometry(5.6, 5.6, 1, 1),
        new THREE.MeshBasicMaterial({ color: 0x53635f, transparent: true, opacity: 0.95 }));
      plane.rotation.x = -Math.PI / 2;
      const grid = new THREE.GridHelper(5.6, 24, 0xe69b43, 0xa8b3ad);
      grid.position.y = 0.006;
      const scene = new THREE.Scene();
      scene.add(plane, grid);
      const width = Math.max(1, Math.round(block.clientWidth));
      const height = Math.max(1, Math.round(block.clientHeight));
      renderer.setSize(width, height, false);
      camera.aspect = width / height;
      camera.updateProjectionMatrix();
      renderer.render(scene, camera);
    </script>
  </body>
</html>)HTML";

// bare://scene/index.html is the scene page; the rest of bare://scene/ is
// three's build folder, files of plain names only.
void on_bare_request(WebKitURISchemeRequest* request, gpointer) {
    std::string const path = webkit_uri_scheme_request_get_path(request);
    std::string body;
    char const* type = "text/javascript";
    if (path == "/index.html") {
        body = kScenePage;
        type = "text/html";
    } else if (path.size() > 1 && path.find('/', 1) == std::string::npos &&
               path.find("..") == std::string::npos) {
        std::ifstream file(std::string(THREE_BUILD_DIR) + path, std::ios::binary);
        if (!file) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        body.assign(std::istreambuf_iterator<char>(file), {});
    }
    auto const size = static_cast<gssize>(body.size());
    auto* bytes = g_bytes_new(body.data(), body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, size, type);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

constexpr char const* kPage = R"HTML(<!doctype html>
<html lang="en">
  <head>
    <meta charset="utf-8" />
    <title>TARNOCK ROOST</title>
    <style>
      html, body { margin: 0; height: 100%; background: #0d1014; color: #e8e4da; font: 15px sans-serif; }
      main { padding: 48px 64px; }
      h1 { font-size: 32px; margin: 0 0 12px; }
      p { max-width: 60ch; line-height: 1.5; color: #a9a69d; }
    </style>
  </head>
  <body>
    <main>
      <h1>A static page</h1>
      <p>The same window, the same web engine, and no script, state or data behind it.</p>
    </main>
  </body>
</html>)HTML";

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "TARNOCK ROOST");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    auto* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    char const* scene = std::getenv("BARE_WINDOW_SCENE");
    bool const with_scene = scene && std::string(scene) == "1";
    if (with_scene) {
        auto* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
        webkit_web_context_register_uri_scheme(context, "bare", &on_bare_request, nullptr, nullptr);
    }
    auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    // A scene that fails says why in the log.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(web), TRUE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
    if (with_scene)
        webkit_web_view_load_uri(web, "bare://scene/index.html");
    else
        webkit_web_view_load_html(web, kPage, "about:blank");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
