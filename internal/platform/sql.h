// The ODBC interface of the system (on Windows it needs windows.h first), without the macros of
// windows.h that clash with the program's names.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef MessageBox
#undef RegDeleteKey
#endif

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
