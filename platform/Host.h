// The local host: its name and the IPv4 address its name resolves to.
#pragma once

#include <string>

namespace platform
{

// The host name (gethostname), at most 255 bytes; empty when the query fails.
std::string hostName();
// The first IPv4 address the name resolves to, in dotted form; empty when it resolves to none.
std::string firstIPv4Address(const std::string& name);

} // namespace platform
