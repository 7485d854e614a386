// Screenshots of real windows as the screen shows them, written as PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

namespace wintest
{

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, rows top to bottom

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Pixels of a colour close to pure red.
    int redPixels() const;
    // How many different colours appear (sampling every other pixel).
    int colourCount() const;
};

// The window's rectangle on the screen, frame included, as drawn now.
Image grabWindow(HWND window);
// Writes the image as a PNG file (8-bit RGB); throws std::runtime_error when it cannot.
void writePng(const Image& image, const std::wstring& path);
// Where a screenshot of this name goes: the folder $WINUI_SCREENSHOT_DIR (else the current one),
// the name prefixed with $WINUI_SCREENSHOT_TAG (the runs at another density set it).
std::wstring screenshotPath(const std::wstring& name);

} // namespace wintest
