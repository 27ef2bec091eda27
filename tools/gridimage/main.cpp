// gridimage: looks inside raw image files, which have no header to say what
// they hold. `info` prints each file's shape and statistics, `png` draws the
// map with a colour bar. The reading goes through Read_image and the extremes
// through Min_max, so the tool sees a file as the library does.

#include <getopt.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "options.h"

namespace gridimage_tool {
namespace {

const char HELP[] =
    "Usage: gridimage info [--nx N] [--ny N] [--complex] FILE...\n"
    "       gridimage png [--nx N] [--ny N] [--complex] [--range MIN:MAX] "
    "FILE OUT.png\n"
    "\n"
    "Looks at raw image files: rows of 4-byte floats (or 8-byte complex\n"
    "values with --complex), row 0 first, no header.\n"
    "\n"
    "  info      print size, shape, min, max and mean of the finite values,\n"
    "            and the counts of zeros and of non-finite values\n"
    "  png       draw the map (complex: its magnitude) with a colour bar\n"
    "\n"
    "  --nx N          row length; without --nx and --ny a file of n*n*4\n"
    "                  bytes (n*n*8 with --complex) is taken as n x n\n"
    "  --ny N          number of rows\n"
    "  --complex       the elements are complex (re, im float pairs)\n"
    "  --range MIN:MAX colour scale bounds for png (default: finite range)\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 if a file could not be read or written,\n"
    "2 on a usage error.\n";

int run(int argc, char **argv) {
  static const option LONG_OPTIONS[] = {
      {"nx", required_argument, nullptr, 'x'},
      {"ny", required_argument, nullptr, 'y'},
      {"complex", no_argument, nullptr, 'c'},
      {"range", required_argument, nullptr, 'r'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  std::string problem;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, ":hV", LONG_OPTIONS, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'x':
      case 'y':
        if (!parse_side(optarg, c == 'x' ? &options.nx : &options.ny)) {
          problem = std::string(c == 'x' ? "--nx" : "--ny") +
                    " wants a positive whole number, not '" + optarg + "'";
          return usage_error(problem.c_str());
        }
        break;
      case 'c':
        options.complex = true;
        break;
      case 'r':
        if (!parse_range(optarg, &options)) {
          problem = std::string(
                        "--range wants MIN:MAX, finite, MIN < MAX, "
                        "not '") +
                    optarg + "'";
          return usage_error(problem.c_str());
        }
        break;
      case 'h':
        std::fwrite(HELP, 1, sizeof HELP - 1, stdout);
        return 0;
      case 'V':
        std::fputs("gridimage " GRIDIMAGE_VERSION "\n", stdout);
        return 0;
      case ':':
        problem =
            std::string("option '") + argv[optind - 1] + "' wants an argument";
        return usage_error(problem.c_str());
      default:
        problem = optopt != 0 ? std::string("unknown option '-") +
                                    static_cast<char>(optopt) + "'"
                              : std::string("unknown option '") +
                                    argv[optind - 1] + "'";
        return usage_error(problem.c_str());
    }
  }
  if (optind >= argc) return usage_error("no command given");
  const std::string command = argv[optind];
  char **operands = argv + optind + 1;
  const int count = argc - optind - 1;
  if (command == "info") {
    if (options.has_range) return usage_error("--range is for png only");
    if (count < 1) return usage_error("info wants at least one FILE");
    return info(operands, count, options);
  }
  if (command == "png") {
    if (count != 2) return usage_error("png wants FILE and OUT.png");
    return png(operands[0], operands[1], options);
  }
  problem = "unknown command '" + command + "'";
  return usage_error(problem.c_str());
}

}  // namespace
}  // namespace gridimage_tool

int main(int argc, char **argv) {
  const int status = gridimage_tool::run(argc, argv);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    gridimage_tool::say("gridimage: cannot write to standard output\n");
    return gridimage_tool::FILE_ERROR;
  }
  return status;
}
