// The program entry.
#include <cstdio>

int main() {
    std::fputs("ombrel: not built yet\n", stderr);
    return 2;
}
