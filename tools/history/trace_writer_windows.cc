// A fast, deterministic command for the filter's Windows tests (cmd loops
// are far too slow under Wine):
//   trace_writer lines N
//     writes "trace line 0000001" to N, each with CR LF, and ends with 0;
//   trace_writer runs COUNT LAST ANSWERS
//     counts its runs in the file COUNT, writes "run K" with CR LF and then
//     its standard input, at run LAST adds a third line to the answers file
//     ANSWERS (a mistake for the answers check), and ends with 1.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr int kUsage = 2;

int WriteLines(long count) {
  for (long number = 1; number <= count; ++number) std::printf("trace line %07ld\r\n", number);
  return 0;
}

int CountRun(const char* count_path, long last, const char* answers_path) {
  long runs = 0;
  if (std::ifstream count(count_path); count) count >> runs;
  ++runs;
  std::ofstream(count_path, std::ios::trunc) << runs;
  std::printf("run %ld\r\n", runs);
  for (int c; (c = std::getchar()) != EOF;) std::putchar(c);
  if (runs == last) std::ofstream(answers_path, std::ios::binary | std::ios::app) << "hall\r\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "lines" && argc == 3) return WriteLines(std::atol(argv[2]));
  if (mode == "runs" && argc == 5) return CountRun(argv[2], std::atol(argv[3]), argv[4]);
  return kUsage;
}
