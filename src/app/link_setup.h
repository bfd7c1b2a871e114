// Link setup: asks for the board's address and port, then opens UDP.
#pragma once

#include <string>
#include <string_view>

#ifndef BOARDWATCH_DEFAULT_ADDRESS
#define BOARDWATCH_DEFAULT_ADDRESS "127.0.0.1"
#endif

inline constexpr const char* DEFAULTADDRESS = BOARDWATCH_DEFAULT_ADDRESS;
inline constexpr const char* DEFAULTPORT = "8888";

// Whether a port answer reads as a whole number: blanks and tabs, at most one
// sign, at most one base mark ("$", "x", "X", "0x", "0X" hexadecimal, "%"
// binary, "&" octal), one or more digits of the base, and nothing after. A
// decimal value must fit a signed 32-bit number, any other an unsigned one.
// More than 255 characters are refused, a NUL among them or not; within the
// limit, a NUL ends the answer early and the rest is ignored.
bool isWholeNumber(std::string_view answer);

// Asks for the address and port (defaults on empty answers), creates UDP
// (createLink), installs the status trace and connects it. Stops the program
// if Connect raises.
void initializeComm();
