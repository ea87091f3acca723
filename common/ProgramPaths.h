#pragma once
// Where the running program lives. Settings files and log folders sit beside it.

#include <string>

namespace orvex {

// Full path of the running program file (/proc/self/exe). When the folder has been redirected
// with SetProgramFolder, the program's file name inside that folder.
std::string ProgramPath();

// Folder of the running program, with a trailing "/".
std::string ProgramFolder();

// Redirects ProgramFolder() (and ProgramPath()) to folder, for tests and process copies.
// An empty text restores the real folder. Call before other threads use the paths.
void SetProgramFolder(const std::string& folder);

} // namespace orvex
