#include "fits_format.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#ifdef GRIDIMAGE_WITH_FITS
#include <dlfcn.h>
#include <fitsio.h>
#endif

#include "text_format.h"

namespace gridimage_tool {

#ifdef GRIDIMAGE_WITH_FITS

namespace {

constexpr std::size_t FITS_BLOCK = 2880;

// cfitsio, loaded only when a FITS file is read or written: linked in, it
// and the network libraries it needs would add milliseconds to every start
// of the tool, FITS or not.
class Cfitsio {
 public:
  Cfitsio() = default;
  Cfitsio(const Cfitsio &) = delete;
  Cfitsio &operator=(const Cfitsio &) = delete;
  ~Cfitsio() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  // False after saying why the library cannot be used.
  bool load(const char *name) {
    handle_ = ::dlopen(GRIDIMAGE_CFITSIO_SONAME, RTLD_NOW | RTLD_LOCAL);
    const bool found =
        handle_ != nullptr && find(&get_errstatus, "ffgerr") &&
        find(&clear_errmsg, "ffcmsg") && find(&close_file, "ffclos") &&
        find(&movabs_hdu, "ffmahd") && find(&get_img_paramll, "ffgiprll") &&
        find(&open_memfile, "ffomem") && find(&read_img, "ffgpv") &&
        find(&create_memfile, "ffimem") && find(&create_img, "ffcrim") &&
        find(&write_img, "ffppr") && find(&flush_file, "ffflus") &&
        find(&get_hduaddrll, "ffghadll") &&
        find(&is_compressed_image, "fits_is_compressed_image") &&
        find(&set_hdustruc, "ffrdef");
    if (!found) {
      const char *why = ::dlerror();
      say("gridimage: %s: cannot load cfitsio (%s)\n", name,
          why != nullptr ? why : "out of memory");
    }
    return found;
  }

  decltype(&ffgerr) get_errstatus = nullptr;
  decltype(&ffcmsg) clear_errmsg = nullptr;
  decltype(&ffclos) close_file = nullptr;
  decltype(&ffmahd) movabs_hdu = nullptr;
  decltype(&ffgiprll) get_img_paramll = nullptr;
  decltype(&ffomem) open_memfile = nullptr;
  decltype(&ffgpv) read_img = nullptr;
  decltype(&ffimem) create_memfile = nullptr;
  decltype(&ffcrim) create_img = nullptr;
  decltype(&ffppr) write_img = nullptr;
  decltype(&ffflus) flush_file = nullptr;
  decltype(&ffghadll) get_hduaddrll = nullptr;
  decltype(&fits_is_compressed_image) is_compressed_image = nullptr;
  decltype(&ffrdef) set_hdustruc = nullptr;

 private:
  template <typename F>
  bool find(F *function, const char *symbol) {
    *function = reinterpret_cast<F>(::dlsym(handle_, symbol));
    return *function != nullptr;
  }

  void *handle_ = nullptr;
};

// Says what cfitsio's status means, and clears its message stack so that a
// later file starts afresh.
bool fits_failed(const Cfitsio &fits, const char *name, int status) {
  char text[FLEN_STATUS];
  fits.get_errstatus(status, text);
  fits.clear_errmsg();
  if (status == MEMORY_ALLOCATION) {
    say("gridimage: %s: out of memory\n", name);
  } else {
    say("gridimage: %s: FITS: %s\n", name, text);
  }
  return false;
}

// Closes a file opened by cfitsio when it goes, whatever the path out.
struct Fits_closer {
  const Cfitsio &fits;
  fitsfile *file = nullptr;
  ~Fits_closer() {
    int ignored = 0;
    if (file != nullptr) fits.close_file(file, &ignored);
  }
};

// Whether the header that starts at byte `at` of the file marks its HDU as a
// tile-compressed image (ZIMAGE = T, the keyword in any case). cfitsio
// unpacks such an image's parameters as soon as it moves to the HDU, and
// on a hostile header it divides by zero there; so this is asked of the
// bytes before cfitsio moves.
bool holds_compressed_image(const unsigned char *bytes, std::size_t size,
                            std::size_t at) {
  constexpr std::size_t CARD = 80;
  for (; at <= size && size - at >= CARD; at += CARD) {
    const unsigned char *card = bytes + at;
    if (std::memcmp(card, "END     ", 8) == 0) return false;
    bool named = true;
    for (int i = 0; i < 8; ++i)
      named = named && std::toupper(card[i]) == "ZIMAGE  "[i];
    if (!named || card[8] != '=') continue;
    for (std::size_t i = 9; i < CARD; ++i) {
      if (card[i] == ' ') continue;
      if (std::toupper(card[i]) == 'T') return true;
      break;
    }
  }
  return false;
}

// Moves to the first HDU with image data and reports its axes. False after
// saying why there is none, or that it is a tile-compressed image, which is
// not read.
bool find_image(const Cfitsio &fits, const char *name, fitsfile *file,
                const unsigned char *bytes, std::size_t size, int *bitpix,
                int *naxis, LONGLONG naxes[], int max_axes) {
  bool saw_table = false;
  LONGLONG next_header = 0;  // where the next HDU's header starts
  for (int hdu = 1;; ++hdu) {
    int status = 0;
    int type = 0;
    if (hdu > 1 && next_header >= 0 &&
        holds_compressed_image(bytes, size,
                               static_cast<std::size_t>(next_header))) {
      say("gridimage: %s: a tile-compressed FITS image, which gridimage "
          "does not read\n",
          name);
      return false;
    }
    if (fits.movabs_hdu(file, hdu, &type, &status) != 0) {
      if (status == END_OF_FILE && hdu > 1) {
        fits.clear_errmsg();
        say(saw_table ? "gridimage: %s: a FITS table, not an image\n"
                      : "gridimage: %s: no image in this FITS file\n",
            name);
        return false;
      }
      return fits_failed(fits, name, status);
    }
    LONGLONG head = 0, data = 0;
    if (fits.get_hduaddrll(file, &head, &data, &next_header, &status) != 0)
      return fits_failed(fits, name, status);
    if (type != IMAGE_HDU) {
      saw_table = true;
      continue;
    }
    if (fits.get_img_paramll(file, max_axes, bitpix, naxis, naxes, &status))
      return fits_failed(fits, name, status);
    if (*naxis > 0) return true;
  }
}

}  // namespace

bool fits_built_in() { return true; }

bool read_fits(const char *name, const void *bytes, std::size_t size,
               Map_file *map, std::size_t max_values) {
  Cfitsio fits;
  if (!fits.load(name)) return false;
  Fits_closer closer{fits};
  int status = 0;
  void *memory = const_cast<void *>(bytes);
  std::size_t memory_size = size;
  // cfitsio reads a file in memory by whole 2880-byte blocks, past the end
  // of one that stops short of a block: such a file is read from a copy
  // padded with zeros, and its data are checked against the true size.
  std::vector<unsigned char> padded;
  if (size % FITS_BLOCK != 0) {
    try {
      padded.resize((size / FITS_BLOCK + 1) * FITS_BLOCK);
    } catch (const std::bad_alloc &) {
      say("gridimage: %s: out of memory\n", name);
      return false;
    }
    std::memcpy(padded.data(), bytes, size);
    memory = padded.data();
    memory_size = padded.size();
  }
  // The name given to cfitsio only labels the file in memory: the user's
  // name could hold brackets that cfitsio would read as a filter.
  if (fits.open_memfile(&closer.file, "map.fits", READONLY, &memory,
                        &memory_size, 0, nullptr, &status) != 0) {
    closer.file = nullptr;
    return fits_failed(fits, name, status);
  }
  constexpr int MAX_AXES = 9;
  int bitpix = 0;
  int naxis = 0;
  LONGLONG naxes[MAX_AXES] = {};
  if (!find_image(fits, name, closer.file,
                  static_cast<const unsigned char *>(memory), memory_size,
                  &bitpix, &naxis, naxes, MAX_AXES))
    return false;
  // cfitsio 4.2 does not report that it could not allocate an HDU's column
  // table, and its reading would go on without one.
  if (closer.file->Fptr->tableptr == nullptr) {
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
  if (naxis > MAX_AXES) {
    say("gridimage: %s: a %d-dimensional FITS image, not a map\n", name, naxis);
    return false;
  }
  // Axes of length 1 beyond the second leave a map a map.
  int dimensions = naxis;
  while (dimensions > 2 && naxes[dimensions - 1] == 1) --dimensions;
  if (dimensions != 2) {
    if (dimensions > 2) {
      say("gridimage: %s: a FITS cube (%d axes), not a map\n", name,
          dimensions);
    } else {
      say("gridimage: %s: a 1-dimensional FITS image, not a map\n", name);
    }
    return false;
  }
  const LONGLONG nx = naxes[0];
  const LONGLONG ny = naxes[1];
  if (nx < 1 || ny < 1) {
    say("gridimage: %s: an empty FITS image\n", name);
    return false;
  }
  const LONGLONG most = static_cast<LONGLONG>(max_values);
  if (nx > most || ny > most / nx) {
    say("gridimage: %s: a %lld x %lld FITS image, more than a map can hold\n",
        name, nx, ny);
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(nx * ny);
  // Checked before the values are allocated: a header alone can claim
  // any size. A compressed image may hold more values than bytes.
  LONGLONG head = 0, data = 0, end = 0;
  if (fits.get_hduaddrll(closer.file, &head, &data, &end, &status) != 0)
    return fits_failed(fits, name, status);
  const int compressed = fits.is_compressed_image(closer.file, &status);
  if (status != 0) return fits_failed(fits, name, status);
  const unsigned long long wanted =
      compressed
          ? static_cast<unsigned long long>(end)
          : static_cast<unsigned long long>(data) +
                static_cast<unsigned long long>(count) *
                    static_cast<unsigned>(bitpix < 0 ? -bitpix : bitpix) / 8;
  // cfitsio reads a data unit that runs past the end of a file in memory
  // from beyond it; the end of a compressed image's table is padded.
  if (wanted > (compressed ? memory_size : size)) {
    say("gridimage: %s: FITS: the file ends before its %lld x %lld values\n",
        name, nx, ny);
    return false;
  }
  try {
    map->values.resize(count);
  } catch (const std::bad_alloc &) {
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
  float undefined = std::numeric_limits<float>::quiet_NaN();
  int any_undefined = 0;
  if (fits.read_img(closer.file, TFLOAT, 1, static_cast<LONGLONG>(count),
                    &undefined, map->values.data(), &any_undefined,
                    &status) != 0) {
    return fits_failed(fits, name, status);
  }
  map->nx = static_cast<int>(nx);
  map->ny = static_cast<int>(ny);
  map->complex = false;
  map->bytes = static_cast<long long>(size);
  return true;
}

Fits_file::~Fits_file() { std::free(bytes); }

bool make_fits(const char *name, const float *values, int nx, int ny,
               Fits_file *fits_file) {
  Cfitsio fits;
  if (!fits.load(name)) return false;
  const std::size_t count = static_cast<std::size_t>(nx) * ny;
  const std::size_t data_blocks =
      (count * sizeof(float) + FITS_BLOCK - 1) / FITS_BLOCK;
  // One block of header and the data: all the file needs, so that cfitsio
  // rarely has to grow it.
  std::size_t memory_size = (1 + data_blocks) * FITS_BLOCK;
  void *memory = std::malloc(memory_size);
  if (memory == nullptr) {
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
  struct Memory_owner {
    void **memory;
    ~Memory_owner() { std::free(*memory); }
  } owner{&memory};
  fitsfile *file = nullptr;
  int status = 0;
  if (fits.create_memfile(&file, &memory, &memory_size, FITS_BLOCK,
                          std::realloc, &status) != 0) {
    return fits_failed(fits, name, status);
  }
  Fits_closer closer{fits, file};
  // Each step only once the last has worked: after a failure cfitsio's
  // state is not one every later call checks for.
  long naxes[2] = {nx, ny};
  LONGLONG head = 0, data = 0, end = 0;
  // The structure of the new image is set up here, where a failure can be
  // seen: cfitsio 4.2 does not report that it could not allocate the
  // column table, and its writing would go on without one.
  if (fits.create_img(file, FLOAT_IMG, 2, naxes, &status) != 0 ||
      fits.set_hdustruc(file, &status) != 0) {
    return fits_failed(fits, name, status);
  }
  if (file->Fptr->tableptr == nullptr) {
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
  if (fits.write_img(file, TFLOAT, 1, static_cast<LONGLONG>(count),
                     const_cast<float *>(values), &status) != 0 ||
      fits.flush_file(file, &status) != 0 ||
      fits.get_hduaddrll(file, &head, &data, &end, &status) != 0) {
    return fits_failed(fits, name, status);
  }
  closer.file = nullptr;
  if (fits.close_file(file, &status) != 0)
    return fits_failed(fits, name, status);
  // The file ends with the data's last block; the memory may run on.
  const std::size_t length = (static_cast<std::size_t>(end) + FITS_BLOCK - 1) /
                             FITS_BLOCK * FITS_BLOCK;
  std::free(fits_file->bytes);
  fits_file->bytes = memory;
  fits_file->size = length < memory_size ? length : memory_size;
  memory = nullptr;
  return true;
}

#else  // without cfitsio

namespace {

bool not_built_in(const char *name) {
  say("gridimage: %s: this gridimage was built without FITS support\n", name);
  return false;
}

}  // namespace

bool fits_built_in() { return false; }

bool read_fits(const char *name, const void *, std::size_t, Map_file *,
               std::size_t) {
  return not_built_in(name);
}

Fits_file::~Fits_file() { std::free(bytes); }

bool make_fits(const char *name, const float *, int, int, Fits_file *) {
  return not_built_in(name);
}

#endif

}  // namespace gridimage_tool
