// Text between the filter and the Windows API, shared by the filter's
// Windows parts (the runner and the hook process).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace history {

// The text of a Windows error code, without its line end or final period.
std::string ErrorText(DWORD error);

// Text in the ANSI code page (paths, arguments and values, as main() gets
// them) for the API's wide-character functions.
std::wstring Wide(std::string_view text);

}  // namespace history
