// PLACEHOLDER until the assembler is built.
#include <cstdio>
int main() { std::fputs("xcasm: not built yet\n", stderr); return 1; }
