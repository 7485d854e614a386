// jxcpasswd: turns a password into the stored text of the registry value "Password" and back,
// with the same cipher, key and text form as the upgrade tool, so that operators can write the
// registry file on Linux.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "controls/core/TarnEncrypt.h"
#include "platform/CodePage.h"
#include "platform/Console.h"
#include "platform/ToolMain.h"
#include "platform/Version.h"

namespace
{

const char* const Usage =
    "usage: jxcpasswd encode [--bytes]\n"
    "       jxcpasswd decode [--bytes]\n"
    "       jxcpasswd --version\n"
    "\n"
    "encode  reads a password on stdin and prints its stored text (the registry value\n"
    "        \"Password\" of the key SOFTWARE\\vornel\\ravadovar\\MdsParam).\n"
    "decode  reads a stored text on stdin and prints the password.\n"
    "\n"
    "All of stdin is read; one trailing line end (\\n or \\r\\n) is removed. At a terminal\n"
    "one line is read, and the password is typed without echo.\n"
    "Passwords are held in the ANSI code page, as the installed application holds them\n"
    "(JXCSJ_CODEPAGE, default CP936). By default the terminal's UTF-8 is converted to that\n"
    "code page on encode and back on decode; a password the code page cannot hold is refused.\n"
    "--bytes takes and prints the password bytes unchanged.\n"
    "\n"
    "The key is JXCSJ_PASSWORD_KEY (default 318264), the one the upgrade tool uses.\n"
    "Failures are printed on stderr with exit status 1.\n";

// At a terminal, one hidden line is read under a prompt that depends on the command; otherwise all
// of stdin is read until end of input.
std::string readAllInput(const std::string& command)
{
    // At a terminal: one line, typed without echo so that the password does not stand on the
    // screen.
    if (platform::stdinIsTerminal())
        return platform::readHiddenLine(command == "encode" ? "Password: " : "Stored text: ");
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // Only one line end is removed: "pw\r\n" gives "pw" and "pw\n\n" gives "pw\n", so piped input
    // can keep a password that itself ends in a line break.
    if (input.size() >= 2 && input.compare(input.size() - 2, 2, "\r\n") == 0)
        input.resize(input.size() - 2);
    else if (!input.empty() && input.back() == '\n')
        input.pop_back();
    return input;
}

// The message goes to stderr with the tool's prefix. Status 1 marks a failed conversion, apart
// from the 2 used for bad arguments.
int fail(const std::string& utf8Message)
{
    std::cerr << "jxcpasswd: " << utf8Message << '\n';
    return 1;
}

} // namespace

int toolMain(int argc, char** argv)
{
    std::string command;
    bool rawBytes = false;
    // --help and --version act as soon as they are met, though an earlier bad argument has already
    // returned 2. --bytes may stand anywhere, and a second encode or decode is an unexpected
    // argument.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "jxcpasswd " << platform::versionText() << '\n';
            return 0;
        }
        if (arg == "--bytes")
            rawBytes = true;
        else if (command.empty() && (arg == "encode" || arg == "decode"))
            command = arg;
        else {
            // A lone "-" is reported as an unexpected argument rather than an unknown option,
            // because the option test needs more than one character.
            std::cerr << "jxcpasswd: "
                      << (arg.size() > 1 && arg[0] == '-' ? "unknown option "
                                                          : "unexpected argument ")
                      << arg << "\n\n"
                      << Usage;
            return 2;
        }
    }
    if (command.empty()) {
        std::cerr << "jxcpasswd: encode or decode is required\n\n" << Usage;
        return 2;
    }

    std::string input = readAllInput(command);
    // A file saved by Notepad begins with a UTF-8 byte-order mark, which is no part of the text.
    if (!rawBytes && input.compare(0, 3, "\xEF\xBB\xBF") == 0)
        input.erase(0, 3);
    try {
        if (command == "encode") {
            std::string password = input;
            std::string ansiText;
            // The text goes from UTF-8 to ANSI and then to the package code page, and both steps
            // must succeed. With --bytes the password is the input bytes exactly.
            if (!rawBytes && !(platform::tryUtf8ToAnsi(input, ansiText) &&
                               platform::tryToPackage(ansiText, password)))
                return fail("the password is not UTF-8 text that code page " +
                            platform::packageCodePage() +
                            " can hold (use --bytes to take the bytes unchanged)");
            std::cout << encryptPassword(password, PasswordKey()) << '\n';
        } else {
            const std::string password = DecryptPassword(input);
            std::string shown = password;
            std::string ansiText;
            size_t invalidAt = 0;
            // Decoding reverses the chain, from the package code page to ANSI and then from ANSI
            // to UTF-8; with --bytes the decrypted bytes are printed as they are.
            if (!rawBytes && !(platform::tryFromPackage(password, ansiText, invalidAt) &&
                               platform::tryAnsiToUtf8(ansiText, shown)))
                return fail("the password is not valid in code page " +
                            platform::packageCodePage() +
                            " (use --bytes to print the bytes unchanged)");
            std::cout << shown << '\n';
        }
    } catch (const platform::Exception& e) {
        return fail(platform::utf8(e.message()));
    }
    // Flushing before the test lets a failed write, such as one to a closed pipe, show in the
    // stream state, so the tool exits 1 instead of 0.
    std::cout.flush();
    return std::cout ? 0 : 1;
}
