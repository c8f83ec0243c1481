// Writes the bundled sample scan: make_sample_scan <file>

#include "sample_scan.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    // Exactly one argument, the output path; anything else is a usage error with status 2.
    if (argc != 2) {
        std::cerr << "usage: make_sample_scan <file>\n";
        return 2;
    }
    try {
        sample_scan::write(argv[1]);
    } catch (const std::exception& e) {
        // Exit status 1 when building or writing the scan throws.
        std::cerr << "make_sample_scan: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
