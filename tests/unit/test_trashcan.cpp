// The trashcan: deposits push at the head of a chain linked through the collector header,
// chains are destroyed iteratively, and deep cascades of container deallocations are
// deferred past a nesting depth of 50.
#include "fixture.h"
#include <vector>

namespace {

// A collected container with at most one child; its deallocator uses the trashcan.
struct Node {
    OvObject_HEAD
    OvObject *child;
};

int deallocs = 0;
int max_nesting = 0;
std::vector<OvObject *> order;

void node_dealloc(OvObject *op)
{
    OvObject_GC_UnTrack(op);
    Ov_TRASHCAN_SAFE_BEGIN(op)
    deallocs++;
    order.push_back(op);
    if (_OvThreadState_Current != nullptr &&
        _OvThreadState_Current->trash_delete_nesting > max_nesting)
        max_nesting = _OvThreadState_Current->trash_delete_nesting;
    Ov_XDECREF(((Node *)op)->child);
    OvObject_GC_Del(op);
    Ov_TRASHCAN_SAFE_END(op)
}

OvTypeObject Node_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "node",
    .tp_basicsize = sizeof(Node),
    .tp_itemsize = 0,
    .tp_dealloc = node_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_free = OvObject_GC_Del,
};

OvObject *new_node(OvObject *child)
{
    Node *n = OvObject_GC_New(Node, &Node_Type);
    n->child = child;
    OvObject_GC_Track(n);
    return (OvObject *)n;
}

// A node whose count has already dropped to 0, ready to be deposited.
OvObject *dead_node()
{
    OvObject *n = new_node(nullptr);
    OvObject_GC_UnTrack(n);
    Ov_REFCNT(n) = 0;
    return n;
}

class Trashcan : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        deallocs = 0;
        max_nesting = 0;
        order.clear();
    }
};

}  // namespace

TEST_F(Trashcan, DeepChainIsReleasedWithoutDeepRecursion)
{
    const int n = 100000;
    OvObject *head = nullptr;
    for (int i = 0; i < n; i++)
        head = new_node(head);
    Ov_DECREF(head);
    EXPECT_EQ(deallocs, n);
    EXPECT_LE(max_nesting, Ov_TRASHCAN_LIMIT + 1);
    EXPECT_EQ(tstate->trash_delete_nesting, 0);
    EXPECT_EQ(tstate->trash_delete_later, nullptr);
    EXPECT_EQ(_OvTrash_delete_later, nullptr);
}

TEST_F(Trashcan, ShallowReleaseRunsAtOnce)
{
    OvObject *head = new_node(new_node(nullptr));
    Ov_DECREF(head);
    EXPECT_EQ(deallocs, 2);
    EXPECT_EQ(max_nesting, 2);
    EXPECT_EQ(tstate->trash_delete_nesting, 0);
}

TEST_F(Trashcan, ThreadDepositPushesAtTheHeadAndTheChainUnwindsInOrder)
{
    OvObject *a = dead_node(), *b = dead_node();
    _OvTrash_thread_deposit_object(a);
    _OvTrash_thread_deposit_object(b);
    EXPECT_EQ(tstate->trash_delete_later, b);
    EXPECT_EQ((OvObject *)_Ov_AS_GC(b)->gc_prev, a);
    EXPECT_EQ(_Ov_AS_GC(a)->gc_prev, nullptr);
    _OvTrash_thread_destroy_chain();
    EXPECT_EQ(order, (std::vector<OvObject *>{b, a}));
    // Each ran with the depth raised by the chain and by its own body.
    EXPECT_EQ(max_nesting, 2);
    EXPECT_EQ(tstate->trash_delete_later, nullptr);
    EXPECT_EQ(tstate->trash_delete_nesting, 0);
}

TEST_F(Trashcan, ProcessWideChain)
{
    OvObject *a = dead_node(), *b = dead_node();
    _OvTrash_deposit_object(a);
    _OvTrash_deposit_object(b);
    EXPECT_EQ(_OvTrash_delete_later, b);
    EXPECT_EQ(tstate->trash_delete_later, nullptr);
    _OvTrash_destroy_chain();
    EXPECT_EQ(order, (std::vector<OvObject *>{b, a}));
    EXPECT_EQ(_OvTrash_delete_later, nullptr);
    EXPECT_EQ(_OvTrash_delete_nesting, 0);
}

TEST_F(Trashcan, DeferredAtTheLimitAndDestroyedWhenTheOutermostEnds)
{
    // Pretend 50 deallocations are already under way: the node is only deposited.
    tstate->trash_delete_nesting = Ov_TRASHCAN_LIMIT;
    OvObject *n = new_node(nullptr);
    Ov_DECREF(n);
    EXPECT_EQ(deallocs, 0);
    EXPECT_EQ(tstate->trash_delete_later, n);
    // The next body to end at depth 0 destroys the chain.
    tstate->trash_delete_nesting = 0;
    Ov_DECREF(new_node(nullptr));
    EXPECT_EQ(deallocs, 2);
    EXPECT_EQ(tstate->trash_delete_later, nullptr);
}

TEST_F(Trashcan, WithoutAThreadStateTheBodyRunsDirectly)
{
    OvObject *head = new_node(new_node(nullptr));
    OvThreadState_Swap(nullptr);
    Ov_DECREF(head);
    OvThreadState_Swap(tstate);
    EXPECT_EQ(deallocs, 2);
    EXPECT_EQ(tstate->trash_delete_nesting, 0);
}

namespace {

// A leaf that records how deep in the machine stack it is released.
char *probe_frame = nullptr;
void probe_dealloc(OvObject *op)
{
    probe_frame = (char *)__builtin_frame_address(0);
    OvObject_Free(op);
}
OvTypeObject Probe_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "probe",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = probe_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

}  // namespace

// Lists, tuples and dicts nested 100,000 deep are released through the trashcan: the
// innermost item goes with the stack no deeper than about fifty deallocations, and both
// chains end empty.
TEST_F(Trashcan, DeeplyNestedBuiltInContainersAreReleased)
{
    struct Case {
        const char *name;
        OvObject *(*wrap)(OvObject *inner);  // steals inner
    };
    const Case cases[] = {
        {"list",
         [](OvObject *inner) {
             OvObject *l = OvList_New(1);
             OvList_SET_ITEM(l, 0, inner);
             return l;
         }},
        {"tuple",
         [](OvObject *inner) {
             OvObject *t = OvTuple_New(1);
             OvTuple_SET_ITEM(t, 0, inner);
             return t;
         }},
        {"dict",
         [](OvObject *inner) {
             OvObject *d = OvDict_New();
             OvObject *key = OvInt_FromLong(1);
             OvDict_SetItem(d, key, inner);
             Ov_DECREF(key);
             Ov_DECREF(inner);
             return d;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OvObject *outer = OvObject_Init((OvObject *)OvObject_Malloc(sizeof(OvObject)), &Probe_Type);
        for (int i = 0; i < 100000; i++) {
            outer = c.wrap(outer);
            ASSERT_NE(outer, nullptr);
        }
        probe_frame = nullptr;
        char *here = (char *)__builtin_frame_address(0);
        Ov_DECREF(outer);
        ASSERT_NE(probe_frame, nullptr);
        EXPECT_LT(here - probe_frame, 1 << 20);
        EXPECT_EQ(tstate->trash_delete_nesting, 0);
        EXPECT_EQ(tstate->trash_delete_later, nullptr);
    }
}
