/*
 * Thin wrappers over the console's file search: a first match, then each next one.
 */
#include "ui/directory_search.hpp"

namespace tervik {

std::string findFirst(Console& con, std::string& pattern) {
  pattern += '\0';
  return con.findFirstFile(pattern);
}

std::string findNext(Console& con) {
  return con.findNextFile();
}

}  // namespace tervik
