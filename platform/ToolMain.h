// The entry of the command-line tools. The platform's entry point prepares the standard streams
// (bytes pass unchanged to pipes and files; a console shows the UTF-8 text in its own code page)
// and calls toolMain with the arguments as UTF-8.
#pragma once

// Defined by each tool.
int toolMain(int argc, char** argv);
