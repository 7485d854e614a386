// Window grabs through the screen's device context, and a small PNG writer over zlib.
#include "tests/app/win/Screenshot.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include <zlib.h>

namespace wintest
{

// Counts pixels whose red channel is above 180 while green and blue are both below 80; for example
// 0xC83020 (200, 48, 32) counts, but 0xC85020 does not because its green is 80.
int Image::redPixels() const
{
    int count = 0;
    for (uint32_t p : pixels) {
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (r > 180 && g < 80 && b < 80)
            ++count;
    }
    return count;
}

int Image::colourCount() const
{
    // Only pixels at even x and even y are inserted, so a 5×3 image samples six pixels ((0,0),
    // (2,0), (4,0), (0,2), (2,2), (4,2)), and the set drops repeats.
    std::set<uint32_t> colours;
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 2)
            colours.insert(at(x, y));
    return static_cast<int>(colours.size());
}

Image grabWindow(HWND window)
{
    RECT bounds;
    // The rectangle is in screen coordinates and includes the frame, so the grab copies whatever
    // the screen shows there, overlapping windows included.
    GetWindowRect(window, &bounds);
    Image image;
    image.width = bounds.right - bounds.left;
    image.height = bounds.bottom - bounds.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    // A negative height makes the DIB rows run top to bottom, matching the row order of
    // Image::pixels.
    info.bmiHeader.biHeight = -image.height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, image.width, image.height, screen, bounds.left, bounds.top, SRCCOPY);
    // Makes sure the blit has landed in the DIB section before its bits are read directly.
    GdiFlush();
    const auto* source = static_cast<const uint32_t*>(bits);
    // The pixel count is computed in size_t so width times height is not formed in int.
    image.pixels.assign(source, source + static_cast<size_t>(image.width) * image.height);
    // Clears the top byte so pixels compare as 0x00RRGGBB values.
    for (uint32_t& p : image.pixels)
        p &= 0xFFFFFF;
    // The old bitmap is put back before the DIB is deleted, since a bitmap selected into a DC
    // cannot be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}

namespace
{

void putBig(std::string& out, uint32_t value)
{
    // Most significant byte first, so 0x0102 becomes the bytes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void chunk(std::string& out, const char* type, const std::string& data)
{
    // The length counts only the data, while the CRC covers the four type bytes plus the data.
    putBig(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    putBig(out, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

} // namespace

void writePng(const Image& image, const std::wstring& path)
{
    std::string raw;
    // Each row is one filter byte plus three bytes per pixel, so a width of 4 gives 13 bytes per
    // row.
    raw.reserve(static_cast<size_t>(image.height) * (1 + image.width * 3));
    for (int y = 0; y < image.height; ++y) {
        raw += '\0'; // no filter
        for (int x = 0; x < image.width; ++x) {
            const uint32_t p = image.at(x, y);
            raw += static_cast<char>((p >> 16) & 0xFF);
            raw += static_cast<char>((p >> 8) & 0xFF);
            raw += static_cast<char>(p & 0xFF);
        }
    }
    // compressBound gives a worst-case size, and compress2 overwrites packedSize with the real
    // length, which is then used to trim the buffer.
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK)
        throw std::runtime_error("compress failed");
    packed.resize(packedSize);

    std::string header;
    putBig(header, static_cast<uint32_t>(image.width));
    putBig(header, static_cast<uint32_t>(image.height));
    header +=
        std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    // An empty IEND is just a zero length, the type and the CRC of "IEND".
    chunk(png, "IEND", "");

    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file)
        throw std::runtime_error("cannot write the screenshot");
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // The file is closed before either failure is reported, so a short write still releases the
    // handle.
    if (std::fclose(file) != 0 || !written)
        throw std::runtime_error("cannot write the screenshot");
}

std::wstring screenshotPath(const std::wstring& name)
{
    const wchar_t* folder = _wgetenv(L"WINUI_SCREENSHOT_DIR");
    const wchar_t* tag = _wgetenv(L"WINUI_SCREENSHOT_TAG");
    // An empty variable is treated like an unset one, so the folder falls back to ".".
    std::wstring out = folder && *folder ? folder : L".";
    if (out.back() != L'\\' && out.back() != L'/')
        out += L'\\';
    CreateDirectoryW(out.c_str(), nullptr);
    // The tag is joined to the name with no separator, so a tag "x-" and the name "a.png" give
    // "x-a.png".
    return out + (tag ? tag : L"") + name;
}

} // namespace wintest
