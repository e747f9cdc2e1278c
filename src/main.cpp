#include "cmd/root.h"

int main(int argc, char** argv) {
    pindra::cmd::Execute(argc, argv);
    return 0;
}
