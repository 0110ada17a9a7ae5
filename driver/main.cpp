// qln: find and replace in files and pipes, with multi-charset encoding support.
#include "driver/entry.h"

int main(int argc, char** argv) {
    return Vell::Main(argc, argv);
}
