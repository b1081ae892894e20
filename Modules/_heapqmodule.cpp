// The _heapq module: a list kept as a binary min-heap (heap[k] <= heap[2k+1], heap[2k+2]) and
// the selection of the n largest or smallest items of an iterable through a bounded heap.
#include "internal/core.h"
#include "internal/modinit.h"

#include <utility>

// Keeps ordinary lists in heap order and picks the n extreme items of an iterable. All ordering
// goes through heap_less, which may run arbitrary script code, so before_at holds the items being
// compared and checks the list's length afterwards. Two sifts, bubble_up and bubble_down, do all
// the moving, and the push, pop, replace and heapify functions are thin wrappers around them. The
// sifts are templates on the heap's direction: the public functions use the min-heap, while
// nsmallest runs the same code as a max-heap. Failure is passed up as -1 or null with an exception
// set.
OV_SOURCE_FILE("Modules\\_heapqmodule");

namespace {

// Shared by every comparison in the process and never released.
OvObject *lt_name = nullptr;  // "__lt__", made on first use and kept

// The truth of a comparison result, which it releases; -1 on error.
int comparison_truth(OvObject *res)
{
    if (res == nullptr)
        return -1;
    // True and False are singletons, so a plain bool is settled by identity; other results go
    // through the general truth test, which can itself fail.
    int t = OvBool_Check(res) ? res == Ov_True : OvObject_IsTrue(res);
    Ov_DECREF(res);
    return t;
}

// x < y for the heap: by < when x has __lt__, else not (y <= x), so that items that define
// only <= order heaps as well. 1, 0, or -1 on error.
int heap_less(OvObject *x, OvObject *y)
{
    if (lt_name == nullptr) {
        lt_name = OvString_InternFromString("__lt__");
        if (lt_name == nullptr)
            return -1;
    }
    // Only the presence of the attribute matters, so the result is dropped at once; the comparison
    // then goes through the normal protocol.
    OvObject *lt = OvObject_GetAttr(x, lt_name);
    if (lt != nullptr) {
        Ov_DECREF(lt);
        return comparison_truth(OvObject_RichCompare(x, y, Ov_LT));
    }
    // The failed lookup left an exception that must not leak into the fallback comparison. With x
    // = 3 and y = 5, 5 <= 3 is false and the negation gives 1; equal items give 0, just as <
    // would.
    OvErr_Clear();
    int t = comparison_truth(OvObject_RichCompare(y, x, Ov_LE));
    return t < 0 ? -1 : !t;
}

// The sifts, written once for the min-heap of the module's functions and for the max-heap
// that nsmallest keeps: before(a, b) says that a belongs above b.
template <bool Max>
inline int before(OvObject *a, OvObject *b)
{
    // Swapping the operands, instead of negating the result, keeps equal items "not before" each
    // other in both directions.
    return Max ? heap_less(b, a) : heap_less(a, b);
}

int index_error()
{
    OvErr_SetString(OvExc_IndexError, "index out of range");
    return -1;
}

int size_changed()
{
    OvErr_SetString(OvExc_RuntimeError, "list changed size during iteration");
    return -1;
}

// before(heap[i], heap[j]), holding both items while the comparison runs; -1 on error and
// when the comparison changed the list's size from `size`.
template <bool Max>
int before_at(OvObject *heap, Ov_ssize_t i, Ov_ssize_t j, Ov_ssize_t size)
{
    // GET_ITEM only borrows. The comparison can run code that removes these items from the list,
    // and without the extra references they could be freed in the middle of it.
    OvObject *a = OvList_GET_ITEM(heap, i);
    OvObject *b = OvList_GET_ITEM(heap, j);
    Ov_INCREF(a);
    Ov_INCREF(b);
    int c = before<Max>(a, b);
    Ov_DECREF(a);
    Ov_DECREF(b);
    if (c < 0)
        return -1;
    // Read after both releases, since these too may run code. A changed length would make the
    // caller's indexes and its saved size wrong, so the sift is given up; the list then keeps
    // whatever order it had reached.
    if (size != OvList_GET_SIZE(heap))
        return size_changed();
    return c;
}

inline void swap_items(OvObject *heap, Ov_ssize_t i, Ov_ssize_t j)
{
    // The item array is fetched anew for each swap, because a comparison may have made the list
    // reallocate it. Swapping pointers leaves every reference count as it was.
    OvObject **items = ((OvListObject *)heap)->items;
    std::swap(items[i], items[j]);
}

// Moves heap[pos] up towards start while it belongs above its parent.
template <bool Max>
int bubble_up(OvObject *heap, Ov_ssize_t start, Ov_ssize_t pos)
{
    Ov_ssize_t size = OvList_GET_SIZE(heap);
    if (pos >= size)
        return index_error();
    while (pos > start) {
        // Positions 5 and 6 both have the parent 2: (5 - 1) >> 1 and (6 - 1) >> 1.
        Ov_ssize_t parent = (pos - 1) >> 1;
        int c = before_at<Max>(heap, pos, parent, size);
        if (c < 0)
            return -1;
        // Equal items stay where they are, so a tie costs no swap and ends the climb.
        if (c == 0)
            break;
        swap_items(heap, pos, parent);
        pos = parent;
    }
    return 0;
}

// Moves the hole at pos down to a leaf along the better children, then the item that lands
// there back up: fewer comparisons than stopping on the way down.
template <bool Max>
int bubble_down(OvObject *heap, Ov_ssize_t pos)
{
    Ov_ssize_t size = OvList_GET_SIZE(heap);
    if (pos >= size)
        return index_error();
    Ov_ssize_t start = pos;
    // The first position without a child. For size 5 it is 2: positions 0 and 1 have children, 2
    // to 4 are leaves.
    Ov_ssize_t limit = size >> 1;
    while (pos < limit) {
        Ov_ssize_t child = 2 * pos + 1;
        // With an even size the last parent has a left child only: for size 6, position 2 has the
        // child 5 and none at 6. That child then rises without a comparison.
        if (child + 1 < size) {
            // On a tie the right child rises.
            int c = before_at<Max>(heap, child, child + 1, size);
            if (c < 0)
                return -1;
            if (c == 0)
                child++;
        }
        // [9, 2, 3, 4, 5] becomes [2, 9, 3, 4, 5] and then [2, 4, 3, 9, 5]. Each level costs one
        // comparison between the children, none with the moving item.
        swap_items(heap, pos, child);
        pos = child;
    }
    // The moving item may have sunk too far. It climbs back along the same path but no higher than
    // start; in the example 9 is compared with its parent 4 and stays.
    return bubble_up<Max>(heap, start, pos);
}

// Works from the last parent back to the root, so both subtrees of a position are heaps already
// when it is sifted. For 7 items it visits 2, 1, 0; for none or one the first index is -1 and
// nothing happens.
template <bool Max>
int heapify_list(OvObject *heap)
{
    for (Ov_ssize_t i = OvList_GET_SIZE(heap) / 2 - 1; i >= 0; i--)
        if (bubble_down<Max>(heap, i) < 0)
            return -1;
    return 0;
}

bool check_heap(OvObject *heap)
{
    if (OvList_Check(heap))
        return true;
    OvErr_SetString(OvExc_TypeError, "heap argument must be a list");
    return false;
}

// Puts item (a new reference taken over) at position 0 and sifts it down; returns the former
// root, or null.
OvObject *replace_root(OvObject *heap, OvObject *item)
{
    // The list's reference to the old root passes to this function, since SET_ITEM overwrites the
    // slot without a release. The list must not be empty, which callers check first.
    OvObject *old = OvList_GET_ITEM(heap, 0);
    OvList_SET_ITEM(heap, 0, item);
    if (bubble_down<false>(heap, 0) < 0) {
        // The item stays in the list even though the sift failed; only the removed root is
        // dropped.
        Ov_DECREF(old);
        return nullptr;
    }
    return old;
}

OvObject *heapq_heappush(OvObject *, OvObject *args)
{
    OvObject *heap, *item;
    if (!OvArg_UnpackTuple(args, "heappush", 2, 2, &heap, &item) || !check_heap(heap))
        return nullptr;
    // The list takes its own reference here. If a later comparison fails, the item remains in the
    // list, though perhaps not in its proper place.
    if (OvList_Append(heap, item) < 0)
        return nullptr;
    if (bubble_up<false>(heap, 0, OvList_GET_SIZE(heap) - 1) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *heapq_heappop(OvObject *, OvObject *heap)
{
    if (!check_heap(heap))
        return nullptr;
    Ov_ssize_t n = OvList_GET_SIZE(heap);
    if (n == 0) {
        index_error();
        return nullptr;
    }
    OvObject *last = OvList_GET_ITEM(heap, n - 1);
    // Deleting the slice drops the list's reference, so the item needs one of its own before that.
    Ov_INCREF(last);
    if (OvList_SetSlice(heap, n - 1, n, nullptr) < 0) {
        Ov_DECREF(last);
        return nullptr;
    }
    // The removed item was the only one, so it is also the smallest. The length is read again
    // rather than taken from n.
    if (OvList_GET_SIZE(heap) == 0)
        return last;
    // The last item fills the gap at the root. For [1, 3, 2] the list shrinks to [1, 3], 2
    // replaces 1, and the sift leaves [2, 3] while 1 is returned.
    return replace_root(heap, last);
}

// A pop followed by a push in a single sift. The root is returned even if the new item is smaller
// than it.
OvObject *heapq_heapreplace(OvObject *, OvObject *args)
{
    OvObject *heap, *item;
    if (!OvArg_UnpackTuple(args, "heapreplace", 2, 2, &heap, &item) || !check_heap(heap))
        return nullptr;
    if (OvList_GET_SIZE(heap) == 0) {
        index_error();
        return nullptr;
    }
    // The argument is borrowed, while replace_root takes over a reference.
    Ov_INCREF(item);
    return replace_root(heap, item);
}

// Compares before touching the list. With [2, 5, 3], pushing 1 returns 1 and changes nothing,
// while pushing 4 returns 2 and leaves [3, 5, 4].
OvObject *heapq_heappushpop(OvObject *, OvObject *args)
{
    OvObject *heap, *item;
    if (!OvArg_UnpackTuple(args, "heappushpop", 2, 2, &heap, &item) || !check_heap(heap))
        return nullptr;
    if (OvList_GET_SIZE(heap) == 0) {
        Ov_INCREF(item);
        return item;
    }
    OvObject *top = OvList_GET_ITEM(heap, 0);
    Ov_INCREF(top);
    int c = heap_less(top, item);
    Ov_DECREF(top);
    if (c < 0)
        return nullptr;
    // The item is smaller than or equal to the root, so it would come straight out again.
    if (c == 0) {
        Ov_INCREF(item);
        return item;
    }
    // The comparison may have run code that emptied the list, and replace_root reads position 0
    // without a bounds check.
    if (OvList_GET_SIZE(heap) == 0) {
        index_error();
        return nullptr;
    }
    Ov_INCREF(item);
    return replace_root(heap, item);
}

OvObject *heapq_heapify(OvObject *, OvObject *heap)
{
    if (!check_heap(heap) || heapify_list<false>(heap) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

// The first n items of it (fewer when it ends), then every further item that belongs above
// the root replaces the root. False with an exception.
template <bool Max>
bool keep_n(OvObject *heap, OvObject *it, Ov_ssize_t n)
{
    // Zero or a negative n takes nothing from the iterator and leaves the list empty, which the
    // size test below turns into an early success.
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *item = OvIter_Next(it);
        if (item == nullptr)
            return OvErr_Occurred() == nullptr;  // fewer than n: every item is kept
        int r = OvList_Append(heap, item);
        Ov_DECREF(item);
        if (r < 0)
            return false;
    }
    // Reached only after n successful appends. The heap is built once here rather than kept up
    // during them, and its size stays fixed from now on.
    Ov_ssize_t size = OvList_GET_SIZE(heap);
    if (size == 0)
        return true;
    if (heapify_list<Max>(heap) < 0)
        return false;
    for (;;) {
        OvObject *item = OvIter_Next(it);
        if (item == nullptr)
            return OvErr_Occurred() == nullptr;
        OvObject *top = OvList_GET_ITEM(heap, 0);
        Ov_INCREF(top);
        // The root is the weakest item kept, so a newcomer enters only when the root belongs
        // strictly above it. For the 2 largest of 4, 1, 7, 3 the heap starts as [1, 4]; 7
        // displaces 1, and 3 is turned away by the root 4. A tie keeps the item that is already
        // there.
        int c = before<Max>(top, item);
        Ov_DECREF(top);
        if (c <= 0) {
            Ov_DECREF(item);
            if (c < 0)
                return false;
            continue;
        }
        // The slot access below has no bounds check, so a length changed by the comparison has to
        // be caught first.
        if (OvList_GET_SIZE(heap) != size) {
            Ov_DECREF(item);
            size_changed();
            return false;
        }
        // Read again, because the comparison may have put another item at the root. The list takes
        // over the new item's reference, and the old one is released once the slot is filled.
        OvObject *old = OvList_GET_ITEM(heap, 0);
        OvList_SET_ITEM(heap, 0, item);
        Ov_DECREF(old);
        if (bubble_down<Max>(heap, 0) < 0)
            return false;
    }
}

// nlargest keeps a min-heap of the largest items so far, nsmallest a max-heap of the
// smallest; both end sorted, largest or smallest first.
template <bool Max>
OvObject *select_n(OvObject *args, const char *format)
{
    Ov_ssize_t n;
    OvObject *iterable;
    if (!OvArg_ParseTuple(args, format, &n, &iterable))
        return nullptr;
    OvObject *it = OvObject_GetIter(iterable);
    if (it == nullptr)
        return nullptr;
    OvObject *heap = OvList_New(0);
    // Each step runs only if the one before succeeded. Sorting gives ascending order, which
    // nsmallest returns as it is; nlargest also reverses it, so [4, 7] becomes [7, 4].
    bool ok = heap != nullptr && keep_n<Max>(heap, it, n) && OvList_Sort(heap) == 0 &&
              (Max || OvList_Reverse(heap) == 0);
    Ov_DECREF(it);
    if (!ok) {
        Ov_XDECREF(heap);
        return nullptr;
    }
    return heap;
}

// The direction looks inverted but is right: keeping the largest items needs the smallest of them
// at the root, ready to be displaced, so nlargest uses the min-heap.
OvObject *heapq_nlargest(OvObject *, OvObject *args) { return select_n<false>(args, "nO:nlargest"); }
OvObject *heapq_nsmallest(OvObject *, OvObject *args) { return select_n<true>(args, "nO:nsmallest"); }

OvMethodDef heapq_methods[] = {
    {"heappush", heapq_heappush, METH_VARARGS,
     "heappush(heap, item) -> None. Push item onto heap, maintaining the heap invariant."},
    {"heappushpop", heapq_heappushpop, METH_VARARGS,
     "heappushpop(heap, item) -> value. Push item on the heap, then pop and return the smallest item\n"
     "from the heap. Faster than a heappush followed by a separate heappop."},
    {"heappop", heapq_heappop, METH_O,
     "Pop the smallest item off the heap, maintaining the heap invariant."},
    {"heapreplace", heapq_heapreplace, METH_VARARGS,
     "heapreplace(heap, item) -> value. Pop and return the current smallest value, and add the new "
     "item.\n"
     "\n"
     "The heap keeps its size. The returned value may be larger than item: to push\n"
     "only when item is larger than the smallest value, use heappushpop."},
    {"heapify", heapq_heapify, METH_O, "Transform list into a heap, in-place, in O(len(heap)) time."},
    {"nlargest", heapq_nlargest, METH_VARARGS,
     "Find the n largest elements in a dataset.\n"
     "\n"
     "nlargest(n, iterable) gives the same list as sorted(iterable, reverse=True)[:n]."},
    {"nsmallest", heapq_nsmallest, METH_VARARGS,
     "Find the n smallest elements in a dataset.\n"
     "\n"
     "nsmallest(n, iterable) gives the same list as sorted(iterable)[:n]."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char heapq_doc[] =
    "Heap queue algorithm (a.k.a. priority queue).\n"
    "\n"
    "A heap is a list in which a[k] <= a[2*k+1] and a[k] <= a[2*k+2] for every k\n"
    "for which both sides exist, counting from 0. The smallest item is therefore\n"
    "always a[0].\n"
    "\n"
    "Usage:\n"
    "\n"
    "heap = []            # a new, empty heap\n"
    "heappush(heap, item) # push a new item onto the heap\n"
    "item = heappop(heap) # pop the smallest item from the heap\n"
    "item = heap[0]       # look at the smallest item without popping it\n"
    "heapify(x)           # turn the list x into a heap, in place, in linear time\n"
    "item = heapreplace(heap, item) # pop the smallest item and push the new one;\n"
    "                               # the heap keeps its size\n"
    "\n"
    "The module works on plain lists with the language's own comparisons, and\n"
    "heap[0] is the smallest item, not the largest.";

// Stored by init_heapq as the module's __about__ attribute, apart from the shorter docstring.
constexpr const char heapq_about[] =
    "Heap queues\n"
    "\n"
    "A heap is a list kept in a particular shape: for every position k, the\n"
    "item at k is never greater than the items at 2*k+1 and 2*k+2, the two\n"
    "positions below it.  Positions that fall beyond the end of the list simply\n"
    "do not exist.  With this one rule the smallest item always sits at\n"
    "position 0, and finding it costs nothing.  Everything else about the list\n"
    "is left loose, which is exactly what makes the structure cheap to keep up:\n"
    "a push or a pop only has to repair the rule along one path from the top of\n"
    "the tree to a leaf, and that path is never longer than the base-2\n"
    "logarithm of the length of the list.\n"
    "\n"
    "The easiest way to picture a heap is as a sports tournament.  Imagine the\n"
    "leaves of the tree as the entrants of a knock-out competition.  Each match\n"
    "sends the winner one level up, and the overall champion ends up at the top.\n"
    "In a heap the \"winner\" of a match is simply the smaller of two items.  The\n"
    "picture explains a great deal.  Every item higher in the tree has beaten,\n"
    "directly or through its substitutes, everything beneath it, so the item at\n"
    "the top has beaten everyone.  When the champion leaves, the tree does not\n"
    "need a whole new tournament: only the matches along the path the champion\n"
    "took have to be replayed, and a fresh entrant can be slotted into the\n"
    "vacancy at a leaf before that replay starts.\n"
    "\n"
    "This is why heaps are the classic tool for schedulers.  Suppose a program\n"
    "keeps a collection of pending events, each labelled with the moment at\n"
    "which it must happen.  The next event to handle is the one with the\n"
    "earliest moment, which is always at the root.  Handling it may create\n"
    "further events for later moments; each of those is pushed into the heap\n"
    "and finds its place after a handful of comparisons.  Events can arrive in\n"
    "any order, and the scheduler never has to sort the whole collection, yet\n"
    "it always knows precisely what comes next.  A timer wheel, a simulation\n"
    "clock, or a queue of jobs with priorities all fit this pattern well.\n"
    "\n"
    "A second classic use is sorting data that is far too big to fit in memory\n"
    "at once.  Disk sorts (and, long ago, tape sorts) work in two phases.  In\n"
    "the first phase the program reads as many items as fit into memory,\n"
    "arranges them, and writes them out as a sorted run.  In the second phase\n"
    "the runs are merged: the head of every run goes into a small heap, the\n"
    "smallest head is written out, and the next item from the same run takes\n"
    "its place.  The heap only ever holds one item per run, so the merge needs\n"
    "little memory however long the runs are.\n"
    "\n"
    "Heaps also make the first phase better than it looks.  Instead of sorting\n"
    "a memory load and writing it in one go, the program can keep a heap the\n"
    "size of memory, write out the smallest item, and read a new item from the\n"
    "input into the space that was freed.  If the new item is not smaller than\n"
    "the one just written, it can still join the current run, and it goes into\n"
    "the heap as usual.  If it is smaller, it belongs to the next run, and it\n"
    "is set aside in the part of memory that the current heap no longer uses.\n"
    "The current run ends when the heap is empty; by then the set-aside items\n"
    "fill memory and become the heap of the next run.  On random input this\n"
    "trick produces runs that are about twice as long as memory, which halves\n"
    "the number of runs the merge phase must deal with.  On input that is\n"
    "already nearly in order the runs grow longer still, sometimes to the whole\n"
    "file.\n"
    "\n"
    "A few properties are worth keeping in mind when using the functions of\n"
    "this module.  The heap is an ordinary list, so it can be inspected,\n"
    "copied, and iterated like any other list; only the order of its items is\n"
    "special.  Items are compared with the language's own comparison, so they\n"
    "may be numbers, strings, tuples or instances of any class that defines an\n"
    "ordering.  Tuples are a convenient way to attach a priority to a payload:\n"
    "(priority, sequence number, payload) keeps items with equal priorities in\n"
    "the order they were pushed and never compares two payloads.  Removing an\n"
    "arbitrary item from the middle of a heap is not supported directly; a\n"
    "common approach is to mark the entry as cancelled and skip it when it\n"
    "reaches the root.\n"
    "\n"
    "Finally, note that a heap is not a sorted list.  Walking a heap from\n"
    "position 0 to the end does not visit the items in order; only repeated\n"
    "pops do.  When the whole data set must come out in order, pushing every\n"
    "item and then popping them all is a sort in its own right, and it runs in\n"
    "time proportional to n log n with no extra memory beyond the list itself.\n"
    "When only the few largest or smallest items are wanted, the selection\n"
    "functions keep a heap no bigger than the number of items asked for and\n"
    "read the input only once, which is much cheaper than sorting it all.";

}  // namespace

extern "C" void init_heapq(void)
{
    OvObject *m = Ov_InitModule4_64("_heapq", heapq_methods, heapq_doc, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    // The module takes over the new string's reference, so there is nothing to release here.
    OvModule_AddObject(m, "__about__", OvString_FromString(heapq_about));
}
