// gridimage: looks inside map files. main only reads the command line
// against the command table (commands.h) and calls the command's row.

#include <getopt.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "format.h"
#include "options.h"
#include "temporary_files.h"

namespace gridimage_tool {
namespace {

// The command table.
const Command *const COMMANDS[] = {&INFO_COMMAND, &PNG_COMMAND,
                                   &CONVERT_COMMAND, &FIGURE_COMMAND};

const char OVERVIEW[] =
    "\n"
    "Looks at map files and converts them. `gridimage COMMAND --help` tells\n"
    "one command's options; -h, --help shows this help, -V, --version the\n"
    "version.\n"
    "\n"
    "  info      print each map's shape and figures over its valid values\n"
    "  png       draw the map with axes, a title and a colour bar, as PNG,\n"
    "            SVG or PDF\n"
    "  convert   write a map in another format\n"
    "  figure    the surface figure over the aperture: the terms removed,\n"
    "            the residual's mean, rms, std, pv and PVr, the Strehl\n"
    "            ratio, the map's own Zernike terms\n"
    "\n";

const char FORMATS_HELP[] =
    "\n"
    "A file's format follows from --from or --to, else from its extension;\n"
    "an input with none of these extensions is recognised by its content\n"
    "(FITS by its first card, .npy by its magic, text when every byte is\n"
    "text), else read as raw; an output's extension must name a format.\n"
    "\n"
    "Exit status: 0 on success, 1 if a file could not be read or written,\n"
    "2 on a usage error.\n";

// The help of the whole tool: every command's usage, the formats.
std::string tool_help() {
  std::string text;
  for (const Command *c : COMMANDS) {
    // One "Usage:" for all, the commands' lines under it.
    std::string usage = c->usage;
    if (!text.empty() && usage.rfind("Usage: ", 0) == 0)
      usage.replace(0, 7, "       ");
    text += usage;
  }
  text += OVERVIEW;
  text += "Formats:\n";
  std::size_t count = 0;
  const Format *table = formats(&count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = std::string("  ") + table[i].name;
    line.resize(8, ' ');
    line += table[i].summary;
    line += " (";
    line += table[i].extensions;
    line += ")\n";
    text += line;
  }
  text += FORMATS_HELP;
  return text;
}

// Every long option, in the order getopt lists them when one is ambiguous.
const option ALL_OPTIONS[] = {
    {"nx", required_argument, nullptr, NX},
    {"ny", required_argument, nullptr, NY},
    {"type", required_argument, nullptr, TYPE},
    {"byte-order", required_argument, nullptr, ORDER},
    {"complex", no_argument, nullptr, COMPLEX},
    {"range", required_argument, nullptr, RANGE},
    {"nodata", required_argument, nullptr, NODATA},
    {"diverging", no_argument, nullptr, DIVERGING},
    {"origin", required_argument, nullptr, ORIGIN},
    {"scale", required_argument, nullptr, SCALE},
    {"units", required_argument, nullptr, UNITS},
    {"from", required_argument, nullptr, FROM},
    {"to", required_argument, nullptr, TO},
    {"out-type", required_argument, nullptr, OUT_TYPE},
    {"out-byte-order", required_argument, nullptr, OUT_ORDER},
    {"pixel-scale", required_argument, nullptr, PIXEL_SCALE},
    {"remove", required_argument, nullptr, REMOVE},
    {"fit", required_argument, nullptr, FIT},
    {"ordering", required_argument, nullptr, ORDERING},
    {"normalization", required_argument, nullptr, NORMALIZATION},
    {"center", required_argument, nullptr, CENTER},
    {"radius", required_argument, nullptr, RADIUS},
    {"obscuration", required_argument, nullptr, OBSCURATION},
    {"wavelength", required_argument, nullptr, WAVELENGTH},
    {"wavefront", no_argument, nullptr, WAVEFRONT},
    {"json", no_argument, nullptr, JSON},
    {"help", no_argument, nullptr, HELP_KEY},
    {"version", no_argument, nullptr, VERSION_KEY},
    {nullptr, 0, nullptr, 0},
};

// Which commands take an option, for the message when another is given it.
std::string users_of(int key) {
  std::vector<std::string> names;
  for (const Command *c : COMMANDS) {
    for (const int k : c->keys) {
      if (k == key) names.push_back(c->name);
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
         command != nullptr ? command->keys : std::array<int, 16>{})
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

// Reads the options into call->options and the operands, in their order,
// into call->operands (the command's name first); returns -1 to go on,
// else the status to exit with.
int parse_options(int argc, char **argv, const Command *command,
                  Invocation *call) {
  const std::vector<option> table = options_of(command);
  opterr = 0;
  optind = 0;
  for (;;) {
    // "-": operands come back in turn, wherever they stand and whatever
    // POSIXLY_CORRECT says; those after "--" are left at optind.
    const int c = getopt_long(argc, argv, "-:hV", table.data(), nullptr);
    if (c == -1) {
      call->operands.insert(call->operands.end(), argv + optind, argv + argc);
      return -1;
    }
    char *const arg = optarg;
    if (c >= NX) {
      call->options.emplace_back(c, arg);
      continue;
    }
    switch (c) {
      case 1:
        call->operands.push_back(arg);
        break;
      case HELP_KEY:
        if (command != nullptr) {
          std::fputs(command->usage, stdout);
          std::fputs("\n", stdout);
          std::fputs(command->help, stdout);
        } else {
          const std::string help = tool_help();
          std::fwrite(help.data(), 1, help.size(), stdout);
        }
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
  for (const Command *c : COMMANDS) {
    if (name != nullptr && std::strcmp(name, c->name) == 0) command = c;
  }
  Invocation call;
  call.command = command;
  const int status = parse_options(argc, argv, command, &call);
  if (status >= 0) return status;
  if (name == nullptr) return usage_error(nullptr, "no command given");
  if (command == nullptr) {
    return usage_error(nullptr, std::string("unknown command '") + name + "'");
  }
  // The first operand is the command.
  call.operands.erase(call.operands.begin());
  const int count = static_cast<int>(call.operands.size());
  if (count < command->min_operands ||
      (command->max_operands >= 0 && count > command->max_operands)) {
    return usage_error(command->name, std::string(command->name) + " wants " +
                                          command->operands);
  }
  return command->run(call);
}

}  // namespace
}  // namespace gridimage_tool

int main(int argc, char **argv) {
  // A write past the file size limit then fails with EFBIG, which is
  // reported and cleaned up, instead of ending the process half done.
  std::signal(SIGXFSZ, SIG_IGN);
  // An interrupted write leaves no temporary file behind.
  gridimage_tool::remove_temporaries_on_signals();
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
