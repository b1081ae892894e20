// The two object records of the cStringIO module. Both begin with the same fields, so the
// reading functions take either.
#ifndef OV_INTERNAL_CSTRINGIO_H
#define OV_INTERNAL_CSTRINGIO_H

#include "Orvane.h"

struct OvStringOObject {
    OvObject_HEAD
    char *data;  // null once closed
    Ov_ssize_t cursor;
    Ov_ssize_t length;
    Ov_ssize_t capacity;
    int softspace;
};

struct OvStringIObject {
    OvObject_HEAD
    char *data;  // points into view; null once closed
    Ov_ssize_t cursor;
    Ov_ssize_t length;
    Ov_buffer view;
};

#endif
