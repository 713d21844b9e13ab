#pragma once
// The ambient layer of a GTK window: drawn with cairo over the window's children after they
// have drawn, at each kind's own few frames a second, into the area its particles cover.

#include <memory>

#include "platform/api/ambient.hpp"
#include "platform/api/types.hpp"

typedef struct _GtkWidget GtkWidget;

namespace lirevo::linux_backend {

// Draws over `window` (a GtkWindow) from its first scene on. The timer runs only while the
// scene runs and the window is mapped, not minimised and not fully covered. The layer must be
// destroyed before the window (or with it: it lets go of the window when that is destroyed).
std::unique_ptr<AmbientLayer> make_cairo_ambient(GtkWidget* window);

// How often the layer's timer wakes, on average, over `seconds` of the scene's motion from
// `seed` (each wakeup draws a frame, or nothing where a rest has begun).
double ambient_wakeups_per_second(const AmbientScene& scene, double seconds, unsigned seed);

// The layer's picture after `seconds` of motion from `seed` (frames at the kind's own rate), on
// a transparent window area of `width` x `height` pixels.
Image render_ambient_still(const AmbientScene& scene, int width, int height, double seconds,
                           unsigned seed);

}  // namespace lirevo::linux_backend
