// Entry point of zelvor-pack.
#include <iostream>

#include "tools/pack/PackCommand.h"

int main(int argc, char** argv) {
    return RunPackCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
