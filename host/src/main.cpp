#include <iostream>

#include "version.hpp"

int main() {
    std::cout << tessaly::productBanner() << "\n";
    return 0;
}
