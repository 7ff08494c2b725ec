/*
 * Evaluates an expression text in one pass, pushing operands on m_Stack and folding them as each
 * grammar rule succeeds. Evaluate resets the stack and enters ParseConditional, which descends
 * through the binary levels to unary and primary terms; parentheses and call arguments lead back
 * to ParseConditional. A rule that succeeds adds exactly one value and moves the text pointer past
 * what it read, while a rule that fails leaves both as they were, so the caller can try another.
 * Operators and functions are known by their index in the name tables, which the Apply functions
 * switch on.
 */
#include "mathlib/expressioncalculator.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <iterator>

#include "foundation/strtools.h"
#include "mathlib/noise.h"

namespace
{
// Nested rules on the C++ stack; deeper text (from a file) fails instead of overflowing it.
constexpr int kMaxDepth = 4000;

// Ordered from loosest to tightest binding: ParseBinary takes its operands from the next level up,
// and LEVEL_COUNT ends the descent at unary terms. The values also index s_Operators.
enum BinaryLevel
{
    LEVEL_OR,
    LEVEL_AND,
    LEVEL_EQUALITY,
    LEVEL_RELATIONAL,
    LEVEL_ADDITIVE,
    LEVEL_MULTIPLICATIVE,
    LEVEL_COUNT,
};

// Operators of each level in entry order; they are tried from the last to the first.
struct OperatorList
{
    const char* ops[4];
    int count;
};
// Within a row, a longer operator must come after its own prefix. If "<" were tried before "<=",
// it would match the start of "a <= b" and leave "= b", which is no operand.
const OperatorList s_Operators[LEVEL_COUNT] = {
    {{"||"}, 1},
    {{"&&"}, 1},
    {{"==", "!="}, 2},
    {{"<", ">", "<=", ">="}, 4},
    {{"+", "-"}, 2},
    {{"*", "/", "%"}, 3},
};

const char* const s_UnaryOperators[] = {"+", "-", "!"};
// The position in each of these tables is the entry number that the matching ApplyFunction
// switches on, so a new name needs its case at the same index.
const char* const s_Functions1[] = {"abs",  "sqr",  "sqrt", "sin", "asin",  "cos",     "acos",  "tan",
                                    "exp",  "log",  "dtor", "rtod", "floor", "ceiling", "round", "sign"};
const char* const s_Functions2[] = {"min", "max", "atan2", "pow"};
const char* const s_Functions3[] = {"inrange", "clamp", "ramp", "lerp", "cramp", "clerp", "elerp", "noise"};
const char* const s_Functions5[] = {"rescale", "crescale"};

// Line breaks are not skipped, so an operator placed on a new line is not found.
const char* SkipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Blanks, then a caseless match; on failure p is left where it was.
bool MatchToken(const char*& p, const char* pToken)
{
    // Only a prefix is compared and no word boundary is required after the token.
    const char* after = K_SkipPrefixNoCase(SkipBlanks(p), pToken);
    if (!after)
        return false;
    p = after;
    return true;
}

float ApplyBinary(int level, int op, float a, float b)
{
    switch (level)
    {
    case LEVEL_OR:
        return (a != 0.0f || b != 0.0f) ? 1.0f : 0.0f;
    case LEVEL_AND:
        return (a != 0.0f && b != 0.0f) ? 1.0f : 0.0f;
    case LEVEL_EQUALITY:
        // The comparison of two truths serves both operators: for 3 != 4, op is 1 and a == b is
        // false, so false == false gives 1.
        return (op == 0) == (a == b) ? 1.0f : 0.0f;
    case LEVEL_RELATIONAL:
        switch (op)
        {
        case 0: return a < b ? 1.0f : 0.0f;
        case 1: return a > b ? 1.0f : 0.0f;
        case 2: return a <= b ? 1.0f : 0.0f;
        default: return a >= b ? 1.0f : 0.0f;
        }
    case LEVEL_ADDITIVE:
        return op == 0 ? a + b : a - b;
    default:
        switch (op)
        {
        case 0: return a * b;
        case 1: return a / b;
        // The remainder takes the sign of the left operand: -7 and 3 give -1.
        default: return std::fmod(a, b);
        }
    }
}

float ApplyFunction1(int entry, float x)
{
    // Computed in double and narrowed once at the end. An argument outside the domain, such as
    // sqrt(-1), gives NaN, and the evaluation still counts as successful.
    const double d = x;
    switch (entry)
    {
    case 0: return float(std::fabs(d));
    case 1: return float(d * d);
    case 2: return float(std::sqrt(d));
    case 3: return float(std::sin(d));
    case 4: return float(std::asin(d));
    case 5: return float(std::cos(d));
    case 6: return float(std::acos(d));
    case 7: return float(std::tan(d));
    case 8: return float(std::exp(d));
    case 9: return float(std::log(d));
    // The library's float conversion factors.
    case 10: return float(d * double(0.017453292f));
    case 11: return float(d * double(57.29578f));
    case 12: return float(std::floor(d));
    case 13: return float(std::ceil(d));
    // Halves go up, also below zero: 2.5 becomes 3 and -2.5 becomes -2.
    case 14: return float(std::floor(d + 0.5));
    // Zero counts as positive, so the result is never 0.
    default: return x >= 0.0f ? 1.0f : -1.0f;
    }
}

float ApplyFunction2(int entry, float a, float b)
{
    switch (entry)
    {
    case 0: return a < b ? a : b;
    case 1: return b < a ? a : b;
    case 2: return float(std::atan2(double(a), double(b)));
    default: return float(std::pow(double(a), double(b)));
    }
}

float ApplyFunction3(int entry, float x, float lo, float hi)
{
    switch (entry)
    {
    case 0: return (lo <= x && hi >= x) ? 1.0f : 0.0f;
    // The upper bound is tested first, so it wins when the bounds are crossed: clamp(5, 10, 2)
    // gives 2.
    case 1: return hi < x ? hi : (!(lo > x) ? x : lo);
    case 2: return (x - lo) / (hi - lo);
    // Here x is the fraction and lo and hi are the ends: lerp(0.25, 10, 20) gives 12.5. The
    // fraction is not limited to 0..1.
    case 3: return lo + (hi - lo) * x;
    case 4:
    {
        const float ramp = (x - lo) / (hi - lo);
        return 1.0f < ramp ? 1.0f : (0.0f > ramp ? 0.0f : ramp);
    }
    case 5:
    {
        const float lerp = lo + (hi - lo) * x;
        return hi < lerp ? hi : (lo > lerp ? lo : lerp);
    }
    case 6:
    {
        const float x2 = x * x;
        // The fraction is smoothed before blending, flat at both ends: x = 0.25 becomes 0.1875 -
        // 0.03125 = 0.15625.
        return lo + (hi - lo) * (3.0f * x2 - 2.0f * x2 * x);
    }
    default: return ImprovedNoise(Vector(x, lo, hi));
    }
}

float ApplyFunction5(int entry, float v, float a, float b, float c, float d)
{
    // Maps v from the range a..b to c..d: rescale(5, 0, 10, 100, 200) is 0.5 * 100 + 100 = 150.
    const float r = (v - a) / (b - a) * (d - c) + c;
    if (entry == 0)
        return r;
    return d < r ? d : (c > r ? c : r);
}

// Counts rule nesting for the depth limit.
class CDepthGuard
{
public:
    // Counts even when the limit is passed; the destructor undoes it on every return path, so a
    // rule can leave early without unbalancing the depth.
    explicit CDepthGuard(int& depth) : m_Depth(depth) { ++m_Depth; }
    ~CDepthGuard() { --m_Depth; }
    bool TooDeep() const { return m_Depth > kMaxDepth; }

private:
    int& m_Depth;
};
} // namespace

void CExprEvaluator::SetVariable(const char* pName, float value)
{
    if (!pName)
        return;
    for (int i = 0; i < m_VariableNames.Count(); ++i)
    {
        if (K_CompareStrings(m_VariableNames[i].Get(), pName) == 0)
        {
            m_VariableValues[i] = value;
            return;
        }
    }
    // Names and values are parallel arrays; both must grow together so that one index serves both.
    m_VariableNames.AddToTail(CUtlString(pName));
    m_VariableValues.AddToTail(value);
}

bool CExprEvaluator::Evaluate(float& result)
{
    // Clears what an earlier run left, so the same object can be evaluated again after its text or
    // variables change.
    m_Stack.RemoveAll();
    m_nDepth = 0;
    const char* p = m_Expression.Get();
    if (ParseConditional(p) && m_Stack.Count() == 1)
    {
        // Text after the expression means it was not understood, not that it may be dropped.
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        if (*p == '\0')
        {
            result = m_Stack[0];
            return true;
        }
    }
    result = 0.0f;
    return false;
}

// The stack must not be empty. Operands come off in reverse, so callers pop the last argument
// first.
float CExprEvaluator::Pop()
{
    const float value = m_Stack.Tail();
    m_Stack.SetCount(m_Stack.Count() - 1);
    return value;
}

bool CExprEvaluator::ParseConditional(const char*& p)
{
    CDepthGuard guard(m_nDepth);
    if (guard.TooDeep())
        return false;

    const int height = m_Stack.Count();
    if (!ParseBinary(LEVEL_OR, p))
        return false;

    // The "? :" part is tried on a copy of the pointer. If any piece is missing, the condition
    // alone is the result and p stays before the "?", which makes Evaluate reject a text such as
    // "1 ? 2".
    const char* q = p;
    if (MatchToken(q, "?") && ParseConditional(q) && MatchToken(q, ":") && ParseConditional(q))
    {
        // Both branches have been computed by now; the condition only selects one of the values.
        const float whenFalse = Pop();
        const float whenTrue = Pop();
        const float condition = Pop();
        Push(condition != 0.0f ? whenTrue : whenFalse);
        p = q;
        return true;
    }
    // Drops values of a half-parsed branch and keeps the condition's own.
    RestoreStack(height + 1);
    return true;
}

// One nested parenthesis costs nine depth counts: the conditional, six binary levels, unary and
// primary. The call past the last level adds none, as it returns before the guard.
bool CExprEvaluator::ParseBinary(int level, const char*& p)
{
    if (level >= LEVEL_COUNT)
        return ParseUnary(p);

    CDepthGuard guard(m_nDepth);
    if (guard.TooDeep())
        return false;

    const int height = m_Stack.Count();
    if (!ParseBinary(level + 1, p))
        return false;

    // Right operand with the same rule: operators of one level group to the right.
    const OperatorList& list = s_Operators[level];
    for (int op = list.count - 1; op >= 0; --op)
    {
        const char* q = p;
        if (!MatchToken(q, list.ops[op]))
            continue;
        // The recursion at the same level takes the whole rest of the chain as the right operand:
        // "10 - 2 + 3" computes 10 - (2 + 3) = 5, and "8 / 4 / 2" gives 4.
        if (ParseBinary(level, q))
        {
            const float right = Pop();
            const float left = Pop();
            Push(ApplyBinary(level, op, left, right));
            p = q;
            return true;
        }
        // The operator matched but had no usable operand. Shorter operators are not tried, and p
        // stays before it.
        break;
    }
    RestoreStack(height + 1);
    return true;
}

bool CExprEvaluator::ParseUnary(const char*& p)
{
    CDepthGuard guard(m_nDepth);
    if (guard.TooDeep())
        return false;

    // Signs are taken here before strtod can see them, and they may be stacked: "--3" negates
    // twice and gives 3.
    for (int op = 2; op >= 0; --op)
    {
        const char* q = p;
        if (!MatchToken(q, s_UnaryOperators[op]))
            continue;
        if (ParseUnary(q))
        {
            const float value = Pop();
            if (op == 1)
                Push(-value);
            else if (op == 2)
                Push(value == 0.0f ? 1.0f : 0.0f);
            else
                Push(value);
            p = q;
            return true;
        }
        break;
    }
    return ParsePrimary(p);
}

bool CExprEvaluator::ParsePrimary(const char*& p)
{
    CDepthGuard guard(m_nDepth);
    if (guard.TooDeep())
        return false;

    // Numbers come first, and strtod also reads forms such as 1e3, 0x10, inf and nan, so a
    // variable with such a name is not reached.
    if (ParseNumber(p) || ParseVariable(p))
        return true;

    const int height = m_Stack.Count();
    const char* q = p;
    if (MatchToken(q, "(") && ParseConditional(q) && MatchToken(q, ")"))
    {
        p = q;
        return true;
    }
    // An unclosed parenthesis may already have pushed its inner value; remove it before trying a
    // function.
    RestoreStack(height);
    return ParseFunction(p);
}

bool CExprEvaluator::ParseNumber(const char*& p)
{
    char* end = nullptr;
    // The locale is passed explicitly so that the process locale does not decide the decimal
    // separator.
    const double value = strtod_l(p, &end, K_ClassicLocale());
    if (end == p)
        return false;
    Push(float(value));
    p = end;
    return true;
}

bool CExprEvaluator::ParseVariable(const char*& p)
{
    // The newest variable is tried first and matching ignores case, so of "m" and "M", which
    // SetVariable keeps apart, the one added later is read.
    for (int i = m_VariableNames.Count() - 1; i >= 0; --i)
    {
        const char* pName = m_VariableNames[i].Get();
        // An empty name would match any text without consuming it.
        if (!*pName)
            continue;
        if (MatchToken(p, pName))
        {
            Push(m_VariableValues[i]);
            return true;
        }
    }
    return false;
}

bool CExprEvaluator::ParseCall(const char*& p, const char* pName, int nArgs)
{
    const int height = m_Stack.Count();
    const char* q = p;
    // Requiring the parenthesis right after the name keeps "sqr" from matching "sqrt(4)": the next
    // character is "t", so the call is refused.
    if (!MatchToken(q, pName) || !MatchToken(q, "("))
        return false;
    // Each argument is a full expression that leaves one value, so on success nArgs values lie on
    // the stack in written order for ParseFunction to pop.
    for (int i = 0; i < nArgs; ++i)
    {
        if ((i > 0 && !MatchToken(q, ",")) || !ParseConditional(q))
        {
            RestoreStack(height);
            return false;
        }
    }
    if (!MatchToken(q, ")"))
    {
        RestoreStack(height);
        return false;
    }
    p = q;
    return true;
}

bool CExprEvaluator::ParseFunction(const char*& p)
{
    for (int entry = int(std::size(s_Functions1)) - 1; entry >= 0; --entry)
    {
        if (ParseCall(p, s_Functions1[entry], 1))
        {
            const float x = Pop();
            Push(ApplyFunction1(entry, x));
            return true;
        }
    }
    for (int entry = int(std::size(s_Functions2)) - 1; entry >= 0; --entry)
    {
        if (ParseCall(p, s_Functions2[entry], 2))
        {
            const float b = Pop();
            const float a = Pop();
            Push(ApplyFunction2(entry, a, b));
            return true;
        }
    }
    for (int entry = int(std::size(s_Functions3)) - 1; entry >= 0; --entry)
    {
        if (ParseCall(p, s_Functions3[entry], 3))
        {
            const float hi = Pop();
            const float lo = Pop();
            const float x = Pop();
            Push(ApplyFunction3(entry, x, lo, hi));
            return true;
        }
    }
    for (int entry = int(std::size(s_Functions5)) - 1; entry >= 0; --entry)
    {
        if (ParseCall(p, s_Functions5[entry], 5))
        {
            const float d = Pop();
            const float c = Pop();
            const float b = Pop();
            const float a = Pop();
            const float v = Pop();
            Push(ApplyFunction5(entry, v, a, b, c, d));
            return true;
        }
    }
    return false;
}
