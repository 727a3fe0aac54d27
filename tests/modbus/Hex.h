/*
 * Turns whitespace-separated hex text into bytes, and bytes into upper-case two-digit text joined
 * by single spaces, so that frames can be written and compared as strings.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "commport/CommPortTypes.h"

// "F7 03 00 20" as bytes, and back, for readable frame tables.
inline BYTES Hex(const std::string& Text) {
  std::vector<std::uint8_t> Out;
  std::istringstream In(Text);
  std::string Part;
  while (In >> Part) Out.push_back(static_cast<std::uint8_t>(std::stoul(Part, nullptr, 16)));
  return BYTES(std::move(Out));
}

inline std::string ToHex(const BYTES& Bytes) {
  std::string Out;
  // Room for a space, two digits and the closing null.
  char Buf[4];
  for (std::size_t i = 0; i < Bytes.Length(); ++i) {
    std::snprintf(Buf, sizeof Buf, i ? " %02X" : "%02X", Bytes[i]);
    Out += Buf;
  }
  return Out;
}
