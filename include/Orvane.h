/* Halvet: the one header that embedders and extension modules include. */
#ifndef ORVANE_H
#define ORVANE_H

#include "ovport.h"
#include "ovmem.h"
#include "object.h"
#include "objimpl.h"
#include "structmember.h"
#include "ovdebug.h"
#include "ovthread.h"
#include "ovstate.h"
#include "errors.h"
#include "traceback.h"
#include "ovlifecycle.h"
#include "ceval.h"
#include "abstract.h"
#include "ovcstr.h"
#include "dtoa.h"
#include "ovstrtod.h"
#include "ovhash.h"
#include "ovsignal.h"
#include "intobject.h"
#include "boolobject.h"
#include "longobject.h"
#include "floatobject.h"
#include "stringobject.h"
#include "bytes_methods.h"
#include "tupleobject.h"
#include "listobject.h"
#include "dictobject.h"
#include "sliceobject.h"

#endif /* ORVANE_H */
