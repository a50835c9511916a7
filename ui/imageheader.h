// Reading an image's size from its header, before anything decodes it.
#pragma once

#include <string>

// Whether `bytes` hold a PNG, BMP, JPEG or GIF image no side of which exceeds
// `maxside` pixels (a GIF's frames together at most four such squares).
bool ImageIsModest(const std::string& bytes, unsigned long maxside);
