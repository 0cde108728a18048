// orvctl: the operator console's commands for a running orvaned (see
// server/orvctl.h).
#include <iostream>

#include "server/orvctl.h"

int main(int argc, char** argv) { return orv::server::RunOrvctl(argc, argv, std::cout, std::cerr); }
