/*
 * Passes the arguments to cmd::execute, whose result becomes the exit status.
 */
#include "cmd/root.h"

int main(int argc, char** argv) { return pindra::cmd::execute(argc, argv); }
