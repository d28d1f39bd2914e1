#pragma once
// Where the data directory is when TERVIK names none, and its first filling with the files that
// come with the program.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tervik {

// The value of an environment variable, "" when it is not set.
using EnvironmentLookup = std::function<std::string(std::string_view)>;

// The user's own data directory as a host path: $XDG_DATA_HOME/tervik, else
// $HOME/.local/share/tervik. A relative or empty value counts as none, as XDG says; "" when
// neither gives a directory.
std::string userDataDirectory(std::string_view xdgDataHome, std::string_view home);

struct DataDirectorySetting {
  std::string path;      // TERVIK as it is, else the user's own directory; "" for neither
  bool userOwn = false;  // the user's own directory, which the program makes and fills
};

// The one rule for where the data directory comes from, for start-up and for main alike.
DataDirectorySetting dataDirectorySetting(const EnvironmentLookup& environment);

// The files that come with the program: ../share/tervik beside the directory of `program`
// when there is one (an install moved or made with another prefix), else the directory the
// build was set up to install them to.
std::filesystem::path shippedDataDirectory(const std::filesystem::path& program);

struct Seeding {
  bool ready = false;                 // the directory is there
  std::vector<std::string> problems;  // what could not be done, one message each
};

// Makes `directory` when it is missing and copies into it each shipped file it lacks; a file of
// the same name that is there, the user's own, is left as it is.
Seeding seedDataDirectory(const std::filesystem::path& directory,
                          const std::filesystem::path& shipped);

}  // namespace tervik
