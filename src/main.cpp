// Hands the arguments to the entry; everything else lives in the library the tests link.
#include "entry.h"

int main(int argc, char** argv) { return zorvo::Entry(argc, argv); }
