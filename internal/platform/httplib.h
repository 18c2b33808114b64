// cpp-httplib, for every file of the program that uses it. On Windows it brings in windows.h,
// whose macros rename MessageBox and RegDeleteKey to their wide forms; undone here so that the
// layer's own operations keep their names in every file.
#pragma once

#include <httplib.h>

#ifdef _WIN32
#undef MessageBox
#undef RegDeleteKey
#endif
