#pragma once
// The command interpreter: a DOS command line becomes what the host starts.
#include <string>
#include <string_view>

#include "platform/dos.hpp"
#include "platform/machine.hpp"

namespace tervik {

// A line the user typed. "" starts the user's interactive shell ($SHELL), in which EXIT in any
// case returns. "FORMAT A:" runs `formatCommand` with %1 replaced by the drive letter, or,
// without one, only says that nothing was formatted. A first word that names an existing file by
// its DOS path starts that file, the other words, split at blanks, each one argument; a DOS path
// to nothing gets "Bad command or file name". Anything else goes to /bin/sh as typed.
HostCommand hostCommandFor(const DosSystem& dos, std::string_view command,
                           std::string_view formatCommand);

// A program that Tervik starts by a DOS path of its own making: the whole path is the program,
// whatever its directories are called; a path to nothing gets "Bad command or file name".
HostCommand programCommand(const DosSystem& dos, std::string_view dosPath);

// `text` as one single-quoted shell word.
std::string shellQuote(std::string_view text);

}  // namespace tervik
