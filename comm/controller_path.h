#pragma once
// File names that a controller program chooses (a slave's parameter-file
// request, the printl commands that open files). A relative name is joined to
// the base directory it belongs to; ".." steps and device names are refused,
// and so are absolute paths unless the setting "CTRL_ABS_PATHS" is 1.
#include <string>

// Null when `name` may be used, else why it is refused.
const char* controllerPathRefusal(const std::string& name);
bool controllerPathIsAbsolute(const std::string& name);
// The path to use in `out`, or false with `refusal` set to the message line
// "File name '...' from the controller refused: ...".
bool resolveControllerPath(const std::string& name, const std::string& base, std::string& out,
                           std::string& refusal);
