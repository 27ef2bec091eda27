// gridimage: looks inside map files. `info` prints each file's shape and
// statistics, `png` draws the map with a colour bar, `convert` turns a map
// from one file format into another. Raw files go through Read_image and the
// extremes through Min_max, so the tool sees a file as the library does.

#include <getopt.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"

namespace gridimage_tool {
namespace {

const char HELP[] =
    "Usage: gridimage info [--nx N] [--ny N] [--complex] [--nodata V]\n"
    "                      [--from FORMAT] FILE...\n"
    "       gridimage png [--nx N] [--ny N] [--complex] [--nodata V]\n"
    "                     [--range MIN:MAX] [--diverging] "
    "[--origin lower|upper]\n"
    "                     [--from FORMAT] FILE OUT.png\n"
    "       gridimage convert [--nx N] [--ny N] [--scale S] [--from FORMAT]\n"
    "                         [--to FORMAT] IN OUT\n"
    "\n"
    "Looks at map files and converts them. A FORMAT is one of\n"
    "  raw   rows of 4-byte floats in this machine's byte order (or 8-byte\n"
    "        complex values with --complex), row 0 first, no header\n"
    "  text  numbers separated by white space, one row a line\n"
    "  fits  a FITS image (.fits, .fit, .fts)\n"
    "A file's format follows from its name: .fits, .fit and .fts are fits,\n"
    ".tab and .txt are text, anything else is raw.\n"
    "\n"
    "  info      print size, shape, and over the valid finite values: their\n"
    "            count, min, max, mean, rms (root mean square), std\n"
    "            (standard deviation about the mean) and pv (max - min);\n"
    "            also the counts of zeros and of non-finite values\n"
    "  png       draw the map (complex: its magnitude) with a colour bar\n"
    "  convert   write the map in IN to OUT in another format; - is\n"
    "            standard input or output (its format given, or raw)\n"
    "\n"
    "  --nx N          row length; without --nx and --ny a raw file of n*n*4\n"
    "                  bytes (n*n*8 with --complex) is taken as n x n\n"
    "  --ny N          number of rows\n"
    "  --complex       the elements are complex (re, im float pairs)\n"
    "  --nodata V      values equal to V hold no data (e.g. 0 outside an\n"
    "                  aperture): left out of every statistic, drawn grey\n"
    "  --range MIN:MAX colour scale bounds for png (default: the valid\n"
    "                  finite range)\n"
    "  --diverging     a scale symmetric about zero, blue below, red above,\n"
    "                  zero a light neutral at its centre\n"
    "  --origin lower  row 0 at the bottom, as FITS viewers show it\n"
    "                  (default upper: row 0 at the top)\n"
    "  --scale S       multiply every value by the float nearest S\n"
    "  --from FORMAT   the format of the input (FILE or IN)\n"
    "  --to FORMAT     the format of OUT\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "In png, values without data are mid grey (128, 128, 128) and\n"
    "non-finite values pure red (255, 0, 0); neither scale comes near\n"
    "either colour.\n"
    "\n"
    "Exit status: 0 on success, 1 if a file could not be read or written,\n"
    "2 on a usage error.\n";

enum Key {
  NX = 256,
  NY,
  COMPLEX,
  RANGE,
  NODATA,
  DIVERGING,
  ORIGIN,
  SCALE,
  FROM,
  TO,
  HELP_KEY = 'h',
  VERSION_KEY = 'V',
};

// Every long option, in the order getopt lists them when one is ambiguous.
const option ALL_OPTIONS[] = {
    {"nx", required_argument, nullptr, NX},
    {"ny", required_argument, nullptr, NY},
    {"complex", no_argument, nullptr, COMPLEX},
    {"range", required_argument, nullptr, RANGE},
    {"nodata", required_argument, nullptr, NODATA},
    {"diverging", no_argument, nullptr, DIVERGING},
    {"origin", required_argument, nullptr, ORIGIN},
    {"scale", required_argument, nullptr, SCALE},
    {"from", required_argument, nullptr, FROM},
    {"to", required_argument, nullptr, TO},
    {"help", no_argument, nullptr, HELP_KEY},
    {"version", no_argument, nullptr, VERSION_KEY},
    {nullptr, 0, nullptr, 0},
};

struct Command {
  const char *name;
  // The options it takes besides --help and --version, zeros after them:
  // a fixed array, so that nothing is allocated before main can report it.
  std::array<int, 8> keys;
};

const Command COMMANDS[] = {
    {"info", {NX, NY, COMPLEX, NODATA, FROM}},
    {"png", {NX, NY, COMPLEX, RANGE, NODATA, DIVERGING, ORIGIN, FROM}},
    {"convert", {NX, NY, SCALE, FROM, TO}},
};

// Which commands take an option, for the message when another is given it.
std::string users_of(int key) {
  std::vector<std::string> names;
  for (const Command &c : COMMANDS) {
    for (const int k : c.keys) {
      if (k == key) names.push_back(c.name);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The long options of a command (all of them without one), ending in the
// zero entry getopt_long wants.
std::vector<option> options_of(const Command *command) {
  std::vector<option> table;
  for (const option &o : ALL_OPTIONS) {
    if (o.name == nullptr) break;
    bool taken = o.val == HELP_KEY || o.val == VERSION_KEY;
    for (const int k :
         command != nullptr ? command->keys : std::array<int, 8>{})
      taken = taken || k == o.val;
    if (taken || command == nullptr) table.push_back(o);
  }
  table.push_back(ALL_OPTIONS[std::size(ALL_OPTIONS) - 1]);
  return table;
}

const option *find_option(const option *table, const std::string &name) {
  for (; table->name != nullptr; ++table) {
    if (name == table->name) return table;
  }
  return nullptr;
}

// Says what was wrong with the long option argument that getopt refused,
// in getopt's own words; an option of another command says which.
void say_bad_long_option(const char *argument, const option *table,
                         bool missing_argument) {
  const std::string typed = argument + 2;
  const std::string name = typed.substr(0, typed.find('='));
  std::vector<const option *> matches;
  const option *exact = find_option(table, name);
  if (exact != nullptr) {
    matches.push_back(exact);
  } else {
    for (const option *o = table; o->name != nullptr; ++o) {
      if (std::strncmp(o->name, name.c_str(), name.size()) == 0)
        matches.push_back(o);
    }
  }
  std::string line = "gridimage: ";
  if (missing_argument && matches.size() == 1) {
    line +=
        std::string("option '--") + matches[0]->name + "' requires an argument";
  } else if (matches.size() == 1) {
    line += std::string("option '--") + matches[0]->name +
            "' doesn't allow an argument";
  } else if (matches.size() > 1) {
    line += "option '--" + typed + "' is ambiguous; possibilities:";
    for (const option *o : matches) line += std::string(" '--") + o->name + "'";
  } else if (const option *other = find_option(ALL_OPTIONS, name)) {
    line += std::string("option '--") + other->name + "' is for " +
            users_of(other->val) + " only";
  } else {
    line += "unrecognized option '--" + typed + "'";
  }
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The first operand, which names the command.
const char *find_command(int argc, char **argv) {
  const std::vector<option> table = options_of(nullptr);
  opterr = 0;
  optind = 0;
  while (getopt_long(argc, argv, "+hV", table.data(), nullptr) != -1) {
  }
  // "+": stop at the first operand.
  return optind < argc ? argv[optind] : nullptr;
}

std::string quoted(const char *what, const char *text) {
  return std::string(what) + ", not '" + text + "'";
}

// Reads the options into options and the operands, in their order, into
// operands; returns -1 to go on, else the status to exit with.
int parse_options(int argc, char **argv, const Command *command,
                  Options *options, std::vector<char *> *operands) {
  const std::vector<option> table = options_of(command);
  opterr = 0;
  optind = 0;
  for (;;) {
    // "-": operands come back in turn, wherever they stand and whatever
    // POSIXLY_CORRECT says; those after "--" are left at optind.
    const int c = getopt_long(argc, argv, "-:hV", table.data(), nullptr);
    if (c == -1) {
      operands->insert(operands->end(), argv + optind, argv + argc);
      return -1;
    }
    char *const arg = optarg;
    switch (c) {
      case 1:
        operands->push_back(arg);
        break;
      case NX:
      case NY:
        if (!parse_side(arg, c == NX ? &options->nx : &options->ny)) {
          return usage_error(quoted(c == NX
                                        ? "--nx wants a positive whole number"
                                        : "--ny wants a positive whole number",
                                    arg)
                                 .c_str());
        }
        break;
      case COMPLEX:
        options->complex = true;
        break;
      case RANGE:
        if (!parse_range(arg, options)) {
          return usage_error(
              quoted("--range wants MIN:MAX, finite, MIN < MAX", arg).c_str());
        }
        break;
      case NODATA:
        if (!parse_float(arg, &options->nodata)) {
          return usage_error(quoted("--nodata wants a number", arg).c_str());
        }
        options->has_nodata = true;
        break;
      case DIVERGING:
        options->diverging = true;
        break;
      case ORIGIN:
        if (std::strcmp(arg, "lower") != 0 && std::strcmp(arg, "upper") != 0) {
          return usage_error(
              quoted("--origin wants lower or upper", arg).c_str());
        }
        options->origin_lower = std::strcmp(arg, "lower") == 0;
        break;
      case SCALE:
        if (!parse_float(arg, &options->scale) ||
            !(options->scale - options->scale == 0.0f)) {
          return usage_error(
              quoted("--scale wants a finite number", arg).c_str());
        }
        options->has_scale = true;
        break;
      case FROM:
      case TO:
        if (!parse_format(arg, c == FROM ? &options->from : &options->to)) {
          return usage_error(quoted(c == FROM ? "--from wants text, raw or fits"
                                              : "--to wants text, raw or fits",
                                    arg)
                                 .c_str());
        }
        break;
      case HELP_KEY:
        std::fwrite(HELP, 1, sizeof HELP - 1, stdout);
        return 0;
      case VERSION_KEY:
        std::fputs("gridimage " GRIDIMAGE_VERSION
                   "\nCopyright (c) 2026 the gridimage authors; MIT licence\n",
                   stdout);
        return 0;
      default:
        // A refused long option sets optopt to 0 or to its key, and getopt
        // has stepped past its element.
        if (optopt > 0 && optopt < NX) {
          const std::string line =
              c == ':' ? std::string(
                             "gridimage: option requires an "
                             "argument -- '") +
                             static_cast<char>(optopt) + "'\n"
                       : std::string("gridimage: invalid option -- '") +
                             static_cast<char>(optopt) + "'\n";
          std::fwrite(line.data(), 1, line.size(), stderr);
        } else {
          say_bad_long_option(argv[optind - 1], table.data(), c == ':');
        }
        return USAGE_ERROR;
    }
  }
}

int run(int argc, char **argv) {
  const char *const name = find_command(argc, argv);
  const Command *command = nullptr;
  for (const Command &c : COMMANDS) {
    if (name != nullptr && std::strcmp(name, c.name) == 0) command = &c;
  }
  Options options;
  std::vector<char *> operands;
  const int status = parse_options(argc, argv, command, &options, &operands);
  if (status >= 0) return status;
  if (name == nullptr) return usage_error("no command given");
  if (command == nullptr) {
    return usage_error((std::string("unknown command '") + name + "'").c_str());
  }
  // The first operand is the command.
  char *const *files = operands.data() + 1;
  const int count = static_cast<int>(operands.size()) - 1;
  if (command->name == std::string("info")) {
    if (count < 1) return usage_error("info wants at least one FILE");
    return info(files, count, options);
  }
  if (command->name == std::string("png")) {
    if (count != 2) return usage_error("png wants FILE and OUT.png");
    return png(files[0], files[1], options);
  }
  return convert(files, count, options);
}

}  // namespace
}  // namespace gridimage_tool

int main(int argc, char **argv) {
  int status;
  try {
    status = gridimage_tool::run(argc, argv);
  } catch (const std::bad_alloc &) {
    // Outputs are written whole or not at all, so none is left half done.
    gridimage_tool::say("gridimage: out of memory\n");
    return gridimage_tool::FILE_ERROR;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    gridimage_tool::say("gridimage: cannot write to standard output\n");
    return gridimage_tool::FILE_ERROR;
  }
  return status;
}
