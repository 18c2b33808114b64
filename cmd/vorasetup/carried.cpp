/*
 * Exposes the bytes between two external symbols as a view, without copying them.
 */
#include "carried.h"

extern "C" {
extern const char lumeo_carried_program[];
extern const char lumeo_carried_program_end[];
}

namespace lumeo::setup {

std::string_view CarriedProgram() {
  return {lumeo_carried_program, size_t(lumeo_carried_program_end - lumeo_carried_program)};
}

}  // namespace lumeo::setup
