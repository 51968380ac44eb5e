// Placeholder until the headless front end lands.
#include <cstdio>
int main() { std::puts("tessarine-cli: not built yet"); return 2; }
