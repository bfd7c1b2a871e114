// The report page: one self-contained HTML document (inline CSS and SVG, no
// scripts, nothing fetched) with, per board, a timeline of the window's days,
// a table of each day's figures, what each file gave and the latest losses.
// Elements carry stable ids, classes and data- attributes for whoever reads
// the page by machine. Portable: no OS calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/board_history.h"

namespace report {

// Text made safe for HTML content and for quoted attribute values.
std::string EscapeHtml(std::string_view text);

// The page for the boards (finished histories of one window), generated at
// the window's now.
std::string RenderPage(const std::vector<BoardHistory>& boards, const Window& window);

}  // namespace report
