#include "cairo_library.h"

#include <dlfcn.h>

#include "options.h"

namespace gridimage_tool {
namespace {

template <typename F>
bool find(void *handle, F *function, const char *symbol) {
  *function = reinterpret_cast<F>(::dlsym(handle, symbol));
  return *function != nullptr;
}

}  // namespace

Cairo::~Cairo() {
  if (debug_reset_static_data != nullptr) debug_reset_static_data();
  if (fontconfig_fini_ != nullptr) fontconfig_fini_();
  if (handle_ != nullptr) ::dlclose(handle_);
}

bool Cairo::load(const char *name) {
  // Never unloaded: Cairo and fontconfig keep their caches of fonts and
  // surfaces to the end of the process, which would be lost, and seen as
  // leaked, with the library gone.
  handle_ =
      ::dlopen(GRIDIMAGE_CAIRO_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  bool found = handle_ != nullptr;
#define GRIDIMAGE_CAIRO_FIND(f) found = found && find(handle_, &f, "cairo_" #f);
  GRIDIMAGE_CAIRO_FUNCTIONS(GRIDIMAGE_CAIRO_FIND)
#undef GRIDIMAGE_CAIRO_FIND
  if (!found) {
    const char *why = ::dlerror();
    say("gridimage: %s: cannot load Cairo (%s)\n", name,
        why != nullptr ? why : "out of memory");
    return false;
  }
  // Among the libraries Cairo itself loaded.
  find(handle_, &fontconfig_fini_, "FcFini");
#ifdef CAIRO_HAS_SVG_SURFACE
  if (!find(handle_, &svg_surface_create_for_stream,
            "cairo_svg_surface_create_for_stream") ||
      !find(handle_, &svg_surface_set_document_unit,
            "cairo_svg_surface_set_document_unit"))
    svg_surface_create_for_stream = nullptr;
#endif
#ifdef CAIRO_HAS_PDF_SURFACE
  find(handle_, &pdf_surface_create_for_stream,
       "cairo_pdf_surface_create_for_stream");
#endif
  return true;
}

}  // namespace gridimage_tool
