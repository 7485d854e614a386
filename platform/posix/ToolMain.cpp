// The tools' entry on POSIX: the arguments are the terminal's UTF-8 already.
#include "platform/ToolMain.h"

int main(int argc, char** argv)
{
    return toolMain(argc, argv);
}
