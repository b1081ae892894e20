// Source lines shown under traceback entries and warnings.
#ifndef OV_INTERNAL_TRACEBACK_H
#define OV_INTERNAL_TRACEBACK_H

#include "Orvane.h"

// Writes line lineno of the named source file to the file-like object, indented, without
// its own leading blanks. A file that cannot be found (also through sys.path by its last
// path component) writes nothing and gives 0; a null filename gives -1 with nothing set;
// otherwise the first write error.
int _Ov_DisplaySourceLine(OvObject *f, const char *filename, int lineno, int indent);

#endif
