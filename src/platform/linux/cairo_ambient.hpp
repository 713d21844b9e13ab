#pragma once
// The ambient layer of a GTK window: drawn with cairo over the window's children after they
// have drawn, at each kind's own few frames a second, into the area its particles cover.

#include <gtk/gtk.h>

#include <memory>

#include "platform/ambient.hpp"

namespace lirevo::linux_backend {

// Draws over `window` (a GtkWindow) from its first scene on. The timer runs only while the
// scene runs and the window is mapped, not minimised and not fully covered. The layer must be
// destroyed before the window (or with it: it lets go of the window when that is destroyed).
std::unique_ptr<AmbientLayer> make_cairo_ambient(GtkWidget* window);

// One frame of a kind into `cr` after `seconds` of motion from `seed`, on an area of `width` x
// `height` (for comparing the layer's look with the page's canvas and for tests).
void render_ambient_still(cairo_t* cr, const AmbientScene& scene, double seconds, unsigned seed);

}  // namespace lirevo::linux_backend
