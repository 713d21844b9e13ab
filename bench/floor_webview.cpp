// The floor for the start-up and memory benchmarks: the least a GTK 3 + WebKitGTK 4.1 program
// does to show one page. One window titled like the toolbar ("Lirevo"), frameless like it, with
// one web view that loads the toolbar's page from the repository as file://; the window is shown
// when the load has finished, as the toolbar is shown only once its page has measured itself.
// It paints on the CPU as Lirevo's web views do (hardware acceleration policy "never", see
// src/platform/linux/gtk_web.cpp): with GL compositing the web process first sets up GL, paints
// over a second later and holds more memory, which is not the work the program does.
//
//   floor_webview [PAGE]     PAGE defaults to webui/index.html of the source tree

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#ifndef LIREVO_WEBUI_DIR
#error "LIREVO_WEBUI_DIR must name the webui folder"
#endif

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
    if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show_all(GTK_WIDGET(window));
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* page = argc > 1 ? argv[1] : LIREVO_WEBUI_DIR "/index.html";

    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(page, nullptr, &error);
    if (uri == nullptr) {
        std::fprintf(stderr, "floor_webview: %s\n", error->message);
        g_error_free(error);
        return 2;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Lirevo");
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 170);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);

    gtk_main();
    return 0;
}
