/* The records of the datetime module's values and the interface record that its capsule
 * "datetime.datetime_CAPI" carries to extension modules. Not included by Orvane.h. */
#ifndef OV_DATETIME_H
#define OV_DATETIME_H

#include "object.h"

OV_BEGIN_DECLS

/* Bytes of the packed fields, which are also the pickled state strings. */
#define OvDateTime_DATE_BYTES 4     /* year high, year low, month, day */
#define OvDateTime_TIME_BYTES 6     /* hour, minute, second, microsecond (3 bytes, MSB first) */
#define OvDateTime_DATETIME_BYTES 10 /* the date bytes, then the time bytes */

typedef struct {
    OvObject_HEAD
    Ov_long hashcode; /* -1 until computed */
    int days;         /* -999999999 .. 999999999 */
    int seconds;      /* 0 .. 86399 */
    int microseconds; /* 0 .. 999999 */
} OvTimeDeltaObject;

typedef struct {
    OvObject_HEAD
    Ov_long hashcode;
    char hastzinfo; /* always 0 */
    unsigned char data[OvDateTime_DATE_BYTES];
} OvDateObject;

/* A time or datetime without a tzinfo is allocated only up to the tzinfo field. */
typedef struct {
    OvObject_HEAD
    Ov_long hashcode;
    char hastzinfo;
    unsigned char data[OvDateTime_TIME_BYTES];
    OvObject *tzinfo; /* present only when hastzinfo is 1 */
} OvTimeObject;

typedef struct {
    OvObject_HEAD
    Ov_long hashcode;
    char hastzinfo;
    unsigned char data[OvDateTime_DATETIME_BYTES];
    OvObject *tzinfo; /* present only when hastzinfo is 1 */
} OvDateTimeObject;

/* What the capsule points at. The constructors take their fields unchecked, except that
 * delta_from_fields checks the days (and carries the fields first when normalise is set). */
typedef struct {
    OvTypeObject *date_type;
    OvTypeObject *datetime_type;
    OvTypeObject *time_type;
    OvTypeObject *delta_type;
    OvTypeObject *tzinfo_type;
    OvObject *(*date_from_fields)(int year, int month, int day, OvTypeObject *type);
    OvObject *(*datetime_from_fields)(int year, int month, int day, int hour, int minute,
                                      int second, int microsecond, OvObject *tzinfo,
                                      OvTypeObject *type);
    OvObject *(*time_from_fields)(int hour, int minute, int second, int microsecond,
                                  OvObject *tzinfo, OvTypeObject *type);
    OvObject *(*delta_from_fields)(int days, int seconds, int microseconds, int normalise,
                                   OvTypeObject *type);
    OvObject *(*datetime_for_timestamp)(OvObject *cls, OvObject *args, OvObject *kwargs);
    OvObject *(*date_for_timestamp)(OvObject *cls, OvObject *args);
} DatetimeCAPIRecord;

#define OvDateTime_CAPSULE_NAME "datetime.datetime_CAPI"

OV_END_DECLS

#endif /* OV_DATETIME_H */
