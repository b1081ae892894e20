// The datetime module as extension modules see it: the records of its values and the
// interface record behind the capsule "datetime.datetime_CAPI", through the exports alone.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string>
#include "Orvane.h"
#include "interpreter.h"
#include "datetime.h"

namespace {

// Checks the datetime interface record for layout, type identity and constructor behaviour. The
// suite starts the interpreter once, and each test fetches the record again through its capsule
// before using it. Most constructor calls go straight into show(), which consumes the new
// reference and turns either the value or the pending exception into text, so success and failure
// are compared the same way. Tests that look inside an object hold their own reference and release
// it themselves.
class DatetimeCapi : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_interpreter(); }
    void SetUp() override
    {
        api = (DatetimeCAPIRecord *)OvCapsule_Import(OvDateTime_CAPSULE_NAME, 0);
        ASSERT_NE(api, nullptr);
    }
    // The tests share one interpreter, so an exception left pending by one would otherwise still
    // be set when the next begins.
    void TearDown() override { OvErr_Clear(); }

    DatetimeCAPIRecord *api = nullptr;

    // repr() of a new reference, which is released; "<error: Type: text>" for null.
    static std::string show(OvObject *o)
    {
        if (o == nullptr)
            return "<error: " + error() + ">";
        OvObject *r = OvObject_Repr(o);
        // Released before the repr is checked, so a failed repr does not leak the object.
        Ov_DECREF(o);
        if (r == nullptr)
            return "<repr failed>";
        // The characters belong to r, so they are copied before r is released.
        std::string s = OvString_AS_STRING(r);
        Ov_DECREF(r);
        return s;
    }
    // "Type: text" of the pending exception, which is cleared; "" when none.
    static std::string error() { return pending_error(); }
    // The module's attribute (new reference).
    static OvObject *module_attr(const char *name)
    {
        OvObject *m = OvImport_ImportModule("datetime");
        if (m == nullptr)
            return nullptr;
        OvObject *r = OvObject_GetAttrString(m, name);
        Ov_DECREF(m);
        return r;
    }
};

TEST_F(DatetimeCapi, RecordsKeepTheirLayout)
{
    // The hash starts at 16 and takes 4 bytes, then three 4-byte fields at 20, 24 and 28 end the
    // record at 32 with no padding.
    EXPECT_EQ(sizeof(OvTimeDeltaObject), 32u);
    EXPECT_EQ(offsetof(OvTimeDeltaObject, hashcode), 16u);
    EXPECT_EQ(offsetof(OvTimeDeltaObject, days), 20u);
    EXPECT_EQ(offsetof(OvTimeDeltaObject, microseconds), 28u);
    EXPECT_EQ(sizeof(((OvTimeDeltaObject *)nullptr)->hashcode), 4u);
    EXPECT_EQ(offsetof(OvDateObject, hastzinfo), 20u);
    // The packed bytes follow the one-byte flag at 20 directly, so they start at an odd offset and
    // must be read bytewise.
    EXPECT_EQ(offsetof(OvDateObject, data), 21u);
    EXPECT_EQ(offsetof(OvTimeObject, data), 21u);
    // The packed bytes start at 21, and the pointer after them needs an 8-byte boundary, which
    // puts it at 32 here and in the datetime record alike.
    EXPECT_EQ(offsetof(OvTimeObject, tzinfo), 32u);
    EXPECT_EQ(offsetof(OvDateTimeObject, data), 21u);
    EXPECT_EQ(offsetof(OvDateTimeObject, tzinfo), 32u);
    EXPECT_EQ(sizeof(DatetimeCAPIRecord), 11 * sizeof(void *));
    // Five type pointers come first, so the constructors begin at slot 5 and the last of the
    // eleven slots is 10.
    EXPECT_EQ(offsetof(DatetimeCAPIRecord, date_from_fields), 5 * sizeof(void *));
    EXPECT_EQ(offsetof(DatetimeCAPIRecord, date_for_timestamp), 10 * sizeof(void *));
}

TEST_F(DatetimeCapi, CapsuleHoldsTheModulesTypes)
{
    OvObject *capsule = module_attr("datetime_CAPI");
    ASSERT_NE(capsule, nullptr);
    EXPECT_STREQ(OvCapsule_GetName(capsule), "datetime.datetime_CAPI");
    EXPECT_EQ(OvCapsule_GetPointer(capsule, OvDateTime_CAPSULE_NAME), (void *)api);
    EXPECT_EQ(OvCapsule_GetDestructor(capsule), nullptr);
    Ov_DECREF(capsule);
    const char *names[] = {"date", "datetime", "time", "timedelta", "tzinfo"};
    // Must stay in the order of names, since the loop pairs the two arrays by index.
    OvTypeObject *types[] = {api->date_type, api->datetime_type, api->time_type, api->delta_type,
                             api->tzinfo_type};
    for (int i = 0; i < 5; i++) {
        OvObject *t = module_attr(names[i]);
        EXPECT_EQ(t, (OvObject *)types[i]) << names[i];
        // A failed expectation does not end the loop, so t may be null here.
        Ov_XDECREF(t);
    }
}

TEST_F(DatetimeCapi, ConstructorsTakeTheirFieldsUnchecked)
{
    EXPECT_EQ(show(api->date_from_fields(2000, 1, 2, api->date_type)), "datetime.date(2000, 1, 2)");
    // No range check: the fields are stored as given, so the caller checks.
    EXPECT_EQ(show(api->date_from_fields(0, 2, 30, api->date_type)), "datetime.date(0, 2, 30)");
    EXPECT_EQ(show(api->datetime_from_fields(2000, 1, 2, 3, 4, 5, 6, Ov_None, api->datetime_type)),
              "datetime.datetime(2000, 1, 2, 3, 4, 5, 6)");
    EXPECT_EQ(show(api->time_from_fields(23, 59, 59, 999999, Ov_None, api->time_type)),
              "datetime.time(23, 59, 59, 999999)");
    // Hour 24 is stored as given; the repr drops the zero seconds and microseconds but keeps the
    // minute.
    EXPECT_EQ(show(api->time_from_fields(24, 0, 0, 0, Ov_None, api->time_type)),
              "datetime.time(24, 0)");

    // A tzinfo other than None makes the value aware and is referenced.
    OvObject *tz = OvObject_CallObject((OvObject *)api->tzinfo_type, nullptr);
    ASSERT_NE(tz, nullptr);
    // The count is taken as a baseline, and later checks look only at the difference: one more for
    // each value holding tz, and back to the baseline once both are gone.
    Ov_ssize_t before = Ov_REFCNT(tz);
    OvObject *t = api->time_from_fields(1, 2, 3, 4, tz, api->time_type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(((OvTimeObject *)t)->hastzinfo, 1);
    EXPECT_EQ(((OvTimeObject *)t)->tzinfo, tz);
    EXPECT_EQ(Ov_REFCNT(tz), before + 1);
    OvObject *dt = api->datetime_from_fields(2000, 1, 1, 0, 0, 0, 0, tz, api->datetime_type);
    ASSERT_NE(dt, nullptr);
    EXPECT_EQ(((OvDateTimeObject *)dt)->tzinfo, tz);
    EXPECT_EQ(Ov_REFCNT(tz), before + 2);
    Ov_DECREF(t);
    Ov_DECREF(dt);
    EXPECT_EQ(Ov_REFCNT(tz), before);
    Ov_DECREF(tz);

    // A null type is a bad internal call, for every constructor.
    for (int i = 0; i < 4; i++) {
        OvObject *o = i == 0   ? api->date_from_fields(1, 1, 1, nullptr)
                      : i == 1 ? api->datetime_from_fields(1, 1, 1, 0, 0, 0, 0, Ov_None, nullptr)
                      : i == 2 ? api->time_from_fields(0, 0, 0, 0, Ov_None, nullptr)
                               : api->delta_from_fields(0, 0, 0, 1, nullptr);
        EXPECT_EQ(o, nullptr) << i;
        // error() also clears the exception, so each round sees only its own. The text is matched
        // up to the colon, leaving what follows it open.
        EXPECT_NE(error().find("SystemError: Modules\\datetimemodule:"), std::string::npos) << i;
    }

    // The packed bytes are the pickled state.
    OvObject *d = api->date_from_fields(2000, 1, 2, api->date_type);
    ASSERT_NE(d, nullptr);
    // b points into d, so d is released only after the bytes are checked.
    const unsigned char *b = ((OvDateObject *)d)->data;
    // The year is stored high byte first: 0x07d0 is 2000.
    EXPECT_EQ(b[0], 0x07);
    EXPECT_EQ(b[1], 0xd0);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[3], 2);
    // -1 marks a hash that has not been computed yet.
    EXPECT_EQ(((OvDateObject *)d)->hashcode, -1);
    Ov_DECREF(d);
}

TEST_F(DatetimeCapi, DeltaConstructorChecksTheDays)
{
    struct Row {
        // With normalise set, -1 second borrows a day and becomes -1 day and 86399 seconds. In the
        // large row, 2147483647 microseconds carry 2147 seconds and leave 483647; the 2147485794
        // seconds then exceed a 32-bit int and split into 24855 days and 13794 seconds. The day
        // limit also applies when normalise is 0.
        int days, seconds, microseconds, normalise;
        const char *want;
    } rows[] = {
        {1, 2, 3, 0, "datetime.timedelta(1, 2, 3)"},
        {0, -1, 0, 1, "datetime.timedelta(-1, 86399)"},
        {0, 0, -1, 1, "datetime.timedelta(-1, 86399, 999999)"},
        {0, 86400, 1000000, 1, "datetime.timedelta(1, 1)"},
        // Fields a caller could not get from the language still carry exactly.
        {0, 2147483647, 2147483647, 1, "datetime.timedelta(24855, 13794, 483647)"},
        {999999999, 86400, 0, 1,
         "<error: OverflowError: days=1000000000; must have magnitude <= 999999999>"},
        {-1000000000, 0, 0, 0,
         "<error: OverflowError: days=-1000000000; must have magnitude <= 999999999>"},
        {2147483647, 2147483647, 0, 1,
         "<error: OverflowError: days=2147483647; must have magnitude <= 999999999>"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(show(api->delta_from_fields(r.days, r.seconds, r.microseconds, r.normalise,
                                              api->delta_type)),
                  r.want)
            << r.days << " " << r.seconds << " " << r.microseconds;
}

TEST_F(DatetimeCapi, TimestampConstructors)
{
    OvObject *args = Ov_BuildValue("(d)", 86400.25);
    ASSERT_NE(args, nullptr);
    OvObject *local = api->datetime_for_timestamp((OvObject *)api->datetime_type, args, nullptr);
    ASSERT_NE(local, nullptr) << error();
    OvObject *day = api->date_for_timestamp((OvObject *)api->date_type, args);
    ASSERT_NE(day, nullptr) << error();
    // The local day of the timestamp is that of the local datetime.
    EXPECT_EQ(memcmp(((OvDateObject *)day)->data, ((OvDateTimeObject *)local)->data, 4), 0);
    // The last of three microsecond bytes, high byte first; a whole number of seconds would leave
    // it 0.
    EXPECT_EQ(((OvDateTimeObject *)local)->data[9], 0x90);  // 250000 microseconds: 0x03d090
    Ov_DECREF(local);
    Ov_DECREF(day);
    Ov_DECREF(args);

    // 1e20 is beyond a 64-bit time_t, whose limit is about 9.2e18, so the conversion to time_t
    // already fails.
    args = Ov_BuildValue("(d)", 1e20);
    EXPECT_EQ(show(api->date_for_timestamp((OvObject *)api->date_type, args)),
              "<error: ValueError: timestamp out of range for platform time_t>");
    Ov_DECREF(args);
    // -1.0 fits time_t, so the error expected here is the one for the platform's calendar
    // conversion.
    args = Ov_BuildValue("(d)", -1.0);
    OvObject *kw = Ov_BuildValue("{s:O}", "tz", Ov_None);
    EXPECT_EQ(show(api->datetime_for_timestamp((OvObject *)api->datetime_type, args, kw)),
              "<error: ValueError: timestamp out of range for platform localtime()/gmtime() function>");
    Ov_DECREF(kw);
    Ov_DECREF(args);
}

}  // namespace
