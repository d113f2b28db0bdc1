#pragma once

#include "RegistryCommandLine.h"

// One run of a command of ostrik-registry; returns the exit status. Failures are told
// on standard error, prefixed with the program's name, their quoted texts escaped.
namespace ostrik::registrytool {

int runCommand(const RegistryCommand& command);

} // namespace ostrik::registrytool
