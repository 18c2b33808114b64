// sqlstandin: the stand-in SQL Server for tests and for trying the program on this machine.
#include "tds/standin.h"

int main(int argc, char** argv) {
  return sqlstandin::tds::StandInMain(argc, argv, [](const std::string& dir, std::string* error) {
    return sqlstandin::OpenEngine(dir, error);
  });
}
