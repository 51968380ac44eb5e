// Placeholder until start-up lands.
#include <cstdio>
int main() { std::puts("tessarine: not built yet"); return 2; }
