// The benchmarks' output: figures in Markdown tables, so a run can be pasted
// into a note or the README as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bench {

// value with decimals digits after the point; "n/a" when missing.
std::string Number(std::optional<double> value, int decimals);

// A Markdown table: a header row, then rows of the same width. Numbers are
// aligned right, text left.
class Table {
 public:
  struct Column {
    std::string title;
    bool number = true;
  };

  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // Prints it to standard output, followed by an empty line.
  void Print() const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace bench
