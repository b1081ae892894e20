// Capsules: validity, names, destructors and the accessors' errors.
#include "excfixture.h"

namespace {

// Adds nothing to ExcTest beyond a suite name. The tests lean on the inherited error(), which
// gives the pending exception as "Type: message" and must leave none pending, since
// NamesMatchOnlyExactly expects OvErr_Occurred() to be null right after using it.
class Capsule : public ExcTest {};

// Shared by on_destroy, which counts here, and SettersAndErrors, which also passes its address as
// a handy non-null pointer.
int destroyed = 0;
// Reads the name from inside the destructor, so the name has to be still readable at that point.
// It accepts only "mod.capi", so a capsule using it must carry that name when it dies.
void on_destroy(OvObject *capsule)
{
    destroyed++;
    EXPECT_STREQ(OvCapsule_GetName(capsule), "mod.capi");
}

TEST_F(Capsule, NamesMatchOnlyExactly)
{
    int target = 0;
    OvObject *named = OvCapsule_New(&target, "mod.capi", nullptr);
    OvObject *unnamed = OvCapsule_New(&target, nullptr, nullptr);
    EXPECT_EQ(OvCapsule_GetPointer(named, "mod.capi"), &target);
    EXPECT_EQ(OvCapsule_GetPointer(unnamed, nullptr), &target);
    EXPECT_TRUE(OvCapsule_IsValid(named, "mod.capi"));
    // "mod" is a prefix of the real name, so a comparison that stopped early would pass it
    // wrongly.
    EXPECT_FALSE(OvCapsule_IsValid(named, "mod"));
    EXPECT_FALSE(OvCapsule_IsValid(named, nullptr));
    EXPECT_FALSE(OvCapsule_IsValid(unnamed, "mod.capi"));
    EXPECT_FALSE(OvCapsule_IsValid(Ov_None, nullptr));
    // A failed validity check is an answer, not an error: none of the calls above may leave an
    // exception, not even the one on None.
    EXPECT_EQ(OvErr_Occurred(), nullptr);

    EXPECT_EQ(OvCapsule_GetPointer(named, nullptr), nullptr);
    EXPECT_EQ(error(), "ValueError: OvCapsule_GetPointer called with incorrect name");
    EXPECT_EQ(OvCapsule_GetPointer(unnamed, "x"), nullptr);
    EXPECT_EQ(error(), "ValueError: OvCapsule_GetPointer called with incorrect name");
    // A null name is no error.
    EXPECT_EQ(OvCapsule_GetName(unnamed), nullptr);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    Ov_DECREF(named);
    Ov_DECREF(unnamed);
}

TEST_F(Capsule, SettersAndErrors)
{
    int a = 0, b = 0, ctx = 0;
    EXPECT_EQ(OvCapsule_New(nullptr, "n", nullptr), nullptr);
    EXPECT_EQ(error(), "ValueError: OvCapsule_New called with null pointer");

    OvObject *c = OvCapsule_New(&a, "mod.capi", nullptr);
    EXPECT_EQ(OvCapsule_GetContext(c), nullptr);
    EXPECT_EQ(OvCapsule_SetContext(c, &ctx), 0);
    EXPECT_EQ(OvCapsule_GetContext(c), &ctx);
    EXPECT_EQ(OvCapsule_SetPointer(c, nullptr), -1);
    EXPECT_EQ(error(), "ValueError: OvCapsule_SetPointer called with null pointer");
    EXPECT_EQ(OvCapsule_GetPointer(c, "mod.capi"), &a);  // unchanged
    EXPECT_EQ(OvCapsule_SetPointer(c, &b), 0);
    EXPECT_EQ(OvCapsule_GetPointer(c, "mod.capi"), &b);
    EXPECT_EQ(OvCapsule_SetName(c, "other"), 0);
    EXPECT_STREQ(OvCapsule_GetName(c), "other");
    // Puts the name back, because on_destroy compares it when c is released at the end of the
    // test.
    EXPECT_EQ(OvCapsule_SetName(c, "mod.capi"), 0);

    // Each row folds its accessor's result into an int, with null from a getter becoming -1. Null
    // is also a legitimate name or context, so the message is what proves the call failed.
    static const struct {
        int (*call)(OvObject *);
        const char *message;
    } invalid[] = {
        {[](OvObject *o) { return OvCapsule_GetName(o) == nullptr ? -1 : 0; },
         "ValueError: OvCapsule_GetName called with invalid OvCapsule object"},
        {[](OvObject *o) { return OvCapsule_GetDestructor(o) == nullptr ? -1 : 0; },
         "ValueError: OvCapsule_GetDestructor called with invalid OvCapsule object"},
        {[](OvObject *o) { return OvCapsule_GetContext(o) == nullptr ? -1 : 0; },
         "ValueError: OvCapsule_GetContext called with invalid OvCapsule object"},
        {[](OvObject *o) { return OvCapsule_GetPointer(o, nullptr) == nullptr ? -1 : 0; },
         "ValueError: OvCapsule_GetPointer called with invalid OvCapsule object"},
        {[](OvObject *o) { return OvCapsule_SetPointer(o, &destroyed); },
         "ValueError: OvCapsule_SetPointer called with invalid OvCapsule object"},
        {[](OvObject *o) { return OvCapsule_SetName(o, nullptr); },
         "ValueError: OvCapsule_SetName called with invalid OvCapsule object"},
        {[](OvObject *o) { return OvCapsule_SetDestructor(o, nullptr); },
         "ValueError: OvCapsule_SetDestructor called with invalid OvCapsule object"},
        {[](OvObject *o) { return OvCapsule_SetContext(o, nullptr); },
         "ValueError: OvCapsule_SetContext called with invalid OvCapsule object"},
    };
    for (const auto &row : invalid) {
        EXPECT_EQ(row.call(Ov_None), -1);
        EXPECT_EQ(error(), row.message);
    }

    // The counter is global to the process, so it is reset rather than assumed to be zero.
    destroyed = 0;
    EXPECT_EQ(OvCapsule_SetDestructor(c, on_destroy), 0);
    EXPECT_EQ(OvCapsule_GetDestructor(c), on_destroy);
    // Drops the only reference, so the destructor has run by the time the count is read.
    Ov_DECREF(c);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(Capsule, Repr)
{
    int a = 0;
    OvObject *named = OvCapsule_New(&a, "mod.capi", nullptr);
    OvObject *unnamed = OvCapsule_New(&a, nullptr, nullptr);
    char expect[96];
    // Calls the type's slot directly. Each result is a new reference, released before r is reused.
    OvObject *r = Ov_TYPE(named)->tp_repr(named);
    OvOS_snprintf(expect, sizeof(expect), "<capsule object \"mod.capi\" at 0x%p>", named);
    EXPECT_EQ(str(r), expect);
    Ov_DECREF(r);
    r = Ov_TYPE(unnamed)->tp_repr(unnamed);
    // A missing name prints as a bare NULL, without the quotes that surround a real one.
    OvOS_snprintf(expect, sizeof(expect), "<capsule object NULL at 0x%p>", unnamed);
    EXPECT_EQ(str(r), expect);
    Ov_DECREF(r);
    Ov_DECREF(named);
    Ov_DECREF(unnamed);
}

}  // namespace
