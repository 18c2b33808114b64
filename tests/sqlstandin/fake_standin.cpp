// The stand-in's command line over the fake engine, so that start and stop are tested without
// the real one.
#include "fake_engine.h"
#include "tds/standin.h"

int main(int argc, char** argv) {
  return sqlstandin::tds::StandInMain(argc, argv, [](const std::string&, std::string*) {
    return std::make_unique<sqlstandin::fake::FakeEngine>();
  });
}
