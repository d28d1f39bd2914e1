#pragma once
// The command interpreter: a DOS command line becomes what the host shell runs.
#include <string>
#include <string_view>

#include "core/platform/dos.hpp"

namespace tervik {

// "" starts the user's interactive shell ($SHELL), in which EXIT in any case returns. "FORMAT A:"
// runs `formatCommand` with %1 replaced by the drive letter, or, without one, only says that
// nothing was formatted. A first word that names an existing file by its DOS path runs that file; a
// DOS path to nothing gets "Bad command or file name". Anything else goes to the shell as typed.
std::string hostCommandFor(const DosSystem& dos, std::string_view command,
                           std::string_view formatCommand);

// `text` as one single-quoted shell word.
std::string shellQuote(std::string_view text);

}  // namespace tervik
