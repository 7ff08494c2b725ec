/*
 * Pins the default values of the time selection element and of the separate parameter record. A
 * changed default, an added attribute or a new order makes a test fail.
 */
#include <string>
#include <vector>

#include "elements/anim/dmetimeselection.h"
#include "tests/elements/elementtest.h"

namespace
{

using TimeSelectionTest = ElementTest;

// The element and the record differ in threshold and resampling interval on purpose.
TEST_F(TimeSelectionTest, ElementDefaults)
{
    const CDmElement* pSelection = Make<CDmeTimeSelection>("selection");
    struct Case
    {
        const char* pName;
        DmAttributeTypeId_t type;
        std::string value;
    };
    const Case cases[] = {
        {"enabled", AT_BOOL, "0"},           {"relative", AT_BOOL, "0"},
        {"falloff_left", AT_TIME, "-1.0000"},     {"falloff_right", AT_TIME, "1.0000"},
        {"hold_left", AT_TIME, "0.0000"},         {"hold_right", AT_TIME, "0.0000"},
        {"interpolator_left", AT_INT, "6"},  {"interpolator_right", AT_INT, "6"},
        {"threshold", AT_FLOAT, "0.0005"},   {"resampleinterval", AT_TIME, "0.0100"},
        {"recordingstate", AT_INT, "3"},
    };
    // The name attribute comes first; the loop adds the others in table order, so the final
    // comparison checks order and completeness together.
    std::vector<std::string> names = {"name"};
    for (const Case& c : cases)
    {
        names.push_back(c.pName);
        const CDmAttribute* pAttribute = pSelection->FindAttribute(c.pName);
        ASSERT_NE(pAttribute, nullptr) << c.pName;
        EXPECT_EQ(pAttribute->GetType(), c.type) << c.pName;
        EXPECT_EQ(ValueText(pAttribute), c.value) << c.pName;
        // Once the type and external bits are masked out, no other flag may be set.
        EXPECT_EQ(pAttribute->GetFlags() & ~(FATTRIB_TYPEMASK | FATTRIB_EXTERNAL), 0) << c.pName;
    }
    EXPECT_EQ(AttributeNames(pSelection), names);
    // The text form shows seconds, so the raw ticks are checked too: -1 second is -10000.
    EXPECT_EQ(pSelection->GetValue<DmeTime_t>("falloff_left").GetTenthsOfMS(), -10000);
    EXPECT_EQ(pSelection->GetValue<DmeTime_t>("resampleinterval").GetTenthsOfMS(), 100);
}

TEST(TimeSelectionParams, Defaults)
{
    const DmeTimeSelectionParams_t params;
    for (const DmeTime_t& t : params.times)
        EXPECT_EQ(t.GetTenthsOfMS(), 0);
    EXPECT_EQ(params.interpolators[0], 6);
    EXPECT_EQ(params.interpolators[1], 6);
    // That is 0.05 seconds, against 0.01 in the element; the threshold below is 0.0001 against
    // 0.0005.
    EXPECT_EQ(params.resampleInterval.GetTenthsOfMS(), 500);
    EXPECT_EQ(params.intensity, 1.0f);
    EXPECT_EQ(params.threshold, 0.0001f);
    EXPECT_EQ(params.presetAttribute, nullptr);
    EXPECT_EQ(params.headAttribute, nullptr);
    // Since 0 would be a valid index, -1 is what stands for no array entry.
    EXPECT_EQ(params.headArrayIndex, -1);
    EXPECT_EQ(params.headTime.GetTenthsOfMS(), 0);
    EXPECT_EQ(params.mode, 2);
    EXPECT_EQ(params.flags, TIMESELECTION_FINISH_PENDING_STAMP);
    // Binary 111, which lets x, y and z all through.
    EXPECT_EQ(params.componentMask, 7);
    EXPECT_FALSE(params.innerAdjust[0]);
    EXPECT_FALSE(params.innerAdjust[1]);
    EXPECT_EQ(params.stampPending, 0);
    EXPECT_EQ(params.relative, 0);
}

}  // namespace
