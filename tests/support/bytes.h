// Byte strings for wire tests: hex in, hex out, and little builders.
#pragma once

#include <cstdint>
#include <string>

// "0a 00 ff" -> bytes (spaces ignored).
std::string Hex(const std::string& text);
// bytes -> "0a 00 ff".
std::string ToHex(const std::string& bytes);
std::string U16(uint16_t v);
std::string U32(uint32_t v);
// A string as the wire writes it: 16-bit count of UTF-16 units, then the units (ASCII here).
std::string WStr(const std::string& ascii);
