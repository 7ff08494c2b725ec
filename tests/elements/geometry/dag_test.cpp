/*
 * Checks scene nodes through the element data model: their defaults, the transform a node owns,
 * parent lookup, local against absolute placement, and a model's joint list with the base states
 * captured from it. Tests create elements, change them through node methods or straight through an
 * attribute, and read the result back. Several edits also go through undo, redo, a copy or a save
 * and reload, so anything a node caches has to follow its attributes. The last fixture puts a fake
 * material system behind the global pointer, because joints and attachments create a material when
 * they are made.
 */
#include <cmath>
#include <string>

#include "elements/geometry/dmedag.h"
#include "foundation/connectlists.h"
#include "foundation/keyvalues.h"
#include "tests/elements/elementtest.h"
#include "tests/fakes/fakeshadekit.h"

namespace
{

using DagTest = ElementTest;

Matrix3x4 Transform(const Vector& axis, float degrees, const Vector& position)
{
    Matrix3x4 m;
    AxisAngleToMatrix(axis, degrees, m);
    SetMatrixColumn(position, 3, m);
    return m;
}

::testing::AssertionResult MatricesNear(const Matrix3x4& a, const Matrix3x4& b, float tolerance = 1e-4f)
{
    // The tolerance is absolute and applies to each of the 12 entries by itself, rotation terms
    // and translation alike. The first entry outside it ends the comparison.
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            if (std::fabs(a[r][c] - b[r][c]) > tolerance)
                return ::testing::AssertionFailure()
                       << "entry (" << r << ", " << c << "): " << a[r][c] << " against " << b[r][c];
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(DagTest, NewElementsHoldTheirDefaults)
{
    CDmeTransform* pTransform = Make<CDmeTransform>();
    EXPECT_EQ(pTransform->GetPosition(), Vector(0, 0, 0));
    EXPECT_EQ(pTransform->GetOrientation(), Quaternion(0, 0, 0, 1));

    CDmeModel* pModel = Make<CDmeModel>();
    EXPECT_STREQ(pModel->GetUpAxis(), "Y");
    EXPECT_TRUE(pModel->IsVisible());
    ASSERT_NE(pModel->GetTransform(), nullptr);
    EXPECT_STREQ(pModel->GetTransform()->GetName(), "unnamed");
    EXPECT_EQ(pModel->GetTransform()->GetFileId(), m_File);
    // Declaration order: the model's attributes follow the node's.
    std::string order;
    // Each name goes in front of those gathered so far, so the string is the reverse of the walk:
    // the list is expected to start at "upAxis" and end at "name".
    for (const CDmAttribute* p = pModel->FirstAttribute(); p; p = p->NextAttribute())
        order = std::string(p->GetName()) + (order.empty() ? "" : " ") + order;
    EXPECT_EQ(order, "name transform shape visible children jointList baseStates upAxis");
}

TEST_F(DagTest, DestroyingANodeDestroysItsTransform)
{
    CDmeDag* pDag = Make<CDmeDag>();
    // The handle is taken before the node dies, since afterwards there is no node to ask. A handle
    // can outlive its element: looking it up then gives null, which a kept pointer could not show.
    const DmElementHandle_t hTransform = pDag->GetTransform()->GetHandle();
    g_pDataModel->DestroyElement(pDag->GetHandle());
    EXPECT_EQ(g_pDataModel->GetElement(hTransform), nullptr);
}

// A node read from a file takes the file's transform and makes none of its own.
TEST_F(DagTest, NodesReadFromAFileMakeNoTransform)
{
    CDmeDag* pRoot = Make<CDmeDag>("root");
    CDmeDag* pBare = Make<CDmeDag>("bare");
    pRoot->AddChild(pBare);
    // Construction gives the node a transform, so a bare node is produced by destroying that
    // transform afterwards. The node's reference to it then resolves to null.
    g_pDataModel->DestroyElement(pBare->GetTransform()->GetHandle());
    ASSERT_EQ(pBare->GetTransform(), nullptr);
    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        CDmeDag* pRead = static_cast<CDmeDag*>(SaveAndReload(pRoot, pEncoding));
        ASSERT_NE(pRead, nullptr);
        EXPECT_TRUE(TreesMatch(pRoot, pRead, false));
        EXPECT_EQ(pRead->GetChild(0)->GetTransform(), nullptr) << pEncoding;
        // The three elements are the root, the bare node and the root's transform. A fourth would
        // be a transform made while reading.
        EXPECT_EQ(g_pDataModel->NumElementsInFile(pRead->GetFileId()), 3) << pEncoding;
    }
}

TEST_F(DagTest, ChildrenAndParents)
{
    CDmeDag* pRoot = Make<CDmeDag>("root");
    CDmeDag* pChild = Make<CDmeDag>("child");
    // A plain element, not a node: it refers to the child, yet it must appear neither as a parent
    // nor among the referring nodes below.
    CDmElement* pOther = Create("DmElement", "other");
    // Only an attribute named "children" makes a parent.
    pOther->SetValue<DmElementHandle_t>("child", pChild->GetHandle());
    EXPECT_EQ(pChild->GetParent(), nullptr);
    pRoot->AddChild(pChild);
    // A null child still takes a slot: the count becomes 2 and index 1 reads as null, the same
    // answer as for the indices 2 and -1 outside the list.
    pRoot->AddChild(nullptr);
    EXPECT_EQ(pChild->GetParent(), pRoot);
    EXPECT_EQ(pRoot->GetParent(), nullptr);
    EXPECT_EQ(pRoot->GetChildCount(), 2);
    EXPECT_EQ(pRoot->GetChild(0), pChild);
    EXPECT_EQ(pRoot->GetChild(1), nullptr);
    EXPECT_EQ(pRoot->GetChild(2), nullptr);
    EXPECT_EQ(pRoot->GetChild(-1), nullptr);

    // Referring nodes, each once, whatever attribute they refer through.
    pRoot->AddChild(pChild);
    CDmeDag* pHolder = Make<CDmeDag>("holder");
    pHolder->SetValue<DmElementHandle_t>("target", pChild->GetHandle());
    CUtlVector<CDmeDag*> referrers;
    // By now the root lists the child twice in "children" and the holder names it once through
    // "target", so two nodes are expected, not three. The vector holds nodes, so the plain element
    // is left out.
    FindReferringElements(pChild, referrers);
    EXPECT_EQ(referrers.Count(), 2);
    EXPECT_TRUE(referrers.HasElement(pRoot) && referrers.HasElement(pHolder));
    // Looking up a null element leaves the vector as it was, neither emptied nor added to.
    FindReferringElements(static_cast<CDmElement*>(nullptr), referrers);
    EXPECT_EQ(referrers.Count(), 2);
}

TEST_F(DagTest, AbsoluteTransformsRoundTripThroughThreeLevels)
{
    struct Case
    {
        Vector axis;
        float degrees;
    };
    const Case rotations[] = {
        {Vector(0, 0, 1), 0.0f}, {Vector(0, 0, 1), 90.0f}, {Vector(1, 0, 0), -45.0f},
        {Vector(0.6f, 0.8f, 0), 170.0f}, {Vector(0, 1, 0), 180.0f},
    };
    CDmeDag* pRoot = Make<CDmeDag>("root");
    CDmeDag* pMiddle = Make<CDmeDag>("middle");
    CDmeDag* pLeaf = Make<CDmeDag>("leaf");
    pRoot->AddChild(pMiddle);
    pMiddle->AddChild(pLeaf);
    for (const Case& c : rotations)
    {
        // The root takes half the case's angle and the middle adds a fixed 30 degrees, so the leaf
        // has to make up the rest. In the 90 degree case the parents turn by 45 + 30 = 75 degrees
        // about Z, and the leaf's own turn comes out as 15.
        pRoot->GetTransform()->SetTransform(Transform(c.axis, c.degrees * 0.5f, Vector(1, 2, 3)));
        pMiddle->GetTransform()->SetTransform(Transform(Vector(0, 0, 1), 30.0f, Vector(0, 5, 0)));
        const Matrix3x4 world = Transform(c.axis, c.degrees, Vector(-4, 0.5f, 7));
        pLeaf->SetAbsTransform(world);
        Matrix3x4 read;
        pLeaf->GetAbsTransform(read);
        EXPECT_TRUE(MatricesNear(read, world)) << c.degrees;

        // The leaf's local transform is the world one seen from its parent.
        Matrix3x4 middleWorld, local, expected;
        pMiddle->GetAbsTransform(middleWorld);
        pLeaf->GetTransform()->GetTransform(local);
        ConcatenateTransforms(middleWorld, local, expected);
        EXPECT_TRUE(MatricesNear(expected, world)) << c.degrees;

        Vector position;
        // The wanted world point has to be brought into the turned frame of the middle node before
        // it is stored as the leaf's local position.
        pLeaf->SetAbsPosition(Vector(9, 8, 7));
        pLeaf->GetAbsPosition(position);
        EXPECT_NEAR(position.x, 9, 1e-4);
        EXPECT_NEAR(position.y, 8, 1e-4);
        EXPECT_NEAR(position.z, 7, 1e-4);
    }
}

TEST_F(DagTest, AbsoluteTransformOfRootsAndNodesWithoutTransform)
{
    CDmeDag* pRoot = Make<CDmeDag>("root");
    CDmeDag* pBare = Make<CDmeDag>("bare");
    pRoot->AddChild(pBare);
    g_pDataModel->DestroyElement(pBare->GetTransform()->GetHandle());
    const Matrix3x4 local = Transform(Vector(0, 1, 0), 60.0f, Vector(3, 0, 0));
    pRoot->GetTransform()->SetTransform(local);

    Matrix3x4 read, expected;
    pRoot->GetAbsTransform(read);
    // Read back from the element instead of using `local`: the transform holds a position and a
    // quaternion, so rounding can make its matrix differ from the one set. Against this read-back
    // a root's absolute transform is exactly equal.
    pRoot->GetTransform()->GetTransform(expected);
    EXPECT_EQ(read, expected);
    // With no transform of its own the node counts as identity, so it sits exactly where its
    // parent is.
    pBare->GetAbsTransform(read);
    EXPECT_EQ(read, expected);
    pBare->SetAbsTransform(local);  // no transform: nothing to write
    EXPECT_EQ(pBare->GetTransform(), nullptr);
}

// A parent destroyed while undo keeps it hidden is no parent; undo makes it one again.
TEST_F(DagTest, DestroyedParentsNoLongerPlaceTheirChildren)
{
    CDmeDag* pRoot = Make<CDmeDag>("root");
    CDmeDag* pMiddle = Make<CDmeDag>("middle");
    CDmeDag* pLeaf = Make<CDmeDag>("leaf");
    pRoot->AddChild(pMiddle);
    pMiddle->AddChild(pLeaf);
    // Each node moves along its own axis, so the leaf's absolute position tells which nodes were
    // counted: (1, 2, 3) means all three, (0, 0, 3) means the leaf alone.
    pRoot->GetTransform()->SetPosition(Vector(1, 0, 0));
    pMiddle->GetTransform()->SetPosition(Vector(0, 2, 0));
    pLeaf->GetTransform()->SetPosition(Vector(0, 0, 3));

    // The helper runs the edit and calls the check with a step name and whether the edit is in
    // effect at that step. Losing the middle node cuts off the root as well, since the leaf
    // reaches the root only through it.
    EditUndoRedo([&] { g_pDataModel->DestroyElement(pMiddle->GetHandle()); },
                 [&](const char* pStep, bool bDestroyed) {
                     EXPECT_EQ(pLeaf->GetParent(), bDestroyed ? nullptr : pMiddle) << pStep;
                     Vector position;
                     pLeaf->GetAbsPosition(position);
                     EXPECT_EQ(position, bDestroyed ? Vector(0, 0, 3) : Vector(1, 2, 3)) << pStep;
                 });
}

// "children" from a file can loop; walks up the hierarchy still end.
TEST_F(DagTest, ParentCyclesEndTheWalks)
{
    CDmeDag* pA = Make<CDmeDag>("a");
    CDmeDag* pB = Make<CDmeDag>("b");
    pA->AddChild(pB);
    pB->AddChild(pA);
    pA->GetTransform()->SetPosition(Vector(1, 0, 0));
    pB->GetTransform()->SetPosition(Vector(0, 2, 0));
    Vector position;
    pA->GetAbsPosition(position);
    // The parent of a is b, and the parent of b is a again, where the walk stops. Each offset is
    // added once: (1, 0, 0) + (0, 2, 0).
    EXPECT_EQ(position, Vector(1, 2, 0));
    // Writing must stop at the same node as reading. With b adding (0, 2, 0), the local position
    // has to become (5, 3, 5) for the read to give (5, 5, 5).
    pA->SetAbsPosition(Vector(5, 5, 5));
    pA->GetAbsPosition(position);
    EXPECT_EQ(position, Vector(5, 5, 5));
    CUtlVector<CDmeOperator*> operators;
    pA->GatherAncestryOperators(operators);
    EXPECT_EQ(operators.Count(), 0);

    CDmeDag* pSelf = Make<CDmeDag>("self");
    pSelf->AddChild(pSelf);
    // A node listed among its own children is reported as its own parent, so code that climbs with
    // GetParent needs a stop of its own.
    EXPECT_EQ(pSelf->GetParent(), pSelf);
    pSelf->GetAbsPosition(position);
    EXPECT_EQ(position, Vector(0, 0, 0));
}

TEST_F(DagTest, JointsAreListedOnce)
{
    CDmeModel* pModel = Make<CDmeModel>();
    CDmeJoint* pA = Make<CDmeJoint>("a");
    CDmeJoint* pB = Make<CDmeJoint>("b");
    EXPECT_EQ(pModel->AddJoint(pA), 0);
    EXPECT_EQ(pModel->AddJoint(pB), 1);
    // Adding a listed joint again gives back its index and leaves the list as it is, which the
    // count of 2 below confirms.
    EXPECT_EQ(pModel->AddJoint(pA), 0);
    EXPECT_EQ(pModel->GetJointCount(), 2);
    EXPECT_EQ(pModel->GetJointIndex(pB), 1);
    EXPECT_EQ(pModel->GetJointIndex(pModel), -1);
    EXPECT_EQ(pModel->GetJointIndex(nullptr), -1);
}

// The list edited outside AddJoint: AddJoint answers from the list as it is now.
TEST_F(DagTest, JointIndexFollowsEditsOfTheList)
{
    CDmeModel* pModel = Make<CDmeModel>();
    CDmeJoint* pA = Make<CDmeJoint>("a");
    CDmeJoint* pB = Make<CDmeJoint>("b");
    CDmeJoint* pC = Make<CDmeJoint>("c");
    pModel->AddJoint(pA);
    pModel->AddJoint(pB);
    CDmElementArrayRef<> list(pModel->FindAttribute("jointList"));
    list.Remove(0);
    EXPECT_EQ(pModel->AddJoint(pB), 0);
    EXPECT_EQ(pModel->AddJoint(pA), 1);
    list.RemoveAll();
    list.AddToTail(pC->GetHandle());
    list.AddToTail(pA->GetHandle());
    // The list is now c, a: as long as the b, a before it and with the same last entry, so neither
    // the count nor the end shows that an older index is out of date.
    EXPECT_EQ(pModel->AddJoint(pA), 1);
    EXPECT_EQ(pModel->AddJoint(pB), 2);
    // Null is not treated as a listed joint: each call appends another empty slot, at 3 and then
    // at 4, which with c, a and b brings the count to 5.
    EXPECT_EQ(pModel->AddJoint(nullptr), 3);
    EXPECT_EQ(pModel->AddJoint(nullptr), 4);
    EXPECT_EQ(pModel->AddJoint(pC), 0);
    EXPECT_EQ(pModel->GetJointCount(), 5);
}

// Edits inside the list keep its count and end entries: AddJoint still answers from the list as it
// is, whichever way the edit came (an edit between framework passes, undo, redo, a copy into the model).
TEST_F(DagTest, JointIndexFollowsEditsInsideTheList)
{
    struct Joints
    {
        CDmeJoint *a, *b, *c, *d, *x;
    };
    struct Edit
    {
        const char* pName;
        void (*edit)(CDmElementArrayRef<>& list, const Joints& j);
        bool bListsX;  // at index 1
    };
    // All three start from a, b, c, d. "replace" gives a, x, c, d, and the other two reach a, c,
    // b, d by different operations. The lambdas capture nothing, which lets them convert to the
    // plain function pointer.
    const Edit edits[] = {
        {"replace", [](CDmElementArrayRef<>& list, const Joints& j) { list.Set(1, j.x->GetHandle()); }, true},
        {"swap",
         [](CDmElementArrayRef<>& list, const Joints& j) {
             list.Set(1, j.c->GetHandle());
             list.Set(2, j.b->GetHandle());
         },
         false},
        {"remove and insert",
         [](CDmElementArrayRef<>& list, const Joints& j) {
             // Removing b leaves a, c, d, so index 2 is now d and b lands between c and d.
             list.Remove(1);
             list.InsertBefore(2, j.b->GetHandle());
         },
         false},
    };
    enum Way
    {
        EDITED,
        UNDONE,
        REDONE,
        COPIED,
    };
    const char* const wayNames[] = {"edited", "undone", "redone", "copied"};

    for (const Edit& e : edits)
    {
        for (Way way : {EDITED, UNDONE, REDONE, COPIED})
        {
            const std::string label = std::string(e.pName) + ", " + wayNames[way];
            CDmeModel* pModel = Make<CDmeModel>("model");
            const Joints j = {Make<CDmeJoint>("a"), Make<CDmeJoint>("b"), Make<CDmeJoint>("c"), Make<CDmeJoint>("d"),
                              Make<CDmeJoint>("x")};
            for (CDmeJoint* pJoint : {j.a, j.b, j.c, j.d})
            {
                pModel->AddChild(pJoint);
                pModel->AddJoint(pJoint);
            }
            // AddJoint asked of every entry: the index is current for the list as it stands.
            const auto askAll = [&] {
                for (int i = 0; i < pModel->GetJointCount(); ++i)
                    pModel->AddJoint(pModel->GetJoint(i));
            };

            if (way == COPIED)
            {
                // The model's own AddJoint calls above dealt with a, b, c, d, while the edit
                // happens in another model. The copy then replaces the model's list in one go.
                CDmeModel* pSource = Make<CDmeModel>("source");
                for (CDmeJoint* pJoint : {j.a, j.b, j.c, j.d})
                    pSource->AddJoint(pJoint);
                CDmElementArrayRef<> list(pSource->FindAttribute("jointList"));
                e.edit(list, j);
                pSource->CopyAttributesTo(pModel, TD_SHALLOW);
            }
            else
            {
                CDmElementArrayRef<> list(pModel->FindAttribute("jointList"));
                // Undo is on just for the ways that need it. The edit is wrapped in one undo step,
                // so a single Undo takes back both operations of "swap".
                g_pDataModel->SetUndoEnabled(way == UNDONE || way == REDONE);
                g_pDataModel->PushUndo("edit", "edit");
                e.edit(list, j);
                g_pDataModel->PopUndo();
            }
            if (way == UNDONE || way == REDONE)
            {
                // Brings the index up to date with the edited list first. Without this, an index
                // still describing the list from before the edit would happen to be right again
                // after Undo, and a missed change would go unseen.
                askAll();
                g_pDataModel->Undo();
            }
            if (way == REDONE)
            {
                askAll();
                g_pDataModel->Redo();
            }
            g_pDataModel->SetUndoEnabled(false);
            RunOperators({});

            EXPECT_EQ(pModel->GetJointCount(), 4) << label;
            for (int i = 0; i < 4; ++i)
            {
                CDmeDag* pJoint = pModel->GetJoint(i);
                EXPECT_EQ(pModel->AddJoint(pJoint), i) << label << ": " << pJoint->GetName();
                EXPECT_EQ(pModel->GetJointIndex(pJoint), i) << label << ": " << pJoint->GetName();
            }
            // Only "replace" puts x in the list, and undoing it takes x out again.
            const bool bListsX = e.bListsX && way != UNDONE;
            // If x is not listed, this call appends it at index 4, so the model has five joints
            // from here on.
            EXPECT_EQ(pModel->AddJoint(j.x), bListsX ? 1 : 4) << label;
            EXPECT_EQ(pModel->GetJointIndex(j.x), pModel->AddJoint(j.x)) << label;

            // One bind transform per joint, and so in the file.
            const int nJoints = bListsX ? 4 : 5;
            pModel->CaptureJointsIntoBaseState("bind");
            auto* pRead = static_cast<CDmeModel*>(SaveAndReload(pModel, "keyvalues2"));
            ASSERT_NE(pRead, nullptr) << label;
            EXPECT_EQ(pRead->GetJointCount(), nJoints) << label;
            ASSERT_NE(pRead->FindBaseState("bind"), nullptr) << label;
            EXPECT_EQ(pRead->FindBaseState("bind")->GetTransformCount(), nJoints) << label;
        }
    }
}

// Construction makes elements and sets attributes of its own (a node's transform, a makefile's
// preview): undoing and redoing a creation brings back exactly what the creation made, once.
TEST_F(DagTest, CreationsUndoAndRedoExactly)
{
    for (const char* pType : {"DmeDag", "DmeModel", "DmeJoint", "DmeCamera", "DmeMesh", "DmeVertexDeltaData",
                              "DmePXOMakefile"})
    {
        // Set by the edit and read by the check, so both work on one element through undo and
        // redo. The handle stays the same; the element behind it goes and comes back.
        DmElementHandle_t h = DMELEMENT_HANDLE_INVALID;
        std::string made;
        const int nBefore = g_pDataModel->NumElementsInFile(m_File);
        int nMade = 0;
        EditUndoRedo([&] { h = g_pDataModel->CreateElement(pType, "made", m_File); },
                     [&](const char* pStep, bool bMade) {
                         CDmElement* pElement = g_pDataModel->GetElement(h);
                         // Inside a lambda this returns from the lambda, not from the test, so the
                         // loop goes on with the remaining steps and types.
                         ASSERT_EQ(pElement != nullptr, bMade) << pType << ", " << pStep;
                         if (!pElement)
                             return;
                         std::string state = DescribeDefaults(pElement);
                         if (const CDmeDag* pDag = dynamic_cast<const CDmeDag*>(pElement))
                             state += pDag->GetTransform() ? " transform" : " no transform";
                         // The first time the element exists sets the state and element count to
                         // compare with. A second transform made during redo would raise the
                         // count.
                         if (made.empty())
                         {
                             made = state;
                             nMade = g_pDataModel->NumElementsInFile(m_File);
                         }
                         EXPECT_EQ(state, made) << pType << ", " << pStep;
                         EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), nMade) << pType << ", " << pStep;
                     });
        // Also fails if the check never saw the element, since nMade would still be 0.
        EXPECT_GT(nMade, nBefore) << pType;
    }
}

// A long chain is listed in linear work: a few index probes per joint, where a search of the list
// per joint would look at five billion entries.
TEST_F(DagTest, LongJointChainIsListedInLinearWork)
{
    constexpr int kJoints = 100000;
    CDmeModel* pModel = Make<CDmeModel>();
    CDmeDag* pParent = pModel;
    for (int i = 0; i < kJoints; ++i)
    {
        CDmeJoint* pJoint = Make<CDmeJoint>("j");
        pParent->AddChild(pJoint);
        ASSERT_EQ(pModel->AddJoint(pJoint), i);
        pParent = pJoint;
    }
    EXPECT_EQ(pModel->AddJoint(pParent), kJoints - 1);
    EXPECT_EQ(pModel->GetJointCount(), kJoints);
    // The limit is 100000 x 20 = 2,000,000 probes, counted over all the additions and the repeated
    // lookup above.
    EXPECT_LT(pModel->JointIndexProbes(), int64_t(kJoints) * 20);
}

TEST_F(DagTest, CapturedBaseStatesGrowAndTrimWithTheJointList)
{
    CDmeModel* pModel = Make<CDmeModel>("model");
    CDmeJoint* joints[3];
    for (int i = 0; i < 3; ++i)
    {
        joints[i] = Make<CDmeJoint>(("joint" + std::to_string(i)).c_str());
        pModel->AddJoint(joints[i]);
        Quaternion q;
        AxisAngleToQuaternion(Vector(0, 0, 1), 30.0f * float(i + 1), q);
        joints[i]->GetTransform()->SetOrientation(q);
        joints[i]->GetTransform()->SetPosition(Vector(float(i), 1, 0));
    }

    const auto check = [&](int nJoints) {
        // Captured as "bind" and looked up as "BIND": base state names match without regard to
        // case.
        CDmeTransformList* pBind = pModel->FindBaseState("BIND");
        ASSERT_NE(pBind, nullptr);
        // Capturing again under the same name must refill the existing state and not add a second.
        EXPECT_EQ(pModel->FindAttribute("baseStates")->GetValue<CUtlVector<DmElementHandle_t>>().Count(), 1);
        ASSERT_EQ(pBind->GetTransformCount(), nJoints);
        for (int i = 0; i < nJoints; ++i)
        {
            Matrix3x4 expected, captured;
            joints[i]->GetTransform()->GetTransform(expected);
            pBind->GetTransform(i)->GetTransform(captured);
            EXPECT_TRUE(MatricesNear(captured, expected)) << i;
            EXPECT_STREQ(pBind->GetTransform(i)->GetName(), joints[i]->GetName());
            EXPECT_EQ(pBind->GetTransform(i)->GetFileId(), m_File);
        }
    };
    pModel->CaptureJointsIntoBaseState("bind");
    check(3);
    joints[1]->GetTransform()->SetPosition(Vector(0, 9, 0));
    pModel->CaptureJointsIntoBaseState("bind");
    check(3);

    // Takes off the last joint, so the first two keep their indices and still line up with the
    // joints array in the check.
    CDmElementArrayRef<>(pModel->FindAttribute("jointList")).Remove(2);
    pModel->CaptureJointsIntoBaseState("bind");
    check(2);
    EXPECT_EQ(pModel->FindBaseState("pose"), nullptr);
}

class DagMaterialTest : public ElementTest
{
protected:
    void SetUp() override
    {
        ElementTest::SetUp();
        g_pShadeKit = &m_ShadeKit;
    }
    void TearDown() override
    {
        ElementTest::TearDown();  // joints let go of their materials while the fake lives
        g_pShadeKit = nullptr;
        // The fake keeps pointers to the descriptions it was given so that tests can read them;
        // the fixture frees them here.
        for (KeyValues* pDescription : m_ShadeKit.descriptions)
            pDescription->Destroy();
    }
    CFakeShadeKit m_ShadeKit;
};

TEST_F(DagMaterialTest, JointsAndAttachmentsHoldAWireframeMaterial)
{
    struct Case
    {
        const char* pType;
        int nIgnoreZ;
    };
    // Joints ask for "$ignorez" 1 and attachments for 0; the other checked values are the same for
    // both.
    for (const Case& c : {Case{"DmeJoint", 1}, Case{"DmeAttachment", 0}})
    {
        m_ShadeKit.calls.clear();
        CDmElement* pElement = Create(c.pType);
        ASSERT_EQ(m_ShadeKit.created.size(), m_ShadeKit.descriptions.size());
        KeyValues* pDescription = m_ShadeKit.descriptions.back();
        EXPECT_STREQ(pDescription->GetName(), "wireframe") << c.pType;
        EXPECT_EQ(pDescription->GetInt("$vertexcolor", -1), 1) << c.pType;
        EXPECT_EQ(pDescription->GetInt("$ignorez", -1), c.nIgnoreZ) << c.pType;
        CFakeMaterial* pMaterial = m_ShadeKit.created.back().get();
        // The list was cleared before the element was made, so this also shows that making one
        // element takes exactly one call.
        EXPECT_EQ(m_ShadeKit.calls, std::vector<std::string>{"create __DmeJointMaterial"});
        EXPECT_EQ(pMaterial->refs, 1);

        // The element holds the sole reference, so destroying it must bring the count to 0. The
        // fake object itself stays in `created`, which is why its fields can still be read.
        g_pDataModel->DestroyElement(pElement->GetHandle());
        EXPECT_EQ(pMaterial->refs, 0) << c.pType;
        EXPECT_TRUE(pMaterial->deleted) << c.pType;
    }
}

}  // namespace
