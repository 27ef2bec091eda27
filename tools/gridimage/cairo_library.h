// Cairo, loaded by its soname only when a picture is drawn: linked in, it
// and the two dozen libraries it needs (fontconfig, freetype, pixman, X11)
// would add milliseconds to every start of the tool, and their start-up
// code, which runs before main, does not survive a failed allocation.

#ifndef GRIDIMAGE_TOOL_CAIRO_LIBRARY_H
#define GRIDIMAGE_TOOL_CAIRO_LIBRARY_H

#include <cairo.h>
#ifdef CAIRO_HAS_PDF_SURFACE
#include <cairo-pdf.h>
#endif
#ifdef CAIRO_HAS_SVG_SURFACE
#include <cairo-svg.h>
#endif

namespace gridimage_tool {

// The functions the pictures use, each named without its cairo_ prefix.
// clang-format off
#define GRIDIMAGE_CAIRO_FUNCTIONS(X)                                        \
  X(create) X(destroy) X(status) X(status_to_string) X(save) X(restore)     \
  X(translate) X(scale) X(rotate) X(move_to) X(line_to) X(rectangle)        \
  X(stroke) X(fill) X(paint) X(set_source_rgb) X(set_source_surface)        \
  X(get_source) X(pattern_set_filter) X(set_antialias) X(set_line_width)    \
  X(set_line_cap) X(select_font_face) X(set_font_size) X(text_extents)      \
  X(show_text) X(image_surface_create) X(image_surface_get_data)            \
  X(image_surface_get_stride) X(image_surface_get_width)                    \
  X(image_surface_get_height) X(surface_status) X(surface_flush)            \
  X(surface_mark_dirty) X(surface_finish) X(surface_destroy)                \
  X(surface_write_to_png_stream) X(debug_reset_static_data)
// clang-format on

class Cairo {
 public:
  Cairo() = default;
  Cairo(const Cairo &) = delete;
  Cairo &operator=(const Cairo &) = delete;
  // Lets Cairo free its caches of fonts and patterns, and fontconfig its
  // configuration, once nothing of theirs is alive: a leak checker would
  // report them at exit.
  ~Cairo();

  // False after saying why the library cannot be used ("gridimage: NAME:
  // cannot load Cairo (...)").
  bool load(const char *name);

#define GRIDIMAGE_CAIRO_MEMBER(f) decltype(&::cairo_##f) f = nullptr;
  GRIDIMAGE_CAIRO_FUNCTIONS(GRIDIMAGE_CAIRO_MEMBER)
#undef GRIDIMAGE_CAIRO_MEMBER
  // Null where this Cairo was built without them.
#ifdef CAIRO_HAS_SVG_SURFACE
  decltype(&::cairo_svg_surface_create_for_stream)
      svg_surface_create_for_stream = nullptr;
  decltype(&::cairo_svg_surface_set_document_unit)
      svg_surface_set_document_unit = nullptr;
#endif
#ifdef CAIRO_HAS_PDF_SURFACE
  decltype(&::cairo_pdf_surface_create_for_stream)
      pdf_surface_create_for_stream = nullptr;
#endif

 private:
  void (*fontconfig_fini_)() = nullptr;  // FcFini, where Cairo uses fontconfig
  void *handle_ = nullptr;
};

}  // namespace gridimage_tool

#endif
