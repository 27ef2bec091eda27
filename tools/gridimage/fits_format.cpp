#include "fits_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifdef GRIDIMAGE_WITH_FITS
#include <dlfcn.h>
#include <fitsio.h>
#endif

#include "message.h"
#include "output_file.h"
#include "temporary_files.h"

namespace gridimage_tool {

namespace {

// Where the messages of one call go: the header walk and cfitsio's
// wrappers report from deep inside, so each public call below points this
// at its caller's string for its duration (Messages_to), and nothing is
// printed. Per thread, so that threads reading files apart do not mix.
thread_local std::string *messages = nullptr;

[[gnu::format(printf, 1, 2)]] void say(const char *format, ...) {
  char line[1024];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0 || messages == nullptr) return;
  messages->append(line, static_cast<std::size_t>(n) < sizeof line
                             ? static_cast<std::size_t>(n)
                             : sizeof line - 1);
}

struct Messages_to {
  std::string *saved;
  explicit Messages_to(std::string *error) : saved(messages) {
    messages = error;
    if (error != nullptr) error->clear();
  }
  ~Messages_to() { messages = saved; }
  Messages_to(const Messages_to &) = delete;
  Messages_to &operator=(const Messages_to &) = delete;
};

}  // namespace

#ifdef GRIDIMAGE_WITH_FITS

namespace {

constexpr std::size_t BLOCK = 2880;
constexpr std::size_t CARD = 80;
constexpr int MAX_AXES = 999;
// The fixed buffer beside the map: data are read, converted and written
// this many bytes at a time (a whole number of blocks and of 8-byte values).
constexpr std::size_t CHUNK = 64 * BLOCK;
// A data unit no file can hold: sizes beyond it are refused before they
// can wrap.
constexpr unsigned long long MOST_BYTES = 1ull << 62;

// The file as read from its descriptor, front to back, before cfitsio is
// let near it; unwanted data units are skipped by seeking.
struct Source {
  int fd;
  const char *name;
  long long left;             // bytes left in the file
  unsigned long long at = 0;  // bytes consumed so far
  unsigned char *buffer;      // CHUNK bytes
};

// Reads up to n bytes, fewer only at the end of the file: the count, or -1
// after saying why.
long long read_some(Source *in, unsigned char *to, std::size_t n) {
  // A spooled file runs on in padding that is not the file's.
  if (n > static_cast<unsigned long long>(in->left))
    n = static_cast<std::size_t>(in->left);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(in->fd, to + got, n - got);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      say("gridimage: %s: %s\n", in->name, std::strerror(errno));
      return -1;
    }
    got += static_cast<std::size_t>(r);
  }
  in->at += got;
  in->left -= static_cast<long long>(got);
  return static_cast<long long>(got);
}

// Passes over n bytes: 1 when done, 0 when the file ends first, -1 after
// saying why it could not.
int skip(Source *in, unsigned long long n) {
  if (n > static_cast<unsigned long long>(in->left)) return 0;
  if (::lseek(in->fd, static_cast<off_t>(n), SEEK_CUR) < 0) {
    say("gridimage: %s: %s\n", in->name, std::strerror(errno));
    return -1;
  }
  in->left -= static_cast<long long>(n);
  in->at += n;
  return 1;
}

// One header card: its keyword (upper case, up to the first space or '='
// in the first 8 columns) and, when an '=' follows it, the value field.
struct Card {
  char key[9] = {};
  const char *value = nullptr;  // just after the '=', or null
  const char *end = nullptr;
};

// cfitsio, astropy and hand-written headers differ in where the '=' goes
// ("ZIMAGE  = T", "ZIMAGE= T", "ZIMAGE = T"): every form is read alike, so
// that no card can mean one thing here and another to the next reader.
Card split_card(const unsigned char *bytes) {
  const char *card = reinterpret_cast<const char *>(bytes);
  Card c;
  std::size_t i = 0;
  for (; i < 8 && card[i] != ' ' && card[i] != '='; ++i) {
    c.key[i] =
        static_cast<char>(std::toupper(static_cast<unsigned char>(card[i])));
  }
  std::size_t j = i;
  while (j < 10 && card[j] == ' ') ++j;
  if (j < CARD && card[j] == '=') {
    c.value = card + j + 1;
    c.end = card + CARD;
  }
  return c;
}

const char *skip_blanks(const char *p, const char *end) {
  while (p < end && *p == ' ') ++p;
  return p;
}

// Whether the value ends at p: blanks, then nothing or a comment.
bool value_ends(const char *p, const char *end) {
  p = skip_blanks(p, end);
  return p == end || *p == '/';
}

bool logical_value(const Card &c, bool *v) {
  const char *p = skip_blanks(c.value, c.end);
  if (p == c.end || (*p != 'T' && *p != 'F') || !value_ends(p + 1, c.end))
    return false;
  *v = *p == 'T';
  return true;
}

bool integer_value(const Card &c, long long *v) {
  const char *p = skip_blanks(c.value, c.end);
  if (p < c.end && *p == '+') ++p;
  const std::from_chars_result r = std::from_chars(p, c.end, *v);
  return r.ec == std::errc() && r.ptr != p && value_ends(r.ptr, c.end);
}

bool real_value(const Card &c, double *v) {
  const char *p = skip_blanks(c.value, c.end);
  if (p < c.end && *p == '+') ++p;
  // Digits and the letters of an exponent only: from_chars would take
  // "inf" and "nan", which FITS does not write.
  char text[CARD];
  std::size_t n = 0;
  for (; p < c.end && n < sizeof text; ++p, ++n) {
    const char ch = *p;
    if (ch == 'D' || ch == 'd') {
      text[n] = 'e';  // FITS writes double exponents as D
    } else if ((ch >= '0' && ch <= '9') || ch == '.' || ch == '-' ||
               ch == '+' || ch == 'E' || ch == 'e') {
      text[n] = ch;
    } else {
      break;
    }
  }
  if (n == 0 || !value_ends(p, c.end)) return false;
  const std::from_chars_result r = std::from_chars(text, text + n, *v);
  return r.ec == std::errc() && r.ptr == text + n && std::isfinite(*v);
}

// The text of a string value, its trailing blanks dropped.
bool string_value(const Card &c, char *out, std::size_t size) {
  const char *p = skip_blanks(c.value, c.end);
  if (p == c.end || *p != '\'') return false;
  std::size_t n = 0;
  for (++p; p < c.end; ++p) {
    if (*p == '\'') {
      if (p + 1 < c.end && p[1] == '\'') {
        ++p;  // '' stands for one quote
      } else {
        while (n > 0 && out[n - 1] == ' ') --n;
        out[n] = '\0';
        return value_ends(p + 1, c.end);
      }
    }
    if (n + 1 < size) out[n++] = *p;
  }
  return false;
}

enum class Kind { image, table, compressed_image, random_groups, other };

// What the walk needs of one header.
struct Header {
  Kind kind = Kind::other;
  int bitpix = 0;
  int naxis = -1;
  long long naxes[MAX_AXES] = {};
  long long pcount = 0;
  long long gcount = 1;
  bool groups = false;
  bool zimage = false;
  double bscale = 1.0;
  double bzero = 0.0;
  bool has_blank = false;
  long long blank = 0;
  char units[72] = {};                // BUNIT
  unsigned long long data_bytes = 0;  // without the padding
};

// Says what is wrong with HDU hdu; returns -1.
int malformed(const Source &in, int hdu, const char *what) {
  say("gridimage: %s: FITS: HDU %d: %s\n", in.name, hdu, what);
  return -1;
}

// Takes one card into h. False after saying why it cannot stand.
bool take_card(const Source &in, int hdu, const Card &c, Header *h,
               std::bitset<MAX_AXES + 1> *seen_axes, unsigned *seen) {
  enum : unsigned { BITPIX = 1, NAXIS = 2, PCOUNT = 4, GCOUNT = 8 };
  if (c.value == nullptr) return true;
  const auto once = [&](unsigned flag) {
    if ((*seen & flag) != 0) {
      malformed(in, hdu, "a structural keyword given twice");
      return false;
    }
    *seen |= flag;
    return true;
  };
  const auto bad = [&]() {
    char what[64];
    std::snprintf(what, sizeof what, "a bad %s value", c.key);
    malformed(in, hdu, what);
    return false;
  };
  const char *key = c.key;
  long long n = 0;
  if (std::strcmp(key, "BITPIX") == 0) {
    if (!once(BITPIX)) return false;
    if (!integer_value(c, &n) ||
        (n != 8 && n != 16 && n != 32 && n != 64 && n != -32 && n != -64))
      return bad();
    h->bitpix = static_cast<int>(n);
  } else if (std::strcmp(key, "NAXIS") == 0) {
    if (!once(NAXIS)) return false;
    if (!integer_value(c, &n) || n < 0 || n > MAX_AXES) return bad();
    h->naxis = static_cast<int>(n);
  } else if (std::strncmp(key, "NAXIS", 5) == 0 && key[5] >= '1' &&
             key[5] <= '9') {
    long long axis = 0;
    const std::from_chars_result r =
        std::from_chars(key + 5, key + std::strlen(key), axis);
    if (r.ec != std::errc() || *r.ptr != '\0' || axis > MAX_AXES) return true;
    if (seen_axes->test(static_cast<std::size_t>(axis))) {
      malformed(in, hdu, "a structural keyword given twice");
      return false;
    }
    seen_axes->set(static_cast<std::size_t>(axis));
    if (!integer_value(c, &n) || n < 0) return bad();
    h->naxes[axis - 1] = n;
  } else if (std::strcmp(key, "PCOUNT") == 0) {
    if (!once(PCOUNT)) return false;
    if (!integer_value(c, &n) || n < 0) return bad();
    h->pcount = n;
  } else if (std::strcmp(key, "GCOUNT") == 0) {
    if (!once(GCOUNT)) return false;
    if (!integer_value(c, &n) || n < 0) return bad();
    h->gcount = n;
  } else if (std::strcmp(key, "GROUPS") == 0) {
    bool v = false;
    if (!logical_value(c, &v)) return bad();
    h->groups = v;
  } else if (std::strcmp(key, "ZIMAGE") == 0) {
    // Any value but F counts: a reader that takes it as T would unpack
    // the table as an image.
    bool v = true;
    h->zimage = !logical_value(c, &v) || v;
  } else if (std::strcmp(key, "BSCALE") == 0) {
    if (!real_value(c, &h->bscale)) return bad();
  } else if (std::strcmp(key, "BZERO") == 0) {
    if (!real_value(c, &h->bzero)) return bad();
  } else if (std::strcmp(key, "BLANK") == 0) {
    if (!integer_value(c, &h->blank)) return bad();
    h->has_blank = true;
  } else if (std::strcmp(key, "BUNIT") == 0) {
    // Units are a label: one that is not a string is left out, not fatal.
    if (!string_value(c, h->units, sizeof h->units)) h->units[0] = '\0';
    // Printed on a line of its own: a stray byte is shown as '?'.
    for (char *u = h->units; *u != '\0'; ++u) {
      if (*u < 0x20 || *u > 0x7E) *u = '?';
    }
  }
  return true;
}

// The size of h's data unit, or false when it could not be held by any
// file (and so would wrap as a file offset).
bool data_size(const Header &h, unsigned long long *bytes) {
  if (h.naxis == 0) {
    *bytes = 0;
    return true;
  }
  unsigned long long product = 1;
  for (int k = h.kind == Kind::random_groups ? 1 : 0; k < h.naxis; ++k) {
    if (__builtin_mul_overflow(
            product, static_cast<unsigned long long>(h.naxes[k]), &product))
      return false;
  }
  unsigned long long n = 0;
  if (__builtin_add_overflow(product, static_cast<unsigned long long>(h.pcount),
                             &n) ||
      __builtin_mul_overflow(n, static_cast<unsigned long long>(h.gcount),
                             &n) ||
      __builtin_mul_overflow(
          n, static_cast<unsigned long long>(std::abs(h.bitpix) / 8), &n) ||
      n > MOST_BYTES)
    return false;
  *bytes = n;
  return true;
}

// Reads the header of HDU hdu into h: 1, or 0 when the file holds no more
// HDUs (it ends, or what follows is not an extension), or -1 after saying
// why the header cannot be read.
int read_header(Source *in, int hdu, Header *h) {
  std::bitset<MAX_AXES + 1> seen_axes;
  unsigned seen = 0;
  for (long long block = 0;; ++block) {
    const long long got = read_some(in, in->buffer, BLOCK);
    if (got < 0) return -1;
    const std::size_t cards = static_cast<std::size_t>(got) / CARD;
    if (block == 0) {
      if (hdu == 1 && got == 0) {
        say("gridimage: %s: empty file\n", in->name);
        return -1;
      }
      const Card first = cards > 0 ? split_card(in->buffer) : Card{};
      bool simple = false;
      char xtension[CARD];
      if (hdu == 1) {
        if (cards == 0 || std::strcmp(first.key, "SIMPLE") != 0 ||
            first.value == nullptr || !logical_value(first, &simple) ||
            !simple) {
          say("gridimage: %s: not a FITS file (it does not start with "
              "SIMPLE = T)\n",
              in->name);
          return -1;
        }
        h->kind = Kind::image;
      } else {
        // Bytes after the last HDU that are not another one are not
        // read: some writers leave them.
        if (cards == 0 || std::strcmp(first.key, "XTENSION") != 0 ||
            first.value == nullptr ||
            !string_value(first, xtension, sizeof xtension))
          return 0;
        h->pcount = -1;
        h->gcount = -1;
        if (std::strcmp(xtension, "IMAGE") == 0) {
          h->kind = Kind::image;
        } else if (std::strcmp(xtension, "BINTABLE") == 0 ||
                   std::strcmp(xtension, "TABLE") == 0 ||
                   std::strcmp(xtension, "A3DTABLE") == 0) {
          h->kind = Kind::table;
        } else {
          h->kind = Kind::other;
        }
      }
    }
    for (std::size_t k = block == 0 ? 1 : 0; k < cards; ++k) {
      const Card c = split_card(in->buffer + k * CARD);
      if (std::strcmp(c.key, "END") == 0 && c.value == nullptr) {
        if (h->bitpix == 0) return malformed(*in, hdu, "no BITPIX");
        if (h->naxis < 0) return malformed(*in, hdu, "no NAXIS");
        for (int a = 1; a <= h->naxis; ++a) {
          if (!seen_axes.test(static_cast<std::size_t>(a))) {
            char what[32];
            std::snprintf(what, sizeof what, "no NAXIS%d", a);
            return malformed(*in, hdu, what);
          }
        }
        if (h->pcount < 0 || h->gcount < 0)
          return malformed(*in, hdu, "an extension without PCOUNT or GCOUNT");
        if (hdu == 1 && h->groups && h->naxis > 0 && h->naxes[0] == 0)
          h->kind = Kind::random_groups;
        if (h->kind == Kind::table && h->zimage)
          h->kind = Kind::compressed_image;
        if (h->kind == Kind::image && (h->pcount != 0 || h->gcount != 1))
          return malformed(*in, hdu, "an image with PCOUNT or GCOUNT set");
        if (!data_size(*h, &h->data_bytes))
          return malformed(*in, hdu, "a data unit larger than any file");
        return 1;
      }
      if (!take_card(*in, hdu, c, h, &seen_axes, &seen)) return -1;
    }
    if (static_cast<std::size_t>(got) < BLOCK) {
      say("gridimage: %s: FITS: the file ends inside the header of HDU %d\n",
          in->name, hdu);
      return -1;
    }
  }
}

// A FITS value as the map's float. Beyond the float range only when the
// value was finite: infinities and NaN stay what they are.
bool narrow(double d, bool was_finite, float *out) {
  if (was_finite && !(std::fabs(d) < 0x1.ffffffp127)) return false;
  *out = static_cast<float>(d);
  return true;
}

// The map's shape from h's axes, or false after saying why it is no map.
// Axes of length 1 do not count, so that a 1 x 4 x 4 image is a 4 x 4
// map; the axes longer than 1 keep their order, which is the data's.
bool map_shape(const Source &in, const Header &h, long long *nx,
               long long *ny) {
  long long longer[MAX_AXES];
  int count = 0;
  for (int k = 0; k < h.naxis; ++k) {
    if (h.naxes[k] == 0) {
      say("gridimage: %s: an empty FITS image\n", in.name);
      return false;
    }
    if (h.naxes[k] > 1) longer[count++] = h.naxes[k];
  }
  if (h.naxis == 1) {
    say("gridimage: %s: a 1-dimensional FITS image, not a map\n", in.name);
    return false;
  }
  if (count > 2) {
    say("gridimage: %s: a FITS cube (%d axes), not a map\n", in.name, count);
    return false;
  }
  if (h.naxis == 2 || count == 0) {
    *nx = h.naxes[0];
    *ny = h.naxes[1];
  } else if (count == 2) {
    *nx = longer[0];
    *ny = longer[1];
  } else if (h.naxes[0] > 1) {
    *nx = h.naxes[0];
    *ny = 1;
  } else {
    *nx = 1;
    *ny = longer[0];
  }
  return true;
}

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
        find(&open_diskfile, "ffdkopn") && find(&read_img, "ffgpv") &&
        find(&create_diskfile, "ffdkinit") && find(&create_img, "ffcrim") &&
        find(&write_img, "ffppr") && find(&set_bscale, "ffpscl") &&
        find(&get_hduaddrll, "ffghadll") && find(&set_hdustruc, "ffrdef") &&
        find(&write_key_str, "ffpkys");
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
  decltype(&ffdkopn) open_diskfile = nullptr;
  decltype(&ffgpv) read_img = nullptr;
  decltype(&ffdkinit) create_diskfile = nullptr;
  decltype(&ffcrim) create_img = nullptr;
  decltype(&ffppr) write_img = nullptr;
  decltype(&ffpscl) set_bscale = nullptr;
  decltype(&ffrdef) set_hdustruc = nullptr;
  decltype(&ffghadll) get_hduaddrll = nullptr;
  decltype(&ffpkys) write_key_str = nullptr;

 private:
  template <typename F>
  bool find(F *function, const char *symbol) {
    *function = reinterpret_cast<F>(::dlsym(handle_, symbol));
    return *function != nullptr;
  }

  void *handle_ = nullptr;
};

// Says what cfitsio's status means, and clears its message stack so that a
// later file starts afresh. A failed write is told by the system's error
// (a full disk, the file size limit), which cfitsio's status does not say;
// errno is cleared before each call that writes.
bool fits_failed(const Cfitsio &fits, const char *name, int status) {
  const int error = errno;
  char text[FLEN_STATUS];
  fits.get_errstatus(status, text);
  fits.clear_errmsg();
  if (status == MEMORY_ALLOCATION || error == ENOMEM) {
    say("gridimage: %s: out of memory\n", name);
  } else if (status == WRITE_ERROR && error != 0) {
    say("gridimage: %s: %s\n", name, std::strerror(error));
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

struct Fd_closer {
  int fd = -1;
  ~Fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

// The folder for temporary files: $TMPDIR, else /tmp.
const char *temporary_folder() {
  const char *folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// A file without a name in the temporary folder, gone once closed: the
// descriptor, or -1 after saying why (name is the file it is for).
int unnamed_file(const char *name) {
  const char *folder = temporary_folder();
  int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && errno != ENOENT && errno != EACCES) {
    // A file system without O_TMPFILE: a name, at once removed.
    std::string path = std::string(folder) + "/.gridimage.XXXXXX";
    Signals_blocked blocked;
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
  }
  if (fd < 0) {
    say("gridimage: %s: cannot make a temporary file in %s: %s\n", name, folder,
        std::strerror(errno));
  }
  return fd;
}

// Copies what is left on from to the unnamed file to, then zeros up to a
// whole block, which cfitsio needs in the file's last block. The bytes
// copied, or -1 after saying why.
long long spool(int from, int to, const char *name, unsigned char *buffer) {
  unsigned long long copied = 0;
  for (;;) {
    const ssize_t got = ::read(from, buffer, CHUNK);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      say("gridimage: %s: %s\n", name, std::strerror(errno));
      return -1;
    }
    if (!write_all(to, buffer, static_cast<std::size_t>(got))) {
      say("gridimage: %s: cannot copy it to %s: %s\n", name, temporary_folder(),
          std::strerror(errno));
      return -1;
    }
    copied += static_cast<unsigned long long>(got);
  }
  std::memset(buffer, 0, BLOCK);
  const std::size_t tail = static_cast<std::size_t>(copied % BLOCK);
  if ((tail != 0 && !write_all(to, buffer, BLOCK - tail)) ||
      ::lseek(to, 0, SEEK_SET) != 0) {
    say("gridimage: %s: cannot copy it to %s: %s\n", name, temporary_folder(),
        std::strerror(errno));
    return -1;
  }
  return static_cast<long long>(copied);
}

// The path through which cfitsio opens the file on fd: the very file the
// walk checked, even when it has no name.
std::string path_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The scaling the header asks for, applied here to the values cfitsio
// reads as stored, so that a value it puts beyond the float range is seen.
struct Scaling {
  bool identity;
  double scale;
  double zero;
  bool has_blank;
  long long blank;
};

// Scales floats in place: false at the first beyond the float range, its
// index in *at.
bool scale_floats(float *values, std::size_t n, const Scaling &s,
                  std::size_t *at) {
  for (std::size_t i = 0; i < n; ++i) {
    const float f = values[i];
    if (std::isnan(f)) continue;
    if (!narrow(static_cast<double>(f) * s.scale + s.zero, std::isfinite(f),
                &values[i])) {
      *at = i;
      return false;
    }
  }
  return true;
}

bool narrow_doubles(const double *from, float *to, std::size_t n,
                    const Scaling &s, std::size_t *at) {
  for (std::size_t i = 0; i < n; ++i) {
    double d = from[i];
    const bool finite = std::isfinite(d);
    if (!s.identity && !std::isnan(d)) d = d * s.scale + s.zero;
    if (!narrow(d, finite, &to[i])) {
      *at = i;
      return false;
    }
  }
  return true;
}

bool narrow_integers(const long long *from, float *to, std::size_t n,
                     const Scaling &s, std::size_t *at) {
  for (std::size_t i = 0; i < n; ++i) {
    const long long v = from[i];
    if (s.has_blank && v == s.blank) {
      to[i] = std::numeric_limits<float>::quiet_NaN();
    } else if (s.identity) {
      to[i] = static_cast<float>(v);  // rounded once, straight to float
    } else if (!narrow(static_cast<double>(v) * s.scale + s.zero, true,
                       &to[i])) {
      *at = i;
      return false;
    }
  }
  return true;
}

// Reads the data of the image the walk found (HDU hdu, header h, an nx x
// ny map) through cfitsio from the file on fd, a chunk at a time.
bool read_data(int fd, const char *name, int hdu, const Header &h, long long nx,
               long long ny, unsigned char *buffer, Map *map) {
  Cfitsio fits;
  if (!fits.load(name)) return false;
  Fits_closer closer{fits};
  int status = 0;
  if (fits.open_diskfile(&closer.file, path_of(fd).c_str(), READONLY,
                         &status) != 0) {
    closer.file = nullptr;
    return fits_failed(fits, name, status);
  }
  int type = 0;
  if (fits.movabs_hdu(closer.file, hdu, &type, &status) != 0)
    return fits_failed(fits, name, status);
  int bitpix = 0, naxis = 0;
  LONGLONG naxes[3] = {};
  if (fits.get_img_paramll(closer.file, 3, &bitpix, &naxis, naxes, &status))
    return fits_failed(fits, name, status);
  bool same = type == IMAGE_HDU && bitpix == h.bitpix && naxis == h.naxis;
  for (int k = 0; same && k < std::min(naxis, 3); ++k)
    same = naxes[k] == h.naxes[k];
  if (!same) {
    say("gridimage: %s: FITS: cfitsio reads the header of HDU %d otherwise\n",
        name, hdu);
    return false;
  }
  // cfitsio 4.2 does not report that it could not allocate an HDU's column
  // table, and its reading would go on without one.
  if (closer.file->Fptr->tableptr == nullptr) {
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
  // The values as stored, and no check for undefined ones (a null value of
  // 0): cfitsio's check also turns infinities into NaN and subnormals into
  // 0. BLANK and the scaling are applied below.
  if (fits.set_bscale(closer.file, 1.0, 0.0, &status) != 0)
    return fits_failed(fits, name, status);
  const std::size_t count = static_cast<std::size_t>(nx * ny);
  try {
    map->values.resize(count);
  } catch (const std::bad_alloc &) {
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
  const Scaling scaling{h.bscale == 1.0 && h.bzero == 0.0, h.bscale, h.bzero,
                        h.has_blank && h.bitpix > 0, h.blank};
  float *const values = map->values.data();
  const std::size_t step = CHUNK / 8;
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(step, count - done);
    const LONGLONG first = static_cast<LONGLONG>(done) + 1;
    int any = 0;
    std::size_t at = 0;
    bool in_range = true;
    if (h.bitpix == -32) {
      float no_null = 0.0f;
      if (fits.read_img(closer.file, TFLOAT, first, static_cast<LONGLONG>(n),
                        &no_null, values + done, &any, &status) != 0)
        return fits_failed(fits, name, status);
      in_range =
          scaling.identity || scale_floats(values + done, n, scaling, &at);
    } else if (h.bitpix == -64) {
      double no_null = 0.0;
      double *chunk = reinterpret_cast<double *>(buffer);
      if (fits.read_img(closer.file, TDOUBLE, first, static_cast<LONGLONG>(n),
                        &no_null, chunk, &any, &status) != 0)
        return fits_failed(fits, name, status);
      in_range = narrow_doubles(chunk, values + done, n, scaling, &at);
    } else {
      LONGLONG no_null = 0;
      long long *chunk = reinterpret_cast<long long *>(buffer);
      if (fits.read_img(closer.file, TLONGLONG, first, static_cast<LONGLONG>(n),
                        &no_null, chunk, &any, &status) != 0)
        return fits_failed(fits, name, status);
      in_range = narrow_integers(chunk, values + done, n, scaling, &at);
    }
    if (!in_range) {
      const std::size_t i = done + at;
      say("gridimage: %s: FITS: the value at x %lld, y %lld (from 0) is "
          "beyond the float range\n",
          name, static_cast<long long>(i % static_cast<std::size_t>(nx)),
          static_cast<long long>(i / static_cast<std::size_t>(nx)));
      return false;
    }
    done += n;
  }
  map->nx = static_cast<int>(nx);
  map->ny = static_cast<int>(ny);
  map->complex = false;
  // A float image's NaNs are its blanks, and an integer image's BLANK
  // values were read as NaN: either way they hold no data.
  if (h.bitpix < 0 || h.has_blank) {
    map->has_nodata = true;
    map->nodata = std::numeric_limits<float>::quiet_NaN();
  }
  map->units = h.units;
  return true;
}

}  // namespace

bool fits_built_in() { return true; }

namespace {

bool read_fits_here(int fd, const char *name, Map *map,
                    std::size_t max_values) {
  std::unique_ptr<unsigned char[]> buffer(
      new (std::nothrow) unsigned char[CHUNK]);
  std::unique_ptr<Header> header(new (std::nothrow) Header);
  if (buffer == nullptr || header == nullptr) {
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
  // The walk needs a file it can seek in from its start, and cfitsio one it
  // can open by a path: a stream, or a file read from elsewhere than its
  // start, is copied to an unnamed file first.
  Fd_closer spooled;
  struct stat st;
  long long size = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::lseek(fd, 0, SEEK_CUR) == 0) {
    size = static_cast<long long>(st.st_size);
  } else {
    spooled.fd = unnamed_file(name);
    if (spooled.fd < 0) return false;
    size = spool(fd, spooled.fd, name, buffer.get());
    if (size < 0) return false;
    fd = spooled.fd;
  }
  Source in{fd, name, size, 0, buffer.get()};
  bool saw_table = false;
  int hdu = 1;
  for (;; ++hdu) {
    Header &h = *header;
    h = Header{};
    const int read = read_header(&in, hdu, &h);
    if (read < 0) return false;
    if (read > 0 && h.kind == Kind::compressed_image) {
      say("gridimage: %s: a tile-compressed FITS image, which gridimage "
          "does not read\n",
          name);
      return false;
    }
    if (read > 0 && h.kind == Kind::image && h.naxis > 0) break;
    if (read > 0 && h.kind == Kind::table) saw_table = true;
    // A data unit cut short, or its padding, ends the walk as the file's
    // end does.
    if (read == 0 ||
        skip(&in, (h.data_bytes + BLOCK - 1) / BLOCK * BLOCK) == 0) {
      say(saw_table ? "gridimage: %s: a FITS table, not an image\n"
                    : "gridimage: %s: no image in this FITS file\n",
          name);
      return false;
    }
  }
  const Header &h = *header;
  long long nx = 0, ny = 0;
  if (!map_shape(in, h, &nx, &ny)) return false;
  const long long most = static_cast<long long>(max_values);
  if (nx > most || ny > most / nx) {
    say("gridimage: %s: a %lld x %lld FITS image, more than a map can hold\n",
        name, nx, ny);
    return false;
  }
  // Checked before the values are allocated: a header alone can claim any
  // size.
  const unsigned long long data_end =
      in.at + static_cast<unsigned long long>(nx * ny) *
                  static_cast<unsigned long long>(std::abs(h.bitpix) / 8);
  if (data_end > static_cast<unsigned long long>(size)) {
    say("gridimage: %s: FITS: the file ends before its %lld x %lld values\n",
        name, nx, ny);
    return false;
  }
  // cfitsio reads whole blocks: a file that stops short of the last one
  // is read from a padded copy.
  if (spooled.fd < 0 && (data_end + BLOCK - 1) / BLOCK * BLOCK >
                            static_cast<unsigned long long>(size)) {
    spooled.fd = unnamed_file(name);
    if (spooled.fd < 0) return false;
    if (::lseek(fd, 0, SEEK_SET) != 0 ||
        spool(fd, spooled.fd, name, buffer.get()) < 0)
      return false;
    fd = spooled.fd;
  }
  if (!read_data(fd, name, hdu, h, nx, ny, buffer.get(), map)) return false;
  map->bytes = size;
  return true;
}

}  // namespace

namespace {

// Makes the FITS file of the map with cfitsio, unloaded again on return:
// its descriptor in made, or false after saying why.
bool make_fits(const char *name, const float *values, int nx, int ny,
               const std::string &units, Fd_closer *made_file) {
  Cfitsio fits;
  if (!fits.load(name)) return false;
  Fd_closer &made = *made_file;
  // cfitsio makes its file by name, in a folder of its own under the
  // temporary folder; once open, the name goes, and the file is copied into
  // the output when written, so that memory holds only the map.
  std::string folder = std::string(temporary_folder()) + "/gridimage.XXXXXX";
  const std::string fail_folder = temporary_folder();
  Fits_closer closer{fits};
  int status = 0;
  {
    Signals_blocked blocked;
    if (::mkdtemp(folder.data()) == nullptr) {
      say("gridimage: %s: cannot make a temporary folder in %s: %s\n", name,
          fail_folder.c_str(), std::strerror(errno));
      return false;
    }
    const int folder_slot = hold_temporary(folder.c_str(), true);
    const std::string path = folder + "/map.fits";
    const int file_slot = hold_temporary(path.c_str(), false);
    errno = 0;
    fits.create_diskfile(&closer.file, path.c_str(), &status);
    if (status == 0) made.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int error = errno;
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    release_temporary(file_slot);
    release_temporary(folder_slot);
    if (status != 0) {
      closer.file = nullptr;
      errno = error;
      return fits_failed(fits, name, status);
    }
    if (made.fd < 0) {
      say("gridimage: %s: cannot open a temporary file in %s: %s\n", name,
          fail_folder.c_str(), std::strerror(error));
      return false;
    }
  }
  long naxes[2] = {nx, ny};
  // The structure of the new image is set up here, where a failure can be
  // seen: cfitsio 4.2 does not report that it could not allocate the
  // column table, and its writing would go on without one.
  if (fits.create_img(closer.file, FLOAT_IMG, 2, naxes, &status) != 0 ||
      (!units.empty() &&
       fits.write_key_str(closer.file, "BUNIT", units.c_str(),
                          "units of the values", &status) != 0) ||
      fits.set_hdustruc(closer.file, &status) != 0) {
    return fits_failed(fits, name, status);
  }
  if (closer.file->Fptr->tableptr == nullptr) {
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(nx) * ny;
  const std::size_t step = CHUNK / 4;
  for (std::size_t done = 0; done < count; done += step) {
    const std::size_t n = std::min(step, count - done);
    // cfitsio swaps the bytes of the values in place and back.
    errno = 0;
    if (fits.write_img(closer.file, TFLOAT, static_cast<LONGLONG>(done) + 1,
                       static_cast<LONGLONG>(n),
                       const_cast<float *>(values + done), &status) != 0)
      return fits_failed(fits, name, status);
  }
  LONGLONG head = 0, data = 0, end = 0;
  fitsfile *const file = closer.file;
  closer.file = nullptr;
  errno = 0;
  if (fits.get_hduaddrll(file, &head, &data, &end, &status) != 0 ||
      fits.close_file(file, &status) != 0)
    return fits_failed(fits, name, status);
  // cfitsio does not report a failure of its last flush and close (a full
  // disk, the file size limit): the file must hold every block.
  struct stat st;
  if (::fstat(made.fd, &st) != 0 ||
      static_cast<unsigned long long>(st.st_size) <
          (static_cast<unsigned long long>(end) + BLOCK - 1) / BLOCK * BLOCK) {
    say("gridimage: %s: %s\n", name, std::strerror(errno != 0 ? errno : EIO));
    return false;
  }
  return ::lseek(made.fd, 0, SEEK_SET) == 0 ||
         (say("gridimage: %s: %s\n", name, std::strerror(errno)), false);
}

bool write_fits_here(const char *name, const float *values, int nx, int ny,
                     const std::string &units) {
  Fd_closer made;
  if (!make_fits(name, values, nx, ny, units, &made)) return false;
  std::unique_ptr<unsigned char[]> buffer(
      new (std::nothrow) unsigned char[CHUNK]);
  if (buffer == nullptr) {
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
  const std::string fail_folder = temporary_folder();
  // Only now is the output opened: nothing of cfitsio, whose loading and
  // unloading can end the process (the dynamic loader out of memory),
  // comes after.
  Output_file out;
  if (!out.open(name)) {
    say("%s", out.error().c_str());
    return false;
  }
  for (;;) {
    const ssize_t got = ::read(made.fd, buffer.get(), CHUNK);
    if (got == 0) {
      if (out.commit()) return true;
      say("%s", out.error().c_str());
      return false;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      say("gridimage: %s: cannot read back a temporary file in %s: %s\n", name,
          fail_folder.c_str(), std::strerror(errno));
      return false;
    }
    if (!out.write(buffer.get(), static_cast<std::size_t>(got))) {
      say("%s", out.error().c_str());
      return false;
    }
  }
}

}  // namespace

#else  // without cfitsio

namespace {

bool not_built_in(const char *name) {
  say("gridimage: %s: this gridimage was built without FITS support\n", name);
  return false;
}

bool read_fits_here(int, const char *name, Map *, std::size_t) {
  return not_built_in(name);
}

bool write_fits_here(const char *name, const float *, int, int,
                     const std::string &) {
  return not_built_in(name);
}

}  // namespace

bool fits_built_in() { return false; }

#endif

bool read_fits(int fd, const char *name, Map *map, std::string *error,
               std::size_t max_values) {
  const Messages_to to(error);
  try {
    return read_fits_here(fd, name, map, max_values);
  } catch (const std::bad_alloc &) {
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
}

bool write_fits(const char *name, const Map &map, std::string *error) {
  const Messages_to to(error);
  try {
    // The FITS way to blank a float: NaN in place of the no-data value.
    if (map.has_nodata && !std::isnan(map.nodata)) {
      std::vector<float> blanked(map.values);
      for (float &v : blanked) {
        if (v == map.nodata) v = std::numeric_limits<float>::quiet_NaN();
      }
      return write_fits_here(name, blanked.data(), map.nx, map.ny, map.units);
    }
    return write_fits_here(name, map.values.data(), map.nx, map.ny, map.units);
  } catch (const std::bad_alloc &) {
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
}

bool looks_like_fits(const unsigned char *head, std::size_t size) {
  return size >= 9 && std::memcmp(head, "SIMPLE  =", 9) == 0;
}

bool read_fits_format(Input_file *in, const Shape_request &, Map *map,
                      std::string *error) {
  if (in->is_read()) {
    // Recognised by its content, so read already: from a copy in memory.
    const int fd = memory_file(in->bytes(), in->size(), in->name(), error);
    if (fd < 0) return false;
    const bool ok = read_fits(fd, in->name(), map, error);
    ::close(fd);
    return ok;
  }
  return read_fits(in->fd(), in->name(), map, error);
}

bool write_fits_format(const char *name, const Map &map, const Shape_request &,
                       Output_file *, std::string *error) {
  // Committed here: cfitsio makes the file apart, and only then is the
  // output opened.
  return write_fits(name, map, error);
}

}  // namespace gridimage_tool
