/*
 * Finds a font for a list of candidate file names and draws text into 8-bit coverage masks. The
 * raster keeps a fontconfig configuration and a Pango font map; load_font turns a candidate into a
 * family and weight, and make_font builds from them a face with its own Pango context. A face
 * makes a fresh layout for each measuring or drawing call. Raster and faces share one process-wide
 * mutex that is not recursive, so a helper that locks it must be called with it free.
 */
#include "platform/linux/pango_text_raster.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace lirevo::linux_backend {

namespace {

struct Face {
    std::vector<std::string> families;  // in order of preference
    bool bold;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What the candidate files stand for among the system's fonts.
Face face_of(const std::string& file) {
    // Matching ignores case here, so "SegoeUIB.TTF" gives bold Segoe UI, while load_font looks in
    // the font folder for the name as it was written.
    const std::string name = lower(file);
    if (name == "segoeui.ttf") return {{"Segoe UI"}, false};
    if (name == "segoeuib.ttf") return {{"Segoe UI"}, true};
    if (name == "verdana.ttf") return {{"Verdana"}, false};
    if (name == "verdanab.ttf") return {{"Verdana"}, true};
    if (name == "arial.ttf") return {{"Arial"}, false};
    if (name == "arialbd.ttf") return {{"Arial"}, true};
    if (name == "comic.ttf") return {{"OpenDyslexic", "Comic Sans MS"}, false};
    if (name == "comicbd.ttf") return {{"OpenDyslexic", "Comic Sans MS"}, true};
    // An unknown name stands for no family and can only be found as a file. Its weight still
    // counts for the fallback, so "MyFont-Bold.ttf" asks for a bold one.
    return {{}, name.find("bd") != std::string::npos || name.find("bold") != std::string::npos};
}

// One lock for every Pango, cairo and fontconfig call of this raster: they share one font
// map, and Pango's objects are not for concurrent use.
std::mutex& pango_lock() {
    static std::mutex lock;
    return lock;
}

// Rounds to the nearest pixel for values from zero up: with 1024 units to a pixel, 1535 gives 1
// and 1536 gives 2.
int pixels(int pango_units) { return (pango_units + PANGO_SCALE / 2) / PANGO_SCALE; }

class PangoFace final : public TextFont {
  public:
    // Takes over the description, which the destructor frees. It runs with pango_lock held by
    // make_font and so must not lock it again.
    PangoFace(PangoFontMap* map, PangoFontDescription* description, std::string name, bool fallback)
        : context_(pango_font_map_create_context(map)),
          description_(description),
          name_(std::move(name)),
          fallback_(fallback) {
        // The options go into the context before the metrics are read. Gray antialiasing gives the
        // single coverage value per pixel that the A8 surface in draw holds.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context_, options);
        cairo_font_options_destroy(options);
        PangoFontMetrics* metrics = pango_context_get_metrics(context_, description_, nullptr);
        ascent_ = pixels(pango_font_metrics_get_ascent(metrics));
        descent_ = pixels(pango_font_metrics_get_descent(metrics));
        pango_font_metrics_unref(metrics);
    }
    ~PangoFace() override {
        // The destructor locks for itself, so the last reference to a face must not be dropped by
        // a thread that already holds pango_lock.
        std::lock_guard lock(pango_lock());
        pango_font_description_free(description_);
        g_object_unref(context_);
    }
    int ascent() const override { return ascent_; }
    int descent() const override { return descent_; }
    int text_width(std::string_view utf8) const override {
        if (utf8.empty()) return 0;
        std::lock_guard lock(pango_lock());
        PangoLayout* layout = make_layout(utf8);
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        return std::max(0, logical.x + logical.width);
    }
    TextMask draw(std::string_view utf8) const override {
        TextMask mask;
        if (utf8.empty()) return mask;
        std::lock_guard lock(pango_lock());
        PangoLayout* layout = make_layout(utf8);
        PangoRectangle ink, logical;
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        // The layout's top lies `shift` above the origin (the ascender line).
        const int shift = pixels(pango_layout_get_baseline(layout)) - ascent_;
        // The box takes in the origin, the ink and the logical extents, plus a spare pixel on each
        // side. With ink.x at -2 and a right end of 41, x0 is -3, x1 is 42 and the mask is 45
        // pixels wide.
        const int x0 = std::min(0, ink.x) - 1, y0 = std::min(0, ink.y) - 1;
        const int x1 = std::max(logical.x + logical.width, ink.x + ink.width) + 1;
        const int y1 = std::max(logical.y + logical.height, ink.y + ink.height) + 1;
        const int width = x1 - x0, height = y1 - y0;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
        cairo_t* cr = cairo_create(surface);
        // Puts the box corner (x0, y0) on surface pixel (0, 0); ink left of the origin or above it
        // would be cut off otherwise.
        cairo_move_to(cr, -x0, -y0);
        pango_cairo_show_layout(cr, layout);
        cairo_destroy(cr);
        // Cairo may hold drawing back, so the surface is flushed before its bytes are read
        // directly.
        cairo_surface_flush(surface);
        mask.left = x0;
        // Keeps the baseline at ascent_ when a fallback font makes the line taller: with ascent_
        // 15 and a layout baseline of 18, shift is 3 and a y0 of -1 gives a top of -4, so mask row
        // 19, the baseline, falls on 15.
        mask.top = y0 - shift;
        mask.width = width;
        mask.height = height;
        mask.coverage.resize(static_cast<std::size_t>(width) * height);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        // Cairo may pad the rows, so they are copied one by one: 45 pixels can have a stride of
        // 48, while the mask packs its rows at 45.
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < height; ++y)
            std::copy_n(data + static_cast<std::size_t>(y) * stride, width,
                        mask.coverage.data() + static_cast<std::size_t>(y) * width);
        cairo_surface_destroy(surface);
        g_object_unref(layout);
        return mask;
    }
    std::string description() const override { return name_; }
    bool is_fallback() const override { return fallback_; }

  private:
    // The caller must hold pango_lock and unref the layout it gets.
    PangoLayout* make_layout(std::string_view utf8) const {
        PangoLayout* layout = pango_layout_new(context_);
        pango_layout_set_font_description(layout, description_);
        pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
        return layout;
    }

    PangoContext* context_;
    PangoFontDescription* description_;
    std::string name_;
    bool fallback_;
    int ascent_ = 0;
    int descent_ = 0;
};

class PangoTextRaster final : public TextRaster {
  public:
    PangoTextRaster() {
        std::lock_guard lock(pango_lock());
        // Files that from_file adds go into this configuration and not into the process's current
        // one.
        config_ = FcInitLoadConfigAndFonts();
        map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (map_ && PANGO_IS_FC_FONT_MAP(map_))
            pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_), config_);
    }
    ~PangoTextRaster() override {
        std::lock_guard lock(pango_lock());
        if (map_) g_object_unref(map_);
        if (config_) FcConfigDestroy(config_);
    }

    std::shared_ptr<const TextFont> load_font(const std::vector<std::string>& candidates,
                                              int pixel_size,
                                              const std::filesystem::path& font_folder) override {
        pixel_size = std::max(1, pixel_size);
        bool list_bold = false;
        for (const auto& candidate : candidates) {
            const Face face = face_of(candidate);
            // One bold candidate makes the fallback bold: "segoeui.ttf" followed by "arialbd.ttf"
            // ends in bold DejaVu Sans when neither is found.
            list_bold = list_bold || face.bold;
            if (!font_folder.empty()) {
                std::error_code error;
                const auto file = font_folder / candidate;
                if (std::filesystem::is_regular_file(file, error))
                    if (auto font = from_file(file, pixel_size)) return font;
            }
            for (const auto& family : face.families)
                if (auto font = from_family(family, face.bold, pixel_size, false)) return font;
        }
        if (auto font = from_family("DejaVu Sans", list_bold, pixel_size, true)) return font;
        // "Sans" is a generic name that fontconfig resolves to some font, so it goes past the
        // exact check of from_family. The result is null when there is no font map.
        return make_font("Sans", list_bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL,
                         PANGO_STYLE_NORMAL, pixel_size, "Sans", true);
    }

  private:
    std::shared_ptr<const TextFont> make_font(const std::string& family, PangoWeight weight,
                                              PangoStyle style, int pixel_size, std::string name,
                                              bool fallback) {
        std::lock_guard lock(pango_lock());
        if (!map_) return nullptr;
        PangoFontDescription* description = pango_font_description_new();
        pango_font_description_set_family(description, family.c_str());
        pango_font_description_set_weight(description, weight);
        pango_font_description_set_style(description, style);
        // An absolute size counts pixels, not points: 16 becomes 16 * 1024 Pango units.
        pango_font_description_set_absolute_size(description, pixel_size * PANGO_SCALE);
        return std::make_shared<PangoFace>(map_, description, std::move(name), fallback);
    }

    // The family exactly as named (fontconfig substitutes another one for a missing family).
    std::shared_ptr<const TextFont> from_family(const std::string& family, bool bold,
                                                int pixel_size, bool fallback) {
        bool found = false;
        {
            std::lock_guard lock(pango_lock());
            FcPattern* pattern = FcPatternCreate();
            FcPatternAddString(pattern, FC_FAMILY,
                               reinterpret_cast<const FcChar8*>(family.c_str()));
            // Just the family is asked for, so one without a bold face counts as found for a bold
            // request too. The lock ends with this block because make_font takes it again.
            FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
            FcFontSet* set = FcFontList(config_, pattern, objects);
            found = set && set->nfont > 0;
            if (set) FcFontSetDestroy(set);
            FcObjectSetDestroy(objects);
            FcPatternDestroy(pattern);
        }
        if (!found) return nullptr;
        return make_font(family, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL,
                         pixel_size, family + (bold ? " Bold" : ""), fallback);
    }

    // A file of the font folder: added to this raster's fonts once, then asked for by the
    // family, weight and slant the file declares.
    std::shared_ptr<const TextFont> from_file(const std::filesystem::path& file, int pixel_size) {
        std::string family;
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        {
            std::lock_guard lock(pango_lock());
            int count = 0;
            FcPattern* query =
                FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
            if (!query) return nullptr;
            FcChar8* name = nullptr;
            // The name points into the query, so it is copied before the query is destroyed. A
            // file that declares no family cannot be asked for by name and is refused.
            if (FcPatternGetString(query, FC_FAMILY, 0, &name) == FcResultMatch && name)
                family = reinterpret_cast<const char*>(name);
            FcPatternGetInteger(query, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(query, FC_SLANT, 0, &slant);
            FcPatternDestroy(query);
            if (family.empty()) return nullptr;
            // The set keeps a path from being added twice. After an addition the font map has to
            // be told, or it could go on choosing from the fonts it knew before.
            if (added_.insert(file.string()).second) {
                if (!FcConfigAppFontAddFile(config_,
                                            reinterpret_cast<const FcChar8*>(file.c_str())))
                    return nullptr;
                if (map_ && PANGO_IS_FC_FONT_MAP(map_))
                    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map_));
            }
        }
        // Fontconfig has its own weight scale: its regular 80 becomes 400 and its bold 200 becomes
        // 700, and a weight that cannot be converted counts as normal. A slant other than roman,
        // oblique included, is asked for as italic.
        const auto pango_weight = static_cast<PangoWeight>(
            FcWeightToOpenType(weight) > 0 ? FcWeightToOpenType(weight) : PANGO_WEIGHT_NORMAL);
        return make_font(family, pango_weight,
                         slant == FC_SLANT_ROMAN ? PANGO_STYLE_NORMAL : PANGO_STYLE_ITALIC,
                         pixel_size, file.string(), false);
    }

    FcConfig* config_ = nullptr;
    PangoFontMap* map_ = nullptr;
    std::set<std::string> added_;
};

}  // namespace

std::unique_ptr<TextRaster> make_pango_text_raster() { return std::make_unique<PangoTextRaster>(); }

}  // namespace lirevo::linux_backend
