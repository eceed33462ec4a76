// quenwick: the desktop program (or, with --serve, its loopback host).
#include "shell/run.hpp"

int main(int argc, char** argv) { return quenwick_lib::shell::run(argc, argv); }
