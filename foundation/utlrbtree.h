// Red-black tree whose nodes live in one growable block and link to each other by index.
#pragma once
#include <cstdint>
#include <limits>
#include <type_traits>

#include "foundation/utlmemory.h"
#include "platform/corert/dbg.h"

// Node indices are the handles callers keep: rotations, removals of other nodes and growth of the
// block leave them unchanged, while a reference to an element can go stale at the next insertion.
// Insertion finds a leaf position, takes a node, links it red and rebalances; removal unlinks,
// rebalances and then puts the node on a free list for reuse. The order comes from m_LessFunc
// alone, which must be a strict ordering that gives the same answer for a key as long as it is in
// the tree.
template <class T, class I = unsigned short, typename L = bool (*)(const T&, const T&)>
class CUtlRBTree
{
public:
    typedef T ElemType_t;
    typedef I IndexType_t;
    typedef L LessFunc_t;

    enum NodeColor_t
    {
        RED = 0,
        BLACK = 1,
    };

    // In a free node m_Left holds the node's own index and m_Right the next free node. A linked
    // node is never its own child, so the self-link is an unambiguous mark.
    struct Links_t
    {
        I m_Left;
        I m_Right;
        I m_Parent;
        I m_Tag;
    };

    struct Node_t
    {
        Links_t m_Links;
        T m_Data;
    };

    explicit CUtlRBTree(int nGrowSize = 0, int nInitSize = 0, LessFunc_t lessFunc = LessFunc_t())
        : m_LessFunc(lessFunc), m_Elements(nGrowSize, nInitSize)
    {
    }
    explicit CUtlRBTree(LessFunc_t lessFunc) : m_LessFunc(lessFunc) {}
    ~CUtlRBTree() { Purge(); }

    CUtlRBTree(const CUtlRBTree&) = delete;
    CUtlRBTree& operator=(const CUtlRBTree&) = delete;

    static constexpr I InvalidIndex() { return I(-1); }
    // Nodes an index type can address; the all-ones value is reserved as invalid.
    static constexpr int64_t MaxNodeCount() { return int64_t(std::numeric_limits<I>::max()); }

    // Nodes already in the tree are not reordered, so a function with a different order belongs
    // only on an empty tree.
    void SetLessFunc(LessFunc_t lessFunc) { m_LessFunc = lessFunc; }
    const LessFunc_t& LessFunc() const { return m_LessFunc; }

    T& Element(I i) { return Node(i).m_Data; }
    const T& Element(I i) const { return Node(i).m_Data; }
    T& operator[](I i) { return Element(i); }
    const T& operator[](I i) const { return Element(i); }

    unsigned int Count() const { return unsigned(m_NumElements); }
    // One past the highest index ever allocated: the bound of index loops.
    I MaxElement() const { return I(NextUnusedIndex()); }
    I Root() const { return m_Root; }

    // Reads through the invalid index see a black node with no links.
    I Parent(I i) const { return i != InvalidIndex() ? Links(i).m_Parent : InvalidIndex(); }
    I LeftChild(I i) const { return i != InvalidIndex() ? Links(i).m_Left : InvalidIndex(); }
    I RightChild(I i) const { return i != InvalidIndex() ? Links(i).m_Right : InvalidIndex(); }
    bool IsRed(I i) const { return i != InvalidIndex() && Links(i).m_Tag == RED; }
    bool IsBlack(I i) const { return !IsRed(i); }
    bool IsRoot(I i) const { return i == m_Root; }
    bool IsLeaf(I i) const { return LeftChild(i) == InvalidIndex() && RightChild(i) == InvalidIndex(); }

    // An allocated node that has not been returned to the free list.
    bool IsValidIndex(I i) const
    {
        // Slots past the highest index ever used are raw memory, so their links must not be read
        // even when the block has room for them.
        if (i == InvalidIndex() || !InRange(i) || int64_t(i) >= NextUnusedIndex())
            return false;
        return Links(i).m_Left != i;
    }

    // True when the next insertion would need an index beyond the range. Callers that add from
    // outside input test this instead of running into the fatal overflow.
    bool IsFull() const { return m_FirstFree == InvalidIndex() && NextUnusedIndex() >= MaxNodeCount(); }

    // Two keys are equal when neither is less than the other. Among duplicates this returns the
    // first one met on the way down, which need not be the first in order.
    I Find(const T& search) const
    {
        I current = m_Root;
        while (current != InvalidIndex())
        {
            if (m_LessFunc(search, Element(current)))
                current = LeftChild(current);
            else if (m_LessFunc(Element(current), search))
                current = RightChild(current);
            else
                break;
        }
        return current;
    }

    // Equal keys go right of the existing ones, so they keep insertion order in-order.
    void FindInsertPosition(const T& insert, I& parent, bool& leftChild) const
    {
        // Stays invalid for an empty tree, which LinkToParent takes as the request to make the
        // node the root.
        parent = InvalidIndex();
        leftChild = false;
        I current = m_Root;
        while (current != InvalidIndex())
        {
            parent = current;
            if (m_LessFunc(insert, Element(current)))
            {
                leftChild = true;
                current = LeftChild(current);
            }
            else
            {
                leftChild = false;
                current = RightChild(current);
            }
        }
    }

    I Insert(const T& insert)
    {
        // Growing the node block may move the argument when it lives inside this tree.
        if (m_Elements.ContainsAddress(&insert))
        {
            T copy(insert);
            return InsertNoAlias(copy);
        }
        return InsertNoAlias(insert);
    }

    // Takes the first free node or the next unused index; the element is default-constructed.
    I AllocateNode()
    {
        // Reusing freed nodes first keeps MaxElement, and with it the length of index loops, from
        // growing.
        I elem = m_FirstFree;
        if (elem == InvalidIndex())
        {
            // With a 16-bit unsigned index the last usable node is 65534; the next value, 65535,
            // is the invalid index and is refused.
            int64_t nNext = NextUnusedIndex();
            if (nNext >= MaxNodeCount())
                Error("CUtlRBTree overflow!\n");
            // Below the index range only the allocator can refuse the node.
            if (nNext >= m_Elements.NumAllocated() && !m_Elements.Grow(1))
                Error("CUtlRBTree: out of memory for %lld nodes\n", static_cast<long long>(nNext) + 1);
            elem = I(nNext);
            m_LastAlloc = elem;
        }
        else
        {
            m_FirstFree = Links(elem).m_Right;
        }
        // Only the element is set up; the links hold old or raw values until LinkToParent writes
        // them. The element count is left to the caller, as in InsertNoAlias.
        Construct(&Node(elem).m_Data);
        return elem;
    }

    // The node must already be out of the tree, because its child links are overwritten here.
    // RemoveAll may skip the unlinking only because it drops the whole tree.
    void FreeNode(I i)
    {
        Destruct(&Element(i));
        Links_t& links = Links(i);
        links.m_Left = i; // marks the node free
        links.m_Right = m_FirstFree;
        m_FirstFree = i;
    }

    void LinkToParent(I i, I parent, bool isLeft)
    {
        Links_t& links = Links(i);
        links.m_Parent = parent;
        links.m_Left = links.m_Right = InvalidIndex();
        // A red leaf leaves the number of black nodes on every path unchanged, so the one rule it
        // can break is that a red node has no red parent, and the rebalancing repairs that.
        links.m_Tag = RED;
        if (parent == InvalidIndex())
            m_Root = i;
        else if (isLeft)
            Links(parent).m_Left = i;
        else
            Links(parent).m_Right = i;
        RebalanceAfterInsert(i);
    }

    // Takes a node out of the tree; the in-order sequence of the others is kept and their indices
    // stay where they are (a node with two children is replaced by its successor node).
    void Unlink(I z)
    {
        // x is the subtree that moves up into the gap. It may be the invalid index, which has no
        // parent link to read, so its parent is tracked separately.
        I x, xParent;
        I y = z;
        // Tracks the colour that disappears from the tree: z's own, or that of the successor's old
        // position when z has two children.
        I originalTag = Links(z).m_Tag;
        if (LeftChild(z) == InvalidIndex())
        {
            x = RightChild(z);
            xParent = Parent(z);
            Transplant(z, x);
        }
        else if (RightChild(z) == InvalidIndex())
        {
            x = LeftChild(z);
            xParent = Parent(z);
            Transplant(z, x);
        }
        else
        {
            // The successor is the leftmost node of the right subtree, so it has no left child and
            // can be lifted out by moving its right child up. Removing 5 from a root 5 with
            // children 3 and 8, where 8 has left child 6, puts 6 at the root.
            y = RightChild(z);
            while (LeftChild(y) != InvalidIndex())
                y = LeftChild(y);
            originalTag = Links(y).m_Tag;
            x = RightChild(y);
            if (Parent(y) == z)
            {
                // y moves up with its right subtree attached, so x stays below y.
                xParent = y;
            }
            else
            {
                xParent = Parent(y);
                Transplant(y, x);
                Links(y).m_Right = RightChild(z);
                Links(RightChild(y)).m_Parent = y;
            }
            Transplant(z, y);
            Links(y).m_Left = LeftChild(z);
            Links(LeftChild(y)).m_Parent = y;
            // With z's colour y changes nothing at its new place; only its old place can lack a
            // black node.
            Links(y).m_Tag = Links(z).m_Tag;
        }
        // Losing a red node changes no black count, so nothing needs repair.
        if (originalTag == BLACK)
            RebalanceAfterRemove(x, xParent);
    }

    void RemoveAt(I i)
    {
        // Unlink reads the links that FreeNode overwrites, so it must come first. A loop that
        // removes while walking has to fetch NextInorder(i) before this call.
        Unlink(i);
        FreeNode(i);
        --m_NumElements;
    }

    // Every live node goes to the free list, lowest index first, so the highest is reused first.
    void RemoveAll()
    {
        if (m_LastAlloc == InvalidIndex())
            return;
        int64_t nEnd = NextUnusedIndex();
        for (int64_t n = 0; n < nEnd; ++n)
        {
            I i = I(n);
            // A free node's element is already destroyed, and chaining the node again would
            // corrupt the free list.
            if (Links(i).m_Left == i)
                continue;
            FreeNode(i);
        }
        // m_LastAlloc stays: the block is kept and its used slots are now on the free list.
        m_Root = InvalidIndex();
        m_NumElements = 0;
    }

    void Purge()
    {
        // The block is released as raw bytes, so the elements have to be destroyed first. The free
        // list is then reset because it refers to slots that are about to go.
        RemoveAll();
        m_FirstFree = InvalidIndex();
        m_LastAlloc = InvalidIndex();
        m_Elements.Purge();
    }

    // Gives the invalid index for an empty tree, so a walk can start here and follow NextInorder
    // until it turns invalid.
    I FirstInorder() const
    {
        I i = m_Root;
        while (LeftChild(i) != InvalidIndex())
            i = LeftChild(i);
        return i;
    }

    I LastInorder() const
    {
        I i = m_Root;
        while (RightChild(i) != InvalidIndex())
            i = RightChild(i);
        return i;
    }

    I NextInorder(I i) const
    {
        // With a right subtree the next node is its leftmost one. Otherwise the climb goes on
        // until it leaves a left child: in a root 2 with children 1 and 3, 1 leads to 2, while 3
        // climbs past 2 and ends at the invalid index.
        if (RightChild(i) != InvalidIndex())
        {
            i = RightChild(i);
            while (LeftChild(i) != InvalidIndex())
                i = LeftChild(i);
            return i;
        }
        I parent = Parent(i);
        while (parent != InvalidIndex() && RightChild(parent) == i)
        {
            i = parent;
            parent = Parent(i);
        }
        return parent;
    }

    I PrevInorder(I i) const
    {
        // Mirror of NextInorder. From the invalid index it returns the invalid index, not the last
        // node.
        if (LeftChild(i) != InvalidIndex())
        {
            i = LeftChild(i);
            while (RightChild(i) != InvalidIndex())
                i = RightChild(i);
            return i;
        }
        I parent = Parent(i);
        while (parent != InvalidIndex() && LeftChild(parent) == i)
        {
            i = parent;
            parent = Parent(i);
        }
        return parent;
    }

private:
    Node_t& Node(I i) { return m_Elements[i]; }
    const Node_t& Node(I i) const { return m_Elements[i]; }
    Links_t& Links(I i) { return Node(i).m_Links; }
    const Links_t& Links(I i) const { return Node(i).m_Links; }

    bool InRange(I i) const { return int64_t(i) >= 0 && int64_t(i) < m_Elements.NumAllocated(); }
    int64_t NextUnusedIndex() const { return m_LastAlloc == InvalidIndex() ? 0 : int64_t(m_LastAlloc) + 1; }

    I InsertNoAlias(const T& insert)
    {
        // The position is held as an index, so it survives a move of the block in AllocateNode.
        // The value can be assigned after linking because rebalancing looks at links and colours,
        // never at elements.
        I parent;
        bool leftChild;
        FindInsertPosition(insert, parent, leftChild);
        I i = AllocateNode();
        LinkToParent(i, parent, leftChild);
        ++m_NumElements;
        Element(i) = insert;
        return i;
    }

    void SetColor(I i, I tag)
    {
        if (i != InvalidIndex())
            Links(i).m_Tag = tag;
    }

    // Puts v (possibly none) where u hangs from its parent.
    void Transplant(I u, I v)
    {
        // Only the link from above and v's parent are changed. The children of u and v are left
        // alone, so callers can still read them and attach them where needed.
        I parent = Parent(u);
        if (parent == InvalidIndex())
            m_Root = v;
        else if (LeftChild(parent) == u)
            Links(parent).m_Left = v;
        else
            Links(parent).m_Right = v;
        if (v != InvalidIndex())
            Links(v).m_Parent = parent;
    }

    void RotateLeft(I x)
    {
        // y, which must exist, takes x's place, and its left subtree, whose keys lie between the
        // two, becomes x's right one. That subtree has to be moved before y's left link is
        // overwritten, and Transplant has to run while x still knows its old parent.
        I y = RightChild(x);
        Links(x).m_Right = LeftChild(y);
        if (LeftChild(y) != InvalidIndex())
            Links(LeftChild(y)).m_Parent = x;
        Transplant(x, y);
        Links(y).m_Left = x;
        Links(x).m_Parent = y;
    }

    void RotateRight(I x)
    {
        I y = LeftChild(x);
        Links(x).m_Left = RightChild(y);
        if (RightChild(y) != InvalidIndex())
            Links(RightChild(y)).m_Parent = x;
        Transplant(x, y);
        Links(y).m_Right = x;
        Links(x).m_Parent = y;
    }

    void RebalanceAfterInsert(I z)
    {
        // z is red throughout. A red parent cannot be the root, which is kept black, so the
        // grandparent exists.
        while (IsRed(Parent(z)))
        {
            I parent = Parent(z);
            I grandparent = Parent(parent);
            if (parent == LeftChild(grandparent))
            {
                I uncle = RightChild(grandparent);
                if (IsRed(uncle))
                {
                    // Black moves down from the grandparent to both its children, which keeps the
                    // path counts but may clash with a red node above, so the check resumes two
                    // levels up.
                    SetColor(parent, BLACK);
                    SetColor(uncle, BLACK);
                    SetColor(grandparent, RED);
                    z = grandparent;
                    continue;
                }
                if (z == RightChild(parent))
                {
                    // z is an inner child. Turning it outward puts both red nodes in a line, so
                    // that the single rotation below is enough.
                    z = parent;
                    RotateLeft(z);
                    parent = Parent(z);
                }
                SetColor(parent, BLACK);
                SetColor(grandparent, RED);
                RotateRight(grandparent);
            }
            else
            {
                I uncle = LeftChild(grandparent);
                if (IsRed(uncle))
                {
                    SetColor(parent, BLACK);
                    SetColor(uncle, BLACK);
                    SetColor(grandparent, RED);
                    z = grandparent;
                    continue;
                }
                if (z == LeftChild(parent))
                {
                    z = parent;
                    RotateRight(z);
                    parent = Parent(z);
                }
                // Inserting 1, 2, 3 ends here: 2 turns black, 1 turns red, and rotating 1 left
                // makes 2 the root over two red children.
                SetColor(parent, BLACK);
                SetColor(grandparent, RED);
                RotateLeft(grandparent);
            }
        }
        // The recolouring may have reached the root; blackening it adds one to every path alike.
        SetColor(m_Root, BLACK);
    }

    // x (possibly none) sits under xParent and is one black short.
    void RebalanceAfterRemove(I x, I xParent)
    {
        // A red x can repay the missing black by turning black, and at the root the shortage
        // affects all paths equally. An emptied tree ends here too, since x and m_Root are then
        // both invalid.
        while (x != m_Root && IsBlack(x))
        {
            if (x == LeftChild(xParent))
            {
                // The sibling exists even when x is none: its side still holds at least one black
                // node more than x's. That also keeps the test for x's side unambiguous.
                I w = RightChild(xParent);
                if (IsRed(w))
                {
                    // A red sibling has black children; rotating it up gives x a black sibling
                    // without changing any count, so the cases below apply.
                    SetColor(w, BLACK);
                    SetColor(xParent, RED);
                    RotateLeft(xParent);
                    w = RightChild(xParent);
                }
                if (IsBlack(LeftChild(w)) && IsBlack(RightChild(w)))
                {
                    // Taking one black from the sibling's side evens out the two subtrees, and the
                    // shortage moves up to their parent.
                    SetColor(w, RED);
                    x = xParent;
                    xParent = Parent(x);
                }
                else
                {
                    if (IsBlack(RightChild(w)))
                    {
                        // The red child is on the side near x; this rotation moves the red to the
                        // far side, where the final rotation needs it.
                        SetColor(LeftChild(w), BLACK);
                        SetColor(w, RED);
                        RotateRight(w);
                        w = RightChild(xParent);
                    }
                    // The sibling rises with the parent's colour and the parent comes down black,
                    // giving x's side the node it lacked; the blackened far child makes up for the
                    // sibling's departure.
                    SetColor(w, Links(xParent).m_Tag);
                    SetColor(xParent, BLACK);
                    SetColor(RightChild(w), BLACK);
                    RotateLeft(xParent);
                    // The repair is complete, so this just ends the loop.
                    x = m_Root;
                }
            }
            else
            {
                // Mirror image of the branch above, with left and right exchanged.
                I w = LeftChild(xParent);
                if (IsRed(w))
                {
                    SetColor(w, BLACK);
                    SetColor(xParent, RED);
                    RotateRight(xParent);
                    w = LeftChild(xParent);
                }
                if (IsBlack(RightChild(w)) && IsBlack(LeftChild(w)))
                {
                    SetColor(w, RED);
                    x = xParent;
                    xParent = Parent(x);
                }
                else
                {
                    if (IsBlack(LeftChild(w)))
                    {
                        SetColor(RightChild(w), BLACK);
                        SetColor(w, RED);
                        RotateLeft(w);
                        w = LeftChild(xParent);
                    }
                    SetColor(w, Links(xParent).m_Tag);
                    SetColor(xParent, BLACK);
                    SetColor(LeftChild(w), BLACK);
                    RotateRight(xParent);
                    x = m_Root;
                }
            }
        }
        SetColor(x, BLACK);
    }

    LessFunc_t m_LessFunc;
    // The block neither constructs nor destroys elements and moves them bitwise when it grows, so
    // T must tolerate being relocated that way.
    CUtlMemory<Node_t, I> m_Elements;
    I m_Root = InvalidIndex();
    I m_NumElements = 0;
    I m_FirstFree = InvalidIndex();
    // Highest index handed out since the last Purge; removals do not lower it.
    I m_LastAlloc = InvalidIndex();
};
