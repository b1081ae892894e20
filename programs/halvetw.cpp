// The launcher: hands its command line, unchanged, to the library's front end and ends with
// the status it returns.
#include "Orvane.h"

int main(int argc, char **argv) { return Ov_Main(argc, argv); }
