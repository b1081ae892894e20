// The generic comparison meets classes: a class's __cmp__ answers for mixed operands before
// any coercion or default order is tried, from either side.
#include "classfixture.h"

namespace {

class ObjProtoClasses : public ClassTest {};

}  // namespace

TEST_F(ObjProtoClasses, ClassCmpAnswersForMixedOperandsFromEitherSide)
{
    OvObject *c = fix_class("C", {{"__cmp__", F(0)}});
    ASSERT_NE(c, nullptr);
    OvObject *o = call(c), *five = I(5), *s = S("a");
    returns(0, I(-7));
    EXPECT_EQ(OvObject_Compare(o, five), -1);
    EXPECT_EQ(OvObject_Compare(five, o), 1);
    EXPECT_EQ(OvObject_Compare(o, s), -1);
    // The rich operators get the answer through the three-way attempt.
    returns(0, I(3));
    EXPECT_EQ(OvObject_RichCompareBool(o, five, Ov_GT), 1);
    EXPECT_EQ(OvObject_RichCompareBool(five, o, Ov_LT), 1);
    EXPECT_EQ(OvObject_RichCompareBool(s, o, Ov_GE), 0);
    int r = 9;
    EXPECT_EQ(OvObject_Cmp(o, five, &r), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(pending(), nullptr);
    Ov_DECREF(s);
    Ov_DECREF(five);
    Ov_DECREF(o);
    Ov_DECREF(c);
}
