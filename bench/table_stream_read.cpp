// Benchmark helper: reads a table through a Table_stream, plainly or with
// the syntax asked for, and prints how many numbers it read and the rows:
// what bench/table_corpus.py --stream counts the instructions of.
//
//     table_stream_read [comments] [commas] [rows] TABLE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "table.h"

int main(int argc, char **argv) {
  gridimage_table::Table_syntax syntax;
  int k = 1;
  for (; k < argc - 1; ++k) {
    if (std::strcmp(argv[k], "comments") == 0) {
      syntax.comments = true;
    } else if (std::strcmp(argv[k], "commas") == 0) {
      syntax.commas = true;
    } else if (std::strcmp(argv[k], "rows") == 0) {
      syntax.count_rows = true;
    } else {
      break;
    }
  }
  if (k != argc - 1) {
    std::fputs("usage: table_stream_read [comments] [commas] [rows] TABLE\n",
               stderr);
    return 2;
  }
  const int fd = ::open(argv[k], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[k]);
    return 2;
  }
  gridimage_table::Table_stream in(fd, syntax);
  std::vector<float> chunk(1 << 16);
  long long read = 0;
  int n;
  while ((n = in.read(chunk.data(), static_cast<int>(chunk.size()))) > 0)
    read += n;
  const gridimage_table::Table_rows rows = in.rows();
  std::printf("%lld numbers, status %d, %lld rows of %lld\n", read,
              static_cast<int>(in.status()), rows.rows, rows.length);
  ::close(fd);
  return in.status() == gridimage_table::Table_stream::ENDED ? 0 : 1;
}
