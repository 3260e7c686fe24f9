// The driver's settings: the server's address and port from the command line,
// and what the driver always uses.
#pragma once

#include <cstdint>
#include <string_view>

#include "track/route.h"

namespace kartpilot {

inline constexpr uint32_t default_address = 0x7F000001u;  // 127.0.0.1
inline constexpr uint16_t default_port = 31337;
inline constexpr const char* player_name = "Pellumrin";
inline constexpr int32_t skill_level = driver_skill_level;

// Dotted decimal IPv4 in host byte order; anything but four parts gives
// 127.0.0.1. Never fails.
uint32_t parse_address(std::string_view text);

// A decimal port read like a formatted stream extraction. Never fails.
uint16_t parse_port(std::string_view text);

}  // namespace kartpilot
