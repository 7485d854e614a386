// What the code page conversions share on every system.
#include "platform/CodePage.h"

namespace platform
{

bool isAscii(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace platform
