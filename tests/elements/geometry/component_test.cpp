/*
 * Checks the draw settings, camera and component elements against fixed expectations. The first
 * two tests compare attributes as "name type value" text, leaving out those that come before the
 * class's own; the other two set attributes directly and check what Count, GetComponent, Clear and
 * IsEqual make of them.
 */
#include <string>
#include <vector>

#include "elements/geometry/dmecomponent.h"
#include "tests/elements/elementtest.h"

namespace
{

using ComponentTest = ElementTest;

// The attributes a class adds after its base's, in declaration order, with their values as text.
std::vector<std::string> OwnAttributes(const CDmElement* pElement, int nBaseAttributes)
{
    std::vector<std::string> all;
    // The attribute list runs from newest to oldest, so inserting at the front restores
    // declaration order.
    for (const CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
        all.insert(all.begin(), std::string(p->GetName()) + " " + p->GetTypeString() + " " + ValueText(p));
    // nBaseAttributes must not exceed the number of attributes, or the range would start past the
    // end. With three attributes and a base count of 1, the last two are returned.
    return std::vector<std::string>(all.begin() + nBaseAttributes, all.end());
}

TEST_F(ComponentTest, DrawSettingsAttributesAndDefaults)
{
    // The vectors are compared entry by entry, so a changed order, type or default fails just as a
    // missing attribute does.
    const std::vector<std::string> expected = {
        "drawType int 0",
        "backfaceCulling bool 1",
        "wireframeOnShaded bool 0",
        "xray bool 0",
        "grayShade bool 0",
        "normals bool 0",
        "normalLength float 1",
        "color color 0 0 0 1",
        "highlightDeltas bool 0",
        "highlightSize float 1.5",
        "highlightColor color 255 20 147 255",
    };
    EXPECT_EQ(OwnAttributes(Create("DmeDrawSettings"), 1), expected);
}

TEST_F(ComponentTest, CameraAttributesFollowTheNodesInOrder)
{
    std::vector<std::string> expected = {
        "fieldOfView float 30",
        "znear float 3",
        "zfar float 28377.919921875",
        "focalDistance float 72",
        "zeroParallaxDistance float 75",
        "eyeSeparation float 0.75",
        "aperture float 0.200000003",
        "shutterSpeed time 0.0208",
        "toneMapScale float 1",
        "SSAOBias float 0.0005",
        "SSAOStrength float 1",
        "SSAORadius float 15",
        "bloomScale float 0.2800000012",
        "depthOfFieldQuality int 0",
        "motionBlurQuality int 0",
        "bloomWidth float 9",
        "ortho bool 0",
        "axis int 0",
        "behindfrustum bool 0",
        "distance float 32",
    };
    // The pairs alternate as scale0, lookat0, scale1 and so on, which adds 12 entries to the 20
    // above.
    for (int i = 0; i < 6; ++i)
    {
        expected.push_back("scale" + std::to_string(i) + " float 1");
        expected.push_back("lookat" + std::to_string(i) + " vector3 0 0 0");
    }
    CDmElement* pCamera = Create("DmeCamera");
    EXPECT_EQ(OwnAttributes(pCamera, 5), expected);  // name and the four node attributes come first
    // The time is held as a whole number of tenths of a millisecond, so 0.0208 seconds must read
    // back as exactly 208.
    EXPECT_EQ(pCamera->GetValue<DmeTime_t>("shutterSpeed").GetTenthsOfMS(), 208);
}

TEST_F(ComponentTest, SingleIndexedComponents)
{
    CDmeSingleIndexedComponent* pComponent = Make<CDmeSingleIndexedComponent>();
    EXPECT_EQ(pComponent->Count(), 0);
    EXPECT_EQ(pComponent->GetValue<int>("componentType"), -1);
    int index = -1;
    float weight = -1.0f;
    EXPECT_FALSE(pComponent->GetComponent(0, index, weight));

    // A complete component stores no indices: completeCount gives the count, each position is its
    // own index and the weight is 1. With a count of 4, positions 0 to 3 exist and 4 is refused.
    pComponent->SetValue<bool>("complete", true);
    pComponent->SetValue<int>("completeCount", 4);
    EXPECT_EQ(pComponent->Count(), 4);
    EXPECT_TRUE(pComponent->GetComponent(2, index, weight));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(weight, 1.0f);
    EXPECT_FALSE(pComponent->GetComponent(4, index, weight));

    // Clear must also end the complete state, since the entries added next count only when the
    // arrays are in use.
    pComponent->Clear();
    EXPECT_FALSE(pComponent->IsComplete());
    EXPECT_EQ(pComponent->GetValue<int>("completeCount"), 0);
    CDmArrayRef<int> components(pComponent->FindAttribute("components"));
    components.AddToTail(7);
    components.AddToTail(3);
    CDmArrayRef<float>(pComponent->FindAttribute("weights")).AddToTail(0.5f);
    EXPECT_EQ(pComponent->Count(), 2);
    EXPECT_TRUE(pComponent->GetComponent(0, index, weight));
    EXPECT_EQ(index, 7);
    EXPECT_EQ(weight, 0.5f);
    // "weights" one short: the index is there, its weight is none.
    EXPECT_TRUE(pComponent->GetComponent(1, index, weight));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(weight, 0.0f);

    // The weights have to go along with the indices; a leftover 0.5 would otherwise attach itself
    // to the next component added.
    pComponent->Clear();
    EXPECT_EQ(pComponent->Count(), 0);
    EXPECT_EQ(pComponent->FindAttribute("weights")->GetValue<CUtlVector<float>>().Count(), 0);
}

TEST_F(ComponentTest, ComponentsCompareByKindCountAndCompleteness)
{
    struct Side
    {
        int type;
        int count;
        bool complete;
    };
    struct Case
    {
        Side a, b;
        bool equal;
    };
    // After the first case, each unequal pair differs in one respect: type, count, type with both
    // sides empty, then completeness alone. The fifth shows that -1 does not match type 0 even
    // when neither side has components.
    const Case cases[] = {
        {{5, 3, true}, {7, 3, true}, true},   // neither is a kind
        {{0, 3, true}, {1, 3, true}, false},
        {{1, 3, true}, {1, 3, true}, true},
        {{1, 3, true}, {1, 2, true}, false},
        {{-1, 0, false}, {0, 0, false}, false},
        {{0, 0, false}, {0, 0, true}, false},
    };
    const auto make = [&](const Side& side) {
        CDmeSingleIndexedComponent* p = Make<CDmeSingleIndexedComponent>();
        p->SetValue<int>("componentType", side.type);
        p->SetValue<bool>("complete", side.complete);
        // Count reads completeCount or the length of "components" depending on the flag, so
        // side.count has to go where that side will look for it.
        if (side.complete)
            p->SetValue<int>("completeCount", side.count);
        else
            CDmArrayRef<int>(p->FindAttribute("components")).EnsureCount(side.count);
        return p;
    };
    for (const Case& c : cases)
    {
        const CDmeComponent* pA = make(c.a);
        const CDmeComponent* pB = make(c.b);
        EXPECT_EQ(pA->IsEqual(pB), c.equal) << c.a.type << " " << c.b.type;
        // Equality must not depend on which side is asked, so each pair is also compared in
        // reverse.
        EXPECT_EQ(pB->IsEqual(pA), c.equal) << c.a.type << " " << c.b.type;
    }
    // A null argument has to give false, even for an empty component.
    EXPECT_FALSE(make({0, 0, false})->IsEqual(nullptr));
    // The base class counts nothing.
    EXPECT_EQ(Make<CDmeComponent>()->Count(), 0);
}

}  // namespace
