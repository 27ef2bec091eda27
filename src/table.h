// The converter's table reader: numbers from a text stream, exactly as the C
// library's fscanf("%f") reads them, but many times faster.
//
// Internal to the converter, the tool's text input and their tests,
// benchmarks and fuzz target; not part of the library or its installed
// headers. Its stages lie in table/, each a header of its own.
#ifndef GRIDIMAGE_TABLE_H
#define GRIDIMAGE_TABLE_H

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <memory>

#include "vector_paths.h"

namespace gridimage_table {

// Bytes asked of the input at a time; memory stays bounded whatever the
// input.
constexpr std::size_t TABLE_BLOCK = 64 * 1024;

// The widest vector path the reader has: the last of TABLE_READER_PATHS.
constexpr gridimage_internal::Vector_path TABLE_WIDEST =
    std::end(gridimage_internal::TABLE_READER_PATHS)[-1].path;

// Makes count attempts at a "%f" conversion from table, the k-th into
// values[k], and returns how many succeeded: the same stored bits, the same
// elements left untouched and the same count as count successive calls of
// fscanf(table, "%f", &values[k]) on the same bytes. White space, signs,
// "inf", "infinity" and "nan" in any case, hexadecimal floats, long digit
// strings and out-of-range exponents all convert as fscanf converts them; a
// failed attempt consumes what fscanf consumes, and the next attempt goes on
// from there. At end of input (or a read error) every later attempt fails.
//
// Reads table in blocks of `block` bytes (1 to TABLE_BLOCK) with fread, so it
// may read past the last number it converts; the caller only closes the
// stream afterwards. Single-threaded; allocates nothing. fread waits for a
// whole block: from a pipe whose writer keeps it open, read_table_fd does
// not wait.
//
// It takes the widest of its vector paths (TABLE_READER_PATHS) up to widest
// that this build has and this processor runs (runs_here), asked once a
// call: the base path alone where widest is Vector_path::base, or where
// the processor lacks the wider one. The results are the same on every
// path, and the tests compare them.
int read_table(std::FILE *table, float *values, int count,
               std::size_t block = TABLE_BLOCK,
               gridimage_internal::Vector_path widest = TABLE_WIDEST);

// As read_table, from the open descriptor fd with read(2), which gives what
// has arrived: the same results on the same bytes. It reads only when a
// conversion needs a byte it does not yet have, so it returns as soon as
// the bytes in hand settle all count attempts (as count fscanf calls would,
// each needing the character after its number), however long the writer of
// a pipe keeps it open. The end of input is a read that returns 0 or fails
// other than by EINTR (which is retried). Reading a stream's descriptor
// bypasses its buffer: nothing may have been read from the stream before.
int read_table_fd(int fd, float *values, int count,
                  std::size_t block = TABLE_BLOCK,
                  gridimage_internal::Vector_path widest = TABLE_WIDEST);

// What a Table_stream takes beyond fscanf's white space, and what it
// counts. With all three false it reads as read_table_fd does.
struct Table_syntax {
  // A '#' starts a comment, which runs to the end of its line (not
  // including the "\n") and reads as white space: at a line's start or
  // after a number ("1.5 # mm").
  bool comments = false;
  // One comma between two numbers of a line, with or without white space
  // around it ("1.5, -2,3"); numbers on separate lines need none. A comma
  // with no number between it and the last comma or the line's start, or
  // none between it and the next comma, comment or line end, is an empty
  // field (EMPTY_FIELD); two numbers of a line with no comma between them
  // are NO_COMMA. Without commas, a comma fails as any other byte.
  bool commas = false;
  // Count the numbers on each line, for rows() (on at once with comments
  // or commas).
  bool count_rows = false;
};

// The numbers on each line of a table read to its end, counting only
// lines that hold one: what reading the lines as rows needs.
struct Table_rows {
  long long rows = 0;    // lines that hold a number
  long long length = 0;  // numbers on the first of them
  // The first line (1-based) holding a count other than length, and its
  // count; 0 and 0 when every one holds length.
  long long uneven_line = 0;
  long long uneven_length = 0;
  // A line's numbers are the runs of bytes between white space, commas
  // and comments; false when some run held two numbers ("1-2", which
  // fscanf reads as 1 and -2), so that the lines' counts do not add up to
  // the numbers read.
  bool exact = true;
};

// Reads one table of unknown length from a descriptor (standard input
// included) in as many calls as its caller likes: each call goes on where
// the last one stopped, with the bytes already read, and stores the same
// bits as read_table_fd for every value. Unlike read_table it stops at the
// first attempt that fails, and then tells where the input stood:
//
//   Table_stream in(STDIN_FILENO);
//   float chunk[4096];
//   int n;
//   while ((n = in.read(chunk, 4096)) > 0) use(chunk, n);
//   if (in.status() == Table_stream::NOT_A_NUMBER)
//     report(in.line(), in.column());
//
// It reads as read_table_fd does, only when a conversion needs a byte it
// does not yet have, so a call returns once the bytes in hand settle its
// attempts. It holds one buffer of a block and some 2 KiB more, allocated
// once by the constructor (std::bad_alloc when that fails). Single-threaded;
// it leaves fd open.
class Table_stream {
 public:
  enum Status {
    READING,       // every attempt so far succeeded
    ENDED,         // only white space was left: the input ended
    NOT_A_NUMBER,  // an attempt failed at line() and column()
    READ_ERROR,    // read(2) failed other than by EINTR
    // With commas only: a number missing at line() and column(), the
    // comma, '#' or line end (or the input's end) that closes its empty
    // field...
    EMPTY_FIELD,
    // ... or a comma missing before the number that starts there.
    NO_COMMA,
  };

  // On the paths read_table takes for widest, chosen once here.
  explicit Table_stream(int fd, std::size_t block = TABLE_BLOCK,
                        gridimage_internal::Vector_path widest = TABLE_WIDEST);
  // With comments, commas or counts as syntax asks. The values are the
  // bits read_table_fd stores from the same text with each comment and
  // each comma between numbers made blanks; the plain syntax costs
  // nothing, the others one pass over each block as it comes in.
  Table_stream(int fd, const Table_syntax &syntax,
               std::size_t block = TABLE_BLOCK,
               gridimage_internal::Vector_path widest = TABLE_WIDEST);
  ~Table_stream();
  Table_stream(const Table_stream &) = delete;
  Table_stream &operator=(const Table_stream &) = delete;

  // Makes up to count attempts, the k-th into values[k], stopping at the
  // first that fails, and returns how many succeeded: count unless status()
  // is no longer READING. Once it is not, every later call returns 0 and
  // the status and position stay as they are.
  int read(float *values, int count);

  Status status() const;
  // The lines' counts, once status() is ENDED; all 0 unless comments,
  // commas or count_rows were asked for.
  Table_rows rows() const;
  // For NOT_A_NUMBER, the 1-based line and column, counted in bytes, of the
  // first character the failed attempt could not take as (part of) a
  // number: the comma of "1,2", the blank after a lone sign or point, the
  // "x" of "nax" or the first letter of a word. Lines end at "\n" (a "\r"
  // before it counts in the column). When the input ended inside the
  // attempt ("1 -" at the end), the place just after its last byte. For
  // EMPTY_FIELD and NO_COMMA, the place given there ("1,,2" and "1 2" with
  // commas: column 3). 0 for any other status.
  long long line() const;
  long long column() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_H
