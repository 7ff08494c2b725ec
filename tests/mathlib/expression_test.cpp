/*
 * Gives CExprEvaluator expression texts and compares the float that comes back, from operator
 * grouping and functions to variables, failures and very deep nesting. Most tables of valid texts
 * run through ExpectValues on a single evaluator, so a row also shows that the one before left
 * nothing behind. Tests that expect a failure, an exact float or a NaN call Evaluate themselves.
 * m_Expression is set before each new evaluation, while variables stay set from one text to the
 * next.
 */
#include <cmath>
#include <string>

#include "mathlib/expressioncalculator.h"
#include "mathlib/noise.h"
#include "tests/mathlib/mathtest.h"

namespace
{
struct ExprCase
{
    const char* text;
    float expected;
};

// A tol of zero selects EXPECT_FLOAT_EQ, which still allows 4 units in the last place; other
// values are an absolute tolerance. A failed ASSERT_TRUE leaves only this helper: the remaining
// rows are skipped and the calling test goes on.
void ExpectValues(CExprEvaluator& eval, const ExprCase* cases, size_t count, float tol = 0.0f)
{
    for (size_t i = 0; i < count; ++i)
    {
        eval.m_Expression = cases[i].text;
        // A value no row expects, so an Evaluate that returns true without writing its result is
        // noticed.
        float result = -12345.0f;
        ASSERT_TRUE(eval.Evaluate(result)) << cases[i].text;
        if (tol == 0.0f)
            EXPECT_FLOAT_EQ(result, cases[i].expected) << cases[i].text;
        else
            EXPECT_NEAR(result, cases[i].expected, tol) << cases[i].text;
    }
}
} // namespace

TEST(ExprEvaluator, PrecedenceAndGrouping)
{
    // Grouped to the right, 10 - 4 - 3 is 10 - (4 - 3) = 9, not 3, and 2 - 3 + 4 is 2 - (3 + 4) =
    // -5. The remainder takes the sign of its left operand: -7 % 3 is -1.
    const ExprCase cases[] = {
        {"2 + 3 * 4", 14},
        {"(2 + 3) * 4", 20},
        // One level groups to the right: stored expressions depend on it.
        {"10 - 4 - 3", 9},
        {"2 - 3 + 4", -5},
        {"8 / 4 / 2", 4},
        {"7 % 4 * 2", 7}, // 7 % (4 * 2)
        {"-2 * -3", 6},
        {"- -2", 2},
        {"+5", 5},
        {"!0", 1},
        {"!5", 0},
        {"!!3", 1},
        {"1 ? 2 : 3", 2},
        {"0 ? 2 : 3", 3},
        {"0 ? 1 : 0 ? 5 : 6", 6},
        {"1 + 1 ? 10 : 20", 10},
        {"1 < 2", 1},
        {"2 <= 2", 1},
        {"3 >= 4", 0},
        {"3 > 2 == 1", 1},
        {"1 != 2", 1},
        {"2 == 2", 1},
        {"1 || 0", 1},
        {"0 || 0", 0},
        {"1 && 0", 0},
        {"2 && 3", 1},
        {"1 + 2 < 4 && 5 > 4", 1},
        {"\t3\t*\t3 ", 9},
        {" 1.5e1 ", 15},
        {"-7 % 3", -1},
    };
    CExprEvaluator eval;
    ExpectValues(eval, cases, std::size(cases));
}

TEST(ExprEvaluator, Functions)
{
    // Halves round upwards, so round(-0.5) is 0 and round(2.5) is 3. ramp gives the position
    // within a range, (5 - 0) / (10 - 0) = 0.5, and rescale carries it to a second range: 100 +
    // 0.5 * 100 = 150. cramp, clerp and crescale hold the result at the ends of the range.
    const ExprCase cases[] = {
        {"SQRT(16)", 4},
        {"sqrt (16)", 4},
        {"sqr(3)", 9},
        {"abs(-2.5)", 2.5f},
        {"sin(0)", 0},
        {"cos(0)", 1},
        {"asin(1)", 1.5707964f},
        {"acos(1)", 0},
        {"tan(0)", 0},
        {"exp(0)", 1},
        {"log(1)", 0},
        {"dtor(180)", 3.1415926f},
        {"rtod(1)", 57.29578f},
        {"floor(-1.5)", -2},
        {"ceiling(1.2)", 2},
        {"round(-0.5)", 0},
        {"round(2.5)", 3},
        {"sign(-0)", 1},
        {"sign(-3)", -1},
        {"min(2, 3)", 2},
        {"max(2, 3)", 3},
        {"atan2(1, 0)", 1.5707964f},
        {"pow(2, 10)", 1024},
        {"inrange(3, 0, 3)", 1},
        {"inrange(4, 0, 3)", 0},
        {"clamp(5, 0, 3)", 3},
        {"clamp(-1, 0, 3)", 0},
        {"clamp(2, 0, 3)", 2},
        {"ramp(5, 0, 10)", 0.5f},
        {"lerp(0.25, 4, 8)", 5},
        {"cramp(20, 0, 10)", 1},
        {"cramp(-5, 0, 10)", 0},
        {"clerp(2, 4, 8)", 8},
        {"clerp(-1, 4, 8)", 4},
        {"elerp(0.5, 0, 10)", 5},
        {"noise(1, 2, 3)", 0},
        {"rescale(5, 0, 10, 100, 200)", 150},
        {"crescale(20, 0, 10, 100, 200)", 200},
        {"crescale(-20, 0, 10, 100, 200)", 100},
        {"max(1, min(5, sqrt(sqr(4))))", 4},
        {"clamp(1 ? 7 : 0, 0, 3)", 3},
    };
    CExprEvaluator eval;
    // The tolerance is absolute. Near 57.3 neighbouring floats are about 3.8e-6 apart, so rtod(1)
    // still has to match exactly.
    ExpectValues(eval, cases, std::size(cases), 1e-6f);

    eval.m_Expression = "noise(0.5, 0.5, 0.5)";
    float result = 0;
    ASSERT_TRUE(eval.Evaluate(result));
    // The table's whole coordinates give zero noise; this point inside a cell is compared with the
    // library function itself.
    EXPECT_EQ(result, ImprovedNoise(Vector(0.5f, 0.5f, 0.5f)));
}

// Results must match single-precision arithmetic bit for bit: the degree factors are the library's
// floats, and the smooth step squares first (3x² - 2x²x).
TEST(ExprEvaluator, RoundingFollowsTheFloatFormulas)
{
    // Stored as a float so the square is rounded once before both uses. For 0.001 the result is
    // about 3e-6 - 2e-9 = 2.998e-6.
    const float x2 = 0.001f * 0.001f;
    const struct
    {
        const char* text;
        float expected;
    } cases[] = {
        {"dtor(31.45)", 31.45f * 0.017453292f},
        {"dtor(112.11)", 112.11f * 0.017453292f},
        {"rtod(75.11)", 75.11f * 57.29578f},
        {"rtod(90.65)", 90.65f * 57.29578f},
        {"elerp(0.001, 0, 1)", 3.0f * x2 - 2.0f * x2 * 0.001f},
    };
    CExprEvaluator eval;
    for (const auto& c : cases)
    {
        eval.m_Expression = c.text;
        float result = 0;
        ASSERT_TRUE(eval.Evaluate(result)) << c.text;
        // EXPECT_EQ rather than EXPECT_FLOAT_EQ, whose slack would hide a change in the order of
        // the operations.
        EXPECT_EQ(result, c.expected) << c.text;
    }
}

TEST(ExprEvaluator, Variables)
{
    CExprEvaluator eval;
    eval.SetVariable("x", 2);
    const ExprCase cases[] = {{"x*x", 4}, {"X*x", 4}, {"x + 1", 3}, {"-x", -2}, {"sqrt(x * 8)", 4}};
    ExpectValues(eval, cases, std::size(cases));

    // Overwrite by exact name; a name differing in case is a new variable, tried first.
    eval.SetVariable("x", 5);
    // Now x is 5 and X is 7, and both spellings read 7: lookup ignores case and meets the newer X
    // first.
    eval.SetVariable("X", 7);
    const ExprCase after[] = {{"x", 7}, {"X", 7}};
    ExpectValues(eval, after, std::size(after));

    // The latest name wins even as a prefix of a longer identifier.
    CExprEvaluator prefix;
    // The order of these two calls matters: xy, set last, is tried before x, so "xy + x" reads 2 +
    // 1 = 3.
    prefix.SetVariable("x", 1);
    prefix.SetVariable("xy", 2);
    const ExprCase prefixCases[] = {{"xy", 2}, {"x", 1}, {"xy + x", 3}};
    ExpectValues(prefix, prefixCases, std::size(prefixCases));
    prefix.m_Expression = "xyz"; // reads xy and leaves z
    float result = 1;
    EXPECT_FALSE(prefix.Evaluate(result));

    // Variables shadow functions of the same name.
    CExprEvaluator shadow;
    shadow.SetVariable("min", 3);
    const ExprCase shadowCases[] = {{"min + 1", 4}};
    ExpectValues(shadow, shadowCases, std::size(shadowCases));

    // Variables persist across evaluations and stay untouched by failures.
    eval.m_Expression = "x +";
    EXPECT_FALSE(eval.Evaluate(result));
    eval.m_Expression = "x";
    ASSERT_TRUE(eval.Evaluate(result));
    EXPECT_EQ(result, 7);
}

TEST(ExprEvaluator, Failures)
{
    // Argument counts must fit exactly: min takes two, so one and three both fail. A number
    // followed by another, as in "1 2", is also an error, not a result of 1.
    const char* const texts[] = {
        "",
        "   ",
        "x",          // no variable set
        "2 + )",      // trailing text after a complete expression
        "1 2",
        "(1 + 2",
        "1 + 2)",
        "sqrt",
        "sqrt(",
        "sqrt(4",
        "sqrt(4,)",
        "min(1)",
        "min(1, 2, 3)",
        "clamp(1, 2)",
        "rescale(1, 2, 3, 4)",
        "foo(1)",
        "1 ? 2",
        "1 ? 2 :",
        "*3",
        "3 $",
        "()",
    };
    CExprEvaluator eval;
    for (const char* text : texts)
    {
        eval.m_Expression = text;
        // Starts away from zero to show that a failed Evaluate overwrites the caller's value with
        // 0.
        float result = 99.0f;
        EXPECT_FALSE(eval.Evaluate(result)) << '"' << text << '"';
        EXPECT_EQ(result, 0.0f) << text;
    }
}

TEST(ExprEvaluator, PartialOperatorsBacktrack)
{
    // An operator whose right side fails leaves the left operand as the value; the text after it
    // then makes the whole evaluation fail.
    CExprEvaluator eval;
    eval.m_Expression = "2 +";
    float result = 1;
    EXPECT_FALSE(eval.Evaluate(result));
    // The same evaluator recovers for the next text.
    eval.m_Expression = "2 + 2";
    ASSERT_TRUE(eval.Evaluate(result));
    EXPECT_EQ(result, 4);
}

TEST(ExprEvaluator, NonFiniteResults)
{
    CExprEvaluator eval;
    float result = 0;
    // Division by zero and domain errors are values, not failures: Evaluate returns true and hands
    // back the infinity or NaN.
    eval.m_Expression = "1 / 0";
    ASSERT_TRUE(eval.Evaluate(result));
    EXPECT_TRUE(std::isinf(result));
    // NaN equals nothing, itself included, so the comparison gives 0.
    eval.m_Expression = "0 / 0 == 0 / 0";
    ASSERT_TRUE(eval.Evaluate(result));
    EXPECT_EQ(result, 0);
    // NaN is not equal to zero, so it counts as true and its negation is 0.
    eval.m_Expression = "!(0 / 0)";
    ASSERT_TRUE(eval.Evaluate(result));
    EXPECT_EQ(result, 0);
    eval.m_Expression = "sqrt(-1)";
    ASSERT_TRUE(eval.Evaluate(result));
    EXPECT_TRUE(std::isnan(result));
}

TEST(ExprEvaluator, DeepNestingFailsCleanly)
{
    CExprEvaluator eval;
    float result = 1;
    // Nesting this deep must end in a plain false, not in an exhausted stack.
    const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    eval.m_Expression = deep.c_str();
    EXPECT_FALSE(eval.Evaluate(result));
    // Unary signs nest without parentheses, so they need the same bound.
    const std::string negations = std::string(100000, '-') + "1";
    eval.m_Expression = negations.c_str();
    EXPECT_FALSE(eval.Evaluate(result));

    // The other side of the bound: 50 levels have to be accepted.
    const std::string moderate = std::string(50, '(') + "1" + std::string(50, ')');
    eval.m_Expression = moderate.c_str();
    ASSERT_TRUE(eval.Evaluate(result));
    EXPECT_EQ(result, 1);
    // Grouped to the right, this is 1 + (1 + (1 + ...)) with 500 additions, so a limit on depth
    // must leave room for long sums. The total is 1 + 500 = 501.
    std::string sum = "1";
    for (int i = 0; i < 500; ++i)
        sum += " + 1";
    eval.m_Expression = sum.c_str();
    ASSERT_TRUE(eval.Evaluate(result));
    EXPECT_EQ(result, 501);
}
