#include <cstdio>

int main() {
  std::fputs("Quenwick 0.9.3: the window shell is not built yet.\n", stderr);
  return 1;
}
