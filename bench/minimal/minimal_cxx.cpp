// The yardstick of bench/startup.py: a C++ program that does next to nothing, linked against
// the same C++ run time as the tool, so their difference is what the tool adds at start-up.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string name = argc > 0 ? argv[0] : "minimal";
    std::printf("%s: nothing to do\n", name.c_str());
    return 0;
}
