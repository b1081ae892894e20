/* Complex numbers: the C value type with its arithmetic, and the complex object. */
#ifndef OV_COMPLEXOBJECT_H
#define OV_COMPLEXOBJECT_H

#include "object.h"
#include "typeobject.h"

OV_BEGIN_DECLS

/* A complex value, passed and returned by value. */
typedef struct {
    double real;
    double imag;
} Ov_complex;

/* Arithmetic on values. These raise nothing: a zero divisor (quotient) or zero raised to a
 * negative or complex power sets errno to EDOM, an overflowing absolute value ERANGE. */
OvAPI_FUNC(Ov_complex) _Ov_c_sum(Ov_complex, Ov_complex);
OvAPI_FUNC(Ov_complex) _Ov_c_diff(Ov_complex, Ov_complex);
OvAPI_FUNC(Ov_complex) _Ov_c_neg(Ov_complex);
OvAPI_FUNC(Ov_complex) _Ov_c_prod(Ov_complex, Ov_complex);
OvAPI_FUNC(Ov_complex) _Ov_c_quot(Ov_complex, Ov_complex);
OvAPI_FUNC(Ov_complex) _Ov_c_pow(Ov_complex, Ov_complex);
OvAPI_FUNC(double) _Ov_c_abs(Ov_complex);

/* An immutable complex number. */
typedef struct {
    OvObject_HEAD
    Ov_complex cval;
} OvComplexObject;

OvAPI_DATA(OvTypeObject) OvComplex_Type;

#define OvComplex_Check(op) OvObject_TypeCheck(op, &OvComplex_Type)
#define OvComplex_CheckExact(op) (Ov_TYPE(op) == &OvComplex_Type)

OvAPI_FUNC(OvObject *) OvComplex_FromCComplex(Ov_complex);
OvAPI_FUNC(OvObject *) OvComplex_FromDoubles(double real, double imag);
/* The real part of a complex, or any other object as a float (-1.0 with an exception). */
OvAPI_FUNC(double) OvComplex_RealAsDouble(OvObject *op);
/* The imaginary part of a complex; 0.0 for any other object. */
OvAPI_FUNC(double) OvComplex_ImagAsDouble(OvObject *op);
/* The value of a complex, of an object's __complex__ result, or (float(op), 0); on failure
 * (-1.0, 0.0) with the exception set. */
OvAPI_FUNC(Ov_complex) OvComplex_AsCComplex(OvObject *op);

OV_END_DECLS

#endif /* OV_COMPLEXOBJECT_H */
