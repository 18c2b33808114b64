/*
 * Passes the platform's argument list to Start and returns its exit code.
 */
#include <string>
#include <vector>

#include "platform/platform.h"
#include "start.h"

int main(int argc, char** argv) { return lumeo::cli::Start(lumeo::platform::CommandLineArgs(argc, argv)); }
