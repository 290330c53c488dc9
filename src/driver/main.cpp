#include "bandsim/driver/driver.hpp"

int main(int argc, char** argv) { return bandsim::program_main(argc, argv); }
