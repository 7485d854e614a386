// The project's version as every program reports it with --version.
#pragma once

namespace platform
{

// The version number, followed by the git description of the checkout it was built from when
// there was one: "1.0.0" or "1.0.0 (6e77686-dirty)".
const char* versionText();

} // namespace platform
