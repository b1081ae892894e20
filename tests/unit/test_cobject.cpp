// CObjects: pointers with an optional description, their destructors, and the pointer
// accessor that serves capsules as well.
#include "fixture.h"

namespace {

class CObject : public OvTest {};

// The destructors below leave their arguments here, so a test can read them after the object is
// gone. Nothing resets these variables, so a check belongs directly after the release it is about.
void *seen_one = nullptr;
void *seen_pair[2] = {nullptr, nullptr};
void destroy_one(void *p) { seen_one = p; }
void destroy_pair(void *p, void *d)
{
    seen_pair[0] = p;
    seen_pair[1] = d;
}

}  // namespace

TEST_F(CObject, DestructorsGetThePointerAndTheDescription)
{
    int a = 0, desc = 0;
    OvObject *c = OvCObject_FromVoidPtr(&a, destroy_one);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(OvCObject_AsVoidPtr(c), &a);
    EXPECT_EQ(OvCObject_GetDesc(c), nullptr);
    // A null description is a valid answer for an object made without one, so only the absence of
    // a pending error tells it apart from a failed call.
    EXPECT_EQ(pending(), nullptr);
    // This drops the only reference, so destroy_one has already run when seen_one is read.
    Ov_DECREF(c);
    EXPECT_EQ(seen_one, &a);

    c = OvCObject_FromVoidPtrAndDesc(&a, &desc, destroy_pair);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(OvCObject_GetDesc(c), &desc);
    Ov_DECREF(c);
    EXPECT_EQ(seen_pair[0], &a);
    EXPECT_EQ(seen_pair[1], &desc);

    // Null comes back, so there is no object to release here.
    EXPECT_EQ(OvCObject_FromVoidPtrAndDesc(&a, nullptr, destroy_pair), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "OvCObject_FromVoidPtrAndDesc called with null description");
}

TEST_F(CObject, SetVoidPtrOnlyWithoutDestructor)
{
    int a = 0, b = 0;
    OvObject *plain = OvCObject_FromVoidPtr(&a, nullptr);
    EXPECT_EQ(OvCObject_SetVoidPtr(plain, &b), 1);
    EXPECT_EQ(OvCObject_AsVoidPtr(plain), &b);
    OvObject *owned = OvCObject_FromVoidPtr(&a, destroy_one);
    // The refused call returns 0 and leaves &a in place, so destroy_one later receives the pointer
    // the object was created with.
    EXPECT_EQ(OvCObject_SetVoidPtr(owned, &b), 0);
    EXPECT_EQ(error_text(OvExc_TypeError), "Invalid call to OvCObject_SetVoidPtr");
    EXPECT_EQ(OvCObject_AsVoidPtr(owned), &a);
    Ov_DECREF(plain);
    Ov_DECREF(owned);
}

TEST_F(CObject, AsVoidPtrTakesAnyValidCapsule)
{
    int a = 0;
    // The cast gives both list items the type const char *, without which the list's element type
    // could not be deduced. The null entry covers a capsule without a name.
    for (const char *name : {"mod.capi", (const char *)nullptr}) {
        OvObject *cap = OvCapsule_New(&a, name, nullptr);
        EXPECT_EQ(OvCObject_AsVoidPtr(cap), &a);
        EXPECT_EQ(pending(), nullptr);
        Ov_DECREF(cap);
    }
    OvObject *five = OvInt_FromLong(5);
    EXPECT_EQ(OvCObject_AsVoidPtr(five), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "OvCObject_AsVoidPtr with non-C-object");
    EXPECT_EQ(OvCObject_GetDesc(five), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "OvCObject_GetDesc with non-C-object");
    Ov_DECREF(five);

    // A null object: its own TypeError, unless an error is already pending.
    EXPECT_EQ(OvCObject_AsVoidPtr(nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "OvCObject_AsVoidPtr called with null pointer");
    EXPECT_EQ(OvCObject_GetDesc(nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "OvCObject_GetDesc called with null pointer");
    // With a KeyError already pending, the null call must leave both its type and its text as they
    // were.
    OvErr_SetString(OvExc_KeyError, "earlier");
    EXPECT_EQ(OvCObject_AsVoidPtr(nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_KeyError), "earlier");
}
