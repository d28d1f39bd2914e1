#include "platform/command_interpreter.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/text.hpp"

namespace tervik {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string formatFor(std::string_view arguments, std::string_view formatCommand) {
  const std::string drive = upperCase(trimmed(arguments));
  if (formatCommand.empty()) {
    // Formatting erases a disk: it happens only when the user has said how.
    const std::string line =
        "FORMAT " + drive + " nothing was formatted: no format command is set (TERVIK_FORMAT).";
    // A failure status, so the line stays on the screen until a key.
    return "printf '%s\\n' " + shellQuote(line) + "; exit 1";
  }
  const std::string letter = drive.empty() ? std::string() : drive.substr(0, 1);
  std::string host(formatCommand);
  for (auto at = host.find("%1"); at != std::string::npos; at = host.find("%1", at + 1)) {
    host.replace(at, 2, letter);
  }
  return host;
}

// The host file a DOS path names, if it is a program file.
std::optional<std::filesystem::path> programFile(const DosSystem& dos, std::string_view dosPath) {
  try {
    const std::filesystem::path program = dos.resolve(dosPath);
    std::error_code ec;
    if (std::filesystem::is_regular_file(program, ec)) return program;
  } catch (const Failure&) {
  }
  return std::nullopt;
}

// The words of a command tail as the DOS interpreter hands them on: split at blanks, nothing
// else taken as syntax.
std::vector<std::string> blankSeparatedWords(std::string_view tail) {
  std::vector<std::string> words;
  for (std::size_t at = tail.find_first_not_of(' '); at != std::string_view::npos;
       at = tail.find_first_not_of(' ', at)) {
    const std::size_t end = std::min(tail.find(' ', at), tail.size());
    words.emplace_back(tail.substr(at, end - at));
    at = end;
  }
  return words;
}

// A DOS path that names no program gets the interpreter's own answer, not the host shell's,
// and fails as a missing program does.
HostCommand badCommand() {
  return HostCommand::shell("printf '%s\\n' 'Bad command or file name'; exit 1");
}

// The user's own shell, taught EXIT in any case as the DOS interpreter takes it. bash reads the
// aliases as its rc file (after the user's own); sh-like shells read them through ENV.
std::string interactiveShell() {
  std::string aliases;
  for (int mask = 0; mask < 16; ++mask) {
    std::string word = "exit";
    for (int i = 0; i < 4; ++i) {
      if (mask & (1 << i)) word[static_cast<std::size_t>(i)] = static_cast<char>(word[i] - 32);
    }
    if (word != "exit") aliases += "alias " + word + "=exit\n";
  }
  return "exec 3<<'TERVIK_RC'\n"
         "if [ -n \"$BASH_VERSION\" ]; then [ -f ~/.bashrc ] && . ~/.bashrc; "
         "elif [ -n \"$TERVIK_USER_ENV\" ] && [ -f \"$TERVIK_USER_ENV\" ]; then "
         ". \"$TERVIK_USER_ENV\"; fi\n" +
         aliases +
         "TERVIK_RC\n"
         "shell=\"${SHELL:-/bin/sh}\"\n"
         "case \"${shell##*/}\" in\n"
         "bash) exec \"$shell\" --rcfile /dev/fd/3 -i ;;\n"
         "sh|dash|ash|ksh|mksh|posh) TERVIK_USER_ENV=\"$ENV\" ENV=/dev/fd/3 exec \"$shell\" -i ;;\n"
         "*) exec 3<&-; exec \"$shell\" ;;\n"
         "esac";
}

}  // namespace

std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

HostCommand hostCommandFor(const DosSystem& dos, std::string_view command,
                           std::string_view formatCommand) {
  const std::string_view line = trimmed(command);
  if (line.empty()) return HostCommand::shell(interactiveShell());
  const auto blank = line.find(' ');
  const std::string_view first = line.substr(0, blank);
  const std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank);
  if (upperCase(first) == "FORMAT") return HostCommand::shell(formatFor(rest, formatCommand));
  if (first.find_first_of(":\\") != std::string_view::npos) {
    // The whole line first: a program in a directory whose name holds blanks is still one program.
    if (auto program = programFile(dos, line)) return HostCommand::program(program->string());
    if (auto program = programFile(dos, first)) {
      return HostCommand::program(program->string(), blankSeparatedWords(rest));
    }
    return badCommand();
  }
  return HostCommand::shell(std::string(line));
}

HostCommand programCommand(const DosSystem& dos, std::string_view dosPath) {
  if (auto program = programFile(dos, dosPath)) return HostCommand::program(program->string());
  return badCommand();
}

}  // namespace tervik
