// Writes 0x00RRGGBB pixels as an RGB PNG.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

bool writePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels);
