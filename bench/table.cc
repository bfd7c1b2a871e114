#include "table.h"

#include <cstdio>

namespace bench {

std::string Number(std::optional<double> value, int decimals) {
  if (!value) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  return text;
}

void Table::Print() const {
  std::string header = "|";
  std::string rule = "|";
  for (const Column& column : columns_) {
    header += " " + column.title + " |";
    rule += column.number ? "---:|" : "---|";
  }
  std::printf("%s\n%s\n", header.c_str(), rule.c_str());
  for (const auto& row : rows_) {
    std::string line = "|";
    for (const std::string& cell : row) line += " " + cell + " |";
    std::printf("%s\n", line.c_str());
  }
  std::printf("\n");
}

}  // namespace bench
