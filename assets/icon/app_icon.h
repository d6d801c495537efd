// The program's icon as an .ico file (seven PNG images, 16 to 256 pixels), carried inside the
// executable; the same images form the executable's own icon groups.
#pragma once

#include <span>

namespace tw::embedded {
std::span<const unsigned char> appIconData();
}
