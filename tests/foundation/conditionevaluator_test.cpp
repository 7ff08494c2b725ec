/*
 * Feeds condition texts such as "[$A || $B]" to CConditionEvaluator and checks whether they parse,
 * what they evaluate to and which error they report. TestSymbol answers for the names and
 * TestError collects the messages, through the globals g_Asked and g_Errors. Those globals outlive
 * a test, so a test that reads one clears it first. The last two tests pass neither procedure and
 * so run the evaluator's defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/conditionevaluator.h"
#include "platform/public/ikeyvaluessystem.h"
#include "tests/logcapture.h"

namespace
{
// Names in the order asked, with their leading $.
std::vector<std::string> g_Asked;
std::string g_Errors;

// $A and $ONE are true, every other name false; records every name asked.
bool TestSymbol(const char* pName)
{
    g_Asked.emplace_back(pName);
    std::string name(pName);
    return name == "$A" || name == "$ONE";
}

// Ends each message with a newline, so the expected texts end in one too and two errors in a row
// stay apart.
void TestError(const char* pMessage)
{
    g_Errors += pMessage;
    g_Errors += '\n';
}

struct ConditionCase
{
    const char* text;
    bool parses;
    bool value;  // when it parses
    const char* error;  // when it does not
};

// A bad operator is reported as the two characters found in its place, hence '& ' for a single
// ampersand. A bad token is reported by its text, which is empty when the condition ends where a
// name, a number or a closing parenthesis was due.
const ConditionCase kConditionCases[] = {
    {"[$A]", true, true, ""},
    {"[$B]", true, false, ""},
    {"$A", true, true, ""},
    {"[!$A]", true, false, ""},
    {"[!!$A]", true, true, ""},
    {"[$A || $B]", true, true, ""},
    {"[$A && $B]", true, false, ""},
    {"[$B || $A && $B]", true, false, ""},  // left to right: ($B || $A) && $B
    {"[$A || ($B && $B)]", true, true, ""},
    {"[!($A && $B)]", true, true, ""},
    {"[0]", true, false, ""},
    {"[12]", true, true, ""},
    {"[000]", true, false, ""},
    {"[   $A]", true, true, ""},
    {"[$A $B]", true, true, ""},  // text after a complete expression is ignored
    {"[$A & $B]", false, false, "Bad expression operator: '& ', expected C style operator\n"},
    {"[$A |&$B]", false, false, "Bad expression operator: '|&', expected C style operator\n"},
    {"[]", false, false, "Bad expression token: \n"},
    {"[$A || ]", false, false, "Bad expression token: \n"},
    {"[$A && x]", false, false, "Bad expression token: x\n"},
    {"[($A]", false, false, "Bad expression token: \n"},
    {"[($A x]", false, false, "Bad expression token: x\n"},
    {"[($A || $B]", false, false, "Bad expression token: \n"},
    {"[!]", false, false, "Bad expression token: \n"},
};

// googletest finds this by argument type, so it must stay in the namespace of ConditionCase.
// Failures then show the condition instead of raw bytes.
void PrintTo(const ConditionCase& c, std::ostream* os)
{
    *os << c.text;
}

class ConditionEvaluatorTest : public ::testing::TestWithParam<ConditionCase>
{
};
}  // namespace

TEST_P(ConditionEvaluatorTest, ParsesAndEvaluates)
{
    const ConditionCase& c = GetParam();
    g_Errors.clear();
    CConditionEvaluator evaluator;
    // Starts as the opposite of the expected value, so a call that parses but forgets to store its
    // result fails the check below.
    bool result = !c.value;
    bool parsed = evaluator.Evaluate(&result, c.text, TestSymbol, TestError);
    EXPECT_EQ(parsed, c.parses) << c.text;
    if (c.parses)
    {
        EXPECT_EQ(result, c.value) << c.text;
        EXPECT_EQ(g_Errors, "") << c.text;
    }
    else
    {
        EXPECT_EQ(result, !c.value) << "result must stay untouched: " << c.text;
        EXPECT_EQ(g_Errors, c.error) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConditionEvaluatorTest, ::testing::ValuesIn(kConditionCases));

// $ONE already decides the ||, yet $TWO and $THREE are still looked up, in text order. The value
// is (true || false) && !false, which is true.
TEST(ConditionEvaluator, AsksForEveryNameEvenWhenTheResultIsDecided)
{
    g_Asked.clear();
    CConditionEvaluator evaluator;
    bool result = false;
    ASSERT_TRUE(evaluator.Evaluate(&result, "[$ONE || $TWO && !$THREE]", TestSymbol, TestError));
    EXPECT_TRUE(result);
    EXPECT_EQ(g_Asked, (std::vector<std::string>{"$ONE", "$TWO", "$THREE"}));
}

TEST(ConditionEvaluator, NamesAndNumbersLongerThan125CharactersAreBadTokens)
{
    // The limit does not count the $, so this name is 126 characters long in all.
    std::string name125 = "$" + std::string(125, 'N');
    std::string digits125(125, '7');
    CConditionEvaluator evaluator;
    bool result = false;
    g_Errors.clear();
    EXPECT_TRUE(evaluator.Evaluate(&result, name125.c_str(), TestSymbol, TestError));
    EXPECT_TRUE(evaluator.Evaluate(&result, digits125.c_str(), TestSymbol, TestError));
    // This is the value of the digits, which are not zero; the long name before them is false to
    // TestSymbol.
    EXPECT_TRUE(result);
    EXPECT_EQ(g_Errors, "");
    EXPECT_FALSE(evaluator.Evaluate(&result, (name125 + "N").c_str(), TestSymbol, TestError));
    EXPECT_FALSE(evaluator.Evaluate(&result, (digits125 + "7").c_str(), TestSymbol, TestError));
    // Only the first character of an overlong token reaches the message.
    EXPECT_EQ(g_Errors, "Bad expression token: $\nBad expression token: 7\n");
}

TEST(ConditionEvaluator, NullTextFails)
{
    CConditionEvaluator evaluator;
    bool result = true;
    EXPECT_FALSE(evaluator.Evaluate(&result, nullptr));
    EXPECT_TRUE(result);
}

TEST(ConditionEvaluator, DefaultProceduresKnowThePlatformNamesAndAskTheKeyValueSystem)
{
    struct
    {
        const char* text;
        bool value;
    } cases[] = {
        {"[$WIN32]", true},  {"[$win32]", true},           {"[$X360]", false},
        {"[$LINUX]", false}, {"[$POSIX]", false},          {"[$OSX]", false},
        {"[$DEMO]", false},  {"[$WIN32 || $X360]", true}, {"[$WIN32 && $X360]", false},
        {"[$CONDTEST_UNSET]", false}, {"[$CONDTEST_SET]", true},
    };
    // Set without the $ that the condition writes. Nothing here takes the symbol back, so its name
    // should stay unique to this test.
    KeyValuesSystem()->SetKeyValuesExpressionSymbol("CONDTEST_SET", true);
    CConditionEvaluator evaluator;
    for (const auto& c : cases)
    {
        bool result = !c.value;
        EXPECT_TRUE(evaluator.Evaluate(&result, c.text)) << c.text;
        EXPECT_EQ(result, c.value) << c.text;
    }

    // Capturing begins after the loop, so the expected text is the single warning of the bad
    // condition below.
    CLogCapture log;
    bool result = false;
    EXPECT_FALSE(evaluator.Evaluate(&result, "[$WIN32 & $X360]"));
    EXPECT_EQ(log.Warnings(), "Conditional Error: Bad expression operator: '& ', expected C style operator\n");
}
